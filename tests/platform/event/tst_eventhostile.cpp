// The event engine against hostile peers over loopback, each case with a good device served
// alongside: floods of idle connections and the per-address cap, the registration deadline,
// peers of other machines without a security file, unknown names, wrong passwords and guessing
// with one, and a listener that runs out of file descriptors. 127.0.0.1 is the good device's
// address; the hostile peers come from 127.0.0.2 (taken as this machine) and 127.0.0.3 (taken
// as another machine). Every loopback address is one peer (one address's bounds and penalties),
// so the good device counts with them.
#include <QtNetwork>
#include <QtSql>
#include <QtTest>
#include <QtWebSockets>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "eventdevice.h"
#include "enginesetup.h"
#include "eventengine.h"
#include "localuser.h"
#include "testsupport.h"

using namespace eventtest;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

const QHostAddress kLocal2(QStringLiteral("127.0.0.2"));
const QHostAddress kForeign(QStringLiteral("127.0.0.3"));
// How long the engines' listener rests after an accept failed.
const int kAcceptRetryMs = 200;

enum Case {
    IdleFlood,
    Deadline,
    ForeignWithoutFile,
    ForeignWithFile,
    ForeignAfterFileRemoved,
    UnknownName,
    WrongPassword,
    ServerWithoutAccount,
    NoPasswordAccount,
    Guessing,
    GuessingBetweenGoodLogins,
};

bool isRefused(const QJsonObject& reply, const QString& part = QString()) {
    return reply.value("msg").toString() == "refused" && reply.value("reason").toString().contains(part);
}

bool online(EventEngine& e, const char* name) {
    for (const LumoSDTODevice& d : e.Devices())
        if (d.name == name) return d.online;
    return false;
}

}  // namespace

Q_DECLARE_METATYPE(Case)

class TestEventHostile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::unique_ptr<EventEngine> start(const QString& sub, bool security, int deadlineMs = 60000,
                                       int cap = 64) {
        EngineParams p = EngineParamsIn(m_dir.filePath(sub));
        if (security && !WriteSecurityFile(p,
                                           "<SecurityFile>\n"
                                           "  <Client name=\"good\" password=\"g00d\"/>\n"
                                           "  <Client name=\"cam\" password=\"c4m &amp; more\"/>\n"
                                           "  <Client name=\"viewer\"/>\n"
                                           "</SecurityFile>\n"))
            return nullptr;
        p.isLocalPeer = [](const QHostAddress& a) { return a == QHostAddress::LocalHost || a == kLocal2; };
        p.registerTimeoutMs = deadlineMs;
        p.maxPerAddress = cap;
        p.loginDelayMs = 2000;  // long enough to be seen on a loaded machine, short to wait out
        p.gate.acceptRetryMs = kAcceptRetryMs;
        return StartEngine(p);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // This machine's peers count by local user: while another user guesses from loopback (its
    // own wait running), this test's user registers at its first try; that other user's own
    // right password waits like its guesses.
    void localUsers() {
        if (::geteuid() != 0) QSKIP("needs root to connect as another user");
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) QSKIP("no user nobody");
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        auto engine = start("local-users", true);
        QVERIFY(engine);
        const quint16 port = engine->Port();
        const auto as = [&](const char* password) {
            const int fd = vt::ConnectAs(uid, gid, kLocal2.toIPv4Address(), port);
            if (fd < 0) return QJsonObject();
            RawDevice d(port, RawDevice::Connected{fd});
            return d.handshake() ? d.reg("cam", 0, password) : QJsonObject();
        };
        for (const char* guess : {"a", "b", "c"}) QVERIFY(isRefused(as(guess), "wrong password"));
        QVERIFY(isRefused(as("c4m & more"), "try again"));
        // This test's user, from the same loopback address.
        RawDevice mine(port, kLocal2);
        QVERIFY(mine.handshake());
        const QJsonObject r = mine.reg("cam", 0, "c4m & more");
        QVERIFY2(r.value("msg").toString() == "registered", QJsonDocument(r).toJson().constData());
    }

    void hostilePeers_data() {
        QTest::addColumn<Case>("kind");
        QTest::addColumn<bool>("security");
        QTest::newRow("flood of idle connections over the per-address cap") << IdleFlood << false;
        QTest::newRow("connections that never register") << Deadline << true;
        QTest::newRow("another machine without a security file") << ForeignWithoutFile << false;
        QTest::newRow("another machine with an account") << ForeignWithFile << true;
        QTest::newRow("another machine, the security file removed before it registers")
            << ForeignAfterFileRemoved << true;
        QTest::newRow("name not in the security file") << UnknownName << true;
        QTest::newRow("wrong password") << WrongPassword << true;
        QTest::newRow("recording server without an account") << ServerWithoutAccount << true;
        QTest::newRow("account without a password") << NoPasswordAccount << true;
        QTest::newRow("password guessing") << Guessing << true;
        QTest::newRow("password guessing between good logins of another name") << GuessingBetweenGoodLogins << true;
    }
    void hostilePeers() {
        QFETCH(Case, kind);
        QFETCH(bool, security);
        const int cap = 5;
        const int deadline = kind == Deadline ? 800 : 60000;
        const QString sub = QString("hostile-%1").arg(int(kind));
        auto engine = start(sub, security, deadline, cap);
        QVERIFY(engine);
        const quint16 port = engine->Port();
        const QString goodPassword = security ? QString("g00d") : QString();

        Device good(port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good", 0, goodPassword).value("msg").toString(), QString("registered"));

        switch (kind) {
            case IdleFlood: {
                // Only `cap` connections of one address are served (the good device holds one: every
                // loopback address is this machine); the others are refused at once.
                const int room = cap - 1;
                std::vector<std::unique_ptr<RawDevice>> flood;
                for (int i = 0; i < 30; ++i) {
                    flood.push_back(std::make_unique<RawDevice>(port, kLocal2));
                    QVERIFY(flood.back()->handshake());
                }
                QVERIFY(vt::WaitUntil(
                    [&] {
                        int closed = 0;
                        for (auto& d : flood) {
                            d->poll();
                            closed += d->closed() ? 1 : 0;
                        }
                        return closed == 30 - room;
                    },
                    20000));
                for (int i = 0; i < 30; ++i) {
                    QCOMPARE(flood[i]->closed(), i >= room);
                    if (i >= room) QVERIFY(isRefused(flood[i]->next(), "too many connections"));
                }
                // This machine's other address is counted with them.
                {
                    RawDevice second(port, QHostAddress::LocalHost);
                    QVERIFY(second.handshake());
                    QVERIFY(isRefused(second.next(), "too many connections"));
                }
                // A place that frees up is taken again.
                flood.clear();
                QVERIFY(vt::WaitUntil(
                    [&] {
                        RawDevice again(port, kLocal2);
                        return again.handshake() && again.reg("late").value("msg").toString() == "registered";
                    },
                    10000));
                break;
            }
            case Deadline: {
                std::vector<std::unique_ptr<RawDevice>> idle;
                for (int i = 0; i < 20; ++i) {
                    idle.push_back(std::make_unique<RawDevice>(port, kLocal2));
                    QVERIFY(idle.back()->handshake());
                }
                for (auto& d : idle) QVERIFY(d->waitClosed(20000));
                // The registered device is not touched by the deadline.
                QCOMPARE(good.socket().state(), QAbstractSocket::ConnectedState);
                break;
            }
            case ForeignWithoutFile: {
                RawDevice d(port, kForeign);
                QVERIFY(d.handshake());
                QVERIFY(isRefused(d.next(), "only this machine"));
                QVERIFY(d.waitClosed());
                break;
            }
            case ForeignWithFile: {
                RawDevice d(port, kForeign);
                QVERIFY(d.handshake());
                QCOMPARE(d.reg("cam", 0, "c4m & more").value("msg").toString(), QString("registered"));
                QVERIFY(online(*engine, "cam"));
                break;
            }
            case ForeignAfterFileRemoved: {
                RawDevice d(port, kForeign);
                QVERIFY(d.handshake());
                QVERIFY(QFile::remove(m_dir.filePath(sub + "/security.xml")));
                QVERIFY(isRefused(d.reg("cam", 0, "c4m & more"), "only this machine"));
                QVERIFY(d.waitClosed());
                QCOMPARE(int(engine->Devices().size()), 1);
                break;
            }
            case UnknownName:
            case WrongPassword:
            case ServerWithoutAccount: {
                RawDevice d(port, kLocal2);
                QVERIFY(d.handshake());
                const QJsonObject r = kind == UnknownName     ? d.reg("intruder", 0, "g00d")
                                      : kind == WrongPassword ? d.reg("cam", 0, "c4m")
                                                              : d.reg("recorder", LUMOSE_TYPE_RECORDSERVER);
                QVERIFY2(isRefused(r, "wrong password"), QJsonDocument(r).toJson().constData());
                QVERIFY(d.waitClosed());
                QCOMPARE(int(engine->Devices().size()), 1);
                break;
            }
            case NoPasswordAccount: {
                RawDevice d(port, kLocal2);
                QVERIFY(d.handshake());
                QCOMPARE(d.reg("viewer", LUMOSE_TYPE_CLIENT).value("msg").toString(), QString("registered"));
                break;
            }
            case Guessing: {
                // Three wrong guesses, then even the right password waits, from every loopback
                // address (this machine is one peer); the good device, registered, goes on.
                for (const char* guess : {"a", "b", "c"}) {
                    RawDevice d(port, kLocal2);
                    QVERIFY(d.handshake());
                    QVERIFY(isRefused(d.reg("cam", 0, guess), "wrong password"));
                }
                {
                    RawDevice d(port, kLocal2);
                    QVERIFY(d.handshake());
                    QVERIFY(isRefused(d.reg("cam", 0, "c4m & more"), "try again"));
                }
                {
                    Device other(port);
                    QVERIFY(other.waitConnected());
                    QVERIFY(isRefused(other.reg("viewer", 0, ""), "try again"));
                }
                QCOMPARE(good.event("meanwhile").value("msg").toString(), QString("stored"));
                QVERIFY(vt::WaitUntil(
                    [&] {
                        RawDevice d(port, kLocal2);
                        return d.handshake() &&
                               d.reg("cam", 0, "c4m & more").value("msg").toString() == "registered";
                    },
                    20000));
                break;
            }
            case GuessingBetweenGoodLogins: {
                // A good login with one name does not forgive the guesses at another: the third
                // wrong guess still makes the address wait.
                auto tryCam = [&](const char* guess) {
                    RawDevice d(port, kLocal2);
                    return d.handshake() ? d.reg("cam", 0, guess) : QJsonObject();
                };
                QVERIFY(isRefused(tryCam("a"), "wrong password"));
                QVERIFY(isRefused(tryCam("b"), "wrong password"));
                {
                    RawDevice d(port, kLocal2);
                    QVERIFY(d.handshake());
                    QCOMPARE(d.reg("viewer", LUMOSE_TYPE_CLIENT, "").value("msg").toString(), QString("registered"));
                }
                QVERIFY(isRefused(tryCam("c"), "wrong password"));
                QVERIFY(isRefused(tryCam("c4m & more"), "try again"));
                // Its own name's good login forgives its own mistakes.
                QVERIFY(vt::WaitUntil([&] { return tryCam("c4m & more").value("msg").toString() == "registered"; },
                                      20000));
                break;
            }
        }
        // The good device goes on.
        QCOMPARE(good.event("after").value("msg").toString(), QString("stored"));
        QVERIFY(online(*engine, "good"));
    }

    // With no file descriptor left the listener cannot accept; once some are free again it
    // accepts without anyone restarting it.
    void acceptResumesAfterDescriptorsRunOut() {
        auto engine = start("fds", false);
        QVERIFY(engine);
        const quint16 port = engine->Port();
        Device good(port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good").value("msg").toString(), QString("registered"));

        // The late device's socket is made first: once no descriptor is left, only the
        // engine's side of its connection lacks one.
        RawDevice late(port, kLocal2, false);
        vt::FewDescriptors none(64);
        QVERIFY(none.ok());
        none.Fill();
        late.connectNow();
        const bool failed = vt::WaitUntil([&] { return engine->AcceptErrors() > 0; }, 20000);
        // A second with the connection waiting and no descriptor: the engine's listener rests
        // between its tries (a failed accept once a rest, not one after another) and tells of
        // it once.
        QElapsedTimer wall;
        wall.start();
        const quint64 failedBefore = vt::AcceptsRefusedForDescriptors();
        vt::WaitUntil([&] { return wall.elapsed() >= 1000; }, 10000);
        const quint64 tries = vt::AcceptsRefusedForDescriptors() - failedBefore;
        const qint64 passed = wall.elapsed();
        const int errors = engine->AcceptErrors();
        QVERIFY(none.Free());
        QVERIFY(failed);
        QVERIFY2(tries <= quint64(passed / kAcceptRetryMs + 2),
                 qPrintable(QStringLiteral("%1 failed accepts in %2 ms").arg(tries).arg(passed)));
        QCOMPARE(errors, 1);

        QVERIFY(late.handshake(20000));
        QCOMPARE(late.reg("late").value("msg").toString(), QString("registered"));
        QCOMPARE(good.event("after").value("msg").toString(), QString("stored"));
    }
};

QTEST_GUILESS_MAIN(TestEventHostile)
#include "tst_eventhostile.moc"
