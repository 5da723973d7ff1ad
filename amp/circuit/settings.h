// The circuit solver's tuning settings, read from TUBEVERRA_ variables once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tubeverra::circuit {

struct Cfg {
  std::pair<std::uint64_t, std::uint64_t> continuation_budget{4, 8};  // (steps, iterations)
  double step_done = 1.0;
  double step_max = 600.0;
  double grid_step = 600.0;
  double grid_limit = 0.0;
  double chord_limit = 0.3;
  bool predict_by_jacobian = true;
  bool dev_twice = false;
  bool grid_guess = false;
};

// The process-wide record, assembled on first call.
Cfg cfg();

// One accessor per setting; each reads its variable on its own first call only.
std::pair<std::uint64_t, std::uint64_t> continuation_budget();
double step_done();
double step_max();
double grid_step();
double grid_limit();
double chord_limit();
bool predict_by_jacobian();
bool dev_twice();
bool grid_guess();

// Parse rules of the settings, exposed for tests: a pair "a,b" of unsigned integers with at most
// one leading "+" each; a whole decimal floating-point number (inf, infinity, nan in any case).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_budget(std::string_view text);
std::optional<double> parse_float(std::string_view text);

}  // namespace tubeverra::circuit
