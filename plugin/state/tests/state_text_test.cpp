// The host's state read from its stream: whole, in pieces of any size, and refused when it is
// too long, not UTF-8 or no preset layers text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plugin/state/state_text.h"

namespace fretverra_vst {
namespace {

// A stream of `bytes` that gives at most `piece` bytes a read and fails after `fails_at` bytes.
StateRead stream_of(const std::string& bytes, std::size_t piece,
                    std::size_t fails_at = std::string::npos) {
  return [bytes, piece, fails_at, at = std::size_t(0)](char* buffer, std::int32_t count) mutable {
    if (at >= fails_at) return std::int32_t(-1);
    const std::size_t n = std::min({piece, std::size_t(count), bytes.size() - at});
    std::copy_n(bytes.data() + at, n, buffer);
    at += n;
    return std::int32_t(n);
  };
}

TEST(StateText, ReadWholeInPiecesOfAnySize) {
  const std::string text = R"({"layers": [{"slot": "B", "params": {"gain": -3}}], "room": "B"})";
  for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
    EXPECT_EQ(read_state(stream_of(text, piece)), text) << piece;
  }
  // A stream that fails partway gives what came before, which is no whole text here.
  EXPECT_EQ(read_state(stream_of(text, 5, 20)), std::nullopt);
}

TEST(StateText, RefusedStates) {
  std::string layers = R"({"layers": [{})";
  for (int i = 1; i < 200000; ++i) layers += ",{}";
  layers += "]}";
  const std::string cases[] = {
      "",                                         // no JSON
      "{\"params\": {\"gain\": 99}}",             // out of range
      "{\"x\": \"\xff\"}",                        // not UTF-8
      layers,                                     // more layers than a sound takes
      "{" + std::string(STATE_LIMIT, ' ') + "}",  // past the limit
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(read_state(stream_of(c, 4096)), std::nullopt) << c.substr(0, 40);
  }
}

}  // namespace
}  // namespace fretverra_vst
