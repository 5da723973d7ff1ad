// UTF-16 texts at the host boundary: reading a zero-terminated one and writing into a fixed field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fretverra_vst {

// The UTF-16 units up to the first zero unit (at most `most`) as UTF-8; an invalid sequence
// becomes U+FFFD.
std::string from_utf16(const char16_t* units, std::size_t most);

// Writes the UTF-8 text as UTF-16 into a field of `size` units: at most size - 1 units, then one
// zero unit. A character that would not fit whole is left out with everything after it.
void to_utf16(std::string_view text, char16_t* field, std::size_t size);

// Writes the text's bytes and one zero byte into an 8-bit field (cut to fit).
void to_utf8_field(std::string_view text, char* field, std::size_t size);

}  // namespace fretverra_vst
