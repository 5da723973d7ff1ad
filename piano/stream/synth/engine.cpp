#include "piano/stream/synth/engine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

#include "base/db.h"
#include "piano/dsp/body.h"
#include "piano/dsp/modal.h"
#include "piano/model/character.h"
#include "piano/model/model_build.h"
#include "piano/stream/dynamics/dynamics.h"
#include "piano/stream/synth/level_law.h"
#include "piano/stream/synth/sympathetic.h"
#include "piano/tables/attack.h"

namespace ivorykit::stream::synth {

BlockBuffers::BlockBuffers() {
  for (auto* b :
       {&direct_left, &direct_right, &resonance_left, &resonance_right, &body_feed, &strike_feed,
        &body_less, &body_bypass, &body_left, &body_right, &mic_left, &mic_right, &voice_left,
        &voice_right, &left_only, &right_only, &less_work, &fade_work})
    b->assign(BLOCK, 0.0f);
}

SynthEngine::SynthEngine(Convolver left, Convolver right)
    : body{{std::move(left), std::move(right)}} {}

std::size_t body_mode_count(QualityLevel q) { return q == QualityLevel::Final ? 320 : 80; }

std::optional<Equaliser> equaliser_of(const params::Params& values, double rate) {
  using fretverra_core::eq::Eq;
  using fretverra_core::eq::EqGains;
  auto made =
      Eq::make(EqGains::from_getter([&](std::string_view name) { return values.get(name); }), rate);
  if (!made) return std::nullopt;
  return Equaliser{std::move(made->sections), std::move(made->states)};
}

SynthEngine SynthEngine::new_with(const params::Params& params, double rate, QualityLevel quality,
                                  std::uint64_t seed, std::optional<pluck::PluckSetup> pluck) {
  // 1. Dynamics calibration: the piano's own levels stretched to the asked-for range.
  std::uint32_t gains_on = 0;
  std::array<float, 128> gains{};
  if (const double range = params.get("dynamics"); range > 0.0) {
    const dynamics::SharedLevels levels = dynamics::levels_for(params, rate, quality, seed);
    gains = fretverra_core::velocity_levels::velocity_gains(*levels, range);
    gains_on = 1;
  }
  // 2. Resolve.
  const params::Params p1 = params.resolved();
  auto get = [&](std::string_view name) { return p1.get(name); };
  // 3. The note model (with the soundboard's modes it shares with the body).
  const std::optional<std::string> voicing = pluck ? pluck->voicing : std::nullopt;
  const std::vector<dsp::BoardMode> board = dsp::soundboard_modes(seed, std::min(get("size"), 1.0));
  std::shared_ptr<const model::Model> note_model =
      model::build_model(p1, rate, seed, std::move(pluck), board);
  // 4, 5. The body.
  const dsp::BodyInputs inputs =
      dsp::BodyInputs::of(p1, rate, seed, body_mode_count(quality), voicing, board);
  const std::vector<float> left = dsp::body_side(inputs, 0);
  const std::vector<float> right = dsp::body_side(inputs, 1);
  SynthEngine e{Convolver(left), Convolver(right)};
  e.velocity_gains_on = gains_on;
  e.velocity_gains = gains;
  // 6. Low cut.
  const dsp::LowCut cut = dsp::LowCut::at(rate);
  e.low_cut = {cut.b0, cut.b1, cut.b2, cut.a1, cut.a2};
  e.body_low_keep = float(1.0 - get("body_low"));
  e.regulation = get("regulation");
  // Where strings and notes sound: read by the level law and the bank's string places.
  const SpreadSettings spread{seed, model::character_share(p1), get("stereo_spread"),
                              get("stereo_low"), get("even_keys") >= 0.5};
  // 7. Body response.
  if (quality == QualityLevel::Final) {
    const bool even = get("even_keys") >= 0.5;
    if (even || e.regulation > 0.0) {
      e.feed_mode = even ? 1 : 0;
      e.body_response = dsp::body_response(left, right, cut, e.body_low_keep, rate);
    }
  }
  // 8. Level law.
  if (e.body_response && get("regulation_model") >= 0.5) {
    LawInputs law;
    law.model = note_model.get();
    law.quality = NoteSettings::of(quality);
    law.seed = seed;
    law.body = &*e.body_response;
    law.feed_mode = e.feed_mode;
    law.feed_gain = e.feed_gain;
    law.key_phases = get("key_phases") >= 0.5;
    law.spread = spread;
    e.level_law = synth::level_law(law);
  }
  // 9. Room.
  e.room = room::make_room(p1, rate, seed);
  // 10. Resonance settings and the oscillator bank.
  e.resonance = get("resonance");
  e.string_ring = get("string_ring");
  e.resonance_model = get("resonance_model") >= 0.5;
  e.bank = make_bank(*note_model, quality, e.resonance, e.string_ring, spread);
  // 11. Output gain.
  e.output_gain = float(0.08 * verra::db_to_gain(get("gain") + get("piano_level") +
                                                get("style_level") + get("space_level")));
  // 12, 13.
  e.model = std::move(note_model);
  e.rate = rate;
  e.seed = seed;
  e.note_context = NoteSettings::of(quality);
  // 14.
  e.resonance_wash = get("resonance_wash");
  e.wash_tone = 500.0 * std::pow(2.0, 4.0 * get("resonance_tone"));
  e.tone_match_share = float(get("tone_match") * (1.0 - get("pick_body")));
  e.stereo_low = get("stereo_low");
  e.damper_base = float(verra::db_to_gain(-get("damper_drop")));
  const double cutoff = get("release_cutoff");
  e.release_floor = cutoff > -90.0 ? float(verra::db_to_gain(cutoff)) : 0.0f;
  e.glide = float(1.0 - std::exp(-1.0 / (0.07 * rate)));
  e.restrike_factor = float(get("restrike"));
  e.fast_glide = float(1.0 - std::exp(-1.0 / (0.008 * rate)));
  e.rattle = get("rattle");
  e.stereo_spread = get("stereo_spread");
  e.key_phases = get("key_phases") >= 0.5;
  e.even_keys = get("even_keys") >= 0.5;
  // 15. Equaliser.
  e.eq = equaliser_of(p1, rate);
  // 16.
  e.character = model::character_share(p1);
  // 17. Microphones.
  e.mics = mics::make_mics(p1, rate, seed);
  // 18. Lists for the first strikes to write into, made and written now.
  e.prepare_lists();
  return e;
}

void SynthEngine::prepare_lists() {
  // The most partials a strike makes come at full velocity: on plucked strings from the lowest
  // open string; on the piano from whichever key has the most (the first keys with two strings
  // have more than the single-string bass below them).
  std::size_t partials = 0;
  if (model->pluck && !model->pluck->open_notes.empty()) {
    const std::vector<std::uint8_t>& open = model->pluck->open_notes;
    const std::uint8_t key = std::max(*std::min_element(open.begin(), open.end()), LOWEST_KEY);
    const std::unique_ptr<bool[]> busy = std::make_unique<bool[]>(open.size());
    const model::PluckChoice choice =
        model->pluck->choose(key, std::span<const bool>(busy.get(), open.size()));
    partials = model->note_partials(key, 127, false, note_context, seed, choice, 1).partials.size();
  } else {
    for (std::size_t k = 0; k < KEY_COUNT; ++k)
      partials = std::max(partials, model
                                        ->note_partials(std::uint8_t(LOWEST_KEY + k), 127, false,
                                                        note_context, seed, std::nullopt, 1)
                                        .partials.size());
  }
  spare_oscs.prepare(2 * WARM_STRIKES, WARM_STRIKES, partials + partials / 8);
  // Kept no further than made: recipes made ahead on the look-ahead workers bring lists of their
  // own, and lists past the limit are let go as before.
  spare_samples.prepare(2 * WARM_ATTACKS, 2 * WARM_ATTACKS, residual::rendered_room(rate));
  voices.resize(WARM_STRIKES);
  voices.clear();
}

}  // namespace ivorykit::stream::synth
