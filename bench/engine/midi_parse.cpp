// MIDI file reading throughput on a large generated file (about 9 MB): notes, pedals,
// controllers and tempo changes on 16 channels, in 17 tracks or in one.
#include <benchmark/benchmark.h>

#include "base/random.h"
#include "engine/midi_file_reader.h"
#include "engine/smf_decoder.h"
#include "testing/smf_builder.h"

namespace {

using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

// Format 1: a tempo track and one track per channel. Format 0: everything in one track.
verra::testing::Bytes make_file(bool one_track) {
  verra::SplitMix64 rng(7);
  SmfBuilder f(one_track ? 0 : 1, one_track ? 1 : 17, 960);
  TrackBuilder all;
  TrackBuilder tempo;
  for (int i = 0; i < 2000; ++i) {
    tempo.tempo(960, 400'000 + static_cast<uint32_t>(rng.next_u64() % 200'000));
  }
  if (!one_track) f.track(tempo.end());
  for (uint8_t ch = 0; ch < 16; ++ch) {
    TrackBuilder own;
    TrackBuilder& t = one_track ? all : own;
    for (int i = 0; i < 60'000; ++i) {
      const uint8_t key = static_cast<uint8_t>(16 + rng.next_u64() % 100);
      const uint32_t delta = static_cast<uint32_t>(rng.next_u64() % 240);
      t.note_on(delta, ch, key, static_cast<uint8_t>(1 + rng.next_u64() % 127));
      t.note_off(static_cast<uint32_t>(rng.next_u64() % 240), ch, key);
      if (i % 16 == 0) {
        t.controller(0, ch, i % 32 == 0 ? 64 : 7, static_cast<uint8_t>(rng.next_u64() % 128));
      }
    }
    if (!one_track) f.track(t.end());
  }
  if (one_track) f.track(all.end());
  return f.bytes();
}

const verra::testing::Bytes& big_file(bool one_track = false) {
  static const verra::testing::Bytes multi = make_file(false);
  static const verra::testing::Bytes single = make_file(true);
  return one_track ? single : multi;
}

void BM_MidiParse(benchmark::State& state) {
  const auto& bytes = big_file(state.range(0) == 0);
  for (auto _ : state) {
    auto r = fretverra_core::midi::parse(bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
// Argument: the file's format (0 or 1).
BENCHMARK(BM_MidiParse)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The decoder alone (tracks and their events, before the merge into timed events).
void BM_SmfDecode(benchmark::State& state) {
  const auto& bytes = big_file();
  for (auto _ : state) {
    auto r = fretverra_core::midi::smf::read(bytes);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SmfDecode)->Unit(benchmark::kMillisecond);

}  // namespace
