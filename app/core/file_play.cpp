/*
 * Turns a MIDI file into what playback needs, and moves the open file's transport. read_midi_file
 * reads the bytes up to a size cap and parses them. From the same events it builds the timeline's
 * activity profile, the MIDI out messages and the length, and it hands the events on separately so
 * a transport can be started from them. FilePlayback's jump, to_origin and set_origin each return
 * at once when no file is open, and every seek they make is clamped to 0..length.
 */
#include "app/core/file_play.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/midi_file_reader.h"

namespace fretverra::live {

std::string playing_sentence(const std::filesystem::path& path) {
  return "Playing " + verra::lossy_utf8(path.filename().string()) + ".";
}

bool file_playing(const std::optional<FilePlay>& file) {
  return file && file->transport && file->transport->playing();
}

namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::Tag;

// Files larger than 256 << 20 bytes (256 MiB) are refused by the read.
constexpr std::size_t MOST_FILE_BYTES = std::size_t(256) << 20;

}  // namespace

std::array<float, PROFILE_PARTS> activity_profile(std::span<const Event> events) {
  std::array<float, PROFILE_PARTS> parts{};
  const double last = events.empty() ? 0.0 : events.back().time;
  // The 1 ms floor keeps part_of from dividing by zero; an empty file, or one whose events are all
  // at time 0, puts all its weight in part 0.
  const double length = last <= 0.001 ? 0.001 : last;
  const auto part_of = [&](double t) -> std::size_t {
    if (!(t > 0.0)) return 0;
    // With 600 parts and length 120 s, t = 30 s gives floor(600 * 30 / 120) = 150, and t = 120 s
    // gives 600, which is clamped to 599; NaN or a time at or below 0 maps to part 0.
    return std::min<std::size_t>(std::size_t(std::floor(double(PROFILE_PARTS) * t / length)),
                                 PROFILE_PARTS - 1);
  };
  // Held is a key released while the sustain pedal is down: it still counts until the pedal lifts.
  enum class State : std::uint8_t { Silent, Sounding, Held };
  struct Key {
    double start = 0.0;
    float weight = 0.0f;
    State state = State::Silent;
  };
  std::array<Key, 128> keys{};
  bool sustain = false;
  const auto close = [&](Key& k, double end) {
    // Adds the weight to every part from the start's part to the end's part, inclusive, so a note
    // inside one part counts once; the max keeps an end earlier than the start from leaving out
    // the start's part.
    for (std::size_t p = part_of(k.start); p <= part_of(std::max(k.start, end)); ++p) parts[p] += k.weight;
    k.state = State::Silent;
  };
  for (const Event& e : events) {
    switch (e.kind.tag()) {
      case Tag::NoteOn: {
        Key& k = keys[e.kind.key() & 0x7F];
        // A second note-on for a sounding or held key closes the earlier note here, so it is
        // counted and not lost.
        if (k.state != State::Silent) close(k, e.time);
        // Velocity squared: velocity 100 weighs 10000 per part, velocity 50 only 2500.
        k = {e.time, float(e.kind.velocity()) * float(e.kind.velocity()), State::Sounding};
        break;
      }
      case Tag::NoteOff: {
        Key& k = keys[e.kind.key() & 0x7F];
        if (sustain) {
          if (k.state == State::Sounding) k.state = State::Held;
        } else if (k.state != State::Silent) {
          close(k, e.time);
        }
        break;
      }
      case Tag::Sustain:
        // Controller values 64 and up count as down; on lift, every held key is closed at this
        // event's time.
        sustain = e.kind.value() >= 64;
        if (!sustain) {
          for (Key& k : keys)
            if (k.state == State::Held) close(k, e.time);
        }
        break;
      default: break;
    }
  }
  for (Key& k : keys)
    if (k.state != State::Silent) close(k, length);
  return parts;
}

std::vector<OutMessage> out_messages(std::span<const Event> events) {
  return midiout::Song::of(events).messages;
}

verra::Result<ReadFile> read_midi_file(const std::filesystem::path& path) {
  std::string bytes;
  if (auto ec = verra::read_file(path, bytes, MOST_FILE_BYTES)) {
    // without_end_dots strips trailing full stops so that callers can add their own, as load_file
    // does with its ".".
    return verra::err(verra::without_end_dots(ec.message()));
  }
  auto parsed = fretverra_core::midi::parse(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!parsed) return verra::err(verra::without_end_dots(parsed.error()));
  ReadFile read;
  read.play.path = path;
  read.play.profile = activity_profile(parsed->events);
  read.play.out = out_messages(parsed->events);
  read.play.length = parsed->events.empty() ? 0.0 : parsed->events.back().time;
  // The events are moved out only after the profile and the out messages have been built from
  // them.
  read.events = std::move(parsed->events);
  return read;
}

void FilePlayback::jump(double seconds) {
  if (!file_play || !file_play->transport) return;
  // Adds to the current position and clamps: at 3 s, jump(-5) seeks 0; a jump past the end seeks
  // length.
  const double at = file_play->transport->position() + seconds;
  file_play->transport->seek(std::clamp(at, 0.0, file_play->length));
}

void FilePlayback::to_origin() {
  if (!file_play || !file_play->start_point || !file_play->transport) return;
  file_play->transport->seek(std::clamp(*file_play->start_point, 0.0, file_play->length));
}

void FilePlayback::set_origin(bool set, double seconds) {
  if (!file_play) return;
  if (!set) {
    file_play->start_point.reset();
    return;
  }
  // std::clamp would pass a NaN through, so NaN is turned into 0 first; without a transport the
  // point is still kept for a later to_origin.
  file_play->start_point = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, file_play->length);
  if (file_play->transport) file_play->transport->seek(*file_play->start_point);
}

}  // namespace fretverra::live
