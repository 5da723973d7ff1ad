// The sound options' parameter set and engine: which set plays, and which engine is built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/presets.h"
#include "app/product.h"
#include "app/sound_args.h"
#include "base/files.h"
#include "engine/stream/layers/layer_mix.h"
#include "testing/in_child.h"

namespace fretverra {
namespace {

using fretverra_core::params::Params;

// Layered files whose layers name a slot twice: the slots they fill, and a slot's level.
struct SameSlot {
  const char* text;
  unsigned mask;
  std::size_t slot;
  float level;
};
const SameSlot SAME_SLOT[] = {
    {R"({"layers": [{"slot": "B"}, {"slot": "A"}, {"slot": "B", "level": -6}]})", 3, 1, -6},
    {R"({"layers": [{"level": -1}, {"level": -2}, {"level": -3}, {"level": -4},
                    {"level": -5}, {"level": -6}]})",
     15, 3, -6},
};

TEST(SoundEngine, PlayerParamsFromTheChosenSoundThenAdjusted) {
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sound_engine_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);

    // Nothing chosen: the player's default sound, then --set.
    SoundArgs plain;
    plain.sets = {"gain=-2"};
    Params want = player_preset("default").value();
    ASSERT_TRUE(want.set("gain", -2).ok());
    EXPECT_EQ(plain.player_params().value(), want);
    auto engine = plain.engine(want, 48000);
    EXPECT_TRUE(engine) << (engine ? "" : engine.error());

    // A layered file: the first layer's set; the engine adjusts every layer first.
    SoundArgs layered;
    layered.preset_file = dir / "layered.json";
    ASSERT_FALSE(verra::write_file_atomic(
        *layered.preset_file,
        R"({"layers": [{"slot": "A", "params": {"gain": -3}}, {"slot": "B", "level": -6}]})"));
    layered.sets = {"string_hf=500"};
    Params first = base_preset("default").value();
    ASSERT_TRUE(first.set("gain", -3).ok());
    ASSERT_TRUE(first.set("string_hf", 500).ok());
    EXPECT_EQ(layered.player_params().value(), first);
    layered.sets = {"nonesuch=1"};
    EXPECT_EQ(layered.player_params().error(),
              "unknown parameter 'nonesuch' (see `fretverra-cli params`)");
    EXPECT_EQ(layered.engine(first, 48000).error(),
              "unknown parameter 'nonesuch' (see `fretverra-cli params`)");

    // Built: a layer mixer with a layer in each slot, sharing the room of the layer that has it.
    layered.sets.clear();
    auto mixed = layered.engine(first, 48000);
    ASSERT_TRUE(mixed) << mixed.error();
    auto* mix = (*mixed)->layers();
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->shared_room.mask, 3);
    EXPECT_EQ(mix->shared_room.slot, 0u);
    EXPECT_NE(mix->layer(0), nullptr);
    EXPECT_NE(mix->layer(1), nullptr);
    EXPECT_EQ(mix->layer(1)->settings.level_db, -6.0f);

    // Layers that name a slot twice: the last of each slot plays, as the window opens them;
    // without slots the fifth and sixth layers fall to D.
    for (const SameSlot& c : SAME_SLOT) {
      SoundArgs same_slot;
      same_slot.preset_file = dir / "same.json";
      ASSERT_FALSE(verra::write_file_atomic(*same_slot.preset_file, c.text));
      auto built = same_slot.engine(first, 48000);
      ASSERT_TRUE(built) << built.error();
      const auto* same_mix = (*built)->layers();
      ASSERT_NE(same_mix, nullptr);
      EXPECT_EQ(same_mix->shared_room.mask, c.mask) << c.text;
      ASSERT_NE(same_mix->layer(c.slot), nullptr) << c.text;
      EXPECT_EQ(same_mix->layer(c.slot)->settings.level_db, c.level) << c.text;
    }

    // Failures come back unchanged.
    SoundArgs unknown;
    unknown.preset = "nothing";
    EXPECT_EQ(unknown.player_params().error(),
              "unknown preset 'nothing' (see `fretverra-cli presets`)");
    SoundArgs missing;
    missing.preset_file = dir / "missing.json";
    const std::string cannot =
        "cannot read preset file " + missing.preset_file->string() + ": No such file or directory";
    EXPECT_EQ(missing.player_params().error(), cannot);
    EXPECT_EQ(missing.engine(want, 48000).error(), cannot);
    std::filesystem::remove_all(dir);
  });
}

}  // namespace
}  // namespace fretverra
