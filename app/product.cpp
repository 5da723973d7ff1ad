/*
 * Defines the two product records and the process-wide cell that picks one of them. Each record
 * joins its texts, its embedded icon and picture, its ordered parameter overrides and its default
 * OSC port. current() reads the cell on each call and falls back to GUITAR, so code that asks
 * before the cell is set gets the guitar record.
 */
#include "app/product.h"

// The images, embedded by the build from app/images/.
#include "fretverra_icon_png.h"
#include "fretverra_picture_png.h"
#include "lowverra_icon_png.h"
#include "lowverra_picture_png.h"

namespace fretverra::product {

namespace {

// Parameter names with the value each takes in the bass build. The list is a constexpr array with
// static storage, so the Product's span can point at it for the whole run.
constexpr Override BASS_OVERRIDES[] = {
    {"pluck_vary", 0.2},       {"string_count", 4},
    {"string_low", 28},        {"string_third", 0},
    {"string_sustain", 28.95}, {"string_hf", 103},
    {"string_stiffness", 10},  {"pluck_point", 0.23},
    {"pluck_soft", 0.936},     {"pickup_point", 0.12},
    {"pickup_hz", 2837},       {"pickup_q", 2.08},
    {"pickup_tone", 0.072},    {"pitch_glide", 8},
    {"string_wound", 10},      {"string_scale", 0.77},
    {"pluck_dynamics", 0.6},   {"pick_attack", 3},
    {"pick_attack_ms", 130},   {"pluck_place_vary", 0.012},
    {"pluck_spread", 0.03},    {"pickup_aperture", 0.012},
    {"held_cents", 6},         {"held_time", 0.2},
    {"held_level_db", 11},     {"gain", 3.8},
};

constexpr Override GUITAR_OVERRIDES[] = {
    {"pluck_vary", 0.2},
    {"pickup_mix", 0},
    {"body_mix", 1},
    {"string_hf", 1000},
    {"string_sustain", 12},
    {"string_plain_sustain", 1.33},
    {"string_plain_hf", 100000},
    {"string_plain_knee", 3000},
    {"string_life", 1},
    {"body_radiate", 8},
    {"pluck_point", 0.065},
    {"string_stiffness", 4},
    {"pluck_soft", 0.45},
    {"gain", -1.4},
    {"pick_attack", 3},
    {"pick_attack_hz", 7000},
    {"pick_attack_ms", 100},
    {"pluck_place_vary", 0.012},
    {"pluck_spread", 0.03},
};

}  // namespace

// The ports here and in GUITAR differ, so a bass process and a guitar process can each bind its
// default port on one machine at the same time.
constexpr Product BASS{
    "LowVerra",
    "https://www.verrawork.com/help/lowverra/",
    "LowVerra is a modeled bass, made from the physics of plucked strings: choose a preset, or "
    "shape it with the sliders.",
    "Session Electric Bass",
    "An electric bass that sits in any mix: round and solid, played with the fingers, the tone a "
    "little down",
    lowverra_icon_png,
    lowverra_picture_png,
    BASS_OVERRIDES,
    9314,
};

constexpr Product GUITAR{
    "FretVerra",
    "https://www.verrawork.com/help/fretverra/",
    "FretVerra is a modeled guitar, made from the physics of plucked strings and the guitar's "
    "body: choose a preset, or shape it with the sliders.",
    "Session Acoustic Guitar",
    "A steel-string acoustic that fits anywhere: clear and balanced, a warm body under bright "
    "strings, strummed or picked",
    fretverra_icon_png,
    fretverra_picture_png,
    GUITAR_OVERRIDES,
    9313,
};

Cell CURRENT;

const Product& current() {
  const Product* p = CURRENT.get();
  // The records have static storage, so the returned reference stays valid however the cell
  // changes later.
  return p ? *p : GUITAR;
}

}  // namespace fretverra::product
