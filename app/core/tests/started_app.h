// The application a test starts: App::create's result, or a recorded failure and none.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "app/core/app.h"

namespace fretverra::live::testing {

inline std::unique_ptr<App> started_app(LiveArgs args, Platform platform) {
  auto a = App::create(std::move(args), std::move(platform));
  if (!a) {
    ADD_FAILURE() << a.error();
    return nullptr;
  }
  return std::move(*a);
}

}  // namespace fretverra::live::testing
