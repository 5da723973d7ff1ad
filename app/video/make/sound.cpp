/*
 * Turns a MIDI file into the video's 16-bit stereo sound. sound parses the events, optionally
 * reshapes each sounding note-on velocity through the touch curve, and renders offline at 48 kHz
 * past the video's end. finish_sound then pads to the exact frame count, fades the end, levels to
 * -14 LUFS and dithers to interleaved 16-bit. The render owns the first quarter of the job's
 * per-mille progress and polls its cancel flag.
 */
#include "app/video/make/sound.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/convert.h"
#include "dsp/file_level.h"
#include "dsp/levelling.h"
#include "engine/midi_file_reader.h"
#include "engine/render.h"

namespace fretverra::video::make {
namespace {

constexpr double RATE = 48'000.0;
constexpr double EXTRA = 0.1;
// At 48 kHz this fade is at most 1.2 seconds long.
constexpr uint64_t LONGEST_FADE = 57'600;
constexpr double TARGET = -14.0;
// A fixed seed makes the dither, and so the output, the same on every run.
constexpr uint32_t DITHER_SEED = 625'341'585;

uint8_t shaped(uint8_t velocity, const touch::Touch& t) {
  // Velocity 1 maps to x = 0 and 127 to x = 1; e.g. with softest 20, loudest 100 and a straight
  // curve, velocity 64 gives x = 0.5 and 0.5 × 80 + 20 = 60.
  const double x = (double(std::min<unsigned>(velocity, 127)) - 1.0) / 126.0;
  // A bound of 0 counts as 1 and anything above 127 as 127.
  auto bound = [](unsigned v) { return double(v == 0 ? 1u : std::min(v, 127u)); };
  const double softest = bound(t.softest);
  const double loudest = bound(t.loudest);
  const double v = std::round(t.curve(x) * (loudest - softest) + softest);
  return static_cast<uint8_t>(std::clamp(v, 1.0, 127.0));
}

}  // namespace

Sound finish_sound(std::vector<float> left, std::vector<float> right, uint64_t frames,
                   Levelling levelling) {
  const auto n = static_cast<std::size_t>(frames);
  if (left.size() < n) left.resize(n, 0.0f);
  if (right.size() < n) right.resize(n, 0.0f);
  // The fade covers the last q frames with gain (frames − p) / q, e.g. frames = q = 4 gives 1,
  // 0.75, 0.5, 0.25; zero frames runs the loop not at all.
  const uint64_t q = std::min<uint64_t>(std::max<uint64_t>(frames, 1), LONGEST_FADE);
  for (uint64_t p = frames - std::min(q, frames); p < frames; ++p) {
    const float g = float(frames - p) / float(q);
    left[p] *= g;
    right[p] *= g;
  }
  Sound out;
  if (levelling == Levelling::Tool) {
    if (auto l = fretverra_core::loudness::level_to(left, right, RATE, TARGET)) {
      out.note = l->says();
    } else {
      out.note = "silence";
    }
  } else {
    out.note = fretverra_core::loudness::FileLevel::Lufs(TARGET).apply(left, right, RATE);
  }
  out.samples.resize(2 * n);
  uint32_t x = DITHER_SEED;
  // Xorshift32: a nonzero state never reaches zero, so each draw lies in 1 … 2³² − 1.
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return float(x);
  };
  constexpr float UNIT = 1.0f / 4294967296.0f;
  auto to16 = [](float v) {
    return static_cast<int16_t>(std::clamp(std::round(v), -32768.0f, 32767.0f));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const float a = next();
    const float b = next();
    // Each draw times UNIT lies in [0, 1); the difference of two gives a triangular dither of
    // under one 16-bit step either way.
    out.samples[2 * i] = to16(left[i] * 32767.0f + (a * UNIT - b * UNIT));
    const float c = next();
    const float d = next();
    out.samples[2 * i + 1] = to16(right[i] * 32767.0f + (c * UNIT - d * UNIT));
  }
  return out;
}

verra::Result<Sound> sound(EngineFactory engine, std::span<const uint8_t> midi,
                           const std::optional<touch::Touch>& touch, double length,
                           Progress& progress, Levelling levelling) {
  auto parsed = fretverra_core::midi::parse(midi);
  if (!parsed) return verra::err(parsed.error());
  auto& events = parsed->events;
  if (touch && touch->all) {
    for (auto& e : events) {
      if (e.kind.tag() == fretverra_core::midi::Tag::NoteOn && e.kind.velocity() > 0) {
        e.kind = fretverra_core::midi::EventKind::NoteOn(e.kind.key(),
                                                         shaped(e.kind.velocity(), *touch));
      }
    }
  }
  const double last = events.empty() ? 0.0 : events.back().time;
  // The render runs on past the last event to the video's length, plus EXTRA seconds.
  const double extra = std::max(length - last, 0.0) + EXTRA;
  if (auto s = fretverra_core::stream::check_render_length(events, extra); !s) {
    return verra::err(s.error());
  }
  auto built = engine(RATE);
  engine = nullptr;
  if (!built) return verra::err(built.error());
  auto channels = fretverra_core::stream::render_offline_floats(
      **built, events, RATE, extra, nullptr, [&progress](double fraction) {
        // A render fraction of 0..1 becomes 0..250 per mille; the callback returns false once
        // cancel is set.
        progress.per_mille.store(verra::sat_cast<uint32_t>(fraction * 0.25 * 1000.0));
        return !progress.cancel.load();
      });
  built = verra::err("");  // the engine goes after the render
  // A cancelled render yields CANCELLED, never a partial sound.
  if (progress.cancel.load()) return verra::err(CANCELLED);
  const uint64_t n = verra::round_sat<uint64_t>(length * RATE);
  return finish_sound(std::move(channels.left), std::move(channels.right), n, levelling);
}

}  // namespace fretverra::video::make
