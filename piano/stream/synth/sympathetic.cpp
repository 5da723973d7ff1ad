/*
 * Builds the bank of sympathetic-string oscillators and feeds it. make_bank creates a bank only at
 * Final quality, and it gives each string of the table a stereo place through string_places. The
 * strings are excited in two ways. drive_strings turns a sounding voice's oscillators into drive
 * partials as the pedal deepens, and excite_strings answers a strike, either through the resonance
 * model's rings or through merged note pairs, swells and wash. Rings become bank items through
 * ring_partials, either at once (ring_strings) or worked out ahead (ring_adds) and put in later
 * (put_rings); both apply the resting keys' damper share only when the item is added.
 */
#include "piano/stream/synth/sympathetic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/db.h"
#include "base/random.h"
#include "piano/stream/synth/events.h"

namespace ivorykit::stream::synth {

using sympathetic::FIRST_UNDAMPED;
using sympathetic::Ring;
using sympathetic::SWELL_DECAY;

// Width grows with pitch along a smoothstep of r. For example, 110 Hz gives r = 0 and width =
// max(0.35, low)·spread; 200 Hz gives r = 0.5 and width 0.675·spread; 290 Hz and above give the
// full spread. The generator is seeded from the frequency's bit pattern XOR the seed, so the same
// string and seed always draw the same place.
Triple string_place(double frequency, std::uint64_t seed, double spread, double low) {
  // With no spread every string gets the default Triple, and no random draw is made.
  if (spread <= 0.0) return Triple{};
  const double r = std::clamp((frequency - 110.0) / 180.0, 0.0, 1.0);
  const double width = std::max(spread * (0.35 + 0.65 * r * r * (3.0 - 2.0 * r)), spread * low);
  verra::SplitMix64 draw(std::bit_cast<std::uint64_t>(frequency) ^ seed ^ 0x9E3779B928A89D04ULL);
  const double u1 = draw.uniform() * 2.0 - 1.0;
  const double g = draw.near_normal();
  const double theta = u1 * width * std::numbers::pi;
  const double s = verra::db_to_gain(g * 4.0 * width);
  // u is chosen so that u² + (s·u)² = 2, which keeps f² + g² + h² = 2 for any angle and level. For
  // example, g = 0 gives s = 1, u = 1, and the triple (1, cos θ, sin θ).
  const double u = std::sqrt(2.0 / (s * s + 1.0));
  return {float(u), float(s * u * std::cos(theta)), float(s * u * std::sin(theta))};
}

std::vector<Triple> string_places(const StringTable& table, const SpreadSettings& spread) {
  std::vector<Triple> out;
  out.reserve(table.entries.size());
  SpreadSettings mic = spread;
  mic.even_keys = true;
  for (const sympathetic::StringEntry& e : table.entries) {
    if (spread.spread <= 0.0) {
      out.push_back(Triple{});
    } else if (spread.even_keys) {
      // In the microphone mode the string is treated as a single unit-amplitude partial at its
      // frequency, and the first triple mic_weights returns is its place.
      const model::Partial one{e.frequency, 1.0, 0.0, 0.0, 0.0};
      out.push_back(mic_weights(mic, 0, std::span<const model::Partial>(&one, 1), true).at(0));
    } else {
      out.push_back(string_place(e.frequency, spread.seed, spread.spread, spread.low));
    }
  }
  return out;
}

std::optional<Bank> make_bank(const model::Model& m, render::QualityLevel quality,
                              double resonance, double string_ring, const SpreadSettings& spread) {
  // The negated test also rejects NaN amounts, so no bank is built unless at least one amount is
  // really positive.
  if (quality != render::QualityLevel::Final || !(resonance > 0.0 || string_ring > 0.0))
    return std::nullopt;
  StringTable table = sympathetic::string_table(m);
  std::vector<Triple> places = string_places(table, spread);
  return Bank(std::move(table), std::move(places), sympathetic::damper_list(m));
}

namespace {

// Each excitation of the rings in turn, as (partial, hold, place): two swelling oscillators per
// component, each string at its place, held by its key's damper (or free without one).
template <class Put>
void ring_partials(std::span<const Ring> rings, const std::vector<Triple>& places, Put&& put) {
  for (const Ring& r : rings) {
    // Rings whose two amplitudes sum below 1e-5 (or to NaN) add nothing.
    if (!(r.amp0 + r.amp1 >= 1e-5)) continue;
    // A ring whose entry lies outside the place list falls back to the default place.
    const Triple place = r.entry < places.size() ? places[r.entry] : Triple{};
    const Hold hold = r.damper > 0.0 ? Hold::of_key(r.key) : Hold::free();
    const std::array<std::array<double, 3>, 2> comps{
        {{r.amp0, r.decay0, r.phase0}, {r.amp1, r.decay1, r.phase1}}};
    for (const auto& [amp, decay, phase] : comps) {
      if (!(amp > 0.0)) continue;
      put(ResonancePartial{r.frequency, amp, decay, r.damper, phase}, hold, place);
      // Each component is paired with a negated copy that decays at SWELL_DECAY from the same
      // phase. The pair cancels at the start and swells in as the faster copy dies away.
      put(ResonancePartial{r.frequency, -amp, SWELL_DECAY, r.damper, phase}, hold, place);
    }
  }
}

// The damper share a ring's item starts with: a resting key's damper at amount d.
float ring_damped(Hold hold, const KeyState& keys, float d) {
  // Free and pedal holds, keys at or above FIRST_UNDAMPED, and keys still down or held by
  // sostenuto all start with no damper share.
  return hold.kind == Hold::Key && hold.key < FIRST_UNDAMPED && keys.resting(hold.key) ? d : 0.0f;
}

}  // namespace

void ring_strings(Bank& bank, std::span<const Ring> rings, const KeyState& keys, double rate) {
  const float d = float(damper_amount(keys.sustain_depth));
  ring_partials(rings, *bank.places,
                [&](const ResonancePartial& p, Hold hold, const Triple& place) {
                  bank.add(p, hold, place, ring_damped(hold, keys, d), rate);
                });
}

// Only the items are built here, with no bank access, so this can run ahead of the strike. The
// damper state is applied later by put_rings.
void ring_adds(std::span<const Ring> rings, const std::vector<Triple>& places, double rate,
               std::pair<std::uint64_t, std::uint64_t> hash_keys, std::vector<RingAdd>& out) {
  out.clear();
  ring_partials(rings, places, [&](const ResonancePartial& p, Hold hold, const Triple& place) {
    out.push_back({item_add(p, place, rate, hash_keys), hold});
  });
}

void put_rings(Bank& bank, std::span<const RingAdd> adds, const KeyState& keys) {
  const float d = float(damper_amount(keys.sustain_depth));
  // The damper share comes from the key state at the time of the put, not at the time the adds
  // were worked out.
  for (const RingAdd& a : adds) bank.add(a.add, a.hold, ring_damped(a.hold, keys, d));
}

void drive_strings(Bank& bank, const Voice& voice, float depth, float last, float start_gain,
                   const KeyState& keys, double resonance, double wash_tone, double rate) {
  bank.drive_partials.clear();
  const double scale = double(voice.fade) * double(start_gain);
  for (const Osc& o : voice.partials) {
    const double mag = std::abs(o.free);
    // Each partial's frequency, level, decay and phase are recovered from its oscillator. osc_of
    // sets free = e^(−decay/rate)·e^(i·2πf/rate), so arg·rate/2π gives f back and −ln|free|·rate
    // gives the decay back. Level is the current phasor magnitude times fade and start gain.
    bank.drive_partials.push_back({std::arg(o.free) * rate / (2.0 * std::numbers::pi),
                                   std::hypot(o.re, o.im) * scale, -std::log(mag) * rate,
                                   std::atan2(o.im, o.re)});
  }
  sympathetic::drives(bank.drive_partials, bank.drive_work, bank.drive_list);
  sympathetic::KeyWeights w{};
  // Only the change in pedal depth drives the strings. Keys that are down, sostenuto-held, or at
  // or above FIRST_UNDAMPED get weight 0.
  const double amount = (double(depth) - double(last)) * resonance;
  for (std::size_t k = 0; k < FIRST_UNDAMPED; ++k) w[k] = keys.resting(k) ? amount : 0.0;
  // ring fills bank.rings, which ring_strings then turns into bank items.
  bank.strings->ring(bank.drive_list, voice.key, w, wash_tone, bank.rings);
  ring_strings(bank, bank.rings, keys, rate);
}

namespace {

// Swells go in at the default place with no damper share, as a positive and negated pair, like the
// ring components.
void add_swells(Bank& bank, const std::vector<sympathetic::Swell>& list, Hold hold, double rate) {
  for (const sympathetic::Swell& s : list) {
    const sympathetic::ResonancePartial& p = s.partial;
    bank.add(p, hold, Triple{}, 0.0f, rate);
    bank.add({p.frequency, -p.amplitude, SWELL_DECAY, p.sigma_damper, p.phase}, hold, Triple{},
             0.0f, rate);
  }
}

}  // namespace

RingWork bank_work(Bank& bank) {
  // The work lists are references into the bank, so strike_rings reuses its buffers and leaves its
  // rings in bank.rings.
  return {bank.drive_partials, bank.drive_work, bank.drive_list, bank.rings};
}

sympathetic::KeyWeights strike_weights(const StrikeStrings& s) {
  sympathetic::KeyWeights w{};
  for (std::size_t k = 0; k < sympathetic::TABLE_KEYS; ++k) {
    if (k >= FIRST_UNDAMPED) {
      // Strings at or above FIRST_UNDAMPED ring at 0.24 of the string ring, whatever the keys do.
      w[k] = 0.24 * s.string_ring;
    } else {
      const double ds = s.keys.resting(k) ? s.damper : 0.0;
      // For example, resonance 0.5 and damper 0.8 give 0.1 on a resting key; a key that is down or
      // sostenuto-held keeps the full 0.5.
      w[k] = s.resonance * (1.0 - ds);
    }
  }
  return w;
}

void strike_rings(const StringTable& strings, std::span<const model::Partial> partials, double gv,
                  std::size_t key, const sympathetic::KeyWeights& w, double wash_tone,
                  RingWork& work) {
  work.partials.clear();
  // Amplitudes are scaled by the velocity gain gv before the drives are formed.
  for (const model::Partial& p : partials)
    work.partials.push_back({p.freq, p.amp * gv, p.decay, p.phase});
  sympathetic::drives(work.partials, work.scratch, work.drives);
  strings.ring(work.drives, key, w, wash_tone, work.rings);
}

void excite_strings(Bank& bank, std::span<const model::Partial> partials, double gv,
                    std::size_t key, std::uint64_t note_seed, const StrikeStrings& s) {
  const double d_amount = s.resonance;
  const double f_amount = s.string_ring;
  // In the resonance model the strike is answered with rings only, and the swell and wash path
  // below is skipped.
  if (s.resonance_model) {
    RingWork work = bank_work(bank);
    strike_rings(*bank.strings, partials, gv, key, strike_weights(s), s.wash_tone, work);
    ring_strings(bank, bank.rings, s.keys, s.rate);
    return;
  }
  std::vector<sympathetic::NotePair> pairs;
  pairs.reserve(partials.size());
  for (const model::Partial& p : partials)
    if (p.amp * gv > 0.0) pairs.push_back({p.freq, p.amp * gv});
  // The stable sort keeps equal frequencies in input order for merge. The unmerged pairs are kept
  // for the wash.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.frequency < b.frequency;
  });
  std::vector<sympathetic::NotePair> merged = pairs;
  sympathetic::merge(merged);
  std::vector<sympathetic::Swell> damped, free;
  bank.strings->excite(merged, key, d_amount, f_amount, damped, free);
  // Each swell list is cut to 80 entries before any is added.
  sympathetic::cut_swells(damped, 80);
  sympathetic::cut_swells(free, 80);
  add_swells(bank, damped, Hold::pedal(), s.rate);
  add_swells(bank, free, Hold::free(), s.rate);
  if (s.wash > 0.0) {
    // The wash stream is seeded from the note seed, so a note's wash phases repeat for the same
    // seed.
    verra::SplitMix64 stream(note_seed ^ 0x9e3779b94514e604ULL);
    std::vector<sympathetic::ResonancePartial> wd, wf;
    bank.strings->wash(pairs, key, 0.05 * s.wash * d_amount, 0.05 * s.wash * f_amount, stream, wd,
                      wf);
    for (const auto& p : wd) bank.add(p, Hold::pedal(), Triple{}, 0.0f, s.rate);
    for (const auto& p : wf) bank.add(p, Hold::free(), Triple{}, 0.0f, s.rate);
  }
}

}  // namespace ivorykit::stream::synth
