#include "plugin/state/state_text.h"

#include <algorithm>

#include "app/preset_text.h"
#include "base/utf8.h"

namespace fretverra_vst {

std::optional<std::string> read_state(const StateRead& read) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::int32_t got = read(buffer, std::int32_t(sizeof buffer));
    if (got <= 0) break;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(got), sizeof buffer);
    if (text.size() + n > STATE_LIMIT) return std::nullopt;
    text.append(buffer, n);
  }
  if (!verra::valid_utf8(text)) return std::nullopt;
  if (!fretverra::preset_layers(text, STATE_LABEL, "default")) return std::nullopt;
  return text;
}

}  // namespace fretverra_vst
