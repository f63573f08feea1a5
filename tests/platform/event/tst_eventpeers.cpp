// Who a peer of the event engine is, seen from another machine (a network namespace): each
// address is a peer of its own, an IPv6 /64 a LAN of them. The hosts of one /64, each a device
// with its own account, all register and stay in while one of them guesses passwords; a device
// of another group with one earlier wrong password, a new device and one that has logged in
// before get in while 36 addresses of one /24 guess; a refusal says how long the wait really is;
// idle connections of one /24 holding every place of peers not logged in leave devices of other
// addresses and groups their places. How long each waits is reported; bench_guards holds it to
// its goal.
#include <QtNetwork>
#include <QtTest>
#include <cmath>
#include <memory>
#include <unistd.h>
#include <vector>

#include "VantelCore/VantelCore.h"
#include "crowd.h"
#include "eventdevice.h"
#include "enginesetup.h"
#include "eventengine.h"
#include "netns.h"
#include "testsupport.h"

using namespace eventtest;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

// The hosts of the LAN: devices host0 ... host69, each with its own password.
const int kHosts = 70;
// The guessers' addresses (foreignV4[0..35]); the honest ones after them.
const int kGuessers = 36;

QString HostName(int i) { return QStringLiteral("host%1").arg(i); }
QString HostPassword(int i) { return QStringLiteral("pw-%1").arg(i); }

bool IsRefused(const QJsonObject& reply, const QString& part) {
    return reply.value("msg").toString() == "refused" && reply.value("reason").toString().contains(part);
}

// The seconds a refusal says to wait ("try again in N s"), or -1.
int WaitSaid(const QJsonObject& reply) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("try again in (\\d+) s")).match(reply.value("reason").toString());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

}  // namespace

class TestEventPeers : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<TwoMachines> m_net;  // made once: 38 IPv4 addresses and 100 of one /64
    int m_engines = 0;

    // An engine on the server's side with every account of these cases.
    std::unique_ptr<EventEngine> start(const std::function<void(EngineParams&)>& tweak = {}) {
        const QString sub = QString::number(++m_engines);
        EngineParams p = EngineParamsIn(m_dir.filePath(sub));
        p.maxDevNum = LUMOSE_DEFAULT_MAXDEVNUM;
        QByteArray accounts = "<SecurityFile><Client name=\"mine\" password=\"m1ne\"/><Client name=\"cam\" "
                              "password=\"c4m\"/><Client name=\"fresh\" password=\"fr3sh\"/>";
        for (int i = 0; i < kHosts; ++i)
            accounts += QString("<Client name=\"%1\" password=\"%2\"/>").arg(HostName(i), HostPassword(i)).toUtf8();
        if (!WriteSecurityFile(p, accounts + "</SecurityFile>")) return nullptr;
        if (tweak) tweak(p);
        if (!m_net->EnterServer()) return nullptr;
        return StartEngine(p);
    }
    // A connection of the other machine from `from` (not yet upgraded).
    std::unique_ptr<RawDevice> peer(quint16 port, const QString& from) {
        const QHostAddress a(from);
        const QHostAddress to(a.protocol() == QAbstractSocket::IPv6Protocol ? m_net->serverAddress6
                                                                            : m_net->serverAddress);
        m_net->EnterForeign();
        auto d = std::make_unique<RawDevice>(port, a, true, to);
        m_net->EnterServer();
        return d;
    }
    // One register on a connection of its own.
    QJsonObject registerFrom(quint16 port, const QString& from, const QString& name, const QString& password) {
        auto d = peer(port, from);
        if (!d->handshake(15000)) return QJsonObject();
        return d->reg(name, LUMOSE_TYPE_CLIENT, password);
    }
    // Registers again and again while told to try again (each try on a connection of its own,
    // once the wait it was told is over, as a device that reads the refusal does), within `ms`:
    // the last answer; the tries and the time go to `tries` and `took`; `late`, when given, the
    // most a registration came after the end of a wait it was told.
    QJsonObject registerUntilIn(quint16 port, const QString& from, const QString& name, const QString& password,
                                int ms, int* tries, qint64* took, qint64* late = nullptr) {
        QElapsedTimer t;
        t.start();
        QJsonObject r;
        *tries = 0;
        qint64 promised = -1;  // when the last wait told ended (ms of t)
        while (true) {
            r = registerFrom(port, from, name, password);
            ++*tries;
            if (r.value("msg").toString() != "refused" || WaitSaid(r) < 0 || t.elapsed() > ms) break;
            const qint64 wait = std::max<qint64>(500, WaitSaid(r) * 1000);
            if (promised < 0) promised = t.elapsed() + wait;
            QTest::qWait(int(wait));
        }
        *took = t.elapsed();
        if (late) *late = promised < 0 ? 0 : std::max<qint64>(0, *took - promised);
        return r;
    }
    // Guessers from `from` at the name "mine", a connection each at once, each try from the next
    // address.
    std::unique_ptr<Crowd> guessers(quint16 port, const QStringList& from, int connections) {
        CrowdPlan plan;
        plan.act = Act::Guess;
        for (const QString& a : from) plan.from << QHostAddress(a);
        plan.to = QHostAddress(plan.from.first().protocol() == QAbstractSocket::IPv6Protocol ? m_net->serverAddress6
                                                                                           : m_net->serverAddress);
        plan.port = port;
        plan.connections = connections;
        plan.name = "mine";
        auto c = std::make_unique<Crowd>(plan);
        m_net->EnterForeign();
        c->start();
        m_net->EnterServer();
        return c;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(vt::RaiseDescriptorLimit(16384));
        VantelDBG_SetLogFile(m_dir.filePath("event.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
        if (::geteuid() != 0 || !vt::HaveTool("ip")) {
            if (vt::InCI()) QFAIL("CI runs as root with ip installed");
            QSKIP("the other machine is a network namespace: needs root and ip");
        }
        m_net = std::make_unique<TwoMachines>(kGuessers + 2, 100);
        if (!m_net->ok()) {
            if (vt::InCI()) QFAIL(qPrintable(m_net->why()));
            QSKIP(qPrintable("no network namespace: " + m_net->why()));
        }
    }
    void init() { m_net->Leave(); }
    void cleanupTestCase() {
        if (m_net) m_net->Leave();
    }

    // 70 hosts of one /64, each a device with its own name and password on one connection: all
    // register (each address holds its own connections; the /64 holds as many as a LAN needs,
    // and no more); while one host of it guesses, every other host registers again, and a host
    // that never logged in gets in too.
    void lanOfOneNetwork() {
        auto engine = start([](EngineParams& p) { p.maxPerNetwork = kHosts + 2; });
        QVERIFY(engine);
        const quint16 port = engine->Port();
        const QStringList& v6 = m_net->foreignV6;
        // Each host comes in turn (as they come up on a LAN) and stays.
        std::vector<std::unique_ptr<RawDevice>> hosts;
        for (int i = 0; i < kHosts; ++i) {
            hosts.push_back(peer(port, v6[i]));
            QVERIFY2(hosts[i]->handshake(15000), hosts[i]->status().constData());
            const QJsonObject r = hosts[i]->reg(HostName(i), 0, HostPassword(i));
            QVERIFY2(r.value("msg").toString() == "registered", QJsonDocument(r).toJson().constData());
        }
        QCOMPARE(engine->OnlineCount(), kHosts);
        // The /64's bound: two more connections of it, then no more.
        {
            auto a = peer(port, v6[kHosts]), b = peer(port, v6[kHosts + 1]), c = peer(port, v6[kHosts + 2]);
            QVERIFY(a->handshake(15000) && b->handshake(15000));
            QVERIFY(c->handshake(15000));
            const QJsonObject r = c->next(15000);
            QVERIFY2(IsRefused(r, "too many connections from this address's network"),
                     QJsonDocument(r).toJson().constData());
        }

        // One host of the /64 guesses without pause.
        QElapsedTimer t;
        t.start();
        auto guesser = guessers(port, {v6[90]}, 1);
        const CrowdTally& tally = guesser->tally();
        QVERIFY(vt::WaitUntil([&] { return tally.checked >= 2 && tally.unchecked > 0; }, 30000));
        // Every other host comes again: all register on their first try.
        hosts.clear();
        QVERIFY(vt::WaitUntil([&] { return engine->OnlineCount() == 0; }, 15000));
        qint64 slowest = 0;
        for (int i = 0; i < kHosts; ++i) {
            QElapsedTimer one;
            one.start();
            const QJsonObject r = registerFrom(port, v6[i], HostName(i), HostPassword(i));
            slowest = std::max(slowest, one.elapsed());
            QVERIFY2(r.value("msg").toString() == "registered",
                     qPrintable(HostName(i) + ": " + QJsonDocument(r).toJson()));
        }
        // A host that has never logged in waits at most its turn of the shared allowance.
        int tries = 0;
        qint64 took = 0;
        const QJsonObject r = registerUntilIn(port, v6[95], "fresh", "fr3sh", 60000, &tries, &took);
        QVERIFY2(r.value("msg").toString() == "registered", QJsonDocument(r).toJson().constData());
        const double seconds = t.elapsed() / 1000.0;
        guesser->stop();  // its tally stays
        // The guesser's tries checked: its three free ones and the doubling waits after them,
        // and no more than the shared allowance over the time (a margin of two).
        EngineParams d;
        const double most = d.freeLoginFailures + 1 + std::log2(seconds + 1) + 2;
        qInfo("hosts registered again in %lld ms at most; a new host in %lld ms (%d tries); the guesser: %lld "
              "checked, %lld refused unchecked in %.1f s",
              static_cast<long long>(slowest), static_cast<long long>(took), tries,
              static_cast<long long>(tally.checked.load()), static_cast<long long>(tally.unchecked.load()), seconds);
        QVERIFY2(tally.checked <= most, qPrintable(QString::number(tally.checked)));
    }

    // While 36 addresses of one /24 guess (its checks used up), an honest device of another
    // group (an IPv6 address) gets in at its first try: one with an earlier wrong password, a
    // new one and one that logged in before.
    void honestDuringGuesses_data() {
        QTest::addColumn<QString>("history");
        QTest::newRow("one earlier wrong password") << "typo";
        QTest::newRow("a new device") << "new";
        QTest::newRow("logged in before, then one wrong password") << "trusted";
        // Of the guessers' very /24: told a wait, it comes back then and has its turn, for the
        // guessers that ask all the time take no turn (it was told "try again in 4 s" and
        // refused again and again).
        QTest::newRow("a new device of the guessers' /24") << "same24";
    }
    void honestDuringGuesses() {
        QFETCH(QString, history);
        auto engine = start();
        QVERIFY(engine);
        const quint16 port = engine->Port();
        const QString honest = history == "same24" ? m_net->foreignV4[kGuessers]
                                                   : m_net->foreignV6[50 + (history == "new" ? 1 : 0)];
        if (history == "trusted") QCOMPARE(registerFrom(port, honest, "cam", "c4m").value("msg").toString(), QString("registered"));
        if (history != "new") QVERIFY(IsRefused(registerFrom(port, honest, "cam", "typo"), "wrong password"));

        auto crowd = guessers(port, m_net->foreignV4.mid(0, kGuessers), 8);
        const CrowdTally& tally = crowd->tally();
        // The allowance is used up: guesses are refused unchecked.
        QVERIFY(vt::WaitUntil([&] { return tally.unchecked >= 20; }, 30000));
        int tries = 0;
        qint64 took = 0, late = 0;
        const qint64 checkedBefore = tally.checked;
        const QJsonObject r = registerUntilIn(port, honest, "cam", "c4m", 60000, &tries, &took, &late);
        const qint64 guessersIn = tally.checked - checkedBefore;
        qInfo("in after %d tries, %lld ms, %lld ms past the first wait it was told (guessers: %lld checked, %lld "
              "refused unchecked)",
              tries, static_cast<long long>(took), static_cast<long long>(late),
              static_cast<long long>(tally.checked.load()), static_cast<long long>(tally.unchecked.load()));
        QVERIFY2(r.value("msg").toString() == "registered", QJsonDocument(r).toJson().constData());
        if (history != "same24") {
            QCOMPARE(tries, 1);
            return;
        }
        // Its wait came true: in when it came back, or at the one after (a wait told in whole
        // seconds, the engine's share moving as the guessers' connections come and go). That
        // holds while the guessers ask all the time. On a machine that slows them (a sanitizer's
        // build, a busy machine) each of their 36 addresses asks about once a second, so some
        // come back after the wait they were told: a turn as good as the device's, taken before
        // it. There it may be passed over once for each check the guessers took while it tried
        // (seen under the address sanitizer beside the suite at -j16: 6 tries, the guessers 8
        // checks); its wait still comes true within the stretched deadline below.
        const int mostTries = vt::Patience(1000) > 1000 ? 3 + int(guessersIn) : 3;
        QVERIFY2(tries <= mostTries,
                 qPrintable(QString("%1 tries, the guessers took %2 checks meanwhile").arg(tries).arg(guessersIn)));
        QVERIFY2(late <= vt::Patience(5000), qPrintable(QString::number(late)));
    }

    // 16 addresses of one /24 keep 64 idle connections each (upgraded, never registering, opened
    // again when closed), more than the 768 places of peers not logged in (three quarters of
    // the descriptors under `ulimit -n 1024`). Devices register all the same, nine tries in ten
    // at least: one of that /24 (its address holds none), one of another /24 and one of IPv6.
    // (The places went to whoever came first: each was refused at accept while the flood held
    // them.)
    void idlePlacesSharedByGroups() {
        const int places = 768;
        // A slow build on a busy machine upgrades the flood's TLS connections slowly: its
        // deadlines stretch with that, or most of the flood would be closed before it upgrades
        // (under the thread sanitizer beside the suite at -j16: 215 of 2,578 upgraded in 30 s)
        // and the places would never fill.
        auto engine = start([&](EngineParams& p) {
            p.gate.maxUnproved = places;
            p.gate.handshakeTimeoutMs = vt::Patience(p.gate.handshakeTimeoutMs);
            p.registerTimeoutMs = vt::Patience(p.registerTimeoutMs);
        });
        QVERIFY(engine);
        const quint16 port = engine->Port();
        CrowdPlan plan;
        plan.act = Act::Idle;
        for (const QString& a : m_net->foreignV4.mid(0, 16)) plan.from << QHostAddress(a);
        plan.to = QHostAddress(m_net->serverAddress);
        plan.port = port;
        plan.connections = 16 * 64;
        Crowd crowd(plan);
        m_net->EnterForeign();
        crowd.start();
        m_net->EnterServer();
        const CrowdTally& tally = crowd.tally();
        // Every place taken, and some of the flood's connections turned away or closed for others.
        QVERIFY2(vt::WaitUntil([&] { return tally.upgraded >= places && tally.ended > 0; },
                               vt::Patience(30000)),
                 qPrintable(QStringLiteral("%1 upgraded, %2 ended").arg(tally.upgraded).arg(tally.ended)));
        const QStringList clients{m_net->outsideAddress, m_net->otherSites.value(0), m_net->foreignV6.value(60)};
        int account = 0;
        for (const QString& from : clients) {
            int in = 0;
            QStringList refusals;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 10; ++i, ++account) {
                const QJsonObject r = registerFrom(port, from, HostName(account), HostPassword(account));
                if (r.value("msg").toString() == "registered")
                    ++in;
                else
                    refusals << (r.isEmpty() ? QStringLiteral("no answer") : QJsonDocument(r).toJson(QJsonDocument::Compact));
            }
            qInfo("from %s: %d of 10 registered in %lld ms (the flood: %lld upgraded, %lld ended)", qPrintable(from),
                  in, static_cast<long long>(t.elapsed()), static_cast<long long>(tally.upgraded.load()),
                  static_cast<long long>(tally.ended.load()));
            QVERIFY2(in >= 9, qPrintable(from + ": " + refusals.join("; ")));
        }
        crowd.stop();
    }

    // A group whose checks are used up waits for its share, and the refusal says how long: the
    // address that failed, and another address of its /64, are let in once that wait is over
    // (within two seconds of it).
    void waitComesTrue_data() {
        QTest::addColumn<bool>("network");
        QTest::newRow("the address that failed") << false;
        QTest::newRow("another address of its /64") << true;
    }
    void waitComesTrue() {
        QFETCH(bool, network);
        auto engine = start([&](EngineParams& p) {
            p.sharedFailureBurst = 1;  // one check for each /24 or /48
            p.sharedFailuresPerMinute = 12;  // then one each 5 s
        });
        QVERIFY(engine);
        const quint16 port = engine->Port();
        const QString failing = network ? m_net->foreignV6[0] : m_net->foreignV4[0];
        const QString asking = network ? m_net->foreignV6[1] : failing;
        // The first try takes the group's one check.
        QVERIFY(IsRefused(registerFrom(port, failing, "cam", "one"), "wrong password"));
        QElapsedTimer t;
        t.start();
        const QJsonObject r = registerFrom(port, asking, "cam", "c4m");
        QVERIFY2(IsRefused(r, "from its network"), QJsonDocument(r).toJson().constData());
        const int said = WaitSaid(r);
        QVERIFY2(said >= 1 && said <= 6, QJsonDocument(r).toJson().constData());
        // Asked again once the wait said is over: let in within two seconds of it.
        QTest::qWait(int(std::max<qint64>(0, said * 1000 - t.elapsed())));
        int tries = 0;
        qint64 took = 0;
        const QJsonObject in = registerUntilIn(port, asking, "cam", "c4m", vt::Patience(2000), &tries, &took);
        qInfo("told %d s; let in %lld ms after the refusal, %d tries", said, static_cast<long long>(t.elapsed()), tries);
        QVERIFY2(in.value("msg").toString() == "registered", QJsonDocument(in).toJson().constData());
    }
};

QTEST_GUILESS_MAIN(TestEventPeers)
#include "tst_eventpeers.moc"
