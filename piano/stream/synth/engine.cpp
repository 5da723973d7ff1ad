#include "piano/stream/synth/engine.h"

#include <algorithm>
#include <memory>
#include <string_view>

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
  forecasts.reserve(FORECASTS);
  // A strike drives at most 96 rings, two components each, each two items.
  if (bank && resonance_model) spare_rings.prepare(FORECASTS, RING_LISTS, 4 * 96);
  if (model->pluck) busy_work = std::make_unique<bool[]>(model->pluck->open_notes.size());
  // The strike helpers and their kept jobs start now, not at the first chord.
  if (strike_helpers) (void)StrikeHelpers::shared();
}

}  // namespace ivorykit::stream::synth
