// Password guesses a second that the WebSocket engines check, with one valid account: a peer of
// this machine logs in once with the valid account, then for the given time alternates a wrong
// password at another name with a good login of the valid name (each on a connection of its
// own), as a guesser that owns one account would. Only the answers that checked the password
// count as guesses; refusals unchecked ("try again in ...") do not. Both engines run in this
// process over loopback, with the limits a start takes by default:
//   event:       the event engine with a security file holding one account;
//   management:  the management engine (TLS) with a password.
// Goal: under 1 checked guess a second for each.
//
// Then (as root, with `ip`) the event engine against one other machine holding many addresses
// (a network namespace with 38 IPv4 addresses and 1,000 IPv6 addresses of one /64) and against
// 2,000 loopback addresses of its own machine, with the limits a start takes by default and a
// security file, each attack on a fresh engine:
//   half-done upgrades from every address (70 connections of each peer, reopened when closed):
//     the longest of 10 registrations from this machine and 10 from a machine outside (goal
//     under 1 s);
//   password guesses from the 8 IPv4 addresses, from the 1,000 of the /64 and from 200 loopback
//     addresses, each address trying in turn: checked guesses a second (goals: under 2, 1, 1);
//   70 hosts of one /64, each a device with its own account: how many register (goal: all);
//     then while one host of the /64 guesses, the longest registration of the others again and
//     that of a host never logged in (goal: under 1 s);
//   password guesses from 36 IPv4 addresses: how long a device with one earlier wrong password
//     waits, retrying every 0.5 s (goal: under 10 s), and a new device's first try (under 1 s);
//   replies never read, 36 IPv4 addresses and 64 of the /64 each at its connection cap, never registering (the attackers
//     in a process of their own): the engine's growth of resident memory while they are at it
//     (goal: under 96 MB), and what is left once they are gone (given back as the consoles do,
//     with malloc_trim; goal: under 16 MB);
//   refusals from 2,000 loopback addresses, and from the 1,000 of the /64: bytes a second the
//     log grows by (goal: under 4,000);
//   empty fragments without end from 8 addresses x 8 connections, one client name on ten
//     connections sending events at full speed, and a flood of pongs: the longest of 10
//     registrations of this machine and 10 events of a registered device (goal: under 1 s);
//   logged in from 9 addresses, 64 connections each, sending without pause and reading no reply:
//     the same two figures (goal: under 1 s).
// Exit status 1 when a goal is missed, 2 when the bench cannot run.
//
//   bench_guards [seconds per engine [one|many|both]]      (default 10 both)
//   bench_guards SECONDS many ATTACK    one attack of the many-address part: upgrades, guesses4,
//     guesses6, guessesloopback, lan, honest, unread, refusalsloopback, refusals6, fragments,
//     onename, pongs, loggedin
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <cstdio>
#include <functional>
#include <memory>

#include "LumoSServer/LumoSServer.h"
#include "VantelCore/VantelCore.h"
#include "crowd.h"
#include "eventdevice.h"
#include "eventengine.h"
#include "netns.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QProcess>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <iostream>
#include <string>

namespace {

const char kPassword[] = "bench-g00d";
// The many-address part: guessers of the 36-address attack (and two honest addresses after them),
// and the hosts of the LAN.
const int kAll36 = 36;
const int kLanHosts = 70;
const double kGoal = 1.0;

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// One message on a connection of its own: the engine's first answer (empty when none came).
// The connection is closed and gone before it returns.
QJsonObject Ask(const QUrl& url, const QJsonObject& message) {
    QWebSocket ws;
    QObject::connect(&ws, QOverload<const QList<QSslError>&>::of(&QWebSocket::sslErrors),
                     [&ws](const QList<QSslError>&) { ws.ignoreSslErrors(); });
    QJsonObject answer;
    bool answered = false;
    QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (answered) return;
        answer = QJsonDocument::fromJson(text.toUtf8()).object();
        answered = true;
    });
    ws.open(url);
    if (WaitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 10000)) {
        ws.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        WaitFor([&] { return answered || ws.state() != QAbstractSocket::ConnectedState; }, 10000);
    }
    ws.close();
    WaitFor([&] { return ws.state() == QAbstractSocket::UnconnectedState; }, 5000);
    return answer;
}

enum class Answer { Good, Checked, Unchecked, Other };

struct Engine {
    const char* name;
    QUrl url;
    std::function<QJsonObject(const QString& name, const QString& password)> login;
    std::function<Answer(const QJsonObject&)> classify;
};

struct Tally {
    int checked = 0;
    int unchecked = 0;
    int good = 0;
    int goodRefused = 0;
    int other = 0;
    double seconds = 0;
};

Tally Run(const Engine& e, int seconds) {
    Tally t;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < qint64(seconds) * 1000; ++i) {
        const bool guess = i % 2 == 0;
        const Answer a = e.classify(guess ? e.login(QStringLiteral("admin"), QStringLiteral("guess %1").arg(i))
                                          : e.login(QStringLiteral("mine"), QString::fromUtf8(kPassword)));
        if (guess) {
            t.checked += a == Answer::Checked;
            t.unchecked += a == Answer::Unchecked;
            t.other += a == Answer::Good || a == Answer::Other;
        } else {
            t.good += a == Answer::Good;
            t.goodRefused += a != Answer::Good;
        }
    }
    t.seconds = clock.elapsed() / 1000.0;
    return t;
}

// ---- Many addresses ---------------------------------------------------------------------------

using eventtest::Act;
using eventtest::Crowd;
using eventtest::CrowdPlan;
using eventtest::TwoMachines;

QJsonObject PlanToJson(const CrowdPlan& c) {
    QJsonArray from;
    for (const QHostAddress& a : c.from) from << a.toString();
    return {{"act", int(c.act)},       {"to", c.to.toString()},     {"port", c.port}, {"from", from},
            {"connections", c.connections}, {"name", c.name}, {"password", c.password},
            {"unreadReplyBytes", double(c.unreadReplyBytes)}};
}

CrowdPlan PlanFromJson(const QJsonObject& o) {
    CrowdPlan c;
    c.act = Act(o.value("act").toInt());
    c.to = QHostAddress(o.value("to").toString());
    c.port = quint16(o.value("port").toInt());
    for (const QJsonValue& a : o.value("from").toArray()) c.from << QHostAddress(a.toString());
    c.connections = o.value("connections").toInt();
    c.name = o.value("name").toString();
    c.password = o.value("password").toString();
    c.unreadReplyBytes = qint64(o.value("unreadReplyBytes").toDouble(double(c.unreadReplyBytes)));
    return c;
}

// The attackers' own process (bench_guards --crowd): a plan a line on its input, each started at
// once; the end of the input ends them all, and the connections begun and upgraded are told.
int CrowdProcess() {
    std::vector<std::unique_ptr<Crowd>> crowds;
    for (std::string line; std::getline(std::cin, line);) {
        crowds.push_back(std::make_unique<Crowd>(
            PlanFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object())));
        crowds.back()->start();
    }
    qint64 opened = 0, upgraded = 0;
    for (auto& c : crowds) {
        c->stop();
        opened += c->tally().opened;
        upgraded += c->tally().upgraded;
    }
    std::printf("%lld %lld\n", static_cast<long long>(opened), static_cast<long long>(upgraded));
    return 0;
}

struct Figure {
    QString attack;
    QString what;
    double value = 0;
    double goal = 0;  // the value must stay below it
    QString unit;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class ManyAddresses {
public:
    // `only`: the name of one attack to run (empty: all).
    ManyAddresses(int seconds, const QString& program, const QByteArray& only = QByteArray())
        : m_seconds(seconds), m_program(program), m_only(only) {}

    // 0, or 1 when a goal is missed, or 2 when it cannot run.
    int Run() {
        if (::geteuid() != 0 || !vt::HaveTool("ip")) {
            std::printf("many addresses: not measured (the other machine is a network namespace: needs root and ip)\n");
            return 0;
        }
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
        setrlimit(RLIMIT_NOFILE, &files);
        if (!m_dir.isValid()) return 2;
        VantelDBG_SetLogFile(m_dir.filePath("event.log").toStdString());
        VantelDBG_SetLevelMask(0xffffffff, 7);
        TwoMachines net(kAll36 + 2, 1000);
        QString why = net.why();
        if (!net.ok()) {
            std::fprintf(stderr, "many addresses: no network namespace: %s\n", qPrintable(why));
            return 2;
        }
        m_net = &net;
        m_all4 = Addresses(net.foreignV4);
        m_v4 = m_all4.mid(0, 8);
        m_v6 = Addresses(net.foreignV6);
        int status = 0;
        using Attack = int (ManyAddresses::*)();
        const std::vector<std::pair<QByteArray, Attack>> attacks = {
            {"upgrades", &ManyAddresses::HalfUpgrades}, {"guesses4", &ManyAddresses::GuessesV4},
            {"guesses6", &ManyAddresses::Guesses6},     {"guessesloopback", &ManyAddresses::GuessesLoopback},
            {"lan", &ManyAddresses::Lan},               {"honest", &ManyAddresses::Honest},
            {"unread", &ManyAddresses::Unread},         {"refusalsloopback", &ManyAddresses::RefusalsLoopback},
            {"refusals6", &ManyAddresses::Refusals6},   {"fragments", &ManyAddresses::Fragments},
            {"onename", &ManyAddresses::OneName},       {"pongs", &ManyAddresses::Pongs},
            {"loggedin", &ManyAddresses::LoggedIn}};
        bool ran = false;
        for (const auto& [name, attack] : attacks) {
            if (!m_only.isEmpty() && name != m_only) continue;
            if (!net.EnterServer()) return 2;
            status = std::max(status, (this->*attack)());
            ran = true;
        }
        if (!ran) {
            std::fprintf(stderr, "many addresses: no attack named %s\n", m_only.constData());
            return 2;
        }
        net.Leave();
        std::printf("\n%-40s %-44s %10s %10s %5s\n", "attack", "figure", "value", "goal", "met");
        for (const Figure& f : m_figures) {
            const bool met = f.value < f.goal;
            std::printf("%-40s %-44s %10.2f %10.0f %5s %s\n", qPrintable(f.attack), qPrintable(f.what), f.value, f.goal,
                        met ? "yes" : "NO", qPrintable(f.unit));
            if (!met) status = std::max(status, 1);
        }
        return status;
    }

private:
    static QList<QHostAddress> Addresses(const QStringList& texts) {
        QList<QHostAddress> out;
        for (const QString& t : texts) out << QHostAddress(t);
        return out;
    }
    CrowdPlan Plan(Act act, const QList<QHostAddress>& from, int connections) const {
        CrowdPlan c;
        c.act = act;
        c.to = from.first().protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress(m_net->serverAddress6)
               : from.first().isLoopback()                            ? QHostAddress(QHostAddress::LocalHost)
                                                                      : QHostAddress(m_net->serverAddress);
        c.port = m_engine->Port();
        c.from = from;
        c.connections = connections;
        return c;
    }
    // A fresh engine on the server's side (this thread is there), with a good device
    // registered; false when it does not start.
    bool Start() {
        m_good.reset();
        m_engine.reset();
        lumose::EngineParams p;
        p.port = vt::ReservePort();
        p.maxDevNum = LUMOSE_DEFAULT_MAXDEVNUM;
        p.maxPicDays = LUMOSE_DEFAULT_MAXPICDAYS;
        p.maxEventRows = LUMOSE_DEFAULT_MAXEVENTROWS;
        const QString sub = QString::number(++m_engines);
        p.pathPic = m_dir.filePath(sub + "/pic");
        p.pathDbs = m_dir.filePath(sub + "/dbs");
        p.securityFile = m_dir.filePath(sub + "/security.xml");
        QDir().mkpath(m_dir.filePath(sub));
        QFile f(p.securityFile);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write("<SecurityFile><Client name=\"good\" password=\"g00d\"/><Client name=\"late\" password=\"l4te\"/>"
                    "<Client name=\"viewer\" password=\"v1ew\"/><Client name=\"mine\" password=\"m1ne\"/>"
                    "<Client name=\"cam\" password=\"c4m\"/><Client name=\"fresh\" password=\"fr3sh\"/>") <= 0)
            return false;
        for (int i = 0; i < kLanHosts; ++i) f.write(QString("<Client name=\"host%1\" password=\"pw-%1\"/>").arg(i).toUtf8());
        f.write("</SecurityFile>");
        f.close();
        m_engine = std::make_unique<lumose::EventEngine>(p);
        if (!m_engine->StartAndWait()) return false;
        m_good = std::make_unique<eventtest::Device>(p.port);
        return m_good->waitConnected() &&
               m_good->reg("good", 0, "g00d").value("msg").toString() == QLatin1String("registered");
    }
    // Crowds of this process, started in the other machine's namespace (or this one's).
    void StartCrowds(const std::vector<CrowdPlan>& plans, bool here = false) {
        if (!here) m_net->EnterForeign();
        for (const CrowdPlan& c : plans) {
            m_crowds.push_back(std::make_unique<Crowd>(c));
            m_crowds.back()->start();
        }
        m_net->EnterServer();
    }
    void StopCrowds() {
        m_crowds.clear();
        Settle(1000);
    }
    static void Settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // How long a registration of this machine, one of a machine outside, and an event of the good
    // device take now (ms; 60 s when not served).
    double RegisterHere() {
        QElapsedTimer t;
        t.start();
        eventtest::Device d(m_engine->Port());
        const bool ok = d.waitConnected() &&
                        d.reg("late", LUMOSE_TYPE_CLIENT, "l4te").value("msg").toString() == QLatin1String("registered");
        return ok ? t.elapsed() : 60000;
    }
    double RegisterOutside() {
        m_net->EnterForeign();
        QElapsedTimer t;
        t.start();
        eventtest::RawDevice d(m_engine->Port(), QHostAddress(m_net->outsideAddress), true,
                               QHostAddress(m_net->serverAddress));
        m_net->EnterServer();
        const bool ok = d.handshake(10000) &&
                        d.reg("late", LUMOSE_TYPE_CLIENT, "l4te").value("msg").toString() == QLatin1String("registered");
        return ok ? t.elapsed() : 60000;
    }
    double GoodEvent() {
        QElapsedTimer t;
        t.start();
        const bool ok = m_good->event("meanwhile").value("msg").toString() == QLatin1String("stored");
        return ok ? t.elapsed() : 60000;
    }
    void Longest(const QString& attack, const QString& what, const std::function<double()>& take) {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) ms.push_back(take());
        m_figures.push_back({attack, what + " (longest of 10)", *std::max_element(ms.begin(), ms.end()), 1000, "ms"});
        std::printf("  %s: median %.0f ms, longest %.0f ms\n", qPrintable(what), Median(ms),
                    *std::max_element(ms.begin(), ms.end()));
    }
    qint64 Opened() const {
        qint64 n = 0;
        for (const auto& c : m_crowds) n += c->tally().opened;
        return n;
    }
    qint64 Upgraded() const {
        qint64 n = 0;
        for (const auto& c : m_crowds) n += c->tally().upgraded;
        return n;
    }

    int HalfUpgrades() {
        const QString attack = "half-done upgrades, every address";
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        StartCrowds({Plan(Act::HalfUpgrade, m_v4, 8 * 70), Plan(Act::HalfUpgrade, m_v6, 70)});
        Settle(2000);
        Longest(attack, "registration from this machine", [&] { return RegisterHere(); });
        Longest(attack, "registration from a machine outside", [&] { return RegisterOutside(); });
        std::printf("  %lld connections opened\n", static_cast<long long>(Opened()));
        StopCrowds();
        return 0;
    }
    int Guesses(const QString& attack, const QList<QHostAddress>& from, double goal) {
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        CrowdPlan plan = Plan(Act::Guess, from, 8);
        plan.name = "mine";
        StartCrowds({plan});
        QElapsedTimer t;
        t.start();
        Settle(m_seconds * 1000);
        const double seconds = t.elapsed() / 1000.0;
        const auto& tally = m_crowds[0]->tally();
        std::printf("  %lld checked, %lld refused unchecked in %.1f s\n", static_cast<long long>(tally.checked.load()),
                    static_cast<long long>(tally.unchecked.load()), seconds);
        m_figures.push_back({attack, "checked guesses a second", tally.checked / seconds, goal, "/s"});
        StopCrowds();
        return tally.checked + tally.unchecked > 0 ? 0 : 2;
    }
    int GuessesV4() { return Guesses("guesses, 8 IPv4 addresses", m_v4, 2); }
    int GuessesLoopback() {
        QList<QHostAddress> from;
        for (int i = 0; from.size() < 200; ++i)
            from << QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + i / 250).arg(1 + i % 250));
        std::printf("guesses, 200 loopback addresses\n");
        if (!Start()) return 2;
        CrowdPlan plan = Plan(Act::Guess, from, 8);
        plan.name = "mine";
        StartCrowds({plan}, true);
        QElapsedTimer t;
        t.start();
        Settle(m_seconds * 1000);
        const double seconds = t.elapsed() / 1000.0;
        const auto& tally = m_crowds[0]->tally();
        std::printf("  %lld checked, %lld refused unchecked in %.1f s\n", static_cast<long long>(tally.checked.load()),
                    static_cast<long long>(tally.unchecked.load()), seconds);
        m_figures.push_back({"guesses, 200 loopback addresses", "checked guesses a second", tally.checked / seconds, 1, "/s"});
        StopCrowds();
        return 0;
    }
    // One register from `from` on a connection of its own: ms it took, or -1 when refused.
    double RegisterFrom(const QHostAddress& from, const QString& name, const QString& password) {
        const bool v6 = from.protocol() == QAbstractSocket::IPv6Protocol;
        m_net->EnterForeign();
        QElapsedTimer t;
        t.start();
        eventtest::RawDevice d(m_engine->Port(), from, true,
                               QHostAddress(v6 ? m_net->serverAddress6 : m_net->serverAddress));
        m_net->EnterServer();
        const QJsonObject r = d.handshake(10000) ? d.reg(name, LUMOSE_TYPE_CLIENT, password) : QJsonObject();
        return r.value("msg").toString() == QLatin1String("registered") ? t.elapsed() : -1;
    }
    // Registers again and again (every 0.5 s) while refused: the ms until in (60 s at most).
    double RegisterUntilIn(const QHostAddress& from, const QString& name, const QString& password) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            if (RegisterFrom(from, name, password) >= 0) return t.elapsed();
            Settle(500);
        }
        return 60000;
    }
    // 70 hosts of one /64, each with its own account, register in turn and stay; then one host of
    // the /64 guesses without pause while every other host registers again, and a host that
    // never logged in registers.
    int Lan() {
        const QString attack = "70 hosts of one /64, one guessing";
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        std::vector<std::unique_ptr<eventtest::RawDevice>> hosts;
        int in = 0;
        for (int i = 0; i < kLanHosts; ++i) {
            m_net->EnterForeign();
            hosts.push_back(std::make_unique<eventtest::RawDevice>(m_engine->Port(), m_v6[i], true,
                                                                    QHostAddress(m_net->serverAddress6)));
            m_net->EnterServer();
            in += hosts.back()->handshake(10000) &&
                  hosts.back()->reg(QString("host%1").arg(i), 0, QString("pw-%1").arg(i)).value("msg").toString() ==
                      QLatin1String("registered");
        }
        std::printf("  %d of %d hosts registered\n", in, kLanHosts);
        m_figures.push_back({attack, "hosts of the /64 not registered", double(kLanHosts - in), 1, ""});
        hosts.clear();
        Settle(500);
        CrowdPlan plan = Plan(Act::Guess, m_v6.mid(900, 1), 1);
        plan.name = "mine";
        StartCrowds({plan});
        Settle(3000);
        std::vector<double> ms;
        for (int i = 0; i < kLanHosts; ++i) {
            const double took = RegisterFrom(m_v6[i], QString("host%1").arg(i), QString("pw-%1").arg(i));
            ms.push_back(took < 0 ? 60000 : took);
        }
        const double fresh = RegisterUntilIn(m_v6[950], "fresh", "fr3sh");
        const auto& tally = m_crowds[0]->tally();
        std::printf("  hosts again: median %.0f ms, longest %.0f ms; a host never logged in: %.0f ms; the guesser: "
                    "%lld checked, %lld unchecked\n",
                    Median(ms), *std::max_element(ms.begin(), ms.end()), fresh,
                    static_cast<long long>(tally.checked.load()), static_cast<long long>(tally.unchecked.load()));
        m_figures.push_back({attack, "another host registers (longest of 70)", *std::max_element(ms.begin(), ms.end()), 1000, "ms"});
        m_figures.push_back({attack, "a host never logged in registers", fresh, 1000, "ms"});
        StopCrowds();
        return 0;
    }
    // While 36 IPv4 addresses guess: a device with one earlier wrong password, and a new one.
    int Honest() {
        const QString attack = "guesses, 36 IPv4 addresses";
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        RegisterFrom(m_all4[kAll36], "cam", "typo");
        CrowdPlan plan = Plan(Act::Guess, m_all4.mid(0, kAll36), 8);
        plan.name = "mine";
        StartCrowds({plan});
        Settle(3000);
        const double typo = RegisterUntilIn(m_all4[kAll36], "cam", "c4m");
        const double fresh = RegisterFrom(m_all4[kAll36 + 1], "fresh", "fr3sh");
        std::printf("  a device with one earlier wrong password in after %.0f ms; a new device's first try: %.0f ms "
                    "(-1: refused)\n", typo, fresh);
        m_figures.push_back({attack, "earlier wrong password: wait", typo, 10000, "ms"});
        m_figures.push_back({attack, "new device, first try", fresh < 0 ? 60000 : fresh, 1000, "ms"});
        StopCrowds();
        return 0;
    }
    int Guesses6() { return Guesses("guesses, 1,000 addresses of one /64", m_v6, 1); }
    int Unread() {
        const QString attack = "replies never read, every address at its cap";
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        Settle(500);
        ::malloc_trim(0);
        const qint64 before = vt::RssKb(), anonBefore = vt::StatusKb("RssAnon:");
        // The attackers in a process of their own: what grows here is the engine's.
        m_net->EnterForeign();
        QProcess crowd;
        crowd.start(m_program, {"--crowd"});
        m_net->EnterServer();
        if (!crowd.waitForStarted(10000)) return 2;
        for (CrowdPlan c : {Plan(Act::Unread, m_all4.mid(0, kAll36), kAll36 * 64), Plan(Act::Unread, m_v6, 64)}) {
            // Registered as a client: a connection whose first message is no register is closed.
            c.name = "viewer";
            c.password = "v1ew";
            crowd.write(QJsonDocument(PlanToJson(c)).toJson(QJsonDocument::Compact) + "\n");
        }
        qint64 most = before;
        QElapsedTimer t;
        t.start();
        // Past the registration deadline (10 s), when they are closed and come again.
        while (t.elapsed() < std::max(15, m_seconds) * 1000) {
            most = std::max(most, vt::RssKb());
            Settle(100);
        }
        const double served = GoodEvent();
        crowd.closeWriteChannel();
        crowd.waitForFinished(30000);
        QElapsedTimer gone;
        gone.start();
        const QList<QByteArray> told = crowd.readAllStandardOutput().trimmed().split(' ');
        std::printf("  %s connections begun, %s upgraded\n", told.value(0).constData(), told.value(1).constData());
        // What the engine gives back by itself, then with the trim a console makes every few minutes.
        Settle(3000);
        const qint64 after = vt::RssKb();
        ::malloc_trim(0);
        const qint64 trimmed = vt::RssKb();
        std::printf("  grew by %.1f MB while they were at it, %.1f MB above the start 3 s after they were gone (%.1f MB "
                    "after one more malloc_trim); a good device's event meanwhile: %.0f ms\n",
                    (most - before) / 1024.0, (after - before) / 1024.0, (trimmed - before) / 1024.0, served);
        // And half a minute after they were gone, without a trim of its own: the engine's anonymous
        // memory (its heap), which a console sees growing if anything is kept.
        Settle(int(std::max<qint64>(0, 32000 - gone.elapsed())));
        const qint64 anonLater = vt::StatusKb("RssAnon:");
        std::printf("  anonymous memory %.1f MB above the start 32 s after they were gone\n",
                    (anonLater - anonBefore) / 1024.0);
        m_figures.push_back({attack, "resident memory growth", (most - before) / 1024.0, 96, "MB"});
        m_figures.push_back({attack, "resident memory above the start once gone", (after - before) / 1024.0, 16, "MB"});
        m_figures.push_back({attack, "anonymous memory above the start 32 s after", (anonLater - anonBefore) / 1024.0, 16,
                             "MB"});
        return 0;
    }
    int Refusals(const QString& attack, const QList<QHostAddress>& from, bool here) {
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        CrowdPlan plan = Plan(Act::Refusals, from, from.size());
        StartCrowds({plan}, here);
        Settle(3000);
        const QString log = QString::fromStdString(VantelDBG_GetLogFile());
        const qint64 before = QFileInfo(log).size();
        QElapsedTimer t;
        t.start();
        Settle(m_seconds * 1000);
        const double perSecond = (QFileInfo(log).size() - before) / (t.elapsed() / 1000.0);
        std::printf("  %lld connections opened; the log grew by %.0f bytes a second\n",
                    static_cast<long long>(Opened()), perSecond);
        m_figures.push_back({attack, "log growth", perSecond, 4000, "bytes/s"});
        StopCrowds();
        return 0;
    }
    int RefusalsLoopback() {
        QList<QHostAddress> from;
        for (int i = 0; from.size() < 2000; ++i)
            from << QHostAddress(QStringLiteral("127.0.%1.%2").arg(10 + i / 250).arg(1 + i % 250));
        return Refusals("refusals, 2,000 loopback addresses", from, true);
    }
    int Refusals6() { return Refusals("refusals, 1,000 addresses of one /64", m_v6, false); }
    int Floods(const QString& attack, const CrowdPlan& plan) {
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        StartCrowds({plan});
        Settle(1000);
        Longest(attack, "registration from this machine", [&] { return RegisterHere(); });
        Longest(attack, "a registered device's event", [&] { return GoodEvent(); });
        StopCrowds();
        return 0;
    }
    int Fragments() { return Floods("empty fragments, 8 addresses x 8", Plan(Act::Fragments, m_v4, 64)); }
    int OneName() {
        CrowdPlan plan = Plan(Act::Events, m_v4.mid(0, 1), 10);
        plan.name = "viewer";
        plan.password = "v1ew";
        return Floods("one client name on ten connections", plan);
    }
    int Pongs() { return Floods("a flood of pongs", Plan(Act::Pongs, m_v4.mid(0, 1), 1)); }
    // Logged in, nine addresses at their caps (8 x 64 IPv4 and 64 of one IPv6 address): each
    // connection sends messages the engine refuses as fast as they are answered, and reads no reply.
    int LoggedIn() {
        const QString attack = "logged in, 9 addresses x 64, unread";
        std::printf("%s\n", qPrintable(attack));
        if (!Start()) return 2;
        std::vector<CrowdPlan> plans = {Plan(Act::Unread, m_v4, 8 * 64), Plan(Act::Unread, m_v6.mid(0, 1), 64)};
        for (CrowdPlan& c : plans) {
            c.name = "viewer";
            c.password = "v1ew";
        }
        StartCrowds(plans);
        QElapsedTimer t;
        t.start();
        while (Upgraded() < 9 * 64 && t.elapsed() < 60000) Settle(50);
        std::printf("  %lld of %d connections upgraded after %lld ms\n", static_cast<long long>(Upgraded()), 9 * 64,
                    static_cast<long long>(t.elapsed()));
        Settle(1000);
        Longest(attack, "registration from this machine", [&] { return RegisterHere(); });
        Longest(attack, "a registered device's event", [&] { return GoodEvent(); });
        StopCrowds();
        return 0;
    }

    int m_seconds;
    QString m_program;
    QByteArray m_only;
    QTemporaryDir m_dir;
    TwoMachines* m_net = nullptr;
    QList<QHostAddress> m_all4, m_v4, m_v6;  // the other machine's: all IPv4, the first 8, IPv6
    std::unique_ptr<lumose::EventEngine> m_engine;
    std::unique_ptr<eventtest::Device> m_good;
    std::vector<std::unique_ptr<Crowd>> m_crowds;
    std::vector<Figure> m_figures;
    int m_engines = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--crowd") return CrowdProcess();
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    const QByteArray parts = argc > 2 ? QByteArray(argv[2]) : QByteArray("both");
    if (seconds <= 0 || (parts != "one" && parts != "many" && parts != "both")) {
        std::fprintf(stderr, "usage: bench_guards [seconds per engine [one|many|both]] | [seconds many ATTACK]\n");
        return 2;
    }
    if (parts == "many") {
        const QByteArray only = argc > 3 ? QByteArray(argv[3]) : QByteArray();
        return ManyAddresses(seconds, QCoreApplication::applicationFilePath(), only).Run();
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;

    // The event engine, with the security file of one account.
    lumose::EngineParams p;
    p.port = vt::ReservePort();
    p.maxDevNum = LUMOSE_DEFAULT_MAXDEVNUM;
    p.maxPicDays = LUMOSE_DEFAULT_MAXPICDAYS;
    p.maxEventRows = LUMOSE_DEFAULT_MAXEVENTROWS;
    p.pathPic = dir.filePath(QStringLiteral("pic"));
    p.pathDbs = dir.filePath(QStringLiteral("dbs"));
    p.securityFile = dir.filePath(QStringLiteral("security.xml"));
    {
        QFile f(p.securityFile);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(QByteArray("<SecurityFile>\n  <Client name=\"mine\" password=\"") + kPassword +
                    "\"/>\n</SecurityFile>\n") <= 0)
            return 2;
    }
    lumose::EventEngine events(p);
    if (!events.StartAndWait()) {
        std::fprintf(stderr, "the event engine did not start\n");
        return 2;
    }
    const Engine event{
        "event",
        QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(p.port)),
        [&](const QString& name, const QString& password) {
            return Ask(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(p.port)),
                       {{"msg", "register"}, {"name", name}, {"type", 0}, {"password", password}});
        },
        [](const QJsonObject& r) {
            const QString reason = r.value(QStringLiteral("reason")).toString();
            if (r.value(QStringLiteral("msg")).toString() == QLatin1String("registered")) return Answer::Good;
            if (reason.contains(QLatin1String("try again"))) return Answer::Unchecked;
            if (reason.contains(QLatin1String("wrong password"))) return Answer::Checked;
            return Answer::Other;
        }};

    // The management engine, with a password.
    LumoSInitialize();
    LumoSSetDataPath(dir.filePath(QStringLiteral("mgmt")).toUtf8().constData());
    LumoSSetDefaultPassword(kPassword);
    void* server = LumoSCreateServer(0);
    if (!server || LumoSStartServer(server) != LUMO_OK || LumoSBoundPort(server) == 0) {
        std::fprintf(stderr, "the management engine did not start\n");
        return 2;
    }
    const QUrl mgmtUrl(QStringLiteral("wss://127.0.0.1:%1").arg(LumoSBoundPort(server)));
    const Engine management{
        "management", mgmtUrl,
        [&](const QString& name, const QString& password) {
            return Ask(mgmtUrl, {{"type", "login"}, {"account", name}, {"password", password}});
        },
        [](const QJsonObject& r) {
            const QString error = r.value(QStringLiteral("error")).toString();
            if (r.value(QStringLiteral("result")).toInt(-1) == LUMO_OK) return Answer::Good;
            if (error.contains(QLatin1String("try again"))) return Answer::Unchecked;
            if (error.contains(QLatin1String("wrong account or password"))) return Answer::Checked;
            return Answer::Other;
        }};

    int status = 0;
    std::printf("%-11s %8s %9s %10s %11s %12s %10s\n", "engine", "seconds", "checked", "unchecked",
                "good logins", "good refused", "guesses/s");
    for (const Engine* e : {&event, &management}) {
        if (e->classify(e->login(QStringLiteral("mine"), QString::fromUtf8(kPassword))) != Answer::Good) {
            std::fprintf(stderr, "%s: the valid account cannot log in\n", e->name);
            status = 2;
            continue;
        }
        const Tally t = Run(*e, seconds);
        const double rate = t.checked / t.seconds;
        std::printf("%-11s %8.1f %9d %10d %11d %12d %10.2f\n", e->name, t.seconds, t.checked, t.unchecked, t.good,
                    t.goodRefused, rate);
        if (t.other > 0) std::fprintf(stderr, "%s: %d guesses had an answer of another kind\n", e->name, t.other);
        if (t.checked + t.unchecked == 0) status = 2;
        if (status == 0 && rate >= kGoal) status = 1;
    }
    std::printf("goal: under %.0f checked guess a second\n", kGoal);
    LumoSStopServer(server);
    LumoSReleaseServer(server);
    LumoSInvalidate();
    events.StopAndWait();
    if (parts == "both" && status != 2) {
        std::printf("\n");
        status = std::max(status, ManyAddresses(seconds, QCoreApplication::applicationFilePath()).Run());
    }
    return status;
}
