// A sound device for the application's tests: it answers with its name (or refuses), then
// pulls `frames` frames every `period` until it is released.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/player/output.h"

namespace fretverra::live::testing {

struct FakeDevice {
  std::optional<std::string> refusal;  // the error the device answers with, if any
  std::size_t frames = 480;
  std::chrono::microseconds period{10000};
  double rate = 48000.0;

  class Running final : public player::OutputHandle {
   public:
    Running(const FakeDevice& d, player::OutputRequest request)
        : thread_([this, d, request = std::move(request)]() mutable {
            if (d.refusal) {
              request.answer.set_value(verra::err(*d.refusal));
              return;
            }
            request.answer.set_value(std::string("fake device"));
            std::vector<float> buffer(d.frames * 2);
            for (auto next = std::chrono::steady_clock::now(); !stop_.load();) {
              request.feed->pull(buffer, 2);
              next += d.period;
              std::this_thread::sleep_until(next);
            }
          }) {}
    ~Running() override {
      stop_ = true;
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  player::DeviceOutput device() const {
    player::DeviceOutput out;
    out.rate = [r = rate]() -> verra::Result<double> { return r; };
    out.open = [d = *this](player::OutputRequest request) -> std::unique_ptr<player::OutputHandle> {
      return std::make_unique<Running>(d, std::move(request));
    };
    return out;
  }
};

}  // namespace fretverra::live::testing
