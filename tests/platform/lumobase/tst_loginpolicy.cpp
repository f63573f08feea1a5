// The login policy on a clock of the test's own: guessers from ever-new addresses get few checks
// whatever group they cycle through, while honest clients get in: those of other groups at once
// (or within 10 s after a typo), a LAN host that logged in before at once, a local client of
// another local user within 2 s, the new hosts of a LAN on their first try; every wait a refusal
// states comes true; a full table forgets into the group above; a ticket gives back once.
#include <QtTest>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "LumoBase/loginpolicy.h"

namespace {

std::string Hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

LumoLoginPeer Remote(const std::string& address) {
    LumoLoginPeer p;
    p.address = address;
    return p;
}

LumoLoginPeer Local(const std::string& address, int uid) {
    LumoLoginPeer p;
    p.address = address;
    p.local = true;
    p.uid = uid;
    return p;
}

// The attacks, each a wrong password at "admin" every 2 ms from the next address.
LumoLoginPeer AttackPeer(const QString& kind, int i) {
    if (kind == "site48")  // 8,192 /64s of one /48, a fresh address each try
        return Remote("2001:db8:aaaa:" + Hex(i % 8192) + "::" + Hex(1 + i / 8192));
    if (kind == "link")  // 5,000 link-local addresses of one link
        return Remote("fe80::" + Hex(1 + i % 5000) + "%eth0");
    if (kind == "v4")  // 214 addresses of one /24
        return Remote("198.51.100." + std::to_string(1 + i % 214));
    if (kind == "cycle64")  // 10,000 addresses of one /64: more than a table holds
        return Remote("2001:db8:bbbb:1::" + Hex(1 + i % 10000));
    if (kind == "one64")  // one host of the LAN /64 of the "lan70" clients
        return Remote("2001:db8:cccc:1::1");
    if (kind == "one24")  // one host of the LAN /24 of the "lan68" clients
        return Remote("192.0.2.1");
    if (kind == "local")  // a local user from 50 loopback addresses
        return Local("127.0.0." + std::to_string(1 + i % 50), 1001);
    return Remote("?");
}

// How often an attack tries: a LAN's one guessing host once a second, the others as fast as
// the wire lets them.
int AttackEveryMs(const QString& kind) {
    return kind == "one64" || kind == "one24" ? 1000 : 2;
}

struct Attack {
    QString kind;
    int tries = 0;
    int64_t nextMs = 0;
    int checked = 0;
};

struct Sim {
    LumoLoginPolicy policy;
    std::vector<Attack> attacks;
    int64_t now = 0;

    explicit Sim(const QStringList& kinds, int64_t startMs) {
        for (const QString& k : kinds) {
            Attack a;
            a.kind = k;
            a.nextMs = startMs;
            attacks.push_back(a);
        }
    }
    // The attacks' tries due by `until`, in time order of 1 ms.
    void RunTo(int64_t until) {
        for (; now < until; ++now) Step();
    }
    void Step() {
        for (Attack& a : attacks) {
            while (a.nextMs <= now) {
                const LumoLoginPeer p = AttackPeer(a.kind, a.tries++);
                a.nextMs += AttackEveryMs(a.kind);
                const LumoLoginPolicy::Decision d = policy.Ask(p, now);
                if (!d.allowed) continue;
                ++a.checked;
                policy.Failed(p, d.ticket, "admin", now);
            }
        }
    }
};

// A client that asks until it is let in, each time after the wait it was told; every wait told
// must come true within 2 s. `right`: its password is right (else it is checked and fails on
// every try it is let in, up to `checks`).
struct Client {
    LumoLoginPeer peer;
    bool right = true;
    int checks = 1;
    // Results.
    int tries = 0;
    int checked = 0;
    bool firstTryIn = false;
    int64_t tookMs = -1;       // from its first try to its last check
    QString brokenPromise;     // a wait told that did not come true
};

void RunClient(Sim& sim, Client& c, int64_t limitMs) {
    const int64_t start = sim.now;
    int64_t nextMs = sim.now;
    int64_t promise = std::numeric_limits<int64_t>::max();  // let in by then, as told
    while (sim.now - start <= limitMs) {
        if (sim.now >= nextMs) {
            ++c.tries;
            const LumoLoginPolicy::Decision d = sim.policy.Ask(c.peer, sim.now);
            if (d.allowed) {
                if (c.tries == 1) c.firstTryIn = true;
                if (sim.now > promise && c.brokenPromise.isEmpty())
                    c.brokenPromise = QString("let in %1 ms past the wait it was told").arg(sim.now - promise + 2000);
                promise = std::numeric_limits<int64_t>::max();
                ++c.checked;
                if (c.right)
                    sim.policy.Succeeded(c.peer, d.ticket, "cam", sim.now);
                else
                    sim.policy.Failed(c.peer, d.ticket, "cam", sim.now);
                if (c.right || c.checked >= c.checks) {
                    c.tookMs = sim.now - start;
                    return;
                }
                nextMs = sim.now;
            } else {
                if (d.waitMs <= 0 && c.brokenPromise.isEmpty()) c.brokenPromise = "refused without a wait";
                promise = std::min(promise, sim.now + d.waitMs + 2000);
                nextMs = sim.now + std::max<int64_t>(1, d.waitMs);
            }
        }
        sim.Step();
        ++sim.now;
    }
}

const int64_t kAttackStartMs = 1000;
const int64_t kClientsAtMs = 31000;  // after 30 s of attack

}  // namespace

class TestLoginPolicy : public QObject {
    Q_OBJECT
private slots:
    // Guesses checked a second over 60 s, from each attack and from all at once.
    void attacks_data() {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<double>("mostPerSecond");  // each
        QTest::addColumn<double>("mostInAll");
        QTest::newRow("8,192 /64s of one /48, a fresh address each try") << QStringList{"site48"} << 1.0 << 1.0;
        QTest::newRow("5,000 link-local addresses of one link") << QStringList{"link"} << 1.0 << 1.0;
        QTest::newRow("214 addresses of one /24") << QStringList{"v4"} << 1.0 << 1.0;
        QTest::newRow("10,000 addresses of one /64 (past the table's size)") << QStringList{"cycle64"} << 1.0 << 1.0;
        QTest::newRow("all at once") << QStringList{"site48", "link", "v4", "cycle64"} << 1.0 << 2.0;
        QTest::newRow("a local user from 50 loopback addresses") << QStringList{"local"} << 1.0 << 1.0;
    }
    void attacks() {
        QFETCH(QStringList, kinds);
        QFETCH(double, mostPerSecond);
        QFETCH(double, mostInAll);
        Sim sim(kinds, 0);
        sim.RunTo(60000);
        int all = 0;
        for (const Attack& a : sim.attacks) {
            qInfo("%s: %d of %d tries checked in 60 s", qPrintable(a.kind), a.checked, a.tries);
            QVERIFY2(a.checked / 60.0 < mostPerSecond, qPrintable(a.kind + ": " + QString::number(a.checked)));
            all += a.checked;
        }
        QVERIFY2(all / 60.0 < mostInAll, qPrintable(QString::number(all)));
        // No table grew past its size.
        for (int level = 0; level < 5; ++level) QVERIFY(sim.policy.Entries(level) <= kLoginTableSize);
    }

    // Honest clients while the attacks go on (for 30 s before they come): let in on the first
    // try (withinMs 0) or within withinMs, each wait they are told coming true.
    void honest_data() {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("client");
        QTest::addColumn<int>("withinMs");
        const QStringList all{"site48", "link", "v4"};
        QTest::newRow("a new client of another /48") << all << "v6-new" << 0;
        QTest::newRow("a new client of another /24") << all << "v4-new" << 0;
        QTest::newRow("a client of another /48 after a typo") << all << "v6-typo" << 10000;
        QTest::newRow("a client of another /24 after a typo") << all << "v4-typo" << 10000;
        QTest::newRow("a client of another /24 after ten typos") << all << "v4-typos" << 10000;
        QTest::newRow("a LAN host that logged in before, its /64 cycled") << QStringList{"cycle64"} << "lan-known" << 0;
        QTest::newRow("a local client of another local user") << QStringList{"local"} << "local-other" << 2000;
        QTest::newRow("70 new hosts of one /64") << QStringList{} << "lan70" << 0;
        QTest::newRow("70 new hosts of one /64, one of them guessing") << QStringList{"one64"} << "lan70" << 0;
        QTest::newRow("70 new hosts of one /64, all attacks on") << (all + QStringList{"one64"}) << "lan70" << 0;
        QTest::newRow("68 new hosts of one /24") << QStringList{} << "lan68" << 0;
        QTest::newRow("68 new hosts of one /24, one of them guessing") << QStringList{"one24"} << "lan68" << 0;
        // Of the very group under attack: each is told a wait that comes true (its turn), and is
        // in soon, however many fresh addresses of its group ask meanwhile.
        QTest::newRow("a new client of the attacked /24") << QStringList{"v4"} << "v4-in" << 5000;
        QTest::newRow("a new host of the cycled /64") << QStringList{"cycle64"} << "lan-new" << 5000;
        QTest::newRow("a new client of another /64 of the attacked /48") << QStringList{"site48"} << "site-in" << 5000;
        QTest::newRow("a new address of the attacked link") << QStringList{"link"} << "link-in" << 5000;
        QTest::newRow("a new client of the attacked /24, all attacks on") << all << "v4-in" << 15000;
        // Not let in (its password is wrong): every wait it is told comes true, its own doubled
        // ones and its group's share alike.
        QTest::newRow("an address that keeps failing, told its waits") << all << "stubborn" << 180000;
    }
    void honest() {
        QFETCH(QStringList, kinds);
        QFETCH(QString, client);
        QFETCH(int, withinMs);
        Sim sim(kinds, kAttackStartMs);
        // What the clients did before.
        std::vector<Client> clients;
        const auto one = [&](const LumoLoginPeer& p) {
            Client c;
            c.peer = p;
            clients.push_back(c);
        };
        if (client == "lan-known") {
            one(Remote("2001:db8:bbbb:1::abcd:1"));
            const auto d = sim.policy.Ask(clients[0].peer, sim.now);
            QVERIFY(d.allowed);
            sim.policy.Succeeded(clients[0].peer, d.ticket, "cam", sim.now);
        }
        sim.RunTo(kClientsAtMs - 10000);
        if (client.endsWith("typo") || client.endsWith("typos")) {
            one(Remote(client.startsWith("v6") ? "2001:db8:dddd:5::7" : "203.0.113.9"));
            for (int i = 0; i < (client.endsWith("typos") ? 10 : 1); ++i) {
                const auto d = sim.policy.Ask(clients[0].peer, sim.now);
                if (d.allowed) sim.policy.Failed(clients[0].peer, d.ticket, "cam", sim.now);
                sim.RunTo(sim.now + 500);
            }
        }
        sim.RunTo(kClientsAtMs);
        if (client == "v6-new") one(Remote("2001:db8:dddd:5::7"));
        if (client == "v4-new") one(Remote("203.0.113.9"));
        if (client == "local-other") one(Local("127.0.0.1", 1000));
        if (client == "v4-in") one(Remote("198.51.100.250"));
        if (client == "lan-new") one(Remote("2001:db8:bbbb:1::abcd:2"));
        if (client == "site-in") one(Remote("2001:db8:aaaa:ffff::77"));
        if (client == "link-in") one(Remote("fe80::ffff:1%eth0"));
        if (client == "lan70")
            for (int i = 0; i < 70; ++i) one(Remote("2001:db8:cccc:1::" + Hex(2 + i)));
        if (client == "lan68")
            for (int i = 0; i < 68; ++i) one(Remote("192.0.2." + std::to_string(2 + i)));
        if (client == "stubborn") {
            Client c;
            c.peer = Remote("203.0.113.50");
            c.right = false;
            c.checks = 8;
            clients.push_back(c);
        }
        QVERIFY(!clients.empty());
        for (Client& c : clients) {
            RunClient(sim, c, std::max(withinMs, 1) + 60000);
            const QString who = QString::fromStdString(c.peer.address);
            if (clients.size() == 1)
                qInfo("%s: %d tries, %d checked, %lld ms", qPrintable(who), c.tries, c.checked,
                      static_cast<long long>(c.tookMs));
            QVERIFY2(c.brokenPromise.isEmpty(), qPrintable(who + ": " + c.brokenPromise));
            if (withinMs == 0)
                QVERIFY2(c.firstTryIn, qPrintable(who + ": " + QString::number(c.tries) + " tries"));
            else
                QVERIFY2(c.tookMs >= 0 && c.tookMs <= withinMs, qPrintable(who + ": " + QString::number(c.tookMs)));
            sim.RunTo(sim.now + 100);  // the next host comes a little later
        }
    }

    // A table that is full forgets into the group above: a source cycling through a table
    // forgets its own entries first (not those of other groups), and an address whose entry had
    // to go (after two failures) comes back with no fresh checks, since its /64 (or, its /64
    // gone too, its /48) remembers. The groups' own checks are made plenty here, so that only
    // what was forgotten tells.
    void fullTables_data() {
        QTest::addColumn<QString>("cycled");
        QTest::newRow("addresses of other /64s of its /48") << "addresses";
        QTest::newRow("/64s of its /48") << "networks";
    }
    void fullTables() {
        QFETCH(QString, cycled);
        LumoLoginFigures f;
        f.networkBurst = f.siteBurst = 1000000;
        LumoLoginPolicy policy(f);
        int64_t now = 0;
        const LumoLoginPeer guesser = Remote("2001:db8:1:1::1"), bystander = Remote("2001:db8:77:1::1");
        for (const LumoLoginPeer& p : {guesser, guesser, bystander}) {
            const auto d = policy.Ask(p, now);
            QVERIFY(d.allowed);
            policy.Failed(p, d.ticket, "cam", now);
        }
        QCOMPARE(policy.FailuresOf(guesser, now), 2);
        // 6,000 others of the guesser's /48, a try each, 5 ms apart.
        for (int i = 0; i < 6000; ++i) {
            now += 5;
            const LumoLoginPeer p = cycled == "addresses" ? Remote("2001:db8:1:" + Hex(0x100 + i / 16) + "::" + Hex(1 + i % 16))
                                                          : Remote("2001:db8:1:" + Hex(2 + i) + "::1");
            const auto d = policy.Ask(p, now);
            if (d.allowed) policy.Failed(p, d.ticket, "cam", now);
        }
        QVERIFY(policy.Entries(0) <= kLoginTableSize && policy.Entries(1) <= kLoginTableSize);
        QCOMPARE(policy.FailuresOf(guesser, now), 0);   // its entry went
        QCOMPARE(policy.FailuresOf(bystander, now), 1);  // another /48's stayed
        // Fresh, it would be let in at once three times (its burst); it is not fresh.
        const auto d = policy.Ask(guesser, now);
        QVERIFY(!d.allowed);
        QVERIFY(d.waitMs > 0);
        // An address of a group that has not failed is.
        const LumoLoginPeer other = Remote("2001:db8:78:1::1");
        for (int i = 0; i < kLoginAddressBurst; ++i) {
            const auto a = policy.Ask(other, now);
            QVERIFY(a.allowed);
            policy.Failed(other, a.ticket, "cam", now);
        }
    }

    // The same wrong password for one account again (a client's requests at once, or its
    // retries, all carrying one typo) is one failure, and its checks go back; other wrong ones
    // count each. Tried as this machine's user (its own waits only) and as a peer of another
    // machine (its groups' checks too).
    void sameTypo_data() {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QStringList>("tries");  // "account:password", each wrong
        QTest::addColumn<int>("failures");       // remembered after them
        QTest::addColumn<bool>("rightLetIn");    // the right password at once after them
        QStringList same;
        for (int i = 0; i < 10; ++i) same << QStringLiteral("cam:typo");
        QTest::newRow("one typo ten times, local") << true << same << 1 << true;
        QTest::newRow("one typo ten times, another machine") << false << same << 1 << true;
        QTest::newRow("three typos, local") << true << QStringList{"cam:a", "cam:b", "cam:c"} << 3 << false;
        QTest::newRow("three typos, another machine")
            << false << QStringList{"cam:a", "cam:b", "cam:c"} << 3 << false;
        QTest::newRow("two typos by turns") << false << QStringList{"cam:a", "cam:b", "cam:a"} << 3 << false;
        QTest::newRow("one typo at two accounts") << false << QStringList{"cam:a", "ops:a", "cam:a", "ops:a"} << 2
                                                  << true;
    }
    void sameTypo() {
        QFETCH(bool, local);
        QFETCH(QStringList, tries);
        QFETCH(int, failures);
        QFETCH(bool, rightLetIn);
        LumoLoginPolicy policy;
        const LumoLoginPeer p = local ? Local("127.0.0.1", 1000) : Remote("203.0.113.77");
        int64_t now = 1000;
        for (const QString& t : tries) {
            const auto d = policy.Ask(p, now);
            QVERIFY2(d.allowed, qPrintable(t));
            const QStringList parts = t.split(':');
            policy.Failed(p, d.ticket, parts[0].toStdString(), now, uint64_t(qHash(t)) * 2 + 1);
            now += 10;
        }
        QCOMPARE(policy.FailuresOf(p, now), failures);
        const auto right = policy.Ask(p, now);
        QCOMPARE(right.allowed, rightLetIn);
    }

    // A ticket gives its check back at most once, however often it is given back and however:
    // a logout and a login again on one connection, or a connection closing after its login,
    // returns no check it did not take.
    void ticketOnce_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("backOnce");  // whether the first outcome gave the check back
        QTest::newRow("right, then right again") << "succeeded" << "succeeded" << true;
        QTest::newRow("right, then closed") << "succeeded" << "abandoned" << true;
        QTest::newRow("closed, then closed again") << "abandoned" << "abandoned" << true;
        QTest::newRow("wrong, then closed") << "failed" << "abandoned" << false;
        QTest::newRow("wrong, then right") << "failed" << "succeeded" << false;
    }
    void ticketOnce() {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, backOnce);
        LumoLoginFigures f;
        f.siteBurst = 1;  // one check for the /24
        f.checksPerMinute = 1;
        LumoLoginPolicy policy(f);
        const int64_t now = 5000;
        const LumoLoginPeer a = Remote("198.51.100.1"), b = Remote("198.51.100.2"), c = Remote("198.51.100.3");
        const auto da = policy.Ask(a, now);
        QVERIFY(da.allowed && da.ticket != 0);
        QVERIFY(!policy.Ask(b, now).allowed);  // the /24's one check is out
        const auto tell = [&](const QString& how) {
            if (how == "succeeded") policy.Succeeded(a, da.ticket, "cam", now, false);
            if (how == "failed") policy.Failed(a, da.ticket, "cam", now);
            if (how == "abandoned") policy.Abandoned(da.ticket, now);
        };
        tell(first);
        tell(then);
        tell(then);
        // Back once: one more check; never two.
        const auto db = policy.Ask(b, now);
        QCOMPARE(db.allowed, backOnce);
        if (db.allowed) policy.Failed(b, db.ticket, "cam", now);
        const auto dc = policy.Ask(c, now);
        QVERIFY(!dc.allowed);
        QCOMPARE(dc.limit, LumoLoginPolicy::Limit::Site);
        QVERIFY(dc.waitMs > 0);
    }

    // The groups a peer belongs to.
    void groups_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("local");
        QTest::addColumn<int>("uid");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("site");
        QTest::newRow("v4") << "192.0.2.7" << false << -1 << "192.0.2.7" << "192.0.2.7" << "192.0.2.0/24";
        QTest::newRow("v4 mapped") << "::ffff:192.0.2.7" << false << -1 << "192.0.2.7" << "192.0.2.7"
                                   << "192.0.2.0/24";
        QTest::newRow("v6") << "2001:db8:1:2::5" << false << -1 << "2001:db8:1:2::5" << "2001:db8:1:2::/64"
                            << "2001:db8:1::/48";
        QTest::newRow("v6 bracketed") << "[2001:db8:1:2::5]" << false << -1 << "2001:db8:1:2::5"
                                      << "2001:db8:1:2::/64" << "2001:db8:1::/48";
        QTest::newRow("link-local, one link") << "fe80::1%eth0" << false << -1 << "fe80::1%eth0" << "fe80::/10%eth0"
                                              << "fe80::/10%eth0";
        QTest::newRow("link-local, another link") << "fe80::1%eth1" << false << -1 << "fe80::1%eth1"
                                                  << "fe80::/10%eth1" << "fe80::/10%eth1";
        QTest::newRow("loopback not counted as local") << "127.0.0.5" << false << -1 << "127.0.0.5" << "127.0.0.5"
                                                       << "127.0.0.5";
        QTest::newRow("local user") << "127.0.0.5" << true << 1000 << "local:1000" << "" << "";
        QTest::newRow("local, owner unknown") << "::1" << true << -1 << "local" << "" << "";
    }
    void groups() {
        QFETCH(QString, address);
        QFETCH(bool, local);
        QFETCH(int, uid);
        QFETCH(QString, key);
        QFETCH(QString, network);
        QFETCH(QString, site);
        LumoLoginPeer p;
        p.address = address.toStdString();
        p.local = local;
        p.uid = uid;
        const LumoLoginPolicy::Groups g = LumoLoginPolicy::GroupsOf(p);
        QCOMPARE(QString::fromStdString(g.address), key);
        QCOMPARE(QString::fromStdString(g.network), network);
        QCOMPARE(QString::fromStdString(g.site), site);
    }
};

QTEST_APPLESS_MAIN(TestLoginPolicy)
#include "tst_loginpolicy.moc"
