#include "app/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace fretverra::text {
namespace {

TEST(Utf8, Validity) {
  for (const char* ok : {"", "abc", "h\xc3\xa9llo", "\xe2\x82\xac", "\xf0\x9f\x8e\xb8", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(valid_utf8(ok)) << ok;
  }
  for (const char* bad : {"\xff", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xc3", "\xe2\x82", "a\x80"}) {
    EXPECT_FALSE(valid_utf8(bad)) << bad;
  }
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
