// The event engine's listener guards against hostile peers over loopback, each case with a good
// device served alongside: web pages (a foreign Origin), peers that never read what they are
// sent (pings or replies), ping floods, messages that never end (empty fragments, or too slow),
// upgrades that are never finished, refusal floods in the log and frames without a mask.
// 127.0.0.1 is the good device; the hostile peer comes from 127.0.0.2 (this machine, which is one
// peer whatever its loopback address), or from another machine (a network namespace behind a
// veth pair).
// One other machine may hold many addresses (8 IPv4 and 1,000 IPv6 of one /64, in the network
// namespace), or this machine many loopback ones: half-done upgrades, password guesses, peers
// that never read, refusal floods in the log, fragment and pong floods and one client name on
// ten connections count as few peers: the tries checked and the log's lines stay within their
// allowances, and a good device (of this machine, and of a machine outside the attack) is served
// meanwhile. How long it waits is reported here; bench_guards gives it as a figure.
#include <QtNetwork>
#include <QtTest>
#include <QtWebSockets>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <sys/statvfs.h>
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

const QHostAddress kLocal2(QStringLiteral("127.0.0.2"));

enum Hostile {
    ForeignOrigin,
    NullOrigin,
    OwnOrigin,
    UnreadPings,
    UnreadReplies,
    PingFlood,
    EmptyFragments,
    SlowMessage,
    HalfUpgrades,
    RefusalFlood,
    EventFlood,
    OverItsShare,
    UnsentTotal,
    Unmasked,
};


// Attacks of many addresses at once (manyAddresses).
enum Attack {
    HalfUpgradesEverywhere,
    GuessesFromIPv4,
    GuessesFromNetwork6,
    GuessesFromLoopback,
    UnreadEverywhere,
    RefusalsFromLoopback,
    RefusalsFromNetwork6,
    FragmentFloods,
    OneNameTenConnections,
    PongFlood,
};

// A sanitizer's own memory (shadow, freed blocks held back) swamps what the engine holds, and
// a crowd of peers that never read at their caps keeps its slowed engine (and the crowd, slowed
// too) busier than a bound on a good device's answer can allow for: there they hold a quarter
// of their cap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kMemoryMeasured = false;
const int kUnreadShare = 4;
#else
const bool kMemoryMeasured = true;
const int kUnreadShare = 1;
#endif

// Addresses 127.0.x.y of this machine, `count` of them, none of them 127.0.0.1 or .2.
QList<QHostAddress> LoopbackAddresses(int count) {
    QList<QHostAddress> out;
    for (int i = 0; out.size() < count; ++i)
        out << QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + i / 250).arg(1 + i % 250));
    return out;
}

QList<QHostAddress> Addresses(const QStringList& texts) {
    QList<QHostAddress> out;
    for (const QString& t : texts) out << QHostAddress(t);
    return out;
}

qint64 FileSize(const QString& path) {
    return QFileInfo(path).size();
}

// The lines of the test's log that hold `part`.
QStringList LogLines(const QString& part) {
    QFile f(QString::fromStdString(VantelDBG_GetLogFile()));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n').filter(part);
}

// Writes chunk after chunk while the peer stays open (each chunk once the last has left), up
// to `most` bytes; the bytes written.
qint64 Pour(RawDevice& d, const QByteArray& chunk, qint64 most) {
    qint64 sent = 0;
    while (sent < most && d.socket().state() == QAbstractSocket::ConnectedState) {
        d.socket().write(chunk);
        sent += chunk.size();
        vt::WaitUntil([&] { return d.socket().bytesToWrite() == 0 || d.socket().state() != QAbstractSocket::ConnectedState; },
                      10000);
    }
    return sent;
}

// A frame as no client may send it: without a mask.
QByteArray UnmaskedFrame(int opcode, const QByteArray& payload) {
    QByteArray frame(1, char(0x80 | opcode));
    frame.append(char(payload.size()));  // short payloads only
    return frame + payload;
}

// Writes `bytes` in pieces cut at `cuts`, each piece sent before the next is written.
void WriteInPieces(QTcpSocket& s, const QByteArray& bytes, const QList<int>& cuts) {
    int from = 0;
    for (int cut : cuts + QList<int>{bytes.size()}) {
        s.write(bytes.mid(from, cut - from));
        s.flush();
        vt::WaitUntil([&] { return s.bytesToWrite() == 0; }, 5000);
        from = cut;
    }
}

// Reads the engine's frames up to its close frame: the close code (-1 when the connection ended
// without one, or nothing came in time); the text messages that came before it go to `texts`.
int CloseCodeOf(QTcpSocket& s, QList<QByteArray>* texts) {
    QByteArray in;
    int code = -1;
    vt::WaitUntil(
        [&] {
            in += s.readAll();
            while (in.size() >= 2) {
                const int opcode = uchar(in[0]) & 0x0F;
                const int len = uchar(in[1]) & 0x7F;  // the engine's replies here are short
                if (in.size() < 2 + len) break;
                const QByteArray payload = in.mid(2, len);
                in.remove(0, 2 + len);
                if (opcode == 0x1) *texts << payload;
                if (opcode == 0x8) {
                    code = payload.size() >= 2 ? (uchar(payload[0]) << 8 | uchar(payload[1])) : 1005;
                    return true;
                }
            }
            return s.state() != QAbstractSocket::ConnectedState;
        },
        10000);
    return code;
}

}  // namespace

Q_DECLARE_METATYPE(Hostile)
Q_DECLARE_METATYPE(Attack)

class TestEventGuards : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The other machine (8 IPv4 and 1,000 IPv6 addresses), made once for every case that uses
    // it: each case's engine has a port and a state of its own.
    std::unique_ptr<TwoMachines> m_net;

    // The other machine, or null with the case skipped (failed in CI).
    TwoMachines* machines() {
        if (::geteuid() != 0 || !vt::HaveTool("ip")) {
            if (vt::InCI()) QTest::qFail("CI runs as root with ip installed", __FILE__, __LINE__);
            else QTest::qSkip("the other machine is a network namespace: needs root and ip", __FILE__, __LINE__);
            return nullptr;
        }
        if (!m_net) m_net = std::make_unique<TwoMachines>(8, 1000);
        if (!m_net->ok()) {
            const QString why = m_net->why();
            if (vt::InCI()) QTest::qFail(qPrintable(why), __FILE__, __LINE__);
            else QTest::qSkip(qPrintable("no network namespace: " + why), __FILE__, __LINE__);
            return nullptr;
        }
        return m_net.get();
    }

    std::unique_ptr<EventEngine> start(const QString& sub, Hostile kind) {
        EngineParams p = EngineParamsIn(m_dir.filePath(sub), 100000);  // no security file: this machine only
        p.isLocalPeer = [](const QHostAddress& a) { return a == QHostAddress::LocalHost || a == kLocal2; };
        p.maxPerAddress = 5;
        // The guard a case looks at alone: the others out of its way.
        if (kind == UnreadPings) p.gate.maxControlPerSecond = 1 << 30;
        if (kind == SlowMessage) p.gate.maxMessageMs = 300;
        if (kind == HalfUpgrades) p.gate.handshakeTimeoutMs = p.gate.localHandshakeTimeoutMs = 600;
        if (kind == OverItsShare) p.gate.maxBusyMsPerSecond = 10;
        if (kind == UnsentTotal) {
            p.gate.maxControlPerSecond = 1 << 30;
            p.gate.maxUnsentTotal = 256 * 1024;
        }
        if (kind != RefusalFlood) p.refusalLogIntervalMs = 0;
        return StartEngine(p);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Both ends of a thousand connections live in this process.
        QVERIFY(vt::RaiseDescriptorLimit(16384));
        VantelDBG_SetLogFile(m_dir.filePath("event.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
    }
    // A case that failed on the other machine's side leaves the next one at home.
    void init() {
        if (m_net) m_net->Leave();
    }

    void hostilePeers_data() {
        QTest::addColumn<Hostile>("kind");
        QTest::newRow("upgrade from a web page of another site") << ForeignOrigin;
        QTest::newRow("upgrade from a sandboxed page (Origin null)") << NullOrigin;
        QTest::newRow("upgrade naming this engine's own origin") << OwnOrigin;
        QTest::newRow("pings never read") << UnreadPings;
        QTest::newRow("replies never read") << UnreadReplies;
        QTest::newRow("ping flood, read") << PingFlood;
        QTest::newRow("message of endless empty fragments") << EmptyFragments;
        QTest::newRow("message that takes too long") << SlowMessage;
        QTest::newRow("upgrades never finished") << HalfUpgrades;
        QTest::newRow("refusals in a flood are logged once a second") << RefusalFlood;
        QTest::newRow("one device's flood of events") << EventFlood;
        QTest::newRow("one device over its share of the engine's time") << OverItsShare;
        QTest::newRow("peers that never read, together over the total") << UnsentTotal;
        QTest::newRow("unmasked frame") << Unmasked;
    }
    void hostilePeers() {
        QFETCH(Hostile, kind);
        const QString sub = QString("guard-%1").arg(int(kind));
        auto engine = start(sub, kind);
        QVERIFY(engine);
        const quint16 port = engine->Port();
        Device good(port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good").value("msg").toString(), QString("registered"));
        // The good device's answer while the hostile peer is at it.
        auto goodAnswers = [&] {
            QElapsedTimer t;
            t.start();
            const bool stored = good.event("meanwhile").value("msg").toString() == "stored";
            qInfo("good device answered in %lld ms", t.elapsed());
            return stored;
        };

        switch (kind) {
            case ForeignOrigin:
            case NullOrigin:
            case OwnOrigin: {
                // A foreign page's Origin with a byte that is no UTF-8 and a right-to-left
                // override: refused, and logged as sent with each escaped once.
                const QByteArray origin = kind == ForeignOrigin ? QByteArray("http://evil.example\x85/\xe2\x80\xae" "x")
                                          : kind == NullOrigin  ? QByteArray("null")
                                                                : "http://127.0.0.1:" + QByteArray::number(port);
                RawDevice page(port, kLocal2);
                const bool upgraded = page.handshake(5000, "Origin: " + origin + "\r\n");
                if (kind == OwnOrigin) {
                    QVERIFY2(upgraded, page.status().constData());
                    QCOMPARE(page.reg("page").value("msg").toString(), QString("registered"));
                } else {
                    QVERIFY2(!upgraded, page.status().constData());
                    QVERIFY2(page.status().startsWith("HTTP/1.1 403"), page.status().constData());
                    QVERIFY(page.waitClosed());
                    if (kind == ForeignOrigin)
                        QTRY_VERIFY2(!LogLines("evil.example\\x85/\\u202ex refused").isEmpty(),
                                     qPrintable(LogLines("evil.example").join('\n')));
                }
                // A page of another site on another port of this machine is foreign too.
                RawDevice other(port, kLocal2);
                QVERIFY(!other.handshake(5000, "Origin: http://127.0.0.1:" + QByteArray::number(port + 1) + "\r\n"));
                break;
            }
            case UnreadPings:
            case UnreadReplies: {
                // A peer that writes and never reads: what the engine owes it must not pile up.
                RawDevice sink(port, kLocal2);
                sink.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                QVERIFY(sink.handshake());
                // Registered, so that no deadline ends it before its replies pile up.
                QCOMPARE(sink.reg("sink").value("msg").toString(), QString("registered"));
                sink.socket().setReadBufferSize(4096);
                QByteArray chunk;
                while (chunk.size() < 256 * 1024)
                    chunk += kind == UnreadPings ? RawDevice::frame(0x9, QByteArray(125, 'p'))
                                                 : RawDevice::frame(0x1, R"({"msg":"nothing"})");
                const qint64 rssBefore = vt::RssKb();
                const qint64 sent = Pour(sink, chunk, 128 << 20);
                qInfo("closed after %lld MB sent; RSS grew by %lld MB", sent >> 20, (vt::RssKb() - rssBefore) >> 10);
                QVERIFY2(sent < (64 << 20), qPrintable(QString::number(sent)));
                QVERIFY(sink.waitClosed());
                QVERIFY(goodAnswers());
                break;
            }
            case PingFlood: {
                RawDevice pinger(port, kLocal2);
                QVERIFY(pinger.handshake());
                QByteArray pings;
                for (int i = 0; i < 1000; ++i) pings += RawDevice::frame(0x9, "ping");
                pinger.socket().write(pings);
                QVERIFY(goodAnswers());
                QVERIFY(pinger.waitClosed(5000));
                // A device that pings now and then is answered and stays.
                RawDevice calm(port, kLocal2);
                QVERIFY(calm.handshake());
                for (int i = 0; i < 3; ++i) calm.socket().write(RawDevice::frame(0x9, "ping"));
                QCOMPARE(calm.reg("calm").value("msg").toString(), QString("registered"));
                break;
            }
            case EmptyFragments: {
                RawDevice endless(port, kLocal2);
                QVERIFY(endless.handshake());
                endless.socket().write(RawDevice::frame(0x1, "{", false));
                QByteArray empties;
                for (int i = 0; i < 10000; ++i) empties += RawDevice::frame(0x0, QByteArray(), false);
                // Closed long before the 60 MB are all sent: what goes before the close reaches
                // this side is what the kernel's buffers hold meanwhile (a few MB over loopback on
                // a busy machine); uncharged, empty fragments would never end the message.
                const qint64 sent = Pour(endless, empties, 60 << 20);
                QVERIFY2(sent < (16 << 20), qPrintable(QString::number(sent)));
                QVERIFY(endless.waitClosed());
                QVERIFY(goodAnswers());
                break;
            }
            case SlowMessage: {
                RawDevice slow(port, kLocal2);
                QVERIFY(slow.handshake());
                slow.socket().write(RawDevice::frame(0x1, "{", false));
                // A fragment now and then, each in time, the whole never.
                QVERIFY(vt::WaitUntil(
                    [&] {
                        slow.socket().write(RawDevice::frame(0x0, " ", false));
                        slow.poll();
                        return slow.closed();
                    },
                    5000));
                QVERIFY(goodAnswers());
                break;
            }
            case HalfUpgrades: {
                // Connections that never send their upgrade: past the cap (and the few that
                // are told why) they are closed at accept, the rest at the deadline.
                std::vector<std::unique_ptr<RawDevice>> held;
                for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<RawDevice>(port, kLocal2));
                auto closed = [&] {
                    int n = 0;
                    for (auto& d : held) n += d->socket().state() == QAbstractSocket::UnconnectedState ? 1 : 0;
                    return n;
                };
                // This machine is one peer: the good device holds one of its places.
                QVERIFY(vt::WaitUntil([&] { return closed() >= 40 - 12; }, 10000));
                QVERIFY(goodAnswers());
                QVERIFY(vt::WaitUntil([&] { return closed() == 40; }, 15000));
                // Its places are free again.
                Device late(port);
                QVERIFY(late.waitConnected());
                QCOMPARE(late.reg("late").value("msg").toString(), QString("registered"));
                break;
            }
            case EventFlood: {
                // Past its rate a device's events are refused, saying why; the others are served.
                RawDevice busy(port, kLocal2);
                QVERIFY(busy.handshake());
                QCOMPARE(busy.reg("busy").value("msg").toString(), QString("registered"));
                QByteArray events;
                // More than the engine stores in a second: its share is used up before the end.
                for (int i = 0; i < 10000; ++i) events += RawDevice::frame(0x1, R"({"msg":"event","text":"busy"})");
                busy.socket().write(events);
                QVERIFY(goodAnswers());
                QVERIFY(vt::WaitUntil(
                    [&] {
                        busy.poll();
                        return busy.replies().size() >= 10000 || busy.closed();
                    },
                    30000));
                int refused = 0;
                for (const QJsonObject& r : busy.replies())
                    refused += r.value("reason").toString().contains("too many events from this device");
                QVERIFY2(refused >= 1, qPrintable(QString::number(refused)));
                break;
            }
            case UnsentTotal: {
                // Three peers never read the answers to their pings: once they hold more than the
                // total together, the one holding the most is closed, each well below its own
                // bound; the good device, logged in, holds on.
                std::vector<std::unique_ptr<RawDevice>> sinks;
                for (int i = 0; i < 3; ++i) {
                    sinks.push_back(std::make_unique<RawDevice>(port, kLocal2, false));
                    sinks.back()->socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
                    sinks.back()->connectNow();
                    QVERIFY(sinks.back()->handshake());
                    sinks.back()->socket().setReadBufferSize(4096);
                }
                QByteArray chunk;
                while (chunk.size() < 16 * 1024) chunk += RawDevice::frame(0x9, QByteArray(125, 'p'));
                auto closed = [&] {
                    int n = 0;
                    for (auto& s : sinks) n += s->socket().state() != QAbstractSocket::ConnectedState;
                    return n;
                };
                qint64 sent = 0;
                QVERIFY(vt::WaitUntil(
                    [&] {
                        for (auto& s : sinks)
                            if (s->socket().state() == QAbstractSocket::ConnectedState && s->socket().bytesToWrite() < 64 * 1024) {
                                s->socket().write(chunk);
                                sent += chunk.size();
                            }
                        return closed() > 0 || sent > (64 << 20);
                    },
                    20000));
                QVERIFY2(closed() > 0, qPrintable(QString::number(sent)));
                QVERIFY(!LogLines("all peers hold more than").isEmpty());
                QVERIFY(goodAnswers());
                break;
            }
            case OverItsShare: {
                // Past its share of the engine's time a second a device's frames wait, saying
                // why in the log; none is lost, and the others are served meanwhile.
                auto heldLines = [] { return LogLines("refused from 127.0.0.2: held back").size(); };
                const int before = heldLines();
                RawDevice busy(port, kLocal2);
                QVERIFY(busy.handshake());
                QCOMPARE(busy.reg("busy").value("msg").toString(), QString("registered"));
                // Messages it is refused, each costing the engine a little (its events within the
                // rate would each cost a synced commit, and the test a long wait), sent in
                // batches until it is held back (how many that takes depends on the machine).
                const QByteArray batch = RawDevice::frame(0x1, R"({"msg":"nothing"})").repeated(500);
                int count = 0;
                QElapsedTimer t;
                t.start();
                while (heldLines() == before && t.elapsed() < 20000) {
                    busy.socket().write(batch);
                    count += 500;
                    QVERIFY(vt::WaitUntil(
                        [&] {
                            busy.poll();
                            return busy.replies().size() >= count || heldLines() > before;
                        },
                        30000));
                }
                QVERIFY(goodAnswers());
                QVERIFY(vt::WaitUntil(
                    [&] {
                        busy.poll();
                        return busy.replies().size() >= count;
                    },
                    30000));
                QVERIFY(heldLines() > before);
                QVERIFY(busy.socket().state() == QAbstractSocket::ConnectedState);
                break;
            }
            case Unmasked: {
                // A client masks every frame: one that does not is closed with a protocol error
                // (1002) and its frame is not acted on; masked frames cut anywhere are read whole.
                RawDevice bare(port, kLocal2);
                QVERIFY(bare.handshake());
                const QByteArray reg =
                    RawDevice::frame(0x1, R"({"msg":"register","name":"bare","type":0})" + QByteArray(200, ' '));
                WriteInPieces(bare.socket(), reg, {1, 2, 3, 5, 7, 40});
                QCOMPARE(bare.next().value("msg").toString(), QString("registered"));
                const QByteArray pings = RawDevice::frame(0x9, "a") + RawDevice::frame(0x9, "b");
                WriteInPieces(bare.socket(), pings, {3, 9});
                QVERIFY(goodAnswers());
                // A real client's large frame (a 64-bit length, read in many pieces) is served.
                QCOMPARE(good.event("with a picture", fakeJpeg(600 * 1024)).value("msg").toString(), QString("stored"));
                auto unmaskedLines = [] { return LogLines("not masked"); };
                const int loggedBefore = unmaskedLines().size();
                // The header of the bad frame comes in two pieces.
                WriteInPieces(bare.socket(), UnmaskedFrame(0x1, R"({"msg":"event","text":"bare"})"), {1});
                QList<QByteArray> texts;
                QCOMPARE(CloseCodeOf(bare.socket(), &texts), 1002);
                for (const QByteArray& t : texts) QVERIFY2(!t.contains("stored"), t.constData());
                QVERIFY(bare.waitClosed());
                QVERIFY(vt::WaitUntil([&] { return unmaskedLines().size() > loggedBefore; }, 5000));
                // An unmasked frame right behind the upgrade is caught too.
                RawDevice early(port, kLocal2, false);
                early.connectNow();
                QVERIFY(vt::WaitUntil([&] { return early.socket().state() == QAbstractSocket::ConnectedState; }, 5000));
                early.socket().write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
                                     UnmaskedFrame(0x9, "x"));
                QByteArray answer;
                QVERIFY(vt::WaitUntil(
                    [&] {
                        char c;
                        while (!answer.endsWith("\r\n\r\n") && early.socket().getChar(&c)) answer += c;
                        return answer.endsWith("\r\n\r\n") || early.socket().state() != QAbstractSocket::ConnectedState;
                    },
                    5000));
                QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
                QCOMPARE(CloseCodeOf(early.socket(), &texts), 1002);
                break;
            }
            case RefusalFlood: {
                auto lines = [] { return LogLines("refused from 127.0.0.2"); };
                const int before = lines().size();
                RawDevice noisy(port, kLocal2);
                QVERIFY(noisy.handshake());
                // Registered: a connection whose first message is no register is closed.
                QCOMPARE(noisy.reg("noisy").value("msg").toString(), QString("registered"));
                QElapsedTimer t;
                t.start();
                for (int i = 0; i < 500; ++i) noisy.sendText(R"({"msg":"nothing"})");
                QVERIFY(vt::WaitUntil(
                    [&] {
                        noisy.poll();
                        return noisy.replies().size() >= 500;
                    },
                    10000));
                const int logged = lines().size() - before;
                QVERIFY2(logged >= 1 && logged <= t.elapsed() / 1000 + 1, qPrintable(QString::number(logged)));
                // The next line tells how many went unlogged.
                QVERIFY(vt::WaitUntil(
                    [&] {
                        noisy.sendText(R"({"msg":"nothing"})");
                        return !lines().filter("more refusals since the last line").isEmpty();
                    },
                    5000));
                break;
            }
        }
        QVERIFY(goodAnswers());
        QVERIFY(good.socket().state() == QAbstractSocket::ConnectedState);
    }

    // Pictures are refused past their byte limit (also as counted at the next start) and when
    // their disk is nearly full, saying why; events without a picture are still stored.
    void picturesHaveAByteBound_data() {
        QTest::addColumn<bool>("nearlyFull");
        QTest::newRow("over the byte limit") << false;
        QTest::newRow("disk nearly full") << true;
    }
    void picturesHaveAByteBound() {
        QFETCH(bool, nearlyFull);
        vt::SmallTmpfs disk;
        QString why;
        if (nearlyFull) VT_REQUIRE(disk.Mount(1024 * 1024, &why), why);
        EngineParams p;
        p.maxDevNum = 4;
        p.maxPicDays = 30;
        p.maxEventRows = 1000;
        p.pathPic = nearlyFull ? disk.filePath("pic") : m_dir.filePath("bytes/pic");
        p.pathDbs = m_dir.filePath(nearlyFull ? "full/dbs" : "bytes/dbs");
        p.maxPictureBytes = 5 * 1000;
        if (nearlyFull) p.maxPictureBytes = 1 << 30;
        for (int run = 0; run < (nearlyFull ? 1 : 2); ++run) {
            p.port = vt::ReservePort();
            EventEngine engine(p);
            QVERIFY(engine.StartAndWait());
            Device cam(p.port);
            QVERIFY(cam.waitConnected());
            QCOMPARE(cam.reg("cam").value("msg").toString(), QString("registered"));
            int stored = 0;
            if (nearlyFull) {
                QCOMPARE(cam.event("fits", fakeJpeg(1000)).value("msg").toString(), QString("stored"));
                // Less than 2 % of the disk left, though a picture would still fit.
                QFile filler(disk.filePath("filler"));
                QVERIFY(filler.open(QIODevice::WriteOnly));
                struct statvfs fs {};
                QVERIFY(::statvfs(QFile::encodeName(disk.path()).constData(), &fs) == 0);
                QVERIFY(filler.write(QByteArray(int(qint64(fs.f_bavail) * qint64(fs.f_frsize) - 12 * 1024), 'f')) > 0);
                filler.close();
            }
            QJsonObject r;
            for (; stored < 10; ++stored) {
                r = cam.event("picture", fakeJpeg(1000));
                if (r.value("msg").toString() != "stored") break;
            }
            QCOMPARE(stored, run == 0 && !nearlyFull ? 5 : 0);
            QVERIFY2(r.value("reason").toString().contains(nearlyFull ? "the disk is full" : "hold their limit of"),
                     QJsonDocument(r).toJson().constData());
            QCOMPARE(cam.event("no picture").value("msg").toString(), QString("stored"));
        }
    }

    // Peers of another machine, with a security file: a device with its account is served as
    // before; a web page, a peer that never reads its pings and a guesser with a good account
    // are not let through.
    void fromAnotherMachine() {
        TwoMachines* machines = this->machines();
        if (!machines) return;
        TwoMachines& net = *machines;
        QVERIFY(net.EnterServer());
        EngineParams p = EngineParamsIn(m_dir.filePath("netns"));
        QVERIFY(WriteSecurityFile(p, "<SecurityFile><Client name=\"good\" password=\"g00d\"/><Client name=\"cam\" "
                                     "password=\"c4m\"/><Client name=\"mine\" password=\"m1ne\"/></SecurityFile>"));
        p.loginDelayMs = 60000;
        p.refusalLogIntervalMs = 0;
        // The peers below connect at once and upgrade one after another: the upgrade deadline,
        // counted from each one's accept, stretches with a slow build on a busy machine (under the
        // address sanitizer beside CI runs, the device's and the page's steps took longer than
        // 5 s and the sink was closed before its upgrade).
        p.gate.handshakeTimeoutMs = vt::Patience(p.gate.handshakeTimeoutMs);
        EventEngine engine(p);
        QVERIFY(engine.StartAndWait());  // its thread, and so its listener, on the server side
        Device good(p.port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good", 0, "g00d").value("msg").toString(), QString("registered"));

        QVERIFY(net.EnterForeign());
        const QHostAddress from(net.foreignAddress), to(net.serverAddress);
        auto peer = [&] { return std::make_unique<RawDevice>(p.port, from, true, to); };
        auto device = peer(), page = peer(), sink = peer();
        std::vector<std::unique_ptr<RawDevice>> guesses;
        for (int i = 0; i < 5; ++i) guesses.push_back(peer());
        net.Leave();

        QVERIFY(device->handshake());
        QCOMPARE(device->reg("cam", 0, "c4m").value("msg").toString(), QString("registered"));
        QCOMPARE(device->send(R"({"msg":"event","text":"from afar"})").value("msg").toString(), QString("stored"));

        QVERIFY(!page->handshake(5000, "Origin: http://evil.example\r\n"));
        QVERIFY2(page->status().startsWith("HTTP/1.1 403"), page->status().constData());

        sink->socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        QVERIFY(sink->handshake());
        sink->socket().setReadBufferSize(4096);
        QByteArray chunk;
        while (chunk.size() < 256 * 1024) chunk += RawDevice::frame(0x9, QByteArray(125, 'p'));
        const qint64 rssBefore = vt::RssKb();
        QElapsedTimer t;
        t.start();
        QCOMPARE(good.event("during").value("msg").toString(), QString("stored"));
        const qint64 sent = Pour(*sink, chunk, 128 << 20);
        qInfo("foreign unread pings: closed after %lld MB sent, RSS grew by %lld MB", sent >> 20,
              (vt::RssKb() - rssBefore) >> 10);
        QVERIFY2(sent < (64 << 20), qPrintable(QString::number(sent)));

        // Two wrong guesses, a good login of another name, a third guess: the address waits.
        QVERIFY(guesses[0]->handshake() && guesses[0]->reg("mine", 0, "x").value("reason").toString().contains("wrong"));
        QVERIFY(guesses[1]->handshake() && guesses[1]->reg("mine", 0, "y").value("reason").toString().contains("wrong"));
        QVERIFY(guesses[2]->handshake());
        QCOMPARE(guesses[2]->reg("good", LUMOSE_TYPE_CLIENT, "g00d").value("msg").toString(), QString("registered"));
        QVERIFY(guesses[3]->handshake() && guesses[3]->reg("mine", 0, "z").value("reason").toString().contains("wrong"));
        QVERIFY(guesses[4]->handshake());
        QVERIFY(guesses[4]->reg("mine", 0, "m1ne").value("reason").toString().contains("try again"));

        QCOMPARE(good.event("after").value("msg").toString(), QString("stored"));
        QVERIFY(device->socket().state() == QAbstractSocket::ConnectedState);
        net.Leave();
    }

    void manyAddresses_data() {
        QTest::addColumn<Attack>("attack");
        QTest::newRow("half-done upgrades from every address") << HalfUpgradesEverywhere;
        QTest::newRow("password guesses from 8 IPv4 addresses") << GuessesFromIPv4;
        QTest::newRow("password guesses from 1,000 addresses of one /64") << GuessesFromNetwork6;
        QTest::newRow("password guesses from 200 loopback addresses") << GuessesFromLoopback;
        QTest::newRow("replies never read, every address at its cap") << UnreadEverywhere;
        QTest::newRow("refusals from 2,000 loopback addresses") << RefusalsFromLoopback;
        QTest::newRow("refusals from 1,000 addresses of one /64") << RefusalsFromNetwork6;
        QTest::newRow("fragment floods from 8 addresses x 8 connections") << FragmentFloods;
        QTest::newRow("one client name on ten connections at full rate") << OneNameTenConnections;
        QTest::newRow("pong flood") << PongFlood;
    }
    void manyAddresses() {
        QFETCH(Attack, attack);
        const bool loopback = attack == RefusalsFromLoopback || attack == GuessesFromLoopback;
        TwoMachines* net = nullptr;
        if (!loopback) {
            net = machines();
            if (!net) return;
            // This thread stays on the server's side, but for making the other machine's sockets.
            QVERIFY(net->EnterServer());
        }
        const QString sub = QString("many-%1").arg(int(attack));
        EngineParams p = EngineParamsIn(m_dir.filePath(sub), 100000);
        // A connection of this machine waits for its turns behind the flood's, whose round grows
        // with their number and with a slow build on a busy machine (replies never read, under
        // the address sanitizer beside the suite at -j16: its upgrade took 12 s, and its register
        // came after the engine's 10 s deadline had closed it). How long it waits is the
        // benchmark's (bench_guards); here, that it is served: the deadline stretches.
        p.registerTimeoutMs = vt::Patience(p.registerTimeoutMs);
        QVERIFY(WriteSecurityFile(p, "<SecurityFile><Client name=\"good\" password=\"g00d\"/><Client name=\"late\" "
                                     "password=\"l4te\"/><Client name=\"viewer\" password=\"v1ew\"/><Client "
                                     "name=\"mine\" password=\"m1ne\"/></SecurityFile>"));
        EventEngine engine(p);
        QVERIFY(engine.StartAndWait());
        Device good(p.port);
        QVERIFY(good.waitConnected());
        QCOMPARE(good.reg("good", 0, "g00d").value("msg").toString(), QString("registered"));

        const QHostAddress server = loopback ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(net->serverAddress);
        auto plan = [&](Act act, const QList<QHostAddress>& from, int connections) {
            CrowdPlan c;
            c.act = act;
            c.to = from.first().protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(net->serverAddress6) : server;
            c.port = p.port;
            c.from = from;
            c.connections = connections;
            return c;
        };
        const QList<QHostAddress> v4 = net ? Addresses(net->foreignV4) : QList<QHostAddress>();
        const QList<QHostAddress> v6 = net ? Addresses(net->foreignV6) : QList<QHostAddress>();
        std::vector<CrowdPlan> plans;
        switch (attack) {
            case HalfUpgradesEverywhere:
                plans.push_back(plan(Act::HalfUpgrade, v4, 8 * 70));
                plans.push_back(plan(Act::HalfUpgrade, v6, 70));
                break;
            case GuessesFromIPv4:
            case GuessesFromNetwork6:
            case GuessesFromLoopback:
                plans.push_back(plan(Act::Guess,
                                     attack == GuessesFromIPv4       ? v4
                                     : attack == GuessesFromNetwork6 ? v6
                                                                     : LoopbackAddresses(200),
                                     8));
                plans.back().name = "mine";
                break;
            case UnreadEverywhere:
                // Registered as a client (a connection whose first message is no register is closed).
                plans.push_back(plan(Act::Unread, v4, 8 * p.maxPerAddress / kUnreadShare));
                plans.push_back(plan(Act::Unread, v6, p.maxPerAddress / kUnreadShare));
                for (size_t i = plans.size() - 2; i < plans.size(); ++i) {
                    plans[i].name = "viewer";
                    plans[i].password = "v1ew";
                }
                break;
            case RefusalsFromLoopback:
                // This machine is one peer: it holds its connections, however many addresses they
                // come from (fewer than its cap here, so that its registration below finds room).
                plans.push_back(plan(Act::Refusals, LoopbackAddresses(2000), p.maxPerAddress - 8));
                break;
            case RefusalsFromNetwork6:
                plans.push_back(plan(Act::Refusals, v6, 1000));
                break;
            case FragmentFloods:
                plans.push_back(plan(Act::Fragments, v4, 8 * 8));
                break;
            case OneNameTenConnections:
                plans.push_back(plan(Act::Events, v4.mid(0, 1), 10));
                plans.back().name = "viewer";
                plans.back().password = "v1ew";
                break;
            case PongFlood:
                plans.push_back(plan(Act::Pongs, v4.mid(0, 1), 1));
                break;
        }
        std::vector<std::unique_ptr<Crowd>> crowds;
        if (net) QVERIFY(net->EnterForeign());
        for (const CrowdPlan& c : plans) {
            crowds.push_back(std::make_unique<Crowd>(c));
            crowds.back()->start();
        }
        if (net) QVERIFY(net->EnterServer());
        auto opened = [&] {
            qint64 n = 0;
            for (auto& c : crowds) n += c->tally().opened;
            return n;
        };
        auto upgraded = [&] {
            qint64 n = 0;
            for (auto& c : crowds) n += c->tally().upgraded;
            return n;
        };
        // A good device's event, and a registration of this machine (unless this machine is the
        // guesser, whose address then waits) and (with a namespace) of a machine outside the
        // attack: each served (how long it took is reported; bench_guards holds it to a goal).
        qint64 worst = 0;
        auto timed = [&](const char* what, const std::function<bool()>& act) {
            QElapsedTimer t;
            t.start();
            const bool ok = act();
            const qint64 ms = t.elapsed();
            worst = std::max(worst, ms);
            if (!ok) qWarning("%s: not served in %lld ms", what, static_cast<long long>(ms));
            return ok;
        };
        int late = 0;
        auto goodPeersServed = [&] {
            if (!timed("good device's event", [&] { return good.event("meanwhile").value("msg").toString() == "stored"; }))
                return false;
            if (attack != GuessesFromLoopback && !timed("registration of this machine", [&] {
                    Device d(p.port);
                    return d.waitConnected() && d.reg("late", LUMOSE_TYPE_CLIENT, "l4te").value("msg").toString() == "registered";
                }))
                return false;
            if (!net) return true;
            ++late;
            // A device whose connection was cut at another machine's upgrade deadline (which a
            // starved sanitizer build may not meet) connects again, as a device does.
            return timed("registration of a machine outside", [&] {
                QElapsedTimer since;
                since.start();
                do {
                    if (!net->EnterForeign()) return false;
                    // Of another group than the guessers (whose /24 waits for its share of the
                    // checks): an IPv6 address while IPv4 addresses guess.
                    const bool v6 = attack == GuessesFromIPv4;
                    RawDevice outside(p.port, QHostAddress(v6 ? net->foreignV6.last() : net->outsideAddress), true,
                                      v6 ? QHostAddress(net->serverAddress6) : server);
                    if (!net->EnterServer()) return false;
                    if (outside.handshake(vt::Patience(5000))) {
                        const QJsonObject answer = outside.reg("late", LUMOSE_TYPE_CLIENT, "l4te", vt::Patience(5000));
                        if (answer.value("msg").toString() == "registered") return true;
                        // Said, and tried again as a device does: a refusal names its wait.
                        qWarning("registration of a machine outside answered after %lld ms: %s",
                                 static_cast<long long>(since.elapsed()),
                                 QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
                    }
                    QTest::qWait(200);
                } while (since.elapsed() < vt::Patience(10000));
                return false;
            });
        };

        const QString log = QString::fromStdString(VantelDBG_GetLogFile());
        switch (attack) {
            case HalfUpgradesEverywhere: {
                // The places for upgrades are full and taken again and again.
                QVERIFY(vt::WaitUntil([&] { return opened() > 2 * 256; }, 30000));
                for (int i = 0; i < 4; ++i) QVERIFY(goodPeersServed());
                break;
            }
            case GuessesFromIPv4:
            case GuessesFromNetwork6:
            case GuessesFromLoopback: {
                QElapsedTimer t;
                t.start();
                QVERIFY(vt::WaitUntil([&] { return opened() > 0; }, 10000));
                QVERIFY(goodPeersServed());
                const CrowdTally& tally = crowds[0]->tally();
                // Guesses enough to use up every allowance, however slow the machine.
                QVERIFY(vt::WaitUntil([&] { return tally.checked + tally.unchecked > 40 && t.elapsed() >= 2000; },
                                      30000));
                const qint64 checked = tally.checked, unchecked = tally.unchecked;
                const double seconds = t.elapsed() / 1000.0;
                // What may be checked: each address's first try while neither it nor its /64 has
                // failed (every IPv4 address; the /64's first; this machine's three free failures
                // and the doubling waits after them), and the shared allowance (its burst, then its
                // rate over the time), with a margin of two.
                const double shared = attack == GuessesFromLoopback
                                          ? 0
                                          : p.sharedFailureBurst + p.sharedFailuresPerMinute * seconds / 60;
                const double free = attack == GuessesFromIPv4       ? v4.size()
                                    : attack == GuessesFromNetwork6 ? 1
                                                                    : p.freeLoginFailures + 1 + std::log2(seconds + 1);
                qInfo("%lld guesses checked, %lld refused unchecked in %.1f s (%.2f checked a second; at most %.1f "
                      "may be)",
                      static_cast<long long>(checked), static_cast<long long>(unchecked), seconds, checked / seconds,
                      free + shared + 2);
                QVERIFY2(checked >= 1, qPrintable(QString::number(checked)));
                QVERIFY2(checked <= free + shared + 2, qPrintable(QString::number(checked)));
                break;
            }
            case UnreadEverywhere: {
                const qint64 before = vt::RssKb();
                qint64 most = before;
                QVERIFY(vt::WaitUntil(
                    [&] {
                        most = std::max(most, vt::RssKb());
                        return upgraded() >= 9 * p.maxPerAddress / kUnreadShare;
                    },
                    vt::Patience(30000)));
                QVERIFY(goodPeersServed());
                QElapsedTimer t;
                t.start();
                while (t.elapsed() < 2000) {
                    most = std::max(most, vt::RssKb());
                    QTest::qWait(50);
                }
                qInfo("resident memory grew by %lld MB while %lld connections were opened", (most - before) >> 10,
                      static_cast<long long>(opened()));
                if (kMemoryMeasured) QVERIFY2(most - before < 96 * 1024, qPrintable(QString::number(most - before)));
                // Once they are gone, so is what they held (given back as the consoles give it,
                // with malloc_trim).
                crowds.clear();
                qint64 after = 0;
                const bool back = vt::WaitUntil(
                    [&] {
                        ::malloc_trim(0);
                        after = vt::RssKb();
                        return after - before < 32 * 1024;
                    },
                    kMemoryMeasured ? 10000 : 0);
                qInfo("resident memory %lld MB above the start once they are gone", (after - before) >> 10);
                if (kMemoryMeasured) QVERIFY2(back, qPrintable(QString::number(after - before)));
                break;
            }
            case RefusalsFromLoopback:
            case RefusalsFromNetwork6: {
                // Every address has begun (a peer holds 64 at most: the others are refused and
                // come again).
                const int peers = plans[0].connections;
                QVERIFY(vt::WaitUntil(
                    [&] { return opened() >= peers && upgraded() >= std::min(peers, p.maxPerAddress); }, 30000));
                const QString who = loopback ? QStringLiteral("refused from 127.") : QStringLiteral("refused from fd77:");
                // The time runs from the first look at the log to the last: sorting out its lines
                // (megabytes of them) takes seconds under a sanitizer on a busy machine, and the
                // engine writes on meanwhile (under the thread sanitizer beside CI runs: 12 lines,
                // one a second, counted in what was taken for 3 s).
                QElapsedTimer t;
                t.start();
                const qint64 before = FileSize(log);
                const int linesBefore = LogLines(who).size();
                QVERIFY(goodPeersServed());
                QTest::qWait(int(3000 - std::min<qint64>(t.elapsed(), 3000)));
                const QStringList attackers = LogLines(who).mid(linesBefore);
                const qint64 grown = FileSize(log) - before;
                const double seconds = t.elapsed() / 1000.0;
                const int lines = attackers.size();
                qInfo("the log grew by %.0f bytes a second, %d lines of the attackers in %.1f s",
                      double(grown) / seconds, lines, seconds);
                // One peer (this machine, or the /64 together): a line a second at most (twice
                // that, and a few, for lines of the second before that reach the file late on a
                // busy machine: a line per address would be hundreds).
                QVERIFY2(lines <= 2 * seconds + 4, qPrintable(attackers.join('\n')));
                break;
            }
            case FragmentFloods:
            case OneNameTenConnections:
            case PongFlood: {
                QVERIFY(vt::WaitUntil([&] { return upgraded() >= plans[0].connections; }, 30000));
                for (int i = 0; i < 4; ++i) QVERIFY(goodPeersServed());
                if (attack == PongFlood) QVERIFY(vt::WaitUntil([&] { return crowds[0]->tally().ended > 0; }, 15000));
                break;
            }
        }
        qInfo("a good device's longest wait: %lld ms", static_cast<long long>(worst));
        crowds.clear();
        QCOMPARE(good.event("after").value("msg").toString(), QString("stored"));
        if (net) net->Leave();
    }
};

QTEST_MAIN(TestEventGuards)
#include "tst_eventguards.moc"
