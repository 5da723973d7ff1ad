/*
 * Turns a decoded Standard MIDI File into timed notes. Events of all tracks are merged into one
 * list ordered by tick, track and position, then walked once while following tempo changes to turn
 * ticks into seconds. A note-on fills a slot per channel and key, the matching note-off closes it
 * into a note, and the finished notes are sorted by start. title_of derives a display title from a
 * path's file name.
 */
#include "app/video/song.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "app/video/file_name.h"
#include "base/utf8.h"
#include "engine/smf_decoder.h"

namespace fretverra::video::song {

namespace smf = fretverra_core::midi::smf;

namespace {

// One event with its absolute tick; track and index fix the order of events that share a tick.
struct Placed {
  uint64_t tick;
  uint32_t track;
  uint32_t index;
  const smf::TrackEvent* event;
};

// An open note; order counts note-ons, so equal starts can be put back in note-on order.
struct Sounding {
  double start;
  uint8_t velocity;
  uint64_t order;
};

struct Ended {
  Note note;
  uint64_t order;
};

// IEEE total order of 64-bit floats, as a signed-integer key.
int64_t total_order_key(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // For a negative value the shifted sign sets all bits but the sign, flipping the magnitude so
  // larger negatives compare lower; other values pass unchanged, giving −2.0 < −1.0 < 0.0 as
  // integers too.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

}  // namespace

verra::Result<Song> Song::read(std::span<const uint8_t> bytes) {
  verra::Result<smf::File> file = smf::read(bytes);
  if (!file) return verra::err("This isn't a MIDI file that can be read (" + file.error() + ").");
  if (file->timing.timecode) {
    return verra::err(
        "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read.");
  }
  // The decoder refuses a division of 0, so no time below divides by zero.
  const double per_quarter = file->timing.ticks_per_quarter;

  std::vector<Placed> placed;
  std::size_t total = 0;
  for (const auto& track : file->tracks) total += track.size();
  placed.reserve(total);
  for (uint32_t t = 0; t < file->tracks.size(); ++t) {
    uint64_t tick = 0;
    const auto& track = file->tracks[t];
    for (uint32_t i = 0; i < track.size(); ++i) {
      // Deltas accumulate per track into absolute ticks.
      tick += track[i].delta;
      placed.push_back({tick, t, i, &track[i]});
    }
  }
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.index < b.index;
  });

  Song song;
  uint64_t tempo_tick = 0;
  double tempo_seconds = 0.0;
  // 500,000 microseconds a quarter until the first tempo event.
  double tempo = 500000.0;
  uint64_t order = 0;
  std::array<std::optional<Sounding>, 16 * 128> sounding{};
  std::vector<Ended> ended;
  for (const Placed& p : placed) {
    // Seconds since the last tempo change plus that change's own time: at 480 per quarter and the
    // default tempo, tick 960 is 960 · 0.5 / 480 = 1.0 s.
    const double time =
        static_cast<double>(p.tick - tempo_tick) * tempo / 1000000.0 / per_quarter + tempo_seconds;
    // Every event of any kind moves seconds on, so it ends at the last event's time.
    song.seconds = time;
    const smf::TrackEvent& e = *p.event;
    const bool on = e.kind == smf::Kind::NoteOn && e.data2 > 0;
    const bool off = e.kind == smf::Kind::NoteOff || (e.kind == smf::Kind::NoteOn && e.data2 == 0);
    if (e.kind == smf::Kind::Tempo) {
      tempo_tick = p.tick;
      tempo_seconds = time;
      tempo = e.tempo;
    } else if (on || off) {
      // One slot per channel and key; the masks keep the index inside the 16 · 128 array.
      std::optional<Sounding>& slot = sounding[(e.channel & 15) * 128 + (e.data1 & 127)];
      if (on) {
        // A second note-on for a sounding key replaces the first, which then never becomes a note.
        slot = Sounding{time, e.data2, order++};
      } else if (slot) {
        ended.push_back({Note{slot->start, time, e.data1, e.channel, slot->velocity}, slot->order});
        slot.reset();
      }
    }
  }
  std::sort(ended.begin(), ended.end(), [](const Ended& a, const Ended& b) {
    const int64_t ka = total_order_key(a.note.start), kb = total_order_key(b.note.start);
    if (ka != kb) return ka < kb;
    return a.order < b.order;
  });
  song.notes.reserve(ended.size());
  for (const Ended& n : ended) {
    song.notes.push_back(n.note);
    if (n.note.channel >= 10 && n.note.channel <= 12) song.part_channels = true;
  }
  return song;
}

std::string title_of(const std::filesystem::path& path) {
  std::optional<std::string> name = file_name(path);
  if (!name) return {};
  std::string stem = *name;
  const std::size_t dot = stem.rfind('.');
  // dot > 0 keeps a name that is only a leading dot and extension, such as .mid, whole.
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string title;
  bool gap = false;
  // Runs of underscores and white space become one blank, and blanks at either end vanish because
  // a blank is written only before a later character: "  my__song .mid" gives "my song".
  for (char32_t c : verra::utf8_chars(stem)) {
    if (c == U'_' || verra::is_white_space(c)) {
      gap = !title.empty();
      continue;
    }
    if (gap) title += ' ';
    gap = false;
    verra::append_utf8(title, c);
  }
  return title;
}

}  // namespace fretverra::video::song
