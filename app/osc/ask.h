// The composer's addresses under "/kv/": what each incoming message asks of the instrument,
// and the performance events of a strum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/osc/codec.h"
#include "engine/midi_events.h"

namespace fretverra::osc {

using fretverra_core::midi::EventKind;

// The request one message makes.
struct Ask {
  struct Midi {  // a raw MIDI message
    uint8_t channel;
    uint8_t status;  // 0x90, 0x80 or 0xB0
    uint8_t data1;
    uint8_t data2;
    friend bool operator==(const Midi&, const Midi&) = default;
  };
  struct Events {
    std::vector<EventKind> events;
    uint8_t channel;
    friend bool operator==(const Events&, const Events&) = default;
  };
  struct AllNotesOff {
    friend bool operator==(const AllNotesOff&, const AllNotesOff&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct MakeVideo {
    std::vector<Arg> args;
    friend bool operator==(const MakeVideo&, const MakeVideo&) = default;
  };
  struct CancelVideo {
    friend bool operator==(const CancelVideo&, const CancelVideo&) = default;
  };
  struct PictureColour {
    std::vector<Arg> args;
    friend bool operator==(const PictureColour&, const PictureColour&) = default;
  };
  struct Strum {
    std::vector<uint8_t> notes;  // ascending, no repeats
    bool on;
    uint8_t channel;
    uint8_t velocity;  // 1..127
    uint8_t mode;      // 0..2
    friend bool operator==(const Strum&, const Strum&) = default;
  };
  struct StrumOff {
    uint8_t channel;
    friend bool operator==(const StrumOff&, const StrumOff&) = default;
  };
  struct Render {
    std::vector<Arg> args;
    friend bool operator==(const Render&, const Render&) = default;
  };
  struct RenderBand {
    std::vector<Arg> args;
    friend bool operator==(const RenderBand&, const RenderBand&) = default;
  };
  struct Channels {
    std::vector<int64_t> channels;
    friend bool operator==(const Channels&, const Channels&) = default;
  };
  struct Space {
    std::string name;
    friend bool operator==(const Space&, const Space&) = default;
  };
  struct Level {
    float db;  // -60..12
    uint8_t channel;
    friend bool operator==(const Level&, const Level&) = default;
  };
  struct Preset {
    std::optional<std::string> name;  // none: a list request
    uint8_t number;                   // 0 no particular channel, 1..16 a MIDI channel
    bool force;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Limiting {
    bool on;
    friend bool operator==(const Limiting&, const Limiting&) = default;
  };

  std::variant<Midi, Events, AllNotesOff, Ping, MakeVideo, CancelVideo, PictureColour, Strum,
               StrumOff, Render, RenderBand, Channels, Space, Level, Preset, Limiting>
      v;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&v);
  }

  friend bool operator==(const Ask&, const Ask&) = default;
};

// What `m` asks for, by its address and arguments; none when the address is not one of ours
// or the arguments do not meet its rules. The message's time is not read.
std::optional<Ask> ask(const Message& m);

// The events of a strum (`strum` given) or of a strum's end (`strum` null). `held` is the
// channel's keys still sounding from its last strum: they are released first, and replaced by
// the new strum's notes.
std::vector<EventKind> strum_events(std::vector<uint8_t>& held, const Ask::Strum* strum);

}  // namespace fretverra::osc
