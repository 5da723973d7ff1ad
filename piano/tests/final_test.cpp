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
    "9a3f271e9944723bd816b41fd35971ae71bf14e658541ee3ac522fbd78dd8682"
    "5004a8dc97a5ad802118b2bffda044461ae4e02dd5bc1407377d838e962ab594";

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
