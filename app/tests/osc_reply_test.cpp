/*
 * Sends a reply with send_reply to a loopback UDP socket acting as the asker, and decodes what
 * arrives there. The checks are that the address and arguments arrive as one message, that a
 * loopback PeerAddress keeps its port, and that a default PeerAddress has port 0.
 */
#include "app/osc/reply.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/udp.h"

namespace fretverra::osc {
namespace {

// A loopback socket standing in for the composer.
struct Asker {
  verra::testing::Udp udp;
  PeerAddress address = PeerAddress::loopback(udp.port);
  std::vector<Message> receive() {
    std::vector<Message> out;
    // Decodes the one datagram that arrives within 2000 ms.
    element(udp.receive(2000), std::nullopt, out);
    return out;
  }
};

TEST(OscReply, ReachesTheAskerAsOneMessage) {
  Asker asker;
  const std::vector<Arg> args{Arg::Str("done"), Arg::Int(-1), Arg::Str("a.mp4")};
  EXPECT_TRUE(send_reply(asker.address, "/kv/video", args));
  const std::vector<Message> got = asker.receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, "/kv/video");
  EXPECT_EQ(got[0].args, args);
}

TEST(OscReply, LoopbackAddressCarriesItsPort) {
  EXPECT_EQ(PeerAddress::loopback(9123).port(), 9123);
  EXPECT_EQ(PeerAddress{}.port(), 0);
}

}  // namespace
}  // namespace fretverra::osc
