// The engine's block driver and the strike of a key down.
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/fpmode.h"
#include "base/sort_in_place.h"
#include "piano/stream/synth/engine.h"
#include "piano/stream/synth/mics.h"
#include "piano/stream/synth/strike.h"
#include "piano/stream/synth/sympathetic.h"

namespace ivorykit::stream::synth {

namespace {

// The low cut's biquad in 32-bit transposed direct form II.
float low_cut_step(const LowCutCoefficients& c, std::array<float, 2>& z, float x) {
  const float y = c[0] * x + z[0];
  z[0] = c[1] * x - c[3] * y + z[1];
  z[1] = c[2] * x - c[4] * y;
  return y;
}

bool silent(std::span<const float> xs) {
  return std::all_of(xs.begin(), xs.end(), [](float x) { return x == 0.0f; });
}

// One equaliser section over one channel, skipped while its state and input are all zero.
void eq_channel(const eq::Section& s, double& z1, double& z2, std::span<float> xs) {
  if (z1 == 0.0 && z2 == 0.0 && silent(xs)) return;
  for (float& x : xs) x = static_cast<float>(s.step(static_cast<double>(x), z1, z2));
}

}  // namespace

void SynthEngine::run(std::span<float> left, std::span<float> right, std::size_t n, bool piece) {
  // Zero frames keep the queue: its key ups must still reach the strings.
  if (n == 0) return;
  const verra::FlushGuard flush;
  BlockBuffers& b = buffers;
  for (auto* buf : {&b.direct_left, &b.direct_right, &b.resonance_left, &b.resonance_right,
                    &b.body_feed, &b.strike_feed, &b.body_less})
    std::fill_n(buf->begin(), n, 0.0f);

  // Events at their frames, in queued order within a frame, between the segments.
  for (auto& item : queue) item.first = std::min(item.first, n - 1);
  verra::sort_in_place(queue.begin(), queue.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  // Segments also end at the engine's 1024-frame grid, where the release cutoff is judged: so
  // however a host cuts its blocks into pieces, a released note is cut at the same frame.
  forecast_strikes();
  std::size_t pos = 0;
  std::size_t i = 0;
  while (pos < n) {
    for (; i < queue.size() && queue[i].first <= pos; ++i) apply(pos, queue[i].second);
    const std::size_t grid = pos + (BLOCK - (frames_done + pos) % BLOCK);
    const std::size_t next = std::min(i < queue.size() ? queue[i].first : n, grid);
    if (next > pos) render_segment(pos, next, next == grid);
    pos = next;
  }
  frames_done += n;
  queue.clear();
  drop_forecasts();
  for (Voice& v : voices) v.start = 0;

  std::span<float> feed(b.body_feed.data(), n), bypass(b.body_bypass.data(), n),
      less(b.body_less.data(), n);
  if (resonance_model)
    for (std::size_t j = 0; j < n; ++j)
      feed[j] += 0.5f * (b.resonance_left[j] + b.resonance_right[j]);
  // The body hears the feed's lows only in the share 1 − s; the rest goes around it.
  const float s = body_low_keep;
  if (s > 0.0f) {
    for (std::size_t j = 0; j < n; ++j) {
      const float x = feed[j];
      const float y = low_cut_step(low_cut, low_cut_state[0], x);
      feed[j] = x + s * (y - x);
      bypass[j] = s * (x - y);
    }
  }
  if (feed_mode == 1) {
    for (std::size_t j = 0; j < n; ++j) {
      const float x = less[j];
      const float y = low_cut_step(low_cut, low_cut_state[1], x);
      feed[j] -= x + s * (y - x);
    }
  }
  for (std::size_t j = 0; j < n; ++j) feed[j] = 0.5f * feed[j] + b.strike_feed[j];

  if (piece) {
    body[0].process_chunk(feed, std::span<float>(b.body_left.data(), n));
    body[1].process_chunk(feed, std::span<float>(b.body_right.data(), n));
  } else {
    Convolver::process_pair(body[0], body[1], b.body_feed, b.body_left, b.body_right);
  }
  if (s > 0.0f) {
    for (std::size_t j = 0; j < n; ++j) {
      b.body_left[j] += 0.5f * bypass[j];
      b.body_right[j] += 0.5f * bypass[j];
    }
  }
  if (mics) {
    const mics::StageInputs in{{b.direct_left.data(), n},    {b.direct_right.data(), n},
                               {b.body_left.data(), n},      {b.body_right.data(), n},
                               {b.resonance_left.data(), n}, {b.resonance_right.data(), n},
                               {b.strike_feed.data(), n}};
    mics->run(in, n, left, right);
  } else {
    for (std::size_t j = 0; j < n; ++j) {
      const float strike = 0.15f * b.strike_feed[j];
      left[j] = b.direct_left[j] + b.body_left[j] + strike + b.resonance_left[j];
      right[j] = b.direct_right[j] + b.body_right[j] + strike + b.resonance_right[j];
    }
  }

  std::span<float> out_left = left.first(n), out_right = right.first(n);
  if (eq) {
    const std::size_t count = std::min(eq->sections.size(), eq->states.size());
    for (std::size_t k = 0; k < count; ++k) {
      auto& [l1, l2, r1, r2] = eq->states[k];
      eq_channel(eq->sections[k], l1, l2, out_left);
      eq_channel(eq->sections[k], r1, r2, out_right);
    }
  }
  if (room) {
    const std::size_t m = piece ? n : BLOCK;
    room->run(left.first(m), right.first(m), piece);
  }
  if (!raw_output) {
    for (float& x : out_left) x *= output_gain;
    for (float& x : out_right) x *= output_gain;
  }
}

void SynthEngine::render_segment(std::size_t first, std::size_t last, bool grid) {
  SegmentHost host;
  host.judge_release = grid;
  host.rate = rate;
  host.sustain_depth = sustain_depth;
  host.down = down;
  host.sostenuto = sostenuto_held;
  host.damper_base = damper_base;
  host.glide = glide;
  host.fast_glide = fast_glide;
  host.release_floor = release_floor;
  host.tone_match_share = tone_match_share;
  host.spare_samples = &spare_samples;
  host.spare_oscs = &spare_oscs;
  const KeyState keys{down, sostenuto_held, sustain_depth};
  if (bank && resonance_model && resonance > 0.0) {
    host.drive = [this, &keys](const Voice& v, float depth, float start_gain) {
      drive_strings(*bank, v, depth, v.drive_depth, start_gain, keys, resonance, wash_tone, rate);
    };
  }
  const SegmentOut out{buffers.direct_left, buffers.direct_right, buffers.body_feed,
                       buffers.strike_feed, buffers.body_less};
  render_voices(voices, host, segment_work, out, first, last);
  if (bank) {
    const BankPass pass{sustain_depth, down,         sostenuto_held, resonance_model,
                        stereo_spread, damper_base, glide};
    bank->render_lanes(pass, std::span<float>(buffers.resonance_left).subspan(first, last - first),
                       std::span<float>(buffers.resonance_right).subspan(first, last - first));
  }
}

VoiceSettings SynthEngine::voice_settings() const {
  VoiceSettings s;
  s.model = model;
  s.quality = note_context;
  s.rate = rate;
  s.rattle = rattle;
  s.regulation = regulation;
  s.body = body_response;
  s.law = level_law;
  s.spread = SpreadSettings{seed, character, stereo_spread, stereo_low, even_keys};
  s.key_phases = key_phases;
  s.feed_mode = feed_mode;
  s.feed_gain = feed_gain;
  s.velocity_gains_on = velocity_gains_on != 0;
  if (s.velocity_gains_on)
    std::copy(velocity_gains.begin(), velocity_gains.end(), s.velocity_gains.begin());
  return s;
}

StrikeStrings SynthEngine::strings_at(const KeyState& keys) const {
  return {keys,       damper_amount(keys.sustain_depth), resonance, string_ring, resonance_wash,
          wash_tone,  resonance_model,                   rate};
}

double SynthEngine::string_gain(std::uint8_t velocity) const {
  return velocity_gains_on != 0 ? double(velocity_gains[std::min<std::size_t>(velocity, 127)])
                                : 1.0;
}

std::span<bool> SynthEngine::busy_now() {
  const std::size_t strings = model->pluck ? model->pluck->open_notes.size() : 0;
  const std::span<bool> busy(busy_work.get(), strings);
  busy_strings(voices, damper(),
               [&](std::size_t k) { return k < KEY_COUNT && (down[k] != 0 || sostenuto_held[k]); },
               busy);
  return busy;
}

std::optional<model::NoteSpec> SynthEngine::take_prepared(std::uint64_t seq, std::uint8_t key,
                                                          std::uint8_t velocity) {
  auto& announced = ahead->announced;
  while (!announced.empty() && announced.front().sequence < seq) announced.pop_front();
  if (announced.empty() || announced.front() != Announcement{key, velocity, una_corda, seq})
    return std::nullopt;
  announced.pop_front();
  // A recipe not in within 1.5 ms is computed here instead; it is filed when it comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(1500);
  model::NoteSpec note;
  bool found = false;
  for (;;) {
    Prepared ready;
    while (ahead->try_receive(ready)) ahead->keep(std::move(ready));
    found = ahead->take(seq, note);
    if (found) break;
    if (!ahead->receive_until(deadline, ready)) {
      found = ahead->take(seq, note);
      break;
    }
    ahead->keep(std::move(ready));
  }
  ahead->drop_below(seq);
  if (!found) return std::nullopt;
  return note;
}

void SynthEngine::forecast_strikes() {
  if (!strike_helpers || (ahead && !ahead->announced.empty())) return;
  // A pending harmonic changes what its key's next strike plays: no forecasts then.
  if (model->pluck && !harmonics.empty()) return;
  // One strike gains nothing: this thread would make it first anyway.
  const auto strikes_in = std::count_if(queue.begin(), queue.end(), [](const auto& item) {
    const midi::EventKind e = item.second;
    return e.tag() == midi::EventKind::KeyDown && e.key() >= LOWEST_KEY && e.key() <= HIGHEST_KEY;
  });
  if (strikes_in < 2) return;
  StrikeHelpers& helpers = StrikeHelpers::shared();
  // A plucked strike's string is the one the strings busy now and those taken by the earlier
  // strikes of the piece leave; events between them may change that, which the strike checks.
  const std::span<bool> busy = model->pluck ? busy_now() : std::span<bool>{};
  const VoiceSettings settings = voice_settings();
  // The keys and pedals as each strike will find them, followed through the queue.
  std::array<std::uint32_t, KEY_COUNT> down_then = down;
  std::array<bool, KEY_COUNT> held_then = sostenuto_held;
  bool sostenuto_then = sostenuto, una_then = una_corda;
  std::uint8_t sustain_then = sustain_depth;
  const KeysAndPedals then{down_then, held_then, sostenuto_then, sustain_then, una_then};
  std::uint64_t seq = strikes;
  std::size_t posted = 0;
  for (const auto& [frame, e] : queue) {
    if (!then.follow(e)) continue;
    const std::uint64_t s = seq++;
    model::PluckChoice pluck;
    if (model->pluck) {
      pluck = model->pluck->choose(e.key(), busy);
      if (pluck->first < busy.size()) busy[pluck->first] = true;
    }
    // The first strike is made here while the helpers make the others.
    if (s == strikes || forecasts.size() >= FORECASTS) continue;
    NoteJob* job = helpers.job();
    if (job == nullptr) break;
    job->model = model;
    job->quality = note_context;
    job->key = e.key();
    job->velocity = e.velocity();
    job->una_corda = una_then;
    job->sequence = s;
    job->seed = note_seed(seed, s);
    job->float_modes = _mm_getcsr();
    job->pluck = pluck;
    job->voice_settings = settings;
    if (bank && resonance_model) {
      // The rings go into a kept list, written once, so a helper does not write fresh pages.
      if (spare_rings.size() > 0) job->ring_adds = spare_rings.take_empty(0);
      job->strings = bank->strings;
      job->places = bank->places;
      job->hash_keys = bank->index.hash_keys();
      job->weights = strike_weights(strings_at(KeyState{down_then, held_then, sustain_then}));
      job->string_gain = string_gain(e.velocity());
      job->wash_tone = wash_tone;
    }
    // Kept lists for the attack and the oscillators, as a strike made here would take them.
    if (spare_samples.size() >= 2)
      for (int side = 0; side < 2; ++side) job->lists.give(spare_samples.take_empty(0));
    if (spare_oscs.size() >= 1) job->osc_lists.give(spare_oscs.take_empty(0));
    if (!helpers.post(job)) {
      StrikeHelpers::collect_nothing(job, spares());
      break;
    }
    forecasts.push_back(job);
    ++posted;
  }
  helpers.wake(posted);
}

std::optional<MadeStrike> SynthEngine::take_forecast(std::uint64_t seq, std::uint8_t key,
                                                     std::uint8_t velocity,
                                                     const model::PluckChoice& pluck) {
  const auto it = std::find_if(forecasts.begin(), forecasts.end(),
                               [&](const NoteJob* j) { return j->sequence == seq; });
  if (it == forecasts.end()) return std::nullopt;
  NoteJob* job = *it;
  forecasts.erase(it);
  if (job->key != key || job->velocity != velocity || job->una_corda != una_corda ||
      job->pluck != pluck) {
    StrikeHelpers::collect_nothing(job, spares());
    return std::nullopt;
  }
  std::optional<RingWork> work;
  if (bank) work.emplace(bank_work(*bank));
  RingWork* ring_work = work ? &*work : nullptr;
  for (;;) {
    StrikeHelpers::make_here(job, ring_work);
    if (auto made = StrikeHelpers::take_done(job, spares())) return made;
    // A helper makes it: the strikes no helper has started are made here meanwhile, the last
    // first (the helpers take them from the first).
    if (std::any_of(forecasts.rbegin(), forecasts.rend(),
                    [&](NoteJob* other) { return StrikeHelpers::make_here(other, ring_work); }))
      continue;
    // Nothing else to do: the helper, which started it earlier, is given a little time to
    // finish it; failing that it is made here as well.
    if (auto made = StrikeHelpers::await(job, HELPER_WAIT, spares())) return made;
    return MadeStrike{StrikeHelpers::make_again(job, spares()), std::nullopt, std::nullopt, {}};
  }
}

void SynthEngine::drop_forecasts() {
  for (NoteJob* job : forecasts) StrikeHelpers::collect_nothing(job, spares());
  forecasts.clear();
}

void SynthEngine::strike(std::size_t frame, std::uint8_t key, std::uint8_t velocity) {
  const std::uint64_t seq = strikes++;
  const std::uint64_t ns = note_seed(seed, seq);
  std::optional<model::NoteSpec> prepared;
  std::optional<Voice> made_voice;
  std::optional<sympathetic::KeyWeights> ring_weights;
  std::vector<RingAdd> ring_adds;
  if (ahead && !ahead->announced.empty()) prepared = take_prepared(seq, key, velocity);
  const std::optional<Harmonic> harmonic = take_first(harmonics, key);
  const std::span<bool> busy = model->pluck ? busy_now() : std::span<bool>{};
  if (!prepared && !forecasts.empty() && !harmonic) {
    const model::PluckChoice pluck =
        model->pluck ? model::PluckChoice(model->pluck->choose(key, busy)) : std::nullopt;
    if (auto made = take_forecast(seq, key, velocity, pluck)) {
      ++forecasts_taken;
      prepared = std::move(made->note);
      made_voice = std::move(made->voice);
      ring_weights = made->ring_weights;
      ring_adds = std::move(made->ring_adds);
    }
  }
  StrikeNote sn = strike_note(*model, note_context, key, velocity, una_corda, ns,
                              std::move(prepared), harmonic, busy, &spare_samples);
  const std::size_t k = key - LOWEST_KEY;
  yield_voices(voices, sn.pluck ? std::optional<std::size_t>(sn.pluck->first) : std::nullopt, k,
               restrike_factor);
  StrikeFacts facts;
  facts.key = k;
  facts.frame = frame;
  facts.velocity = velocity;
  facts.una_corda = una_corda;
  facts.note_seed = ns;
  facts.pluck = sn.pluck;
  facts.harmonic = sn.harmonic;
  facts.damper_amount = damper();
  if (bank) {
    const StrikeStrings ss = strings_at(KeyState{down, sostenuto_held, sustain_depth});
    // Rings worked out ahead serve when the strings are driven as they were forecast.
    if (ring_weights && ss.resonance_model && *ring_weights == strike_weights(ss))
      put_rings(*bank, ring_adds, ss.keys);
    else
      excite_strings(*bank, sn.note.partials, string_gain(velocity), k, ns, ss);
  }
  spare_rings.give(std::move(ring_adds));
  if (made_voice) {
    stamp_strike(*made_voice, facts);
    voices.push_back(std::move(*made_voice));
    return;
  }
  const VoiceSettings settings = voice_settings();
  voices.push_back(make_voice(host_of(settings, &spare_oscs), std::move(sn.note), facts));
}

}  // namespace ivorykit::stream::synth
