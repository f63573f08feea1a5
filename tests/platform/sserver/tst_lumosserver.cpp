// The management engine over loopback, with real secure WebSocket clients that trust only the
// certificate the engine exports.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QXmlStreamReader>
#include <QtTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include "LumoSServer/LumoSServer.h"
#include "LumoWsGate/wsgate.h"
#include "sserverclients.h"
#include "testsupport.h"

namespace {

using sservertest::Observer;
using sservertest::RawClient;

const char kPassword[] = "s3cret-\xc3\xa4";

// A client socket with the replies it received and whether it is connected.
struct Client {
    std::unique_ptr<QWebSocket> ws{new QWebSocket};
    QList<QJsonObject> replies;
    bool connected = false;
    bool closed = false;
    QList<QSslError> sslErrors;
};

// Every loopback address but 127.0.0.1 stands for another machine, a peer of its own (the
// engine is told so for all cases): peers of many machines without a network of the test's own.
bool OnlyFirstLoopbackIsLocal(const char* ip) {
    return qstrcmp(ip, "127.0.0.1") == 0;
}

// A route from an address of this machine that is not loopback to the engine: a second address
// when the machine has one, else a loopback address that stands for another machine.
void NonLocalRoute(QString* from, QString* to) {
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) {
            *from = *to = a.toString();
            return;
        }
    }
    *from = QStringLiteral("127.0.0.9");
    *to = QStringLiteral("127.0.0.1");
}

}  // namespace

class TestLumoSServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportedCertificateIsTheOnePresented();
    void certificateAndKeyAreKept();
    void loginAndLogoutFollowTheClientList();
    void refusedLogins_data();
    void refusedLogins();
    void twoHundredClientsListedAndRemoved();
    void badMessagesAreRefusedOthersKeepWorking_data();
    void badMessagesAreRefusedOthersKeepWorking();
    void slowHandlingLeavesTheClientItsShare();
    void releasedOrUnknownHandleIsRefused();
    void portInUseAndRestart();
    void exportErrors();
    void fullDiskKeepsKeysAndExports();
    void passwordDecidesWhoMayLogIn_data();
    void guessingIsSlowedPerAddress();
    void idleConnectionsCannotHoldSlots_data();
    void idleConnectionsCannotHoldSlots();
    void passwordDecidesWhoMayLogIn();
    void hostilePeers_data();
    void hostilePeers();
    void twoUpgradesInOnePass_data();
    void twoUpgradesInOnePass();
    void slotsKeptForThisMachineAndForLogins();
    void acceptRestsWhileNoDescriptorLeft();

private:
    std::unique_ptr<Client> Connect();
    QJsonObject Send(Client& c, const QJsonObject& msg);
    std::unique_ptr<Client> LoggedIn(const QString& account);
    int OnlineCount();

    QTemporaryDir m_dir;
    void* m_handle = nullptr;
    uint16_t m_port = 0;
    Observer m_observer;
    // How long the observer takes over the notice of a login (0: no time); set on the test's
    // thread, read on the engine's.
    std::atomic<int> m_slowLoginNoticeMs{0};
    QSslCertificate m_pinned;
};

void TestLumoSServer::initTestCase() {
    QVERIFY(m_dir.isValid());
    LumoSInitialize();
    LumoSSetDataPath(m_dir.filePath("data").toUtf8().constData());
    LumoSSetDefaultPassword(kPassword);
    // Wrong passwords from this fixture's address must not slow the cases that follow; the
    // guessing case sets its own waits.
    LumoSLimits limits;
    limits.penaltyBaseMs = 0;
    // Each refusal logged, so that the cases can look for their lines; the case on the log's
    // rate sets its own.
    limits.refusalLogIntervalMs = 0;
    QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
    LumoSSetLocalPeerCheck(&OnlyFirstLoopbackIsLocal);
    m_handle = LumoSCreateServer(0);
    QVERIFY(m_handle);
    QCOMPARE(LumoSStartServer(m_handle), int(LUMO_OK));
    m_port = LumoSBoundPort(m_handle);
    QVERIFY(m_port != 0);
    m_observer.sink = [this](const QByteArray& line) {
        if (const int ms = m_slowLoginNoticeMs.load(); ms > 0 && line.contains(" logged in from "))
            QThread::msleep(ms);
    };
    QCOMPARE(LumoSAttachServer(m_handle, &m_observer.callback, &ILumoCallback::OnSignal), int(LUMO_OK));

    // Clients trust only what the export wrote.
    const QString xmlPath = m_dir.filePath("K4525_LbCetification 20240101000000.xml");
    QCOMPARE(LumoSExportCertification(m_handle, QFile::encodeName(xmlPath).constData()), int(LUMO_OK));
    QFile xml(xmlPath);
    QVERIFY(xml.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&xml);
    QString pem;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Certificate")) {
            QCOMPARE(reader.attributes().value("format").toString(), QString("PEM"));
            pem = reader.readElementText();
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    const QList<QSslCertificate> certs = QSslCertificate::fromData(pem.toLatin1(), QSsl::Pem);
    QCOMPARE(certs.size(), 1);
    m_pinned = certs.first();
    QVERIFY(!m_pinned.isNull());
    QCOMPARE(QString::fromStdString(LumoSCertificatePem(m_handle)).trimmed(), pem.trimmed());
}

void TestLumoSServer::cleanupTestCase() {
    LumoSDetachServer(m_handle, &m_observer.callback, &ILumoCallback::OnSignal);
    LumoSReleaseServer(m_handle);
    LumoSInvalidate();
}

std::unique_ptr<Client> TestLumoSServer::Connect() {
    auto c = std::make_unique<Client>();
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setCaCertificates({m_pinned});
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    c->ws->setSslConfiguration(cfg);
    Client* raw = c.get();
    QObject::connect(raw->ws.get(), &QWebSocket::connected, [raw] { raw->connected = true; });
    QObject::connect(raw->ws.get(), &QWebSocket::disconnected, [raw] { raw->closed = true; });
    QObject::connect(raw->ws.get(), QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors),
                     [raw](const QList<QSslError>& e) { raw->sslErrors << e; });
    QObject::connect(raw->ws.get(), &QWebSocket::textMessageReceived, [raw](const QString& t) {
        raw->replies << QJsonDocument::fromJson(t.toUtf8()).object();
    });
    raw->ws->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_port)));
    return c;
}

QJsonObject TestLumoSServer::Send(Client& c, const QJsonObject& msg) {
    const int before = c.replies.size();
    c.ws->sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&] { return c.replies.size() > before || c.closed; }, 10000)) return {};
    return c.replies.size() > before ? c.replies.last() : QJsonObject();
}

std::unique_ptr<Client> TestLumoSServer::LoggedIn(const QString& account) {
    auto c = Connect();
    if (!QTest::qWaitFor([&] { return c->connected || c->closed; }, 10000) || !c->connected) return nullptr;
    QJsonObject r =
        Send(*c, {{"type", "login"}, {"account", account}, {"password", QString::fromUtf8(kPassword)}});
    return r.value("result").toInt(-1) == LUMO_OK ? std::move(c) : nullptr;
}

int TestLumoSServer::OnlineCount() {
    std::list<LumoSDTOClient> list{{"stale", "stale", ""}};  // cleared by the call
    if (LumoSOnlineClients(m_handle, list) != LUMO_OK) return -1;
    return static_cast<int>(list.size());
}

void TestLumoSServer::exportedCertificateIsTheOnePresented() {
    auto c = Connect();
    QTRY_VERIFY_WITH_TIMEOUT(c->connected || c->closed, 10000);
    QVERIFY2(c->connected, "the pinned certificate must verify the server");
    QVERIFY(c->sslErrors.isEmpty());
    QCOMPARE(c->ws->sslConfiguration().peerCertificate(), m_pinned);

    // A client pinning some other certificate refuses the server.
    QTemporaryDir other;
    LumoSSetDataPath(other.filePath("x").toUtf8().constData());
    void* h2 = LumoSCreateServer(0);
    const QByteArray otherPem = QByteArray::fromStdString(LumoSCertificatePem(h2));
    LumoSReleaseServer(h2);
    LumoSSetDataPath(m_dir.filePath("data").toUtf8().constData());
    QVERIFY(!otherPem.isEmpty());
    QVERIFY(QSslCertificate(otherPem) != m_pinned);
    Client stranger;
    QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
    cfg.setCaCertificates({QSslCertificate(otherPem)});
    cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
    stranger.ws->setSslConfiguration(cfg);
    bool gotErrors = false, connected = false;
    QObject::connect(stranger.ws.get(), QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors),
                     [&](const QList<QSslError>&) { gotErrors = true; });
    QObject::connect(stranger.ws.get(), &QWebSocket::connected, [&] { connected = true; });
    stranger.ws->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_port)));
    QTRY_VERIFY_WITH_TIMEOUT(gotErrors, 10000);
    // The refused handshake ends the socket; only then is "never connected" known.
    QTRY_COMPARE_WITH_TIMEOUT(stranger.ws->state(), QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(!connected);
}

void TestLumoSServer::certificateAndKeyAreKept() {
    const QString keyPath = m_dir.filePath("data/lumos_key.pem");
    QVERIFY(QFile::exists(keyPath));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(keyPath).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    // A second engine on the same data keeps the same identity (clients stay pinned).
    void* h2 = LumoSCreateServer(0);
    QCOMPARE(QSslCertificate(QByteArray::fromStdString(LumoSCertificatePem(h2))), m_pinned);
    LumoSReleaseServer(h2);
}

void TestLumoSServer::loginAndLogoutFollowTheClientList() {
    const int eventsBefore = m_observer.clientEvents;
    auto a = LoggedIn(QString::fromUtf8("操作员 a"));
    QVERIFY(a);
    auto b = LoggedIn("b");
    QVERIFY(b);
    std::list<LumoSDTOClient> list;
    QCOMPARE(LumoSOnlineClients(m_handle, list), int(LUMO_OK));
    QCOMPARE(int(list.size()), 2);
    QCOMPARE(QString::fromStdString(list.front().account), QString::fromUtf8("操作员 a"));
    QCOMPARE(QString::fromStdString(list.front().ip), QString("127.0.0.1"));
    QDateTime when = QDateTime::fromString(QString::fromStdString(list.front().loginTime), Qt::ISODate);
    QVERIFY(when.isValid());
    QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 60);
    QTRY_COMPARE(m_observer.clientEvents - eventsBefore, 2);

    // Logging in twice on one connection is refused; the list keeps one row for it.
    QCOMPARE(Send(*a, {{"type", "login"}, {"account", "x"}, {"password", QString::fromUtf8(kPassword)}})
                 .value("result")
                 .toInt(),
             int(LUMO_ERR_STATE));
    QCOMPARE(OnlineCount(), 2);

    QCOMPARE(Send(*a, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    QCOMPARE(OnlineCount(), 1);
    QCOMPARE(Send(*a, {{"type", "logout"}}).value("result").toInt(), int(LUMO_ERR_STATE));
    QTRY_COMPARE(m_observer.clientEvents - eventsBefore, 3);

    b->ws->close();
    QTRY_COMPARE(OnlineCount(), 0);
    QTRY_COMPARE(m_observer.clientEvents - eventsBefore, 4);
    const QStringList logs = m_observer.Logs();
    QVERIFY(logs.filter("logged in").size() >= 2);
    QVERIFY(!logs.filter("logged out").isEmpty());
    QVERIFY(!logs.filter("disconnected").isEmpty());
}

void TestLumoSServer::refusedLogins_data() {
    QTest::addColumn<QJsonObject>("message");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("closes");
    QTest::newRow("wrong password") << QJsonObject{{"type", "login"}, {"account", "a"}, {"password", "nope"}}
                                    << int(LUMO_ERR_REFUSED) << true;
    QTest::newRow("empty password") << QJsonObject{{"type", "login"}, {"account", "a"}, {"password", ""}}
                                    << int(LUMO_ERR_REFUSED) << true;
    QTest::newRow("password prefix") << QJsonObject{{"type", "login"},
                                                    {"account", "a"},
                                                    {"password", "s3cret"}}
                                     << int(LUMO_ERR_REFUSED) << true;
    QTest::newRow("no account") << QJsonObject{{"type", "login"}, {"password", QString::fromUtf8(kPassword)}}
                                << int(LUMO_ERR_PARAM) << false;
    QTest::newRow("number password") << QJsonObject{{"type", "login"}, {"account", "a"}, {"password", 5}}
                                     << int(LUMO_ERR_PARAM) << false;
    QTest::newRow("long account") << QJsonObject{{"type", "login"},
                                                 {"account", QString(200, 'a')},
                                                 {"password", QString::fromUtf8(kPassword)}}
                                  << int(LUMO_ERR_PARAM) << false;
}

void TestLumoSServer::refusedLogins() {
    QFETCH(QJsonObject, message);
    QFETCH(int, result);
    QFETCH(bool, closes);
    auto c = Connect();
    QTRY_VERIFY_WITH_TIMEOUT(c->connected, 10000);
    QCOMPARE(Send(*c, message).value("result").toInt(), result);
    QCOMPARE(OnlineCount(), 0);
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(c->closed, 5000);
    } else {
        QTest::qWait(700);  // longer than the refusal's close delay
        QVERIFY(!c->closed);
    }
}

void TestLumoSServer::twoHundredClientsListedAndRemoved() {
    // Many clients of one address are connected here before any logs in. They connect in waves:
    // the handshakes of one wave end well within the engine's handshake deadline even on a busy
    // machine under a sanitizer (200 at once did not), and none waits for its login past the
    // login time-out while the later waves connect.
    const LumoSLimits saved = LumoSGetLimits();
    LumoSLimits many = saved;
    many.maxPendingPerAddress = 256;
    many.loginTimeoutMs = 600000;
    QCOMPARE(LumoSSetLimits(many), int(LUMO_OK));
    auto restore = qScopeGuard([&] { LumoSSetLimits(saved); });
    std::vector<std::unique_ptr<Client>> clients;
    const int kWave = 20;
    for (int wave = 0; wave < 200 / kWave; ++wave) {
        for (int i = 0; i < kWave; ++i) clients.push_back(Connect());
        const auto waveBegin = clients.end() - kWave;
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(waveBegin, clients.end(),
                                             [](auto& c) { return c->connected || c->closed; }),
                                 60000);
        QVERIFY2(std::none_of(clients.begin(), clients.end(), [](auto& c) { return c->closed; }),
                 qPrintable(QStringLiteral("a client of wave %1 was closed before it logged in").arg(wave)));
    }
    for (int i = 0; i < 200; ++i)
        clients[i]->ws->sendTextMessage(
            QStringLiteral("{\"type\":\"login\",\"account\":\"c%1\",\"password\":\"%2\"}")
                .arg(i)
                .arg(QString::fromUtf8(kPassword)));
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 200, 30000);
    std::list<LumoSDTOClient> list;
    LumoSOnlineClients(m_handle, list);
    QSet<QString> accounts;
    for (const auto& c : list) accounts.insert(QString::fromStdString(c.account));
    QCOMPARE(accounts.size(), 200);
    // Half close cleanly, half just drop the connection.
    for (int i = 0; i < 200; ++i) {
        if (i % 2)
            clients[i]->ws->close();
        else
            clients[i]->ws->abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 0, 30000);
}

void TestLumoSServer::badMessagesAreRefusedOthersKeepWorking_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<bool>("closes");
    QTest::newRow("not json") << QByteArray("hello") << false << false;
    QTest::newRow("array") << QByteArray("[1,2]") << false << false;
    QTest::newRow("no type") << QByteArray("{\"account\":\"a\"}") << false << false;
    QTest::newRow("type not text") << QByteArray("{\"type\":5}") << false << false;
    QTest::newRow("unknown type") << QByteArray("{\"type\":\"format\"}") << false << false;
    QTest::newRow("truncated") << QByteArray("{\"type\":\"login\",\"acc") << false << false;
    QTest::newRow("binary") << QByteArray("\x00\x01\x02", 3) << true << false;
    QTest::newRow("oversized") << ("{\"type\":\"login\",\"account\":\"" +
                                   QByteArray(LUMOS_MAX_MESSAGE_BYTES, 'a') + "\"}")
                               << false << true;
}

void TestLumoSServer::badMessagesAreRefusedOthersKeepWorking() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, binary);
    QFETCH(bool, closes);
    auto good = LoggedIn("good");
    QVERIFY(good);
    auto send = [&](Client& c) {
        if (binary)
            c.ws->sendBinaryMessage(payload);
        else
            c.ws->sendTextMessage(QString::fromUtf8(payload));
    };
    // Before a login (a client logs in with its first message) it is answered and closes the
    // connection.
    auto bad = Connect();
    QTRY_VERIFY_WITH_TIMEOUT(bad->connected, 10000);
    send(*bad);
    QTRY_VERIFY_WITH_TIMEOUT(bad->closed, 10000);
    if (!closes) {
        QCOMPARE(bad->replies.size(), 1);
        QVERIFY(bad->replies.last().value("result").toInt() < 0);
    }
    // Logged in, it is answered, and the connection goes on.
    auto later = LoggedIn("later");
    QVERIFY(later);
    const int before = later->replies.size();
    send(*later);
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(later->closed, 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(later->replies.size() > before, 10000);
        QVERIFY(later->replies.last().value("result").toInt() < 0);
        QVERIFY(!later->closed);
        QCOMPARE(Send(*later, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    }
    QCOMPARE(OnlineCount(), 1);
    QCOMPARE(Send(*good, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    good.reset();
    bad.reset();
    later.reset();
    QTRY_COMPARE(OnlineCount(), 0);
}

// A client's messages are charged the engine's work on them, not the time the thread was held
// by others (here the console taking 300 ms over the login's notice; on a busy machine, its
// other programs): its next messages are answered. Before, the login used up its connection's
// share of the second, the next message was refused and the one after dropped unanswered.
void TestLumoSServer::slowHandlingLeavesTheClientItsShare() {
    m_slowLoginNoticeMs = 300;
    auto c = LoggedIn("slow-notice");
    m_slowLoginNoticeMs = 0;
    QVERIFY(c);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Send(*c, {{"type", "no-such-type"}}).value("error").toString(), QString("unknown message type"));
    QCOMPARE(Send(*c, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    c.reset();
    QTRY_COMPARE(OnlineCount(), 0);
}

void TestLumoSServer::releasedOrUnknownHandleIsRefused() {
    void* h = LumoSCreateServer(0);
    QCOMPARE(LumoSStartServer(h), int(LUMO_OK));
    QCOMPARE(LumoSStartServer(h), int(LUMO_ERR_STATE));
    QCOMPARE(LumoSStopServer(h), int(LUMO_OK));
    QCOMPARE(LumoSReleaseServer(h), int(LUMO_OK));
    std::list<LumoSDTOClient> list;
    const QByteArray path = QFile::encodeName(m_dir.filePath("after-release.xml"));
    QCOMPARE(LumoSStopServer(h), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSReleaseServer(h), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSStartServer(h), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSOnlineClients(h, list), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSExportCertification(h, path.constData()), int(LUMO_ERR_PARAM));
    QVERIFY(!QFile::exists(QFile::decodeName(path)));
    QCOMPARE(LumoSAttachServer(h, &m_observer.callback, &ILumoCallback::OnSignal), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSStopServer(nullptr), int(LUMO_ERR_PARAM));
    // A new engine never takes over an old handle.
    void* h2 = LumoSCreateServer(0);
    QVERIFY(h2 != h);
    LumoSReleaseServer(h2);
}

void TestLumoSServer::portInUseAndRestart() {
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::Any, vt::ReservePort()));
    void* h = LumoSCreateServer(taken.serverPort());
    QCOMPARE(LumoSStartServer(h), int(LUMO_ERR_BIND));
    QCOMPARE(LumoSBoundPort(h), uint16_t(0));
    taken.close();
    QCOMPARE(LumoSStartServer(h), int(LUMO_OK));
    QVERIFY(LumoSBoundPort(h) != 0);
    QCOMPARE(LumoSReleaseServer(h), int(LUMO_OK));
}

void TestLumoSServer::exportErrors() {
    QCOMPARE(LumoSExportCertification(m_handle, ""), int(LUMO_ERR_PARAM));
    QCOMPARE(LumoSExportCertification(m_handle, nullptr), int(LUMO_ERR_PARAM));
    const QByteArray missing = QFile::encodeName(m_dir.filePath("no/such/folder/c.xml"));
    QCOMPARE(LumoSExportCertification(m_handle, missing.constData()), int(LUMO_ERR_WRITE));
}

void TestLumoSServer::passwordDecidesWhoMayLogIn_data() {
    QTest::addColumn<QString>("password");  // "<unusable>": LumoSRefusePasswordLogins
    QTest::addColumn<bool>("fromElsewhere");
    QTest::addColumn<QString>("tried");
    QTest::addColumn<int>("result");  // 1: the connection is closed before any reply
    QTest::addColumn<QString>("logged");
    QTest::newRow("no password, this machine") << "" << false << "" << int(LUMO_OK) << "logged in";
    QTest::newRow("no password, elsewhere") << "" << true << "" << 1 << "no password is set";
    QTest::newRow("password, elsewhere") << "pw" << true << "pw" << int(LUMO_OK) << "logged in";
    QTest::newRow("password, elsewhere, empty tried")
        << "pw" << true << "" << int(LUMO_ERR_REFUSED) << "wrong account or password";
    QTest::newRow("unusable, empty tried")
        << "<unusable>" << false << "" << int(LUMO_ERR_REFUSED) << "no usable password";
    QTest::newRow("unusable, old password tried")
        << "<unusable>" << false << QString::fromUtf8(kPassword) << int(LUMO_ERR_REFUSED) << "no usable password";
}

void TestLumoSServer::passwordDecidesWhoMayLogIn() {
    QFETCH(QString, password);
    QFETCH(bool, fromElsewhere);
    QFETCH(QString, tried);
    QFETCH(int, result);
    QFETCH(QString, logged);
    QString from = QStringLiteral("127.0.0.1"), to = from;
    if (fromElsewhere) NonLocalRoute(&from, &to);
    if (password == QLatin1String("<unusable>"))
        LumoSRefusePasswordLogins();
    else
        LumoSSetDefaultPassword(password.toUtf8().constData());
    const int logsBefore = m_observer.Logs().size();
    RawClient c(from, to, m_port);
    QVERIFY(c.bound);
    QVERIFY(QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000));
    if (result == 1) {
        // Refused before a login is even read.
        QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
        c.Login("a", tried);
        QTest::qWait(100);
        QVERIFY(c.replies.isEmpty());
    } else {
        QVERIFY(c.upgraded);
        c.Login("a", tried);
        QCOMPARE(c.Next().value("result").toInt(-1), result);
        if (result != LUMO_OK) QTRY_VERIFY_WITH_TIMEOUT(c.closed, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_observer.Logs().mid(logsBefore).filter(logged).isEmpty(), 10000);
    QTRY_COMPARE(OnlineCount(), result == LUMO_OK ? 1 : 0);
    LumoSSetDefaultPassword(kPassword);
    if (result == LUMO_OK) {
        c.Send("{\"type\":\"logout\"}");
        QCOMPARE(c.Next().value("result").toInt(-1), int(LUMO_OK));
    }
    QCOMPARE(OnlineCount(), 0);
}

// One login try on a connection of its own from that address: the reply's result and error.
static QJsonObject TryLogin(const QString& from, quint16 port, const QString& password) {
    RawClient c(from, QStringLiteral("127.0.0.1"), port);
    if (!QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000) || !c.upgraded) return {};
    c.Login(QStringLiteral("guess"), password);
    return c.Next();
}

void TestLumoSServer::guessingIsSlowedPerAddress() {
    const LumoSLimits saved = LumoSGetLimits();
    LumoSLimits limits = saved;
    limits.penaltyBaseMs = 60000;
    limits.penaltyMaxMs = 60000;
    QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
    auto good = LoggedIn("good");
    QVERIFY(good);
    const int logsBefore = m_observer.Logs().size();

    // A burst of guesses from one address: only the first is checked, the rest (the right password
    // too) are refused unchecked until the penalty ends, each one logged.
    const QString guesser = QStringLiteral("127.0.0.3");
    QCOMPARE(TryLogin(guesser, m_port, "guess 0").value("error").toString(), QString("wrong account or password"));
    const int tries = 12;
    for (int i = 1; i < tries; ++i) {
        const QJsonObject r = TryLogin(guesser, m_port, i == tries - 1 ? QString::fromUtf8(kPassword) : "guess");
        QCOMPARE(r.value("result").toInt(), int(LUMO_ERR_REFUSED));
        QVERIFY2(r.value("error").toString().contains("try again"), qPrintable(r.value("error").toString()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_observer.Logs().mid(logsBefore).filter("from 127.0.0.3 refused").size(), tries,
                              10000);
    QCOMPARE(OnlineCount(), 1);
    // Other addresses are not slowed, and the logged-in client is still served.
    QCOMPARE(TryLogin("127.0.0.4", m_port, QString::fromUtf8(kPassword)).value("result").toInt(-1), int(LUMO_OK));
    QCOMPARE(Send(*good, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));

    // A short penalty ends by itself: the right password is then taken again.
    limits.penaltyBaseMs = 300;
    QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
    const QString typo = QStringLiteral("127.0.0.5");
    QCOMPARE(TryLogin(typo, m_port, "typo").value("result").toInt(), int(LUMO_ERR_REFUSED));
    QVERIFY(QTest::qWaitFor(
        [&] { return TryLogin(typo, m_port, QString::fromUtf8(kPassword)).value("result").toInt(-1) == LUMO_OK; },
        20000));
    LumoSSetLimits(saved);
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 0, 10000);
}

void TestLumoSServer::idleConnectionsCannotHoldSlots_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("connections");
    QTest::addColumn<bool>("logInAndOut");  // each logs in, then out (its first login timer still runs)
    QTest::addColumn<int>("loginTimeoutMs");
    QTest::addColumn<int>("open");  // connections left open in the end
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("logLines");
    QTest::newRow("idle flood past the per-address cap")
        << "127.0.0.6" << 10 << false << 60000 << 4 << "connection from 127.0.0.6 refused" << 6;
    QTest::newRow("idle ones closed after the login timeout")
        << "127.0.0.7" << 3 << false << 300 << 0 << "127.0.0.7 closed: not logged in" << 3;
    QTest::newRow("logging out frees the slot")
        << "127.0.0.8" << 3 << true << 300 << 0 << "127.0.0.8 closed: not logged in" << 3;
}

void TestLumoSServer::idleConnectionsCannotHoldSlots() {
    QFETCH(QString, from);
    QFETCH(int, connections);
    QFETCH(bool, logInAndOut);
    QFETCH(int, loginTimeoutMs);
    QFETCH(int, open);
    QFETCH(QString, logged);
    QFETCH(int, logLines);
    auto good = LoggedIn("good");
    QVERIFY(good);
    const LumoSLimits saved = LumoSGetLimits();
    auto restore = qScopeGuard([&] { LumoSSetLimits(saved); });
    LumoSLimits limits = saved;
    limits.maxPendingPerAddress = 4;
    // Logging in must not race the short timeout: it applies from the logout on.
    limits.loginTimeoutMs = logInAndOut ? 60000 : loginTimeoutMs;
    QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
    const int logsBefore = m_observer.Logs().size();

    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < connections; ++i) {
        peers.push_back(std::make_unique<RawClient>(from, QStringLiteral("127.0.0.1"), m_port));
        QVERIFY(peers.back()->bound);
        // One at a time, so that the engine sees them in order.
        QVERIFY(QTest::qWaitFor([&] { return peers.back()->upgraded || peers.back()->closed; }, 10000));
    }
    if (logInAndOut) {
        for (auto& p : peers) {
            p->Login("later", QString::fromUtf8(kPassword));
            QCOMPARE(p->Next().value("result").toInt(-1), int(LUMO_OK));
        }
        limits.loginTimeoutMs = loginTimeoutMs;
        QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
        for (auto& p : peers) {
            p->Send("{\"type\":\"logout\"}");
            QCOMPARE(p->Next().value("result").toInt(-1), int(LUMO_OK));
        }
    }
    auto closedCount = [&] {
        return int(std::count_if(peers.begin(), peers.end(), [](auto& p) { return p->closed; }));
    };
    QTRY_COMPARE_WITH_TIMEOUT(closedCount(), connections - open, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(m_observer.Logs().mid(logsBefore).filter(logged).size(), logLines, 10000);
    LumoSSetLimits(saved);

    // Served alongside: the logged-in client, and a new client of another address.
    QCOMPARE(Send(*good, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    QCOMPARE(Send(*good, {{"type", "login"}, {"account", "again"}, {"password", QString::fromUtf8(kPassword)}})
                 .value("result")
                 .toInt(-1),
             int(LUMO_OK));
    auto fresh = LoggedIn("fresh");
    QVERIFY(fresh);
    QCOMPARE(closedCount(), connections - open);
    peers.clear();
    good.reset();
    fresh.reset();
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 0, 10000);
}

// A full disk never replaces a good file with an empty one: the export fails as such and keeps
// the old export; a key pair that cannot be written fails the start instead of leaving an empty key
// (which would make a new identity, refused by every pinned client, at the next start).
void TestLumoSServer::fullDiskKeepsKeysAndExports() {
    vt::SmallTmpfs disk;
    QString why;
    VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
    const QByteArray xml = QFile::encodeName(disk.filePath("cert.xml"));
    QCOMPARE(LumoSExportCertification(m_handle, xml.constData()), int(LUMO_OK));
    QFile f(QFile::decodeName(xml));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    QVERIFY(good.contains("BEGIN CERTIFICATE"));
    // A data folder whose certificate is gone: the pair is made again, on a disk that is full.
    const QString data = disk.filePath("data");
    LumoSSetDataPath(data.toUtf8().constData());
    void* made = LumoSCreateServer(0);
    QVERIFY(!LumoSCertificatePem(made).empty());
    LumoSReleaseServer(made);
    QFile keyFile(data + "/lumos_key.pem");
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QByteArray key = keyFile.readAll();
    keyFile.close();
    QVERIFY(QFile::remove(data + "/lumos_cert.pem"));
    QVERIFY(disk.Fill());

    QCOMPARE(LumoSExportCertification(m_handle, xml.constData()), int(LUMO_ERR_DISKFULL));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), good);
    f.close();

    void* h = LumoSCreateServer(0);
    LumoSSetDataPath(m_dir.filePath("data").toUtf8().constData());
    QCOMPARE(LumoSStartServer(h), int(LUMO_ERR_FAIL));
    LumoSReleaseServer(h);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    QCOMPARE(keyFile.readAll(), key);
    QVERIFY(!QFile::exists(data + "/lumos_cert.pem"));
}

// Two upgrades whose requests reach the engine in one pass of its loop (written, each its own
// TLS record, while its loop is held), in either order: each is judged by its own Origin, every
// round. The foreign page (of 127.0.0.2) is refused with 403 and its own address and Origin in
// the log; the console or the page of this machine beside it (of 127.0.0.3) is let in.
void TestLumoSServer::twoUpgradesInOnePass_data() {
    vt::TwoUpgradesRows("https");
}

void TestLumoSServer::twoUpgradesInOnePass() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    // A login: the observer has heard from the engine's thread.
    auto good = LoggedIn("good");
    QVERIFY(good);
    QVERIFY(m_observer.engineThread.load());
    const QByteArray port = QByteArray::number(m_port);
    const QString line = QStringLiteral("connection from %1 refused: upgrade from a web page of https://evil.example refused");
    const int logsBefore = m_observer.Logs().size();
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        const QByteArray origins[2] = {QByteArray(first).replace("PORT", port), QByteArray(second).replace("PORT", port)};
        std::unique_ptr<RawClient> peers[2];
        for (int i = 0; i < 2; ++i) {
            const bool foreign = origins[i].contains("evil");
            peers[i] = std::make_unique<RawClient>(foreign ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.3"),
                                                   QStringLiteral("127.0.0.1"), m_port,
                                                   origins[i] == "-" ? QByteArray() : "Origin: " + origins[i] + "\r\n",
                                                   false);
        }
        QVERIFY(QTest::qWaitFor([&] { return peers[0]->socket().isEncrypted() && peers[1]->socket().isEncrypted(); },
                                vt::Patience(10000)));
        QVERIFY(vt::WhileLoopHeld(m_observer.engineThread.load(), [&] {
            for (auto& peer : peers) peer->SendUpgrade();
        }));
        for (int i = 0; i < 2; ++i) {
            const bool foreign = origins[i].contains("evil");
            QVERIFY(QTest::qWaitFor([&] { return !peers[i]->status.isEmpty() || peers[i]->closed; }, vt::Patience(10000)));
            QVERIFY2(peers[i]->status.startsWith(foreign ? "HTTP/1.1 403" : "HTTP/1.1 101"),
                     qPrintable(QStringLiteral("round %1, %2: %3").arg(round).arg(i).arg(QString::fromLatin1(peers[i]->status))));
        }
    }
    QTRY_COMPARE(m_observer.Logs().mid(logsBefore).filter(line.arg("127.0.0.2")).size(), rounds);
    QCOMPARE(m_observer.Logs().mid(logsBefore).filter("web page").size(), rounds);
}

namespace {
enum Hostile { ForeignOrigin, OwnOrigin, UnreadPings, EmptyFragments, GuessingBetweenGoodLogins, ForgedLogLine,
               RefusalFlood, StalledTls, UnmaskedFrame, MessagesWithoutLogin, MessageFlood };

}
Q_DECLARE_METATYPE(Hostile)

// Hostile peers of this machine (127.0.0.2 and up), each with a logged-in client served alongside
// (its answer time printed).
void TestLumoSServer::hostilePeers_data() {
    QTest::addColumn<Hostile>("kind");
    QTest::newRow("upgrade from a web page of another site") << ForeignOrigin;
    QTest::newRow("upgrade naming this engine's own origin") << OwnOrigin;
    QTest::newRow("pings never read") << UnreadPings;
    QTest::newRow("message of endless empty fragments") << EmptyFragments;
    QTest::newRow("password guessing between good logins of another account") << GuessingBetweenGoodLogins;
    QTest::newRow("account with a line break") << ForgedLogLine;
    QTest::newRow("refusals in a flood are logged once a second") << RefusalFlood;
    QTest::newRow("TLS handshakes never finished") << StalledTls;
    QTest::newRow("unmasked frame") << UnmaskedFrame;
    QTest::newRow("messages without a login") << MessagesWithoutLogin;
    QTest::newRow("a flood of messages from a logged-in connection") << MessageFlood;
}

void TestLumoSServer::hostilePeers() {
    QFETCH(Hostile, kind);
    auto good = LoggedIn("good");
    QVERIFY(good);
    const LumoSLimits saved = LumoSGetLimits();
    auto restore = qScopeGuard([&] { LumoSSetLimits(saved); });
    const int logsBefore = m_observer.Logs().size();
    const QString to = QStringLiteral("127.0.0.1");
    // The logged-in client's answer while the hostile peer is at it (a second login is refused
    // unchecked: nothing changes).
    auto goodAnswers = [&] {
        QElapsedTimer t;
        t.start();
        const QJsonObject r =
            Send(*good, {{"type", "login"}, {"account", "good"}, {"password", QString::fromUtf8(kPassword)}});
        qInfo("good client answered in %lld ms", t.elapsed());
        return r.value("result").toInt(-1) == LUMO_ERR_STATE;
    };
    switch (kind) {
        case ForeignOrigin:
        case OwnOrigin: {
            // A foreign page's Origin with a byte that is no UTF-8 and a right-to-left override:
            // logged as sent, each escaped once.
            const QByteArray origin = kind == ForeignOrigin ? QByteArray("https://evil.example\x85/\xe2\x80\xae" "x")
                                                            : "https://127.0.0.1:" + QByteArray::number(m_port);
            RawClient page(QStringLiteral("127.0.0.2"), to, m_port, "Origin: " + origin + "\r\n");
            QVERIFY(QTest::qWaitFor([&] { return page.upgraded || page.closed; }, 10000));
            QVERIFY(goodAnswers());
            if (kind == OwnOrigin) {
                QVERIFY2(page.upgraded, page.status.constData());
                break;
            }
            QVERIFY2(!page.upgraded && page.status.startsWith("HTTP/1.1 403"), page.status.constData());
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("evil.example").isEmpty());
            const QString line = m_observer.Logs().mid(logsBefore).filter("evil.example").first();
            QVERIFY2(line.contains(QStringLiteral("evil.example\\x85/\\u202ex refused")), qPrintable(line));
            break;
        }
        case UnreadPings: {
            RawClient sink(QStringLiteral("127.0.0.2"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return sink.upgraded || sink.closed; }, 10000));
            QVERIFY(sink.upgraded);
            sink.socket().setReadBufferSize(4096);
            QByteArray chunk;
            while (chunk.size() < 256 * 1024) chunk += RawClient::Frame(0x9, QByteArray(125, 'p'));
            const qint64 rssBefore = vt::RssKb();
            qint64 sent = 0;
            while (sent < (128 << 20) && sink.socket().state() == QAbstractSocket::ConnectedState) {
                sink.socket().write(chunk);
                sent += chunk.size();
                (void)QTest::qWaitFor([&] { return sink.socket().encryptedBytesToWrite() + sink.socket().bytesToWrite() == 0 ||
                                             sink.socket().state() != QAbstractSocket::ConnectedState; },
                                10000);
                if (sent == chunk.size()) QVERIFY(goodAnswers());
            }
            qInfo("closed after %lld MB sent; RSS grew by %lld MB", sent >> 20, (vt::RssKb() - rssBefore) >> 10);
            QVERIFY2(sent < (64 << 20), qPrintable(QString::number(sent)));
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("127.0.0.2 refused: closed").isEmpty());
            break;
        }
        case EmptyFragments: {
            RawClient endless(QStringLiteral("127.0.0.2"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return endless.upgraded || endless.closed; }, 10000));
            endless.socket().write(RawClient::Frame(0x1, "{", false));
            QByteArray empties;
            for (int i = 0; i < 10000; ++i) empties += RawClient::Frame(0x0, QByteArray(), false);
            qint64 sent = 0;
            while (sent < (60 << 20) && endless.socket().state() == QAbstractSocket::ConnectedState) {
                endless.socket().write(empties);
                sent += empties.size();
                (void)QTest::qWaitFor([&] { return endless.socket().encryptedBytesToWrite() + endless.socket().bytesToWrite() == 0 ||
                                             endless.socket().state() != QAbstractSocket::ConnectedState; },
                                10000);
                if (sent == empties.size()) QVERIFY(goodAnswers());
            }
            QVERIFY2(sent < (1 << 20), qPrintable(QString::number(sent)));
            break;
        }
        case GuessingBetweenGoodLogins: {
            // A good login with one account does not forgive the guesses made at another.
            LumoSLimits limits = saved;
            limits.penaltyBaseMs = 1;  // the first failure's wait ends at once
            limits.penaltyMaxMs = 600000;
            QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
            auto attempt = [&](const QString& account, const QString& password) {
                RawClient c(QStringLiteral("127.0.0.13"), to, m_port);
                if (!QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000) || !c.upgraded) return QJsonObject();
                c.Login(account, password);
                return c.Next();
            };
            QCOMPARE(attempt("admin", "guess").value("error").toString(), QString("wrong account or password"));
            // Its wait over, the address logs in well with another account ...
            QVERIFY(QTest::qWaitFor(
                [&] { return attempt("mine", QString::fromUtf8(kPassword)).value("result").toInt(-1) == LUMO_OK; },
                10000));
            // ... and its next wrong guess at the first waits as a second failure does (twice the base).
            limits.penaltyBaseMs = 60000;
            QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
            QCOMPARE(attempt("admin", "guess 2").value("error").toString(), QString("wrong account or password"));
            QVERIFY(goodAnswers());
            const QJsonObject r = attempt("admin", "guess 3");
            QVERIFY2(r.value("error").toString().contains(QRegularExpression("try again in 1[12][0-9] s")),
                     qPrintable(r.value("error").toString()));
            break;
        }
        case ForgedLogLine: {
            RawClient c(QStringLiteral("127.0.0.4"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000));
            c.Login("x\nadmin logged in from 10.0.0.1\x1b[2J", "wrong");
            QVERIFY(goodAnswers());
            QCOMPARE(c.Next().value("result").toInt(-1), int(LUMO_ERR_REFUSED));
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("login of x\\nadmin logged in from 10.0.0.1\\x1b[2J from")
                             .isEmpty());
            for (const QString& line : m_observer.Logs().mid(logsBefore))
                QVERIFY2(!line.contains('\n') && !line.contains('\x1b'), qPrintable(line));
            break;
        }
        case StalledTls: {
            // Plain connections that never begin their TLS handshake: past the address's cap they
            // are closed at accept, the rest at the handshake's deadline.
            std::vector<std::unique_ptr<QTcpSocket>> stalled;
            for (int i = 0; i < 40; ++i) {
                stalled.push_back(std::make_unique<QTcpSocket>());
                QVERIFY(stalled.back()->bind(QHostAddress(QStringLiteral("127.0.0.6"))));
                stalled.back()->connectToHost(to, m_port);
            }
            auto closed = [&] {
                return int(std::count_if(stalled.begin(), stalled.end(), [](auto& s) {
                    return s->state() == QAbstractSocket::UnconnectedState;
                }));
            };
            QVERIFY(goodAnswers());
            QTRY_VERIFY_WITH_TIMEOUT(closed() >= 40 - saved.maxPendingPerAddress, 3000);
            auto other = LoggedIn("meanwhile");
            QVERIFY(other);
            QTRY_COMPARE_WITH_TIMEOUT(closed(), 40, 8000);
            break;
        }
        case UnmaskedFrame: {
            // A client masks every frame: one that does not is closed with a protocol error (1002)
            // and its frame is not acted on; masked frames cut anywhere are read whole.
            RawClient bare(QStringLiteral("127.0.0.7"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return bare.upgraded || bare.closed; }, 10000));
            QVERIFY(bare.upgraded);
            const QByteArray login =
                QJsonDocument(QJsonObject{{"type", "login"}, {"account", "bare"}, {"password", QString::fromUtf8(kPassword)}})
                    .toJson(QJsonDocument::Compact) +
                QByteArray(200, ' ');
            bare.WriteInPieces(RawClient::Text(login), {1, 2, 3, 5, 7, 40});
            QCOMPARE(bare.Next().value("result").toInt(-1), int(LUMO_OK));
            QVERIFY(goodAnswers());
            // A real client's frame near the message limit (a 16-bit length) is served.
            const int before = good->replies.size();
            good->ws->sendTextMessage(QStringLiteral(R"({"type":"login","account":"good","password":"x"})") +
                                      QString(15 * 1024, ' '));
            QVERIFY(QTest::qWaitFor([&] { return good->replies.size() > before || good->closed; }, 10000));
            QCOMPARE(good->replies.value(before).value("result").toInt(-1), int(LUMO_ERR_STATE));
            // The bad frame's header comes in two pieces.
            bare.WriteInPieces(RawClient::Text(R"({"type":"logout"})", false), {1});
            QVERIFY(QTest::qWaitFor([&] { return bare.closed; }, 10000));
            QCOMPARE(bare.closeCode, 1002);
            QVERIFY(bare.replies.isEmpty());
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("not masked").isEmpty());
            QVERIFY(goodAnswers());
            break;
        }
        case MessagesWithoutLogin: {
            // A peer that never logs in gets one answer: its first message that is no login
            // closes it; so do logins malformed past LUMOS_MAX_MESSAGES_BEFORE_LOGIN.
            RawClient chatty(QStringLiteral("127.0.0.14"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return chatty.upgraded || chatty.closed; }, 10000));
            QVERIFY(chatty.upgraded);
            for (int i = 0; i < 40; ++i) chatty.Send("x");
            QVERIFY(QTest::qWaitFor([&] { return chatty.closed; }, 10000));
            QCOMPARE(chatty.closeCode, 1008);
            QCOMPARE(chatty.replies.size(), 1);
            QCOMPARE(chatty.replies.last().value("error").toString(), QString("malformed message"));
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("malformed message before a login").isEmpty());
            RawClient fumbling(QStringLiteral("127.0.0.14"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return fumbling.upgraded || fumbling.closed; }, 10000));
            QVERIFY(fumbling.upgraded);
            for (int i = 0; i < 40; ++i) fumbling.Send(R"({"type":"login"})");
            QVERIFY(QTest::qWaitFor([&] { return fumbling.closed; }, 10000));
            QCOMPARE(fumbling.closeCode, 1008);
            QCOMPARE(fumbling.replies.size(), int(LUMOS_MAX_MESSAGES_BEFORE_LOGIN));
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("more than 8 messages without a login").isEmpty());
            QVERIFY(goodAnswers());
            break;
        }
        case MessageFlood: {
            // One connection's messages get a share of the engine's time a second; past it they
            // are refused, once with the reason, while the others are served.
            RawClient flood(QStringLiteral("127.0.0.15"), to, m_port);
            QVERIFY(QTest::qWaitFor([&] { return flood.upgraded || flood.closed; }, 10000));
            flood.Login("flood", QString::fromUtf8(kPassword));
            QCOMPARE(flood.Next().value("result").toInt(-1), int(LUMO_OK));
            QByteArray burst;
            for (int i = 0; i < 400; ++i) burst += RawClient::Text(R"({"type":"nope"})");
            flood.socket().write(burst);
            QVERIFY(goodAnswers());
            auto refusedForShare = [&] {
                return int(std::count_if(flood.replies.begin(), flood.replies.end(), [](const QJsonObject& r) {
                    return r.value("error").toString().contains("share of the server's time");
                }));
            };
            QTRY_VERIFY_WITH_TIMEOUT(refusedForShare() > 0, 10000);
            QVERIFY2(flood.replies.size() < 200, qPrintable(QString::number(flood.replies.size())));
            QCOMPARE(flood.replies.first().value("error").toString(), QString("unknown message type"));
            QTRY_VERIFY(!m_observer.Logs().mid(logsBefore).filter("used its share of the engine's time").isEmpty());
            // Its share comes back with the next second.
            flood.replies.clear();
            QTest::qWait(1100);
            flood.Send(R"({"type":"logout"})");
            QCOMPARE(flood.Next().value("result").toInt(-1), int(LUMO_OK));
            break;
        }
        case RefusalFlood: {
            LumoSLimits limits = saved;
            limits.refusalLogIntervalMs = 1000;
            QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
            QElapsedTimer t;
            t.start();
            std::vector<std::unique_ptr<RawClient>> tries;
            for (int i = 0; i < 40; ++i) {
                tries.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.0.5"), to, m_port));
                QVERIFY(QTest::qWaitFor([&] { return tries.back()->upgraded || tries.back()->closed; }, 10000));
                tries.back()->Login("flood", "wrong");
            }
            QVERIFY(goodAnswers());
            for (auto& c : tries) QCOMPARE(c->Next().value("result").toInt(-1), int(LUMO_ERR_REFUSED));
            const int logged = m_observer.Logs().mid(logsBefore).filter("from 127.0.0.5 refused").size();
            QVERIFY2(logged >= 1 && logged <= t.elapsed() / 1000 + 1, qPrintable(QString::number(logged)));
            // The next line tells how many went unlogged.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    RawClient c(QStringLiteral("127.0.0.5"), to, m_port);
                    if (QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000) && c.upgraded) {
                        c.Login("flood", "wrong");
                        c.Next();
                    }
                    return !m_observer.Logs().mid(logsBefore).filter("more refusals since the last line").isEmpty();
                },
                10000));
            break;
        }
    }
    // The logged-in client is served alongside.
    QVERIFY(goodAnswers());
    QCOMPARE(Send(*good, {{"type", "logout"}}).value("result").toInt(-1), int(LUMO_OK));
    good.reset();
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 0, 10000);
}

// Eight addresses that open every slot and never log in do not lock out a client of another
// machine nor one of this machine.
void TestLumoSServer::slotsKeptForThisMachineAndForLogins() {
    const LumoSLimits saved = LumoSGetLimits();
    auto restore = qScopeGuard([&] { LumoSSetLimits(saved); });
    LumoSLimits limits = saved;
    limits.maxPendingPerAddress = 32;
    limits.loginTimeoutMs = 120000;
    QCOMPARE(LumoSSetLimits(limits), int(LUMO_OK));
    const int places = 256;
    std::vector<std::unique_ptr<RawClient>> idle;
    // An address at a time, so that the listener's backlog never overflows.
    for (int a = 0; a < 8; ++a) {
        for (int i = 0; i < places / 8; ++i)
            idle.push_back(std::make_unique<RawClient>(QStringLiteral("127.0.1.%1").arg(a + 1), "127.0.0.1", m_port));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(idle.begin(), idle.end(), [](auto& c) { return c->upgraded || c->closed; }), 30000);
    }
    auto logIn = [&](const QString& from) {
        RawClient c(from, QStringLiteral("127.0.0.1"), m_port);
        if (!QTest::qWaitFor([&] { return c.upgraded || c.closed; }, 10000) || !c.upgraded) return -1;
        c.Login(QStringLiteral("admin"), QString::fromUtf8(kPassword));
        return c.Next().value("result").toInt(-1);
    };
    QCOMPARE(logIn(QStringLiteral("127.0.1.20")), int(LUMO_OK));
    QCOMPARE(logIn(QStringLiteral("127.0.0.1")), int(LUMO_OK));
    const int open = int(std::count_if(idle.begin(), idle.end(), [](auto& c) { return c->upgraded && !c->closed; }));
    QVERIFY2(open < places, qPrintable(QString::number(open)));
    idle.clear();
    QTRY_COMPARE_WITH_TIMEOUT(OnlineCount(), 0, 10000);
}

// With no file descriptor left the engine's listener rests and tries again by itself: the
// engine's thread does not spin for as long as connections wait in the kernel's queue (it did,
// at all it had, one failed accept after another), the log tells of it once, and once
// descriptors are free the waiting connections are taken and a client logs in.
void TestLumoSServer::acceptRestsWhileNoDescriptorLeft() {
    const int logsBefore = m_observer.Logs().size();
    const auto notAccepted = [&] {
        return m_observer.Logs()
            .mid(logsBefore)
            .filter("connections not accepted (no file descriptor left)")
            .size();
    };
    vt::FewDescriptors few(64);
    QVERIFY(few.ok());
    // Connections whose own ends take 48 of the 64 descriptors (the engine may refuse some
    // of them at once, which frees its end), and files for the rest: none is left for the
    // engine's ends.
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    for (int i = 0; i < 48; ++i) {
        waiting.emplace_back(new QTcpSocket);
        waiting.back()->connectToHost(QHostAddress::LocalHost, m_port);
    }
    few.Fill();
    QVERIFY(vt::WaitUntil([&] { return notAccepted() > 0; }, vt::Patience(10000)));
    // A second with connections waiting and no descriptor: the listener tries again once a rest
    // (a slow or busy machine only makes that fewer).
    QElapsedTimer wall;
    wall.start();
    const quint64 failedBefore = vt::AcceptsRefusedForDescriptors();
    QVERIFY(vt::WaitUntil([&] { return wall.elapsed() >= 1000; }, 10000));
    const quint64 tries = vt::AcceptsRefusedForDescriptors() - failedBefore;
    const qint64 passed = wall.elapsed();
    QVERIFY2(tries <= quint64(passed / lumows::GateLimits().acceptRetryMs + 2),
             qPrintable(QStringLiteral("%1 failed accepts in %2 ms").arg(tries).arg(passed)));
    QCOMPARE(notAccepted(), 1);
    QVERIFY(few.Free());
    auto c = LoggedIn("afterfds");
    QVERIFY(c);
    QCOMPARE(notAccepted(), 1);
}

QTEST_MAIN(TestLumoSServer)
#include "tst_lumosserver.moc"
