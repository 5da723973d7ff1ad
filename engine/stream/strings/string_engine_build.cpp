// Building a string engine from a parameter set: the pluck set-up, the amplifier warmed up
// until it rests, the body convolvers, the equaliser and the room.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/db.h"
#include "base/numfmt.h"
#include "dsp/reverb_irs.h"
#include "dsp/room.h"
#include "engine/eq_params.h"
#include "engine/reverb_params.h"
#include "engine/stream/strings/body.h"
#include "engine/stream/strings/dynamics.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra_core::stream::strings {

namespace {

// The longest squeak a note start can ask for: a slide over a whole note's amount at the
// slowest automatic speed, with room to spare.
constexpr double kLongestSqueak = 1.5;

// Voices of the pool: for each string the note, a fading one, a tick and a sympathetic ring,
// and room besides for a keyboard's 32 notes with their fading predecessors.
std::size_t pool_voices(std::size_t strings) { return 64 + 4 * strings; }
// Oscillators a pooled voice holds: two per partial of a pluck, and room for one
// re-excitation (a hammer-on or pull-off) on top.
constexpr std::size_t kVoiceOscillators = 2 * 2 * pluck::kMostPartials;

}  // namespace

StringEngine::StringEngine(const params::Params& given, double sample_rate, uint64_t seed)
    : setup(std::span<const double>(given.values)), params(given), rate(sample_rate) {
  const params::Params& P = params;
  hand_at = P["hand_position"];
  finger_noise = P["finger_noise"];
  pluck_vary = P["pluck_vary"];
  vibrato_grow = P["vibrato_grow"];
  held_cents = P["held_cents"];
  held_time = P["held_time"];
  held_level_db = P["held_level_db"];
  rattle_db = P["rattle"];
  rattle_time = P["rattle_ms"] / 1000.0;
  place_vary = P["pluck_place_vary"];
  strum_spread = P["strum_spread"] / 1000.0;
  strum_fall = P["strum_fall"];
  sympathy = P["string_sympathy"];
  keyboard = P["keyboard_mode"] >= 0.5;
  lift_on_chord = P["let_ring_lift"] >= 0.5;
  const double range_db = P["dynamics"];
  vary_rng = seed ^ 0x9E3779B97F4AE609ULL;
  place_rng = seed ^ 0x9E3779B97F4A0DB9ULL;
  noise_cx.noise_rng = seed ^ 0x9E3779B97F4A8DB3ULL;
  auto_rng = seed ^ 0x9E3779B97F4ADC65ULL;
  // Velocity gains: the sound's measured levels stretched to the dynamic range asked for.
  if (range_db > 0.0) {
    const dynamics::SharedLevels levels = dynamics::levels::get(P, rate, seed);
    velocity_gain = dynamics::velocity_gains(*levels, range_db);
  }

  amp = tubeverra::Amp::make([&P](std::string_view name) { return P.get(name); }, rate);
  if (amp) {
    std::vector<double> zeros(BLOCK);
    for (int pass = 0; pass < 562 && amp->silent_run < amp->rest_after; ++pass) {
      std::fill(zeros.begin(), zeros.end(), 0.0);
      amp->process(zeros);
    }
  }

  signals.resize(1);
  signals[0].mono.assign(BLOCK, 0.0);
  const double body_mix = P["body_mix"];
  const double body_width = P["body_width"];
  if (body_mix > 0.0) {
    const std::vector<float> r = body::response_at(P.values, rate, seed, false);
    body.emplace(Body{conv::Convolver(r), static_cast<float>(body_mix)});
  }
  signals[0].body_in.assign(BLOCK, 0.0f);
  body_out.assign(BLOCK, 0.0f);
  if (body_mix > 0.0 && body_width > 0.0 && P["amp_on"] < 0.5) {
    const std::vector<float> r = body::response_at(P.values, rate, seed, true);
    body2.emplace(Body2{conv::Convolver(r), static_cast<float>(body_width)});
  }
  body2_out.assign(BLOCK, 0.0f);
  right.assign(BLOCK, 0.0);

  body_knock = P["body_knock"];
  body_step = P["body_step"];
  rise_time = P["pluck_rise"] / 1000.0;
  from_rest = P["pluck_from_rest"] >= 0.5;
  out_gain = static_cast<float>(0.2 * verra::db_to_gain(P.output_gain_db()));
  eq = eq::from_params(P, rate);

  const std::optional<dsp::ReverbSpec> spec = dsp::from_params(P);
  if (spec) {
    const std::shared_ptr<const reverb::Irs> irs = reverb::irs(*spec, rate, seed);
    room = std::make_unique<room::Room>(*irs, *spec, rate);
    room_key = spec->debug_text() + " at " + verra::fmt_msg(rate) + " seed " + std::to_string(seed);
  } else {
    room_key = "off";
  }
  auto_bend_rise = std::numeric_limits<double>::quiet_NaN();

  // Room for what the block loop keeps from block to block: several all-notes-off series of a
  // host (1409 events each) may land in one block.
  queued.reserve(8192);
  applying_.reserve(8192);
  fade_.assign(BLOCK, 0.0);
  recent_ons.reserve(17);
  recent_lengths.reserve(9);
  const std::size_t strings = setup.strings.open.size();
  strikes.reserve(std::max<std::size_t>(16, strings));
  trills.reserve(std::max<std::size_t>(8, strings));
  pending_arts.reserve(128);

  // What note starts use, reserved now so that none allocates on the sound thread.
  if (!params.curves.empty()) {
    key_setups_.reserve(128);
    for (int k = 0; k < 128; ++k)
      key_setups_.push_back(pluck::setup_for(params, setup, static_cast<uint8_t>(k)));
  }
  const std::size_t pool = pool_voices(strings);
  voices.reserve(pool);
  spare_voices_.reserve(pool);
  for (std::size_t k = 0; k < pool; ++k) spare_voices_.emplace_back(kVoiceOscillators);
  for (pluck::Pluck* p : {&pluck_, &extra_pluck_, &tick_pluck_, &sym_pluck_})
    p->partials.reserve(pluck::kMostPartials);
  kept_.reserve(pluck::kMostPartials);
  candidates_.reserve(strings);
  order_.reserve(pool);
  held_.reserve(strings);
  struck_.reserve(strings);
  voicing_.keys.reserve(strings);
  placed_.reserve(strings);
  timing_.reserve(strings);
  spare_notes_.reserve(256);
  ticks_.reserve(pool);
  slides_.reserve(pool);
  noise_cx.sample_rate = rate;
  noise_cx.finger_noise = finger_noise;
  noise_cx.setup = &setup;
  // Noises that can sound at once: a strum's worth of three kinds (a click or squeak, a thump
  // or rattle, the bridge's knock or step) and 16 more.
  const std::size_t noise_count = 3 * std::max<std::size_t>(strings, 4) + 16;
  reserve_noises(noise_cx, noise_count, std::max({kLongestSqueak, 0.4, rattle_time, 0.06}));
  body_noises.reserve(noise_count);
  // Transforms of the hand's noises are planned now, not on the sound thread.
  prepare_squeaks(rate, kLongestSqueak);
}

}  // namespace fretverra_core::stream::strings
