// The key handler's rules that stand alone: moving a list's selection past its headings, and the
// step of a curve bar.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/core/dialog.h"

namespace fretverra::live::gui {

// True for a list row that is a heading (its id begins "heading:").
bool is_heading(const std::pair<std::string, std::string>& row);

// The selection after a move of `by` rows (clamped to the list): a heading met goes on in the
// direction of the move; past the end that only holds headings, the last (moving down) or first
// (moving up) row that is not a heading; unchanged when the list has none.
std::size_t list_moved(const std::vector<std::pair<std::string, std::string>>& rows,
                       std::size_t selected, long by);
// The first or the last row that is not a heading; `selected` when there is none.
std::size_t list_end(const std::vector<std::pair<std::string, std::string>>& rows,
                     std::size_t selected, bool last);

// True for a choice list (the Help box is none): its key handler chooses the highlighted entry
// on Enter and Space, so those keys never stay with a widget the toolkit has focused in it.
bool takes_its_keys(const Dialog& box);

// One key's move of a curve bar for a knob whose range is `range` wide: 10 to the whole power at
// or below log10(range / 100), at least 0.01, five times that unless `fine`.
double curve_key_step(double range, bool fine);

}  // namespace fretverra::live::gui
