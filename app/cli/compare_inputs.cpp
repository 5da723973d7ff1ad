/*
 * Prepares the compare pieces from the command line's paths. collect expands folders into their
 * .wav and .flac files, group sorts files into pieces by a "piece_N_label" name or else into one
 * set called "files", and find_midi looks for a MIDI file beside a piece. load decodes and
 * resamples each audio version, takes the shortest as the loop length, optionally matches
 * loudness, and records each version's gain change and outline before building the looping clip
 * engine. A MIDI version gets a silent clip, so the engine has one clip per version in set order;
 * list runs the same load per piece and prints it.
 */
#include "app/cli/compare_inputs.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/audio/decode.h"
#include "base/convert.h"
#include "base/db.h"
#include "base/numfmt.h"
#include "base/text.h"
#include "dsp/levelling.h"

namespace fretverra::compare {
namespace fs = std::filesystem;
namespace {

bool has_extension(const fs::path& p, std::initializer_list<std::string_view> wanted) {
  std::string ext = p.extension().string();
  if (ext.empty()) return false;
  // Compared without the dot and lower-cased, so "take.WAV" matches "wav".
  ext = verra::ascii_lower(std::string_view(ext).substr(1));
  return std::find(wanted.begin(), wanted.end(), ext) != wanted.end();
}

std::vector<std::string> split_words(const std::string& stem) {
  std::vector<std::string> words;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = stem.find('_', from);
    // Every underscore splits, so doubled ones give empty words: "a__b" gives "a", "", "b".
    words.push_back(stem.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return words;
    from = at + 1;
  }
}

std::string join(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '_';
    out += words[i];
  }
  return out;
}

// The regular files of a folder whose extension is one of `wanted`, in the listing's order.
std::vector<fs::path> files_in(const fs::path& folder, std::initializer_list<std::string_view> wanted,
                               std::error_code& ec) {
  std::vector<fs::path> found;
  fs::directory_iterator it(folder, ec);
  // An iteration error ends the loop and stays in ec for the caller.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // An entry whose type cannot be read is skipped, not reported.
    std::error_code kind;
    if (it->is_regular_file(kind) && has_extension(it->path(), wanted)) found.push_back(it->path());
  }
  return found;
}

bool all_digits(const std::string& w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// (piece, label) of a stem that fits "piece_N_label".
std::optional<std::pair<std::string, std::string>> piece_and_label(const std::string& stem) {
  const auto w = split_words(stem);
  if (w.size() < 3) return std::nullopt;
  // The first all-digit word that is neither first nor last splits the stem: "song_mix_2_warm"
  // gives piece "song_mix" and label "2 warm".
  for (std::size_t i = 1; i + 1 < w.size(); ++i) {
    if (all_digits(w[i])) return std::pair{join(w, 0, i), w[i] + " " + join(w, i + 1, w.size())};
  }
  return std::nullopt;
}

// The RMS level of a clip, at least 1e-12.
double rms(const clips::Clip& c) {
  double sum = 0.0;
  for (float v : c.left) sum += static_cast<double>(v) * v;
  for (float v : c.right) sum += static_cast<double>(v) * v;
  // Counted per frame of the left channel; the 1e-12 floor keeps the later log and division
  // finite.
  const double n = static_cast<double>(std::max<std::size_t>(c.left.size(), 1));
  return std::max(std::sqrt(sum / (2.0 * n)), 1e-12);
}

}  // namespace

verra::Result<std::vector<fs::path>> collect(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> found = files_in(path, {"wav", "flac"}, ec);
      if (ec) return verra::err(path.string() + ": " + ec.message());
      // Folder files are sorted by native path, since the listing's order is not fixed.
      std::sort(found.begin(), found.end(),
                [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
      files.insert(files.end(), found.begin(), found.end());
    } else if (fs::is_regular_file(path, ec)) {
      files.push_back(path);
    } else {
      return verra::err(path.string() + ": not found");
    }
  }
  // Counted after folders are expanded, so one folder of two files is enough.
  if (files.size() < 2) return verra::err("give at least two audio files (or a folder holding them)");
  return files;
}

std::vector<Set> group(const std::vector<fs::path>& files) {
  std::vector<Set> sets;
  bool fits = true;
  for (const fs::path& file : files) {
    const auto pl = piece_and_label(file.stem().string());
    if (!pl) {
      fits = false;
      break;
    }
    // Files of one piece gather in the order given, even when not next to each other.
    auto set = std::find_if(sets.begin(), sets.end(), [&](const Set& s) { return s.name == pl->first; });
    if (set == sets.end()) {
      sets.push_back(Set{pl->first, {}, std::nullopt});
      set = sets.end() - 1;
    }
    set->versions.push_back(Version{pl->second, file});
  }
  // Names are used only if every file fits and every piece has two versions; "a_1_x", "a_2_y",
  // "b_1_z" fall back to one set labelled by stem since b has one.
  if (fits && std::all_of(sets.begin(), sets.end(), [](const Set& s) { return s.versions.size() >= 2; }))
    return sets;
  Set all{"files", {}, std::nullopt};
  for (const fs::path& file : files) all.versions.push_back(Version{file.stem().string(), file});
  return {std::move(all)};
}

std::optional<fs::path> find_midi(const Set& set) {
  if (set.versions.empty()) return std::nullopt;
  fs::path folder = set.versions.front().path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const std::vector<fs::path> candidates = files_in(folder, {"mid", "midi"}, ec);
  if (ec) return std::nullopt;
  const std::string name = verra::ascii_lower(set.name);
  // A MIDI file named like the piece wins, ignoring case; otherwise a lone MIDI file in the folder
  // is used.
  for (const fs::path& c : candidates)
    if (verra::ascii_lower(c.stem().string()) == name) return c;
  if (candidates.size() == 1) return candidates.front();
  return std::nullopt;
}

void match_levels(std::vector<clips::Clip>& clips, double rate) {
  std::vector<double> gains;
  double loudest = 0.0;
  for (const clips::Clip& c : clips) {
    // Each clip's gain brings its A-weighted level to MATCH_LEVEL_DB.
    const double g = verra::db_to_gain(MATCH_LEVEL_DB - clips::a_weighted_db(c, rate));
    float peak = 0.0f;
    for (const auto* ch : {&c.left, &c.right})
      for (float v : *ch)
        if (!std::isnan(v)) peak = std::max(peak, std::fabs(v));
    loudest = std::max(loudest, static_cast<double>(peak) * g);
    gains.push_back(g);
  }
  // All gains are scaled together so the loudest peak after gain is PEAK_AFTER_MATCH, keeping
  // clips equal to each other.
  if (loudest > 0.0)
    for (double& g : gains) g *= PEAK_AFTER_MATCH / loudest;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const float g = static_cast<float>(gains[k]);
    for (auto* ch : {&clips[k].left, &clips[k].right})
      for (float& v : *ch) v *= g;
  }
}

std::vector<float> outline(const std::vector<const clips::Clip*>& clips, uint64_t frames) {
  std::vector<float> out(OUTLINE_COLUMNS, 0.0f);
  if (frames == 0 || clips.empty()) return out;
  for (uint64_t c = 0; c < OUTLINE_COLUMNS; ++c) {
    const uint64_t s = frames * c / OUTLINE_COLUMNS;
    const uint64_t e = std::min(frames, std::max(s + 1, frames * (c + 1) / OUTLINE_COLUMNS));
    double sum = 0.0;
    for (const clips::Clip* clip : clips) {
      for (uint64_t i = s; i < e; ++i) {
        // Every clip has at least `frames` samples per channel, as load takes frames as the
        // shortest.
        const double l = clip->left[i], r = clip->right[i];
        sum += l * l + r * r;
      }
    }
    out[c] = static_cast<float>(
        std::sqrt(sum / (static_cast<double>(e - s) * static_cast<double>(clips.size()) * 2.0)));
  }
  return out;
}

verra::Result<Loaded> load(const Set& set, double rate, bool match) {
  std::vector<clips::Clip> clips;
  for (const Version& v : set.versions) {
    // A version whose path is the MIDI file has no audio to decode.
    if (set.midi && v.path == *set.midi) continue;
    auto decoded = fretverra_core::audio::decode(v.path);
    if (!decoded) return verra::err(decoded.error());
    if (!fretverra_core::audio::finite_samples(decoded->samples)) {
      return verra::err(fretverra_core::audio::not_finite(v.path));
    }
    clips.push_back(fretverra_core::audio::resample(*decoded, rate));
  }
  uint64_t frames = 0;
  for (std::size_t k = 0; k < clips.size(); ++k) {
    const uint64_t n = std::min(clips[k].left.size(), clips[k].right.size());
    frames = k == 0 ? n : std::min(frames, n);
  }
  if (clips.empty() || frames == 0) return verra::err(set.name + ": an audio file is empty");

  Loaded loaded;
  std::vector<double> before;
  before.reserve(clips.size());
  for (const clips::Clip& c : clips) before.push_back(rms(c));
  if (match) match_levels(clips, rate);
  for (std::size_t k = 0; k < clips.size(); ++k) {
    // Gain in dB from the RMS before to after matching; 0 when matching is off.
    loaded.gains_db.push_back(20.0 * std::log10(rms(clips[k]) / before[k]));
    loaded.outlines.push_back(outline({&clips[k]}, frames));
  }
  if (set.midi) {
    std::vector<const clips::Clip*> all;
    all.reserve(clips.size());
    for (const clips::Clip& c : clips) all.push_back(&c);
    // The MIDI version's outline combines all audio versions and its clip is silence, so only the
    // MIDI instrument is heard.
    loaded.outlines.push_back(outline(all, frames));
    clips::Clip silent;
    silent.left.assign(frames, 0.0f);
    silent.right.assign(frames, 0.0f);
    silent.rate = clips.front().rate;
    clips.push_back(std::move(silent));
    loaded.gains_db.push_back(0.0);
  }
  loaded.control.length = frames;
  // Half a second between loops: 24000 frames at 48000 Hz.
  loaded.control.gap = verra::sat_cast<uint64_t>(rate * 0.5);
  loaded.engine = std::make_unique<clips::ClipEngine>(std::move(clips), loaded.control);
  return loaded;
}

std::string time_text(uint64_t frames, double rate) {
  const double seconds = static_cast<double>(frames) / rate;
  // Rounded to tenths before splitting, so 59.96 s reads 1:00.0, not 0:60.0.
  const uint64_t tenths = verra::round_sat<uint64_t>(seconds * 10.0);
  const uint64_t minutes = tenths / 600, rest = tenths % 600;
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%llu", static_cast<unsigned long long>(minutes),
                static_cast<unsigned long long>(rest / 10), static_cast<unsigned long long>(rest % 10));
  return text;
}

verra::Status list(const std::vector<Set>& sets, double rate, bool match, std::FILE* out) {
  for (const Set& set : sets) {
    auto loaded = load(set, rate, match);
    if (!loaded) return verra::err(loaded.error());
    std::fprintf(out, "%s  (%s)\n", set.name.c_str(), time_text(loaded->control.length, rate).c_str());
    for (std::size_t i = 0; i < set.versions.size(); ++i) {
      const double gain = i < loaded->gains_db.size() ? loaded->gains_db[i] : 0.0;
      std::fprintf(out, "  %zu  %s %s dB  %s\n", i + 1, verra::pad_right(set.versions[i].label, 24).c_str(),
                   verra::pad_left(fretverra_core::loudness::level_number(gain, 1, true), 5).c_str(),
                   set.versions[i].path.string().c_str());
    }
    std::fflush(out);
  }
  return {};
}

}  // namespace fretverra::compare
