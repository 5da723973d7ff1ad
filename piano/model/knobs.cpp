// Finding the knobs' rows once.
#include "piano/model/knobs.h"

#include <optional>

namespace ivorykit::model {

// The table is built on the first call in a thread-safe static initialiser and indexed by the
// knob's enum value, which matches KNOB_NAMES order.
std::size_t knob_row(Knob k) {
  static const std::array<std::size_t, KNOB_NAMES.size()> rows = [] {
    std::array<std::size_t, KNOB_NAMES.size()> r{};
    for (std::size_t i = 0; i < KNOB_NAMES.size(); ++i) {
      std::optional<std::size_t> row = verra::find_row(params::PARAMS, KNOB_NAMES[i]);
      if (!row) verra::unknown_param(KNOB_NAMES[i]);
      r[i] = *row;
    }
    return r;
  }();
  return rows[std::size_t(k)];
}

}  // namespace ivorykit::model
