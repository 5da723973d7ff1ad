// A small sound for render tests: each note a decaying sine at its key's pitch, so renders have
// pitch, loudness and an end, and the sound options' preset name sets how loud it plays.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/cli/render.h"
#include "app/cli/tests/cli_run.h"
#include "engine/stream/engine.h"

namespace fretverra::render_tests {

class SineEngine : public fretverra_core::stream::Engine {
 public:
  SineEngine(double rate, double level) : rate_(rate), level_(level) {}

  void event(std::size_t offset, fretverra_core::midi::EventKind kind) override {
    queued_.push_back({fretverra_core::stream::clamp_offset(offset), kind});
  }
  void process(std::span<float> left, std::span<float> right) override {
    for (std::size_t f = 0; f < left.size(); ++f) {
      for (const auto& q : queued_) {
        if (q.offset != f) continue;
        if (q.kind.tag() == fretverra_core::midi::Tag::NoteOn && q.kind.velocity() > 0) {
          const double hz = 440.0 * std::pow(2.0, (q.kind.key() - 69) / 12.0);
          voices_.push_back(
              {2.0 * std::numbers::pi * hz / rate_, 0.0, level_ * q.kind.velocity() / 127.0});
        }
      }
      double v = 0.0;
      for (auto& voice : voices_) {
        v += voice.amp * std::sin(voice.phase);
        voice.phase += voice.step;
        voice.amp *= 0.99985;
      }
      left[f] = static_cast<float>(v);
      right[f] = static_cast<float>(0.8 * v);
    }
    std::erase_if(voices_, [](const Voice& v) { return v.amp < 1e-6; });
    queued_.clear();
  }
  bool idle() override { return voices_.empty() && queued_.empty(); }
  std::size_t active_voices() override { return voices_.size(); }

 private:
  struct Queued {
    std::size_t offset;
    fretverra_core::midi::EventKind kind;
  };
  struct Voice {
    double step, phase, amp;
  };
  double rate_, level_;
  std::vector<Queued> queued_;
  std::vector<Voice> voices_;
};

// Presets "loud" (1.5, past full scale) and "quiet" (0.05) and every other name (0.3); "broken"
// fails to build. Every preset a render asked for is noted in `asked`.
inline SoundSource fake_sound(std::vector<std::string>* asked = nullptr) {
  SoundSource s;
  s.params = [](const SoundArgs& a) -> verra::Result<fretverra_core::params::Params> {
    if (a.preset == "nonesuch") {
      return verra::err("unknown preset 'nonesuch' (see `fretverra-cli presets`)");
    }
    fretverra_core::params::Params p;
    if (auto st = a.adjust(p); !st) return verra::err(st.error());
    return p;
  };
  s.engine = [asked](
                 const SoundArgs& a, const fretverra_core::params::Params&,
                 double rate) -> verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> {
    if (asked) asked->push_back(a.preset);
    if (a.preset == "broken") return verra::err("the engine could not be built");
    const double level = a.preset == "loud" ? 1.5 : a.preset == "quiet" ? 0.05 : 0.3;
    return std::unique_ptr<fretverra_core::stream::Engine>(new SineEngine(rate, level));
  };
  return s;
}

// Runs the render over `sound`; what it printed goes to `printed`.
inline Outcome render_printing(RenderArgs a, const SoundSource& sound, std::string& printed) {
  std::FILE* err = std::tmpfile();
  auto outcome = run_render(std::move(a), err, sound);
  printed = clitest::drain(err);
  return outcome;
}

}  // namespace fretverra::render_tests
