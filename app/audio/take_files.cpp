/*
 * Saves a recorded take as a sound file and a MIDI file that share one unclaimed name, and holds
 * the naming and time-formatting helpers around it. save_take_stamped splits the take's
 * interleaved chunks into two channels, fades and levels them, then writes the MIDI file and the
 * sound file (FLAC up to FLAC_MAX_RATE, float WAV above) into outputs that get names only at the
 * end. claim_pair then finds the first base[_k] under which both files are free, moving the
 * already-claimed MIDI file along on a clash. next_number and claim_numbered instead pick names
 * numbered past the highest one already in a folder.
 */
#include "app/audio/take_files.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "app/audio/audio_file.h"
#include "app/audio/flac_writer.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/smf_writer.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using fretverra_core::midi::Tag;

// Tries of names past the first before giving up (a folder of that many clashes is broken).
constexpr unsigned MOST_NAME_TRIES = 100000;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Renames `from` to `to` only when nothing has the name `to`.
std::error_code rename_noreplace(const fs::path& from, const fs::path& to) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, so a file that appears at
  // `to` in between makes the call fail with file_exists instead of being replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    return last_error();
  return {};
}

bool taken(const std::error_code& ec) { return ec == std::errc::file_exists; }

std::string trimmed_reason(const std::error_code& ec) { return ec.message(); }

// The number after base + "_" in a stem, or none (an optional '+', then decimal digits that
// fit an unsigned 32-bit number).
std::optional<std::uint64_t> number_after(std::string_view stem, std::string_view base) {
  // The stem must be longer than base and start with base followed by '_': base "take" accepts
  // "take_007" and "take_+12" (7 and 12) but not "take_" or "takes_1".
  if (stem.size() <= base.size() || stem.substr(0, base.size()) != base ||
      stem[base.size()] != '_')
    return std::nullopt;
  std::string_view rest = stem.substr(base.size() + 1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
    // Checked after each digit, so v never exceeds 4294967295 * 10 + 9 and the 64-bit value cannot
    // wrap; "take_4294967296" gives none.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return v;
}

std::uint64_t next_number(const fs::path& folder, std::string_view base) {
  std::uint64_t highest = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // An unreadable or missing folder starts the numbering at 1.
  if (ec) return 1;
  for (const fs::directory_entry& entry : it) {
    const std::string stem = entry.path().filename().stem().string();
    // stem() drops only the last extension, so "take_007.flac" and "take_007.mid" both count as 7;
    // names that are not valid UTF-8 are skipped.
    if (!verra::valid_utf8(stem)) continue;
    if (auto n = number_after(stem, base)) highest = std::max(highest, *n);
  }
  // At most 4294967295 + 1, which still fits the 64-bit result.
  return highest + 1;
}

std::string numbered_name(std::string_view base, std::uint64_t n) {
  std::string digits = std::to_string(n);
  // Padded to three digits: 7 gives "base_007.flac", while 1234 stays "base_1234.flac".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string(base) + "_" + digits + ".flac";
}

// Gives the prepared MIDI file and sound file the first free name of the form base[_k], the
// MIDI file first. The sound file's name, or the system's reason.
verra::Result<std::string> claim_pair(verra::AtomicOutput& midi, verra::AtomicOutput* sound,
                                      const fs::path& folder, const std::string& base,
                                      std::string_view extension) {
  fs::path midi_at;  // where the MIDI file already is, once named
  for (unsigned k = 1; k <= MOST_NAME_TRIES; ++k) {
    // k of 1 is the bare base, then base_2, base_3 and on.
    const std::string stem = k == 1 ? base : base + "_" + std::to_string(k);
    const fs::path sound_path = folder / (stem + std::string(extension));
    const fs::path midi_path = folder / (stem + ".mid");
    // unused also checks stem + ".mid", so a name is skipped when either file of the pair is
    // present.
    if (!unused(sound_path)) continue;
    // The first success claims the MIDI output's temporary file; later tries move the
    // already-named MIDI file, so it never holds two names.
    std::error_code ec = midi_at.empty() ? midi.claim(midi_path) : rename_noreplace(midi_at, midi_path);
    if (taken(ec)) continue;
    if (ec) return verra::err(trimmed_reason(ec));
    midi_at = midi_path;
    if (!sound) return stem + ".mid";
    ec = sound->claim(sound_path);
    if (taken(ec)) continue;  // the MIDI file moves on with the next name
    if (ec) return verra::err(trimmed_reason(ec));
    return stem + std::string(extension);
  }
  // Every try clashed: the reason is file_exists's message, and a MIDI file already named stays
  // under its last name.
  return verra::err(std::make_error_code(std::errc::file_exists).message());
}

// Asks for the memory of a long take's channels, not yet touched, in huge pages: a few hundred
// faults instead of tens of thousands.
void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::size_t page = std::size_t(2) << 20;
  char* begin = static_cast<char*>(data);
  // Bytes from begin up to the next 2 MiB boundary, 0 when already aligned: begin 1 MiB past a
  // boundary gives a lead of 1 MiB.
  const std::size_t lead = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
  if (bytes <= lead) return;
  // Only whole aligned huge pages are advised: 5 MiB after a 1 MiB lead advises 4 MiB. An empty
  // buffer has already returned at the check above.
  const std::size_t whole = (bytes - lead) / page * page;
  if (whole > 0) ::madvise(begin + lead, whole, MADV_HUGEPAGE);
}

}  // namespace

bool unused(const fs::path& path) {
  std::error_code ec;
  fs::path midi = path;
  midi.replace_extension("mid");
  // symlink_status looks at a link itself, so a dangling link still counts as present.
  return !fs::exists(fs::symlink_status(path, ec)) && !fs::exists(fs::symlink_status(midi, ec));
}

std::string numbered(const fs::path& folder, std::string_view base) {
  return numbered_name(base, next_number(folder, base));
}

std::string mmss(double seconds) {
  double tenths = std::round(seconds * 10.0);
  // Negative values and NaN fail this test and show as 0:00.0; the cap keeps the cast to uint64 in
  // range.
  if (!(tenths > 0.0)) tenths = 0.0;
  tenths = std::min(tenths, 1e15);
  const auto whole = static_cast<std::uint64_t>(tenths);
  const std::uint64_t minutes = whole / 600;
  // 125.34 s rounds to 1253 tenths: 2 minutes and 53 tenths left, printed "2:05.3".
  const std::uint64_t rest = whole % 600;  // tenths of the remaining seconds
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llu:%02llu.%llu", static_cast<unsigned long long>(minutes),
                static_cast<unsigned long long>(rest / 10), static_cast<unsigned long long>(rest % 10));
  return buf;
}

std::string take_stamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H%M%S", &local);
  return buf;
}

verra::Result<std::string> claim_numbered(verra::AtomicOutput& out, const fs::path& folder,
                                          std::string_view base) {
  // Starts past the highest number present and counts up on each clash, since another writer may
  // have taken the name after the folder was read.
  std::uint64_t n = next_number(folder, base);
  for (unsigned tries = 0; tries < MOST_NAME_TRIES; ++tries, ++n) {
    const std::string name = numbered_name(base, n);
    const std::error_code ec = out.claim(folder / name);
    if (taken(ec)) continue;
    if (ec) return verra::err(ec.message());
    return name;
  }
  return verra::err(std::make_error_code(std::errc::file_exists).message());
}

verra::Result<std::string> save_take(const Take& take, std::uint64_t cut, double rate,
                                     const fs::path& folder,
                                     const fretverra_core::loudness::FileLevel& level) {
  return save_take_stamped(take, cut, rate, folder, level, take_stamp(std::time(nullptr)));
}

verra::Result<std::string> save_take_stamped(const Take& take, std::uint64_t cut, double rate,
                                             const fs::path& folder,
                                             const fretverra_core::loudness::FileLevel& level,
                                             std::string_view stamp) {
  // The kept frames, split into the two channels.
  std::uint64_t floats = 0;
  for (const auto& chunk : take.sound) floats += chunk.size();
  const std::uint64_t frames = floats / 2;
  // `cut` frames are dropped from the end, because the copy below stops once `kept` frames are
  // filled; a cut at or past the take's length leaves nothing.
  const std::uint64_t kept = frames > cut ? frames - cut : 0;
  std::vector<float> left, right;
  for (std::vector<float>* channel : {&left, &right}) {
    channel->reserve(kept);
    // Advised between reserve and resize, while the reserved memory is still untouched; resize
    // then fills it.
    advise_huge_pages(channel->data(), kept * sizeof(float));
    channel->resize(kept);
  }
  std::size_t filled = 0;
  for (const auto& chunk : take.sound) {
    if (filled == kept) break;
    // Each chunk pairs its own floats from its first one, so a trailing odd float is left out and
    // shifts nothing after it.
    const std::size_t m = std::min<std::size_t>(chunk.size() / 2, kept - filled);
    const float* in = chunk.data();
    float* l = left.data() + filled;
    float* r = right.data() + filled;
    for (std::size_t i = 0; i < m; ++i) {
      l[i] = in[2 * i];
      r[i] = in[2 * i + 1];
    }
    filled += m;
  }
  left.resize(filled);  // chunks of an odd length hold fewer frames than their floats say
  right.resize(filled);

  const bool faded = fretverra_core::loudness::fade_out_if_sounding(left, right, rate);
  const std::string report = level.apply(left, right, rate);
  std::uint64_t notes = 0;
  for (const auto& e : take.events) {
    // A NoteOn of velocity 0 ends a note, so it is not counted.
    if (e.event.tag() == Tag::NoteOn && e.event.velocity() > 0) ++notes;
  }
  // A rate that is zero, negative or NaN gives a length of 0.
  const double length = rate > 0.0 ? double(left.size()) / rate : 0.0;
  // NaN becomes 0 and other rates are held to the 32-bit range before the cast.
  const auto rate32 = static_cast<std::uint32_t>(
      std::clamp(std::isnan(rate) ? 0.0 : rate, 0.0, 4294967295.0));

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return verra::err("the recordings folder could not be made: " + ec.message());

  // The notes first: they survive whatever the sound meets.
  std::vector<fretverra_core::midi::Event> events;
  events.reserve(take.events.size());
  for (const auto& e : take.events) {
    // Events at or after the kept end are left out; the rest get their times in seconds at `rate`.
    if (e.frame >= kept) continue;
    events.push_back({e.event, double(e.frame) / rate, e.channel});
  }
  verra::AtomicOutput midi;
  ec = midi.open(folder / "take.mid");
  if (!ec) ec = midi.write(fretverra_core::midi::to_smf(events));
  if (ec) return verra::err("its MIDI file could not be written: " + ec.message());

  // The sound: FLAC where the writer takes the rate, else 32-bit float WAV.
  const std::string base = std::string(stamp) + "_" + std::to_string(notes) + "_notes";
  // 24-bit FLAC up to 96000 Hz; above that the sound is written as 32-bit float WAV.
  const bool flac = rate32 <= FLAC_MAX_RATE;
  const std::string extension = flac ? ".flac" : ".wav";
  verra::AtomicOutput sound;
  verra::Status written = verra::Status{};
  if (auto e = sound.open(folder / ("take" + extension))) {
    written = verra::err(e.message());
  } else if (flac) {
    written = write_flac(sound, left, right, rate32, 24);
  } else {
    written = write_wav(sound, left, right, rate32, Format::F32);
  }
  // Both files get their temporary names only now, so a writer stopped while encoding leaves
  // nothing behind.
  if (auto e = midi.prepare()) return verra::err("its MIDI file could not be written: " + e.message());
  if (written) {
    if (auto e = sound.prepare()) written = verra::err(e.message());
  }
  // On a failed sound the sound output is abandoned and the MIDI file alone is named; the error
  // then tells where the notes went, or stands alone if even that naming failed.
  if (!written) {
    sound.abandon();
    auto kept_notes = claim_pair(midi, nullptr, folder, base, extension);
    if (!kept_notes) return verra::err(verra::without_end_dots(written.error()));
    return verra::err(verra::without_end_dots(written.error()) + "; the notes are kept in " + *kept_notes);
  }
  // The name returned is the sound file's, which the message below reports.
  auto name = claim_pair(midi, &sound, folder, base, extension);
  if (!name) return verra::err(name.error());

  std::string message = "Recorded " + *name;
  if (!flac) {
    message += " (a 32-bit float WAV file: FLAC takes at most " + std::to_string(FLAC_MAX_RATE / 1000) +
               " kHz)";
  }
  message += " and its MIDI file in the recordings folder (" + mmss(length) + ", " +
             std::to_string(notes) + (notes == 1 ? " note" : " notes") +
             (faded ? ", faded out" : "") + "). " + report + ".";
  return message;
}

}  // namespace fretverra::live
