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
    "21b8779a8e43323b554035e455250e79bfffbef0f6809d097345ea66df3b8382"
    "92669c75e1d8570aad0ef4fa330f1875db5082bee187804b1f513d49c3aae626";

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
