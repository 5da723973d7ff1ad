/*
 * Checks helpers behind the host text: told_of must change on a one-character edit and match for
 * equal text, host_line builds the description, and build_rate rounds rates and maps 0 to 48000.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugin/plugin.h"
#include "plugin/sound_text.h"

namespace fretverra_vst {
namespace {

TEST(ToldOf, DiffersByOneCharacterAndIsFixed) {
  const std::string text = R"({"base":"default","layers":[]})";
  EXPECT_NE(told_of(text), told_of(text + " "));
  EXPECT_EQ(told_of(text), told_of(std::string(text)));
}

TEST(HostLine, NamesHostRateAndBlock) {
  EXPECT_EQ(host_line("Studio", 48000, 512), "Studio, 48000 Hz, largest block 512");
  EXPECT_EQ(host_line("", 44100, 0), "a host that did not give its name, 44100 Hz");
  EXPECT_EQ(build_rate(44100.5), 44101u);
  EXPECT_EQ(build_rate(0.0), 48000u);
  // 1e12 clamps to the largest uint32.
  EXPECT_EQ(build_rate(1e12), 4294967295u);
}

}  // namespace
}  // namespace fretverra_vst
