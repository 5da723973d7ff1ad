/*
 * Builds the name of a rendered file from the MIDI file's stem and the sound's name, and runs the
 * render itself. The MIDI file is read and parsed, touch is applied to its events, the heard
 * layers play it offline with a tail, and the audio is levelled and written as FLAC through an
 * atomic output that claims a numbered name. start_render runs render_to_flac on a thread of its
 * own, sharing the progress and stop flags with the caller and passing the outcome through a
 * promise. Exceptions become error results, so the future gets a value instead of a broken
 * promise.
 */
#include "app/core/renders.h"

#include <unicode/uchar.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include "app/audio/flac_writer.h"
#include "app/audio/take_files.h"
#include "app/core/sound/sound_state.h"
#include "base/files.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/midi_file_reader.h"
#include "engine/render.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;

// Seconds of tail allowed after the events: the long one when the render rings out, the short one
// when it fades out.
constexpr double RING_OUT_TAIL = 120.0;
constexpr double FADE_OUT_TAIL = 8.0;
// 256 shifted left by 20 bits is 256 MiB, the most a MIDI file may be when it is read.
constexpr std::size_t MOST_MIDI_BYTES = std::size_t(256) << 20;

// Alphabetic code points and three ICU number categories count, so letters and digits of any
// script stay in names.
bool letter_or_digit(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}


}  // namespace

std::string file_word(std::string_view text) {
  std::string out;
  for (char32_t c : verra::utf8_chars(text)) {
    // Spaces become underscores before the filter, so "My Song!" gives "My_Song".
    if (c == U' ') c = U'_';
    if (c == U'_' || c == U'-' || letter_or_digit(c)) verra::append_utf8(out, c);
  }
  return out.empty() ? "untitled" : out;
}

std::string file_stem(const fs::path& file) {
  std::string name = verra::lossy_utf8(file.filename().string());
  const std::size_t dot = name.rfind('.');
  // The last dot is cut, so "a.b.mid" gives "a.b", while "..", "readme" and ".profile" stay whole.
  if (name == ".." || dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string render_name_word(const fs::path& midi_file, std::string_view sound_name) {
  return file_word(file_stem(midi_file)) + "_" + file_word(sound_name);
}

std::vector<HeardLayer> render_layers(const HeardLayers& heard) {
  std::vector<HeardLayer> out;
  for (std::size_t i = 0; i < heard.layers.size(); ++i) {
    const LayerPreset& l = heard.layers[i];
    // Only the last layer can be room-only, and only when the heard set says so; with three layers
    // that is index 2.
    const bool room_only = heard.room_only && i + 1 == heard.layers.size();
    out.push_back({l.slot, l.params, l.settings, room_only});
  }
  return out;
}

std::string silent_slots_note(std::span<const Slot> slots, std::uint8_t heard) {
  std::string letters;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Slots not in use, and those whose bit is set in heard, are skipped; with slots A to C in use
    // and heard 0b101 the note is ", without B (muted or not soloed)".
    if (!slots[i].in_use || (heard >> i & 1u) != 0) continue;
    if (!letters.empty()) letters += " and ";
    letters += char('A' + i);
  }
  return letters.empty() ? "" : ", without " + letters + " (muted or not soloed)";
}

verra::Result<RenderDone> render_to_flac(const RenderJob& job) {
  const auto began = std::chrono::steady_clock::now();
  std::string bytes;
  // The read is capped at MOST_MIDI_BYTES, and any error code ends the render with its message.
  if (auto ec = verra::read_file(job.midi_file, bytes, MOST_MIDI_BYTES)) return verra::err(ec.message());
  auto parsed = fretverra_core::midi::parse(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!parsed) return verra::err(parsed.error());
  std::vector<fretverra_core::midi::Event> events = std::move(parsed->events);
  touch_file_events(events, job.touch);
  const double tail = job.ring_out ? RING_OUT_TAIL : FADE_OUT_TAIL;
  // The length check comes before the engine is built, so an over-long render fails before any
  // mixing.
  if (auto s = fretverra_core::stream::check_render_length(events, tail); !s) return verra::err(s.error());

  auto engine = heard_mix(job.layers, job.spec, job.rate);
  if (!engine) return verra::err(engine.error());
  // Progress is the fraction done clamped to 0..1 and stored per mille, so 0.25 gives 250; the
  // callback returns false once the stop flag is set.
  const auto watch = [&job](double done) {
    job.progress->store(static_cast<std::uint32_t>(std::clamp(done, 0.0, 1.0) * 1000.0));
    return !job.stop->load();
  };
  auto floats = fretverra_core::stream::render_offline_floats(**engine, events, job.rate, tail,
                                                              nullptr, watch);
  // A stopped render writes nothing; its error begins with RENDER_STOPPED, so the per-frame tick
  // shows it unchanged.
  if (job.stop->load()) return verra::err(std::string(RENDER_STOPPED) + ". Nothing was written.");
  const double last = events.empty() ? 0.0 : events.back().time;
  const bool cut = floats.cut;
  // The length before package is kept, so a later comparison can tell whether package shortened
  // the audio.
  const std::size_t rendered = floats.left.size();
  auto audio = fretverra_core::stream::package(std::move(floats), last, note_on_count(events),
                                               static_cast<std::uint32_t>(job.rate));
  job.progress->store(1000);
  // Only a render cut at its tail limit while it still sounded there is faded out. One that
  // ended because its sound did (the engine fell idle, or the tail below -90 dBFS was trimmed)
  // keeps its own decay, however quickly that falls at the very end.
  const bool sounding_at_cut = cut && audio.left.size() == rendered;
  const bool faded = sounding_at_cut &&
                     fretverra_core::loudness::fade_out_if_sounding(audio.left, audio.right, job.rate);
  // The level is applied after any fade, and its text goes into the message.
  const std::string level_text = job.level.apply(audio.left, audio.right, job.rate);

  std::error_code ec;
  // Missing folders are made; an existing folder is no error.
  fs::create_directories(job.recordings, ec);
  if (ec) return verra::err("the recordings folder could not be made: " + ec.message());
  verra::AtomicOutput out;
  // The audio is written under the plain name first, and claim_numbered then settles the final
  // name with a free number.
  if (auto e = out.open(job.recordings / (job.name_word + ".flac"))) return verra::err(e.message());
  if (auto s = write_flac(out, audio.left, audio.right, audio.rate, 24); !s) return verra::err(s.error());
  if (auto e = out.prepare()) return verra::err(e.message());
  auto name = claim_numbered(out, job.recordings, job.name_word);
  if (!name) return verra::err(name.error());

  const std::size_t n = counted_layers(job.layers);
  // The layer count is named only from two layers up, as ", 3 layers".
  const std::string count = n >= 2 ? ", " + std::to_string(n) + " layers" : "";
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  RenderDone done;
  done.path = job.recordings / *name;
  done.message = "Rendered " + *name + " in the recordings folder (" + mmss(audio.duration_seconds) +
                 count + job.silent_note + (faded ? ", faded out" : "") + "). " + level_text +
                 ". It took " + verra::fmt_fixed(took, 0) + " s.";
  return done;
}

Rendering start_render(RenderJob job) {
  Rendering r;
  r.progress = job.progress;
  r.stop = job.stop;
  std::promise<verra::Result<RenderDone>> promise;
  r.result = promise.get_future();
  // The job and the promise move into the thread; only the future and the shared flags stay in the
  // returned record.
  std::thread t([job = std::move(job), promise = std::move(promise)]() mutable {
    try {
      promise.set_value(render_to_flac(job));
    } catch (const std::exception& e) {
      promise.set_value(verra::err(std::string("the render failed: ") + e.what()));
    } catch (...) {
      promise.set_value(verra::err("the render failed"));
    }
  });
  // Wrapped this way, dropping or replacing the Rendering raises the stop flag and joins the
  // thread, so the render ends with its record.
  r.thread = StoppingThread(r.stop, std::move(t));
  return r;
}

}  // namespace fretverra::live
