// The 28 generated rooms: each row's name and the shape, surfaces and listener that the room
// model builds its responses from. Row i is reverb character i + 1.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace fretverra_core::reverb {

struct RoomType {
  std::string_view name;
  double length, width, height;  // proportions
  double bass;                   // low bands' decay factor
  double treble;                 // high bands' decay factor
  double scatter;                // share of each reflection's energy that is scattered
  double distance;               // listener distance as a multiple of the critical distance
  double low_cut;                // high-pass of the responses, Hz
  double volume;                 // volume multiplier
  bool plate;                    // a plate instead of a room
  bool open_air;                 // no ceiling
};

// clang-format off
inline constexpr std::array<RoomType, 28> ROOM_TYPES{{
    {"Ambience",      1.4, 1.1, 1.0,  0.9,  0.7,  0.5,  0.9, 120, 1,  false, false},
    {"Practice Room", 1.3, 1.0, 0.8,  0.95, 0.75, 0.25, 1.0, 110, 1,  false, false},
    {"Small Room",    1.5, 1.1, 0.8,  0.95, 0.7,  0.4,  1.0, 100, 1,  false, false},
    {"Living Room",   1.6, 1.2, 0.75, 1.0,  0.55, 0.5,  1.0, 90,  1,  false, false},
    {"Wood Room",     1.5, 1.1, 0.9,  1.0,  0.85, 0.6,  1.1, 90,  1,  false, false},
    {"Studio",        1.5, 1.2, 0.8,  0.85, 0.7,  0.6,  0.8, 100, 1,  false, false},
    {"Live Room",     1.6, 1.2, 0.9,  0.95, 0.8,  0.55, 1.0, 90,  1,  false, false},
    {"Salon",         1.7, 1.1, 0.8,  1.05, 0.65, 0.5,  1.1, 85,  1,  false, false},
    {"Jazz Club",     1.6, 1.3, 0.45, 0.95, 0.55, 0.6,  0.9, 100, 1,  false, false},
    {"Chamber",       1.8, 1.1, 0.9,  1.05, 0.75, 0.5,  1.1, 85,  1,  false, false},
    {"Scoring Stage", 1.5, 1.3, 0.7,  1.0,  0.75, 0.6,  1.0, 85,  1,  false, false},
    {"Chamber Hall",  2.0, 1.1, 0.9,  1.1,  0.75, 0.5,  1.2, 80,  1,  false, false},
    {"Opera House",   1.7, 1.4, 1.1,  1.0,  0.65, 0.6,  1.3, 85,  1,  false, false},
    {"Shoebox Hall",  2.4, 1.0, 0.9,  1.15, 0.78, 0.45, 1.4, 75,  1,  false, false},
    {"Concert Hall",  2.0, 1.2, 0.85, 1.15, 0.75, 0.5,  1.4, 75,  1,  false, false},
    {"Modern Hall",   1.4, 1.3, 0.7,  1.05, 0.8,  0.6,  1.1, 85,  1,  false, false},
    {"Bright Hall",   2.0, 1.2, 0.9,  1.1,  0.9,  0.45, 1.3, 80,  1,  false, false},
    {"Dark Hall",     2.0, 1.3, 0.85, 1.25, 0.6,  0.6,  1.5, 70,  1,  false, false},
    {"Large Hall",    2.1, 1.3, 0.9,  1.2,  0.72, 0.5,  1.6, 70,  1,  false, false},
    {"Chapel",        2.2, 0.9, 1.1,  1.15, 0.85, 0.3,  1.5, 80,  1,  false, false},
    {"Church",        2.5, 1.0, 1.1,  1.2,  0.85, 0.3,  1.8, 75,  1,  false, false},
    {"Cathedral",     3.0, 1.1, 1.3,  1.3,  0.8,  0.3,  2.2, 70,  1,  false, false},
    {"Plate",         1.0, 1.0, 1.0,  1.25, 0.8,  0.0,  1.0, 110, 1,  true,  false},
    {"Dark Plate",    1.0, 1.0, 1.0,  1.15, 0.6,  0.0,  1.0, 110, 1,  true,  false},
    {"School Gym",    1.5, 1.0, 0.4,  0.95, 0.85, 0.15, 1.3, 85,  1,  false, false},
    {"Banquet Hall",  1.6, 1.0, 0.2,  1.0,  0.55, 0.6,  1.2, 90,  1,  false, false},
    {"Stadium",       1.3, 1.0, 0.25, 1.0,  0.6,  0.3,  0.6, 100, 40, false, true},
    {"Cavern",        2.2, 1.4, 0.8,  1.3,  0.6,  0.8,  2.2, 65,  8,  false, false},
}};
// clang-format on

// The row of a room character 1..28; nullptr for the first generator's characters.
inline const RoomType* room_type(std::size_t character) {
  return character >= 1 && character <= ROOM_TYPES.size() ? &ROOM_TYPES[character - 1] : nullptr;
}

}  // namespace fretverra_core::reverb
