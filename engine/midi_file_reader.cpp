#include "engine/midi_file_reader.h"

#include <algorithm>
#include <functional>

#include "engine/midi_message.h"
#include "engine/smf_decoder.h"

namespace fretverra_core::midi {
namespace {

// A track's next event in the merge: its absolute tick, the track's index and the event's
// position. Ordered by (tick, track) so that events of equal ticks come in file order.
struct Cursor {
  uint64_t tick;
  uint32_t track;
  uint32_t pos;
  // "Later than", for a min-heap through the standard heap functions.
  friend bool operator>(const Cursor& a, const Cursor& b) {
    return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
  }
};

double seconds_per_tick_at_start(const smf::Timing& t) {
  if (!t.timecode) return 0.5 / t.ticks_per_quarter;
  const double fps = t.frames_per_second == 29 ? 29.970027923583984 : t.frames_per_second;
  return 1.0 / (fps * t.ticks_per_frame);
}

// The status byte's high four bits of a channel message's kind; 0 for the others.
uint8_t status_of(smf::Kind kind) {
  switch (kind) {
    case smf::Kind::NoteOff: return 0x80;
    case smf::Kind::NoteOn: return 0x90;
    case smf::Kind::PolyTouch: return 0xA0;
    case smf::Kind::Controller: return 0xB0;
    case smf::Kind::Program: return 0xC0;
    case smf::Kind::ChannelTouch: return 0xD0;
    case smf::Kind::PitchBend: return 0xE0;
    case smf::Kind::Tempo:
    case smf::Kind::Meta:
    case smf::Kind::SysEx:
    case smf::Kind::Escape: break;
  }
  return 0;
}

}  // namespace

verra::Result<Parsed> parse(std::span<const uint8_t> bytes, std::optional<uint8_t> channel) {
  auto file = smf::read(bytes);
  if (!file) return verra::err("invalid MIDI file: " + file.error());
  const smf::Timing timing = file->timing;

  // Merge the tracks by absolute tick (the sum of the deltas from the track's start); each
  // track is in tick order already, so a heap of one cursor per track gives the events sorted
  // by (tick, order in the file).
  const auto& tracks = file->tracks;
  std::vector<Cursor> heap;
  std::size_t total = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    total += tracks[i].size();
    if (!tracks[i].empty()) {
      heap.push_back(Cursor{tracks[i][0].delta, static_cast<uint32_t>(i), 0});
    }
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<>());

  Parsed out;
  out.events.reserve(total);
  double spt = seconds_per_tick_at_start(timing);
  double t = 0.0;
  uint64_t prev = 0;
  // Every event advances the time; only tempo changes and channel messages do more.
  const auto on_event = [&](const smf::TrackEvent& ev, uint64_t tick) {
    t += static_cast<double>(tick - prev) * spt;
    prev = tick;
    if (channel && ev.channel != *channel && ev.kind != smf::Kind::Tempo) return;
    if (ev.kind == smf::Kind::Tempo) {
      if (!timing.timecode) spt = ev.tempo / 1'000'000.0 / timing.ticks_per_quarter;
      return;
    }
    const uint8_t status = status_of(ev.kind);
    if (status == 0) return;  // meta, system exclusive and escape events
    const Meaning m = meaning_of(status, ev.data1, ev.data2);
    switch (m.heard) {
      case Heard::Event: out.events.push_back(Event{m.event, t, ev.channel}); break;
      case Heard::Dropped: ++out.dropped; break;
      case Heard::AllOff:  // a file's all-notes-off is not played: counted with the others
      case Heard::Ignored: ++out.ignored; break;
      case Heard::Nothing: break;
    }
  };

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>());
    Cursor cur = heap.back();
    heap.pop_back();
    const auto& track = tracks[cur.track];
    // Take this track's events while they come before every other track's next one.
    while (true) {
      on_event(track[cur.pos], cur.tick);
      if (++cur.pos == track.size()) break;
      cur.tick += track[cur.pos].delta;
      if (!heap.empty() && cur > heap.front()) {
        heap.push_back(cur);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
        break;
      }
    }
  }
  return out;
}

}  // namespace fretverra_core::midi
