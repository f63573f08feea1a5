// The resident memory of the gate's process per idle upgraded connection of peers yet to prove
// themselves (what the bound of such connections in all is sized from). A child process opens
// the connections (over loopback, plain or TLS), upgrades each and leaves it idle; the gate's
// process is measured after a first batch (its allocator and Qt warmed up) and again after the
// second, and the difference is divided by the second batch's size.
//
//   bench_gatememory [plain|tls] [connections]      (default: both, 2000)
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

#include "LumoWsGate/wsgate.h"
#include "certificate.h"
#include "testsupport.h"

namespace {

const int kWarm = 200;

void RaiseFiles() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// The child: `total` connections in two batches (kWarm, then the rest once told), each upgraded
// and left idle; then waits to be killed.
[[noreturn]] void Clients(bool tls, int total, int portPipe, int goPipe, int donePipe) {
    RaiseFiles();
    quint16 port = 0;
    if (::read(portPipe, &port, sizeof port) != sizeof port) ::_exit(2);
    SSL_CTX* ctx = tls ? SSL_CTX_new(TLS_client_method()) : nullptr;
    static const char kUpgrade[] =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::vector<SSL*> keep;
    for (int i = 0; i < total; ++i) {
        if (i == kWarm) {
            char c = 0;
            if (::write(donePipe, &c, 1) != 1 || ::read(goPipe, &c, 1) != 1) ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
        char answer[512];
        if (tls) {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) != 1) ::_exit(4);
            SSL_write(ssl, kUpgrade, int(sizeof kUpgrade - 1));
            if (SSL_read(ssl, answer, sizeof answer) <= 0) ::_exit(5);
            keep.push_back(ssl);
        } else {
            if (::write(fd, kUpgrade, sizeof kUpgrade - 1) <= 0 || ::read(fd, answer, sizeof answer) <= 0)
                ::_exit(5);
        }
    }
    char c = 0;
    if (::write(donePipe, &c, 1) != 1) ::_exit(2);
    for (;;) ::pause();
}

// KiB of resident memory per idle connection, measured in this process; -1 when it failed.
double Measure(bool tls, int total) {
    int portPipe[2], goPipe[2], donePipe[2];
    if (::pipe(portPipe) || ::pipe(goPipe) || ::pipe(donePipe)) return -1;
    const pid_t child = ::fork();
    if (child == 0) Clients(tls, total, portPipe[0], goPipe[0], donePipe[1]);
    lumows::GateLimits limits;
    limits.maxPendingPerAddress = 1 << 20;
    limits.maxUnproved = 1 << 20;
    limits.handshakeTimeoutMs = 60000;
    lumows::WsGate gate(QStringLiteral("bench"), limits);
    gate.setLocalPeer([](const QHostAddress&) { return false; });
    QTemporaryDir dir;
    if (tls) {
        lumos::KeyPair keys;
        QString error;
        if (!lumos::LoadOrCreateKeyPair(dir.path(), &keys, &error)) return -1;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPrivateKey(QSslKey(keys.keyPem, QSsl::Ec, QSsl::Pem));
        ssl.setLocalCertificate(QSslCertificate(keys.certPem, QSsl::Pem));
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        gate.setSslConfiguration(ssl);
    }
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    QObject::connect(&gate, &lumows::WsGate::newConnection, [&]() {
        while (QWebSocket* ws = gate.nextPendingConnection()) sockets.emplace_back(ws);
    });
    if (!gate.listen(QHostAddress::LocalHost, 0)) return -1;
    const quint16 port = gate.serverPort();
    if (::write(portPipe[1], &port, sizeof port) != sizeof port) return -1;
    const auto settle = [&](int n) {
        vt::WaitUntil([&] { return int(sockets.size()) >= n; }, 120000);
        QTest::qWait(1000);  // their buffers given back
        return int(sockets.size()) >= n;
    };
    // The child's word, while the gate's loop runs.
    const auto told = [&] {
        pollfd p{donePipe[0], POLLIN, 0};
        char c = 0;
        return vt::WaitUntil([&] { return ::poll(&p, 1, 0) == 1; }, 300000) &&
               ::read(donePipe[0], &c, 1) == 1;
    };
    char c = 0;
    double perConnection = -1;
    if (told() && settle(kWarm)) {
        const qint64 before = vt::RssKb();
        if (::write(goPipe[1], &c, 1) == 1 && told() && settle(total)) {
            const qint64 after = vt::RssKb();
            perConnection = double(after - before) / double(total - kWarm);
            std::printf(
                "%s: %d idle connections, %lld KiB before the last %d, %lld KiB after: %.2f KiB each\n",
                tls ? "tls" : "plain", total, qlonglong(before), total - kWarm, qlonglong(after),
                perConnection);
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return perConnection;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    const int total = argc > 2 ? std::max(kWarm + 100, atoi(argv[2])) : 2000;
    bool ok = true;
    if (kind.isEmpty() || kind == "plain") ok = Measure(false, total) > 0 && ok;
    if (kind.isEmpty() || kind == "tls") ok = Measure(true, total) > 0 && ok;
    return ok ? 0 : 2;
}
