// A device output for the player's tests: its thread answers (or fails, or ends without an
// answer), then pulls `frames` frames of `channels` channels every `period` until it is
// released, keeping everything it got.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/player/output.h"

namespace fretverra::player::testing {

struct FakeDevice {
  enum class Answer { Name, Error, Silence };

  Answer answer = Answer::Name;
  std::string error = "the device is busy";
  std::size_t frames = 480;
  std::size_t channels = 2;
  std::chrono::microseconds period{10000};
  double rate = 48000.0;

  // Shared by the test and the device's thread.
  struct Seen {
    std::mutex lock;
    std::vector<float> got;  // every sample pulled, as the device got it
    std::atomic<int> threads{0};
    std::atomic<int> opened{0};
    std::atomic<bool> keep{false};
  };
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();

  class Handle final : public OutputHandle {
   public:
    Handle(const FakeDevice& d, OutputRequest request) : seen_(d.seen) {
      ++seen_->threads;
      ++seen_->opened;
      thread_ = std::thread([this, d, request = std::move(request)]() mutable {
        if (d.answer == Answer::Silence) {
          --seen_->threads;
          return;  // the promise breaks with the request
        }
        if (d.answer == Answer::Error) {
          request.answer.set_value(verra::err(d.error));
          --seen_->threads;
          return;
        }
        request.answer.set_value(std::string("fake device"));
        std::vector<float> buffer(d.frames * d.channels);
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
          request.feed->pull(buffer, d.channels);
          if (seen_->keep) {
            std::lock_guard<std::mutex> lock(seen_->lock);
            seen_->got.insert(seen_->got.end(), buffer.begin(), buffer.end());
          }
          next += d.period;
          std::this_thread::sleep_until(next);
        }
        --seen_->threads;
      });
    }
    ~Handle() override {
      stop_ = true;
      thread_.join();
    }

   private:
    std::shared_ptr<Seen> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  DeviceOutput device() const {
    DeviceOutput out;
    out.rate = [r = rate]() -> verra::Result<double> { return r; };
    out.open = [d = *this](OutputRequest request) -> std::unique_ptr<OutputHandle> {
      return std::make_unique<Handle>(d, std::move(request));
    };
    return out;
  }
  Outputs as_shared() const { return Outputs{device(), {}}; }
  Outputs as_exclusive() const { return Outputs{{}, device()}; }
  Outputs both() const { return Outputs{device(), device()}; }

  std::vector<float> got() const {
    std::lock_guard<std::mutex> lock(seen->lock);
    return seen->got;
  }
};

}  // namespace fretverra::player::testing
