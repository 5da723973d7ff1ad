/*
 * Tests the exclusive output's pieces: the finest sample kind and its note, integer conversion,
 * byte layout, dither, the gain ramp, gain from volume readings and the rate choice. It then runs
 * the keeper against FakeCard, a scripted device whose waits move a fake clock. That lets late
 * wake-ups, underruns, a lost device and half-second reopens be timed without real waiting.
 * Running builds a request fed from a FedRing, starts the keeper and blocks until it answers.
 */
#include "app/player/exclusive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "app/player/tests/fake_pace.h"

namespace fretverra::wasapi {
namespace {

using player::testing::eventually;
using player::testing::FakeTime;
using player::testing::FedRing;
using namespace std::chrono_literals;

TEST(ExclusiveFormat, FinestTakesTheFirstKindTheDeviceAcceptsAndTheNoteNamesIt) {
  struct Case {
    std::set<SampleKind> takes;
    std::optional<SampleKind> kind;
    const char* note;
  };
  // The cases rank Float32 over Int16, Int24In32 over Int24Packed, and Int24Packed and Int32 over
  // Int16. Only the Int16 note mentions dither.
  const Case cases[] = {
      {{SampleKind::Int16}, SampleKind::Int16, "Card (exclusive: 3 ms at a time, 16 bits, dithered)"},
      {{SampleKind::Int16, SampleKind::Float32}, SampleKind::Float32,
       "Card (exclusive: 3 ms at a time, 32-bit float)"},
      {{SampleKind::Int24Packed, SampleKind::Int24In32}, SampleKind::Int24In32,
       "Card (exclusive: 3 ms at a time, 24 bits)"},
      {{SampleKind::Int24Packed, SampleKind::Int16}, SampleKind::Int24Packed,
       "Card (exclusive: 3 ms at a time, 24 bits)"},
      {{SampleKind::Int32, SampleKind::Int16}, SampleKind::Int32,
       "Card (exclusive: 3 ms at a time, 32 bits)"},
      {{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto k = finest([&](SampleKind s) { return c.takes.count(s) > 0; });
    EXPECT_EQ(k, c.kind);
    if (k) {
      EXPECT_EQ(open_note("Card", 144, 48000, *k), c.note);
    }
  }
  // 256 frames at 48000 Hz is 5.33 ms and the note shows 5; an empty name still leaves the
  // parenthesised part with its leading space.
  EXPECT_EQ(open_note("", 256, 48000, SampleKind::Float32), " (exclusive: 5 ms at a time, 32-bit float)");
}

TEST(ExclusiveFormat, IntegerConversionsClampRoundAndTakeNaNToZero) {
  const float nan = std::nanf("");
  // The scale is 2^31, as 0.5 giving 1 << 30 shows, so +1.0 would overflow and clamps to the
  // largest value.
  EXPECT_EQ(to_int32(1.0f), 2147483647);
  EXPECT_EQ(to_int32(-1.0f), -2147483647 - 1);
  EXPECT_EQ(to_int32(nan), 0);
  EXPECT_EQ(to_int32(0.5f), 1 << 30);
  EXPECT_EQ(to_int24(1.0f), (1 << 23) - 1);
  EXPECT_EQ(to_int24(-1.0f), -(1 << 23));
  EXPECT_EQ(to_int24(nan), 0);
  EXPECT_EQ(to_int24(3.0f), (1 << 23) - 1);
  EXPECT_EQ(to_int24(0x1.8p-24f), 1);  // half a step rounds away from zero
  EXPECT_EQ(to_int24(-0x1.8p-24f), -1);
  // The second argument is the dither; at full scale it cannot push past the limits.
  EXPECT_EQ(to_int16(1.0f, 0.99f), 32767);
  EXPECT_EQ(to_int16(1.0f, -0.99f), 32767);
  EXPECT_EQ(to_int16(nan, 0.5f), 0);
  for (float d : {-0.99f, 0.0f, 0.99f}) {
    const int16_t v = to_int16(-1.0f, d);
    EXPECT_TRUE(v == -32768 || v == -32767) << d;
  }
}

// Converts one stereo frame (l, r) at gain 1 and gives its bytes.
std::vector<uint8_t> one_frame(SampleKind kind, bool low, float l, float r, Dither& d) {
  std::vector<uint8_t> out(frame_bytes(kind));
  const float in[2] = {l, r};
  // Gain 1 at both ends of the ramp leaves the samples unscaled.
  convert(kind, low, in, 1.0f, 1.0f, out, d);
  return out;
}

TEST(ExclusiveFormat, BufferLayoutOfEachKind) {
  Dither d;
  // Reads n bytes at `at` as a little-endian integer.
  auto word = [](const std::vector<uint8_t>& b, std::size_t at, std::size_t n) {
    int64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= int64_t{b[at + i]} << (8 * i);
    return v;
  };
  std::vector<uint8_t> f = one_frame(SampleKind::Float32, false, 1.5f, -2.0f, d);
  float fl[2];
  std::memcpy(fl, f.data(), 8);
  EXPECT_EQ(fl[0], 1.5f);  // no clamping
  EXPECT_EQ(fl[1], -2.0f);
  std::vector<uint8_t> s32 = one_frame(SampleKind::Int32, false, 1.0f, -1.0f, d);
  EXPECT_EQ(word(s32, 0, 4), 0x7fffffff);
  EXPECT_EQ(word(s32, 4, 4), 0x80000000);
  std::vector<uint8_t> top = one_frame(SampleKind::Int24In32, false, 1.0f, -1.0f, d);
  // Without `low`, 24-bit samples sit in the top three bytes of each 32-bit word; with it, in the
  // low three, sign-extended as 0xff800000 shows.
  EXPECT_EQ(word(top, 0, 4), int64_t{0x7fffff} << 8);
  EXPECT_EQ(word(top, 4, 4), 0x80000000);
  std::vector<uint8_t> low = one_frame(SampleKind::Int24In32, true, 1.0f, -1.0f, d);
  EXPECT_EQ(word(low, 0, 4), 0x007fffff);
  EXPECT_EQ(word(low, 4, 4), 0xff800000);
  std::vector<uint8_t> packed = one_frame(SampleKind::Int24Packed, false, 1.0f, -1.0f, d);
  // Packed 24-bit takes three bytes per sample, six per stereo frame.
  ASSERT_EQ(packed.size(), 6u);
  EXPECT_EQ(word(packed, 0, 3), 0x7fffff);
  EXPECT_EQ(word(packed, 3, 3), 0x800000);
  std::vector<uint8_t> s16 = one_frame(SampleKind::Int16, false, 1.0f, 0.0f, d);
  ASSERT_EQ(s16.size(), 4u);
  EXPECT_EQ(word(s16, 0, 2), 0x7fff);
}

TEST(ExclusiveFormat, DitherIsTriangularAcrossOneStepAndRepeatsFromItsSeed) {
  // Two fresh dithers start from the same state, so their sequences match value for value.
  Dither a;
  Dither b;
  EXPECT_EQ(a.state[0], 0x9e3779b9u);
  EXPECT_EQ(a.state[1], 0x7f4a7c15u);
  double sum = 0.0;
  double squares = 0.0;
  std::size_t inner = 0;
  constexpr int N = 200000;
  bool differ = false;
  for (int i = 0; i < N; ++i) {
    const float l = a.next(0);
    const float r = a.next(1);
    EXPECT_EQ(l, b.next(0));
    EXPECT_EQ(r, b.next(1));
    differ = differ || l != r;
    ASSERT_GT(l, -1.0f);
    ASSERT_LT(l, 1.0f);
    sum += l;
    squares += double{l} * l;
    if (std::fabs(l) < 0.5f) ++inner;
  }
  // Channels 0 and 1 draw different values at least once.
  EXPECT_TRUE(differ);
  EXPECT_NEAR(sum / N, 0.0, 0.01);
  // For a triangle on (-1, 1), the variance is 1/6 and P(|x| < 0.5) = 1 - 2 * (0.5 * 0.5 * 0.5) =
  // 0.75.
  EXPECT_NEAR(squares / N, 1.0 / 6.0, 0.005);               // a triangle's variance
  EXPECT_NEAR(static_cast<double>(inner) / N, 0.75, 0.01);  // three quarters within half a step
  // Silence dithered stays within one step of zero.
  Dither c;
  // 64 stereo frames of zero become 64 * 4 bytes of Int16.
  std::vector<float> zeros(2 * 64, 0.0f);
  std::vector<uint8_t> out(64 * 4);
  convert(SampleKind::Int16, false, zeros, 1.0f, 1.0f, out, c);
  for (std::size_t i = 0; i < out.size(); i += 2) {
    const auto v = static_cast<int16_t>(out[i] | (out[i + 1] << 8));
    EXPECT_LE(std::abs(v), 1);
  }
}

TEST(ExclusiveFormat, GainRampsLinearlyAcrossTheBuffer) {
  Dither d;
  std::vector<float> ones(2 * 4, 1.0f);
  std::vector<uint8_t> out(4 * 8);
  convert(SampleKind::Float32, false, ones, 0.0f, 1.0f, out, d);
  std::vector<float> got(8);
  std::memcpy(got.data(), out.data(), out.size());
  // Frame i of 4 gets gain i/4, so the end gain 1 is not reached inside the buffer; both channels
  // of a frame share it.
  EXPECT_EQ(got, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
}

TEST(ExclusiveVolume, GainFromOneReading) {
  struct Case {
    std::optional<bool> muted;
    std::optional<float> scalar;
    std::optional<float> db;
    float before;
    float gain;
  };
  // The cases show that a dB reading wins over the scalar and is capped at 1 (+6 dB gives 1). Mute
  // or a zero scalar gives 0. With no dB, a nonzero scalar or no reading at all keeps the gain
  // from before.
  const Case cases[] = {
      {false, 0.7f, -6.0f, 0.0f, 0.50118723f},
      {std::nullopt, std::nullopt, -6.0f, 1.0f, 0.50118723f},
      {false, 1.0f, 0.0f, 0.3f, 1.0f},
      {false, 1.0f, 6.0f, 0.3f, 1.0f},
      {true, 1.0f, 0.0f, 1.0f, 0.0f},
      {false, 0.0f, 0.0f, 1.0f, 0.0f},
      {std::nullopt, 0.0f, std::nullopt, 1.0f, 0.0f},
      {std::nullopt, std::nullopt, std::nullopt, 0.3f, 0.3f},
      {false, 0.5f, std::nullopt, 0.3f, 0.3f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(gain_of(c.before, c.muted, c.scalar, c.db), c.gain, 1e-6f);
  }
  // No volume control to read: full level, not silence.
  player::AtomicF32 gain(0.0f);
  std::atomic<bool> stop{false};
  // With a null reader, the call stores 1 and returns even though stop is still false.
  watch_volume(nullptr, stop, gain, player::DevicePace::real());
  EXPECT_EQ(gain.load(), 1.0f);
}

TEST(ExclusiveRate, FirstRateWithAFormat) {
  struct Case {
    double mix;
    std::set<uint32_t> takes;
    const char* want;
  };
  // When the mix rate is refused, these cases pick 48000 over 96000 and 44100 over 96000; with no
  // rate taken, the error names the device.
  const Case cases[] = {
      {44100.0, {44100}, "44100"},
      {44100.0, {48000, 96000}, "48000"},
      {96000.0, {44100, 96000}, "96000"},
      {88200.0, {44100, 96000}, "44100"},
      {88200.0, {22050}, "Card: no stereo format taken in exclusive mode"},
  };
  for (const Case& c : cases) {
    verra::Result<double> r =
        choose_rate(c.mix, "Card", [&](uint32_t rate) { return c.takes.count(rate) > 0; });
    EXPECT_EQ(r ? std::to_string(static_cast<int>(*r)) : r.error(), c.want);
  }
}

// A device whose waits follow the test's plan; it moves the fake clock by the wait's delay.
struct FakeCard {
  // 3 ms is one period: 144 frames at 48000 Hz.
  struct Wake {
    Pcm::Io io = Pcm::Io::Ok;
    std::chrono::nanoseconds after{3ms};
  };
  struct Seen {
    std::mutex lock;
    // The index sticks at the last entry, so the last answer repeats for every later open.
    std::deque<Wake> plan;     // once empty: Ok after one period
    std::vector<std::string> opens;  // the script of open answers; "" opens
    std::size_t open_calls = 0;
    std::vector<int64_t> open_ms;
    int starts = 0;
    int recovers = 0;
    int streams = 0;
    std::vector<float> written;  // Float32 samples
    std::atomic<bool> block{false};  // waits time out while up
    std::atomic<int> volume_reads{0};  // the watcher's readings of the level
  };
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  uint32_t buffer_frames = 144;
  bool software_volume = false;
  std::optional<float> volume_db;

  class FakePcm final : public Pcm {
   public:
    FakePcm(std::shared_ptr<Seen> seen, std::shared_ptr<FakeTime> time)
        : seen_(std::move(seen)), time_(std::move(time)) {}
    // Each dropped stream takes one off `streams`, so zero at the end means every opened stream
    // was released.
    ~FakePcm() override {
      std::lock_guard<std::mutex> lock(seen_->lock);
      --seen_->streams;
    }
    bool start() override {
      std::lock_guard<std::mutex> lock(seen_->lock);
      ++seen_->starts;
      return true;
    }
    Io wait(int ms) override {
      Wake w;
      {
        std::lock_guard<std::mutex> lock(seen_->lock);
        if (!seen_->plan.empty()) {
          w = seen_->plan.front();
          seen_->plan.pop_front();
        }
      }
      // While blocked, each wait times out after its full length on the fake clock, whatever the
      // plan holds.
      if (seen_->block.load()) w = Wake{Io::Timeout, std::chrono::milliseconds(ms)};
      time_->advance(w.after);
      std::this_thread::sleep_for(20us);
      return w.io;
    }
    Io write(std::span<const uint8_t> bytes, uint32_t frames) override {
      std::lock_guard<std::mutex> lock(seen_->lock);
      // Float32 stereo is eight bytes per frame.
      EXPECT_EQ(bytes.size(), frames * 8u);
      const std::size_t at = seen_->written.size();
      seen_->written.resize(at + 2 * frames);
      std::memcpy(seen_->written.data() + at, bytes.data(), bytes.size());
      return Io::Ok;
    }
    bool recover() override {
      std::lock_guard<std::mutex> lock(seen_->lock);
      ++seen_->recovers;
      return true;
    }

   private:
    std::shared_ptr<Seen> seen_;
    std::shared_ptr<FakeTime> time_;
  };

  struct Reader final : VolumeReader {
    std::shared_ptr<Seen> seen;
    std::optional<float> level;
    std::optional<bool> muted() override { return false; }
    std::optional<float> scalar() override { return 0.5f; }
    std::optional<float> db() override {
      ++seen->volume_reads;
      return level;
    }
  };

  Device device() const {
    Device d;
    d.open = [seen = seen, time = time, frames = buffer_frames,
              sw = software_volume](uint32_t rate) -> verra::Result<Stream> {
      std::lock_guard<std::mutex> lock(seen->lock);
      const std::size_t n = seen->open_calls++;
      seen->open_ms.push_back(time->ms());
      const std::string s = seen->opens.empty() ? "" : seen->opens[std::min(n, seen->opens.size() - 1)];
      if (!s.empty()) return verra::err(s);
      if (rate != 48000) return verra::err("Card: does not take " + std::to_string(rate) + " Hz in exclusive mode");
      ++seen->streams;
      Stream st;
      st.name = "Card";
      st.id = "hw:0,0";
      st.buffer_frames = frames;
      st.software_volume = sw;
      st.kind = SampleKind::Float32;
      st.pcm = std::make_unique<FakePcm>(seen, time);
      return st;
    };
    d.volume = [seen = seen,
                level = volume_db](const std::string& id) -> std::unique_ptr<VolumeReader> {
      EXPECT_EQ(id, "hw:0,0");
      auto r = std::make_unique<Reader>();
      r->seen = seen;
      r->level = level;
      return r;
    };
    return d;
  }
  void plan(std::initializer_list<Wake> wakes) {
    std::lock_guard<std::mutex> lock(seen->lock);
    seen->plan.insert(seen->plan.end(), wakes);
  }
  std::size_t written() const {
    std::lock_guard<std::mutex> lock(seen->lock);
    // Counts whole buffers: buffer_frames frames of two floats.
    return seen->written.size() / 2 / buffer_frames;
  }
};

struct Running {
  FedRing fed;
  std::shared_ptr<player::Stats> stats = fed.stats;
  std::shared_ptr<std::atomic<int>> glitches = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Exclusive> handle;
  verra::Result<std::string> answer = verra::err("none");

  Running(const FakeCard& card, double rate = 48000.0) : fed(rate, 200000, 0.5f) {
    player::OutputRequest request;
    request.rate = rate;
    request.feed = std::move(fed.feed);
    request.glitch = [g = glitches] { ++*g; };
    auto future = request.answer.get_future();
    handle = start(std::move(request), card.device(), player::testing::fake_pace(card.time));
    // Blocks until the keeper answers with its note or the first open's error.
    answer = future.get();
  }
};

TEST(ExclusiveOutput, AnswersTheOpenNoteOrTheFirstOpensError) {
  FakeCard card;
  {
    Running run(card);
    ASSERT_TRUE(run.answer);
    EXPECT_EQ(*run.answer, "Card (exclusive: 3 ms at a time, 32-bit float)");
  }
  FakeCard busy;
  busy.seen->opens = {"Card: in use by another program in exclusive mode"};
  Running run(busy);
  ASSERT_FALSE(run.answer);
  EXPECT_EQ(run.answer.error(), "Card: in use by another program in exclusive mode");
  // The fake device opens only at 48000 Hz, so 44100 fails with the device's own text.
  Running odd(card, 44100.0);
  ASSERT_FALSE(odd.answer);
  EXPECT_EQ(odd.answer.error(), "Card: does not take 44100 Hz in exclusive mode");
}

TEST(ExclusiveOutput, LateWakeUpsCountFromTheTwentySecondBufferAndUnderrunsRecover) {
  FakeCard card;
  // Thirty late wake-ups (three periods each), then an underrun the device reports.
  for (int i = 0; i < 30; ++i) card.plan({{Pcm::Io::Ok, 9ms}});
  card.plan({{Pcm::Io::Xrun, 3ms}});
  Running run(card);
  ASSERT_TRUE(run.answer);
  ASSERT_TRUE(eventually([&] { return card.written() >= 40; }));
  run.handle.reset();
  // By the test's name, late wake-ups count only from the twenty-second buffer on, so 9 of the 30
  // plus the one underrun make 10.
  EXPECT_EQ(run.glitches->load(), 30 - 21 + 1);
  EXPECT_EQ(card.seen->recovers, 1);
  // Recovery from the underrun does not start the stream again.
  EXPECT_EQ(card.seen->starts, 1);
  // Every buffer filled in full from the ring at gain 1.
  for (float v : card.seen->written) ASSERT_EQ(v, 0.5f);
}

TEST(ExclusiveOutput, ALostDeviceDrainsTheRingAndIsReopenedSilentAfterHalfASecond) {
  FakeCard card;
  // The first open succeeds, the first reopen fails, and the next one succeeds.
  card.seen->opens = {"", "gone", ""};
  Running run(card);
  ASSERT_TRUE(run.answer);
  ASSERT_TRUE(eventually([&] { return card.written() >= 5; }));
  // Timed-out waits make the keeper drop the stream and pull from the ring itself.
  card.seen->block.store(true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(card.seen->lock);
    return card.seen->open_calls >= 2;
  }));
  const uint64_t pulls_lost = run.stats->pulls.load();
  card.seen->block.store(false);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(card.seen->lock);
    return card.seen->starts >= 2;
  }));
  run.handle.reset();
  std::vector<int64_t> opens = card.seen->open_ms;
  ASSERT_EQ(opens.size(), 3u);
  // The fake clock shows reopen attempts just over half a second apart.
  EXPECT_GT(opens[2] - opens[1], 500);
  EXPECT_LE(opens[2] - opens[1], 520);
  // 480 frames at 48000 Hz is 10 ms.
  EXPECT_EQ(run.stats->largest_pull.load(), 480u);  // 10 ms pulls while lost
  EXPECT_GT(pulls_lost, 40u);
  EXPECT_EQ(card.seen->streams, 0);
  // Losing the device counts no glitches.
  EXPECT_EQ(run.glitches->load(), 0);
}

TEST(ExclusiveOutput, SoftwareVolumeFadesInToTheWatchersGain) {
  FakeCard card;
  card.software_volume = true;
  card.volume_db = -6.0f;
  Running run(card);
  ASSERT_TRUE(run.answer);
  // The watcher stores its first gain before it reads again; the buffer after that ramps to it.
  ASSERT_TRUE(eventually([&] { return card.seen->volume_reads.load() >= 2; }));
  const std::size_t faded_by = card.written() + 2;
  ASSERT_TRUE(eventually([&] { return card.written() >= std::max<std::size_t>(200, faded_by); }));
  run.handle.reset();
  const std::vector<float>& w = card.seen->written;
  EXPECT_EQ(w[0], 0.0f);  // starts at gain 0
  // The end gain is the ring's 0.5 times -6 dB, 10^(-6/20).
  EXPECT_NEAR(w.back(), 0.5f * 0.50118723f, 1e-6f);
  // The left channel never falls from one frame to the next.
  for (std::size_t i = 2; i < w.size(); i += 2) ASSERT_GE(w[i], w[i - 2]);  // rising only
}

}  // namespace
}  // namespace fretverra::wasapi
