// Building the equaliser from a parameter set.
#include <gtest/gtest.h>

#include "engine/eq_params.h"
#include "engine/params.h"

namespace fretverra_core::eq {
namespace {

using params::Params;

// A parameter set with no band moved yields no equaliser at all.
TEST(EqFromParams, DefaultSetHasNoEqualiser) { EXPECT_FALSE(from_params(Params(), 48000.0)); }

TEST(EqFromParams, ReadsTheEightBandsInOrder) {
  Params p;
  for (std::size_t k = 0; k < BAND_COUNT; ++k)
    ASSERT_TRUE(p.set(BANDS[k].name, -4.0 + static_cast<double>(k)).ok());
  const EqGains g = gains_from_params(p.values);
  for (std::size_t k = 0; k < BAND_COUNT; ++k) EXPECT_EQ(g.db[k], -4.0 + static_cast<double>(k));

  Params one;
  // One band at +6 dB: the response peaks there and is flat within 0.01 dB two octaves up at 4
  // kHz.
  ASSERT_TRUE(one.set("eq_1k", 6.0).ok());
  const auto eq = from_params(one, 48000.0);
  ASSERT_TRUE(eq);
  EXPECT_NEAR(eq->response_db(1000.0, 48000.0), 6.0, 0.01);
  EXPECT_NEAR(eq->response_db(4000.0, 48000.0), 0.0, 0.01);
}

}  // namespace
}  // namespace fretverra_core::eq
