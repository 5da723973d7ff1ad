/*
 * Keeps a pool of resonance oscillators, each reached through ItemIndex by the bits of its
 * frequency and free decay, so a repeat excitation of the same partial adds to the phasor already
 * ringing there. add finds or inserts an item and folds in the excitation. Each segment,
 * render_lanes runs three stages in order: step_items picks every item's per-sample step and lists
 * the items whose gain still glides, gain_table fills one gain row per listed item, and
 * render_items renders, snaps and drops. keys and items stay parallel, and index maps each key to
 * its current position in them.
 */
#include "piano/stream/synth/bank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>

#include "base/siphash.h"
#include "piano/pool/spare_lists.h"

namespace ivorykit::stream::synth {

namespace {
// Marks an empty slot, and is what find returns for a missing key; a real item index never reaches
// it.
constexpr std::size_t EMPTY = ~std::size_t{0};

// Smallest power of two at or above n, never below 16: n = 100 gives 128. Power-of-two sizes let
// probes wrap with a mask.
std::size_t pow2_at_least(std::size_t n) {
  std::size_t c = 16;
  while (c < n) c *= 2;
  return c;
}
}  // namespace

ItemIndex::ItemIndex(std::size_t reserve) {
  // Twice the reserve, so reserve 4096 gives 8192 slots; set grows the table before the load
  // passes one half.
  slots_.assign(pow2_at_least(reserve * 2), Slot{{0, 0}, EMPTY});
  // Hash keys are drawn per index, so a hash worked out ahead (item_add) only matches when it was
  // made with this index's hash_keys().
  std::random_device rd;
  k0_ = (std::uint64_t(rd()) << 32) ^ rd();
  k1_ = (std::uint64_t(rd()) << 32) ^ rd();
}

std::uint64_t ItemIndex::hash_with(const Key& key, std::pair<std::uint64_t, std::uint64_t> keys) {
  const std::uint64_t words[2] = {key.first, key.second};
  return verra::siphash(words, sizeof words, keys.first, keys.second, 1, 3);
}

std::size_t ItemIndex::find(const Key& key) const { return find(key, hash(key)); }

std::size_t ItemIndex::find(const Key& key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // Linear probe from the home slot; it ends because the load stays at most one half, so an empty
  // slot always exists.
  for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
    if (slots_[i].value == EMPTY) return EMPTY;
    if (slots_[i].key == key) return slots_[i].value;
  }
}

void ItemIndex::set(const Key& key, std::size_t value) { set(key, value, hash(key)); }

void ItemIndex::set(const Key& key, std::size_t value, std::uint64_t hash) {
  // Grows when one more entry would pass half the slots: 16 slots holding 8 gives (8 + 1) · 2 = 18
  // > 16, so 32 slots. The mask is read after growing, so the hash passed in stays valid.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = std::size_t(hash) & mask;; i = (i + 1) & mask) {
    if (slots_[i].value == EMPTY) {
      slots_[i] = {key, value};
      ++count_;
      return;
    }
    if (slots_[i].key == key) {
      slots_[i].value = value;
      return;
    }
  }
}

void ItemIndex::erase(const Key& key) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(key);
  for (;; i = (i + 1) & mask) {
    if (slots_[i].value == EMPTY) return;
    if (slots_[i].key == key) break;
  }
  slots_[i].value = EMPTY;
  --count_;
  // Shift back the entries after the hole that may not stay behind it.
  for (std::size_t j = (i + 1) & mask; slots_[j].value != EMPTY; j = (j + 1) & mask) {
    const std::size_t h = home(slots_[j].key);
    // The entry at j, with home h, may stay only if h lies cyclically in (i, j]; then its probe
    // never crosses the hole. With i = 14, j = 1 and h = 15 it stays; with h = 14 it must move
    // back.
    const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    // The moved entry leaves a new hole at j, and the scan carries on until an empty slot ends the
    // cluster.
    slots_[i] = slots_[j];
    slots_[j].value = EMPTY;
    i = j;
  }
}

void ItemIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Every entry is reinserted because its home depends on the table size.
  slots_.assign(old.size() * 2, Slot{{0, 0}, EMPTY});
  count_ = 0;
  for (const Slot& s : old)
    if (s.value != EMPTY) set(s.key, s.value);
}

Bank::Bank(StringTable strings_in, std::vector<Triple> places_in,
           std::array<float, KEY_COUNT> dampers_in, std::size_t reserve)
    : strings(std::make_shared<const StringTable>(std::move(strings_in))),
      places(std::make_shared<const std::vector<Triple>>(std::move(places_in))),
      dampers(dampers_in),
      index(reserve) {
  keys.reserve(reserve);
  items.reserve(reserve);
  landing.reserve(reserve);
  from.reserve(reserve);
  to.reserve(reserve);
  gains.reserve(std::size_t{512} * 1024);  // 512 landing items in a full block
  drive_partials.reserve(4096);
  drive_work.reserve(4096);
  drive_list.reserve(4096);
  rings.reserve(8192);
  // The room that strikes and the blocks after them usually fill, written now.
  constexpr std::size_t ITEMS = 1024;
  pool::write_room(keys, ITEMS);
  pool::write_room(items, ITEMS);
  pool::write_room(landing, ITEMS);
  pool::write_room(from, ITEMS);
  pool::write_room(to, ITEMS);
  pool::write_room(gains, std::size_t{64} * 1024);
  pool::write_room(drive_partials, ITEMS);
  pool::write_room(drive_work, ITEMS);
  pool::write_room(drive_list, ITEMS);
  pool::write_room(rings, ITEMS);
}

namespace {

// The oscillator a new item of `partial` starts with, at its place.
Osc fresh_osc(const ResonancePartial& partial, const Triple& stereo, double rate) {
  Osc o;
  // w is the angle per sample; the free step decays by a per sample and the damped step by b,
  // which adds the damper's rate. At a frequency of rate / 4, w = π/2 and the free step is (0, a).
  const double w = 2.0 * std::numbers::pi * partial.frequency / rate;
  const double c = std::cos(w), s = std::sin(w);
  const double a = std::exp(-partial.sigma_free / rate);
  const double b = std::exp(-(partial.sigma_free + partial.sigma_damper) / rate);
  o.free = {a * c, a * s};
  o.damped = {b * c, b * s};
  // The log of b / a per sample; pedal_step scales the free step by exp(blend · d) to land between
  // the free and damped steps.
  o.blend = -partial.sigma_damper / rate;
  o.left = stereo.f;
  o.right = stereo.g;
  o.quad = stereo.h;
  return o;
}

Complex excitation_of(const ResonancePartial& partial) {
  return {partial.amplitude * std::cos(partial.phase), partial.amplitude * std::sin(partial.phase)};
}

}  // namespace

ItemAdd item_add(const ResonancePartial& partial, const Triple& stereo, double rate,
                 std::pair<std::uint64_t, std::uint64_t> hash_keys) {
  // Reads no bank state, so it can run away from the bank; only the hash keys tie it to one index.
  const ItemIndex::Key key = item_key(partial.frequency, partial.sigma_free);
  const Osc o = fresh_osc(partial, stereo, rate);
  return {key,     ItemIndex::hash_with(key, hash_keys), o.free, o.damped, o.blend,
          stereo, excitation_of(partial)};
}

std::size_t Bank::insert(const ItemIndex::Key& key, std::uint64_t hash, const Osc& osc,
                         Hold hold) {
  Item it;
  it.osc = osc;
  it.hold = hold;
  const std::size_t i = items.size();
  items.push_back(it);
  keys.push_back(key);
  index.set(key, i, hash);
  return i;
}

void Bank::excite(std::size_t i, Complex excitation, float damped) {
  Item& it = items[i];
  // The glide gain still pending is folded into the phasor before the landing resets to gain 1:
  // gain 0.5 on phasor (0.2, 0) gives (0.1, 0), and then the excitation is added unscaled.
  const double g = it.landing.gain;
  Complex p{it.osc.re * g, it.osc.im * g};
  it.landing = Landing{{}, damped, 1.0f, 1.0f, NO_SLOT};
  p += excitation;
  it.osc.set_phasor(p);
}

void Bank::add(const ResonancePartial& partial, Hold hold, const Triple& stereo, float damped,
               double rate) {
  const ItemIndex::Key key = item_key(partial.frequency, partial.sigma_free);
  const std::uint64_t hash = index.hash(key);
  // A found item keeps its steps, place and hold; only a new item takes the hold given here.
  std::size_t i = index.find(key, hash);
  if (i == EMPTY) i = insert(key, hash, fresh_osc(partial, stereo, rate), hold);
  excite(i, excitation_of(partial), damped);
}

void Bank::add(const ItemAdd& a, Hold hold, float damped) {
  std::size_t i = index.find(a.key, a.hash);
  if (i == EMPTY) {
    Osc o;
    o.free = a.free;
    o.damped = a.damped;
    o.blend = a.blend;
    o.left = a.stereo.f;
    o.right = a.stereo.g;
    o.quad = a.stereo.h;
    i = insert(a.key, a.hash, o, hold);
  }
  excite(i, a.excitation, damped);
}

namespace {

// The step of a pedal-damped item at damper amount d.
Complex pedal_step(Osc& o, double d) {
  if (d <= 0.0) return o.free;
  if (d >= 1.0) return o.damped;
  // Cached on exact bits, so exp runs only when the amount changes; amounts 0 and 1 return the
  // stored steps exactly.
  if (!same_bits(o.pedal_amount, d)) {
    const double e = std::exp(o.blend * d);
    o.pedal_step = {e * o.free.real(), e * o.free.imag()};
    o.pedal_amount = d;
  }
  return o.pedal_step;
}

// Close enough to fold the level in: within 1e-4 of the target, or where the 32-bit glide can
// move no further (at 48 kHz the step k·(target − gain) rounds away about 1e-4 short of the
// target, so the 1e-4 test alone would keep the item gliding for ever).
bool near_target(const Landing& l, float k) {
  // Tested against a share of the target, so the tolerance shrinks with the target.
  return std::abs(l.gain - l.target) < 1e-4f * l.target || l.gain + k * (l.target - l.gain) == l.gain;
}

// Whether the pass renders the items in stereo (else the right channel copies the left).
bool stereo_pass(const BankPass& pass) { return pass.stereo_spread > 0.0 && pass.resonance_model; }

}  // namespace

void Bank::render_lanes(const BankPass& pass, std::span<float> left, std::span<float> right) {
  const std::size_t n = left.size();
  // 1, 2. This segment's steps, and the items whose level glides.
  step_items(pass);
  // 3. The gain table.
  gain_table(pass, n);
  // 4–9. Render, snap and drop.
  render_items(pass, left, right);
  // 10. Mono: the right channel is the left one.
  if (!stereo_pass(pass)) std::copy(left.begin(), left.end(), right.begin());
}

void Bank::step_items(const BankPass& pass) {
  const double d_pedal = damper_amount(pass.sustain_depth);
  const float d_key = float(d_pedal);
  landing.clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& it = items[i];
    Landing& l = it.landing;
    Complex z;
    switch (it.hold.kind) {
      case Hold::Free:
        z = it.osc.free;
        break;
      case Hold::Key: {
        const std::size_t k = it.hold.key;
        // Keys from FIRST_UNDAMPED up, keys held down and sostenuto-held keys are not damped, so
        // their amount is 0.
        const bool free = k >= sympathetic::FIRST_UNDAMPED || pass.down[k] != 0 ||
                          pass.sostenuto[k];
        const float d = free ? 0.0f : d_key;
        // Only a rise in the damper amount lowers the target, by damper_base ^ ((d − applied) ·
        // dampers[k]): base 0.5, strength 1, applied 0 and d = 1 halve it. A later fall in d
        // leaves the target where it is.
        if (d > l.applied) {
          l.target = l.target * std::pow(pass.damper_base, (d - l.applied) * dampers[k]);
          l.applied = d;
        }
        z = free ? it.osc.free : pedal_step(it.osc, d_pedal);
        break;
      }
      case Hold::Pedal:
      default:
        z = pedal_step(it.osc, d_pedal);
        break;
    }
    l.step = z;
    l.slot = NO_SLOT;
    // Every item whose gain differs from its target gets a row in this segment's gain table,
    // numbered in item order.
    if (!(l.gain == l.target)) {
      l.slot = std::uint32_t(landing.size());
      landing.push_back(i);
    }
  }
}

void Bank::gain_table(const BankPass& pass, std::size_t n) {
  const std::size_t m = landing.size();
  // One row of n gains per gliding item; zero gliding items leave the table empty.
  gains.assign(n * m, 0.0f);
  if (m > 0) {
    from.resize(m);
    to.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      from[j] = items[landing[j]].landing.gain;
      to[j] = items[landing[j]].landing.target;
    }
    land_gains(from, to, pass.glide, gains, n);
    // Whatever land_gains leaves in from becomes each item's gain, and only when the segment has
    // frames.
    if (n > 0)
      for (std::size_t j = 0; j < m; ++j) items[landing[j]].landing.gain = from[j];
  }
}

void Bank::render_items(const BankPass& pass, std::span<float> left, std::span<float> right) {
  const std::size_t n = left.size();
  const bool stereo = stereo_pass(pass);
  // In a mono pass nothing renders into the right channel; render_lanes copies the left into it
  // afterwards.
  const std::span<float> out_right = stereo ? right.first(n) : std::span<float>();
  auto row = [&](const Landing& l) {
    return l.slot == NO_SLOT ? std::span<const float>()
                             : std::span<const float>(gains).subspan(std::size_t(l.slot) * n, n);
  };
  // Judges an item by its phasor at the segment's end (phasor · stepⁿ) times its gain, or times
  // its target once near it; power below 1e-10 counts as inaudible.
  auto audible = [&](Item& it, Powers& pw) {
    pw = it.osc.powers(it.landing.step, n);
    Complex e = mul(it.osc.phasor(), pw.step_n);
    double g = it.landing.gain;
    if (it.landing.slot != NO_SLOT && near_target(it.landing, pass.glide)) {
      e *= double(it.landing.target);
      g = 1.0;
    }
    return g * g * std::norm(e) >= 1e-10;
  };
  auto snap = [&pass](Item& it) {
    Landing& l = it.landing;
    if (l.slot != NO_SLOT && near_target(l, pass.glide)) {
      const double t = l.target;
      it.osc.set_phasor({it.osc.re * t, it.osc.im * t});
      l.gain = l.target = 1.0f;
    }
  };
  std::size_t i = 0;
  while (i < items.size()) {
    Item& a = items[i];
    Powers pa;
    const bool heard = audible(a, pa);
    // Two neighbouring audible items render together. An item that is not audible still renders
    // alone and is then dropped.
    if (heard && i + 1 < items.size()) {
      Item& b = items[i + 1];
      Powers pb;
      if (audible(b, pb)) {
        const Voiced va{a.osc.phasor(), a.landing.step, pa, a.osc.triple(), row(a.landing)};
        const Voiced vb{b.osc.phasor(), b.landing.step, pb, b.osc.triple(), row(b.landing)};
        const auto [ea, eb] = add_osc_pair(va, vb, left, out_right);
        a.osc.set_phasor(ea);
        b.osc.set_phasor(eb);
        snap(a);
        snap(b);
        i += 2;
        continue;
      }
    }
    const Complex p = a.osc.phasor();
    const Complex z = a.landing.step;
    Complex e;
    if (a.landing.slot != NO_SLOT) {
      e = add_osc_gliding(Voiced{p, z, pa, a.osc.triple(), row(a.landing)}, left, out_right);
    } else if (stereo) {
      e = add_osc_stereo(p, z, pa, a.osc.triple(), left, out_right);
    } else {
      e = add_osc(p, z, pa, left);
    }
    a.osc.set_phasor(e);
    snap(a);
    const double g = a.landing.gain;
    if (g * g * std::norm(a.osc.phasor()) < 1e-10) {
      // The last item moves into slot i, so i stays put and the moved item is judged next.
      drop_item(i);
      continue;
    }
    ++i;
  }
}

void Bank::drop_item(std::size_t i) {
  // The key is erased before slot i is overwritten, and the moved item's key is then pointed at
  // its new index.
  index.erase(keys[i]);
  const std::size_t last = items.size() - 1;
  if (i != last) {
    items[i] = items[last];
    keys[i] = keys[last];
    index.set(keys[i], i);
  }
  items.pop_back();
  keys.pop_back();
}

}  // namespace ivorykit::stream::synth
