// The amplifier's loudness trim: the reference phrase, the K-weighted level, the trim key, the
// process-wide memory caches and the per-user trim cache files.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amp/param_getter.h"

namespace tubeverra {

// (output trim, DI gain).
using TrimPair = std::pair<double, double>;

// The K-weighted level of a signal in dB, without gating or offset (-300 dB for silence or an
// empty signal); only differences of it mean anything.
double loudness(std::span<const double> x, double rate);

// The text that names one trim: every amplifier row but amp_on and amp_level, pickup_level and
// the rate, in the key number form.
std::string trim_key(const ParamGetter& get, double rate);

// The trim file's path for a key: the per-user cache folder "tubeverra-trim", 16 hexadecimal
// digits of the key and the program file's size and write time, ".trim". None when the program
// file's metadata or the folder cannot be had.
std::optional<std::filesystem::path> trim_file(std::string_view key);

// The file's bytes for a key and its pair.
std::string trim_file_bytes(std::string_view key, TrimPair pair);
// The pair a file's bytes hold for the key, when the file is accepted: the key line exactly,
// key length + 17 bytes, and both numbers finite and within the sane range.
std::optional<TrimPair> accept_trim_file(std::string_view bytes, std::string_view key);
// Whether a trim or DI gain is usable: finite and within 1e-6 .. 1e6 (±120 dB).
bool sane_gain(double g);

// Reads and writes the trim file of a key; failures give nothing / are ignored.
std::optional<TrimPair> read_trim_file(std::string_view key);
void write_trim_file(std::string_view key, TrimPair pair);

namespace kept {
// The process-wide trim memory cache.
std::optional<TrimPair> find(const std::string& key);
void store(const std::string& key, TrimPair pair);
}  // namespace kept

namespace reference_phrase {
// 1.6 s of a dry plucked test signal at the rate: a strummed chord, a run and a bass line; made
// once per rate and process.
std::shared_ptr<const std::vector<double>> get(double rate);
// The phrase computed afresh (the cache's filler).
std::vector<double> make(double rate);
}  // namespace reference_phrase

}  // namespace tubeverra
