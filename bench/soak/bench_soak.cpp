// The three consoles left running, first idle and then under a steady load, their resident memory
// sampled: after a warm-up, how fast each one grows, in MB per 10 minutes (the least-squares slope
// of the samples). A console meant to run for months must not grow with time. Goal: under 0.1 MB
// per 10 minutes for every console in every phase. Its open file descriptors and threads are
// sampled too: a console that keeps one more now and then stops once it reaches its limits. Goal:
// the mean of the last quarter of those samples at most 16 descriptors and 2 threads above the
// mean of the first quarter. Exit status 1 when a goal is missed, 2 when the bench cannot run.
//
// Each console runs from a copy of the build's programs on a demo storage under a virtual X
// server, as an operator would leave it. The load, as the consoles meet it in use: 8 event devices
// at 20 events a second each (every 25th with a picture), 50 management clients that log in, stay
// a second and leave, and 150 recording requests a second (searches, disk and channel lists).
//
//   bench_soak [minutes per phase (30)] [warm-up seconds (120)] [idle|load|both (both)]
//   VANTEL_SOAK_WRAP="VantelServer=heaptrack" runs that console under a heap profiler; the memory
//   sampled is the console's own (found among the tool's descendants by name), and at the end the
//   console is asked to end so that the tool writes out its data.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "VantelInfraAPI/vantelutility.h"
#include "e2esupport.h"

namespace {

const char kPassword[] = "soak-pw";
const int kSampleMs = 10000;

struct Console {
    QString name;
    quint16 port = 0;
    QProcess* proc = nullptr;
    qint64 pid = 0;  // the console itself; under a wrapping tool, the tool's descendant of that name
};

// The process named `name` among the descendants of `root` (a tool that wraps a console, such as
// a heap profiler's launcher script, starts it as its child or grandchild); 0 when there is none.
qint64 DescendantNamed(qint64 root, const QString& name) {
    std::vector<qint64> frontier{root};
    for (int depth = 0; depth < 4 && !frontier.empty(); ++depth) {
        std::vector<qint64> next;
        for (qint64 parent : frontier) {
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
            if (!children.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& id : children.readAll().split(' ')) {
                const qint64 pid = id.trimmed().toLongLong();
                if (pid <= 0) continue;
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll().trimmed()) == name.left(15))
                    return pid;
                next.push_back(pid);
            }
        }
        frontier.swap(next);
    }
    return 0;
}

// Ends the consoles: a console under a tool is asked to end first, so that the tool writes out
// what it gathered, then whatever still runs is killed.
void EndConsoles(const std::vector<Console>& consoles, QList<QProcess*>* procs) {
    for (const Console& c : consoles)
        if (c.proc && c.pid > 0 && c.pid != c.proc->processId()) kill(pid_t(c.pid), SIGTERM);
    for (const Console& c : consoles)
        if (c.proc && c.pid > 0 && c.pid != c.proc->processId()) c.proc->waitForFinished(60000);
    e2e::EndAll(procs);
}

// Entries of a process's /proc folder (`fd`: its open descriptors, `task`: its threads); -1 when
// it is gone.
int ProcEntries(qint64 pid, const char* folder) {
    QDir dir(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(folder)));
    return dir.exists() ? int(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) : -1;
}

// How far the mean of the last quarter of `v` lies above that of the first.
double QuarterGrowth(const std::vector<int>& v) {
    const size_t q = v.size() / 4;
    if (q == 0) return 0;
    double first = 0, last = 0;
    for (size_t i = 0; i < q; ++i) first += v[i], last += v[v.size() - 1 - i];
    return (last - first) / double(q);
}

// Least-squares slope of (seconds, kB) in MB per 10 minutes.
double SlopeMbPer10Min(const std::vector<std::pair<double, double>>& s) {
    if (s.size() < 3) return 0;
    double mx = 0, my = 0;
    for (const auto& p : s) mx += p.first, my += p.second;
    mx /= s.size(), my /= s.size();
    double num = 0, den = 0;
    for (const auto& p : s) num += (p.first - mx) * (p.second - my), den += (p.first - mx) * (p.first - mx);
    return den > 0 ? num / den * 600.0 / 1024.0 : 0;
}

// The steady load of one phase; everything runs on the bench's event loop.
class Load : public QObject {
public:
    Load(quint16 eventPort, quint16 mgmtPort, quint16 recPort) : m_event(eventPort), m_mgmt(mgmtPort), m_rec(recPort) {}

    void Start() {
        for (int i = 0; i < 8; ++i) StartDevice(i);
        // The clients come one after another, as people do: the engine turns away an address with
        // many connections that have not logged in yet.
        for (int i = 0; i < 50; ++i) QTimer::singleShot(40 * i, this, [this, i] { StartClient(i); });
        auto* requests = new QTimer(this);
        connect(requests, &QTimer::timeout, this, [this] {
            for (int i = 0; i < 3; ++i) Request();
        });
        requests->start(20);
    }
    void Stop() {
        m_stopping = true;
        const QObjectList sockets = children();
        qDeleteAll(sockets);
    }
    qint64 events = 0, logins = 0, requests = 0, failures = 0;

private:
    void StartDevice(int i) {
        if (m_stopping) return;
        auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        auto* tick = new QTimer(ws);
        auto sent = std::make_shared<qint64>(0);
        connect(ws, &QWebSocket::connected, ws, [ws, i, tick] {
            ws->sendTextMessage(QJsonDocument(QJsonObject{{"msg", "register"}, {"name", QStringLiteral("soak-%1").arg(i)},
                                                          {"type", 0}})
                                    .toJson(QJsonDocument::Compact));
            tick->start(50);
        });
        connect(ws, &QWebSocket::textMessageReceived, ws, [this](const QString& text) {
            const QString msg = QJsonDocument::fromJson(text.toUtf8()).object().value("msg").toString();
            if (msg == QLatin1String("stored")) ++events;
            else if (msg != QLatin1String("registered")) ++failures;
        });
        connect(tick, &QTimer::timeout, ws, [this, ws, sent] {
            QJsonObject o{{"msg", "event"}, {"time", QDateTime::currentDateTime().toString(Qt::ISODate)},
                          {"kind", "motion"}, {"text", QStringLiteral("soak event %1").arg(*sent)}};
            if (++*sent % 25 == 0) o.insert("picture", QString::fromLatin1(Picture().toBase64()));
            ws->sendTextMessage(QJsonDocument(o).toJson(QJsonDocument::Compact));
        });
        connect(ws, &QWebSocket::disconnected, ws, [this, ws, i] {
            if (m_stopping) return;
            ++failures;
            ws->deleteLater();
            QTimer::singleShot(1000, this, [this, i] { StartDevice(i); });
        });
        ws->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_event)));
    }

    void StartClient(int i) {
        if (m_stopping) return;
        auto* ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
        cfg.setPeerVerifyMode(QSslSocket::VerifyNone);
        ws->setSslConfiguration(cfg);
        connect(ws, &QWebSocket::connected, ws, [ws, i] {
            ws->sendTextMessage(QStringLiteral("{\"type\":\"login\",\"account\":\"soak%1\",\"password\":\"%2\"}")
                                    .arg(i)
                                    .arg(QLatin1String(kPassword)));
        });
        connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString& text) {
            if (QJsonDocument::fromJson(text.toUtf8()).object().value("result").toInt(-1) == 0)
                ++logins;
            else
                ++failures;
            QTimer::singleShot(1000, ws, [ws] { ws->close(); });
        });
        connect(ws, &QWebSocket::disconnected, ws, [this, ws, i] {
            ws->deleteLater();
            if (!m_stopping) QTimer::singleShot(100, this, [this, i] { StartClient(i); });
        });
        ws->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_mgmt)));
    }

    void Request() {
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_rec);
        QNetworkReply* reply = nullptr;
        switch (m_next++ % 3) {
        case 0: {
            QNetworkRequest r(QUrl(base + QStringLiteral("/api/v1/search")));
            r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            reply = m_net.post(r, QByteArray(R"({"start":"2000-01-01T00:00:00","end":"2060-01-01T00:00:00",)"
                                             R"("channelMask":["0xF"],"streamType":0})"));
            break;
        }
        case 1:
            reply = m_net.get(QNetworkRequest(QUrl(base + QStringLiteral("/api/v1/disks"))));
            break;
        default:
            reply = m_net.get(QNetworkRequest(QUrl(base + QStringLiteral("/api/v1/channels"))));
            break;
        }
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            if (reply->error() == QNetworkReply::NoError) ++requests;
            else ++failures;
            reply->deleteLater();
        });
    }

    // A picture of a few kB with the marks of a JPEG file (the engine stores pictures as given).
    static const QByteArray& Picture() {
        static const QByteArray jpeg = QByteArray::fromHex("FFD8FFE000104A46494600010100000100010000") +
                                       QByteArray(4000, '\x55') + QByteArray::fromHex("FFD9");
        return jpeg;
    }

    quint16 m_event, m_mgmt, m_rec;
    QNetworkAccessManager m_net;
    int m_next = 0;
    bool m_stopping = false;
};

struct Phase {
    QString name;
    std::map<QString, std::vector<std::pair<double, double>>> samples;  // console -> (s, kB)
    std::map<QString, std::vector<int>> fds, threads;                     // console -> counts
};

bool WaitPort(quint16 port, QProcess* p) {
    return vt::WaitUntil([&] { return vt::CanConnect(port, 200) || p->state() != QProcess::Running; }, 60000) &&
           p->state() == QProcess::Running;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int minutes = argc > 1 ? atoi(argv[1]) : 30;
    const int warmup = argc > 2 ? atoi(argv[2]) : 120;
    const QString which = argc > 3 ? QString::fromLatin1(argv[3]) : QStringLiteral("both");
    if (minutes <= 0 || warmup < 0 || (which != "idle" && which != "load" && which != "both")) {
        fprintf(stderr, "usage: bench_soak [minutes per phase] [warm-up seconds] [idle|load|both]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("VANTEL_BIN_DIR")) qputenv("VANTEL_BIN_DIR", VANTEL_BIN_DIR_DEFAULT);
    // Read before the variables of other runs are cleared, which takes every VANTEL_ one.
    const QStringList wrap = qEnvironmentVariable("VANTEL_SOAK_WRAP").split(QLatin1Char('='));
    e2e::ClearForeignVariables();

    e2e::ProgramCopy copy;
    if (!copy.MakeCopy({"KestoServer", "PavoServer", "VantelServer"})) {
        fprintf(stderr, "cannot copy the programs from %s\n", qgetenv("VANTEL_BIN_DIR").constData());
        return 2;
    }
    QProcess demo;
    demo.start(QStringLiteral("bash"), {QStringLiteral(VANTEL_SOURCE_DIR "/scripts/make_demo_storage.sh"), copy.prog});
    if (!demo.waitForFinished(600000) || demo.exitCode() != 0) {
        fprintf(stderr, "the demo storage was not made: %s\n", demo.readAllStandardError().constData());
        return 2;
    }
    std::vector<Console> consoles = {{"KestoServer", vt::ReservePort()},
                                     {"PavoServer", vt::ReservePort()},
                                     {"VantelServer", vt::ReservePort()}};
    const QByteArray lang = "\n[skin]\nlanguage=English\n";
    copy.WriteProgramFile("kestoconfig.ini", "port=" + QByteArray::number(consoles[0].port) + "\nHDDFull=0\n" + lang);
    copy.WriteProgramFile("PavoServer.ini", "port=" + QByteArray::number(consoles[1].port) + "\n\n[EventHost]\nPathDbs=" +
                                                copy.root.filePath("dbs").toUtf8() + "\nPathPic=" +
                                                copy.root.filePath("pic").toUtf8() + "\n" + lang);
    copy.WriteProgramFile("VantelServer.ini", "[PgConfigData]\nport=" + QByteArray::number(consoles[2].port) +
                                                  "\nrunstartup=false\n\n[info]\npwd=" +
                                                  VantelUtility::EncryptStringEx(kPassword).toUtf8() + "\n" + lang);
    QDir().mkpath(copy.root.filePath("dbs"));
    QDir().mkpath(copy.root.filePath("pic"));

    e2e::Xvfb xvfb;
    const QString display = xvfb.Start();
    if (display.isEmpty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 2;
    }
    QList<QProcess*> procs;
    for (Console& c : consoles) {
        c.proc = new QProcess;
        c.proc->setProcessEnvironment(copy.Environment(display, QStringLiteral("bench-soak-%1").arg(getpid())));
        c.proc->setStandardOutputFile(QProcess::nullDevice());
        c.proc->setStandardErrorFile(copy.root.filePath(c.name + ".err"));
        // VANTEL_SOAK_WRAP="<console>=<program>" runs that console under a tool (a heap profiler).
        const bool wrapped = wrap.size() == 2 && wrap[0] == c.name;
        if (wrapped)
            c.proc->start(wrap[1], {copy.prog + QLatin1Char('/') + c.name});
        else
            c.proc->start(copy.prog + QLatin1Char('/') + c.name, QStringList());
        procs << c.proc;
        if (!c.proc->waitForStarted(30000) || !WaitPort(c.port, c.proc)) {
            fprintf(stderr, "%s did not serve its port %u\n", qPrintable(c.name), unsigned(c.port));
            EndConsoles(consoles, &procs);
            return 2;
        }
        // Under a tool the memory sampled is the console's own, not the launcher's.
        c.pid = wrapped ? DescendantNamed(c.proc->processId(), c.name) : c.proc->processId();
        if (c.pid <= 0) {
            fprintf(stderr, "%s was not found under %s\n", qPrintable(c.name), qPrintable(wrap[1]));
            EndConsoles(consoles, &procs);
            return 2;
        }
    }

    QStringList phases;
    if (which != "load") phases << "idle";
    if (which != "idle") phases << "load";
    std::vector<Phase> results;
    for (const QString& name : phases) {
        Phase phase;
        phase.name = name;
        std::unique_ptr<Load> load;
        if (name == "load") {
            load = std::make_unique<Load>(consoles[1].port, consoles[2].port, consoles[0].port);
            load->Start();
        }
        fprintf(stderr, "%s: %d s warm-up, then %d min sampled every %d s\n", qPrintable(name), warmup, minutes,
                kSampleMs / 1000);
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer sampler;
        bool alive = true;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            const double t = clock.elapsed() / 1000.0;
            if (t >= warmup)
                for (const Console& c : consoles) {
                    const long kb = vt::RssKb(c.pid);
                    if (kb < 0) alive = false;
                    phase.samples[c.name].push_back({t, double(kb)});
                    phase.fds[c.name].push_back(ProcEntries(c.pid, "fd"));
                    phase.threads[c.name].push_back(ProcEntries(c.pid, "task"));
                }
            if (!alive || t >= warmup + minutes * 60.0) loop.quit();
        });
        sampler.start(kSampleMs);
        loop.exec();
        if (load) {
            fprintf(stderr, "load: %lld events, %lld logins, %lld recording requests answered, %lld failures\n",
                    load->events, load->logins, load->requests, load->failures);
            load->Stop();
        }
        results.push_back(phase);
        if (!alive) {
            fprintf(stderr, "a console ended during the %s phase\n", qPrintable(name));
            EndConsoles(consoles, &procs);
            return 1;
        }
    }
    EndConsoles(consoles, &procs);
    xvfb.Stop();

    bool met = true;
    // The halves' slopes too: a bounded cache or the allocator's arenas fill early and then level
    // off, so the second half tells whether the growth goes on.
    printf("%-6s %-13s %10s %10s %16s %12s %12s\n", "phase", "console", "first MB", "last MB", "MB per 10 min",
           "1st half", "2nd half");
    for (const Phase& p : results)
        for (const Console& c : consoles) {
            const auto& s = p.samples.at(c.name);
            const double slope = SlopeMbPer10Min(s);
            const auto mid = s.begin() + std::ptrdiff_t(s.size() / 2);
            const double first = SlopeMbPer10Min({s.begin(), mid}), second = SlopeMbPer10Min({mid, s.end()});
            met = met && slope < 0.1;
            printf("%-6s %-13s %10.1f %10.1f %16.3f %12.3f %12.3f%s\n", qPrintable(p.name), qPrintable(c.name),
                   s.empty() ? 0 : s.front().second / 1024, s.empty() ? 0 : s.back().second / 1024, slope, first,
                   second, slope < 0.1 ? "" : "  over the goal of 0.1");
        }
    // Descriptors and threads: first and last sample, the most seen, and the quarters' growth.
    printf("\n%-6s %-13s %22s %8s %22s %8s\n", "phase", "console", "descriptors first/last/max", "growth",
           "threads first/last/max", "growth");
    for (const Phase& p : results)
        for (const Console& c : consoles) {
            const auto& fds = p.fds.at(c.name);
            const auto& threads = p.threads.at(c.name);
            if (fds.empty()) continue;
            const double fdGrowth = QuarterGrowth(fds), threadGrowth = QuarterGrowth(threads);
            const bool within = fdGrowth <= 16 && threadGrowth <= 2;
            met = met && within;
            printf("%-6s %-13s %8d/%6d/%6d %8.1f %8d/%6d/%6d %8.1f%s\n", qPrintable(p.name), qPrintable(c.name),
                   fds.front(), fds.back(), *std::max_element(fds.begin(), fds.end()), fdGrowth, threads.front(),
                   threads.back(), *std::max_element(threads.begin(), threads.end()), threadGrowth,
                   within ? "" : "  over the goal");
        }
    return met ? 0 : 1;
}
