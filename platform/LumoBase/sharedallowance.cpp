#include "LumoBase/sharedallowance.h"

#include <algorithm>
#include <iterator>

namespace {
// Peers kept in line at most (a guesser of many addresses cannot make the line endless).
const size_t kMaxWaiting = 4096;
// /64s whose allowances are kept at most (one refilled whole is the same as a new one).
const size_t kMaxNetworks = 4096;
}  // namespace

LumoSharedAllowance::LumoSharedAllowance(int burst, int perMinute) {
    SetRate(burst, perMinute);
    m_left = m_burst;
}

void LumoSharedAllowance::SetRate(int burst, int perMinute) {
    m_burst = std::max(1, burst);
    m_perMs = std::max(1, perMinute) / 60000.0;
    m_left = std::min(m_left, m_burst);
}

void LumoSharedAllowance::Refill(int64_t nowMs) {
    if (m_atMs != 0 && nowMs > m_atMs) m_left = std::min(m_burst, m_left + double(nowMs - m_atMs) * m_perMs);
    m_atMs = std::max<int64_t>(std::max(nowMs, m_atMs), 1);
}

double LumoSharedAllowance::Left(int64_t nowMs) {
    Refill(nowMs);
    return m_left;
}

void LumoSharedAllowance::GiveBack(int64_t nowMs) {
    Refill(nowMs);
    m_left = std::min(m_burst, m_left + 1);
}

int64_t LumoSharedAllowance::Ask(const std::string& key, int64_t lastFailureMs, int64_t nowMs) {
    Refill(nowMs);
    // Those that failed longer ago than this peer and still ask go first: it is checked only when
    // there are checks for them too.
    int ahead = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (nowMs - it->second.askedMs > kWaitingMs) {
            it = m_waiting.erase(it);
            continue;
        }
        if (it->first != key && it->second.lastFailureMs < lastFailureMs) ++ahead;
        ++it;
    }
    if (m_left >= double(ahead) + 1) {
        m_left -= 1;
        m_waiting.erase(key);
        return 0;
    }
    if (m_waiting.size() < kMaxWaiting || m_waiting.count(key)) m_waiting[key] = Waiting{lastFailureMs, nowMs};
    const double need = std::max(0.0, double(ahead) + 1 - m_left);
    return std::max<int64_t>(1, int64_t(need / m_perMs));
}

void LumoSharedAllowance::Bucket::Refill(int64_t nowMs) {
    if (atMs != 0 && nowMs > atMs)
        left = std::min<double>(kNetworkBurst, left + double(nowMs - atMs) * kNetworkPerMinute / 60000.0);
    atMs = std::max<int64_t>(std::max(nowMs, atMs), 1);
}

int64_t LumoSharedAllowance::AskNetwork(const std::string& network, int64_t nowMs) {
    auto it = m_networks.find(network);
    if (it == m_networks.end()) {
        if (m_networks.size() >= kMaxNetworks) {
            // Those refilled whole go first; else any.
            for (auto i = m_networks.begin(); i != m_networks.end();) {
                i->second.Refill(nowMs);
                i = i->second.left >= kNetworkBurst && i->second.owed == 0 ? m_networks.erase(i) : std::next(i);
            }
            if (m_networks.size() >= kMaxNetworks) m_networks.erase(m_networks.begin());
        }
        it = m_networks.emplace(network, Bucket()).first;
    }
    Bucket& b = it->second;
    b.Refill(nowMs);
    if (b.left >= 1) {
        b.left -= 1;
        Refill(nowMs);
        if (m_left >= 1) {
            m_left -= 1;
            ++b.owed;
        }
        return 0;
    }
    return std::max<int64_t>(1, int64_t((1 - b.left) * 60000.0 / kNetworkPerMinute));
}

void LumoSharedAllowance::GiveBackNetwork(const std::string& network, int64_t nowMs) {
    const auto it = m_networks.find(network);
    if (it == m_networks.end()) return;
    it->second.Refill(nowMs);
    it->second.left = std::min<double>(kNetworkBurst, it->second.left + 1);
    if (it->second.owed > 0) {
        --it->second.owed;
        GiveBack(nowMs);
    }
}
