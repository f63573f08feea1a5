#include "LumoBase/peerkey.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

std::string LumoPeerKey(const std::string& address) {
    std::string text = address;
    // A bracketed form or a scope id ("fe80::1%eth0") names the same address.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const size_t percent = text.find('%');
    if (percent != std::string::npos) text.resize(percent);
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
        return buf;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return address;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        char buf[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
        return buf;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return std::string(buf) + "/64";
}

bool LumoPeerKeyIsNetwork(const std::string& key) {
    return key.size() > 3 && key.compare(key.size() - 3, 3, "/64") == 0;
}
