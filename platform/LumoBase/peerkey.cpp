#include "LumoBase/peerkey.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

const char kLumoLoopbackKey[] = "loopback";

namespace {

enum class Kind { None, V4, V6 };

struct Parsed {
    Kind kind = Kind::None;
    in_addr v4{};
    in6_addr v6{};
};

Parsed Parse(const std::string& address) {
    Parsed p;
    std::string text = address;
    // A bracketed form or a scope id ("fe80::1%eth0") names the same address.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const size_t percent = text.find('%');
    if (percent != std::string::npos) text.resize(percent);
    if (::inet_pton(AF_INET, text.c_str(), &p.v4) == 1) {
        p.kind = Kind::V4;
        return p;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &p.v6) != 1) return p;
    // The first 12 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d); the last 4 bytes are the
    // IPv4 address.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(p.v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        std::memcpy(&p.v4, p.v6.s6_addr + 12, 4);
        p.kind = Kind::V4;
        return p;
    }
    p.kind = Kind::V6;
    return p;
}

bool Loopback(const Parsed& p) {
    if (p.kind == Kind::V4) return (ntohl(p.v4.s_addr) >> 24) == 127;
    return p.kind == Kind::V6 && IN6_IS_ADDR_LOOPBACK(&p.v6);
}

}  // namespace

std::string LumoPeerKey(const std::string& address) {
    const Parsed p = Parse(address);
    // Text that is no address is its own key, unchanged.
    if (p.kind == Kind::None) return address;
    if (Loopback(p)) return kLumoLoopbackKey;
    char buf[INET6_ADDRSTRLEN] = {};
    if (p.kind == Kind::V4)
        ::inet_ntop(AF_INET, &p.v4, buf, sizeof buf);
    else
        ::inet_ntop(AF_INET6, &p.v6, buf, sizeof buf);
    return buf;
}

std::string LumoPeerNetwork(const std::string& address) {
    Parsed p = Parse(address);
    if (p.kind != Kind::V6 || Loopback(p) || IN6_IS_ADDR_LINKLOCAL(&p.v6) || IN6_IS_ADDR_UNSPECIFIED(&p.v6))
        return std::string();
    // Zeroes the low 64 bits: 2001:db8::1:2:3:4 is formatted as 2001:db8:: and returned as
    // "2001:db8::/64".
    std::memset(p.v6.s6_addr + 8, 0, 8);
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &p.v6, buf, sizeof buf);
    return std::string(buf) + "/64";
}

bool LumoPeerIsLoopback(const std::string& address) {
    return Loopback(Parse(address));
}

bool LumoPeerKeyIsNetwork(const std::string& key) {
    return key.size() > 3 && key.compare(key.size() - 3, 3, "/64") == 0;
}
