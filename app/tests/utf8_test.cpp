/*
 * Tests that code points are decoded with bad bytes skipped one at a time, and that white space is
 * trimmed and split by Unicode rules.
 */
#include "app/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace fretverra::text {
namespace {

TEST(Utf8, CodePoints) {
  const std::string_view s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8\xc0\x80\xed\xa0\x80";
  std::vector<char32_t> got;
  // next_code_point moves pos on by at least one byte on each call, so the loop ends.
  for (std::size_t pos = 0; pos < s.size();) got.push_back(next_code_point(s, pos));
  const char32_t bad = 0xFFFFFFFF;
  // The last five bytes give five bad values. A lead byte outside the accepted ranges is bad, so
  // is a stray continuation byte, and so is a three-byte surrogate, which advances only one byte
  // and leaves two stray continuations.
  EXPECT_EQ(got, (std::vector<char32_t>{'a', 0xE9, 0x20AC, 0x1F3B8, bad, bad, bad, bad, bad}));
}

TEST(Utf8, WhiteSpace) {
  EXPECT_EQ(trim_white("\t\u00a0 a b\u3000\r\n"), "a b");
  EXPECT_EQ(trim_white(" \u2028 "), "");
  EXPECT_EQ(trim_white("x"), "x");
  EXPECT_EQ(split_white("  1.5\t/kv/note_on\u2003 60  "),
            (std::vector<std::string_view>{"1.5", "/kv/note_on", "60"}));
  EXPECT_TRUE(split_white(" \u0085 ").empty());
  // Ill-formed bytes are not white space and stay in the word.
  EXPECT_EQ(split_white("a\xff b"), (std::vector<std::string_view>{"a\xff", "b"}));
}

}  // namespace
}  // namespace fretverra::text
