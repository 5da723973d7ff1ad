// Performance events: the 8-byte event record every engine takes, timed events of a list, and
// the articulation codes with their names.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace fretverra_core::midi {

static_assert(std::endian::native == std::endian::little,
              "events are packed little-endian; this code assumes a little-endian machine");

// Byte 0 of an event.
enum class Tag : uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  Sustain = 2,
  Sostenuto = 3,
  Soft = 4,
  NoteArt = 5,
  NoteBend = 6,
  Strum = 7,
  StrumOff = 8,
  Level = 9,
  Keys = 10,
  LeadStyle = 11,
  Dropped = 255,  // a keyed event moved outside the keyboard; every engine ignores it
};

// Lowest and highest key of the instrument.
inline constexpr uint8_t KEY_LOW = 21;
inline constexpr uint8_t KEY_HIGH = 108;
inline constexpr bool on_keyboard(unsigned key) { return key >= KEY_LOW && key <= KEY_HIGH; }

// One event, exactly 8 bytes. Byte 0 is the tag; the payload sits at fixed places (multi-byte
// fields little-endian). Bytes a tag does not use are zero when built here and never read.
struct alignas(4) EventKind {
  std::array<uint8_t, 8> bytes{};

  // Constructors, one per tag.
  static constexpr EventKind NoteOn(uint8_t key, uint8_t velocity) {
    return make(Tag::NoteOn, key, velocity, 0);
  }
  static constexpr EventKind NoteOff(uint8_t key) { return make(Tag::NoteOff, key, 0, 0); }
  static constexpr EventKind Sustain(uint8_t value) { return make(Tag::Sustain, value, 0, 0); }
  static constexpr EventKind Sostenuto(uint8_t value) { return make(Tag::Sostenuto, value, 0, 0); }
  static constexpr EventKind Soft(uint8_t value) { return make(Tag::Soft, value, 0, 0); }
  // Articulation for the next note of `key`; `ms` is its time in milliseconds.
  static constexpr EventKind NoteArt(uint8_t key, uint8_t amount, uint8_t art, uint16_t ms) {
    EventKind e = make(Tag::NoteArt, key, amount, art);
    e.bytes[4] = static_cast<uint8_t>(ms & 0xFF);
    e.bytes[5] = static_cast<uint8_t>(ms >> 8);
    return e;
  }
  // Bend of `key` in cents (-1200..1200).
  static constexpr EventKind NoteBend(uint8_t key, int16_t cents) {
    const auto u = static_cast<uint16_t>(cents);
    return make(Tag::NoteBend, key, static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8));
  }
  // A strum of `count` notes; the NoteOn events of its notes follow it directly.
  static constexpr EventKind Strum(uint8_t mode, uint8_t count, bool reverse) {
    return make(Tag::Strum, mode, count, reverse ? 1 : 0);
  }
  static constexpr EventKind StrumOff() { return make(Tag::StrumOff, 0, 0, 0); }
  // The channel's level in dB (for the layer mixer).
  static EventKind Level(float db) {
    EventKind e = make(Tag::Level, 0, 0, 0);
    std::memcpy(&e.bytes[4], &db, 4);
    return e;
  }
  static constexpr EventKind Keys(bool on) { return make(Tag::Keys, on ? 1 : 0, 0, 0); }
  static constexpr EventKind LeadStyle(uint8_t style) { return make(Tag::LeadStyle, style, 0, 0); }
  static constexpr EventKind Dropped() { return make(Tag::Dropped, 0, 0, 0); }

  // Readers. Each is meaningful only for the tags the table gives it.
  constexpr Tag tag() const { return static_cast<Tag>(bytes[0]); }
  constexpr uint8_t key() const { return bytes[1]; }       // NoteOn, NoteOff, NoteArt, NoteBend
  constexpr uint8_t velocity() const { return bytes[2]; }  // NoteOn
  constexpr uint8_t value() const { return bytes[1]; }     // Sustain, Sostenuto, Soft
  constexpr uint8_t amount() const { return bytes[2]; }    // NoteArt
  constexpr uint8_t art() const { return bytes[3]; }       // NoteArt
  constexpr uint16_t art_ms() const {                      // NoteArt
    return static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
  }
  constexpr int16_t bend_cents() const {  // NoteBend
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[2] | (bytes[3] << 8)));
  }
  constexpr uint8_t strum_mode() const { return bytes[1]; }       // Strum
  constexpr uint8_t strum_count() const { return bytes[2]; }      // Strum
  constexpr bool strum_reverse() const { return bytes[3] != 0; }  // Strum
  float level_db() const {                                        // Level
    float db;
    std::memcpy(&db, &bytes[4], 4);
    return db;
  }
  constexpr bool keys_on() const { return bytes[1] != 0; }   // Keys
  constexpr uint8_t lead_style() const { return bytes[1]; }  // LeadStyle

  // True for the tags whose byte 1 is a key (NoteOn, NoteOff, NoteArt, NoteBend).
  constexpr bool keyed() const {
    const Tag t = tag();
    return t == Tag::NoteOn || t == Tag::NoteOff || t == Tag::NoteArt || t == Tag::NoteBend;
  }
  // NoteOn with velocity 0 acts as NoteOff.
  constexpr bool is_note_off() const {
    return tag() == Tag::NoteOff || (tag() == Tag::NoteOn && velocity() == 0);
  }

  friend constexpr bool operator==(const EventKind&, const EventKind&) = default;

 private:
  static constexpr EventKind make(Tag t, uint8_t b1, uint8_t b2, uint8_t b3) {
    EventKind e;
    e.bytes[0] = static_cast<uint8_t>(t);
    e.bytes[1] = b1;
    e.bytes[2] = b2;
    e.bytes[3] = b3;
    return e;
  }
};
static_assert(sizeof(EventKind) == 8 && alignof(EventKind) == 4);

// One timed event of a list. Lists are ordered by time; equal times keep their source order.
struct Event {
  EventKind kind;
  double time = 0.0;    // seconds from the start of the list
  uint8_t channel = 0;  // MIDI channel 0..15

  friend bool operator==(const Event&, const Event&) = default;
};
static_assert(sizeof(Event) == 24);

// Articulation code. Code 255 means no articulation has the name asked for.
struct Art {
  uint8_t code = 0;

  static constexpr uint8_t PLUCK = 0;
  static constexpr uint8_t PALM_MUTE = 1;
  static constexpr uint8_t DEAD = 2;
  static constexpr uint8_t HAMMER_ON = 3;
  static constexpr uint8_t PULL_OFF = 4;
  static constexpr uint8_t SLIDE = 5;
  static constexpr uint8_t SLIDE_IN = 6;
  static constexpr uint8_t BEND = 7;
  static constexpr uint8_t VIBRATO = 8;
  static constexpr uint8_t VIBRATO_GROW = 9;
  static constexpr uint8_t HARMONIC = 10;
  static constexpr uint8_t SLAP = 11;
  static constexpr uint8_t POP = 12;
  static constexpr uint8_t BEND_VIBRATO = 13;
  static constexpr uint8_t BEND_RELEASE = 14;
  static constexpr uint8_t PREBEND = 15;
  static constexpr uint8_t BEND_SLOW = 16;
  static constexpr uint8_t VIBRATO_WIDE = 17;
  static constexpr uint8_t SLIDE_OUT = 18;
  static constexpr uint8_t TRILL = 19;
  static constexpr uint8_t BEND_AUTO = 20;
  static constexpr uint8_t VIBRATO_AUTO = 21;
  static constexpr uint8_t SLIDE_AUTO = 22;
  static constexpr uint8_t SLIDE_IN_AUTO = 23;
  static constexpr uint8_t NONE = 255;

  // The code whose name is exactly `name` (case-sensitive, whole text), else 255.
  static Art from_name(std::string_view name);
  // The code's name; empty for a code without one.
  std::string_view name() const;

  friend constexpr bool operator==(Art, Art) = default;
};

// The articulation names in code order: ART_NAMES[c].first == c.
inline constexpr std::pair<uint8_t, std::string_view> ART_NAMES[24] = {
    {0, "pluck"},      {1, "palm_mute"},     {2, "dead"},          {3, "hammer_on"},
    {4, "pull_off"},   {5, "slide"},         {6, "slide_in"},      {7, "bend"},
    {8, "vibrato"},    {9, "vibrato_grow"},  {10, "harmonic"},     {11, "slap"},
    {12, "pop"},       {13, "bend_vibrato"}, {14, "bend_release"}, {15, "prebend"},
    {16, "bend_slow"}, {17, "vibrato_wide"}, {18, "slide_out"},    {19, "trill"},
    {20, "bend_auto"}, {21, "vibrato_auto"}, {22, "slide_auto"},   {23, "slide_in_auto"},
};

}  // namespace fretverra_core::midi
