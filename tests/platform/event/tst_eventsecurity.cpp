// The event engine's security file is read by the suite's shared reader alone: a file that the
// reader refuses lets nobody in, from another machine or from this one, even where it also names
// a sound account. An engine that skipped the entries it does not understand would let that
// account in. And a web page on this machine is refused by its own Origin, whatever other
// upgrade comes with it.
#include <QtNetwork>
#include <QtTest>
#include <QtWebSockets>
#include <memory>

#include "VantelCore/VantelCore.h"
#include "VantelCore/securityfile.h"
#include "eventdevice.h"
#include "enginesetup.h"
#include "eventengine.h"
#include "testsupport.h"

using namespace eventtest;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

const QHostAddress kThisMachine(QStringLiteral("127.0.0.1"));
const QHostAddress kOtherMachine(QStringLiteral("127.0.0.3"));
const QHostAddress kThisMachine2(QStringLiteral("127.0.0.2"));  // this machine too, where told so

const QByteArray kSound = "  <Client name=\"good\" password=\"g00d\"/>\n";

// The lines of the test's log that hold `part`.
QStringList LogLines(const QString& part) {
    QFile f(QString::fromStdString(VantelDBG_GetLogFile()));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n').filter(part);
}

}  // namespace

class TestEventSecurity : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        VantelDBG_SetLogFile(m_dir.filePath("event.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
    }

    void refusedFileLetsNobodyIn_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("letIn");
        QTest::newRow("sound") << "<SecurityFile>\n" + kSound + "</SecurityFile>\n" << true;
        QTest::newRow("an unexpected element")
            << "<SecurityFile>\n" + kSound + "  <Admin name=\"root\" password=\"x\"/>\n</SecurityFile>\n"
            << false;
        QTest::newRow("a nameless client")
            << "<SecurityFile>\n" + kSound + "  <Client password=\"x\"/>\n</SecurityFile>\n"
            << false;
        QTest::newRow("a client of a blank name")
            << "<SecurityFile>\n  <Client name=\"  \" password=\"x\"/>\n" + kSound + "</SecurityFile>\n"
            << false;
        QTest::newRow("a second root after the first")
            << "<SecurityFile>\n" + kSound + "</SecurityFile>\n<SecurityFile/>\n"
            << false;
        QTest::newRow("another root element") << "<Accounts>\n" + kSound + "</Accounts>\n" << false;
    }
    void refusedFileLetsNobodyIn() {
        QFETCH(QByteArray, file);
        QFETCH(bool, letIn);
        // The shared reader's own verdict on the same bytes.
        QCOMPARE(vantel::ParseSecurityFile(file, nullptr, nullptr), letIn);

        const QString sub = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_'));
        EngineParams p = EngineParamsIn(sub);
        QVERIFY(WriteSecurityFile(p, file));
        p.isLocalPeer = [](const QHostAddress& a) { return a == QHostAddress::LocalHost; };
        p.loginDelayMs = 100;
        EventEngine engine(p);
        QVERIFY(engine.StartAndWait());

        for (const QHostAddress& from : {kOtherMachine, kThisMachine}) {
            RawDevice d(p.port, from);
            QVERIFY(d.handshake());
            const QJsonObject reply = d.reg("good", 0, "g00d");
            const QString where = from.toString();
            if (letIn) {
                QVERIFY2(reply.value("msg").toString() == "registered", qPrintable(where));
            } else {
                QVERIFY2(reply.value("msg").toString() == "refused", qPrintable(where));
                QVERIFY(d.waitClosed());
            }
        }
        QCOMPARE(int(engine.Devices().size()), letIn ? 1 : 0);
    }

    // Two upgrades whose requests reach the engine in one pass of its loop (written while its
    // loop is held), in either order: each is judged by its own Origin, every round. The foreign
    // page (of 127.0.0.2) is refused with 403 and its own address and Origin in the log; the
    // device or the page of this machine beside it (of 127.0.0.1) is let in.
    void twoUpgradesInOnePass_data() {
        vt::TwoUpgradesRows("http");
    }
    void twoUpgradesInOnePass() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        // No security file: this machine only.
        EngineParams p = EngineParamsIn(m_dir.filePath(QStringLiteral("pass-") + QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_')));
        p.isLocalPeer = [](const QHostAddress& a) { return a == kThisMachine || a == kThisMachine2; };
        p.refusalLogIntervalMs = 0;
        EventEngine engine(p);
        QVERIFY(engine.StartAndWait());
        const QByteArray port = QByteArray::number(p.port);
        const QString line = QStringLiteral("refused from %1: upgrade from a web page of http://evil.example refused");
        const int before = LogLines(line.arg("127.0.0.2")).size();
        const int rounds = 10;
        for (int round = 0; round < rounds; ++round) {
            const QByteArray origins[2] = {QByteArray(first).replace("PORT", port), QByteArray(second).replace("PORT", port)};
            std::unique_ptr<RawDevice> peers[2];
            for (int i = 0; i < 2; ++i) {
                peers[i] = std::make_unique<RawDevice>(p.port, origins[i].contains("evil") ? kThisMachine2 : kThisMachine);
                QVERIFY(vt::WaitUntil([&] { return peers[i]->socket().state() == QAbstractSocket::ConnectedState; },
                                      vt::Patience(10000)));
            }
            QVERIFY(vt::WhileLoopHeld(&engine, [&] {
                for (int i = 0; i < 2; ++i)
                    peers[i]->sendUpgrade(origins[i] == "-" ? QByteArray() : "Origin: " + origins[i] + "\r\n");
            }));
            for (int i = 0; i < 2; ++i) {
                const bool foreign = origins[i].contains("evil");
                QVERIFY2(peers[i]->upgradeAnswered(vt::Patience(10000)) != foreign,
                         qPrintable(QStringLiteral("round %1, %2: %3").arg(round).arg(i).arg(QString::fromLatin1(peers[i]->status()))));
                if (foreign) QVERIFY2(peers[i]->status().startsWith("HTTP/1.1 403"), peers[i]->status().constData());
            }
        }
        QTRY_COMPARE(LogLines(line.arg("127.0.0.2")).size(), before + rounds);
        QCOMPARE(LogLines(line.arg("127.0.0.1")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEventSecurity)
#include "tst_eventsecurity.moc"
