/*
 * Runs one offline render from checked options to committed files: the options are refused first,
 * then the performance and sound parameters are read, every output is opened as a temporary file,
 * the engine renders, and the piece is levelled and written, with the optional report after it.
 * Each step returns an Outcome, and run_render stops at the first failure, so nothing is committed
 * unless every step before the commit succeeded. Warnings gather in one vector passed through the
 * steps and are printed only after the commit, followed by the verbose summary. Failures carry
 * status 1 for input, options or sound and status 2 for outputs.
 */
#include "app/cli/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/audio/audio_file.h"
#include "app/cli/band_render.h"
#include "app/cli/levels.h"
#include "app/player/limit_as_live.h"
#include "app/render/report_json.h"
#include "base/db.h"
#include "base/files.h"
#include "base/numfmt.h"
#include "dsp/levelling.h"

namespace fretverra {
namespace {

using fretverra_core::loudness::level_number;
using Clock = std::chrono::steady_clock;

// The report's word for the quality; a value outside the three cases falls out of the switch and
// gets "final".
const char* quality_word(Quality q) {
  switch (q) {
    case Quality::Draft: return "draft";
    case Quality::Regular: return "regular";
    case Quality::Final: return "final";
  }
  return "final";
}

// Status 1: the input, an option or the sound is refused.
Failure bad(std::string text) { return {1, std::move(text)}; }
// Status 2: an output cannot be written.
Failure unwritable(std::string text) { return {2, std::move(text)}; }

// The quietest sample the output holds, in dBFS: one step of its integers, or the smallest float
// of a 32-bit float WAV.
double quietest_sample_db(const RenderArgs& args) {
  const bool flac = is_flac_name(*args.output);
  // S16 is tested first, so a FLAC name asked as S16 gets the 16-bit step of about -90.3 dB. Other
  // FLAC output and S24 get the 24-bit step of about -138.5 dB, and only a 32-bit float WAV
  // reaches the smallest denormal float.
  if (args.format == Format::S16) return verra::gain_to_db(1.0 / 32768.0);
  if (args.format == Format::S24 || flac) return verra::gain_to_db(1.0 / 8388608.0);
  return verra::gain_to_db(static_cast<double>(std::numeric_limits<float>::denorm_min()));
}

// The levels and the tail as numbers a file can hold.
Outcome check_levels(const RenderArgs& args) {
  if (args.normalize) {
    // The quietest sample is the floor given to the peak check, so a --normalize target the file
    // could not hold is refused before anything is read.
    if (auto r = refuse_peak_level("--normalize", *args.normalize, quietest_sample_db(args))) {
      return bad(std::move(*r));
    }
  }
  if (args.loudness) {
    if (auto r = refuse_loudness_level("--loudness", *args.loudness)) return bad(std::move(*r));
  }
  // The tail is checked on every run, whether or not a level was asked for.
  if (auto r = refuse_tail(args.max_tail)) return bad(std::move(*r));
  return std::nullopt;
}

// The options that can be refused before anything is read: the levels, and the outputs against
// the input and each other.
Outcome check_options(const RenderArgs& args) {
  // Every later step dereferences args.output, so its absence is refused first.
  if (!args.output) return bad("no output file (-o)");
  if (auto refused = check_levels(args)) return refused;
  // The audio file, the report and the load report are checked as one list against the input and
  // against each other.
  std::vector<std::filesystem::path> outputs{*args.output};
  if (args.report) outputs.push_back(*args.report);
  if (args.load_report) outputs.push_back(*args.load_report);
  if (auto s = check_outputs(args.input, outputs); !s) return unwritable(s.error());
  return std::nullopt;
}

// The run's outputs, each opened as a temporary file before anything renders (so one that
// cannot be written is found at once) and committed together at the end: all or nothing.
struct Outputs {
  verra::AtomicOutput audio, report, load_report;
};

// Opens in the order audio, report, load report and returns at the first failure; outputs opened
// before it are left uncommitted.
Outcome open_outputs(const RenderArgs& args, Outputs& out) {
  if (auto ec = out.audio.open(*args.output)) {
    return unwritable("cannot write " + args.output->string() + ": " + ec.message());
  }
  if (args.report) {
    if (auto ec = out.report.open(*args.report)) {
      return unwritable("cannot write report: " + ec.message());
    }
  }
  if (args.load_report) {
    if (auto ec = out.load_report.open(*args.load_report)) {
      return unwritable("cannot write load report: " + ec.message());
    }
  }
  return std::nullopt;
}

// Every output renamed over its target at once; a failure leaves every old file as it was.
Outcome commit_outputs(const RenderArgs& args, Outputs& out) {
  // Only the outputs that were asked for are committed, with the audio always first in the list.
  std::vector<verra::AtomicOutput*> all{&out.audio};
  if (args.report) all.push_back(&out.report);
  if (args.load_report) all.push_back(&out.load_report);
  std::size_t at = 0;
  // commit_all sets `at` to the index of the output that failed, and that index picks the message
  // naming it.
  if (auto ec = verra::commit_all(all, &at)) {
    if (all[at] == &out.report) return unwritable("cannot write report: " + ec.message());
    if (all[at] == &out.load_report) return unwritable("cannot write load report: " + ec.message());
    return unwritable("cannot write " + args.output->string() + ": " + ec.message());
  }
  return std::nullopt;
}

// The performance's events, checked for length, and the sound's parameters.
struct Music {
  fretverra_core::midi::Parsed parsed;
  fretverra_core::params::Params params;
  std::uint64_t notes = 0;
  double tail = 0.0;
};

// Returns status 1 at the first failure: an unreadable performance, bad events, a render too long
// for the tail, or refused sound parameters.
Outcome read_music(const RenderArgs& args, const SoundSource& sound, Music& music) {
  auto performance = read_performance(args.input);
  if (!performance) return bad(performance.error());
  std::optional<std::uint8_t> channel;
  // The option counts channels from 1 and the event reader from 0, so --channel 10 asks for
  // channel 9.
  if (args.channel) channel = static_cast<std::uint8_t>(*args.channel - 1);
  auto parsed = read_events(*performance, args.input, channel);
  if (!parsed) return bad(parsed.error());
  // The read performance is replaced by an empty one so that its contents are not kept while the
  // events are checked and rendered.
  performance = Performance{};
  // A negative tail becomes 0, and so does NaN, because fmax returns the other argument when one
  // is NaN; the length check and the render both use this value.
  music.tail = std::fmax(args.max_tail, 0.0);
  if (auto s = fretverra_core::stream::check_render_length(parsed->events, music.tail); !s) {
    return bad(s.error());
  }
  auto params = sound.params(args.sound);
  if (!params) return bad(params.error());
  music.parsed = std::move(*parsed);
  music.params = std::move(*params);
  music.notes = count_notes(music.parsed.events);
  return std::nullopt;
}

// What the music says before it is rendered: dropped notes, no notes at all, and (verbose) the
// events that play no note.
std::vector<std::string> music_warnings(const RenderArgs& args, const Music& music,
                                        std::FILE* err) {
  // Dropped notes and an empty input become warnings for the final list and the report; ignored
  // events are printed at once, and only when verbose.
  std::vector<std::string> warnings;
  if (music.parsed.dropped > 0) {
    warnings.push_back(std::to_string(music.parsed.dropped) + " notes outside A0-C8 were dropped");
  }
  if (music.notes == 0) warnings.push_back("no notes in input");
  if (args.sound.verbose && music.parsed.ignored > 0) {
    std::fprintf(err, "ignored %llu MIDI events that play no note\n",
                 static_cast<unsigned long long>(music.parsed.ignored));
  }
  return warnings;
}

// The rendered piece and the seconds its engine build, render and packaging took.
struct Rendering {
  fretverra_core::render::Rendered piece;
  double seconds = 0.0;
};

// The engine built and the music rendered through it, the load report written, the piece
// packaged in the engine's own samples.
Outcome render_music(const RenderArgs& args, const SoundSource& sound, const Music& music,
                     Rendering& out, verra::AtomicOutput& load_report) {
  const std::uint32_t rate = args.rate;
  const auto& events = music.parsed.events;
  // The clock starts before the engine is built, so out.seconds covers the build, the render, the
  // load report, the packaging and the reset.
  const Clock::time_point start = Clock::now();
  auto engine = sound.engine(args.sound, music.params, static_cast<double>(rate));
  if (!engine) return bad(engine.error());

  std::vector<fretverra_core::stream::BlockCost> costs;
  // Block costs are collected only when a load report is asked for; otherwise a null pointer is
  // passed.
  auto channels =
      render_offline_timed(**engine, events, rate, music.tail, args.load_report ? &costs : nullptr);
  if (args.load_report) {
    // The load report goes into its temporary file before the piece is levelled; it becomes
    // visible only at the commit.
    if (auto ec = load_report.write(load_report_json(rate, costs))) {
      return unwritable("cannot write load report: " + ec.message());
    }
  }
  out.piece =
      fretverra_core::stream::package(std::move(channels), last_time(events), music.notes, rate);
  engine->reset();
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::nullopt;
}

// The band level (through the live limiter), then the peak normalisation or the loudness
// levelling; the gain the latter two applied, in dB.
std::optional<double> level_piece(const RenderArgs& args, fretverra_core::render::Rendered& piece,
                                  std::vector<std::string>& warnings, std::FILE* err) {
  const std::uint32_t rate = args.rate;
  // The band level runs first, so normalisation or levelling acts on the limited signal.
  if (args.band_level_db) {
    const float reduction =
        player::limit_as_live(piece.left, piece.right, *args.band_level_db, rate);
    // The limiter changed the samples, so the peak is measured again.
    piece.peak_dbfs = peak_dbfs(piece.left, piece.right);
    if (args.sound.verbose) {
      std::fprintf(err, "band level %s dB, the live limiter took at most %s dB\n",
                   level_number(*args.band_level_db, 1, true).c_str(),
                   level_number(reduction, 1, false).c_str());
    }
  }

  std::optional<double> gain_db;
  // --normalize wins when both it and --loudness are given; the loudness branch is reached only
  // without it.
  if (args.normalize) {
    const float largest = largest_magnitude(piece.left, piece.right);
    // A silent piece, with a largest magnitude of 0, is left as it is, with no gain and no
    // warning; this also avoids a division by zero.
    if (largest > 0.0f) {
      // Example: --normalize -1 gives a target gain of about 0.891; with a largest magnitude of
      // 0.5, g is about 1.78 and gain_db about +5.0 dB. Each sample is scaled in double, then
      // stored back as float.
      const double g = verra::db_to_gain(*args.normalize) / static_cast<double>(largest);
      for (float& x : piece.left) x = static_cast<float>(static_cast<double>(x) * g);
      for (float& x : piece.right) x = static_cast<float>(static_cast<double>(x) * g);
      gain_db = verra::gain_to_db(g);
      // The peak is set to the target rather than measured again.
      piece.peak_dbfs = *args.normalize;
    }
  } else if (args.loudness) {
    auto levelled =
        fretverra_core::loudness::level_to(piece.left, piece.right, rate, *args.loudness);
    // With no levelling result the gain stays unset and the warning is added instead.
    if (!levelled) {
      warnings.push_back("silence: no loudness to bring anywhere");
    } else {
      // The levelling's sentence is printed on every run, not only when verbose.
      std::fprintf(err, "%s\n", levelled->says().c_str());
      gain_db = levelled->gain;
      piece.peak_dbfs = levelled->true_peak;
    }
  }
  return gain_db;
}

// The clipping warning for integer files, the file written, then every warning printed.
Outcome write_piece(const RenderArgs& args, const fretverra_core::render::Rendered& piece,
                    std::vector<std::string>& warnings, verra::AtomicOutput& file) {
  const std::filesystem::path& output = *args.output;
  // Anything but F32, and any FLAC name, is stored as integers, which cannot hold a peak above 0
  // dBFS; a float WAV keeps such a peak, so it gets no warning.
  const bool integer_file = args.format != Format::F32 || is_flac_name(output);
  if (integer_file && piece.peak_dbfs > 0.0) {
    warnings.push_back("output clips (peak " + level_number(piece.peak_dbfs, 1, true) +
                       " dBFS); consider --normalize -1");
  }
  if (auto s = write_audio(file, piece.left, piece.right, piece.rate, args.format); !s) {
    return unwritable("cannot write " + output.string() + ": " + s.error());
  }
  return std::nullopt;
}

void print_summary(const fretverra_core::render::Rendered& piece, double render_seconds,
                   double realtime_factor, std::FILE* err) {
  std::fprintf(err, "%llu notes, %llu oscillators, %ss audio in %ss (%sx realtime), peak %s dBFS\n",
               static_cast<unsigned long long>(piece.note_ons),
               static_cast<unsigned long long>(piece.voices),
               verra::fmt_fixed(piece.duration_seconds, 1).c_str(),
               verra::fmt_fixed(render_seconds, 2).c_str(),
               verra::fmt_fixed(realtime_factor, 1).c_str(),
               level_number(piece.peak_dbfs, 1, false).c_str());
}

// Takes the warnings by value: run_render's vector is copied here and moved into the report, so
// the original is still printed after the commit. music.params is moved out, so `music` no longer
// holds them afterwards.
Outcome write_report(RenderArgs& args, Music& music, const Rendering& done, double realtime_factor,
                     std::optional<double> gain_db, std::vector<std::string> warnings,
                     verra::AtomicOutput& file) {
  const auto& piece = done.piece;
  Report report;
  report.input = args.input.string();
  report.output = args.output->string();
  report.preset = args.sound.preset;
  report.quality = quality_word(args.sound.quality);
  report.sample_rate = args.rate;
  report.params = std::move(music.params);
  report.notes = piece.note_ons;
  report.oscillators = piece.voices;
  report.duration_seconds = piece.duration_seconds;
  report.peak_dbfs = piece.peak_dbfs;
  report.render_seconds = done.seconds;
  report.realtime_factor = realtime_factor;
  report.normalized_gain_db = gain_db;
  report.warnings = std::move(warnings);
  if (auto ec = file.write(report_json(report))) {
    return unwritable("cannot write report: " + ec.message());
  }
  return std::nullopt;
}

}  // namespace

Outcome run_render(RenderArgs args, std::FILE* err, const SoundSource& sound) {
  const std::uint32_t rate = args.rate;
  // The rate is refused before the band branch, so both kinds of render share this check.
  if (rate != 44100 && rate != 48000 && rate != 96000) {
    return bad("unsupported sample rate " + std::to_string(rate) + " (use 44100, 48000 or 96000)");
  }
  // The band render takes over before this path's options are checked.
  if (!args.band_part.empty()) return run_band_render(args, err, sound);
  if (auto refused = check_options(args)) return refused;

  Music music;
  // The music is read before any output is opened, so a refused input opens no file.
  if (auto failed = read_music(args, sound, music)) return failed;
  Outputs outputs;
  // The outputs are opened before the render, so an unwritable target is found without waiting for
  // the render.
  if (auto failed = open_outputs(args, outputs)) return failed;
  std::vector<std::string> warnings = music_warnings(args, music, err);

  Rendering done;
  if (auto failed = render_music(args, sound, music, done, outputs.load_report)) return failed;
  auto& piece = done.piece;
  // Levelling cannot fail; its gain, if any, goes to the report.
  const std::optional<double> gain_db = level_piece(args, piece, warnings, err);
  if (auto failed = write_piece(args, piece, warnings, outputs.audio)) return failed;

  // The 1e-9 floor prevents a division by zero. Example: 60 s of audio rendered in 2 s gives 30.
  const double realtime_factor = piece.duration_seconds / std::fmax(done.seconds, 1e-9);
  if (args.report) {
    if (auto failed = write_report(args, music, done, realtime_factor, gain_db, warnings,
                                   outputs.report)) {
      return failed;
    }
  }
  // Nothing reaches the targets before this commit, so a failure at any earlier step leaves every
  // old file as it was.
  if (auto failed = commit_outputs(args, outputs)) return failed;
  // Warnings are printed only after a successful commit, so a failed run shows just its error.
  for (const auto& w : warnings) std::fprintf(err, "warning: %s\n", w.c_str());
  if (args.sound.verbose) print_summary(piece, done.seconds, realtime_factor, err);
  return std::nullopt;
}

}  // namespace fretverra
