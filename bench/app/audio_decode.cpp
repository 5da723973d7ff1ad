// Decoding speed of the tool's audio reader: 60 s of stereo music-like audio at 48 kHz as
// 24-bit FLAC, 16-bit FLAC, 24-bit WAV and float WAV, decoded from memory. The counter
// "x_realtime" is how many seconds of audio are decoded in one second; a resample case
// shows the cubic conversion from 44.1 kHz to 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/audio/audio_file.h"
#include "app/audio/decode.h"
#include "app/audio/flac_writer.h"
#include "app/audio/pcm.h"
#include "testing/note_signal.h"

namespace {

constexpr double RATE = 48000.0;
constexpr double SECONDS = 60.0;

using Audio = verra::testing::NoteSignal;

const Audio& audio() {
  static const Audio a = verra::testing::note_signal(static_cast<std::size_t>(SECONDS * RATE), RATE,
                                                     7, 0.2, 0.5, 0.99995);
  return a;
}

std::string wav_file(fretverra::Format f) {
  const Audio& a = audio();
  std::string s = *fretverra::wav_header(2, static_cast<std::uint32_t>(RATE), f, a.left.size());
  for (std::size_t i = 0; i < a.left.size(); ++i)
    for (float x : {a.left[i], a.right[i]}) {
      if (f == fretverra::Format::F32) {
        s.append(reinterpret_cast<const char*>(&x), 4);
      } else {
        const std::int32_t v = fretverra::pcm_int(x, 24);
        s.append(reinterpret_cast<const char*>(&v), 3);
      }
    }
  return s;
}

// The branch that decode takes for these bytes (decode hands its buffer over, no copy).
void run(benchmark::State& state, const std::string& bytes) {
  const bool is_flac = bytes.compare(0, 4, "fLaC") == 0;
  for (auto _ : state) {
    auto d = is_flac ? fretverra_core::audio::flac(bytes) : fretverra_core::audio::wav(bytes);
    benchmark::DoNotOptimize(d);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}

void BM_DecodeFlac24(benchmark::State& state) {
  static const std::string f = *fretverra::encode_flac(audio().left, audio().right, 48000, 24);
  run(state, f);
}
void BM_DecodeFlac16(benchmark::State& state) {
  static const std::string f = *fretverra::encode_flac(audio().left, audio().right, 48000, 16);
  run(state, f);
}
void BM_DecodeWav24(benchmark::State& state) {
  static const std::string f = wav_file(fretverra::Format::S24);
  run(state, f);
}
void BM_DecodeWavFloat(benchmark::State& state) {
  static const std::string f = wav_file(fretverra::Format::F32);
  run(state, f);
}

void BM_Resample44to48(benchmark::State& state) {
  fretverra_core::audio::Decoded d;
  d.rate = 44100;
  const Audio& a = audio();
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    d.samples.push_back(a.left[i]);
    d.samples.push_back(a.right[i]);
  }
  for (auto _ : state) {
    auto c = fretverra_core::audio::resample(d, 48000.0);
    benchmark::DoNotOptimize(c);
  }
  // Seconds of 44.1 kHz input converted per second.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(a.left.size()) / 44100.0 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_EncodeFlac24(benchmark::State& state) {
  for (auto _ : state) {
    auto f = fretverra::encode_flac(audio().left, audio().right, 48000, 24);
    benchmark::DoNotOptimize(f);
  }
  state.counters["x_realtime"] = benchmark::Counter(
      SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeFlac24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFlac16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWav24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWavFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Resample44to48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFlac24)->Unit(benchmark::kMillisecond);

}  // namespace
