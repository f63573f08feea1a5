// The event engine's security file is read by the suite's shared reader alone: a file that the
// reader refuses lets nobody in, from another machine or from this one, even where it also names
// a sound account. An engine that skipped the entries it does not understand would let that
// account in.
#include <QtNetwork>
#include <QtTest>
#include <QtWebSockets>
#include <memory>

#include "VantelCore/securityfile.h"
#include "eventdevice.h"
#include "eventengine.h"
#include "testsupport.h"

using namespace eventtest;
using lumose::EngineParams;
using lumose::EventEngine;

namespace {

const QHostAddress kThisMachine(QStringLiteral("127.0.0.1"));
const QHostAddress kOtherMachine(QStringLiteral("127.0.0.3"));

const QByteArray kSound = "  <Client name=\"good\" password=\"g00d\"/>\n";

}  // namespace

class TestEventSecurity : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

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
        QVERIFY(QDir().mkpath(sub));
        EngineParams p;
        p.port = vt::ReservePort();
        p.maxDevNum = 16;
        p.maxPicDays = 30;
        p.maxEventRows = 1000;
        p.pathPic = sub + "/pic";
        p.pathDbs = sub + "/dbs";
        p.securityFile = sub + "/security.xml";
        {
            QFile f(p.securityFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(file), qint64(file.size()));
        }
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
};

QTEST_GUILESS_MAIN(TestEventSecurity)
#include "tst_eventsecurity.moc"
