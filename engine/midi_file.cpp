#include "engine/midi_file.h"

#include <algorithm>
#include <functional>

#include "engine/smf.h"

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
    std::optional<EventKind> kind;
    switch (ev.kind) {
      case smf::Kind::Tempo:
        if (!timing.timecode) spt = ev.tempo / 1'000'000.0 / timing.ticks_per_quarter;
        break;
      case smf::Kind::NoteOn:
      case smf::Kind::NoteOff:
        if (!on_keyboard(ev.data1)) {
          if (ev.kind == smf::Kind::NoteOn && ev.data2 > 0) ++out.dropped;
        } else if (ev.kind == smf::Kind::NoteOn && ev.data2 > 0) {
          kind = EventKind::NoteOn(ev.data1, ev.data2);
        } else {
          kind = EventKind::NoteOff(ev.data1);
        }
        break;
      case smf::Kind::Controller:
        if (ev.data1 == 64) {
          kind = EventKind::Sustain(ev.data2);
        } else if (ev.data1 == 66) {
          kind = EventKind::Sostenuto(ev.data2);
        } else if (ev.data1 == 67) {
          kind = EventKind::Soft(ev.data2);
        } else {
          ++out.ignored;
        }
        break;
      case smf::Kind::PolyTouch:
      case smf::Kind::Program:
      case smf::Kind::ChannelTouch:
      case smf::Kind::PitchBend:
        ++out.ignored;
        break;
      case smf::Kind::Meta:
      case smf::Kind::SysEx:
      case smf::Kind::Escape:
        break;
    }
    if (kind) out.events.push_back(Event{*kind, t, ev.channel});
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
