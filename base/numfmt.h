// The number forms the system prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verra {

// Message form: shortest text that reads back as the same value, never an exponent, no ".0"
// on whole numbers: 4950, 0.05, 0.0000001, -21.99. NaN, inf and -inf as written.
std::string fmt_msg(double v);
std::string fmt_msg(float v);

// Debug/key form: always a fractional part; exponent form when non-zero and the magnitude is
// under 1e-4 or at least 1e16: 440.0, -21.99, 1e-5, 2.5e16, 1.0e16 is written 1e16.
std::string fmt_debug(double v);
std::string fmt_debug(float v);

// Readable form for a value a message names that may come from outside: the message form
// while the magnitude lies from 1e-6 up to 1e15 (and for 0), the debug form's exponent beyond,
// so no value prints as a run of hundreds of digits: 4950, -1e308, 1e-300.
std::string fmt_readable(double v);
std::string fmt_readable(float v);

// Fixed decimals: fmt_fixed(1.25, 1) == "1.2" (round half to even on the binary value, as printf).
std::string fmt_fixed(double v, int decimals);

// Number of characters (Unicode scalar values) in UTF-8 text; invalid bytes count one each.
std::size_t char_count(std::string_view utf8);
// Pads with spaces to at least `width` characters (not bytes).
std::string pad_right(std::string_view utf8, std::size_t width);
std::string pad_left(std::string_view utf8, std::size_t width);

// Lower-case hexadecimal of a 64-bit value, 16 digits.
std::string hex16(unsigned long long v);

}  // namespace verra
