// Two network namespaces of the test's own joined by a veth pair: a "server" side where an
// engine listens, and a "foreign" side whose peers the engine sees as another machine. No
// address is added outside them. Needs root and `ip`; a thread enters a side with Enter(),
// and sockets (and threads) made meanwhile stay in it.
//
// The foreign machine may hold many addresses, as any machine on a network can: `foreignV4`
// holds its IPv4 addresses (the first is `foreignAddress`), `foreignV6` its IPv6 addresses, all of
// one /64 (`foreignNet6`). A client picks one by binding to it before it connects. The server side
// has `serverAddress6` on another /64. `outsideAddress` is one more IPv4 address of the foreign
// side, for a client that stands for a machine outside an attack (it is no member of foreignV4);
// `otherSites` two more, each of a /24 of its own (machines of other sites, reached on the link).
//
// More kinds of address on request (MoreAddresses), for benches of many sources: addresses of
// many /64s of one /48 (`foreignSite48`, one in each /64 of `foreignSite6`), link-local addresses
// of the link between the two (`foreignLinkLocal`, on the foreign side's `foreignLink`; the
// server's own is `serverLinkLocal`), and IPv4 addresses of another /24 (`otherV4`, reached
// through the foreign side). The server reaches the /48 through the one neighbour of the /64 and
// holds a permanent neighbour entry for each link-local address (permanent entries are no part
// of the kernel's garbage-collected count, which would otherwise bound them at 1,024).
#pragma once

#include <QCoreApplication>
#include <algorithm>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace eventtest {

struct MoreAddresses {
    int site48 = 0;     // addresses of one /48, each in a /64 of its own
    int linkLocal = 0;  // link-local addresses of the foreign side on the link
    int otherV4 = 0;    // IPv4 addresses of another /24
};

class TwoMachines {
public:
    explicit TwoMachines(int v4Count = 1, int v6Count = 0, const MoreAddresses& more = MoreAddresses()) {
        const QString id = QString::number(QCoreApplication::applicationPid() % 100000);
        m_server = "vtws-s-" + id;
        m_foreign = "vtws-f-" + id;
        const QString a = "vtwsa" + id, b = "vtwsb" + id;
        const int net = 100 + int(QCoreApplication::applicationPid() % 100);
        serverAddress = QStringLiteral("10.77.%1.1").arg(net);
        for (int i = 0; i < std::max(1, v4Count); ++i) foreignV4 << QStringLiteral("10.77.%1.%2").arg(net).arg(2 + i);
        foreignAddress = foreignV4.first();
        outsideAddress = QStringLiteral("10.77.%1.250").arg(net);
        otherSites << QStringLiteral("10.78.%1.2").arg(net) << QStringLiteral("10.79.%1.2").arg(net);
        serverAddress6 = QStringLiteral("fd77:%1:1::1").arg(net);
        foreignNet6 = QStringLiteral("fd77:%1:2::/64").arg(net);
        for (int i = 0; i < v6Count; ++i) foreignV6 << QStringLiteral("fd77:%1:2::%2").arg(net).arg(i + 0x100, 0, 16);
        foreignSite6 = QStringLiteral("fd78:%1::/48").arg(net);
        for (int i = 0; i < more.site48; ++i) foreignSite48 << QStringLiteral("fd78:%1:0:%2::1").arg(net).arg(i, 0, 16);
        foreignLink = b;
        serverLinkLocal = QStringLiteral("fe80::1");
        for (int i = 0; i < more.linkLocal; ++i)
            foreignLinkLocal << QStringLiteral("fe80::1:%1:%2").arg(i / 0x10000, 0, 16).arg(i % 0x10000 + 1, 0, 16);
        for (int i = 0; i < std::min(more.otherV4, 248); ++i) otherV4 << QStringLiteral("10.80.%1.%2").arg(net).arg(2 + i);
        Clean();
        QStringList batch;  // the foreign side's addresses, one `ip` for them all
        for (const QString& v4 : foreignV4 + QStringList{outsideAddress}) batch << "addr add " + v4 + "/24 dev " + b;
        for (const QString& v4 : otherSites) batch << "addr add " + v4 + "/32 dev " + b;
        for (const QString& v4 : otherV4) batch << "addr add " + v4 + "/24 dev " + b;
        for (const QString& v6 : foreignV6) batch << "addr add " + v6 + "/64 dev " + b + " nodad";
        for (const QString& v6 : foreignSite48) batch << "addr add " + v6 + "/128 dev " + b + " nodad";
        for (const QString& v6 : foreignLinkLocal) batch << "addr add " + v6 + "/64 dev " + b + " nodad";
        const bool v6 = v6Count > 0 || more.site48 > 0 || more.linkLocal > 0;
        m_ok = Ip({"netns", "add", m_server}) && Ip({"netns", "add", m_foreign}) &&
               Ip({"link", "add", a, "netns", m_server, "type", "veth", "peer", "name", b, "netns", m_foreign}) &&
               Ip({"-n", m_server, "addr", "add", serverAddress + "/24", "dev", a}) &&
               (!v6 || Ip({"-n", m_server, "addr", "add", serverAddress6 + "/64", "dev", a, "nodad"})) &&
               (more.linkLocal == 0 || Ip({"-n", m_server, "addr", "add", serverLinkLocal + "/64", "dev", a, "nodad"})) &&
               Ip({"-n", m_foreign, "-batch", "-"}, batch.join('\n').toUtf8() + '\n') &&
               Ip({"-n", m_server, "link", "set", a, "up"}) && Ip({"-n", m_foreign, "link", "set", b, "up"}) &&
               Ip({"-n", m_server, "route", "add", otherSites[0] + "/32", "dev", a}) &&
               Ip({"-n", m_server, "route", "add", otherSites[1] + "/32", "dev", a}) &&
               Ip({"-n", m_server, "link", "set", "lo", "up"}) && Ip({"-n", m_foreign, "link", "set", "lo", "up"}) &&
               (!v6 || (RouteForeignNet6AsOne(a, b) &&
                        Ip({"-n", m_foreign, "route", "add", serverAddress6 + "/128", "dev", b}))) &&
               (more.otherV4 == 0 ||
                Ip({"-n", m_server, "route", "add", QStringLiteral("10.80.%1.0/24").arg(net), "via", foreignAddress})) &&
               (more.linkLocal == 0 || NeighboursOfLink(a, b));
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
    QStringList foreignV4;
    QString outsideAddress;
    QStringList otherSites;
    QString serverAddress6;
    QString foreignNet6;
    QStringList foreignV6;
    QString foreignSite6;           // the /48 of foreignSite48
    QStringList foreignSite48;
    QString foreignLink;            // the foreign side's end of the link (its name there)
    QString serverLinkLocal;        // the server's link-local address on the link
    QStringList foreignLinkLocal;
    QStringList otherV4;

private:
    bool Enter(const QString& name) {
        const int fd = ::open(QByteArray("/run/netns/" + name.toUtf8()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return entered;
    }
    bool Ip(const QStringList& args, const QByteArray& input = QByteArray(), QString* out = nullptr) {
        QProcess p;
        p.start(QStringLiteral("ip"), args);
        if (!input.isEmpty()) p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m_why = "ip " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
            return false;
        }
        if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
        return true;
    }
    // The server reaches the foreign /64 through one neighbour of fixed link address (the foreign
    // side's veth): on the link it would look up each of the thousand addresses, and the kernel's
    // table of IPv6 neighbours, shared by every namespace of the machine, holds 1024; past it,
    // connections hang unanswered, this test's and those of any test running beside it.
    // The /48 of foreignSite48 takes the same way.
    bool RouteForeignNet6AsOne(const QString& serverLink, const QString& foreignLink) {
        const QString mac = LinkAddress(foreignLink);
        if (mac.isEmpty()) return false;
        const QString gateway = QStringLiteral("fe80::77");
        return Ip({"-n", m_server, "-6", "neigh", "replace", gateway, "lladdr", mac, "dev", serverLink, "nud",
                   "permanent"}) &&
               Ip({"-n", m_server, "-6", "route", "replace", foreignNet6, "via", gateway, "dev", serverLink}) &&
               (foreignSite48.isEmpty() ||
                Ip({"-n", m_server, "-6", "route", "replace", foreignSite6, "via", gateway, "dev", serverLink}));
    }
    // The foreign side's link-local addresses as permanent neighbours of the server.
    bool NeighboursOfLink(const QString& serverLink, const QString& foreignLink) {
        const QString mac = LinkAddress(foreignLink);
        if (mac.isEmpty()) return false;
        QStringList batch;
        for (const QString& ll : foreignLinkLocal)
            batch << "neigh replace " + ll + " lladdr " + mac + " dev " + serverLink + " nud permanent";
        return Ip({"-n", m_server, "-batch", "-"}, batch.join('\n').toUtf8() + '\n');
    }
    // The link (MAC) address of the foreign side's end, or empty.
    QString LinkAddress(const QString& foreignLink) {
        QString link;
        if (!Ip({"-n", m_foreign, "-o", "link", "show", "dev", foreignLink}, QByteArray(), &link)) return QString();
        const int at = link.indexOf(QLatin1String("link/ether "));
        if (at < 0) {
            m_why = "no link address on " + foreignLink;
            return QString();
        }
        return link.mid(at + 11, 17);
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
