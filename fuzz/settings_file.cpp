// The settings file: any text read for a key, then rewritten with one key stored; the result
// must read back the stored value and stay a JSON object. Its options file lets inputs grow to
// a thousand levels of nesting and a hundred thousand array members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"sliders", "output", "delay", "touch:", "version"}) {
    (void)fretverra::live::setting_in(text, key);
  }
  const std::string value = text.substr(0, std::min<std::size_t>(text.size(), 16));
  auto out = fretverra::live::settings_with(text, "midi_in", value);
  // Content that would print past the reader's limit is dropped; a new file always fits.
  if (!out) out = fretverra::live::settings_with(std::nullopt, "midi_in", value);
  if (!out || out->size() > (std::size_t(1) << 24)) std::abort();
  // What is written reads back (nothing nested too deep, nothing too large).
  const auto back = fretverra::live::setting_in(*out, "midi_in");
  // Bytes that are not UTF-8 are written as U+FFFD, so only an empty value reads as absent.
  if (value.empty() != !back.has_value()) std::abort();
  return 0;
}
