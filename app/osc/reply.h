// Answers to the composer: one message sent from a fresh loopback socket to the address the
// request came from. The render, video and picture colour answers all go this way.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <span>
#include <string_view>

#include "app/osc/codec.h"

namespace fretverra::osc {

// A peer's UDP address as the socket layer reported it (IPv4 or IPv6).
struct PeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // 127.0.0.1:`port`.
  static PeerAddress loopback(uint16_t port);
  uint16_t port() const;
};

// The largest payload of one UDP datagram over IPv4; a longer message is not sent.
inline constexpr std::size_t MAX_DATAGRAM = 65507;

// Sends the message to `to` from the socket `fd` in one datagram; a message over the UDP limit
// is not sent and standard error says so. True when the datagram was handed to the system.
bool send_from(int fd, const PeerAddress& to, std::string_view address, std::span<const Arg> args);

// Binds a new UDP socket to 127.0.0.1:0, sends the message to `to` in one datagram and closes
// the socket. Nothing is sent when the socket cannot be bound; send errors are ignored (the
// composer may have gone). True when the datagram was handed to the system.
bool send_reply(const PeerAddress& to, std::string_view address, std::span<const Arg> args);

}  // namespace fretverra::osc
