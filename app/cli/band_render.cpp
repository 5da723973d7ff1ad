#include "app/cli/band_render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "app/audio/audio_file.h"
#include "app/cli/levels.h"
#include "app/player/limit_as_live.h"
#include "base/db.h"
#include "base/numfmt.h"
#include "dsp/levelling.h"

namespace fretverra {
namespace {

using fretverra_core::loudness::level_number;

constexpr std::size_t MAX_PARTS = 4;

// A rendered part and its band level as a gain.
struct Part {
  const BandPart* band = nullptr;
  float level = 1.0f;
  fretverra_core::render::Rendered piece;
};

float level_gain(float db) { return static_cast<float>(verra::db_to_gain(db)); }

}  // namespace

SoundArgs part_sound(const RenderArgs& args, std::uint8_t channel) {
  SoundArgs s = args.sound;
  for (const auto& [ch, name] : args.part_preset) {
    if (ch != channel) continue;
    s.preset = name;
    s.preset_file.reset();
  }
  return s;
}

namespace {

// The parts asked for: at most four, no channel twice, the files apart from the input and each
// other.
Outcome check_parts(const RenderArgs& args) {
  const auto& bands = args.band_part;
  if (bands.size() > MAX_PARTS) {
    return Failure{1, std::to_string(bands.size()) + " parts: at most 4"};
  }
  for (std::size_t i = 1; i < bands.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (bands[i].channel == bands[j].channel) {
        return Failure{1, "channel " + std::to_string(bands[i].channel) + " is given twice"};
      }
    }
  }
  std::vector<std::filesystem::path> files;
  files.reserve(bands.size());
  for (const auto& b : bands) files.push_back(b.file);
  if (auto s = check_outputs(args.input, files); !s) return Failure{2, s.error()};
  if (auto refused = refuse_tail(args.max_tail)) return Failure{1, std::move(*refused)};
  return std::nullopt;
}

// Every part's file opened as a temporary before anything renders, so that one that cannot be
// written is found at once.
Outcome open_part_files(const RenderArgs& args, std::vector<verra::AtomicOutput>& files) {
  files.resize(args.band_part.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& path = args.band_part[i].file;
    if (auto ec = files[i].open(path)) {
      return Failure{2, "cannot write " + path.string() + ": " + ec.message()};
    }
  }
  return std::nullopt;
}

// One part: its channel's events rendered with its own sound and packaged; a channel without
// notes adds a warning.
Outcome render_part(const RenderArgs& args, const SoundSource& sound,
                    const Performance& performance, const BandPart& band,
                    std::vector<std::string>& warnings, std::uint64_t& total_notes,
                    std::vector<Part>& parts) {
  const std::uint32_t rate = args.rate;
  const double tail = std::fmax(args.max_tail, 0.0);
  auto parsed = read_events(performance, args.input, static_cast<std::uint8_t>(band.channel - 1));
  if (!parsed) return Failure{1, parsed.error()};
  const auto& events = parsed->events;
  if (auto s = fretverra_core::stream::check_render_length(events, tail); !s) {
    return Failure{1, s.error()};
  }
  const std::uint64_t notes = count_notes(events);
  if (notes == 0) warnings.push_back("no notes on channel " + std::to_string(band.channel));
  total_notes += notes;

  const SoundArgs part_args = part_sound(args, band.channel);
  auto params = sound.params(part_args);
  if (!params) return Failure{1, params.error()};
  auto engine = sound.engine(part_args, *params, static_cast<double>(rate));
  if (!engine) return Failure{1, engine.error()};
  auto channels = render_offline_timed(**engine, events, rate, tail, nullptr);
  engine->reset();
  parts.push_back(
      {&band, level_gain(band.level_db),
       fretverra_core::stream::package(std::move(channels), last_time(events), notes, rate)});
  return std::nullopt;
}

// Mixes the parts (sample 0 of each at time 0, each at its band level) through the live
// limiter, and gives every part, brought to the longest's length, the gain the limiter gave
// the sum. The sum is made and limited a stretch at a time (a whole number of the limiter's
// blocks), so no copy of the whole band is held. The limiter's deepest reduction in dB.
float limit_together(std::vector<Part>& parts, std::uint32_t rate) {
  std::size_t longest = 0;
  for (const auto& p : parts) longest = std::max(longest, p.piece.left.size());
  for (auto& p : parts) {
    p.piece.left.resize(longest, 0.0f);
    p.piece.right.resize(longest, 0.0f);
    p.piece.duration_seconds = static_cast<double>(longest) / static_cast<double>(rate);
  }
  auto limiter = player::live_limiter(rate);
  const std::size_t delay = limiter.lookahead();
  constexpr std::size_t STRETCH = 32 * 128;
  std::vector<float> sum_left(STRETCH), sum_right(STRETCH), gains(STRETCH);
  float reduction = 0.0f;
  const std::size_t total = longest + delay;
  for (std::size_t at = 0; at < total; at += STRETCH) {
    const std::size_t len = std::min(STRETCH, total - at);
    std::fill_n(sum_left.begin(), len, 0.0f);
    std::fill_n(sum_right.begin(), len, 0.0f);
    std::fill_n(gains.begin(), len, 1.0f);
    for (const auto& p : parts) {
      for (std::size_t i = at; i < std::min(at + len, longest); ++i) {
        sum_left[i - at] += p.piece.left[i] * p.level;
        sum_right[i - at] += p.piece.right[i] * p.level;
      }
    }
    const auto span = [len](std::vector<float>& v) { return std::span<float>(v.data(), len); };
    reduction = std::fmax(reduction, player::limit_in_blocks(limiter, span(sum_left),
                                                             span(sum_right),
                                                             player::LIVE_INPUT_GAIN, span(gains)));
    // The gain of sum frame g belongs to part frame g - delay (the limiter's look-ahead).
    for (std::size_t g = std::max(at, delay); g < at + len; ++g) {
      const std::size_t i = g - delay;
      for (auto& p : parts) {
        p.piece.left[i] = p.piece.left[i] * (gains[g - at] * p.level);
        p.piece.right[i] = p.piece.right[i] * (gains[g - at] * p.level);
      }
    }
  }
  return reduction;
}

// Each part's peak, its clipping warning for integer files, and its file; the files replace
// their targets together or not at all.
Outcome write_parts(const RenderArgs& args, std::vector<Part>& parts,
                    std::vector<verra::AtomicOutput>& files, std::vector<std::string>& warnings) {
  const bool integer_files = args.format != Format::F32;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto& p = parts[i];
    p.piece.peak_dbfs = peak_dbfs(p.piece.left, p.piece.right);
    if ((integer_files || is_flac_name(p.band->file)) && p.piece.peak_dbfs > 0.0) {
      warnings.push_back("channel " + std::to_string(p.band->channel) + "'s file clips (peak " +
                         level_number(p.piece.peak_dbfs, 1, true) + " dBFS)");
    }
    if (auto s = write_audio(files[i], p.piece.left, p.piece.right, p.piece.rate, args.format);
        !s) {
      return Failure{2, "cannot write " + p.band->file.string() + ": " + s.error()};
    }
    p.piece.left = {};
    p.piece.right = {};
  }
  std::vector<verra::AtomicOutput*> all;
  all.reserve(files.size());
  for (auto& f : files) all.push_back(&f);
  std::size_t at = 0;
  if (auto ec = verra::commit_all(all, &at)) {
    return Failure{2, "cannot write " + args.band_part[at].file.string() + ": " + ec.message()};
  }
  return std::nullopt;
}

void print_band_summary(const std::vector<Part>& parts, std::uint64_t total_notes, float reduction,
                        double band_seconds, std::FILE* err) {
  std::string described;
  for (const auto& p : parts) {
    if (!described.empty()) described += ", ";
    described += "channel " + std::to_string(p.band->channel) + " at " +
                 level_number(p.band->level_db, 1, true) + " dB";
  }
  std::fprintf(err,
               "%zu parts (%s), %llu notes, together through the live limiter: it took at "
               "most %s dB; %ss\n",
               parts.size(), described.c_str(), static_cast<unsigned long long>(total_notes),
               level_number(reduction, 1, false).c_str(),
               verra::fmt_fixed(band_seconds, 2).c_str());
}

}  // namespace

Outcome run_band_render(const RenderArgs& args, std::FILE* err, const SoundSource& sound) {
  if (auto refused = check_parts(args)) return refused;
  auto performance = read_performance(args.input);
  if (!performance) return Failure{1, performance.error()};
  std::vector<verra::AtomicOutput> files;
  if (auto failed = open_part_files(args, files)) return failed;

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> warnings;
  std::uint64_t total_notes = 0;
  std::vector<Part> parts;
  for (const auto& band : args.band_part) {
    if (auto failed = render_part(args, sound, *performance, band, warnings, total_notes, parts)) {
      return failed;
    }
  }
  performance = Performance{};

  const float reduction = limit_together(parts, args.rate);
  const double band_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (auto failed = write_parts(args, parts, files, warnings)) return failed;
  for (const auto& w : warnings) std::fprintf(err, "warning: %s\n", w.c_str());
  if (args.sound.verbose) print_band_summary(parts, total_notes, reduction, band_seconds, err);
  return std::nullopt;
}

}  // namespace fretverra
