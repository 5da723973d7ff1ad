// Streams a host hands the plug-in's setState: the first byte chooses how many bytes each read
// gives (hosts deliver in pieces of any size), the rest is the stream. Never a crash, and a state
// is taken only when it is the whole stream, UTF-8 and a sound text, read as the whole text reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "plugin/state/state_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::int32_t piece = data[0] == 0 ? 4096 : std::int32_t(data[0]) * 17 % 4096 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  const auto state = fretverra_vst::read_state([&](char* buffer, std::int32_t count) {
    if (count <= 0 || count > 4096) std::abort();
    const std::size_t n = std::min({std::size_t(piece), std::size_t(count), stream.size() - at});
    std::copy_n(stream.data() + at, n, buffer);
    at += n;
    return std::int32_t(n);
  });
  if (!state) return 0;
  if (at != stream.size() || !verra::valid_utf8(stream)) std::abort();
  const auto whole = fretverra_vst::read_sound_text(stream);
  if (!whole || !(*whole == *state) || state->sound.layers.empty()) std::abort();
  return 0;
}
