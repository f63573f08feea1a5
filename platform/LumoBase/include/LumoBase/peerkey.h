// Who a peer is, for every bound that counts peers. Peers are counted at two levels:
// - the address (LumoPeerKey): one host. An IPv4 address (also one written as IPv4-mapped IPv6,
//   as a dual-stack socket shows it) and an IPv6 address are each their own key, but every
//   loopback address (127.0.0.0/8, ::1, and their mapped forms) is the one key of this machine,
//   so that a local user cannot become millions of peers;
// - the network (LumoPeerNetwork): an IPv6 /64 holds a whole LAN (every host of a link takes its
//   addresses from one), and one host may take as many of its addresses as it likes. A /64 gets
//   bounds of its own, sized for a LAN, beside those of each of its addresses. IPv4, loopback
//   and link-local (fe80::/10) addresses belong to no such network: their address is all there
//   is.
#pragma once

#include <string>

// The key of this machine: every loopback address.
extern const char kLumoLoopbackKey[];

// "192.0.2.7" for an IPv4 peer (plain or ::ffff:192.0.2.7), "2001:db8:1:2::5" for an IPv6 peer
// (bracketed or with a scope id alike), kLumoLoopbackKey for any loopback address; text that is
// no address is its own key, as it stands.
std::string LumoPeerKey(const std::string& address);
// "2001:db8:1:2::/64" for an IPv6 address of a routed or unique-local /64; empty for IPv4,
// loopback, link-local, and text that is no address.
std::string LumoPeerNetwork(const std::string& address);
// Whether the address is one of this machine's loopback addresses.
bool LumoPeerIsLoopback(const std::string& address);
// Whether a key is a network (LumoPeerNetwork's), so that a caller may say so in a log line.
bool LumoPeerKeyIsNetwork(const std::string& key);
