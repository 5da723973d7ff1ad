// The piano at Final quality as a whole: a pedalled passage with the una corda, the sostenuto,
// four microphones and a dynamic range of 40 dB sounds the same twice, in a fresh process, and
// there with the portable paths forced.
#include <string>

#include <gtest/gtest.h>

#include "piano/tests/engine_play.h"
#include "piano/tests/same_bits.h"
#include "testing/sample_hash.h"

namespace ivorykit::stream::synth {
namespace {

class Final : public SharedCache {};

std::string final_fingerprint() {
  const params::Params p = with({{"mic_inside", 0.5},
                                 {"mic_player", 0.4},
                                 {"mic_ambient", 0.3},
                                 {"presence", 2.0},
                                 {"dynamics", 40.0}});
  SynthEngine e = SynthEngine::new_with(p, RATE, QualityLevel::Final, 11, std::nullopt);
  const Heard h = play(e, piano_phrase(), at_s(1.9));
  return verra::testing::samples_hash(h.left) + verra::testing::samples_hash(h.right);
}

// Left and right hashes of the passage.
constexpr const char* FINAL_GOLDEN =
    "6fa5925ac887f42221554965adff03355245fa07221c9367dca18c9647853bf5"
    "260b77a50ae5cf43ad6ce4843f67cf5e0e81ea4ba67b16af808700c9a83f39ae";

TEST_F(Final, APedalledPassageWithMicrophonesSoundsTheSameEverywhere) {
  // A fresh process first (it measures the dynamics and leaves the level file for this one),
  // as it is and with the portable paths forced.
  const auto [first, second] =
      test_support::child_fingerprints(final_fingerprint, root + "_passage");
  const std::string mine = final_fingerprint();
  EXPECT_EQ(mine, FINAL_GOLDEN);
  EXPECT_EQ(final_fingerprint(), mine);
  EXPECT_EQ(first, mine);
  EXPECT_EQ(second, mine);
}

}  // namespace
}  // namespace ivorykit::stream::synth
