/*
 * Sends one encoded OSC message over UDP to a peer. send_reply opens a socket of the peer's
 * family, binds it to that family's loopback address and passes it to send_from. send_from encodes
 * the message, refuses one longer than MAX_DATAGRAM and sends the bytes in a single sendto.
 * PeerAddress keeps the raw socket address bytes, and port reads the port back for either family.
 */
#include "app/osc/reply.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace fretverra::osc {

PeerAddress PeerAddress::loopback(uint16_t port) {
  PeerAddress peer;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the first `length` bytes of the storage are meaningful.
  std::memcpy(&peer.storage, &in, sizeof in);
  peer.length = sizeof in;
  return peer;
}

uint16_t PeerAddress::port() const {
  if (storage.ss_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &storage, sizeof in);
    return ntohs(in.sin_port);
  }
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &storage, sizeof in6);
    return ntohs(in6.sin6_port);
  }
  // Families other than IPv4 and IPv6 have no port here, so 0 is returned.
  return 0;
}

bool send_from(int fd, const PeerAddress& to, std::string_view address,
               std::span<const Arg> args) {
  const std::vector<uint8_t> bytes = encode(address, args);
  if (bytes.size() > MAX_DATAGRAM) {
    std::fprintf(stderr, "OSC: the %.*s reply of %zu bytes is over the UDP limit and was not sent\n",
                 static_cast<int>(address.size()), address.data(), bytes.size());
    return false;
  }
  const ssize_t n = ::sendto(fd, bytes.data(), bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  // A partial send counts as a failure.
  return n == static_cast<ssize_t>(bytes.size());
}

bool send_reply(const PeerAddress& to, std::string_view address, std::span<const Arg> args) {
  // An IPv6 asker needs an IPv6 socket; ours is bound to the loopback address of its family.
  const bool v6 = to.storage.ss_family == AF_INET6;
  // The socket must be of the peer's family, or sendto would refuse the address.
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int bound;
  if (v6) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_loopback;
    // Leaving the port at 0 lets the system pick a free one.
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  } else {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  }
  // When the bind fails, send_from is never called, and the socket is still closed.
  const bool sent = bound == 0 && send_from(fd, to, address, args);
  ::close(fd);
  return sent;
}

}  // namespace fretverra::osc
