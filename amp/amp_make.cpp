// Making an amplifier: the build, then the loudness match against the dry instrument on the
// reference phrase, from the memory cache, the trim file or a measurement.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "amp/env.h"
#include "amp/trim.h"
#include "base/db.h"
#include "base/fpmode.h"
#include "base/numfmt.h"

namespace tubeverra {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds elapsed on the steady clock since t0, with the fraction kept.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Writes one line "what N.N ms" to standard error, and only when timing is on; a short write is
// ignored.
void timing_line(bool timing, std::string_view what, Clock::time_point t0) {
  if (!timing) return;
  const std::string l = std::string(what) + " " + verra::fmt_fixed(ms_since(t0), 1) + " ms\n";
  (void)!std::fwrite(l.data(), 1, l.size(), stderr);
}

// The amplifier path without the direct blend: input gain, low cut, circuits and cabinet.
std::vector<double> amp_path(Amp a, const std::vector<double>& phrase) {
  verra::FlushGuard flush;
  // The Amp is taken by value, so this run steps its own copy's circuits and cabinet and leaves
  // the built amplifier at its idle state.
  std::vector<double> out(phrase.size());
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    double u = phrase[i] * a.input_gain;
    if (a.low_cut) u = a.low_cut->run(u);
    const double s = a.sample(u);
    // A non-finite cone sample enters the cabinet as 0, so it cannot linger in the convolver's
    // history.
    out[i] = a.cab.run(std::isfinite(s) ? s : 0.0);
  }
  return out;
}

TrimPair measure(const Amp& built, double rate, bool timing) {
  const auto t_phrase = Clock::now();
  const auto phrase = reference_phrase::get(rate);
  timing_line(timing, "phrase", t_phrase);
  const auto t_trim = Clock::now();
  const double l_dry = loudness(*phrase, rate);
  const double l_amp = loudness(amp_path(built, *phrase), rate);
  std::vector<double> direct(*phrase);
  for (double& x : direct) x *= built.input_gain;
  const double l_di = loudness(direct, rate);
  // The gain that brings the direct signal to the amp path's loudness: l_amp -20 and l_di -14 give
  // -6 dB, about 0.5.
  const double di_gain = verra::db_to_gain(l_amp - l_di);
  double trim;
  // With no blend, the amp path alone is the output. Otherwise the whole process runs on a copy
  // with out_gain 1, so the trim also covers the blend. Either way, l_dry -18 against -24 gives +6
  // dB, about 2.0.
  if (built.di <= 0.0) {
    trim = verra::db_to_gain(l_dry - l_amp);
  } else {
    Amp mix = built;
    mix.di_gain = di_gain;
    mix.out_gain = 1.0;
    std::vector<double> buf(*phrase);
    mix.process(buf);
    trim = verra::db_to_gain(l_dry - loudness(buf, rate));
  }
  timing_line(timing, "trim", t_trim);
  return {trim, di_gain};
}

}  // namespace

std::optional<Amp> Amp::make(const ParamGetter& get, double sample_rate) {
  // Because the test is negated, a NaN amp_on also gives none.
  if (!(get("amp_on") >= 0.5)) return std::nullopt;
  const auto t0 = Clock::now();
  auto built = build(get, sample_rate);
  if (!built) return std::nullopt;
  const bool timing = env_present("TUBEVERRA_TIMING");
  timing_line(timing, "build", t0);
  const std::string key = trim_key(get, sample_rate);
  // The trim is looked up in the memory cache first, then in the trim file (copied into memory
  // when found), and last by a measurement stored in both.
  std::optional<TrimPair> pair = kept::find(key);
  if (!pair) {
    pair = read_trim_file(key);
    if (pair) {
      kept::store(key, *pair);
    } else {
      pair = measure(*built, sample_rate, timing);
      kept::store(key, *pair);
      write_trim_file(key, *pair);
    }
  }
  Amp a = std::move(*built);
  // amp_level rides on top of the matched trim: a level of 0 dB and a trim of 2.0 give an out_gain
  // of 2.0.
  a.out_gain = a.level * pair->first;
  a.di_gain = pair->second;
  return a;
}

}  // namespace tubeverra
