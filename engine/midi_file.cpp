#include "engine/midi_file.h"

#include <algorithm>

#include "engine/smf.h"

namespace fretverra_core::midi {
namespace {

// One event of the merged list: its absolute tick and the event. The sequence number that
// breaks ties is the position in the merged list before sorting (a stable sort keeps it).
struct Flat {
  uint64_t tick;
  const smf::TrackEvent* ev;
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

  // Only tempo changes and channel messages matter; other events are neither used nor counted.
  std::vector<Flat> flat;
  std::size_t n = 0;
  for (const auto& track : file->tracks) n += track.size();
  flat.reserve(n);
  bool sorted = true;
  uint64_t last_tick = 0;
  for (const auto& track : file->tracks) {
    uint64_t tick = 0;
    for (const smf::TrackEvent& ev : track) {
      tick += ev.delta;
      if (ev.kind == smf::Kind::Meta || ev.kind == smf::Kind::SysEx ||
          ev.kind == smf::Kind::Escape) {
        continue;
      }
      if (ev.kind == smf::Kind::Tempo) {
        if (timing.timecode) continue;
      } else if (channel && ev.channel != *channel) {
        continue;
      }
      if (tick < last_tick) sorted = false;
      last_tick = tick;
      flat.push_back(Flat{tick, &ev});
    }
  }
  if (!sorted) {
    std::stable_sort(flat.begin(), flat.end(),
                     [](const Flat& a, const Flat& b) { return a.tick < b.tick; });
  }

  Parsed out;
  out.events.reserve(flat.size());
  double spt = seconds_per_tick_at_start(timing);
  double t = 0.0;
  uint64_t prev = 0;
  for (const Flat& f : flat) {
    t += static_cast<double>(f.tick - prev) * spt;
    prev = f.tick;
    const smf::TrackEvent& ev = *f.ev;
    std::optional<EventKind> kind;
    switch (ev.kind) {
      case smf::Kind::Tempo:
        spt = ev.tempo / 1'000'000.0 / timing.ticks_per_quarter;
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
  }
  return out;
}

}  // namespace fretverra_core::midi
