/*
 * Builds the reverb type list: "Off" with the spec defaults and amount 0, then each room row with
 * its five values and character row + 1, sorted into REVERB_ORDER.
 */
#include "dsp/reverb_types.h"

#include <algorithm>

#include "dsp/room_types.h"

namespace fretverra_core::dsp {

// A room name not listed here gets place 28 from the lookup below and sorts after every listed
// one.
constexpr std::array<std::string_view, 28> REVERB_ORDER{
    "Ambience",     "Practice Room", "Small Room",   "Living Room",  "Wood Room",   "Studio",
    "Live Room",    "Salon",         "Jazz Club",    "Banquet Hall", "Chamber",     "Scoring Stage",
    "Chamber Hall", "Opera House",   "Shoebox Hall", "Concert Hall", "Modern Hall", "Bright Hall",
    "Dark Hall",    "Large Hall",    "School Gym",   "Chapel",       "Church",      "Cathedral",
    "Cavern",       "Stadium",       "Plate",        "Dark Plate"};

std::vector<ReverbType> reverb_types() {
  std::vector<ReverbType> out;
  out.reserve(1 + reverb::ROOM_COUNT);
  // Amount 0 makes ReverbSpec::from_getter yield no spec; predelay is in milliseconds here.
  out.push_back(ReverbType{"Off", "no reverb", {0, 1.6, 0.5, 12, 0.5, 15}});
  for (std::size_t i = 0; i < reverb::ROOM_COUNT; ++i) {
    const reverb::RoomType& r = reverb::ROOM_TYPES[i];
    out.push_back(ReverbType{r.name,
                             r.description,
                             {r.amount, r.decay, r.size, r.predelay, r.brightness, double(i + 1)}});
  }
  auto place = [](std::string_view name) {
    return std::size_t(std::find(REVERB_ORDER.begin(), REVERB_ORDER.end(), name) -
                       REVERB_ORDER.begin());
  };
  // Sorting starts after "Off" so it stays first; stability keeps table order among equal places.
  std::stable_sort(out.begin() + 1, out.end(), [&](const ReverbType& a, const ReverbType& b) {
    return place(a.name) < place(b.name);
  });
  return out;
}

}  // namespace fretverra_core::dsp
