// The host's state read from its stream: whole, in pieces of any size, read once into its
// layers and settings, and refused when it is too long, not UTF-8 or no preset layers text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plugin/state/state_text.h"

namespace fretverra_vst {
namespace {

// A stream of `bytes` that gives at most `piece` bytes a read and fails after `fails_at` bytes.
StateRead stream_of(const std::string& bytes, std::size_t piece,
                    std::size_t fails_at = std::string::npos) {
  return [bytes, piece, fails_at, at = std::size_t(0)](char* buffer, std::int32_t count) mutable {
    if (at >= fails_at) return std::int32_t(-1);
    const std::size_t n = std::min({piece, std::size_t(count), bytes.size() - at});
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return std::int32_t(n);
  };
}

TEST(StateText, ReadWholeInPiecesOfAnySize) {
  const std::string text = R"({"layers": [{"slot": "B", "params": {"gain": -3}}], "room": "B"})";
  const SoundState whole = read_sound_text(text).value();
  ASSERT_EQ(whole.sound.layers.size(), 1u);
  EXPECT_EQ(whole.sound.layers[0].slot, 1u);
  EXPECT_EQ(whole.sound.layers[0].params.get("gain"), -3.0);
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
    EXPECT_EQ(read_state(stream_of(text, piece)), whole) << piece;
  }
  // A stream that fails partway gives what came before, which is no whole text here.
  EXPECT_EQ(read_state(stream_of(text, 5, 20)), std::nullopt);
}

TEST(StateText, SettingsBesideTheLayersAreHeldToTheirRanges) {
  const std::string layers = R"("layers": [{}])";
  const struct {
    std::string more;
    float volume;
    double dynamics;
    int sliders;
    bool touched;
  } cases[] = {
      {"", 0.0f, 18.0, 3, false},
      {R"("volume": 30, "dynamics": -1, "sliders": 2, "touch": "heavy 0.500 1 127 0.1250 )"
       R"(0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000",)",
       18.0f, 0.0, 2, true},
      {R"("volume": "loud", "dynamics": 3, "sliders": 2.0, "touch": "nonsense",)", 0.0f, 6.0, 3,
       false},
      {R"("volume": -30, "dynamics": 90, "sliders": 4,)", -18.0f, 60.0, 3, false},
  };
  for (const auto& c : cases) {
    const std::string text = "{" + c.more + layers + "}";
    const auto state = read_sound_text(text);
    ASSERT_TRUE(state) << text << ": " << state.error();
    EXPECT_EQ(state->volume_db, c.volume) << text;
    EXPECT_EQ(state->dynamics, c.dynamics) << text;
    EXPECT_EQ(state->sliders, c.sliders) << text;
    EXPECT_EQ(!(state->touch == fretverra::touch::Touch{}), c.touched) << text;
  }
}

TEST(StateText, RefusedStates) {
  std::string layers = R"({"layers": [{})";
  for (int i = 1; i < 200000; ++i) layers += ",{}";
  layers += "]}";
  const std::string cases[] = {
      "",                                                       // no JSON
      "{\"params\": {\"gain\": 99}}",                           // out of range
      "{\"x\": \"\xff\"}",                                      // not UTF-8
      layers,                                                   // more layers than a sound takes
      "{" + std::string(fretverra::PRESET_MAX_BYTES, ' ') + "}",  // past the bound
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(read_state(stream_of(c, 4096)), std::nullopt) << c.substr(0, 40);
  }
  EXPECT_EQ(read_sound_text("{" + std::string(fretverra::PRESET_MAX_BYTES, ' ') + "}").error(),
            "sound kept by the host: larger than 1 MB");
}

TEST(StateText, AStreamPastTheBoundIsLeftUnreadAfterIt) {
  // A 63 MB stream: reading stops at the first piece past the bound.
  const std::size_t total = std::size_t(63) << 20;
  std::size_t given = 0;
  const auto state = read_state([&](char* buffer, std::int32_t count) {
    const std::size_t n = std::min(std::size_t(count), total - given);
    std::fill_n(buffer, n, ' ');
    given += n;
    return std::int32_t(n);
  });
  EXPECT_EQ(state, std::nullopt);
  EXPECT_LE(given, fretverra::PRESET_MAX_BYTES + 4096);
}

}  // namespace
}  // namespace fretverra_vst
