// The ring table (late decay slopes of the first partials and an aftersound offset per key and
// velocity layer) and the ring tone table (an aftersound offset per key and partial).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivorykit::ring {

struct RingTable {
  std::vector<double> velocities;
  // [key row][layer][partial]: late decay slope in dB per second; none = not measured.
  std::vector<std::vector<std::vector<std::optional<double>>>> late;
  std::vector<std::vector<double>> after;  // [key row][layer]: aftersound offset, dB

  static verra::Result<RingTable> parse(std::string_view text);

  // For keys from 21 up; none where nothing is measured.
  std::optional<double> after_at(std::uint8_t key, double velocity) const;
  std::optional<double> late_at(std::uint8_t key, double velocity, std::size_t partial) const;

  static const RingTable* grands();
  static std::string_view stored();
};

struct RingTone {
  std::vector<std::vector<double>> partials;  // [key row][partial]: offset, dB

  static verra::Result<RingTone> parse(std::string_view text);

  // The offset of partial i (0-based) at a key 21..108; 0 beyond the row.
  double offset(std::uint8_t key, std::size_t partial) const;

  static const RingTone* table();
  static std::string_view stored();
};

}  // namespace ivorykit::ring
