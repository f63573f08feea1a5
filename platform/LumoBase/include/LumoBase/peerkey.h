// Who a peer is, for every bound that counts peers: a machine may hold many addresses, but an
// IPv6 network hands a whole /64 to one link, so all of it is one peer. An IPv4 address (also one
// written as IPv4-mapped IPv6, as a dual-stack socket shows it) is its own key.
#pragma once

#include <string>

// "192.0.2.7" for an IPv4 peer (plain or ::ffff:192.0.2.7), "2001:db8:1:2::/64" for any address
// of that IPv6 /64 (a scope id dropped); text that is no address is its own key, as it stands.
std::string LumoPeerKey(const std::string& address);
// Whether the peer's key is a whole IPv6 /64 (so that a caller may say so in a log line).
bool LumoPeerKeyIsNetwork(const std::string& key);
