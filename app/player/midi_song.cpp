/*
 * Turns parsed MIDI file events into a Song. load reads the whole file, hands its bytes to the
 * parser and passes the parsed events to of, which maps each note or pedal event to a three-byte
 * channel message and keeps its time.
 */
#include "app/player/midi_song.h"

#include <algorithm>
#include <string>

#include "base/files.h"
#include "engine/midi_file_reader.h"

namespace fretverra::midiout {

using fretverra_core::midi::Tag;

Song Song::of(std::span<const fretverra_core::midi::Event> events) {
  Song song;
  song.messages.reserve(events.size());
  for (const auto& e : events) {
    // Channel numbers wrap into 0–15, so channel 17 becomes status nibble 1.
    const auto ch = static_cast<uint8_t>(e.channel % 16);
    const auto controller = [&](uint8_t number) {
      return Message{static_cast<uint8_t>(0xB0 + ch), number, e.kind.value()};
    };
    Message m{};
    switch (e.kind.tag()) {
      case Tag::NoteOn:
        m = {static_cast<uint8_t>(0x90 + ch), e.kind.key(),
             std::clamp<uint8_t>(e.kind.velocity(), 1, 127)};
        break;
      case Tag::NoteOff: m = {static_cast<uint8_t>(0x80 + ch), e.kind.key(), 0}; break;
      case Tag::Sustain: m = controller(64); break;
      case Tag::Sostenuto: m = controller(66); break;
      case Tag::Soft: m = controller(67); break;
      // Any other kind skips the push, so it adds no message.
      default: continue;
    }
    song.messages.push_back({e.time, m});
  }
  return song;
}

verra::Result<Song> Song::load(const std::filesystem::path& path) {
  std::string bytes;
  if (auto ec = verra::read_file(path, bytes)) {
    return verra::err(path.string() + ": " + ec.message());
  }
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto parsed = fretverra_core::midi::parse({data, bytes.size()});
  if (!parsed) return verra::err(parsed.error());
  return of(parsed->events);
}

}  // namespace fretverra::midiout
