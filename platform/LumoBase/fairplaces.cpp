#include "LumoBase/fairplaces.h"

#include <set>
#include <unordered_map>

namespace {

// Levels of the tree below its root: the /48 or /24, the /64 or link, the address.
const int kLevels = 3;

}  // namespace

struct LumoFairPlaces::Impl {
    struct Node;
    // A child as its parent ranks it: the most places first, then the one holding the oldest.
    struct Rank {
        size_t held;
        uint64_t oldest;
        Node* node;
        bool operator<(const Rank& o) const {
            if (held != o.held) return held > o.held;
            if (oldest != o.oldest) return oldest < o.oldest;
            return node < o.node;
        }
    };
    struct Node {
        std::string key;
        int level = -1;  // -1 the root, then 2 (site), 1 (network), 0 (address)
        Node* parent = nullptr;
        std::set<uint64_t> ids;  // the places of its whole subtree
        std::unordered_map<std::string, std::unique_ptr<Node>> children;
        std::set<Rank> ranked;  // its children, ranked
        Rank RankOf() { return Rank{ids.size(), ids.empty() ? 0 : *ids.begin(), this}; }
    };
    Node root;
    std::unordered_map<uint64_t, Node*> leafOf;  // id -> its address
    std::unordered_map<std::string, Node*> byLevel[kLevels];  // level 0..2 -> key -> node

    static const std::string& KeyAt(const LumoLoginPolicy::Groups& g, int level) {
        return level == 2 ? g.site : level == 1 ? g.network : g.address;
    }

    // Adds or takes away one id along the path from a leaf up, keeping every parent's ranking.
    void Change(Node* leaf, uint64_t id, bool add) {
        for (Node* n = leaf; n; n = n->parent) {
            if (n->parent) n->parent->ranked.erase(n->RankOf());
            if (add)
                n->ids.insert(id);
            else
                n->ids.erase(id);
            if (n->parent && !n->ids.empty()) n->parent->ranked.insert(n->RankOf());
        }
        if (add) return;
        // Empty groups go, from the leaf up.
        for (Node* n = leaf; n && n->parent && n->ids.empty();) {
            Node* parent = n->parent;
            const std::string key = n->key;  // n goes with its entry
            byLevel[n->level].erase(key);
            parent->children.erase(key);
            n = parent;
        }
    }

    Node* Leaf(const LumoLoginPolicy::Groups& g) {
        Node* n = &root;
        for (int level = kLevels - 1; level >= 0; --level) {
            const std::string& key = KeyAt(g, level);
            auto& child = n->children[key];
            if (!child) {
                child = std::make_unique<Node>();
                child->key = key;
                child->level = level;
                child->parent = n;
                byLevel[level][key] = child.get();
            }
            n = child.get();
        }
        return n;
    }

    // The oldest place of the subgroup holding the most, down to an address.
    static uint64_t OldestOfMost(const Node* n) {
        while (!n->ranked.empty()) n = n->ranked.begin()->node;
        return n->ids.empty() ? 0 : *n->ids.begin();
    }
};

LumoFairPlaces::LumoFairPlaces() : m_impl(std::make_unique<Impl>()) {}
LumoFairPlaces::~LumoFairPlaces() = default;

void LumoFairPlaces::Add(uint64_t id, const LumoLoginPolicy::Groups& groups) {
    Remove(id);
    Impl::Node* leaf = m_impl->Leaf(groups);
    m_impl->Change(leaf, id, true);
    m_impl->leafOf[id] = leaf;
}

bool LumoFairPlaces::Remove(uint64_t id) {
    const auto it = m_impl->leafOf.find(id);
    if (it == m_impl->leafOf.end()) return false;
    Impl::Node* leaf = it->second;
    m_impl->leafOf.erase(it);
    m_impl->Change(leaf, id, false);
    return true;
}

void LumoFairPlaces::Clear() {
    m_impl = std::make_unique<Impl>();
}

bool LumoFairPlaces::Holds(uint64_t id) const {
    return m_impl->leafOf.count(id) > 0;
}

size_t LumoFairPlaces::Size() const {
    return m_impl->leafOf.size();
}

uint64_t LumoFairPlaces::Victim(const LumoLoginPolicy::Groups& groups) const {
    const Impl::Node* n = &m_impl->root;
    for (int level = kLevels - 1; level >= 0; --level) {
        if (n->ranked.empty()) return 0;
        const Impl::Rank& top = *n->ranked.begin();
        const auto mine = n->children.find(Impl::KeyAt(groups, level));
        const size_t held = mine == n->children.end() ? 0 : mine->second->ids.size();
        // Its group holds fewer than the one holding the most: that one gives up a place.
        if (held < top.held) return Impl::OldestOfMost(top.node);
        // Its group holds as many as any: the places are shared within it.
        n = mine->second.get();
    }
    return 0;
}

uint64_t LumoFairPlaces::VictimOfMost() const {
    return Impl::OldestOfMost(&m_impl->root);
}

int LumoFairPlaces::Held(int level, const std::string& key) const {
    if (level < 0 || level >= kLevels) return 0;
    const auto it = m_impl->byLevel[level].find(key);
    return it == m_impl->byLevel[level].end() ? 0 : int(it->second->ids.size());
}
