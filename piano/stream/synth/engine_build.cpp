// Building the piano engine in one go: the dynamics calibration (which measures on engines of
// its own), the note model, the body, the level law, the room, the bank and the fields read
// from the parameter set.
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
#include "piano/stream/synth/engine.h"
#include "piano/stream/synth/level_law.h"
#include "piano/stream/synth/sympathetic.h"

namespace ivorykit::stream::synth {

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
      e.body_response = std::make_shared<const regulate::BodyResponse>(
          dsp::body_response(left, right, cut, e.body_low_keep, rate));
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
    e.level_law = std::make_shared<const std::vector<LawLevels>>(synth::level_law(law));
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
  // 19. The strike helpers of a piano that strikes with hammers, started now rather than at the
  // first chord.
  if (!e.model->pluck) (void)StrikeHelpers::shared();
  return e;
}

}  // namespace ivorykit::stream::synth
