// Regulation tables: one value for each of the 88 keys at each velocity layer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivorykit::regulate {

struct Regulation {
  std::vector<double> velocities;       // V layers
  std::vector<std::vector<double>> db;  // 88 rows of V values; row k − 21 for key k

  static verra::Result<Regulation> parse(std::string_view text);

  // The value at a key (clamped to 21..108, not interpolated) and a velocity (linear between
  // layers, the end layer outside them).
  double db_at(std::uint8_t key, double velocity) const;

  // The strike table smoothed along the keyboard: a running median of seven keys, then a mean
  // of three.
  static Regulation evened(const Regulation& strike);

  // The process-wide tables (absent when their text failed); each built on its first call.
  static const Regulation* strike();
  static const Regulation* strike_evened();
  static const Regulation* built_in();
  static const Regulation* top_level();

  static std::string_view stored_strike();
  static std::string_view stored_built_in();
  static std::string_view stored_top_level();
};

}  // namespace ivorykit::regulate
