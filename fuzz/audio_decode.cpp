// WAV and FLAC files as anyone might hand them over: never a crash, never an allocation
// beyond what the bytes can hold, and decoded audio always stereo at a real rate.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/audio/decode.h"

using fretverra_core::audio::Decoded;

namespace {

void check(const verra::Result<Decoded>& d) {
  if (!d) return;
  if (d->samples.size() % 2 != 0) std::abort();
  if (d->rate == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Both branches on every input, as well as the dispatch with the FLAC retry.
  check(fretverra_core::audio::wav(bytes));
  check(fretverra_core::audio::flac(bytes));
  verra::Result<Decoded> d = fretverra_core::audio::decode_bytes(bytes);
  check(d);
  if (d && !d->samples.empty()) {
    const auto c = fretverra_core::audio::resample(*d, d->rate * 1.5 + 1.0);
    if (c.left.size() != c.right.size()) std::abort();
  }
  return 0;
}
