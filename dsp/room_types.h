// The 28 generated rooms: what choosing each one sets, and the shape, surfaces and listener that
// the room model builds its responses from. Row i of the table is reverb character i + 1.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace fretverra_core::reverb {

struct RoomType {
  std::string_view name;
  std::string_view description;
  // The values choosing the room sets: reverb_amount, reverb_decay, reverb_size,
  // reverb_predelay (ms) and reverb_brightness; its reverb_character is its row number.
  double amount, decay, size, predelay, brightness;
  // The room model's columns.
  double length, width, height;  // the room's proportions
  double bass;                   // the low bands' decay factor
  double treble;                 // the high bands' decay factor
  double scatter;                // share of each reflection's energy that is scattered
  double distance;               // the listener's distance, a multiple of the critical distance
  double low_cut;                // high-pass frequency of the responses, Hz
  double volume;                 // volume multiplier
  bool plate;                    // a plate instead of a room
  bool open_air;                 // no ceiling
};

inline constexpr std::size_t ROOM_COUNT = 28;

// Indexed by reverb character - 1.
inline constexpr std::array<RoomType, ROOM_COUNT> ROOM_TYPES{{
    {"Ambience", "a touch of air, no audible tail", 0.15, 0.4, 0.35, 0, 0.6, 1.4, 1.1, 1, 0.9, 0.7,
     0.5, 0.9, 120, 1, false, false},
    {"Practice Room", "a small bare room, close walls", 0.16, 0.35, 0.05, 0, 0.5, 1.3, 1, 0.8, 0.95,
     0.75, 0.25, 1, 110, 1, false, false},
    {"Small Room", "close, short and natural", 0.2, 0.5, 0.15, 2, 0.5, 1.5, 1.1, 0.8, 0.95, 0.7,
     0.4, 1, 100, 1, false, false},
    {"Living Room", "a living room at home: short and warm", 0.2, 0.7, 0.2, 3, 0.35, 1.6, 1.2, 0.75,
     1, 0.55, 0.5, 1, 90, 1, false, false},
    {"Wood Room", "a lively panelled room", 0.22, 0.8, 0.25, 4, 0.6, 1.5, 1.1, 0.9, 1, 0.85, 0.6,
     1.1, 90, 1, false, false},
    {"Studio", "a treated recording room", 0.22, 0.9, 0.3, 6, 0.55, 1.5, 1.2, 0.8, 0.85, 0.7, 0.6,
     0.8, 100, 1, false, false},
    {"Live Room", "a studio's big live room", 0.24, 1.1, 0.4, 8, 0.6, 1.6, 1.2, 0.9, 0.95, 0.8,
     0.55, 1, 90, 1, false, false},
    {"Salon", "a drawing room with a grand in it", 0.25, 1.1, 0.4, 8, 0.5, 1.7, 1.1, 0.8, 1.05,
     0.65, 0.5, 1.1, 85, 1, false, false},
    {"Jazz Club", "low ceiling, close and dark", 0.2, 0.8, 0.4, 5, 0.35, 1.6, 1.3, 0.45, 0.95, 0.55,
     0.6, 0.9, 100, 1, false, false},
    {"Chamber", "a small hall: clear and present", 0.25, 1.3, 0.45, 10, 0.55, 1.8, 1.1, 0.9, 1.05,
     0.75, 0.5, 1.1, 85, 1, false, false},
    {"Scoring Stage", "wide, controlled, detailed", 0.26, 1.5, 0.7, 14, 0.55, 1.5, 1.3, 0.7, 1,
     0.75, 0.6, 1, 85, 1, false, false},
    {"Chamber Hall", "a mid-size hall for a soloist", 0.28, 1.8, 0.65, 16, 0.5, 2, 1.1, 0.9, 1.1,
     0.75, 0.5, 1.2, 80, 1, false, false},
    {"Opera House", "large but dry, voices first", 0.26, 1.4, 0.9, 20, 0.45, 1.7, 1.4, 1.1, 1, 0.65,
     0.6, 1.3, 85, 1, false, false},
    {"Shoebox Hall", "narrow and tall: reflections from the sides", 0.3, 2, 0.8, 18, 0.5, 2.4, 1,
     0.9, 1.15, 0.78, 0.45, 1.4, 75, 1, false, false},
    {"Concert Hall", "the classic concert sound", 0.3, 2.3, 0.85, 22, 0.45, 2, 1.2, 0.85, 1.15,
     0.75, 0.5, 1.4, 75, 1, false, false},
    {"Modern Hall", "wide and clear, less bass", 0.28, 1.9, 0.9, 20, 0.6, 1.4, 1.3, 0.7, 1.05, 0.8,
     0.6, 1.1, 85, 1, false, false},
    {"Bright Hall", "a hall that keeps its highs", 0.3, 2.2, 0.85, 22, 0.8, 2, 1.2, 0.9, 1.1, 0.9,
     0.45, 1.3, 80, 1, false, false},
    {"Dark Hall", "a large, warm, soft hall", 0.3, 2.5, 0.85, 25, 0.15, 2, 1.3, 0.85, 1.25, 0.6,
     0.6, 1.5, 70, 1, false, false},
    {"Large Hall", "a big, spacious hall", 0.32, 3, 1, 30, 0.4, 2.1, 1.3, 0.9, 1.2, 0.72, 0.5, 1.6,
     70, 1, false, false},
    {"Chapel", "a small stone chapel", 0.3, 2.2, 0.55, 20, 0.5, 2.2, 0.9, 1.1, 1.15, 0.85, 0.3, 1.5,
     80, 1, false, false},
    {"Church", "stone, long and bright-ish", 0.3, 2.8, 0.8, 30, 0.45, 2.5, 1, 1.1, 1.2, 0.85, 0.3,
     1.8, 75, 1, false, false},
    {"Cathedral", "huge and very long", 0.35, 4, 1, 45, 0.3, 3, 1.1, 1.3, 1.3, 0.8, 0.3, 2.2, 70, 1,
     false, false},
    {"Plate", "dense, bright studio plate", 0.25, 1.6, 0, 20, 0.8, 1, 1, 1, 1.25, 0.8, 0, 1, 110, 1,
     true, false},
    {"Dark Plate", "a damped plate: smooth and soft", 0.25, 1.3, 0, 15, 0.3, 1, 1, 1, 1.15, 0.6, 0,
     1, 110, 1, true, false},
    {"School Gym", "a big hard box: long, bright, fluttering", 0.28, 2.6, 0.75, 15, 0.6, 1.5, 1,
     0.4, 0.95, 0.85, 0.15, 1.3, 85, 1, false, false},
    {"Banquet Hall", "wide and low, carpet and drapes: big but dry", 0.24, 1.2, 0.75, 12, 0.35, 1.6,
     1, 0.2, 1, 0.55, 0.6, 1.2, 90, 1, false, false},
    {"Stadium", "open air: echoes off the far stands, little tail", 0.3, 2.2, 1, 60, 0.4, 1.3, 1,
     0.25, 1, 0.6, 0.3, 0.6, 100, 40, false, true},
    {"Cavern", "vaster than a cathedral: very long, dark, smeared", 0.35, 7, 1, 50, 0.3, 2.2, 1.4,
     0.8, 1.3, 0.6, 0.8, 2.2, 65, 8, false, false},
}};

// The room of a reverb character: 1..28, else none (the first generator plays).
constexpr const RoomType* room_type(std::size_t character) {
  return character >= 1 && character <= ROOM_COUNT ? &ROOM_TYPES[character - 1] : nullptr;
}

}  // namespace fretverra_core::reverb
