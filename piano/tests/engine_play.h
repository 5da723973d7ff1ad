// Playing an engine in tests: a fixture that gives each test its own cache folder, parameter sets
// by name, cues at absolute frames played in whole blocks or pieces, and a phrase over the range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/random.h"
#include "piano/stream/synth/engine.h"
#include "testing/env_var.h"

namespace ivorykit::stream::synth {

namespace fs = std::filesystem;
using midi::EventKind;

inline constexpr double RATE = 48000.0;

// Every engine of these tests keeps its body cache in a folder of its own.
class EngineRun : public ::testing::Test {
 protected:
  fs::path root = fs::path(::testing::TempDir()) / ("ivory_run_cache_" + std::to_string(::getpid()));
  verra::testing::EnvVar home{"XDG_CACHE_HOME", root.string()};
  ~EngineRun() override { fs::remove_all(root); }
};

inline params::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  params::Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).ok()) << name;
  return p;
}

// An event at an absolute frame; a harmonic entry is set at the start of its block.
struct Cue {
  std::size_t frame;
  EventKind e;
  std::optional<Harmonic> harmonic{};
};

struct Heard {
  std::vector<float> left, right;
};

// Plays cues over `frames` frames: in whole blocks, or in pieces of 1..1024 frames drawn from
// `pieces`; `extra` adds do-nothing events at random frames.
inline Heard play(SynthEngine& e, const std::vector<Cue>& cues, std::size_t frames,
           std::optional<std::uint64_t> pieces = std::nullopt, bool extra = false) {
  Heard h;
  verra::SplitMix64 r(pieces.value_or(1));
  std::vector<float> l(BLOCK), rt(BLOCK);
  std::size_t at = 0, next = 0;
  while (at < frames) {
    std::size_t n = BLOCK;
    if (pieces) n = 1 + static_cast<std::size_t>(r.uniform() * 1024.0);
    n = std::min(n, frames - at);
    for (; next < cues.size() && cues[next].frame < at + n; ++next) {
      if (cues[next].harmonic) {
        const Harmonic& x = *cues[next].harmonic;
        e.set_harmonic(x.key, x.open_note, x.string, x.number);
      } else {
        e.event(cues[next].frame - at, cues[next].e);
      }
    }
    if (extra)
      for (int k = 0; k < 3; ++k)
        e.event(static_cast<std::size_t>(r.uniform() * double(n)), EventKind{});
    e.run(l, rt, n, pieces.has_value());
    h.left.insert(h.left.end(), l.begin(), l.begin() + n);
    h.right.insert(h.right.end(), rt.begin(), rt.begin() + n);
    at += n;
  }
  return h;
}

inline std::size_t at_s(double s) { return static_cast<std::size_t>(s * RATE); }

// A phrase over the range with a pedalled chord, half pedal, sostenuto, una corda and repeats.
inline std::vector<Cue> piano_phrase() {
  std::vector<Cue> c;
  auto note = [&](double on, double off, std::uint8_t key, std::uint8_t vel) {
    c.push_back({at_s(on), EventKind::key_down(key, vel)});
    c.push_back({at_s(off), EventKind::key_up(key)});
  };
  auto pedal = [&](double t, EventKind::Tag tag, std::uint8_t v) {
    c.push_back({at_s(t), EventKind::pedal(tag, v)});
  };
  const std::uint8_t range[] = {21, 40, 60, 84, 108};
  for (std::size_t i = 0; i < 5; ++i) note(0.06 * double(i), 0.06 * double(i) + 0.05, range[i], 100);
  pedal(0.35, EventKind::Sustain, 127);
  for (std::uint8_t k : {48, 52, 55, 60}) note(0.4, 0.6, k, 80);
  pedal(0.8, EventKind::Sustain, 64);
  note(0.85, 0.9, 64, 70);
  pedal(1.0, EventKind::Sustain, 0);
  note(1.0, 1.1, 43, 90);
  pedal(1.05, EventKind::Sostenuto, 127);
  note(1.12, 1.2, 67, 60);
  pedal(1.3, EventKind::Sostenuto, 0);
  pedal(1.3, EventKind::UnaCorda, 127);
  note(1.32, 1.5, 72, 110);
  pedal(1.5, EventKind::UnaCorda, 0);
  for (double t : {1.5, 1.58, 1.66}) note(t, t + 0.05, 76, 95);
  std::stable_sort(c.begin(), c.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  return c;
}

// Plucks with re-plucks of one string and a harmonic.
inline std::vector<Cue> pluck_phrase() {
  std::vector<Cue> c;
  for (double t : {0.0, 0.2, 0.4}) c.push_back({at_s(t), EventKind::key_down(52, 90)});
  c.push_back({at_s(0.5), EventKind::key_up(52)});
  c.push_back({at_s(0.55), EventKind::key_down(59, 100)});
  c.push_back({at_s(0.6), {}, Harmonic{4, 71, 59, 2}});
  c.push_back({at_s(0.7), EventKind::key_down(71, 100)});
  c.push_back({at_s(0.9), EventKind::key_up(71)});
  c.push_back({at_s(1.0), EventKind::key_down(71, 80)});
  return c;
}

// A cache folder that a child process of the test shares: named once by the parent, found by
// the child through the environment it inherits.
class SharedCache : public ::testing::Test {
 protected:
  static std::string shared_root() {
    if (const char* r = std::getenv("IVORY_SHARED_CACHE")) return r;
    std::string r = ::testing::TempDir() + "ivory_shared_" + std::to_string(::getpid());
    ::setenv("IVORY_SHARED_CACHE", r.c_str(), 1);
    return r;
  }
  std::string root = shared_root();
  verra::testing::EnvVar home{"XDG_CACHE_HOME", root};
  ~SharedCache() override {
    fs::remove_all(root);
    ::unsetenv("IVORY_SHARED_CACHE");
  }
};

}  // namespace ivorykit::stream::synth
