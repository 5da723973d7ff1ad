// The key handler's rules that stand alone: moving a list's selection past its headings, and the
// step of a curve bar.
#include "app/gui/keys.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

namespace fretverra::live::gui {

bool is_heading(const std::pair<std::string, std::string>& row) {
  return std::string_view(row.first).starts_with("heading:");
}

std::size_t list_end(const std::vector<std::pair<std::string, std::string>>& rows,
                     std::size_t selected, bool last) {
  const std::size_t n = rows.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = last ? n - 1 - k : k;
    if (!is_heading(rows[i])) return i;
  }
  return selected;
}

std::size_t list_moved(const std::vector<std::pair<std::string, std::string>>& rows,
                       std::size_t selected, long by) {
  const long n = static_cast<long>(rows.size());
  if (n == 0) return selected;
  long at = std::clamp(static_cast<long>(std::min<std::size_t>(selected, rows.size() - 1)) + by, 0L, n - 1);
  const long dir = by < 0 ? -1 : 1;
  while (at >= 0 && at < n && is_heading(rows[static_cast<std::size_t>(at)])) at += dir;
  if (at < 0 || at >= n) return list_end(rows, selected, dir > 0);
  return static_cast<std::size_t>(at);
}

bool takes_its_keys(const Dialog& box) {
  const auto* list = std::get_if<Dialog::Choose>(&box.kind);
  return list && list->pick.kind != Pick::Kind::Help;
}

double curve_key_step(double range, bool fine) {
  // A hair over the power keeps exact decades (0.01 = 10^-2) from falling a decade short.
  const double power = std::floor(std::log10(range / 100.0) + 1e-9);
  const double step = std::max(std::pow(10.0, power), 0.01);
  return fine ? step : 5.0 * step;
}

}  // namespace fretverra::live::gui
