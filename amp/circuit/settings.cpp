/*
 * Reads the solver's tuning settings from TUBEVERRA_ environment variables. Each accessor holds
 * its value in a function-local static, so its variable is read on that accessor's first call and
 * later changes to the environment are not seen. Numeric settings fall back to their default when
 * the variable is absent or does not parse. The budget pair needs the form "a,b" of plain digits.
 * cfg() copies every accessor into one record, which is itself built once.
 */
#include "amp/circuit/settings.h"

#include <charconv>
#include <string>

#include "amp/env.h"
#include "amp/number.h"

namespace tubeverra::circuit {

namespace {

// Accepts at most one leading "+" and then digits only, so "-3", " 3" and "++3" are rejected.
// from_chars still reports overflow: "18446744073709551616" (2^64) gives nullopt.
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An unset variable and a set but unparseable one both give the fallback; TUBEVERRA_STEPMAX=abc
// yields 600.
double number_setting(const char* name, double fallback) {
  const auto text = env_text(name);
  if (!text) return fallback;
  return parse_float(*text).value_or(fallback);
}

}  // namespace

// Splits at the first comma. "4,8,1" fails because "8,1" holds a non-digit, "4," fails on its
// empty half, and "+4,+8" gives (4, 8).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_budget(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto a = parse_unsigned(text.substr(0, comma));
  const auto b = parse_unsigned(text.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

std::optional<double> parse_float(std::string_view text) { return parse_decimal(text); }

std::pair<std::uint64_t, std::uint64_t> continuation_budget() {
  static const auto v = [] {
    const auto text = env_text("TUBEVERRA_CONT");
    // Matches Cfg's default, so a missing or malformed TUBEVERRA_CONT changes nothing.
    const std::pair<std::uint64_t, std::uint64_t> fallback{4, 8};
    if (!text) return fallback;
    return parse_budget(*text).value_or(fallback);
  }();
  return v;
}

double step_done() {
  static const double v = number_setting("TUBEVERRA_STEPDONE", 1.0);
  return v;
}
double step_max() {
  static const double v = number_setting("TUBEVERRA_STEPMAX", 600.0);
  return v;
}
double grid_step() {
  static const double v = number_setting("TUBEVERRA_GRIDSTEP", 600.0);
  return v;
}
double grid_limit() {
  static const double v = number_setting("TUBEVERRA_GRIDLIM", 0.0);
  return v;
}
double chord_limit() {
  static const double v = number_setting("TUBEVERRA_CHORD", 0.3);
  return v;
}
bool predict_by_jacobian() {
  // Only the exact text "line" turns this off; an unset variable, "LINE" or any other text gives
  // true.
  static const bool v = env_text("TUBEVERRA_PREDICT") != std::optional<std::string>("line");
  return v;
}
bool dev_twice() {
  // Decided by env_present alone, so the variable's value plays no part here.
  static const bool v = env_present("TUBEVERRA_DEVX2");
  return v;
}
bool grid_guess() {
  // Unlike dev_twice, the value matters here: an unset variable or "0" means off, and any other
  // text, "00" included, means on.
  static const bool v = [] {
    const auto text = env_text("TUBEVERRA_GRIDGUESS");
    return text && *text != "0";
  }();
  return v;
}

// Built from the accessors, so each variable is read at most once, whether it is reached through
// cfg() or directly, and the record always agrees with the accessors.
Cfg cfg() {
  static const Cfg c = [] {
    Cfg r;
    r.step_done = step_done();
    r.step_max = step_max();
    r.grid_step = grid_step();
    r.grid_limit = grid_limit();
    r.chord_limit = chord_limit();
    r.predict_by_jacobian = predict_by_jacobian();
    r.dev_twice = dev_twice();
    r.grid_guess = grid_guess();
    r.continuation_budget = continuation_budget();
    return r;
  }();
  return c;
}

}  // namespace tubeverra::circuit
