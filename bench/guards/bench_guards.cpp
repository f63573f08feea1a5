// Password guesses a second that the WebSocket engines check, with one valid account: a peer of
// this machine logs in once with the valid account, then for the given time alternates a wrong
// password at another name with a good login of the valid name (each on a connection of its
// own), as a guesser that owns one account would. Only the answers that checked the password
// count as guesses; refusals unchecked ("try again in ...") do not. Both engines run in this
// process over loopback, with the limits a start takes by default:
//   event:       the event engine with a security file holding one account;
//   management:  the management engine (TLS) with a password.
// Goal: under 1 checked guess a second for each. Exit status 1 when the goal is missed, 2 when
// the bench cannot run.
//
//   bench_guards [seconds per engine]      (default 10)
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
#include "eventengine.h"
#include "testsupport.h"

namespace {

const char kPassword[] = "bench-g00d";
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_guards [seconds per engine]\n");
        return 2;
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
    return status;
}
