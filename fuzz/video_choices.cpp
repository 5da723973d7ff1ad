// Feeds arbitrary text to the reading of video.json: the choices read from it write back to a
// text that reads as the same choices.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/video/hand/choices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace h = fretverra::video::hand;
  const auto value =
      h::parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value || !value->is_object()) return 0;
  const h::Choices c = h::Choices::read(*value);
  auto json = c.to_json();
  if (!json.ok()) return 0;
  const std::string text = json->dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const auto again = h::parse_json_text(text);
  if (!again) __builtin_trap();
  const h::Choices d = h::Choices::read(*again);
  if (d.second != c.second || d.theme != c.theme || d.note != c.note || d.colours != c.colours ||
      d.picture != c.picture || d.version != c.version || d.tag != c.tag)
    __builtin_trap();
  return 0;
}
