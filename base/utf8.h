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

// The text of `bytes` read as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The characters (Unicode scalar values) of `bytes` read as UTF-8, invalid sequences as U+FFFD.
std::u32string utf8_chars(std::string_view bytes);

// Appends one character as UTF-8 (surrogates and values above U+10FFFF as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// Unicode's White_Space property: tab .. carriage return, space, next line, no-break space and
// the other space separators, line and paragraph separators.
bool is_white_space(char32_t c);

// Whether the variable is set to any valid UTF-8 value, the empty text included.
inline bool env_present(const char* name) { return env_text(name).has_value(); }

}  // namespace verra
