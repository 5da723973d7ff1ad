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
// The reader's description of a text nested deeper than that.
inline constexpr const char* JSON_TOO_DEEP = "nested deeper than 512 levels";

// The JSON value of the whole text, or the reader's description of the first fault: the
// parser's own message (without its exception tag), "duplicate key '{}'" or "nested deeper
// than 512 levels".
verra::Result<nlohmann::json> parse_strict(std::string_view text);

// The same reading, in the same time, for a text where a key given twice keeps its last value
// (a file the program writes itself and has always read that way).
verra::Result<nlohmann::json> parse_bounded(std::string_view text);

}  // namespace fretverra
