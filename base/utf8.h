// Checking outside text: well-formed UTF-8, and environment variables read as UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verra {

// Whether text is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view text);

// The variable's value when it is set and valid UTF-8; nothing otherwise (an invalid value counts
// as absent).
std::optional<std::string> env_text(const char* name);

// Whether the variable is set to any valid UTF-8 value, the empty text included.
inline bool env_present(const char* name) { return env_text(name).has_value(); }

}  // namespace verra
