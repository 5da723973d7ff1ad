// Reading the largest piano table, and the voicing query the note model makes for each partial.
#include <benchmark/benchmark.h>

#include "piano/tables/voicing.h"

using ivorykit::voicing::Voicing;

static void BM_ParseEveryKeyVoicing(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(Voicing::parse_with(Voicing::stored_every_key()).ok());
  state.SetBytesProcessed(std::int64_t(state.iterations()) *
                          std::int64_t(Voicing::stored_every_key().size()));
}
BENCHMARK(BM_ParseEveryKeyVoicing)->Unit(benchmark::kMillisecond);

// One note of 343 partials (the most any key of the every-key table has), key 21 between
// layers; the time per partial is the figure that counts.
static void BM_PartialOf343(benchmark::State& state) {
  const Voicing* v = Voicing::every_key();
  for (auto _ : state)
    for (std::size_t n = 1; n <= 343; ++n)
      benchmark::DoNotOptimize(v->partial(22, 75.0, n, 27.5 * double(n) * 1.06));
  state.SetItemsProcessed(std::int64_t(state.iterations()) * 343);
}
BENCHMARK(BM_PartialOf343)->Unit(benchmark::kMicrosecond);
