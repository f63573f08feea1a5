// The places an engine keeps for connections of peers yet to prove themselves (of other
// machines, not logged in), shared fairly across the login policy's groups of peers
// (LumoLoginPolicy::GroupsOf: the address, its /64 or link, its /48 or /24, all of them).
//
// When all places are taken, a newcomer may take the place of the oldest connection of the group
// that holds the most, whenever its own group holds fewer, at the highest level where the two
// differ: a newcomer of a /24 holding 3 places closes one of a /24 holding 200, whatever each
// address holds; within its own /24 (when that holds the most) an address holding none closes one
// of the address holding the most, even when that holds one. So ever more addresses, /64s or
// /48s of one group never hold the places of another group, and a group's places go to its own
// subgroups fairly too. Of the group that gives up a place, its subgroup holding the most gives
// it up (ties: the one holding the oldest connection), down to an address, whose oldest
// connection goes.
//
// Places are named by ids the caller gives, growing with age (a smaller id is an older
// connection). Not thread-safe: one engine thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "LumoBase/loginpolicy.h"

class LumoFairPlaces {
public:
    LumoFairPlaces();
    ~LumoFairPlaces();
    LumoFairPlaces(const LumoFairPlaces&) = delete;
    LumoFairPlaces& operator=(const LumoFairPlaces&) = delete;

    // A connection of a peer of these groups holds a place (an id held already is moved).
    void Add(uint64_t id, const LumoLoginPolicy::Groups& groups);
    // Its place is free (false: it held none).
    bool Remove(uint64_t id);
    void Clear();
    bool Holds(uint64_t id) const;
    size_t Size() const;
    // The place a newcomer of these groups may take when all are taken (0: none, for its own
    // group holds as many as any other at every level, its address included).
    uint64_t Victim(const LumoLoginPolicy::Groups& groups) const;
    // The place to free for a newcomer that belongs to none of the groups (this machine's): the
    // oldest of the address holding the most of the group holding the most, down the levels
    // (0: no place is held).
    uint64_t VictimOfMost() const;
    // Places held by a group of a level (0 the address, 1 its /64 or link, 2 its /48 or /24),
    // named as GroupsOf names it.
    int Held(int level, const std::string& key) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
