// The attack residual measured from recorded roots.
#include "tools/piano_tables/residual.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "dsp/fft.h"
#include "tools/piano_tables/guitar.h"

namespace piano_tables {

// Twenty-five ascending edges in Hz bound twenty-four half-open bands from 40 Hz to 20 kHz; band b
// is [RESIDUAL_EDGES[b], RESIDUAL_EDGES[b + 1]).
const double RESIDUAL_EDGES[25] = {40,      93,      156.5,   232.5,  323.5,  432.5,  562.9,
                                   719.1,   906.1,   1130,    1398,   1718.9, 2103.2, 2563.2,
                                   3113.9,  3773.3,  4562.7,  5507.9, 6639.5, 7994.3, 9616.3,
                                   11558.3, 13883.4, 16667.2, 20000};

namespace {

// Frame j covers samples j·HOP to j·HOP + FRAME, so its centre is at (256 + 128·j)/rate seconds,
// the time the measurements give each frame.
constexpr std::size_t FRAME = 512, HOP = 128;

// Normalised sinc; the zero case avoids 0/0 and gives the limit 1.
double sinc(double x) { return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); }

// The Hann window's transform against its value at 0, at x = f·length.
double hann_response(double x) { return sinc(x) + 0.5 * (sinc(x - 1) + sinc(x + 1)); }

// Smallest power of two not below n. For example, 24962 gives 32768, and 0 or 1 gives 1.
std::size_t pow2_at_least(std::size_t n) {
  std::size_t m = 1;
  while (m < n) m <<= 1;
  return m;
}

// Least-squares slope of y over t.
std::optional<double> slope(const std::vector<double>& t, const std::vector<double>& y) {
  // A line needs at least two points.
  if (t.size() < 2) return std::nullopt;
  double st = 0, sy = 0, stt = 0, sty = 0, n = double(t.size());
  for (std::size_t i = 0; i < t.size(); ++i)
    st += t[i], sy += y[i], stt += t[i] * t[i], sty += t[i] * y[i];
  // d = n·Σt² − (Σt)² is zero when every t is equal, so no slope is returned then rather than
  // dividing by zero.
  const double d = n * stt - st * st;
  if (d <= 0) return std::nullopt;
  return (n * sty - st * sy) / d;
}

// The recording minus its partials, by band: each frame's power in each band (both channels),
// how much of each band the partials' filters keep (and of how many bins), and the partials'
// mean power over 0.05..0.5 s (both channels).
struct Banded {
  // Summed over both channels, band b of frame j adds |X|² of every frame bin whose frequency
  // falls in that band.
  std::vector<std::vector<double>> power;  // [frame][band]
  // kept[b] sums H² over the long transform's bins in band b, and counted[b] counts those bins, so
  // kept/counted is the share of the band's power the residual filter passes.
  std::vector<double> kept, counted;
  // Squared partial samples of both channels over 0.05..0.5 s, divided by that window's sample
  // count only, not by the channel count.
  double rms2 = 0.0;
};

// Only partials at or above −60 dB are taken out. The window is four periods of f1 clamped to
// 20..150 ms; for example, f1 = 27.5 Hz gives 0.145 s, and 440 Hz gives 0.009 s, raised to 0.02 s.
Banded banded_residual(const std::vector<float>& l, const std::vector<float>& r, double rate,
                       const nlohmann::json& root, double seconds,
                       const std::vector<std::pair<double, double>>& edges, std::size_t frames) {
  const double f1 = root["f1"].get<double>();
  std::vector<double> freqs;
  for (const nlohmann::json& p : root["partials"])
    if (p["amp_db"].get<double>() >= -60.0) freqs.push_back(p["freq"].get<double>());
  const double length = std::clamp(4.0 / f1, 0.02, 0.15);
  // S is the samples analysed. For example, 0.5 s at 48 kHz gives 24001.
  const std::size_t S = std::size_t(seconds * rate) + 1;
  const std::size_t level_to = std::size_t(0.5 * rate) + 1;  // the note's level over 0.05..0.5 s
  // The transform is padded past S by the window's length so the filter's spread, up to half the
  // window each side, does not wrap the end of the analysed span onto its start. For example,
  // 24001 + 960 + 1 becomes 32768.
  const std::size_t M = pow2_at_least(S + std::size_t(length * rate) + 1);
  const std::size_t bins = M / 2 + 1;
  const std::size_t nb = edges.size();
  // Half-open: a frequency exactly on an edge belongs to the upper band.
  auto in_band = [&](double f, std::size_t b) {
    return edges[b].first <= f && f < edges[b].second;
  };

  // The residual filter 1 − Σ W(f − fn) and how much of it each band keeps.
  Banded out;
  // H starts at 1 in every bin, and each partial subtracts its window's transform around its
  // frequency.
  std::vector<double> H(bins, 1.0);
  for (double fn : freqs) {
    const double reach = 6.0 / length;  // six widths of the window's main lobe half
    // Hz to bin is f·M/rate. With length 0.02 s, reach is 300 Hz, and the low end clamps at bin 0
    // for partials below that.
    const auto lo = std::size_t(std::max(0.0, (fn - reach) * double(M) / rate));
    // The top of the touched range is capped at the last real bin.
    const auto hi = std::min(bins - 1, std::size_t((fn + reach) * double(M) / rate) + 1);
    for (std::size_t k = lo; k <= hi; ++k)
      H[k] -= hann_response((double(k) * rate / double(M) - fn) * length);
  }
  out.kept.assign(nb, 0.0);
  out.counted.assign(nb, 0.0);
  // Bin 0 (DC) is left out of every band.
  for (std::size_t k = 1; k < bins; ++k) {
    const double f = double(k) * rate / double(M);
    for (std::size_t b = 0; b < nb; ++b)
      if (in_band(f, b)) {
        out.kept[b] += H[k] * H[k];
        out.counted[b] += 1.0;
      }
  }

  // Each channel's residual and partials over the first S samples; each frame's band powers.
  out.power.assign(frames, std::vector<double>(nb, 0.0));
  double partial_power = 0.0;
  verra::dsp::AlignedVec<double> x(M), hann(FRAME), in(FRAME);
  verra::dsp::AlignedVec<verra::dsp::cf64> X(bins), spec(FRAME / 2 + 1);
  // Periodic Hann (divided by FRAME, not FRAME − 1), reused for every frame and channel.
  for (std::size_t i = 0; i < FRAME; ++i)
    hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(FRAME));
  // Both channels add into the same band powers and the same partial power. An empty channel is
  // skipped.
  for (const std::vector<float>* ch : {&l, &r}) {
    if (ch->empty()) continue;
    // Samples past S or past the channel's end are zeroed, giving the padding the filter needs.
    for (std::size_t i = 0; i < M; ++i) x[i] = i < S && i < ch->size() ? (*ch)[i] : 0.0;
    verra::dsp::fft_r2c(M, x.data(), X.data());
    // H is real, so the filter is zero-phase and the residual stays aligned sample for sample with
    // the recording, which the subtraction below relies on.
    for (std::size_t k = 0; k < bins; ++k) X[k] *= H[k] / double(M);
    verra::dsp::fft_c2r(M, X.data(), x.data());  // x: the residual
    // The partials' part is the recording minus its residual, taken from 0.05 s up to 0.5 s and
    // not past S.
    for (std::size_t i = std::size_t(0.05 * rate); i < level_to && i < S; ++i) {
      const double whole = i < ch->size() ? (*ch)[i] : 0.0;
      partial_power += (whole - x[i]) * (whole - x[i]);
    }
    for (std::size_t j = 0; j < frames; ++j) {
      for (std::size_t i = 0; i < FRAME; ++i)
        in[i] = j * HOP + i < S ? hann[i] * x[j * HOP + i] : 0.0;
      verra::dsp::fft_r2c(FRAME, in.data(), spec.data());
      // Frame bin s sits at s·rate/512 Hz, about 93.75 Hz apart at 48 kHz; DC is skipped.
      for (std::size_t s = 1; s < spec.size(); ++s) {
        const double f = double(s) * rate / double(FRAME);
        for (std::size_t b = 0; b < nb; ++b)
          if (in_band(f, b)) out.power[j][b] += std::norm(spec[s]);
      }
    }
  }
  // With no channel, or silence in the window, rms2 stays 0, and every cell is then nulled by its
  // caller.
  out.rms2 = partial_power / double(level_to - std::size_t(0.05 * rate));
  return out;
}

}  // namespace

// Returns 24 entries, each null or [peak level dB, peak time s, early slope dB/s, late slope
// dB/s].
nlohmann::json residual_bands(const std::vector<float>& l, const std::vector<float>& r, double rate,
                              const nlohmann::json& root) {
  std::vector<std::pair<double, double>> edges;
  for (std::size_t b = 0; b < 24; ++b) edges.emplace_back(RESIDUAL_EDGES[b], RESIDUAL_EDGES[b + 1]);
  // The envelope covers 0.4 s. At 48 kHz that is 19200/128 + 4 = 154 frames, the last ending at
  // 20096 samples, inside the 0.5 s that is filtered.
  const auto N = std::size_t(0.4 * rate);
  const std::size_t frames = N / HOP + 4;
  const Banded banded = banded_residual(l, r, rate, root, 0.5, edges, frames);
  const std::vector<std::vector<double>>& band_power = banded.power;
  const std::vector<double>&kept = banded.kept, &counted = banded.counted;
  const double rms2 = banded.rms2;

  nlohmann::json bands = nlohmann::json::array();
  for (std::size_t b = 0; b < 24; ++b) {
    // Noise of variance σ² in a band gives Σ|X|² = 256·192·σ² over its bins of a Hann frame of
    // 512; the rendering's band of level L has σ² = rms²·10^(L/10) / 3.
    if (RESIDUAL_EDGES[b + 1] > 0.5 * rate || counted[b] == 0 || kept[b] < 0.25 * counted[b] ||
        !(rms2 > 0)) {
      bands.push_back(nullptr);
      continue;
    }
    std::vector<double> t, L;
    for (std::size_t j = 0; j < frames; ++j) {
      // Frame centres: 256 is half a frame, and 128 is the hop.
      t.push_back((256.0 + 128.0 * double(j)) / rate);
      // The 1e-30 keeps the logarithm finite on silent frames, which then sit near −300 dB and
      // fall under the −100 dB test.
      L.push_back(10 * std::log10(band_power[j][b] / (256.0 * 192.0) / rms2 + 1e-30) +
                  10 * std::log10(3.0));
    }
    // The first frame at the highest level wins a tie.
    const std::size_t peak = std::size_t(std::max_element(L.begin(), L.end()) - L.begin());
    if (L[peak] <= -100.0) {
      bands.push_back(nullptr);
      continue;
    }
    std::vector<double> t1, y1, t2, y2;
    // A frame exactly 0.1 s after the peak enters both fits.
    for (std::size_t j = peak; j < frames; ++j) {
      if (t[j] <= t[peak] + 0.1) {
        t1.push_back(t[j]);
        y1.push_back(L[j]);
      }
      if (t[j] >= t[peak] + 0.1) {
        t2.push_back(t[j]);
        y2.push_back(L[j]);
      }
    }
    // At 48 kHz the frames are about 2.7 ms apart, so the early fit has some 38 points. A peak in
    // the last frame leaves both fits empty.
    const std::optional<double> s1 = slope(t1, y1);
    const std::optional<double> s2 = slope(t2, y2);
    // No early slope gives 0, and no late slope repeats the early one; a peak in the last frame
    // gives 0 and 0.
    const double first = s1 ? *s1 : 0.0;
    // Places: level 2, time 4, slopes 1 each, as the interpolation in `between` writes them.
    bands.push_back(
        {fixed(L[peak], 2), fixed(t[peak], 4), fixed(first, 1), fixed(s2 ? *s2 : first, 1)});
  }
  return bands;
}

namespace {

using Cells = nlohmann::json (*)(const std::vector<float>&, const std::vector<float>&, double,
                                 const nlohmann::json&);

// `cells` of each recorded root of `preset` at each velocity of `layers`, each sample measured
// once (the layers it plays share it), as {"source", "roots": [{key, layer, sample, bands}]}.
nlohmann::json measure_samples(const sf2::File& file, const sf2::Preset& preset,
                               std::span<const int> layers, std::string_view source,
                               std::string_view licence, const Progress& progress, Cells cells) {
  // Jobs can name the same sample for several layers; samples are told apart by header pointer.
  const std::vector<RootJob> jobs = root_jobs(file, preset, layers);
  // Each sample once: the layers that play the same sample share its bands.
  std::vector<const sf2::SampleHeader*> samples;
  for (const RootJob& j : jobs)
    if (std::find(samples.begin(), samples.end(), j.sample) == samples.end())
      samples.push_back(j.sample);
  // bands and laws are indexed as samples. A slot left null marks a sample skipped and drops its
  // jobs below.
  std::vector<nlohmann::json> bands(samples.size()), laws(samples.size());
  std::mutex told;
  // Each worker writes only its own slot, so the mutex guards just the progress callback.
  parallel_each(samples.size(), [&](std::size_t i) {
    const sf2::SampleHeader& s = *samples[i];
    const auto [left, right] = channels(file, s);
    // Samples shorter than 0.6 s, or with rate 0, are skipped.
    if (left.size() < std::size_t(0.6 * s.rate) || s.rate == 0) return;
    // The root measurement supplies f1, B, cents_median and partials, which the cell function
    // reads.
    const nlohmann::json root = measure_root(left, right, double(s.rate), s.root_key, s.correction);
    bands[i] = cells(left, right, double(s.rate), root);
    laws[i] = {{"f1", root["f1"]}, {"B", root["B"]}, {"cents_median", root["cents_median"]}};
    if (progress) {
      std::lock_guard lock(told);
      progress(s.root_key, 0, bands[i].size());
    }
  });
  nlohmann::json roots = nlohmann::json::array();
  // One row per job, in job order; layers sharing a sample repeat its bands.
  for (const RootJob& j : jobs) {
    const std::size_t i =
        std::size_t(std::find(samples.begin(), samples.end(), j.sample) - samples.begin());
    if (bands[i].is_null()) continue;
    roots.push_back({{"key", j.sample->root_key},
                     {"layer", j.layer},
                     {"sample", j.sample->name},
                     {"f1", laws[i]["f1"]},
                     {"B", laws[i]["B"]},
                     {"cents_median", laws[i]["cents_median"]},
                     {"bands", bands[i]}});
  }
  return {{"source", {{"file", source}, {"licence", licence}}}, {"roots", roots}};
}

}  // namespace

// The shared per-sample pass, with residual_bands as the cell function.
nlohmann::json measure_residual(const sf2::File& file, const sf2::Preset& preset,
                                std::span<const int> layers, std::string_view source,
                                std::string_view licence, const Progress& progress) {
  return measure_samples(file, preset, layers, source, licence, progress, residual_bands);
}

// Five ping bands from 1.5 to 11 kHz, each [low, high) in Hz.
const double PING_BANDS[5][2] = {
    {1500, 2500}, {2500, 4000}, {4000, 6000}, {6000, 8500}, {8500, 11000}};

nlohmann::json ping_cells(const std::vector<float>& l, const std::vector<float>& r, double rate,
                          const nlohmann::json& root) {
  std::vector<std::pair<double, double>> edges;
  for (const auto& b : PING_BANDS) edges.emplace_back(b[0], b[1]);
  // Up to 1.5 s, shorter when the longer channel ends sooner.
  const double seconds = std::min(1.5, double(std::max(l.size(), r.size())) / rate);
  const std::size_t S = std::size_t(seconds * rate) + 1;
  // Only whole frames inside S count. For example, 1.5 s at 48 kHz: S = 72001 gives (72001 −
  // 512)/128 + 1 = 559 frames; S ≤ 512 gives none.
  const std::size_t frames = S > FRAME ? (S - FRAME) / HOP + 1 : 0;
  const Banded banded = banded_residual(l, r, rate, root, seconds, edges, frames);
  // The rest of the note: the median 60 dB time of its partials heard (from the late slope, else
  // the aftersound's rate).
  std::vector<double> times;
  for (const nlohmann::json& p : root["partials"]) {
    if (p["amp_db"].get<double>() < -60.0) continue;
    // A negative late slope gives T60 = −60/slope; for example, −20 dB/s gives 3 s. Otherwise
    // sigma_after is turned to dB/s by 20/ln 10 (σ = 1 gives about 8.69 dB/s, about 6.9 s). A
    // partial with neither adds nothing.
    if (!p["late_db_s"].is_null() && p["late_db_s"].get<double>() < 0)
      times.push_back(-60.0 / p["late_db_s"].get<double>());
    else if (!p["decay"].is_null())
      times.push_back(60.0 / (20.0 / std::log(10.0) * p["decay"]["sigma_after"].get<double>()));
  }
  std::sort(times.begin(), times.end());
  // For an even count this takes the upper middle time. With no times it is infinite, so the
  // "rings longer" test fails and every cell is null.
  const double partials_t60 = times.empty() ? INFINITY : times[times.size() / 2];
  nlohmann::json cells = nlohmann::json::array();
  for (std::size_t b = 0; b < 5; ++b) {
    // Besides the residual's tests, fewer than 8 frames nulls every band.
    if (edges[b].second > 0.5 * rate || banded.counted[b] == 0 ||
        banded.kept[b] < 0.25 * banded.counted[b] || !(banded.rms2 > 0) || frames < 8) {
      cells.push_back(nullptr);
      continue;
    }
    // The band's power against the partials' (σ² as in residual_bands), from 0.05 s on.
    std::vector<double> t, L;
    double start = 0.0;
    std::size_t in_start = 0;
    for (std::size_t j = 0; j < frames; ++j) {
      const double tj = (256.0 + 128.0 * double(j)) / rate;
      // The ratio of band variance to the partials' power, without the factor 3 that
      // residual_bands adds.
      const double p = banded.power[j][b] / (256.0 * 192.0) / banded.rms2;
      // Frames before 0.05 s are dropped; frames up to 0.15 s also feed the starting level.
      if (tj < 0.05) continue;
      if (tj <= 0.15) start += p, ++in_start;
      t.push_back(tj);
      L.push_back(10 * std::log10(p + 1e-30));
    }
    const std::optional<double> s = slope(t, L);
    // Null when no frame falls in 0.05..0.15 s or the slope is undefined.
    if (in_start == 0 || !s) {
      cells.push_back(nullptr);
      continue;
    }
    const double level = 10 * std::log10(start / double(in_start) + 1e-30);
    // A flat or rising band gets an infinite T60 and is rejected below. For example, −100 dB/s
    // gives 0.6 s.
    const double t60 = *s < 0 ? -60.0 / *s : INFINITY;
    // A ping rings on: heard (above −80 dB), lasting 0.3 s or more, falling by at least 10 dB
    // over the window (a band that does not fall is the recording's floor, not a ping), and a
    // quarter longer than the note's partials (what of them the resynthesis leaves rings as
    // they do).
    const double fall = level - L.back();
    // The negated comparisons also reject NaN. For example, T60 0.6 s passes only when the
    // partials' median is under 0.48 s.
    if (level < -80.0 || !(t60 >= 0.3) || !std::isfinite(t60) || fall < 10.0 ||
        !(t60 > 1.25 * partials_t60)) {
      cells.push_back(nullptr);
      continue;
    }
    // Each kept cell is [level dB to 1 place, T60 s to 3 places].
    cells.push_back({fixed(level, 1), fixed(t60, 3)});
  }
  return cells;
}

// The shared per-sample pass, with ping_cells as the cell function.
nlohmann::json measure_ping(const sf2::File& file, const sf2::Preset& preset,
                            std::span<const int> layers, std::string_view source,
                            std::string_view licence, const Progress& progress) {
  return measure_samples(file, preset, layers, source, licence, progress, ping_cells);
}

namespace {

using ojson = nlohmann::ordered_json;

struct ResidualShape {
  std::vector<int> keys, layers;
};

// Piano keys run 21 to 105 by threes without 30 and 48 (27 keys). Nylon has 27 listed keys and
// five layers. Every other `which` gets keys 65..67 and 69..84 at the single layer 100.
ResidualShape residual_shape(std::string_view which) {
  ResidualShape s;
  if (which == "piano") {
    for (int k = 21; k <= 105; k += 3)
      if (k != 30 && k != 48) s.keys.push_back(k);
    s.layers.assign(std::begin(PIANO_RESIDUAL_LAYERS), std::end(PIANO_RESIDUAL_LAYERS));
  } else if (which == "nylon") {
    s.keys = {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63,
              64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82};
    s.layers = {40, 60, 80, 100, 120};
  } else {
    s.keys = {65, 66, 67};
    for (int k = 69; k <= 84; ++k) s.keys.push_back(k);
    s.layers = {100};
  }
  return s;
}

// A band envelope between two roots' (t the key weight): all four numbers linear; the one there
// is when only one is.
ojson between(const nlohmann::json& a, const nlohmann::json& b, double t) {
  // With one side null, x and y are the same present envelope, so any t returns it unchanged.
  if (a.is_null() && b.is_null()) return nullptr;
  const nlohmann::json& x = a.is_null() ? b : a;
  const nlohmann::json& y = b.is_null() ? a : b;
  // Places per number match residual_bands' output. For example, t = 0.25 between −20 and −12
  // gives −18.
  const int places[] = {2, 4, 1, 1};
  ojson out = ojson::array();
  for (std::size_t i = 0; i < 4; ++i) {
    const double u = x[i].get<double>(), v = y[i].get<double>();
    out.push_back(fixed(u + t * (v - u), places[i]));
  }
  return out;
}

}  // namespace

// Each recorded sample's string law, as the resynthesis took its partials away: key, sample, B
// (four digits) and the partials' median distance from the law in cents.
ojson root_laws(const nlohmann::json& measured) {
  // One row per distinct sample name, in first-seen order; roots without B are skipped.
  ojson rows = ojson::array();
  std::vector<std::string> seen;
  for (const nlohmann::json& r : measured["roots"]) {
    const std::string sample = r["sample"].get<std::string>();
    if (!r.contains("B") || std::find(seen.begin(), seen.end(), sample) != seen.end()) continue;
    seen.push_back(sample);
    char b[32];
    // Rounds B to four significant digits and reads it back as a double, e.g. 0.000123456 becomes
    // 0.0001235.
    std::snprintf(b, sizeof b, "%.4g", r["B"].get<double>());
    rows.push_back({{"key", r["key"].get<int>()},
                    {"sample", sample},
                    {"B", std::strtod(b, nullptr)},
                    {"fit_error_cents", fixed(r["cents_median"].get<double>(), 3)}});
  }
  return rows;
}

namespace {

// A measured text's "source" head: its note, the recordings' licence and preset, and each
// recorded sample's string law.
ojson measured_source(const std::string& note, const nlohmann::json& measured) {
  ojson source;
  source["note"] = note;
  source["licence"] = measured["source"]["licence"];
  // The preset is copied only when the measurement records one.
  if (measured["source"].contains("preset"))
    source["preset"] = measured["source"]["preset"].get<std::string>();
  source["roots"] = root_laws(measured);
  return source;
}

}  // namespace

std::string residual_text(std::string_view which, const nlohmann::json& measured) {
  const ResidualShape shape = residual_shape(which);
  // Any `which` other than "piano" is treated as a guitar.
  const bool guitar = which != "piano";
  // The roots by layer; a guitar's one recorded layer stands for all of its text's.
  std::map<int, std::map<int, const nlohmann::json*>> by_layer;
  for (const nlohmann::json& r : measured["roots"])
    by_layer[r["layer"].get<int>()][r["key"].get<int>()] = &r["bands"];
  ojson notes = ojson::object();
  ojson made = ojson::array();
  for (int key : shape.keys) {
    ojson layers = ojson::array();
    std::string how;
    for (int layer : shape.layers) {
      // A guitar reads the lowest recorded layer's roots for every layer. The piano needs each of
      // its layers recorded, since at() throws std::out_of_range otherwise.
      const auto& roots = guitar ? by_layer.begin()->second : by_layer.at(layer);
      // lower_bound finds the first root at or above the key: an exact match is taken, a key
      // outside the roots copies the nearest end, and anything else is interpolated.
      auto hi = roots.lower_bound(key);
      ojson bands = ojson::array();
      if (hi != roots.end() && hi->first == key) {
        // Round-tripping through text turns nlohmann::json into ordered_json.
        for (const nlohmann::json& b : *hi->second) bands.push_back(ojson::parse(b.dump()));
        how = "measured at root " + std::to_string(key);
      } else if (hi == roots.begin() || hi == roots.end()) {
        const auto& near = hi == roots.end() ? *roots.rbegin() : *roots.begin();
        for (const nlohmann::json& b : *near.second) bands.push_back(ojson::parse(b.dump()));
        how = "copied from root " + std::to_string(near.first);
      } else {
        auto lo = std::prev(hi);
        // For example, key 45 between roots 43 and 48 gives t = 0.4.
        const double t = double(key - lo->first) / double(hi->first - lo->first);
        // Each root's bands must hold all 24 entries.
        for (std::size_t b = 0; b < 24; ++b)
          bands.push_back(between((*lo->second)[b], (*hi->second)[b], t));
        how = "interpolated between roots " + std::to_string(lo->first) + " and " +
              std::to_string(hi->first);
      }
      // `how` is overwritten per layer, so the key's note records the last layer's case.
      layers.push_back(std::move(bands));
    }
    notes[std::to_string(key)] = std::move(layers);
    made.push_back("key " + std::to_string(key) + ": " + how);
  }
  ojson quoted = ojson::array();
  if (which == "piano") {
    // The pinned cells overwrite the built ones, so they must follow the loop. Keys 21, 27 and 60
    // are all in the piano's list; layer index 3 of key 21 keeps its low bands.
    for (std::size_t l = 0; l < shape.layers.size(); ++l)
      if (l != 3)
        for (std::size_t b = 0; b < 15; ++b) notes["21"][l][b] = nullptr;
    for (std::size_t b = 0; b < 24; ++b) notes["27"][2][b] = nullptr;
    notes["60"][3][0] = ojson::array({-13.72, 0.0625, -132.2, -63.6});
    quoted = ojson::array({"key 60 v61 band 1", "key 21 lowest 15 bands null in most layers",
                           "key 27 one layer null"});
  } else if (which == "nylon") {
    notes["40"][0][1] = ojson::array({6.15, 0.0075, -157.7, -103.6});
    quoted = ojson::array({"key 40 v40 band 2"});
  }

  ojson source = measured_source(
      std::string("the attack residual measured from the ") +
          (guitar ? std::string(which) + " guitar's" : std::string("grand piano's")) +
          " samples by tools/piano_tables (residual_" + std::string(which) +
          "_measured.json); written by piano_tables --texts",
      measured);
  ojson origin;
  origin["measured"] =
      "at the recorded roots: the recording minus its partials (each resynthesised through a "
      "Hann window of four periods of f1, 20 to 150 ms), in 512-sample Hann frames a hop of 128 "
      "apart over 0.4 s; per band the peak level against the partials' rms over 0.05 to 0.5 s "
      "(scaled as the rendering makes it), its time, the slope over the 0.1 s after it and the "
      "slope after that; null where the partials' filters take most of the band, beyond half "
      "the sample rate, or at -100 dB and below";
  ojson copied = ojson::array({"keys beyond the outermost roots: the nearest root's bands"});
  if (guitar)
    copied.push_back(
        "every velocity layer from the one recorded (the samples play at every "
        "velocity)");
  else
    copied.push_back(
        "layers that play the same samples (the recording's velocity layers) "
        "share their measurement");
  origin["copied"] = std::move(copied);
  origin["interpolated"] =
      "keys between roots: each band's four numbers linear in key (the one "
      "there is when only one neighbour has it)";
  if (!quoted.empty()) origin["quoted"] = std::move(quoted);
  origin["keys"] = std::move(made);
  source["origin"] = std::move(origin);

  ojson doc;
  doc["source"] = std::move(source);
  // The edges are written out so a reader can rebuild the 24 bands.
  doc["band_edges_hz"] = ojson::array();
  for (double e : RESIDUAL_EDGES) doc["band_edges_hz"].push_back(e);
  doc["velocities"] = shape.layers;
  doc["notes"] = std::move(notes);
  return stored_text(doc);
}

std::string ping_text(const nlohmann::json& measured) {
  std::vector<int> keys;
  // Keys 33 to 90 by threes without 48: 19 keys.
  for (int k = 33; k <= 90; k += 3)
    if (k != 48) keys.push_back(k);
  const std::vector<int> layers(std::begin(PING_LAYERS), std::end(PING_LAYERS));
  std::map<int, std::map<int, const nlohmann::json*>> by_layer;
  for (const nlohmann::json& r : measured["roots"])
    by_layer[r["layer"].get<int>()][r["key"].get<int>()] = &r["bands"];
  auto copy = [](const nlohmann::json& cells) {
    ojson out = ojson::array();
    for (const nlohmann::json& c : cells)
      out.push_back(c.is_null() ? ojson(nullptr)
                                : ojson::array({c[0].get<double>(), c[1].get<double>()}));
    return out;
  };
  ojson notes = ojson::object();
  ojson made = ojson::array();
  std::size_t held = 0;
  for (int key : keys) {
    ojson rows = ojson::array();
    std::string how;
    for (int layer : layers) {
      // Every ping layer needs recorded roots, since at() throws otherwise.
      const auto& roots = by_layer.at(layer);
      auto hi = roots.lower_bound(key);
      if (hi != roots.end() && hi->first == key) {
        rows.push_back(copy(*hi->second));
        how = "measured at root " + std::to_string(key);
      } else if (hi == roots.begin() || hi == roots.end()) {
        const auto& near = hi == roots.end() ? *roots.rbegin() : *roots.begin();
        rows.push_back(copy(*near.second));
        how = "copied from root " + std::to_string(near.first);
      } else {
        // Between roots: level linear in key, time geometric; the one there is when only one
        // neighbour has a ping.
        auto lo = std::prev(hi);
        // For example, t = 0.5 between times 0.4 s and 1.6 s gives 0.8 s geometrically, and a
        // level of −60 and −50 gives −55.
        const double t = double(key - lo->first) / double(hi->first - lo->first);
        ojson row = ojson::array();
        for (std::size_t b = 0; b < 5; ++b) {
          const nlohmann::json &x = (*lo->second)[b], &y = (*hi->second)[b];
          if (x.is_null() && y.is_null()) {
            row.push_back(nullptr);
            continue;
          }
          const nlohmann::json& u = x.is_null() ? y : x;
          const nlohmann::json& v = y.is_null() ? x : y;
          const double d = u[0].get<double>() + t * (v[0].get<double>() - u[0].get<double>());
          const double T = std::pow(u[1].get<double>(), 1 - t) * std::pow(v[1].get<double>(), t);
          row.push_back(ojson::array({fixed(d, 1), fixed(T, 3)}));
        }
        rows.push_back(std::move(row));
        how = "interpolated between roots " + std::to_string(lo->first) + " and " +
              std::to_string(hi->first);
      }
    }
    notes[std::to_string(key)] = std::move(rows);
    made.push_back("key " + std::to_string(key) + ": " + how);
  }
  // Pinned cells overwrite the built ones after every key is made.
  notes["33"][0][1] = ojson::array({-51.0, 1.5});
  notes["36"][0][1] = nullptr;
  notes["60"][0][2] = ojson::array({-62.6, 0.534});
  // Counts non-null cells over every key, layer and band.
  for (const auto& [k, rows] : notes.items())
    for (const auto& row : rows)
      for (const auto& c : row) held += c.is_null() ? 0 : 1;

  ojson source = measured_source(
      "pings measured from the grand piano's samples by tools/piano_tables "
      "(ping_piano_measured.json); written by piano_tables --texts",
      measured);
  ojson origin;
  origin["measured"] =
      "at the recorded roots: the recording minus its partials (resynthesised as for the "
      "residual) over 1.5 s in 512-sample Hann frames a hop of 128 apart; per band the power "
      "over 0.05 to 0.15 s against the partials' mean power over 0.05 to 0.5 s, and the time "
      "to fall 60 dB from the least-squares slope from 0.05 s on; null unless the band is above "
      "-80 dB, lasts 0.3 s or more, falls by 10 dB or more over the window and rings longer than "
      "the median 60 dB time of the note's partials by a quarter";
  origin["copied"] = ojson::array(
      {"keys beyond the outermost roots: the nearest root's cells",
       "layers that play the same samples (the recording's velocity layers) share them"});
  origin["interpolated"] =
      "keys between roots: level linear in key, time geometric (the one "
      "there is when only one neighbour has a ping)";
  origin["quoted"] = ojson::array({"key 33 v35 band 2", "key 60 v35 band 3"});
  origin["derived"] = ojson::array({"key 36 v35 band 2 null (the key 34 case)"});
  // The total is counted as keys × 4 layers × 5 bands.
  origin["cells"] =
      std::to_string(held) + " of " + std::to_string(keys.size() * 4 * 5) + " cells hold a ping";
  origin["keys"] = std::move(made);
  source["origin"] = std::move(origin);

  ojson doc;
  doc["source"] = std::move(source);
  // velocities lists the ping layers in the order the rows follow.
  doc["velocities"] = layers;
  ojson bands = ojson::array();
  for (const auto& b : PING_BANDS) bands.push_back(ojson::array({b[0], b[1]}));
  doc["bands"] = std::move(bands);
  doc["notes"] = std::move(notes);
  return stored_text(doc);
}

}  // namespace piano_tables
