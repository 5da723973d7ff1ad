// Test names for tests run once per stored preset text: the preset's name, letters and digits.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/presets.h"

namespace fretverra::testing_names {

inline std::string built_in_name(const testing::TestParamInfo<std::size_t>& info) {
  const std::string name = nlohmann::json::parse(detail::stored_preset_texts()[info.param])["name"];
  std::string out;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

}  // namespace fretverra::testing_names
