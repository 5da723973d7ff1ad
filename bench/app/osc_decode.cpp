// Decoding one OSC datagram and looking its address up in the table, per message.
#include <benchmark/benchmark.h>

#include <vector>

#include "app/osc/ask.h"
#include "app/osc/codec.h"

namespace {

using fretverra::osc::Arg;

// Decoding and lookup are timed together. Clearing out rather than rebuilding it keeps its storage
// across passes, and only the last pass's messages remain.
void run(benchmark::State& state, const std::vector<uint8_t>& packet) {
  std::vector<fretverra::osc::Message> out;
  for (auto _ : state) {
    out.clear();
    fretverra::osc::element(packet, std::nullopt, out, 0);
    for (const auto& m : out) benchmark::DoNotOptimize(fretverra::osc::ask(m));
  }
  // Every pass decodes the same packet, so the last pass's message count times the iterations
  // gives the total messages handled.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(out.size()));
}

void BM_OscNoteOn(benchmark::State& state) {
  const std::vector<Arg> args = {Arg::Int(60), Arg::Int(100), Arg::Int(2)};
  run(state, fretverra::osc::encode("/kv/note_on", args));
}
BENCHMARK(BM_OscNoteOn);

void BM_OscNoteArt(benchmark::State& state) {
  // Six arguments, including a string and a float, so decoding also walks OSC's four-byte-padded
  // string field beside the ints of the note-on case.
  const std::vector<Arg> args = {Arg::Int(60), Arg::Int(100),
                                 Arg::Int(1),  Arg::Str("slide_in_auto"),
                                 Arg::Int(64), Arg::Float(0.25f)};
  run(state, fretverra::osc::encode("/kv/note_art", args));
}
BENCHMARK(BM_OscNoteArt);

}  // namespace
