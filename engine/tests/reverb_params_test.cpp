// Reading the reverb settings from a parameter set.
#include <gtest/gtest.h>

#include "engine/params.h"
#include "engine/reverb_params.h"

namespace fretverra_core::dsp {
namespace {

using params::Params;

// from_params yields a spec only for a positive, non-NaN reverb_amount. Even 0.001 is enough.
TEST(ReverbSpecFromParams, NoSpecWithoutReverb) {
  Params p;
  EXPECT_FALSE(from_params(p));  // reverb_amount defaults to 0
  ASSERT_TRUE(p.set("reverb_amount", 0.001).ok());
  EXPECT_TRUE(from_params(p));
  // Writing into values directly skips the checks in set, which lets a NaN in.
  p.values[*Params::index("reverb_amount")] = std::nan("");
  EXPECT_FALSE(from_params(p));
}

TEST(ReverbSpecFromParams, ReadsTheSixValues) {
  Params p;
  ASSERT_TRUE(p.set("reverb_amount", 0.3).ok());
  ASSERT_TRUE(p.set("reverb_decay", 2.3).ok());
  ASSERT_TRUE(p.set("reverb_size", 1).ok());
  ASSERT_TRUE(p.set("reverb_brightness", 0.45).ok());
  auto s = from_params(p);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->amount, 0.3);
  EXPECT_EQ(s->decay, 2.3);
  EXPECT_EQ(s->size, 1.0);
  // predelay and character are not set here, so they keep their defaults of 0.012 and 15.
  EXPECT_EQ(s->predelay, 0.012);  // 12 ms
  EXPECT_EQ(s->brightness, 0.45);
  EXPECT_EQ(s->character, 15u);
  EXPECT_EQ(s->debug_text(),
            "ReverbSpec { amount: 0.3, decay: 2.3, size: 1.0, predelay: 0.012, brightness: 0.45, "
            "character: 15 }");
  // The raw value array gives the same spec as the Params object.
  EXPECT_EQ(from_params(p.values), s);
}

// Character rounds to the nearest index with halves going up. Negatives and NaN become 0, and
// 1e300 saturates at the size_t maximum.
TEST(ReverbSpecFromParams, CharacterToTheNearestIndex) {
  struct Case {
    double value;
    std::size_t character;
  } cases[] = {{14.5, 15}, {14.49, 14}, {-3, 0}, {-0.4, 0}, {0, 0}, {28, 28}, {64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Params p;
    ASSERT_TRUE(p.set("reverb_amount", 0.5).ok());
    p.values[*Params::index("reverb_character")] = c.value;  // beyond set's range on purpose
    EXPECT_EQ(from_params(p)->character, c.character);
  }
  EXPECT_EQ(ReverbSpec::character_index(std::nan("")), 0u);
  EXPECT_EQ(ReverbSpec::character_index(1e300), std::numeric_limits<std::size_t>::max());
}

// Only amount differs between the two specs, so amount touches no other field.
TEST(ReverbSpecFromParams, AmountAloneChangesOnlyAmount) {
  Params a, b;
  ASSERT_TRUE(a.set("reverb_amount", 0.2).ok());
  ASSERT_TRUE(b.set("reverb_amount", 0.7).ok());
  auto sa = from_params(a), sb = from_params(b);
  ASSERT_TRUE(sa && sb);
  sb->amount = sa->amount;
  EXPECT_EQ(*sa, *sb);
}

// debug_text prints tiny values in exponent form, such as 1e-5, and whole numbers with a trailing
// .0.
TEST(ReverbSpecDebugText, SmallAndWholeNumbers) {
  ReverbSpec s;
  s.amount = 0.00001;
  s.decay = 10;
  s.size = 0;
  s.predelay = 0.08;
  s.brightness = 1;
  s.character = 3;
  EXPECT_EQ(s.debug_text(),
            "ReverbSpec { amount: 1e-5, decay: 10.0, size: 0.0, predelay: 0.08, brightness: 1.0, "
            "character: 3 }");
}

}  // namespace
}  // namespace fretverra_core::dsp
