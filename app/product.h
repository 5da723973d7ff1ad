// The product record: everything that differs between the bass and the guitar build, and the
// process-wide cell that says which of the two this process is.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace fretverra::product {

using Override = std::pair<std::string_view, double>;

struct Product {
  std::string_view name;                       // window title, folder names, preset filter
  std::string_view help_address;               // the online user guide
  std::string_view about;                      // the About box's sentence
  std::string_view default_preset;             // how the base sound "default" is shown
  std::string_view default_description;        // its description in the preset lists
  std::span<const unsigned char> icon_png;     // 256 x 256, 8-bit RGBA
  std::span<const unsigned char> picture_png;  // 8-bit RGB, for the main screen
  std::span<const Override> base_overrides;    // applied in order to the table's defaults
  std::uint16_t osc_port;                      // default UDP port for OSC on 127.0.0.1
};

extern const Product BASS;    // LowVerra
extern const Product GUITAR;  // FretVerra

// A once-only cell holding one of the two records.
class Cell {
 public:
  // The first set wins; a later one is refused (false) and changes nothing.
  bool set(const Product& record) {
    const Product* expected = nullptr;
    return record_.compare_exchange_strong(expected, &record, std::memory_order_acq_rel);
  }
  // The record, or nothing before the first set.
  const Product* get() const { return record_.load(std::memory_order_acquire); }

 private:
  std::atomic<const Product*> record_{nullptr};
};

extern Cell CURRENT;

// The record in CURRENT, or GUITAR while the cell is still empty.
const Product& current();

}  // namespace fretverra::product
