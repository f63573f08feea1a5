// What the management engine's test programs share: an observer of the engine's callbacks and a
// WebSocket client on a plain TLS socket that connects from a chosen address.
#pragma once

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QThread>
#include <QStringList>
#include <QtTest>
#include <atomic>
#include <functional>
#include <mutex>

#include "LumoSServer/LumoSServer.h"

namespace sservertest {

// Counts the engine's callbacks; called from the engine's thread.
class Observer : public CLumoObject {
public:
    Observer() : callback(this, &Observer::Handle) {}
    static int Handle(CLumoObject* owner, int code, void*, void* p1, void*) {
        auto* self = static_cast<Observer*>(owner);
        self->engineThread = QThread::currentThread();
        if (code == LUMOS_SIGNAL_CLIENTS) self->clientEvents++;
        if (code == LUMOS_SIGNAL_LOG && p1) {
            const char* line = static_cast<CLumoString*>(p1)->GetBuffer();
            if (self->sink) self->sink(QByteArray(line));
            std::lock_guard<std::mutex> lock(self->mutex);
            self->logs << QString::fromUtf8(line);
        }
        return 0;
    }
    // A list of its own: a copy sharing the list's storage would be let go on the caller's thread
    // while the engine's appends to it (Qt looks at the share count without ordering).
    QStringList Logs() {
        std::lock_guard<std::mutex> lock(mutex);
        QStringList copy;
        copy.reserve(logs.size());
        for (const QString& line : logs) copy << line;
        return copy;
    }
    ILumoCallback callback;
    // When set (before the observer is attached), each log line is handed to it as well.
    std::function<void(const QByteArray&)> sink;
    std::atomic<int> clientEvents{0};
    std::atomic<QThread*> engineThread{nullptr};  // the thread of the last callback: the engine's
    std::mutex mutex;
    QStringList logs;  // guarded by mutex
};

// A WebSocket client on a plain TLS socket, so that it can connect from a chosen local address
// (the engine tells peers apart by address). Text frames of any size, close frames, nothing else.
class RawClient {
public:
    // extraHeaders: more header lines of the upgrade, each ending in CRLF. The upgrade is sent
    // once the TLS handshake is done, or (upgradeAtOnce false) by SendUpgrade.
    RawClient(const QString& from, const QString& to, quint16 port, const QByteArray& extraHeaders = QByteArray(),
              bool upgradeAtOnce = true) {
        m_upgrade = QStringLiteral("GET / HTTP/1.1\r\nHost: %1:%2\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n")
                        .arg(to.contains(QLatin1Char(':')) ? "[" + to + "]" : to)
                        .arg(port)
                        .toLatin1() +
                    extraHeaders + "\r\n";
        m_sock.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (upgradeAtOnce) QObject::connect(&m_sock, &QSslSocket::encrypted, [this] { m_sock.write(m_upgrade); });
        QObject::connect(&m_sock, &QIODevice::readyRead, [this] { Parse(); });
        QObject::connect(&m_sock, &QAbstractSocket::disconnected, [this] { closed = true; });
        QObject::connect(&m_sock, &QAbstractSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError) { closed = true; });
        bound = m_sock.bind(QHostAddress(from));
        m_sock.connectToHostEncrypted(to, port);
    }
    // One masked frame (a client's frames are masked).
    static QByteArray Frame(int opcode, const QByteArray& payload, bool fin = true) {
        QByteArray frame(1, char((fin ? 0x80 : 0) | opcode));
        frame += char(0x80 | payload.size());  // short payloads only
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (int i = 0; i < payload.size(); ++i) frame += char(payload[i] ^ mask[i % 4]);
        return frame;
    }
    QSslSocket& socket() { return m_sock; }
    // The upgrade's request, handed to the kernel at once (the TLS handshake is done).
    void SendUpgrade() {
        m_sock.write(m_upgrade);
        m_sock.flush();
    }
    // One text frame, masked as a client's frames are, or not (as no client may send it).
    static QByteArray Text(const QByteArray& text, bool masked = true) {
        QByteArray frame(1, char(0x81));
        const char bit = masked ? char(0x80) : char(0);
        if (text.size() < 126) {
            frame += char(bit | text.size());
        } else {
            frame += char(bit | 126);
            frame += char((text.size() >> 8) & 0xff);
            frame += char(text.size() & 0xff);
        }
        if (!masked) return frame + text;
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (int i = 0; i < text.size(); ++i) frame += char(text[i] ^ mask[i % 4]);
        return frame;
    }
    void Send(const QByteArray& text) { m_sock.write(Text(text)); }
    // Writes `bytes` in pieces cut at `cuts` (each its own TLS record), each sent before the next.
    void WriteInPieces(const QByteArray& bytes, const QList<int>& cuts) {
        int from = 0;
        for (int cut : cuts + QList<int>{bytes.size()}) {
            m_sock.write(bytes.mid(from, cut - from));
            (void)QTest::qWaitFor([&] { return m_sock.encryptedBytesToWrite() + m_sock.bytesToWrite() == 0; }, 5000);
            from = cut;
        }
    }
    void Login(const QString& account, const QString& password) {
        Send(QJsonDocument(QJsonObject{{"type", "login"}, {"account", account}, {"password", password}})
                 .toJson(QJsonDocument::Compact));
    }
    // The next reply, or an empty object when the connection ends (or nothing comes) first.
    QJsonObject Next(int ms = 10000) {
        if (!QTest::qWaitFor([&] { return !replies.isEmpty() || closed; }, ms) || replies.isEmpty()) return {};
        return replies.takeFirst();
    }
    bool bound = false;
    bool upgraded = false;
    QByteArray status;  // the first line of the engine's answer to the upgrade
    bool closed = false;  // a close frame came, or the connection ended
    int closeCode = -1;   // the code of the engine's close frame, once one came
    QList<QJsonObject> replies;

private:
    void Parse() {
        m_buf += m_sock.readAll();
        if (!upgraded) {
            const int end = m_buf.indexOf("\r\n\r\n");
            if (end < 0) return;
            upgraded = m_buf.startsWith("HTTP/1.1 101");
            status = m_buf.left(m_buf.indexOf("\r\n"));
            m_buf.remove(0, end + 4);
            if (!upgraded) closed = true;
        }
        while (m_buf.size() >= 2) {
            const int opcode = m_buf[0] & 0x0f;
            qint64 len = m_buf[1] & 0x7f;
            int header = 2;
            if (len == 126) {
                if (m_buf.size() < 4) return;
                len = (quint8(m_buf[2]) << 8) | quint8(m_buf[3]);
                header = 4;
            } else if (len == 127) {
                return;  // the engine never sends that much
            }
            if (m_buf.size() < header + len) return;
            const QByteArray payload = m_buf.mid(header, int(len));
            m_buf.remove(0, header + int(len));
            if (opcode == 1) replies << QJsonDocument::fromJson(payload).object();
            if (opcode == 8) {
                closeCode = payload.size() >= 2 ? (quint8(payload[0]) << 8 | quint8(payload[1])) : 1005;
                closed = true;
                m_sock.disconnectFromHost();
            }
        }
    }
    QSslSocket m_sock;
    QByteArray m_buf;
    QByteArray m_upgrade;  // the upgrade's request
};

}  // namespace sservertest
