// Reading JSON that comes from outside the program: malformed text, trailing content, duplicate
// keys and absurd nesting are refused with a sentence instead of being guessed at.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace fretverra {

// Objects and arrays nested deeper than this are refused (they would only serve to exhaust the
// stack of whoever walks the value).
inline constexpr int JSON_MAX_DEPTH = 512;

// The JSON value of the whole text, or the reader's description of the first fault: the
// parser's own message (without its exception tag), "duplicate key '{}'" or "nested deeper
// than 512 levels".
verra::Result<nlohmann::json> parse_strict(std::string_view text);

}  // namespace fretverra
