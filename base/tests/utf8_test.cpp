/*
 * Tests the UTF-8 and ASCII text helpers. A table of byte strings is checked against valid_utf8.
 * Environment values are read through env_text and env_present. Lossy decoding is checked three
 * ways: replaced bytes, scalar values, and those values encoded again. White-space classification
 * and character-counted prefixes are covered last. Each table row is checked on its own, with the
 * input printed when it fails.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/text.h"
#include "base/utf8.h"

namespace {

TEST(Utf8, WellFormedTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x8E\xB8", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},
      {"a\x80", false},  // stray continuation
      {"\xFF", false},
  };
  // The streamed text adds the failing input's bytes to the failure message, so a bad row can be
  // found without an index.
  for (const auto& c : cases) EXPECT_EQ(verra::valid_utf8(c.text), c.ok) << c.text;
}

// Sets, replaces and removes a variable in this process's own environment. A value with an invalid
// byte reads as absent, while the empty value counts as present.
TEST(Utf8, EnvironmentTextIsUtf8OrAbsent) {
  ::setenv("VERRA_UTF8_TEST", "caf\xC3\xA9", 1);
  EXPECT_EQ(verra::env_text("VERRA_UTF8_TEST"), std::optional<std::string>("caf\xC3\xA9"));
  ::setenv("VERRA_UTF8_TEST", "bad\xFF", 1);
  EXPECT_FALSE(verra::env_present("VERRA_UTF8_TEST"));
  ::setenv("VERRA_UTF8_TEST", "", 1);
  EXPECT_TRUE(verra::env_present("VERRA_UTF8_TEST"));
  ::unsetenv("VERRA_UTF8_TEST");
  EXPECT_FALSE(verra::env_text("VERRA_UTF8_TEST").has_value());
}

}  // namespace

namespace {

// A cut prefix such as E2 82 is one replacement. C0 can never start a sequence and AF then stands
// alone, giving two. ED allows a second byte only up to 9F, so ED A0 80 gives three.
TEST(Utf8, LossyReadingReplacesEachBadSequence) {
  struct Case {
    std::string bytes, text;
    std::u32string chars;
  } cases[] = {
      {"plain", "plain", U"plain"},
      {"a\xffz", "a\xEF\xBF\xBDz", U"a\uFFFDz"},
      {"\xE2\x82", "\xEF\xBF\xBD", U"\uFFFD"},  // a cut sequence is one replacement
      {"\xE2\x82x", "\xEF\xBF\xBDx", U"\uFFFDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", U"\uFFFD\uFFFD"},  // overlong: two bad bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", U"\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8", U"\U0001F3B8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verra::lossy_utf8(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(verra::utf8_chars(c.bytes), c.chars) << c.bytes;
    std::string back;
    // Encoding the decoded characters again must give exactly the lossy text, which ties
    // utf8_chars, append_utf8 and lossy_utf8 together.
    for (char32_t ch : c.chars) verra::append_utf8(back, ch);
    EXPECT_EQ(back, c.text);
  }
  for (char32_t space : {U'\t', U'\r', U' ', U'\u00A0', U'\u2003', U'\u3000'}) {
    EXPECT_TRUE(verra::is_white_space(space));
  }
  // U+200B and U+FEFF are outside is_white_space's list, so they are not white space.
  for (char32_t other : {U'a', U'_', U'\u200B', U'\uFEFF'})
    EXPECT_FALSE(verra::is_white_space(other));
}

TEST(AsciiText, LowerCaseAndFirstCharacters) {
  // Only the bytes A-Z change; the two bytes of the accented letter pass through untouched.
  EXPECT_EQ(verra::ascii_lower("ScoreVerra É.WAV"), "scoreverra É.wav");
  EXPECT_EQ(verra::first_chars("abc", 2), "ab");
  EXPECT_EQ(verra::first_chars("abc", 5), "abc");
  // A two-byte and a four-byte character count as two characters, 6 bytes in all, so the trailing
  // x is cut.
  EXPECT_EQ(verra::first_chars("\xC3\xA9\xF0\x9F\x8E\xB8x", 2), "\xC3\xA9\xF0\x9F\x8E\xB8");
  EXPECT_EQ(verra::first_chars("\xC3\xA9", 0), "");
  EXPECT_EQ(verra::first_chars("", 3), "");
}

}  // namespace
