// Golden renders of the string engine: a scripted phrase that touches every path of the engine
// renders to the same samples every time, on every machine and on both kernel paths. A golden
// hash changes only in a commit that says why.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "base/cpu.h"
#include "engine/render.h"
#include "engine/stream/strings/string_engine.h"
#include "testing/sample_hash.h"

namespace fretverra_core::stream::strings {
namespace {

using midi::Art;
using midi::Event;
using midi::EventKind;

std::vector<Event> phrase() {
  std::vector<Event> ev;
  double t = 0.0;
  auto at = [&](double time, EventKind k) { ev.push_back(Event{k, time, 0}); };
  // Single notes over the whole range.
  for (uint8_t key : {40, 47, 52, 59, 64, 71, 76, 83, 88}) {
    at(t, EventKind::NoteOn(key, static_cast<uint8_t>(60 + key / 2)));
    at(t + 0.12, EventKind::NoteOff(key));
    t += 0.15;
  }
  // A chord under the pedal, and repeated notes.
  at(t, EventKind::Sustain(127));
  for (uint8_t key : {45, 52, 57}) at(t, EventKind::NoteOn(key, 90));
  for (uint8_t key : {45, 52, 57}) at(t + 0.2, EventKind::NoteOff(key));
  at(t + 0.5, EventKind::Sustain(0));
  t += 0.6;
  for (int k = 0; k < 4; ++k) {
    at(t, EventKind::NoteOn(60, 100));
    at(t + 0.08, EventKind::NoteOff(60));
    t += 0.1;
  }
  // Every articulation, then every lead style with the automatic ones.
  for (uint8_t art = 1; art <= 23; ++art) {
    const uint8_t key = static_cast<uint8_t>(52 + art % 12);
    at(t, EventKind::NoteArt(key, 100, art, 250));
    at(t, EventKind::NoteOn(key, 100));
    at(t + 0.2, EventKind::NoteOff(key));
    t += 0.25;
  }
  for (uint8_t style = 1; style <= 4; ++style) {
    at(t, EventKind::LeadStyle(style));
    for (uint8_t art : {Art::BEND_AUTO, Art::VIBRATO_AUTO, Art::SLIDE_IN_AUTO}) {
      at(t, EventKind::NoteArt(64, 110, art, 300));
      at(t, EventKind::NoteOn(64, 110));
      at(t + 0.25, EventKind::NoteOff(64));
      t += 0.3;
    }
  }
  // A strum down and one up, then the strum let go.
  at(t, EventKind::Strum(0, 6, false));
  for (uint8_t key : {40, 47, 52, 56, 59, 64}) at(t, EventKind::NoteOn(key, 100));
  t += 0.5;
  at(t, EventKind::Strum(1, 6, true));
  for (uint8_t key : {40, 47, 52, 56, 59, 64}) at(t, EventKind::NoteOn(key, 80));
  at(t + 0.4, EventKind::StrumOff());
  return ev;
}

std::string render_hash(const params::Params& p) {
  StringEngine e(p, 48000.0, 42);
  const std::vector<Event> ev = phrase();
  RenderedChannels out = render_offline_watched(e, ev, 48000.0, 0.5, {});
  std::vector<double> both = std::move(out.left);
  both.insert(both.end(), out.right.begin(), out.right.end());
  return verra::testing::samples_hash(both.data(), both.size());
}

params::Params full_chain() {
  params::Params p;
  EXPECT_TRUE(p.set("body_mix", 0.4).ok());
  EXPECT_TRUE(p.set("body_width", 0.3).ok());
  EXPECT_TRUE(p.set("body_knock", 0.2).ok());
  EXPECT_TRUE(p.set("body_step", 0.5).ok());
  EXPECT_TRUE(p.set("rattle", -50.0).ok());
  EXPECT_TRUE(p.set("string_sympathy", 1.0).ok());
  EXPECT_TRUE(p.set("let_ring_lift", 1.0).ok());
  EXPECT_TRUE(p.set("pluck_place_vary", 0.02).ok());
  EXPECT_TRUE(p.set("pluck_rise", 5.0).ok());
  EXPECT_TRUE(p.set("eq_250", 3.0).ok());
  EXPECT_TRUE(p.set("reverb_amount", 0.2).ok());
  return p;
}

TEST(StringEngineGolden, PhraseRendersTheSameEverywhere) {
  const params::Params p = full_chain();
  const std::string first = render_hash(p);
  EXPECT_EQ(render_hash(p), first);
  verra::force_portable(true);
  const std::string portable = render_hash(p);
  verra::force_portable(false);
  EXPECT_EQ(portable, first);
  EXPECT_EQ(first, "e4bedbf3d8663a4567734be34b8be505c8e24915eed23fa510c8349a6f2d8266");
}

TEST(StringEngineGolden, DefaultSoundPhrase) {
  EXPECT_EQ(render_hash(params::Params()),
            "6537514560520f25f523041f1caba525794de76c9563ca68bb9e5f76d8cf7e43");
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The engine without its two stages: a render of it takes the one-thread road.
class OneThreadOnly final : public Engine {
 public:
  explicit OneThreadOnly(Engine& e) : e_(e) {}
  void event(std::size_t offset, EventKind kind) override { e_.event(offset, kind); }
  void process(std::span<float> left, std::span<float> right) override { e_.process(left, right); }
  bool idle() override { return e_.idle(); }
  std::size_t active_voices() override { return e_.active_voices(); }

 private:
  Engine& e_;
};

// Rendered on two threads (the strings a block ahead of the body, amplifier, equaliser and room)
// or on one, every sound gives the same samples and ends on the same block: with the whole
// chain, with the amplifier, with nothing but the strings, when the tail is cut by the engine
// going idle or by the tail's length, and when the watcher stops the render.
TEST(StringEngineGolden, TwoStagesGiveTheOneThreadsSamples) {
  params::Params amp = full_chain();
  ASSERT_TRUE(amp.set("amp_on", 1.0).ok());
  params::Params dry;
  ASSERT_TRUE(dry.set("reverb_amount", 0.0).ok());
  ASSERT_TRUE(dry.set("body_mix", 0.0).ok());
  const struct {
    const char* name;
    params::Params p;
    double tail;
    int stop_after;  // blocks the watcher lets through; 0 never stops
  } cases[] = {
      {"full chain", full_chain(), 8.0, 0}, {"amplifier", amp, 0.5, 0},
      {"default", params::Params(), 3.0, 0}, {"dry strings", dry, 8.0, 0},
      {"stopped by the watcher", full_chain(), 8.0, 37},
  };
  const std::vector<Event> ev = phrase();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = [&c](int& blocks) {
      return [&c, &blocks](double) { return c.stop_after == 0 || ++blocks < c.stop_after; };
    };
    StringEngine staged(c.p, 48000.0, 7);
    ASSERT_NE(staged.stages(8), nullptr);
    int staged_blocks = 0;
    const RenderedFloats two =
        render_offline_floats(staged, ev, 48000.0, c.tail, nullptr, watch(staged_blocks));
    StringEngine whole(c.p, 48000.0, 7);
    OneThreadOnly one_thread(whole);
    int whole_blocks = 0;
    const RenderedFloats one =
        render_offline_floats(one_thread, ev, 48000.0, c.tail, nullptr, watch(whole_blocks));
    EXPECT_EQ(staged_blocks, whole_blocks);
    EXPECT_GT(one.left.size(), 0u);
    EXPECT_TRUE(same_bits(two.left, one.left));
    EXPECT_TRUE(same_bits(two.right, one.right));
  }
}

}  // namespace
}  // namespace fretverra_core::stream::strings
