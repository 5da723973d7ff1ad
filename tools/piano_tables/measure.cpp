// Measuring a grand piano's recorded roots: string laws, partial levels and two-stage decays.
#include "tools/piano_tables/measure.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "dsp/fft.h"
#include "tools/piano_tables/fit.h"

namespace piano_tables {

namespace {

constexpr std::size_t FRAME = 4096, HOP = 1024;
constexpr double TOP_HZ = 11000.0;
constexpr double HEARD_DB = 60.0;
constexpr std::size_t WORKERS = 4;

// Power spectrum of both channels over one Hann-windowed frame starting at `at`.
std::vector<double> power(const std::vector<float>& l, const std::vector<float>& r, std::size_t at,
                          std::size_t n) {
  // Aligned buffers every time: the transform then takes the same path, and a rerun gives the
  // same bits.
  verra::dsp::AlignedVec<double> in(n);
  verra::dsp::AlignedVec<verra::dsp::cf64> out(n / 2 + 1);
  std::vector<double> p(n / 2 + 1, 0.0);
  for (const std::vector<float>* ch : {&l, &r}) {
    if (ch->empty()) continue;
    for (std::size_t i = 0; i < n; ++i) {
      double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
      in[i] = at + i < ch->size() ? w * (*ch)[at + i] : 0.0;
    }
    verra::dsp::fft_r2c(n, in.data(), out.data());
    for (std::size_t k = 0; k < p.size(); ++k) p[k] += std::norm(out[k]);
  }
  return p;
}

// The strongest bin within ±half_width Hz of f, with parabolic interpolation; frequency and
// power in dB.
std::pair<double, double> peak(const std::vector<double>& p, double rate, std::size_t n, double f,
                               double half_width) {
  double bin = rate / double(n);
  std::size_t lo = std::size_t(std::max(1.0, (f - half_width) / bin));
  std::size_t hi = std::min(p.size() - 2, std::size_t((f + half_width) / bin) + 1);
  std::size_t k = lo;
  for (std::size_t i = lo; i <= hi; ++i)
    if (p[i] > p[k]) k = i;
  double a = 10 * std::log10(p[k - 1] + 1e-30), b = 10 * std::log10(p[k] + 1e-30),
         c = 10 * std::log10(p[k + 1] + 1e-30);
  double d = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  d = std::clamp(d, -0.5, 0.5);
  return {(double(k) + d) * bin, b - 0.25 * (a - c) * d};
}

}  // namespace

nlohmann::json measure_root(const std::vector<float>& l, const std::vector<float>& r, double rate,
                            int key, int correction) {
  const double nominal = 440.0 * std::exp2((key - 69) / 12.0) * std::exp2(-correction / 1200.0);
  const std::size_t N = 1 << 16;
  const std::size_t start = std::size_t(0.02 * rate);
  std::vector<double> spec = power(l, r, start, N);
  // Partials near n·f1·√(1 + B·n²), with f1 and B refitted as they are found, through the
  // partials heard: those within HEARD_DB of the strongest so far (a peak under that is noise
  // and would pull the law off).
  StringLaw law{nominal, 0.0};
  std::vector<double> ns, fs, levels, heard_n, heard_f;
  double strongest = -INFINITY;
  for (int n = 1; law.at(n) < std::min(TOP_HZ, 0.45 * rate) && n <= 343; ++n) {
    auto [f, db] = peak(spec, rate, N, law.at(n), std::min(0.25 * nominal, 0.03 * law.at(n) + 2.0));
    ns.push_back(n);
    fs.push_back(f);
    levels.push_back(db);
    strongest = std::max(strongest, db);
    if (db < strongest - HEARD_DB) continue;
    heard_n.push_back(n);
    heard_f.push_back(f);
    if (heard_n.size() >= 4)
      if (auto refit = fit_law(heard_n, heard_f)) law = *refit;
  }
  // The treble: too few partials heard for the law to be refitted on the way. Refit it through
  // the ones heard (three or more: f1 and B, when B comes out positive; else f1 alone, B kept at
  // 0), find the partials again along it, and again while that hears more of them.
  bool treble = false;
  for (int round = 0; round < 3 && heard_n.size() < 4 && !heard_n.empty(); ++round) {
    std::optional<StringLaw> refit;
    if (heard_n.size() >= 3) refit = fit_law(heard_n, heard_f);
    if (!refit || !(refit->B > 0)) {
      double nf = 0, nn = 0;
      for (std::size_t i = 0; i < heard_n.size(); ++i)
        nf += heard_n[i] * heard_f[i], nn += heard_n[i] * heard_n[i];
      refit = StringLaw{nf / nn, 0.0};
    }
    law = *refit;
    const std::size_t before = heard_n.size();
    heard_n.clear();
    heard_f.clear();
    strongest = -INFINITY;
    for (std::size_t i = 0; i < ns.size(); ++i) {
      auto [f, db] =
          peak(spec, rate, N, law.at(ns[i]), std::min(0.25 * nominal, 0.03 * law.at(ns[i]) + 2.0));
      fs[i] = f;
      levels[i] = db;
      strongest = std::max(strongest, db);
    }
    for (std::size_t i = 0; i < ns.size(); ++i)
      if (levels[i] >= strongest - HEARD_DB) {
        heard_n.push_back(ns[i]);
        heard_f.push_back(fs[i]);
      }
    treble = true;
    if (heard_n.size() <= before) break;
  }
  if (treble && heard_n.size() >= 3)
    if (auto last = fit_law(heard_n, heard_f); last && last->B > 0) law = *last;
  std::vector<double> sorted;
  for (std::size_t i = 0; i < heard_n.size(); ++i)
    sorted.push_back(std::fabs(1200 * std::log2(heard_f[i] / law.at(heard_n[i]))));
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  double top = *std::max_element(levels.begin(), levels.end());

  // Each partial's level course over frames, and its two-stage fit.
  std::size_t len = std::max(l.size(), r.size());
  std::vector<std::vector<double>> frames;
  std::vector<double> times;
  // At most about 100 frames over the recording: enough to tell the two stages apart.
  const std::size_t hop = std::max(HOP, (len - start) / 100);
  // Each frame's time is its centre's from the sample's start (the strike), so the fitted
  // stages hold from there.
  for (std::size_t at = start; at + FRAME <= len; at += hop) {
    frames.push_back(power(l, r, at, FRAME));
    times.push_back((double(at) + 0.5 * double(FRAME)) / rate);
  }
  nlohmann::json partials = nlohmann::json::array();
  for (std::size_t i = 0; i < ns.size(); ++i) {
    std::vector<double> t, y;
    double first = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
      double db = peak(frames[j], rate, FRAME, fs[i], 1.5 * rate / FRAME).second;
      if (j == 0) first = db;
      if (db < first - 60.0) break;  // the noise floor ends what the recording tells
      t.push_back(times[j]);
      y.push_back(db);
    }
    nlohmann::json decay = nullptr;
    if (auto fit = fit_two_stage(t, y))
      decay = {{"sigma_after", fit->sigma_after},
               {"prompt_ratio", fit->prompt_ratio},
               {"after_db", fit->after_db}};
    const std::optional<double> late = late_slope(t, y);
    partials.push_back({{"n", ns[i]},
                        {"freq", fs[i]},
                        {"amp_db", levels[i] - top},
                        {"decay", decay},
                        {"late_db_s", late ? nlohmann::json(*late) : nlohmann::json(nullptr)}});
  }
  return {{"f1", law.f1},
          {"B", law.B},
          {"cents_median", sorted[sorted.size() / 2]},
          {"partials", partials}};
}

const sf2::Preset* find_preset(const sf2::File& file, int program) {
  for (const sf2::Preset& p : file.presets)
    if (p.bank == 0 && p.program == program) return &p;
  return nullptr;
}

double fixed(double x, int places) {
  const double s = std::pow(10.0, places);
  const double v = std::round(x * s) / s;
  return v == 0 ? 0.0 : v;
}

double decimal(double x, int places) {
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, places);
  double v = x;
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, v);
  return v == 0 ? 0.0 : v;
}

void parallel_each(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  const std::size_t threads_wanted =
      std::min<std::size_t>({WORKERS, std::max(1u, std::thread::hardware_concurrency()), count});
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < threads_wanted; ++k) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
}

std::pair<std::vector<float>, std::vector<float>> channels(const sf2::File& file,
                                                           const sf2::SampleHeader& s) {
  std::vector<float> left = file.frames(s), right;
  if (s.type == 4 && s.link < file.samples.size()) right = file.frames(file.samples[s.link]);
  return {std::move(left), std::move(right)};
}

std::vector<RootJob> root_jobs(const sf2::File& file, const sf2::Preset& preset,
                               std::span<const int> layers) {
  std::vector<RootJob> jobs;
  std::map<std::pair<int, int>, bool> done;
  for (int layer : layers)
    for (const sf2::Zone& z : preset.zones) {
      if (layer < z.vel_lo || layer > z.vel_hi || z.sample >= file.samples.size()) continue;
      const sf2::SampleHeader& s = file.samples[z.sample];
      if (s.type == 2) continue;  // a right channel comes with its left
      if (done[{s.root_key, layer}]) continue;
      done[{s.root_key, layer}] = true;
      jobs.push_back(RootJob{&s, layer});
    }
  return jobs;
}

nlohmann::json measure_preset(const sf2::File& file, const sf2::Preset& preset,
                              std::span<const int> layers, std::string_view source,
                              std::string_view licence, const Progress& progress) {
  const std::vector<RootJob> jobs = root_jobs(file, preset, layers);
  // The roots on a few threads, each into its own slot: the document keeps the jobs' order.
  std::vector<nlohmann::json> slots(jobs.size());
  std::mutex told;
  parallel_each(jobs.size(), [&](std::size_t i) {
    const sf2::SampleHeader& s = *jobs[i].sample;
    const auto [left, right] = channels(file, s);
    if (left.size() < FRAME * 4 || s.rate == 0) return;
    nlohmann::json m = measure_root(left, right, double(s.rate), s.root_key, s.correction);
    m["key"] = s.root_key;
    m["layer"] = jobs[i].layer;
    m["sample"] = s.name;
    if (progress) {
      std::lock_guard lock(told);
      progress(s.root_key, jobs[i].layer, m["partials"].size());
    }
    slots[i] = std::move(m);
  });
  nlohmann::json roots = nlohmann::json::array();
  for (nlohmann::json& m : slots)
    if (!m.is_null()) roots.push_back(std::move(m));
  return {{"source", {{"file", source}, {"licence", licence}}}, {"roots", roots}};
}

nlohmann::json measure_grand(const sf2::File& file, const sf2::Preset& piano,
                             std::string_view source, const Progress& progress) {
  // The layers 61 (mezzo forte) and 124 (fortissimo).
  static constexpr int LAYERS[] = {61, 124};
  return measure_preset(file, piano, LAYERS, source, GRAND_LICENCE, progress);
}

nlohmann::json string_laws(const nlohmann::json& measured) {
  nlohmann::json laws = nlohmann::json::array();
  for (const nlohmann::json& r : measured["roots"])
    laws.push_back({{"key", r["key"]},
                    {"layer", r["layer"]},
                    {"f1", r["f1"]},
                    {"B", r["B"]},
                    {"cents_median", r["cents_median"]},
                    {"partials", r["partials"].size()}});
  return {
      {"source",
       {{"file", measured["source"]["file"]}, {"licence", "grand piano samples: public domain"}}},
      {"roots", laws}};
}

std::string json_text(const nlohmann::json& doc) {
  return doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string stored_text(const nlohmann::ordered_json& doc) {
  using ojson = nlohmann::ordered_json;
  std::string out = "{\n";
  bool first = true;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    out += first ? "" : ",\n";
    first = false;
    out += " " + ojson(it.key()).dump() + ": ";
    if (it->is_object()) {
      out += "{\n";
      bool inner = true;
      for (auto jt = it->begin(); jt != it->end(); ++jt) {
        out += inner ? "" : ",\n";
        inner = false;
        out += "  " + ojson(jt.key()).dump() + ": " +
               jt->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      out += "\n }";
    } else {
      out += it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  return out + "\n}\n";
}

std::string measured_licence(std::string_view what) {
  return std::string(what) +
         " measured from the grand piano samples of Debian's musescore-general-soundfont-lossless "
         "(public domain)";
}

}  // namespace piano_tables
