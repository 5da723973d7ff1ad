// TUBEVERRA_CAB: a list of name=value items that override the cabinet model's constants.
#include <optional>
#include <string>

#include "amp/cab/cab.h"
#include "amp/env.h"
#include "amp/number.h"

namespace tubeverra::cab {

// Items are split at commas and each item at its first '='. The first item whose name matches
// exactly and whose value parses wins, so in "eta=x,eta=0.7" eta reads 0.7.
double over_value_in(std::string_view text, std::string_view name, double fallback) {
  std::size_t start = 0;
  // Using <= lets the item after the last comma, even an empty one, be read; start then passes the
  // end and the loop stops.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      if (const std::optional<double> v = parse_decimal(item.substr(eq + 1))) return *v;
    }
    start = comma + 1;
  }
  return fallback;
}

double over_value(std::string_view name, double fallback) {
  const std::optional<std::string> text = env_text("TUBEVERRA_CAB");
  if (!text) return fallback;
  return over_value_in(*text, name, fallback);
}

}  // namespace tubeverra::cab
