// Strict reading of a decimal floating-point number, independent of the C locale.
#pragma once

#include <optional>
#include <string_view>

namespace verra {

// Whether a equals lower (given in lower case) with ASCII letters compared without case.
bool equals_ascii_nocase(std::string_view a, std::string_view lower);

// The whole text as a decimal number: optional sign, digits with an optional point and an
// optional exponent ("1.", ".5", "+2e-3"), or inf, infinity, nan in any letter case. Anything
// else (blanks included) gives nothing. Overflow reads as an infinity, underflow as zero.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace verra
