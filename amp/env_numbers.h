// Numbers read from the amplifier build's environment switches.
#pragma once

#include <cstdint>
#include <optional>

namespace tubeverra {

// The variable as a decimal floating-point number (sign, fraction, exponent, inf, NaN; no
// surrounding blanks); nothing when unset, not valid text or not such a number.
std::optional<double> env_float(const char* name);

// The variable as a whole decimal number: digits only, one leading "+" allowed, at most 64
// bits; nothing otherwise.
std::optional<std::uint64_t> env_whole(const char* name);

// The whole-number rule on a text.
std::optional<std::uint64_t> parse_whole(const char* text, std::size_t len);

}  // namespace tubeverra
