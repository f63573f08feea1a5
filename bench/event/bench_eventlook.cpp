// How the engine's look over its pictures (every pictureLookMs while it runs) holds up a device,
// at 100 000 rows with pictures: a device sends an event every 20 ms for the given time and the
// slowest answer is taken, with no look during the run and with a look every 2 s, each run on a
// fresh engine on the same store. In both, 200 pictures no row names (old enough to go) are put
// in every 2 s, half a second before a look would come, so that every look removes some and both
// kinds of run have the same files written beside them: only the look differs (a start takes away
// what a run left). The runs come in pairs, one of each kind back to back, so that both meet
// about the same load of a shared machine (which kind goes first changes from pair to pair, so
// that a load that grows or falls over the run favours neither); each pair gives the ratio of its
// slowest answers, with looks / without, and the median of those ratios is judged, their range
// (the lowest and highest pair) shown beside it. Goal: the median at most 1.25; exit status 1 when
// it is missed, 2 when it cannot run. Since the slowest answer of a run moves with whatever else
// the machine does, the ratio of the pairs' 99th percentiles and the longest time one step of a
// look held the engine's thread (from the engine's log: what a look can add to an answer) are
// given too, and how long a whole look took from its start to its last removal.
//
//   build/bench/bench_eventlook [seconds per run [rows [pairs]]]      (default 12 100000 7)
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "LumoSEvent/LumoSEvent.h"
#include "VantelCore/VantelCore.h"
#include "eventengine.h"
#include "testsupport.h"

namespace {

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, received TEXT NOT NULL, "
    "time TEXT, device TEXT NOT NULL, kind TEXT, text TEXT, picture TEXT)";

QByteArray Jpeg() {
    QByteArray b(64, 'x');
    b[0] = char(0xFF);
    b[1] = char(0xD8);
    b[2] = char(0xFF);
    b[62] = char(0xFF);
    b[63] = char(0xD9);
    return b;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A store as the engine would have left it: `rows` events, each with its picture in today's
// folder (with the engine's mark).
bool Fill(const QString& dbFile, const QString& pic, int rows) {
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (!QDir().mkpath(pic + "/" + day) || !WriteFile(pic + "/" + day + "/.lumosevent-day", "mark\n")) return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
        db.setDatabaseName(dbFile);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec("PRAGMA journal_mode=WAL") && q.exec(kSchema) && db.transaction();
            q.prepare("INSERT INTO events (received, time, device, kind, text, picture) VALUES (?, ?, ?, ?, ?, ?)");
            const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
            const QByteArray jpeg = Jpeg();
            for (int i = 0; ok && i < rows; ++i) {
                const QString relative = QString("%1/000000000-%2.jpg").arg(day).arg(i + 1);
                ok = WriteFile(pic + "/" + relative, jpeg);
                q.addBindValue(now);
                q.addBindValue("2026-01-02T03:04:05");
                q.addBindValue("cam");
                q.addBindValue("motion");
                q.addBindValue("filled");
                q.addBindValue(relative);
                ok = ok && q.exec();
            }
            ok = ok && db.commit();
        }
    }
    QSqlDatabase::removeDatabase("fill");
    return ok;
}

// Pictures no row names, an hour old: the next look removes them.
void AddUnnamed(const QString& pic, int count, int* serial) {
    const QString day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (int i = 0; i < count; ++i) {
        QFile f(QString("%1/%2/000000001-%3.jpg").arg(pic, day).arg(900000000 + ++*serial));
        if (!f.open(QIODevice::ReadWrite)) continue;
        f.write(Jpeg());
        f.flush();  // written before its time is set
        f.setFileTime(old, QFileDevice::FileModificationTime);
    }
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
    }
    return true;
}

struct Run {
    double slowestMs = -1;
    double p99Ms = 0;
    int answered = 0;
};

// One engine on the store; a device sends an event every 20 ms for `seconds`.
Run Measure(const QString& dir, int seconds, int lookMs, int* serial) {
    Run run;
    lumose::EngineParams p = lumose::StartParams(0, 16, 30, 1000000, (dir + "/pic").toUtf8().constData(),
                                                 (dir + "/dbs").toUtf8().constData(), 0);
    p.port = vt::ReservePort();
    p.pictureLookMs = lookMs;
    p.eventsPerSecond = p.eventBurst = 1000;
    // No accounts: the engine serves this machine's peers only, whatever the work path holds.
    p.securityFile = dir + "/no-security.xml";
    {
        const quint16 port = p.port;
        lumose::EventEngine engine(p);
        if (!engine.StartAndWait()) return run;
        QWebSocket ws;
        QList<QJsonObject> replies;
        QObject::connect(&ws, &QWebSocket::textMessageReceived,
                         [&](const QString& t) { replies << QJsonDocument::fromJson(t.toUtf8()).object(); });
        ws.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        if (!WaitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }, 10000)) return run;
        ws.sendTextMessage(R"({"msg":"register","name":"cam","type":0})");
        if (!WaitFor([&] { return !replies.isEmpty(); }, 10000)) return run;
        std::vector<double> ms;
        QElapsedTimer all;
        all.start();
        const qint64 addEveryMs = 2000;
        qint64 nextAddMs = addEveryMs - 500;  // before a look, when there are looks
        while (all.elapsed() < qint64(seconds) * 1000) {
            if (all.elapsed() >= nextAddMs) {
                AddUnnamed(dir + "/pic", 200, serial);
                nextAddMs += addEveryMs;
            }
            const int before = replies.size();
            QElapsedTimer t;
            t.start();
            ws.sendTextMessage(R"({"msg":"event","kind":"motion","text":"every 20 ms"})");
            if (!WaitFor([&] { return replies.size() > before; }, 30000)) break;
            ms.push_back(t.nsecsElapsed() / 1e6);
            const qint64 rest = 20 - t.elapsed();
            if (rest > 0) WaitFor([&] { return false; }, int(rest));
        }
        ws.close();
        std::sort(ms.begin(), ms.end());
        if (!ms.empty()) {
            run.slowestMs = ms.back();
            run.p99Ms = ms[std::min(ms.size() - 1, size_t(ms.size() * 0.99))];
            run.answered = int(ms.size());
        }
        return run;
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 12;
    const int rows = argc > 2 ? QByteArray(argv[2]).toInt() : 100000;
    const int pairs = argc > 3 ? QByteArray(argv[3]).toInt() : 7;
    if (seconds <= 0 || rows <= 0 || pairs <= 0) {
        std::fprintf(stderr, "usage: bench_eventlook [seconds per run [rows [pairs]]]\n");
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    QDir().mkpath(dir.filePath("dbs"));
    // The engine's lines (each look's removals and its longest step among them) go to a log here.
    VantelDBG_SetLevelMask(0xffffffff, 7);
    const QString logPath = dir.filePath("engine.log");
    VantelDBG_SetLogFile(logPath.toStdString());
    QElapsedTimer t;
    t.start();
    if (!Fill(QString::fromStdString(LumoSEDatabaseFile(dir.filePath("dbs").toUtf8().constData())),
              dir.filePath("pic"), rows)) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 2;
    }
    std::printf("%d rows with pictures made in %.1f s; %d pairs of runs of %d s\n", rows, t.elapsed() / 1000.0, pairs,
                seconds);
    int serial = 0;
    std::vector<double> ratios, p99Ratios;
    std::printf("%-6s %-18s %9s %10s %8s   %-18s %9s %10s %8s   %7s %7s\n", "pair", "first", "answers", "slowest",
                "p99", "second", "answers", "slowest", "p99", "ratio", "p99 r.");
    for (int i = 0; i < pairs; ++i) {
        Run runs[2];  // [0] without looks, [1] with
        const bool looksFirst = i % 2 == 1;
        for (const bool looks : {looksFirst, !looksFirst}) {
            runs[looks] = Measure(dir.path(), seconds, looks ? 2000 : 3600 * 1000, &serial);
            if (runs[looks].slowestMs <= 0) {
                std::fprintf(stderr, "the device was not served\n");
                return 2;
            }
        }
        const Run& first = runs[looksFirst];
        const Run& second = runs[!looksFirst];
        ratios.push_back(runs[1].slowestMs / runs[0].slowestMs);
        p99Ratios.push_back(runs[1].p99Ms / std::max(0.001, runs[0].p99Ms));
        std::printf("%-6d %-18s %9d %7.1f ms %5.1f ms   %-18s %9d %7.1f ms %5.1f ms   %7.2f %7.2f\n", i + 1,
                    looksFirst ? "a look every 2 s" : "no look", first.answered, first.slowestMs, first.p99Ms,
                    looksFirst ? "no look" : "a look every 2 s", second.answered, second.slowestMs, second.p99Ms,
                    ratios.back(), p99Ratios.back());
        std::fflush(stdout);
    }
    int looks = 0, longestStep = -1;
    std::vector<double> lookSeconds;
    {
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            static const QRegularExpression step(
                QStringLiteral("in \\d+ steps of at most (\\d+) ms[^\n]*?(?:the look took ([\\d.]+) s)?\\)"));
            for (auto it = step.globalMatch(QString::fromUtf8(log.readAll())); it.hasNext(); ++looks) {
                const QRegularExpressionMatch m = it.next();
                longestStep = std::max(longestStep, m.captured(1).toInt());
                if (!m.captured(2).isEmpty()) lookSeconds.push_back(m.captured(2).toDouble());
            }
        }
    }
    std::printf("%d looks removed pictures; the longest step of one held the engine's thread %d ms\n", looks,
                longestStep);
    if (!lookSeconds.empty())
        std::printf("a whole look (its rows read, folders listed and compared, pictures removed) took %.1f s "
                    "(median), %.1f s at most\n",
                    Median(lookSeconds), *std::max_element(lookSeconds.begin(), lookSeconds.end()));
    const double ratio = Median(ratios);
    std::printf("slowest answer with looks / without, per pair: median %.2f of %d pairs, range %.2f-%.2f; "
                "99th percentile: median %.2f, range %.2f-%.2f\n",
                ratio, pairs, *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), Median(p99Ratios),
                *std::min_element(p99Ratios.begin(), p99Ratios.end()),
                *std::max_element(p99Ratios.begin(), p99Ratios.end()));
    std::printf("goal: median ratio of the slowest answers at most 1.25: %s\n", ratio <= 1.25 ? "met" : "MISSED");
    return ratio <= 1.25 ? 0 : 1;
}
