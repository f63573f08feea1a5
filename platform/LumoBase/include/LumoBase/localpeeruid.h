// The local user owning the other end of a TCP connection of this machine, found through the
// kernel's socket diagnostics (NETLINK_SOCK_DIAG, an inet_diag lookup by the connection's
// addresses and ports): so that a login policy can take this machine's peers by user.
#pragma once

#include <sys/socket.h>

// `local`: this side's address and port of an accepted connection (getsockname); `peer`: the
// other side's (getpeername). The uid owning the peer's socket when the peer is a socket of this
// machine (in this network namespace) that is open, else -1 (not found, closed, a socket no
// process holds any more, or the kernel would not say). IPv4-mapped IPv6 addresses (a
// dual-stack listener's view) are looked up as the IPv4 connection they are. Takes no more than
// one request to the kernel; never blocks on the network.
int LumoLocalPeerUid(const sockaddr_storage& local, const sockaddr_storage& peer);
// The same for addresses as text ("127.0.0.1", "::1", "::ffff:127.0.0.1") and ports, as an
// engine's socket library gives them; -1 when either is no address.
#include <cstdint>
#include <string>
int LumoLocalPeerUid(const std::string& localAddress, uint16_t localPort, const std::string& peerAddress,
                     uint16_t peerPort);
