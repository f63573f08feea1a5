#include "LumoBase/loginpolicy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <set>
#include <utility>
#include <vector>


namespace {

std::string Text4(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::string Text6(const in6_addr& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return buf;
}

// The address without brackets and scope; the scope (the link's name or number) apart.
void Split(const std::string& address, std::string* text, std::string* scope) {
    *text = address;
    if (text->size() > 2 && text->front() == '[' && text->back() == ']') *text = text->substr(1, text->size() - 2);
    const size_t percent = text->find('%');
    if (percent != std::string::npos) {
        *scope = text->substr(percent + 1);
        text->resize(percent);
    }
}

}  // namespace

LumoLoginPolicy::Groups LumoLoginPolicy::GroupsOf(const LumoLoginPeer& peer) {
    Groups g;
    if (peer.local) {
        g.address = peer.uid < 0 ? std::string("local") : "local:" + std::to_string(peer.uid);
        return g;
    }
    std::string text, scope;
    Split(peer.address, &text, &scope);
    in_addr v4{};
    in6_addr v6{};
    bool isV4 = ::inet_pton(AF_INET, text.c_str(), &v4) == 1;
    if (!isV4 && ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, 4);
        isV4 = true;
    }
    if (isV4) {
        g.address = Text4(v4);
        g.network = g.address;
        in_addr net = v4;
        net.s_addr = htonl(ntohl(v4.s_addr) & 0xffffff00u);
        g.site = Text4(net) + "/24";
        // A loopback address the engine does not count as this machine's (a test's stand-in for
        // another machine) is a machine of its own, its own groups.
        if ((ntohl(v4.s_addr) >> 24) == 127) g.site = g.address;
        return g;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        // No address: such peers are one group together.
        g.address = peer.address;
        g.network = g.site = "?";
        return g;
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
        g.address = g.network = g.site = Text6(v6);
        return g;
    }
    if (IN6_IS_ADDR_LINKLOCAL(&v6)) {
        // One group per link: the same address on two links is two hosts.
        g.address = Text6(v6) + "%" + scope;
        g.network = g.site = "fe80::/10%" + scope;
        return g;
    }
    g.address = Text6(v6);
    in6_addr net = v6;
    std::memset(net.s6_addr + 8, 0, 8);
    g.network = Text6(net) + "/64";
    std::memset(net.s6_addr + 6, 0, 2);
    g.site = Text6(net) + "/48";
    return g;
}

struct LumoLoginPolicy::Impl {
    struct Node {
        double tokens = 0;
        int64_t atMs = 0;     // when tokens were last refilled
        int64_t askedMs = 0;  // its last try (when everAsked)
        bool everAsked = false;
        int64_t seenMs = 0;   // its last try, failure or making: what a full table forgets first
        int active = 0;       // children that asked within activeMs (counted again at each sweep)
        int open = 0;         // tickets naming it
        bool forgot = false;  // children with spent checks or failures were forgotten into it
        int64_t forgotMs = 0;
        std::string parent;   // its group one level up ("" for this machine's peers)
        std::string site;     // its level-2 group ("" for this machine's peers)
        // The address's failures (level 0 only).
        int failures = 0;
        int64_t lastFailureMs = 0;
        int64_t blockedUntilMs = 0;
        std::map<std::string, int> byAccount;  // "" holds those past kLoginAccountsPerAddress
        std::map<std::string, uint64_t> lastWrong;  // by account (as byAccount): the last wrong secret's digest
        // Turns (see Ask). Level 0: when the wait its group's share last held it for ends, while
        // it has not asked since (-1: none). Levels 1 and 2: those ends of its addresses.
        int64_t dueMs = -1;
        bool dueOwn = false;  // that wait was the address's own (its doubled wait after failures)
        std::multiset<int64_t> dues;
    };
    struct Ticket {
        std::string keys[3];  // the address, level-1 and level-2 groups whose checks it took
    };

    explicit Impl(const LumoLoginFigures& f) : fig(f) { newGroups = f.newGroupBurst; }

    LumoLoginFigures fig;
    std::unordered_map<std::string, Node> tables[3];
    std::unordered_map<std::string, int64_t> trusted;  // address key -> its last login with a password
    std::map<uint64_t, Ticket> tickets;                 // open checks, oldest first
    uint64_t lastTicket = 0;
    int rootActive = 0;      // level-2 groups that asked lately
    double newGroups = 0;    // level-2 groups that may still start full
    int64_t newGroupsAtMs = 0;
    bool newGroupsSet = false;
    int64_t sweptMs = 0;
    bool swept = false;

    double Burst(int level) const {
        return level == 0 ? fig.addressBurst : level == 1 ? fig.networkBurst : fig.siteBurst;
    }
    double RootRatePerMs() const { return fig.checksPerMinute / 60000.0; }

    bool Remembered(const Node& n, int64_t now) const {
        return n.failures > 0 && (now - n.lastFailureMs <= fig.failureMemoryMs || n.blockedUntilMs > now);
    }
    void ForgetExpired(Node& n, int64_t now) const {
        if (n.failures > 0 && !Remembered(n, now)) {
            n.failures = 0;
            n.byAccount.clear();
            n.lastWrong.clear();
        }
        if (n.forgot && now - n.forgotMs > fig.failureMemoryMs) n.forgot = false;
    }
    bool Active(const Node& n, int64_t now) const { return n.everAsked && now - n.askedMs <= fig.activeMs; }

    // Counts the active children again and drops what is no longer of use: not asked for the
    // failure memory, no failure remembered, no open ticket.
    void Sweep(int64_t now, bool force) {
        if (!force && swept && now - sweptMs < 1000) return;
        swept = true;
        sweptMs = now;
        rootActive = 0;
        for (auto& t : tables)
            for (auto& kv : t) kv.second.active = 0;
        for (int level = 0; level < 3; ++level) {
            auto& t = tables[level];
            for (auto it = t.begin(); it != t.end();) {
                Node& n = it->second;
                ForgetExpired(n, now);
                if (n.failures == 0 && !n.forgot && n.open == 0 && now - n.seenMs > fig.failureMemoryMs) {
                    it = t.erase(it);
                    continue;
                }
                if (Active(n, now)) {
                    if (level == 2) {
                        ++rootActive;
                    } else if (!n.parent.empty()) {
                        const auto p = tables[level + 1].find(n.parent);
                        if (p != tables[level + 1].end()) ++p->second.active;
                    }
                }
                ++it;
            }
        }
        for (auto it = trusted.begin(); it != trusted.end();)
            it = now - it->second > fig.trustMs ? trusted.erase(it) : std::next(it);
    }

    // Makes room in a full table. The entries that go are the least recently seen eighth of those
    // of the level-2 group (the /48, /24 or link; or this machine) that holds the most entries
    // of the table: a source cycling through a table forgets its own entries, not those of
    // other groups. An entry that goes with failures or spent checks is forgotten into the
    // group above it.
    void MakeRoom(int level, int64_t now) {
        auto& t = tables[level];
        if (t.size() < fig.tableSize) return;
        Sweep(now, true);
        if (t.size() < fig.tableSize) return;
        std::string busiest;
        if (level < 2) {
            std::unordered_map<std::string, size_t> perSite;
            size_t most = 0;
            for (const auto& kv : t) {
                const size_t n = ++perSite[kv.second.site];
                if (n > most) {
                    most = n;
                    busiest = kv.second.site;
                }
            }
        }
        std::vector<std::pair<int64_t, std::string>> order;
        order.reserve(t.size());
        for (const auto& kv : t)
            if (level == 2 || kv.second.site == busiest) order.emplace_back(kv.second.seenMs, kv.first);
        const size_t drop = std::max<size_t>(1, std::min(t.size() / 8, order.size()));
        std::nth_element(order.begin(), order.begin() + long(drop - 1), order.end());
        for (size_t i = 0; i < drop; ++i) {
            const auto it = t.find(order[i].second);
            const Node& n = it->second;
            const bool marked = n.failures > 0 || n.forgot || n.tokens < Burst(level);
            if (marked && level < 2 && !n.parent.empty()) {
                const auto p = tables[level + 1].find(n.parent);
                if (p != tables[level + 1].end()) {
                    p->second.forgot = true;
                    p->second.forgotMs = now;
                }
            }
            t.erase(it);
        }
    }

    void RefillNewGroups(int64_t now) {
        if (!newGroupsSet) {
            newGroupsSet = true;
            newGroupsAtMs = now;
        }
        if (now > newGroupsAtMs)
            newGroups = std::min<double>(fig.newGroupBurst,
                                         newGroups + double(now - newGroupsAtMs) * fig.newGroupsPerMinute / 60000.0);
        newGroupsAtMs = std::max(newGroupsAtMs, now);
    }

    // The entry of `key` at `level`, made when missing (under `parent`, whose state decides
    // whether it starts with its burst).
    Node& Entry(int level, const std::string& key, const std::string& parent, const std::string& site,
                int64_t now) {
        auto it = tables[level].find(key);
        if (it != tables[level].end()) {
            it->second.seenMs = std::max(it->second.seenMs, now);
            return it->second;
        }
        MakeRoom(level, now);
        Node n;
        n.parent = parent;
        n.site = site;
        n.atMs = now;
        n.seenMs = now;
        bool full = true;
        if (level == 2) {
            RefillNewGroups(now);
            full = newGroups >= 1;
            if (full) newGroups -= 1;
        } else if (!parent.empty()) {
            const auto p = tables[level + 1].find(parent);
            full = p == tables[level + 1].end() || !p->second.forgot;
        }
        n.tokens = full ? Burst(level) : 0;
        return tables[level].emplace(key, std::move(n)).first->second;
    }

    // A try of the node: it counts as asking (and its parent gets one more active child).
    void Asked(int level, Node& n, int64_t now) {
        if (!Active(n, now)) {
            if (level == 2) {
                ++rootActive;
            } else if (!n.parent.empty()) {
                const auto p = tables[level + 1].find(n.parent);
                if (p != tables[level + 1].end()) ++p->second.active;
            }
        }
        n.askedMs = now;
        n.everAsked = true;
    }

    void Refill(Node& n, int level, double ratePerMs, int64_t now) const {
        if (now > n.atMs) n.tokens = std::min(Burst(level), n.tokens + double(now - n.atMs) * ratePerMs);
        n.atMs = std::max(n.atMs, now);
    }

    void Close(uint64_t ticket, bool giveBack) {
        const auto it = tickets.find(ticket);
        if (it == tickets.end()) return;
        for (int level = 0; level < 3; ++level) {
            const auto n = tables[level].find(it->second.keys[level]);
            if (n == tables[level].end()) continue;  // forgotten meanwhile: nothing to give back to
            n->second.open = std::max(0, n->second.open - 1);
            if (giveBack) n->second.tokens = std::min(Burst(level), n->second.tokens + 1);
        }
        tickets.erase(it);
    }

    uint64_t Open(const Groups& g) {
        while (tickets.size() >= kLoginOpenTickets) Close(tickets.begin()->first, false);
        Ticket t;
        t.keys[0] = g.address;
        t.keys[1] = g.network;
        t.keys[2] = g.site;
        for (int level = 0; level < 3; ++level) {
            const auto n = tables[level].find(t.keys[level]);
            if (n != tables[level].end()) ++n->second.open;
        }
        const uint64_t id = ++lastTicket;
        tickets.emplace(id, std::move(t));
        return id;
    }

    // The ends of told waits a group keeps: those past by more than kLoginTurnGraceMs go.
    static void PruneDues(Node& n, int64_t now) {
        while (!n.dues.empty() && *n.dues.begin() < now - kLoginTurnGraceMs) n.dues.erase(n.dues.begin());
        while (n.dues.size() > kLoginTableSize * 4) n.dues.erase(std::prev(n.dues.end()));
    }
    static void DropDue(Node& n, int64_t due) {
        const auto it = n.dues.find(due);
        if (it != n.dues.end()) n.dues.erase(it);
    }
    // Whether a wait told to another address of the group ends now (or ended within the grace):
    // its turn, which no address that was not told it takes.
    static bool TurnDue(const Node& n, int64_t now) {
        const auto it = n.dues.lower_bound(now - kLoginTurnGraceMs);
        return it != n.dues.end() && *it <= now;
    }

    Node& Address(const LumoLoginPeer& peer, const Groups& g, int64_t now) {
        if (peer.local) return Entry(0, g.address, std::string(), std::string(), now);
        Entry(2, g.site, std::string(), g.site, now);
        Entry(1, g.network, g.site, g.site, now);
        return Entry(0, g.address, g.network, g.site, now);
    }
};

LumoLoginPolicy::LumoLoginPolicy(const LumoLoginFigures& figures)
    : m_figures(figures), m_impl(new Impl(figures)) {}

LumoLoginPolicy::~LumoLoginPolicy() = default;

LumoLoginPolicy::Decision LumoLoginPolicy::Ask(const LumoLoginPeer& peer, int64_t nowMs) {
    Impl& d = *m_impl;
    d.Sweep(nowMs, false);
    const Groups g = GroupsOf(peer);
    Decision out;
    const auto trust = peer.local ? d.trusted.end() : d.trusted.find(g.address);
    const bool trusted =
        peer.known || (trust != d.trusted.end() && nowMs - trust->second <= m_figures.trustMs);
    const bool shares = !peer.local && !trusted && m_figures.checksPerMinute > 0;

    Impl::Node& address = d.Address(peer, g, nowMs);
    d.ForgetExpired(address, nowMs);
    // The address's own doubled wait, and (for a peer that draws on its groups) the time until
    // each of its buckets has a check at its share now: the wait stated is the longest.
    int64_t wait = 0;
    Limit held = Limit::None;
    if (address.failures > 0 && address.blockedUntilMs > nowMs) {
        wait = address.blockedUntilMs - nowMs;
        held = Limit::Address;
    }
    if (!shares) {
        d.Asked(0, address, nowMs);
        if (held != Limit::None) {
            out.waitMs = wait;
            out.limit = held;
            return out;
        }
        out.allowed = true;
        return out;
    }
    // (Made or seen just now by Address: no sweep drops them before the next call.)
    Impl::Node& site = d.tables[2].at(g.site);
    Impl::Node& network = d.tables[1].at(g.network);
    Impl::Node* nodes[3] = {&address, &network, &site};
    for (int level = 2; level >= 0; --level) d.Asked(level, *nodes[level], nowMs);
    // Turns. An address that comes back once the wait its group's share held it for is over
    // (and did not ask in between) takes its turn: while such a turn is due, no other address
    // of the group that was not told to wait takes the check the wait was told for. So a wait
    // told comes true even while ever-new addresses of the group ask all the time: they take no
    // turn, since none of them comes back. One that comes back later still has its turn (it
    // held nobody's meanwhile); one that asks before its wait is over has lost it.
    for (Impl::Node* n : {&network, &site}) Impl::PruneDues(*n, nowMs);
    bool returning = false, ownTurn = false;
    if (address.dueMs >= 0) {
        returning = nowMs >= address.dueMs - kLoginTurnEarlyMs;
        // Back after a wait of its own, longer than its groups': their check it was due may have
        // gone to another meanwhile (nothing held it for a wait its group did not set), so it
        // may take one its group does not have yet, one at most (the group's checks then owe it).
        ownTurn = returning && address.dueOwn;
        if (!address.dueOwn) {
            Impl::DropDue(network, address.dueMs);
            Impl::DropDue(site, address.dueMs);
        }
        address.dueMs = -1;
    }
    // A site's share of the root's rate, as the sites that ask now divide it. Within a site its
    // /64s, and within a /64 its addresses, refill at the site's rate, all drawing on its checks:
    // ever more of them add none, and which of them has the next check is a matter of turns (a
    // share divided among the thousands of addresses a sprayer brings would leave an honest
    // address of its group a wait of hours).
    double rates[3] = {0, 0, 0};
    rates[2] = d.RootRatePerMs() / std::max(1, d.rootActive);
    rates[1] = rates[2];
    rates[0] = rates[1];
    static const Limit kLimits[3] = {Limit::Address, Limit::Network, Limit::Site};
    for (int level = 2; level >= 0; --level) {
        Impl::Node& n = *nodes[level];
        d.Refill(n, level, rates[level], nowMs);
        // Another address's turn is due: it waits for one of its own.
        const bool turnTaken = level > 0 && !returning && Impl::TurnDue(n, nowMs);
        if (n.tokens >= (ownTurn && level > 0 ? 0 : 1) && !turnTaken) continue;
        // A group's wait is never short: an address that asks again before it is over is one
        // that does not wait, and has no turn (one asking every few ms would else come back
        // "after" a wait of a few ms, and take the turn of one told to wait).
        const int64_t w = std::max<int64_t>(
            kLoginTurnWaitMs, n.tokens >= 1 ? 0 : int64_t(std::ceil((1 - n.tokens) / rates[level])));
        if (w > wait) {
            wait = w;
            held = kLimits[level];
        }
    }
    if (held != Limit::None) {
        out.waitMs = wait;
        out.limit = held;
        // Its turn comes when the wait ends. A wait of its own (its failures') holds no turn of
        // its group's for it: the others of the group are not held for a guesser.
        address.dueMs = nowMs + wait;
        address.dueOwn = held == Limit::Address;
        if (!address.dueOwn) {
            network.dues.insert(address.dueMs);
            site.dues.insert(address.dueMs);
        }
        return out;
    }
    for (Impl::Node* n : nodes) n->tokens -= 1;
    out.allowed = true;
    out.ticket = d.Open(g);
    return out;
}

void LumoLoginPolicy::Failed(const LumoLoginPeer& peer, uint64_t ticket, const std::string& account,
                             int64_t nowMs, uint64_t secret) {
    Impl& d = *m_impl;
    const Groups g = GroupsOf(peer);
    Impl::Node& n = d.Address(peer, g, nowMs);
    d.ForgetExpired(n, nowMs);
    const std::string bucket =
        n.byAccount.count(account) || int(n.byAccount.size()) < kLoginAccountsPerAddress ? account : std::string();
    // The same wrong secret again (a client's requests at once, or its retries, all carrying one
    // typo) tells a guesser nothing new: not one more failure, and its check goes back.
    if (secret != 0 && bucket == account) {
        const auto last = n.lastWrong.find(account);
        if (last != n.lastWrong.end() && last->second == secret && n.byAccount.count(account)) {
            d.Close(ticket, true);
            return;
        }
        n.lastWrong[account] = secret;
    }
    d.Close(ticket, false);
    ++n.failures;
    ++n.byAccount[bucket];
    n.lastFailureMs = nowMs;
    if (m_figures.delayMs > 0 && n.failures >= m_figures.freeFailures) {
        const int doublings = std::min(n.failures - m_figures.freeFailures, 16);
        n.blockedUntilMs = nowMs + std::min<int64_t>(m_figures.delayMs << doublings, m_figures.maxDelayMs);
    }
}

void LumoLoginPolicy::Succeeded(const LumoLoginPeer& peer, uint64_t ticket, const std::string& account,
                                int64_t nowMs, bool trust) {
    Impl& d = *m_impl;
    d.Close(ticket, true);
    const Groups g = GroupsOf(peer);
    const auto it = d.tables[0].find(g.address);
    if (it != d.tables[0].end()) {
        Impl::Node& n = it->second;
        const auto a = n.byAccount.find(account);
        if (a != n.byAccount.end()) {
            n.failures = std::max(0, n.failures - a->second);
            n.byAccount.erase(a);
        }
        n.lastWrong.erase(account);
        if (n.failures == 0) {
            n.byAccount.clear();
            n.lastWrong.clear();
        }
    }
    if (!trust || peer.local) return;
    if (!d.trusted.count(g.address) && d.trusted.size() >= m_figures.tableSize) {
        auto oldest = d.trusted.begin();
        for (auto i = d.trusted.begin(); i != d.trusted.end(); ++i)
            if (i->second < oldest->second) oldest = i;
        d.trusted.erase(oldest);
    }
    d.trusted[g.address] = nowMs;
}

void LumoLoginPolicy::Abandoned(uint64_t ticket, int64_t nowMs) {
    (void)nowMs;
    m_impl->Close(ticket, true);
}

int LumoLoginPolicy::FailuresOf(const LumoLoginPeer& peer, int64_t nowMs) {
    const auto it = m_impl->tables[0].find(GroupsOf(peer).address);
    if (it == m_impl->tables[0].end()) return 0;
    m_impl->ForgetExpired(it->second, nowMs);
    return it->second.failures;
}

int64_t LumoLoginPolicy::AddressWaitMs(const LumoLoginPeer& peer, int64_t nowMs, bool told) {
    const auto it = m_impl->tables[0].find(GroupsOf(peer).address);
    if (it == m_impl->tables[0].end()) return 0;
    m_impl->ForgetExpired(it->second, nowMs);
    Impl::Node& n = it->second;
    const int64_t wait = n.failures > 0 && n.blockedUntilMs > nowMs ? n.blockedUntilMs - nowMs : 0;
    if (told && wait > 0) {
        // As Ask's refusal of its own wait: a turn of its own when it is over.
        if (n.dueMs >= 0 && !n.dueOwn) {
            for (int level = 1; level < 3; ++level) {
                const auto g = m_impl->tables[level].find(level == 1 ? n.parent : n.site);
                if (g != m_impl->tables[level].end()) Impl::DropDue(g->second, n.dueMs);
            }
        }
        n.dueMs = nowMs + wait;
        n.dueOwn = true;
    }
    return wait;
}

bool LumoLoginPolicy::Trusted(const LumoLoginPeer& peer, int64_t nowMs) {
    if (peer.local) return false;
    const auto it = m_impl->trusted.find(GroupsOf(peer).address);
    return it != m_impl->trusted.end() && nowMs - it->second <= m_figures.trustMs;
}

size_t LumoLoginPolicy::Entries(int level) const {
    if (level >= 0 && level < 3) return m_impl->tables[level].size();
    return level == 3 ? m_impl->trusted.size() : m_impl->tickets.size();
}

void LumoLoginPolicy::SetDelays(int64_t delayMs, int64_t maxDelayMs) {
    m_figures.delayMs = m_impl->fig.delayMs = delayMs;
    m_figures.maxDelayMs = m_impl->fig.maxDelayMs = maxDelayMs;
}
