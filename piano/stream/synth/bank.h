// The engine's pool of ringing resonance oscillators: sympathetic strings, the answers of the
// undamped strings and the excitation partials of strikes. They outlive the notes that started
// them, are damped by key, sustain pedal and damper, glide down when a damper lands, and leave
// once inaudible. Items are found by (frequency, free decay) so that a second excitation of the
// same string adds to the oscillator already ringing there.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "piano/stream/synth/events.h"
#include "piano/stream/synth/osc.h"
#include "piano/sympathetic/string_table.h"

namespace ivorykit::stream::synth {

// What damps an item: nothing, the sustain pedal alone, or the damper of one key.
struct Hold {
  enum Kind : std::uint8_t { Free, Pedal, Key };
  Kind kind = Free;
  std::size_t key = 0;  // for Key: the key index 0..87
  static Hold free() { return {Free, 0}; }
  static Hold pedal() { return {Pedal, 0}; }
  static Hold of_key(std::size_t k) { return {Key, k}; }
};

inline constexpr std::uint32_t NO_SLOT = ~std::uint32_t{0};

// An item's damper landing: the step of this segment, the damper amount already accounted for,
// and the level gliding toward its target.
struct Landing {
  Complex step{};
  float applied = 0.0f;
  float gain = 1.0f;
  float target = 1.0f;
  std::uint32_t slot = NO_SLOT;  // row in the segment's gain table
};

using sympathetic::ResonancePartial;
using sympathetic::StringTable;

// A map from an item's (frequency bits, decay bits) to its index: open addressing with linear
// probing and backward-shift removal, hashed with SipHash-1-3 under keys drawn when it is made.
// Its slots are reserved up front, so finding, adding and removing allocate nothing until it
// outgrows them.
class ItemIndex {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  explicit ItemIndex(std::size_t reserve = 4096);
  // The index of `key`, or SIZE_MAX.
  std::size_t find(const Key& key) const;
  void set(const Key& key, std::size_t value);
  // The hash of a key (the same for every index with these hash keys), and find and set with
  // it given.
  std::uint64_t hash(const Key& key) const { return hash_with(key, hash_keys()); }
  std::pair<std::uint64_t, std::uint64_t> hash_keys() const { return {k0_, k1_}; }
  static std::uint64_t hash_with(const Key& key, std::pair<std::uint64_t, std::uint64_t> keys);
  std::size_t find(const Key& key, std::uint64_t hash) const;
  void set(const Key& key, std::size_t value, std::uint64_t hash);
  void erase(const Key& key);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    Key key;
    std::size_t value;  // SIZE_MAX = empty
  };
  std::size_t home(const Key& key) const { return std::size_t(hash(key)) & (slots_.size() - 1); }
  void grow();
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  std::uint64_t k0_ = 0, k1_ = 0;
};

// The engine values the bank pass reads.
struct BankPass {
  std::uint8_t sustain_depth = 0;
  std::span<const std::uint32_t> down;  // 88 key-down counts
  std::span<const bool> sostenuto;      // 88
  bool resonance_model = true;
  double stereo_spread = 0.0;
  float damper_base = 1.0f;
  float glide = 0.0f;
};

// An item's making and excitation worked out ahead of putting it in (on any thread): its key and
// hash, the steps and place a new item starts with, and the phasor the excitation adds.
struct ItemAdd {
  ItemIndex::Key key{};
  std::uint64_t hash = 0;  // of the key, under the bank index's hash keys
  Complex free{}, damped{};  // a new item's steps
  double blend = 0.0;
  Triple stereo{};
  Complex excitation{};
};
ItemAdd item_add(const ResonancePartial& partial, const Triple& stereo, double rate,
                 std::pair<std::uint64_t, std::uint64_t> hash_keys);

class Bank {
 public:
  struct Item {
    Osc osc;
    Hold hold;
    Landing landing;
  };

  // An empty bank over a string table (sorted by frequency), the stereo place of each of its
  // strings and the 88 keys' damper strengths; room is reserved for `reserve` items.
  Bank(StringTable strings, std::vector<Triple> places, std::array<float, KEY_COUNT> dampers,
       std::size_t reserve = 8192);

  // Puts one resonance partial in: a new item, or an excitation added coherently to the item of
  // the same frequency and free decay (whose steps, triple and hold stay).
  void add(const ResonancePartial& partial, Hold hold, const Triple& stereo, float damped,
           double rate);
  // The same with the making and excitation worked out ahead.
  void add(const ItemAdd& add, Hold hold, float damped);

  // Renders every item over one segment of left.size() samples (at most 1024) into left and
  // right, and drops the items that have become inaudible.
  void render_lanes(const BankPass& pass, std::span<float> left, std::span<float> right);

  std::size_t size() const { return items.size(); }
  bool empty() const { return items.empty(); }

  // Read, never changed, once made: shared with the strike helpers.
  std::shared_ptr<const StringTable> strings;
  std::shared_ptr<const std::vector<Triple>> places;  // per string of the table
  std::vector<ItemIndex::Key> keys;
  std::vector<Item> items;
  std::array<float, KEY_COUNT> dampers{};
  std::vector<float> gains;           // the segment's gain table, one row per gliding item
  std::vector<std::size_t> landing;   // gliding items in item order
  std::vector<float> from, to;        // their gains and targets, glided together
  ItemIndex index;

  // Scratch of the sympathetic operations, reserved so that pedal drives allocate nothing.
  std::vector<sympathetic::DrivePartial> drive_partials, drive_work;
  std::vector<sympathetic::Drive> drive_list;
  std::vector<sympathetic::Ring> rings;

 private:
  // The stages of `render_lanes`: each item's step for the segment, with the items whose level
  // glides listed; their gain table; every item rendered, snapped to its target and dropped
  // when inaudible (the last item taking its place).
  void step_items(const BankPass& pass);
  void gain_table(const BankPass& pass, std::size_t n);
  void render_items(const BankPass& pass, std::span<float> left, std::span<float> right);
  void drop_item(std::size_t i);
  // A new item at `key` (its index), and an excitation added to item i's phasor.
  std::size_t insert(const ItemIndex::Key& key, std::uint64_t hash, const Osc& osc, Hold hold);
  void excite(std::size_t i, Complex excitation, float damped);
};

// The key of a partial in the index: the bits of its frequency and free decay rate.
inline ItemIndex::Key item_key(double frequency, double sigma_free) {
  return {std::bit_cast<std::uint64_t>(frequency), std::bit_cast<std::uint64_t>(sigma_free)};
}

}  // namespace ivorykit::stream::synth
