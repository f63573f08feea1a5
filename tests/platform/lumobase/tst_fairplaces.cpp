// The places of peers not logged in, shared by the login policy's groups: a newcomer of a group
// holding fewer takes the oldest place of the group holding the most, at the highest level where
// they differ, whatever each address holds; within that group its subgroup holding the most
// gives it up.
#include <QtTest>

#include <map>
#include <string>
#include <vector>

#include "LumoBase/fairplaces.h"

namespace {

LumoLoginPolicy::Groups GroupsOf(const std::string& address) {
    LumoLoginPeer p;
    p.address = address;
    return LumoLoginPolicy::GroupsOf(p);
}

// "10.0.0.%1 x1 *250" style holders: `count` addresses from a pattern, `each` places each.
struct Holders {
    std::string pattern;  // "%d" is the address's number
    int first = 0;
    int count = 1;
    int each = 1;
};

std::string Address(const std::string& pattern, int i) {
    std::string out = pattern;
    const auto at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(i));
    const auto hex = out.find("%x");
    if (hex != std::string::npos) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", i);
        out.replace(hex, 2, buf);
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Holders>)
Q_DECLARE_METATYPE(std::string)

class TestFairPlaces : public QObject {
    Q_OBJECT
private slots:
    void victim_data();
    void victim();
    void removeAndEmpty();
    void floodNeverTakesAnotherGroupsClient();
};

void TestFairPlaces::victim_data() {
    QTest::addColumn<std::vector<Holders>>("holders");  // in the order they came (oldest first)
    QTest::addColumn<std::string>("newcomer");
    QTest::addColumn<std::string>("victim");  // the address whose oldest place goes; "" none
    const std::vector<Holders> lan24 = {{"10.1.1.%d", 1, 224, 1}};
    QTest::newRow("one each, newcomer of another /24") << lan24 << std::string("10.2.2.2") << std::string("10.1.1.1");
    QTest::newRow("one each, new address of that /24") << lan24 << std::string("10.1.1.250") << std::string("10.1.1.1");
    QTest::newRow("one each, an address holding one") << lan24 << std::string("10.1.1.7") << std::string();
    // The /24 holding the most gives up a place whatever the newcomer's own address holds.
    QTest::newRow("many, newcomer's /24 holds fewer")
        << std::vector<Holders>{{"10.2.2.9", 0, 1, 5}, {"10.1.1.%d", 1, 100, 2}} << std::string("10.2.2.9")
        << std::string("10.1.1.1");
    QTest::newRow("its /24 holds the most, its address the most too")
        << std::vector<Holders>{{"10.1.1.9", 0, 1, 6}, {"10.1.1.%d", 20, 3, 2}, {"10.2.2.%d", 1, 5, 1}}
        << std::string("10.1.1.9") << std::string();
    QTest::newRow("its /24 holds the most, its address fewer")
        << std::vector<Holders>{{"10.1.1.9", 0, 1, 6}, {"10.1.1.%d", 20, 3, 2}, {"10.2.2.%d", 1, 5, 1}}
        << std::string("10.1.1.21") << std::string("10.1.1.9");
    // Tied /24s: the newcomer's own is shared within, never the other's.
    QTest::newRow("tied /24s") << std::vector<Holders>{{"10.1.1.%d", 1, 5, 1}, {"10.2.2.%d", 1, 5, 1}}
                               << std::string("10.2.2.77") << std::string("10.2.2.1");
    // A sprayer /64 of a /48 gives up its places before an honest /64 of it with older ones.
    const std::vector<Holders> site48 = {{"2001:db8:1:1::5", 0, 1, 10}, {"2001:db8:1:2::%x", 1, 190, 1}};
    QTest::newRow("/48: newcomer of another /48")
        << site48 << std::string("2001:db8:2:1::1") << std::string("2001:db8:1:2::1");
    QTest::newRow("/48: newcomer of the honest /64")
        << site48 << std::string("2001:db8:1:1::6") << std::string("2001:db8:1:2::1");
    QTest::newRow("/48: a new address of the sprayer's /64")
        << site48 << std::string("2001:db8:1:2::ffff") << std::string("2001:db8:1:2::1");
    QTest::newRow("/48: newcomer of a new /64 of it")
        << site48 << std::string("2001:db8:1:3::1") << std::string("2001:db8:1:2::1");
    // Addresses of a link are one group; the same address on another link another.
    const std::vector<Holders> link = {{"fe80::%x%eth0", 1, 50, 1}};
    QTest::newRow("link: newcomer of another link") << link << std::string("fe80::1%eth1") << std::string("fe80::1%eth0");
    QTest::newRow("link: an address of it holding one") << link << std::string("fe80::9%eth0") << std::string();
    QTest::newRow("link: a new address of it") << link << std::string("fe80::999%eth0") << std::string("fe80::1%eth0");
    // IPv4 as a dual-stack socket shows it is the same peer.
    QTest::newRow("mapped IPv4") << lan24 << std::string("::ffff:10.1.1.7") << std::string();
}

void TestFairPlaces::victim() {
    QFETCH(std::vector<Holders>, holders);
    QFETCH(std::string, newcomer);
    QFETCH(std::string, victim);
    LumoFairPlaces places;
    std::map<uint64_t, std::string> holderOf;
    std::map<std::string, uint64_t> oldestOf;
    uint64_t id = 0;
    for (const Holders& h : holders)
        for (int i = h.first; i < h.first + h.count; ++i)
            for (int k = 0; k < h.each; ++k) {
                const std::string address = Address(h.pattern, i);
                places.Add(++id, GroupsOf(address));
                holderOf[id] = address;
                oldestOf.emplace(address, id);
            }
    QCOMPARE(places.Size(), size_t(id));
    const uint64_t got = places.Victim(GroupsOf(newcomer));
    if (victim.empty()) {
        QVERIFY2(got == 0, holderOf[got].c_str());
        return;
    }
    QVERIFY2(got != 0, "no place given up");
    QCOMPARE(holderOf[got], victim);
    QCOMPARE(got, oldestOf[victim]);
}

void TestFairPlaces::removeAndEmpty() {
    LumoFairPlaces places;
    QCOMPARE(places.Victim(GroupsOf("10.0.0.1")), uint64_t(0));
    QCOMPARE(places.VictimOfMost(), uint64_t(0));
    QVERIFY(!places.Remove(7));
    places.Add(1, GroupsOf("10.0.0.1"));
    places.Add(2, GroupsOf("10.0.0.1"));
    places.Add(3, GroupsOf("10.9.9.9"));
    QCOMPARE(places.Held(0, "10.0.0.1"), 2);
    QCOMPARE(places.Held(2, "10.0.0.0/24"), 2);
    QCOMPARE(places.VictimOfMost(), uint64_t(1));
    // The oldest gone, the next one of that address is its oldest.
    QVERIFY(places.Remove(1));
    QVERIFY(!places.Holds(1));
    QCOMPARE(places.Held(0, "10.0.0.1"), 1);
    // Tied now: the group holding the oldest place gives it up.
    QCOMPARE(places.VictimOfMost(), uint64_t(2));
    QCOMPARE(places.Victim(GroupsOf("10.5.5.5")), uint64_t(2));
    // Moved: an id added again counts once, in its new group.
    places.Add(2, GroupsOf("10.9.9.8"));
    QCOMPARE(places.Held(0, "10.0.0.1"), 0);
    QCOMPARE(places.Held(2, "10.9.9.0/24"), 2);
    QCOMPARE(places.Size(), size_t(2));
    QVERIFY(places.Remove(2));
    QVERIFY(places.Remove(3));
    QCOMPARE(places.Size(), size_t(0));
    QCOMPARE(places.Held(2, "10.9.9.0/24"), 0);
    QCOMPARE(places.VictimOfMost(), uint64_t(0));
}

// 224 places; a flood of 250 addresses of one /24 reopens every connection closed. A client of
// another /24 takes a place (the flood's addresses take each other's) and keeps it however often the flood comes back; so does a second
// one of a third /24, and the flood's own newcomers take only the flood's places.
void TestFairPlaces::floodNeverTakesAnotherGroupsClient() {
    const size_t cap = 224;
    LumoFairPlaces places;
    std::map<uint64_t, std::string> holderOf;
    uint64_t id = 0;
    auto arrive = [&](const std::string& address) -> bool {
        if (places.Size() >= cap) {
            const uint64_t victim = places.Victim(GroupsOf(address));
            if (victim == 0) return false;
            places.Remove(victim);
            holderOf.erase(victim);
        }
        places.Add(++id, GroupsOf(address));
        holderOf[id] = address;
        return true;
    };
    for (int round = 0; round < 3; ++round)
        for (int i = 1; i <= 250; ++i) QVERIFY(arrive(Address("10.1.1.%d", i)));  // each holding none
    // An address holding its one place, where every one holds one, is refused.
    const std::string holding = holderOf.rbegin()->second;
    QVERIFY(!arrive(holding));
    QVERIFY(arrive("192.0.2.10"));
    const uint64_t client = id;
    QVERIFY(arrive("2001:db8:5::1"));
    const uint64_t client6 = id;
    for (int round = 0; round < 4; ++round)
        for (int i = 1; i <= 250; ++i) arrive(Address("10.1.1.%d", i));
    QVERIFY(places.Holds(client));
    QVERIFY(places.Holds(client6));
    QCOMPARE(places.Size(), cap);
    QCOMPARE(places.Held(2, "10.1.1.0/24"), int(cap) - 2);
}

QTEST_APPLESS_MAIN(TestFairPlaces)
#include "tst_fairplaces.moc"
