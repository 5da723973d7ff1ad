#include "app/cli/loudness.h"

#include <nlohmann/json.hpp>

#include "app/audio/decode.h"
#include "app/cli/json_document.h"
#include "app/cli/levels.h"
#include "base/numfmt.h"
#include "dsp/levelling.h"
#include "dsp/loudness.h"

namespace fretverra {
namespace {

using nlohmann::json;
namespace loud = fretverra_core::loudness;

// Width of the name column.
constexpr std::size_t NAME_WIDTH = 44;

void write(const std::string& text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

std::string file_line(const std::string& name, double lufs, double true_peak) {
  return verra::pad_right(name, NAME_WIDTH) + " " +
         verra::pad_left(loud::level_number(lufs, 1, false), 6) + " LUFS   true peak " +
         verra::pad_left(loud::level_number(true_peak, 1, true), 5) + " dB   peak over loudness " +
         verra::pad_left(loud::level_number(true_peak - lufs, 1, false), 4) + " dB\n";
}

json levelled_json(const std::optional<loud::Levelled>& l) {
  if (!l) return nullptr;
  return {{"gain", l->gain},
          {"limited", l->limited},
          {"limited_share", l->limited_share},
          {"lufs", l->lufs},
          {"true_peak", l->true_peak}};
}

// The reader's reason without the path it puts in front.
std::string reason(const std::filesystem::path& path, const std::string& message) {
  const std::string prefix = path.string() + ": ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// A file's figures.
struct Figures {
  double lufs = 0.0;
  double true_peak = 0.0;
  double seconds = 0.0;
  bool cut_short = false;
  std::optional<loud::Levelled> levelled;
};

// Each piece split into its channels and measured as it comes.
class MeterSink final : public fretverra_core::audio::PieceSink {
 public:
  void start(std::uint32_t rate, std::uint64_t) override {
    // A second pass (or a FLAC file read again before any piece) keeps the meter.
    if (!meter) meter.emplace(static_cast<double>(rate));
  }
  void take(std::span<const float> stereo) override {
    // The meter is given finite numbers only; the file is refused after its last piece.
    finite = finite && fretverra_core::audio::finite_samples(stereo);
    if (!finite) return;
    const std::size_t n = stereo.size() / 2;
    left.resize(n);
    right.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = stereo[2 * i];
      right[i] = stereo[2 * i + 1];
    }
    meter->add(left, right);
  }
  std::optional<loud::Meter> meter;
  bool finite = true;  // every sample so far a finite number

 private:
  std::vector<float> left, right;
};

// Measured as the file is decoded, never held whole. The true peak may take the file again.
verra::Result<Figures> measure_in_pieces(const std::filesystem::path& path) {
  MeterSink sink;
  auto got = fretverra_core::audio::decode_pieces(path, sink);
  if (!got) return verra::err(got.error());
  if (!sink.finite) return verra::err(fretverra_core::audio::not_finite(path));
  if (!sink.meter) sink.meter.emplace(static_cast<double>(got->rate));
  while (!sink.meter->finish()) {
    if (auto again = fretverra_core::audio::decode_pieces(path, sink); !again) {
      return verra::err(again.error());
    }
  }
  const double rate = got->rate;
  Figures f;
  f.lufs = sink.meter->integrated();
  f.true_peak = sink.meter->true_peak_db();
  f.seconds = double(sink.meter->frames()) / rate;
  f.cut_short = got->cut_short;
  return f;
}

// Decoded whole, measured and levelled to `to` LUFS (the levelling needs the whole file).
verra::Result<Figures> measure_and_level(const std::filesystem::path& path, double to) {
  auto decoded = fretverra_core::audio::decode(path);
  if (!decoded) return verra::err(decoded.error());
  if (!fretverra_core::audio::finite_samples(decoded->samples)) {
    return verra::err(fretverra_core::audio::not_finite(path));
  }
  const double rate = decoded->rate;
  // At the file's own rate this only splits the channels; the interleaved list goes at once.
  auto clip = fretverra_core::audio::resample(*decoded, rate);
  decoded->samples = {};
  std::vector<float>& left = clip.left;
  std::vector<float>& right = clip.right;
  Figures f;
  f.cut_short = decoded->cut_short;
  f.lufs = loud::integrated(left, right, rate);
  f.true_peak = loud::true_peak_db(left, right);
  f.seconds = double(left.size()) / rate;
  f.levelled = loud::level_to(left, right, rate, to);
  return f;
}

}  // namespace

namespace loudness_cli {

std::string shown_name(const std::filesystem::path& path) {
  // The last component that names something: trailing separators and "." are passed over,
  // while ".." (or nothing at all) leaves no name.
  std::string last;
  for (const auto& part : path) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    last = p;
  }
  if (last == ".." || last == "/") return {};
  // Through the JSON writer, which replaces bytes that are not UTF-8.
  return json::parse(json(last).dump(-1, ' ', false, json::error_handler_t::replace))
      .get<std::string>();
}

}  // namespace loudness_cli

Outcome measure_loudness(const LoudnessArgs& args, std::FILE* out, std::FILE* err) {
  if (args.to) {
    if (auto refused = refuse_loudness_level("--to", *args.to)) return Failure{1, *refused};
  }
  json files = json::array();
  for (const auto& path : args.files) {
    auto figures = args.to ? measure_and_level(path, *args.to) : measure_in_pieces(path);
    if (!figures) return Failure{1, path.string() + ": " + reason(path, figures.error())};
    if (figures->cut_short) {
      std::fprintf(err,
                   "warning: %s: the file is cut short or damaged; measuring the audio before "
                   "that\n",
                   path.string().c_str());
    }
    const double lufs = figures->lufs;
    const double true_peak = figures->true_peak;
    const double seconds = figures->seconds;
    const std::optional<loud::Levelled>& levelled = figures->levelled;

    if (args.json) {
      files.push_back({{"file", path.string()},
                       {"levelled", levelled_json(levelled)},
                       {"lufs", lufs},
                       {"seconds", seconds},
                       {"true_peak", true_peak}});
    } else {
      std::string lines = file_line(loudness_cli::shown_name(path), lufs, true_peak);
      if (levelled) lines += verra::pad_right("", NAME_WIDTH) + " " + levelled->says() + "\n";
      write(lines, out);
    }
  }
  if (args.json) write(cli::json_document(files), out);
  return std::nullopt;
}

}  // namespace fretverra
