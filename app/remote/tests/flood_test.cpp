// Outside traffic at volume while the player plays: valid notes, random bytes, bundles nested
// past the depth limit and datagrams of the largest size, from four sockets at once. Nothing
// crashes, the request queues stay bounded and the service still answers afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/player/player.h"
#include "app/remote/service.h"
#include "base/random.h"
#include "testing/fake_engine.h"
#include "testing/udp.h"

namespace fretverra::osc {
namespace {

using namespace std::chrono_literals;

// Wraps `inner` in `depth` bundles, each a "#bundle" header, the time tag 1 and the element's
// length as four big-endian bytes; depth 0 returns `inner` as it is. Each layer adds 20 bytes, so
// a 24-byte message nested twice becomes 44 and then 64 bytes.
std::vector<uint8_t> nested(int depth, const std::vector<uint8_t>& inner) {
  std::vector<uint8_t> b = inner;
  for (int d = 0; d < depth; ++d) {
    std::vector<uint8_t> outer = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const auto n = static_cast<uint32_t>(b.size());
    for (int i = 3; i >= 0; --i) outer.push_back(static_cast<uint8_t>(n >> (8 * i)));
    outer.insert(outer.end(), b.begin(), b.end());
    b = std::move(outer);
  }
  return b;
}

TEST(OscFlood, ManySendersCannotHurtTheService) {
  verra::testing::FakeEngine::Options quiet;
  quiet.log = false;
  auto p = player::Player::start(std::make_unique<verra::testing::FakeEngine>(quiet), 0.060,
                                 player::OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  // Port 0 lets the system choose a free port, which is read back from `port`.
  auto in = listen(**p, 0, "LowVerra");
  ASSERT_TRUE(in) << in.error();
  const uint16_t port = (*in)->port;

  constexpr int PER_SENDER = 25000;
  auto sender = [port](int kind) {
    verra::testing::Udp us;
    // Each kind gets its own fixed seed, so the four streams differ from one another but repeat
    // from run to run.
    verra::SplitMix64 rng(0x5EED0000u + static_cast<uint64_t>(kind));
    // This is already nine bundles deep; case 2 wraps it in 0 to 9 more, so depths run from 9 to
    // 18.
    const std::vector<uint8_t> deep =
        nested(9, encode("/kv/note_on", std::vector<Arg>{Arg::Int(60), Arg::Int(90)}));
    std::vector<uint8_t> big(MAX_DATAGRAM);
    for (int i = 0; i < PER_SENDER; ++i) {
      std::vector<uint8_t> bytes;
      const uint64_t r = rng.next_u64();
      switch (kind) {
        case 0: {
          // Different bits of `r` give a note of 21 to 108, a value of 0 to 127 and a channel of 1
          // to 16, sent to one of six addresses, so "/kv/render" gets only numbers and must queue
          // nothing.
          const std::vector<Arg> args = {Arg::Int(static_cast<int32_t>(21 + r % 88)),
                                         Arg::Int(static_cast<int32_t>(r >> 8) & 127),
                                         Arg::Int(1 + static_cast<int32_t>((r >> 16) % 16))};
          static const char* const addresses[] = {"/kv/note_on", "/kv/note_off", "/kv/cc",
                                                  "/kv/space",   "/kv/render",   "/kv/channels"};
          bytes = encode(addresses[(r >> 24) % 6], args);
          break;
        }
        case 1:
          // Random datagrams of 0 to 1499 bytes, empty ones included; a third of them begin with
          // '/' so that they start like an OSC address.
          bytes.resize(r % 1500);
          for (auto& b : bytes) b = static_cast<uint8_t>(rng.next_u64());
          if (!bytes.empty() && r % 3 == 0) bytes[0] = '/';
          break;
        case 2: bytes = nested(static_cast<int>(r % 10), deep); break;
        default:
          // `big` keeps its bytes between rounds, so the full-size datagram, all zero at first,
          // gathers 64 more changed bytes each time.
          for (std::size_t j = 0; j < 64; ++j)
            big[rng.next_u64() % big.size()] = static_cast<uint8_t>(r >> j);
          bytes = big;
          break;
      }
      us.send_to(port, bytes);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int k = 0; k < 4; ++k) threads.emplace_back(sender, k);
  for (auto& t : threads) t.join();

  // The service answers still.
  verra::testing::Udp us;
  bool answered = false;
  // Up to ten pings, each given a second for its pong, in case one is lost.
  for (int i = 0; i < 10 && !answered; ++i) {
    us.send_to(port, encode("/kv/ping", {}));
    answered = !us.receive(1000).empty();
  }
  EXPECT_TRUE(answered);
  EXPECT_LE((*in)->spaces.size(), Requests<SpaceAsk>::CAPACITY);
  EXPECT_LE((*in)->renders.size(), Requests<RenderAsk>::CAPACITY);
  EXPECT_EQ((*in)->renders.size(), 0u);  // "/kv/render" with numbers only is not a request
  EXPECT_GT((*in)->acted_on.load(), 0u);
  EXPECT_GT((*in)->ignored.load(), 0u);
  // Stops the service while the player `p` still runs.
  in->reset();
}

}  // namespace
}  // namespace fretverra::osc
