#include "app/osc/reply.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace fretverra::osc {
namespace {

// A loopback socket standing in for the composer.
struct Asker {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  PeerAddress address;
  Asker() {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    address.length = sizeof address.storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length);
  }
  ~Asker() { ::close(fd); }
  std::vector<Message> receive() {
    pollfd p{fd, POLLIN, 0};
    std::vector<Message> out;
    if (::poll(&p, 1, 2000) != 1) return out;
    std::vector<uint8_t> buffer(65536);
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    // The answer comes from the loopback interface, not from the asker's own port.
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_NE(ntohs(from.sin_port), address.port());
    element(std::span(buffer.data(), static_cast<std::size_t>(n)), std::nullopt, out);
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
