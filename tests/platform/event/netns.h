// Two network namespaces of the test's own joined by a veth pair: a "server" side where an
// engine listens, and a "foreign" side whose peers the engine sees as another machine. No
// address is added outside them. Needs root and `ip`; a thread enters a side with Enter(),
// and sockets (and threads) made meanwhile stay in it.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace eventtest {

class TwoMachines {
public:
    TwoMachines() {
        const QString id = QString::number(QCoreApplication::applicationPid() % 100000);
        m_server = "vtws-s-" + id;
        m_foreign = "vtws-f-" + id;
        const QString a = "vtwsa" + id, b = "vtwsb" + id;
        const int net = 100 + int(QCoreApplication::applicationPid() % 100);
        serverAddress = QStringLiteral("10.77.%1.1").arg(net);
        foreignAddress = QStringLiteral("10.77.%1.2").arg(net);
        Clean();
        m_ok = Ip({"netns", "add", m_server}) && Ip({"netns", "add", m_foreign}) &&
               Ip({"link", "add", a, "netns", m_server, "type", "veth", "peer", "name", b, "netns", m_foreign}) &&
               Ip({"-n", m_server, "addr", "add", serverAddress + "/24", "dev", a}) &&
               Ip({"-n", m_foreign, "addr", "add", foreignAddress + "/24", "dev", b}) &&
               Ip({"-n", m_server, "link", "set", a, "up"}) && Ip({"-n", m_foreign, "link", "set", b, "up"}) &&
               Ip({"-n", m_server, "link", "set", "lo", "up"}) && Ip({"-n", m_foreign, "link", "set", "lo", "up"});
        m_home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        m_ok = m_ok && m_home >= 0;
    }
    ~TwoMachines() {
        Leave();
        if (m_home >= 0) ::close(m_home);
        Clean();
    }
    bool ok() const { return m_ok; }
    const QString& why() const { return m_why; }
    bool EnterServer() { return Enter(m_server); }
    bool EnterForeign() { return Enter(m_foreign); }
    void Leave() {
        if (m_home >= 0) (void)::setns(m_home, CLONE_NEWNET);
    }
    QString serverAddress;
    QString foreignAddress;

private:
    bool Enter(const QString& name) {
        const int fd = ::open(QByteArray("/run/netns/" + name.toUtf8()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return entered;
    }
    bool Ip(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_why = "ip " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
            return false;
        }
        return true;
    }
    void Clean() {
        for (const QString& name : {m_server, m_foreign}) {
            QProcess p;
            p.start(QStringLiteral("ip"), {"netns", "del", name});
            p.waitForFinished(10000);
        }
    }
    QString m_server, m_foreign, m_why;
    int m_home = -1;
    bool m_ok = false;
};

}  // namespace eventtest
