// UTF-8 text scanning: code points, Unicode white space, trimming and splitting into words.
// (Checking that text is well-formed UTF-8 is `verra::valid_utf8`.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fretverra::text {

// Decodes the code point at `pos` and advances past it; an ill-formed sequence gives
// 0xFFFFFFFF and advances one byte.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `s` without white space at either end.
std::string_view trim_white(std::string_view s);

// The words of `s`, separated by runs of white space.
std::vector<std::string_view> split_white(std::string_view s);

}  // namespace fretverra::text
