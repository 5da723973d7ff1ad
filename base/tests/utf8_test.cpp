#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/utf8.h"

namespace {

TEST(Utf8, WellFormedTable) {
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {"", true}, {"plain", true}, {"\xC3\xA9", true}, {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x8E\xB8", true}, {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xC3", false},              // cut short
      {"\xE2\x82", false},
      {"a\x80", false},             // stray continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(verra::valid_utf8(c.text), c.ok) << c.text;
}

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
