// VantelPlayer as a process under a virtual X server, driven through its control socket: two
// files in two views, pause, frame step, speed, seek, a snapshot of the video's size, a stream
// from a local RTSP server, quit; the next start shows the same list; a second instance is
// refused with -1. Under a window manager, driven with the pointer and keys: its dialogs and tips
// open centred over it and stay above it, and a seek on a paused view leaves it paused and its
// play button saying so. Each run has a temporary copy of the program directory and folders of
// its own.
#include <QtNetwork>
#include <QtTest>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "e2esupport.h"

using vt::WaitUntil;

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// An H.264 MPEG-TS record with a key frame every second (the engine's own record format).
bool makeRecord(const QString& path, int seconds) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess ff;
    ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                        "-t", QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f",
                        "mpegts", path});
    return ff.waitForFinished(60000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0;
}

double probeSeconds(const QString& path) {
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return -1;
    return probe.readAllStandardOutput().trimmed().toDouble();
}

// A clip to make: its file, its length and, where a case needs to know it, the time it was
// recorded (UTC, ISO 8601; else the file's own time, when it was made).
struct Clip {
    Clip(const QString& path, int seconds, const QString& recorded = QString())
        : path(path), seconds(seconds), recorded(recorded) {}
    QString path;
    int seconds = 0;
    QString recorded;
};

// The time the locate cases' clip was recorded: the player shows its times from it, and the
// keys that step a minute on must not meet the end of an hour (a time field does not carry a
// minute past 59 over to the hour, so a clip made at hh:59 would be left on that minute).
const QString kLocateClipRecorded = QStringLiteral("2026-03-14T10:20:00Z");

// Makes the clips side by side; true when every one was made.
bool makeClips(const QList<Clip>& clips) {
    std::vector<std::unique_ptr<QProcess>> running;
    for (const Clip& clip : clips) {
        QStringList args{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=320x240:rate=25", "-t", QString::number(clip.seconds), "-c:v",
                         "mpeg4", "-q:v", "5"};
        if (!clip.recorded.isEmpty()) args << "-metadata" << "creation_time=" + clip.recorded;
        running.push_back(std::make_unique<QProcess>());
        running.back()->start("ffmpeg", args << clip.path);
    }
    bool ok = true;
    for (const auto& ff : running)
        ok = ff->waitForFinished(120000) && ff->exitStatus() == QProcess::NormalExit && ff->exitCode() == 0 && ok;
    return ok;
}

}  // namespace

class TestVantelPlayerE2E : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    QString prog, control, display;
    e2e::Xvfb xvfb;
    e2e::WindowManager wm;
    QList<QProcess*> procs;
    // The scripted answer to the player's tips; empty: they wait for the operator.
    QString reply = "ok";

    QProcessEnvironment environment() const {
        QProcessEnvironment env = e2e::CleanEnvironment();
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", root.filePath("home"));
        env.insert("XDG_CONFIG_HOME", root.filePath("config"));
        env.insert("XDG_DATA_HOME", root.filePath("data"));
        env.insert("XDG_CACHE_HOME", root.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
        env.insert("TMPDIR", root.filePath("tmp"));
        env.insert("VANTEL_LOG_DIR", root.filePath("logs"));
        env.insert("VANTEL_INSTANCE_SCOPE", QString("tst_vantelplayer_e2e-%1").arg(getpid()));
        env.insert("VANTEL_UI_LOG", root.filePath("ui.log"));
        if (reply.isEmpty())
            env.remove("VANTEL_UI_REPLY");
        else
            env.insert("VANTEL_UI_REPLY", reply);
        env.insert("VANTEL_PLAYER_CONTROL", control);
        // The fixture tree that presents a folder as a removable drive bearing a recorder disk.
        env.insert("LUMO_DISK_SYSFS_ROOT", root.filePath("fixture/sys"));
        env.insert("LUMO_DISK_MOUNTINFO", root.filePath("fixture/mountinfo"));
        // Its drive is a folder: the read-only check of a marked drive runs a stand-in, not fsck.
        env.insert("LUMO_DISK_CHECKER", "/bin/true");
        return env;
    }

    QProcess* start(const QStringList& args = {}) {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(environment());
        p->setWorkingDirectory(root.path());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(prog + "/VantelPlayer", args);
        procs << p;
        p->waitForStarted(30000);
        return p;
    }

    // One command, one answer line.
    QString ask(const QString& command, int ms = 15000) { return e2e::AskPlayer(control, command, ms); }
    QJsonObject state(int view) { return QJsonDocument::fromJson(ask(QString("state %1").arg(view)).toUtf8()).object(); }
    bool connectable() { return e2e::PlayerAnswers(control); }

    // A widget of the player's open modal dialog, else of its window, as the control socket tells it.
    QJsonObject widget(const QString& name) { return QJsonDocument::fromJson(ask("widget " + name).toUtf8()).object(); }
    static QRect rectOf(const QJsonObject& o) {
        return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("w").toInt(), o.value("h").toInt());
    }
    QPoint centreOf(const QString& name) { return rectOf(widget(name)).center(); }
    static QString text(const QRect& r) {
        return QString("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    }
    // Centred over the other, give or take the rounding of both centres.
    static bool centredOver(const QRect& inner, const QRect& outer) {
        const QPoint d = inner.center() - outer.center();
        return inner.isValid() && qAbs(d.x()) <= 2 && qAbs(d.y()) <= 2;
    }
    // The one window of the player's that the window manager shows as transient for owner; 0
    // while there is none (or more than one).
    static unsigned long windowOver(e2e::XSession& x, qint64 pid, unsigned long owner) {
        unsigned long found = 0;
        for (unsigned long w : x.ManagedWindows(pid)) {
            if (x.TransientFor(w) != owner) continue;
            if (found) return 0;
            found = w;
        }
        return found;
    }
    // Clicks a field of the open dialog (window) and, once both the server and the player give
    // it the keyboard, types into it (after selecting what it holds).
    void typeInto(e2e::XSession& x, unsigned long window, const QString& field, const QByteArray& keys) {
        x.Click(centreOf(field));
        // The window manager holds a click on a window until it has looked at it (it focuses and
        // raises on a click), while keys go straight to the focused window: on a busy machine,
        // keys typed at once reach the field before the click does, and the click then moves the
        // cursor they were meant to follow. Typed once the window manager has let the click go.
        QVERIFY(x.WindowManagerRoundTrip());
        QVERIFY2(WaitUntil([&]() { return x.InputFocus() == window && widget(field).value("focus").toBool(); }, 30000),
                 qPrintable(QString("keyboard at %1, not %2; ").arg(x.InputFocus()).arg(window) + ask("widget " + field)));
        x.Key(e2e::XSession::kLetterA, e2e::XSession::kControl);
        x.Type(keys);
    }
    // The seconds of view 0, -1 when unknown.
    double seconds() { return state(0).value("time").toDouble(-1); }

    // The player under the window manager as the operator sees it: the X session, the player's
    // process and its window.
    struct OnScreen {
        e2e::XSession x;
        QProcess* player = nullptr;
        unsigned long main = 0;
        qint64 pid = 0;
    };

    // The player under the window manager, playing a 90 s file in its one view, its window moved
    // away from the screen's centre (a dialog centred on the screen is then not centred over it).
    void playUnderWindowManager(OnScreen& s) {
        const QString file = root.filePath("media/ninety.mp4");
        QVERIFY(QFileInfo::exists(file) || makeClips({{file, 90, kLocateClipRecorded}}));
        e2e::XSession& x = s.x;
        QVERIFY(wm.Start(display, root.filePath("home")));
        QVERIFY(x.Open(display));
        s.player = start();
        QVERIFY(WaitUntil([&]() { return connectable() || s.player->state() != QProcess::Running; }, 30000));
        QCOMPARE(s.player->state(), QProcess::Running);
        QCOMPARE(ask("split 1"), QString("ok"));
        QCOMPARE(ask("open 0 " + file), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(0).value("open").toBool(); }, 30000));
        s.pid = s.player->processId();
        unsigned long* main = &s.main;
        // Its one window that belongs to no other.
        QVERIFY(WaitUntil([&]() {
            *main = 0;
            for (unsigned long w : x.ManagedWindows(s.pid)) {
                if (x.TransientFor(w)) continue;
                if (*main) return false;
                *main = w;
            }
            return *main != 0;
        }, 30000));
        const QRect placed = x.ScreenRect(*main);
        const QPoint away(40, 50);
        x.Move(*main, away);
        // Moved for the server and for the player itself.
        QVERIFY2(WaitUntil([&]() {
            const QRect r = x.ScreenRect(*main);
            return r.topLeft() != placed.topLeft() && rectOf(widget("MainWindow")) == r;
        }, 30000), qPrintable(text(x.ScreenRect(*main)) + " / " + text(rectOf(widget("MainWindow")))));
        QVERIFY2(!centredOver(x.ScreenRect(*main), QRect(0, 0, 1600, 1000)), qPrintable(text(x.ScreenRect(*main))));
    }

    // Opens the locate dialog of view 0 from its menu and, once the window manager shows it,
    // enters seconds in it with the keys (and Return); dialog: its window.
    void locateByKeys(OnScreen& s, const QByteArray& seconds, unsigned long* dialog) {
        QCOMPARE(ask("menu view 0 local_time_stamp"), QString("ok"));
        QVERIFY(WaitUntil([&]() {
            *dialog = windowOver(s.x, s.pid, s.main);
            return *dialog && ask("modal") == "LocateByTimeStamp";
        }, 30000));
        typeInto(s.x, *dialog, "lineEdit", seconds);
        if (QTest::currentTestFailed()) return;
        s.x.Key(kReturn);
    }

    static constexpr unsigned long kReturn = 0xff0d, kTab = 0xff09, kUp = 0xff52, kDown = 0xff54, kEnd = 0xff57;

    // The locate dialog's time field: the time it shows, and the part of it (0 the year to 5 the
    // second) its keys step.
    QDateTime shownTime() {
        return QDateTime::fromString(widget("dateTimeEdit").value("text").toString(), "yyyy/MM/dd HH:mm:ss");
    }
    int shownSection() { return widget("dateTimeEdit").value("section").toInt(-1); }
    // A key pressed in the time field, and the field once it has taken it: each key waits for the
    // one before it, so that none is taken in another order or another part than the operator's.
    void keyInTimeField(e2e::XSession& x, unsigned long key, const std::function<bool()>& taken, const char* what) {
        x.Key(key);
        QVERIFY2(WaitUntil(taken, 30000), qPrintable(QString(what) + ": " + ask("widget dateTimeEdit")));
    }
    // The operator's click on the year of the time field, once both the server and the player give
    // the dialog the keyboard. The keys first take the field to its last part, so that the click is
    // seen to have landed before anything is typed behind it (a busy window manager holds a click
    // until it has looked at it, while keys go straight to the focused window).
    void clickTheYear(e2e::XSession& x, unsigned long dialog) {
        QVERIFY2(WaitUntil([&]() { return x.InputFocus() == dialog && widget("dateTimeEdit").value("focus").toBool(); },
                           30000),
                 qPrintable(QString("keyboard at %1, not %2; ").arg(x.InputFocus()).arg(dialog) +
                            ask("widget dateTimeEdit")));
        keyInTimeField(x, kEnd, [&]() { return shownSection() == 5; }, "End to the second");
        if (QTest::currentTestFailed()) return;
        // At the start of its text, whichever way the field aligns it: the year.
        const QRect editor = rectOf(widget("dateTimeEdit").value("editor").toObject());
        QVERIFY2(editor.isValid(), qPrintable(ask("widget dateTimeEdit")));
        x.Click(QPoint(editor.left() + 1, editor.center().y()));
        QVERIFY2(WaitUntil([&]() { return shownSection() == 0; }, 30000),
                 qPrintable("the click on the year: " + ask("widget dateTimeEdit")));
    }

    // Starts the RTSP test server on a 30 s H.264 TS, at the mount "/live" of a port of this
    // test's own; the port, or 0 (the test failed) when it does not come up.
    int startStreamServer(QProcess** server) {
        const QString ts = root.filePath("media/stream.ts");
        if (!QFileInfo::exists(ts)) {
            QProcess ff;
            ff.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=320x240:rate=25", "-t", "30", "-c:v", "libx264", "-preset", "ultrafast",
                                "-g", "25", "-pix_fmt", "yuv420p", "-f", "mpegts", ts});
            if (!ff.waitForFinished(60000) || ff.exitCode() != 0) {
                QFile::remove(ts);
                return 0;
            }
        }
        auto* p = new QProcess(this);
        procs << p;
        *server = p;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A port of this test's own: the script's "0" would pick one that another test may take.
        const quint16 reserved = vt::ReservePort();
        p->start("/usr/bin/python3", {streamScript(), ts, "--port", QString::number(reserved), "--mount", "/live"});
        if (!p->waitForStarted(10000)) return 0;
        int port = 0;
        WaitUntil([&]() {
            while (p->canReadLine()) {
                const QByteArray line = p->readLine().trimmed();
                if (line.startsWith("READY ")) port = line.mid(6).toInt();
            }
            return port > 0 || p->state() != QProcess::Running;
        }, 30000);
        return port;
    }

    static QString streamScript() { return qEnvironmentVariable("VANTEL_SOURCE_DIR") + "/tests/e2e/rtsp_server.py"; }

private slots:
    void initTestCase() {
        VT_REQUIRE(e2e::Xvfb::Installed(), "Xvfb is not installed");
        VT_REQUIRE(vt::HaveTool("ffmpeg") && vt::HaveTool("ffprobe"), "ffmpeg is not installed");
        QVERIFY2(QFileInfo::exists(streamScript()), qPrintable(streamScript()));
        QVERIFY(root.isValid());
        QVERIFY(e2e::MakePlayerCopy(root, &prog, &control));

        // The clips the cases play, made once and side by side.
        QVERIFY(QDir().mkpath(root.filePath("media")));
        QVERIFY(makeClips({{root.filePath("media/a.mp4"), 90},
                           {root.filePath("media/b.mp4"), 90},
                           {root.filePath("media/ninety.mp4"), 90, kLocateClipRecorded},
                           {root.filePath("media/c.mp4"), 3},
                           {root.filePath("media/d.mp4"), 3}}));

        // Room to move the player away from the screen's centre.
        display = xvfb.Start("1600x1000x24");
        QVERIFY2(!display.isEmpty(), "Xvfb did not report a display");
    }

    void cleanup() {
        e2e::EndAll(&procs);
        wm.Stop();
        reply = "ok";
    }
    void cleanupTestCase() { xvfb.Stop(); }

    void playsControlsAndKeepsItsList() {
        const QString a = root.filePath("media/a.mp4"), b = root.filePath("media/b.mp4");
        QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b));
        QProcess* player = start();
        QVERIFY(WaitUntil([&]() { return connectable() || player->state() != QProcess::Running; }, 30000));
        QCOMPARE(player->state(), QProcess::Running);

        QCOMPARE(ask("split 4"), QString("ok"));
        QCOMPARE(ask("open 0 " + a), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(0).value("open").toBool(); }, 20000));
        QCOMPARE(ask("open 1 " + b), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(1).value("open").toBool(); }, 20000));
        QVERIFY(state(0).value("open").toBool());
        QVERIFY(state(0).value("file").toString().endsWith("/a.mp4"));
        QVERIFY(state(1).value("file").toString().endsWith("/b.mp4"));

        // On view 1 (selected by its open): pause, step, speed, seek.
        QCOMPARE(ask("pause"), QString("ok"));
        QVERIFY(state(1).value("paused").toBool());
        QVERIFY(!state(0).value("paused").toBool());
        const double before = state(1).value("time").toDouble();
        QCOMPARE(ask("step"), QString("ok"));
        QVERIFY(state(1).value("paused").toBool());
        QCOMPARE(ask("resume"), QString("ok"));
        QVERIFY(!state(1).value("paused").toBool());
        QCOMPARE(ask("faster"), QString("ok"));
        QCOMPARE(state(1).value("speed").toInt(), 2);
        QCOMPARE(ask("slower"), QString("ok"));
        QCOMPARE(ask("slower"), QString("ok"));
        QCOMPARE(state(1).value("speed").toInt(), -2);
        QCOMPARE(ask("seek 20"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(1).value("time").toDouble() >= 19; }, 20000));
        QVERIFY(before < 19);

        // Right after a seek there may be no picture yet.
        QString shot;
        WaitUntil([&]() { return (shot = ask("snapshot")).startsWith("ok "); }, 20000);
        QVERIFY2(shot.startsWith("ok "), qPrintable(shot));
        QCOMPARE(QImage(shot.mid(3)).size(), QSize(320, 240));

        QCOMPARE(ask("volume 20"), QString("ok"));
        QCOMPARE(ask("mute 1"), QString("ok"));

        // A stream from a local RTSP server, in view 2.
        QString streamUrl;
        const bool haveStreamServer = vt::HaveRtspServer();
        if (haveStreamServer) {
            QProcess* server = nullptr;
            const int port = startStreamServer(&server);
            QVERIFY2(port > 0, "the RTSP test server did not start");
            streamUrl = QString("rtsp://127.0.0.1:%1/live?mode=real&idc=1&ids=1").arg(port);
            QCOMPARE(ask("open 2 " + streamUrl), QString("ok"));
            QVERIFY(WaitUntil([&]() {
                const QJsonObject st = state(2);
                return st.value("open").toBool() && st.value("file").toString() == streamUrl;
            }, 30000));
            QCOMPARE(ask("marks").split(' ').size(), 3);
            QVERIFY(state(0).value("open").toBool());
            QVERIFY(state(1).value("open").toBool());
        }

        const QString list = ask("list");
        QVERIFY(list.contains("/a.mp4"));
        QVERIFY(list.contains("/b.mp4"));

        // A second instance is refused while this one runs.
        QProcess* second = start();
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 255);
        QVERIFY(WaitUntil([&]() { return connectable(); }, 30000));

        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(20000));
        QCOMPARE(player->exitStatus(), QProcess::NormalExit);
        QCOMPARE(player->exitCode(), 0);

        // The next start shows the same list.
        QProcess* again = start();
        QVERIFY(WaitUntil([&]() { return connectable() || again->state() != QProcess::Running; }, 30000));
        QCOMPARE(ask("list"), list);
        // SIGTERM ends it in order too.
        again->terminate();
        QVERIFY(again->waitForFinished(20000));
        QCOMPARE(again->exitStatus(), QProcess::NormalExit);
        VT_REQUIRE(haveStreamServer, "/usr/bin/python3 cannot import GstRtspServer (python3-gi, "
                                     "gir1.2-gst-rtsp-server-1.0): the stream part was left out");
    }

    // A start removes what saves cut off by a kill left beside the settings and the lists (a live
    // writer's and the operator's own files stay), and opens the first argument only.
    void startTidiesLeftoversAndOpensTheFirstArgument() {
        QProcess* first = start();
        QVERIFY(WaitUntil([&]() { return connectable() || first->state() != QProcess::Running; }, 30000));
        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(first->waitForFinished(20000));
        QDirIterator it(root.filePath("config"), {"PlayerConfig.xml"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        const QString settingsDir = QFileInfo(it.next()).absolutePath(), listsDir = settingsDir + "/lists";
        QDir().mkpath(listsDir);
        const QString dead = QString::number(vt::EndedProcessId());
        const QStringList gone = {settingsDir + "/PlayerConfig.xml.tmp-" + dead + "-4",
                                  listsDir + "/Playlist.xml.tmp-" + dead + "-2"};
        const QStringList kept = {settingsDir + "/PlayerConfig.xml.bak", listsDir + "/Playlist.xml.tmp-mine"};
        for (const QString& f : gone + kept) QVERIFY(writeFile(f, "partial"));

        const QString c = root.filePath("media/c.mp4"), d = root.filePath("media/d.mp4");
        QVERIFY(QFileInfo::exists(c) && QFileInfo::exists(d));
        QProcess* player = start({c, d});
        QVERIFY(WaitUntil([&]() { return connectable() || player->state() != QProcess::Running; }, 30000));
        for (const QString& f : gone) QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
        for (const QString& f : kept) QVERIFY2(QFileInfo::exists(f), qPrintable(f));
        QVERIFY(WaitUntil([&]() { return ask("list").contains("/c.mp4"); }, 20000));
        QVERIFY(!ask("list").contains("/d.mp4"));
        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(20000));
    }

    // A stream whose server goes away while it plays: its view closes, and the operator is told
    // which view lost which stream, on screen and in the log, with the password masked.
    void lostStreamIsTold() {
        VT_REQUIRE(vt::HaveRtspServer(), "the GStreamer RTSP server (python3-gi, gir1.2-gst-rtsp-server-1.0) "
                                         "is not installed");
        QProcess* server = nullptr;
        const int port = startStreamServer(&server);
        QVERIFY2(port > 0, "the RTSP test server did not start");
        QProcess* player = start();
        QVERIFY(WaitUntil([&]() { return connectable() || player->state() != QProcess::Running; }, 30000));
        QCOMPARE(player->state(), QProcess::Running);
        const QString url = QString("rtsp://viewer:s3cret@127.0.0.1:%1/live?mode=real&idc=1&ids=1").arg(port);
        const QString masked =
            QString("rtsp://viewer:****@127.0.0.1:%1/live?mode=real&idc=1&ids=1").arg(port);
        QCOMPARE(ask("split 4"), QString("ok"));
        QCOMPARE(ask("open 1 " + url), QString("ok"));
        // Playing: the view (selected by its open) has a picture to take.
        QVERIFY2(WaitUntil([&]() { return state(1).value("open").toBool() && ask("snapshot").startsWith("ok "); },
                           30000),
                 qPrintable(ask("state 1")));

        server->kill();
        QVERIFY(server->waitForFinished(10000));
        QVERIFY2(WaitUntil([&]() { return !state(1).value("open").toBool(); }, 60000), qPrintable(ask("state 1")));
        QString tip;
        QVERIFY(WaitUntil([&]() {
            const QStringList tips = vt::UiLogLines(root.filePath("ui.log"), "tip").filter(masked);
            if (!tips.isEmpty()) tip = tips.last();
            return !tip.isEmpty();
        }, 30000));
        QVERIFY2(tip.contains(" 2, "), qPrintable(tip));  // the second view, as the operator counts
        QFile log(root.filePath("logs/VantelPlayer.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        QVERIFY2(lines.contains("view 2 lost the stream " + masked.toUtf8()), lines.right(2000).constData());
        QVERIFY(!lines.contains("s3cret"));
        QFile uiLog(root.filePath("ui.log"));
        QVERIFY(uiLog.open(QIODevice::ReadOnly));
        QVERIFY(!uiLog.readAll().contains("s3cret"));
        // The player goes on: the rest of the window still answers.
        QVERIFY(state(0).contains("open"));
        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(20000));
    }

    // From the menus: a recorder disk on a removable drive (a fixture tree the disk search reads
    // in place of /sys and the mount table) is found and searched, a found record plays, a clip
    // of it is cut and plays back; the file information, both locates and a stream URL work.
    void recorderDiskClipInformationAndLocate() {
        // The drive: removable, its partition mounted on a folder that bears a recorder disk.
        const QString sys = root.filePath("fixture/sys");
        const QString device = sys + "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdx";
        QVERIFY(writeFile(device + "/removable", "1\n"));
        QVERIFY(writeFile(device + "/dev", "8:16\n"));
        QVERIFY(writeFile(device + "/sdx1/partition", "1\n"));
        QVERIFY(writeFile(device + "/sdx1/dev", "8:17\n"));
        QDir().mkpath(sys + "/block");
        QFile::remove(sys + "/block/sdx");
        QVERIFY(QFile::link(device, sys + "/block/sdx"));
        const QString disk = root.filePath("fixture/media/RECDISK");
        QVERIFY(writeFile(disk + "/index.bin", "KestoDisk 1\n"));
        QVERIFY(writeFile(disk + "/kestodisk.marker", "KestoDisk 1\n"));
        const QString record = disk + "/blk00001/c01_s0_r0_20240501_100000.dav";
        QVERIFY(makeRecord(record, 60));
        const QDateTime recordStart(QDate(2024, 5, 1), QTime(10, 0, 0));
        {
            QFile f(record);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(recordStart.addSecs(60), QFileDevice::FileModificationTime));
        }
        QString point = disk;
        point.replace(" ", "\\040");
        QVERIFY(writeFile(root.filePath("fixture/mountinfo"),
                          QString("40 22 8:17 / %1 rw,nosuid - vfat /dev/sdx1 rw\n").arg(point).toUtf8()));

        QProcess* player = start();
        QVERIFY(WaitUntil([&]() { return connectable() || player->state() != QProcess::Running; }, 30000));
        QCOMPARE(player->state(), QProcess::Running);

        // The add menu's recorder-disk entry: the dialog lists the drive's disk and searches it.
        QCOMPARE(ask("menu add add_disk_file"), QString("ok"));
        QString disks;
        QVERIFY(WaitUntil([&]() { disks = ask("disks"); return disks != "busy" && disks != "error no_dialog"; }, 20000));
        QVERIFY2(disks.contains("RECDISK"), qPrintable(disks));
        QCOMPARE(ask("disksearch 2024-05-01 00:00:00 2024-05-01 23:59:59 1"), QString("ok"));
        // Listed after what the list kept from the last run, not played.
        int row = -1;
        QStringList list;
        QVERIFY(WaitUntil([&]() {
            list = ask("list").split('\t', Qt::SkipEmptyParts);
            for (int i = 0; i < list.size(); ++i)
                if (list[i].startsWith("lumofs://")) row = i;
            return row >= 0;
        }, 20000));
        QVERIFY2(list[row].contains("c01_s0_r0_20240501_100000.dav"), qPrintable(list[row]));
        QVERIFY(!state(0).value("open").toBool());
        QCOMPARE(ask("select 0"), QString("ok"));
        QCOMPARE(ask(QString("play %1").arg(row)), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(0).value("open").toBool(); }, 20000));

        // The file information shows the record's span and size.
        const QJsonObject info = QJsonDocument::fromJson(ask("info 0").toUtf8()).object();
        QCOMPARE(info.value("labelFileTime").toString(), QString("2024/05/01 10:00:00_10:01:00"));
        QVERIFY2(info.value("labelFileLength").toString().endsWith("MB"), qPrintable(QJsonDocument(info).toJson()));

        // Locate by seconds, then by time of day.
        QCOMPARE(ask("pause"), QString("ok"));
        QCOMPARE(ask("locate 20"), QString("ok"));
        QVERIFY2(WaitUntil([&]() { return qAbs(state(0).value("time").toDouble() - 20) <= 1; }, 20000),
                 qPrintable(ask("state 0")));
        QCOMPARE(ask("locatetime 10:00:40"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return qAbs(state(0).value("time").toDouble() - 40) <= 1; }, 20000));
        QCOMPARE(ask("locatetime 11:00:00"), QString("error -4"));  // outside the file

        // The cut button twice: 5 s to 25 s, confirmed in the clip dialog.
        QCOMPARE(ask("cut 5"), QString("ok"));
        QVERIFY2(WaitUntil([&]() { return ask("cutmark") != "none"; }, 15000),
                 qPrintable("no mark; view 0: " + ask("state 0") + "; modal: " + ask("modal")));
        QCOMPARE(ask("cut 25"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return ask("modal") == "CutTip"; }, 15000));
        QCOMPARE(ask("accept"), QString("ok"));
        QJsonObject cut;
        QVERIFY(WaitUntil([&]() {
            cut = QJsonDocument::fromJson(ask("lastcut").toUtf8()).object();
            return cut.value("result").toInt() != 0;
        }, 60000));
        QCOMPARE(cut.value("result").toInt(), 1);
        const QString clip = cut.value("output").toString();
        QVERIFY2(QFileInfo::exists(clip), qPrintable(clip));
        const double seconds = probeSeconds(clip);
        QVERIFY2(qAbs(seconds - 20) <= 1.5, qPrintable(QString::number(seconds)));
        // The result tip named the clip (the run's tips are answered and written to the UI log).
        QFile uiLog(root.filePath("ui.log"));
        QVERIFY(uiLog.open(QIODevice::ReadOnly));
        QVERIFY(uiLog.readAll().contains(clip.toUtf8()));
        QCOMPARE(ask("modal"), QString("none"));
        // The clip plays back in another view.
        QCOMPARE(ask("split 4"), QString("ok"));
        QCOMPARE(ask("open 1 " + clip), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(1).value("open").toBool(); }, 20000));

        // A text that is no stream URL, as the URL dialog hands it over: listed, and refused when
        // played, the operator told why. The view plays on.
        QCOMPARE(ask("menu add add_URL"), QString("ok"));
        QCOMPARE(ask("url not-a-url"), QString("ok"));
        const int typed = ask("list").split('\t', Qt::SkipEmptyParts).indexOf("not-a-url");
        QVERIFY(typed >= 0);
        QCOMPARE(ask(QString("play %1").arg(typed)), QString("error -1"));
        QString refused;
        QVERIFY(WaitUntil(
            [&]() {
                const QStringList tips = vt::UiLogLines(root.filePath("ui.log"), "tip").filter("not-a-url");
                if (!tips.isEmpty()) refused = tips.last();
                return !refused.isEmpty();
            },
            20000));
        // What a stream URL needs is named, in either language.
        QVERIFY2(refused.contains("mode=real") && refused.contains("ids="), qPrintable(refused));
        QVERIFY(state(1).value("open").toBool());

        QCOMPARE(ask("quit"), QString("ok"));
        QVERIFY(player->waitForFinished(20000));
        QCOMPARE(player->exitStatus(), QProcess::NormalExit);
    }

    // The locate dialog and the tip it shows belong to the player: they open centred over it, the
    // window manager keeps them above it (a click on the player does not bury them), and once the
    // tip is closed the dialog and then the player take the operator's input again.
    void locateDialogAndItsTipStayOverThePlayer() {
        VT_REQUIRE(e2e::WindowManager::Installed(), "openbox is not installed");
        reply.clear();  // the tip waits for the operator
        OnScreen s;
        playUnderWindowManager(s);
        if (QTest::currentTestFailed()) return;
        e2e::XSession& x = s.x;
        const unsigned long main = s.main;
        const qint64 pid = s.pid;
        const QRect mainRect = x.ScreenRect(main);

        // Paused 3 s in: "Go to a time" opens on that time.
        QCOMPARE(ask("pause"), QString("ok"));
        QVERIFY(WaitUntil([&]() { return state(0).value("paused").toBool(); }, 30000));
        QCOMPARE(ask("locate 3"), QString("ok"));
        QVERIFY2(WaitUntil([&]() { return qAbs(seconds() - 3) <= 1; }, 30000), qPrintable(ask("state 0")));
        QCOMPARE(ask("menu view 0 local_time_global"), QString("ok"));
        unsigned long dialog = 0;
        QVERIFY(WaitUntil([&]() {
            dialog = windowOver(x, pid, main);
            return dialog && ask("modal") == "LocateByAccurateTime";
        }, 30000));
        // In its place, as the window manager and the player both see it, before the operator
        // types into it (on a busy machine the window manager may still be placing it, and a tip
        // opened meanwhile is centred over where the dialog was then).
        QRect dialogRect, tipRect;
        QVERIFY2(WaitUntil([&]() {
            return centredOver(dialogRect = x.ScreenRect(dialog), mainRect) &&
                   dialogRect.contains(rectOf(widget("dateTimeEdit")));
        }, 30000),
                 qPrintable(text(dialogRect) + " over " + text(mainRect) + ": " + ask("widget dateTimeEdit")));
        // On the time it was paused at (the clip's time and 3 s, give or take the frame it landed on).
        const QDateTime third = QDateTime::fromString(kLocateClipRecorded, Qt::ISODate).toLocalTime().addSecs(3);
        const QDateTime opened = shownTime();
        QVERIFY2(opened.isValid() && qAbs(opened.secsTo(third)) <= 1,
                 qPrintable(third.toString(Qt::ISODate) + ": " + ask("widget dateTimeEdit")));
        // A year later: past the end of the file, refused with a tip.
        clickTheYear(x, dialog);
        if (QTest::currentTestFailed()) return;
        keyInTimeField(x, kUp, [&]() { return shownTime() == opened.addYears(1); }, "a year on");
        if (QTest::currentTestFailed()) return;
        x.Key(kReturn);
        unsigned long tip = 0;
        QVERIFY(WaitUntil([&]() {
            tip = windowOver(x, pid, dialog);
            return tip && ask("modal") == "DialogTip";
        }, 30000));
        // In its place once the window manager has placed it (on a busy machine the tip may be
        // seen mapped a moment before it is); the dialog has stayed in its own.
        QVERIFY2(WaitUntil([&]() { return centredOver(dialogRect = x.ScreenRect(dialog), mainRect); }, 30000),
                 qPrintable(text(dialogRect) + " over " + text(mainRect)));
        // Over the dialog it came from, and so over the player too.
        QVERIFY2(WaitUntil([&]() { return centredOver(tipRect = x.ScreenRect(tip), mainRect); }, 30000),
                 qPrintable(text(tipRect) + " over " + text(mainRect)));
        // Each knows where it is.
        QVERIFY2(tipRect.contains(rectOf(widget("btnClose"))), qPrintable(text(tipRect) + ": " + ask("widget btnClose")));

        // A click on the player beside them: the window manager raises the player with its dialogs.
        const QPoint beside(mainRect.left() + 20, mainRect.center().y());
        QVERIFY(!dialogRect.contains(beside) && !tipRect.contains(beside));
        x.Click(beside);
        QVERIFY(x.WindowManagerRoundTrip());
        const QList<unsigned long> stack = x.ManagedWindows(pid);
        QVERIFY2(stack.indexOf(main) < stack.indexOf(dialog) && stack.indexOf(dialog) < stack.indexOf(tip),
                 qPrintable(QString("player %1, dialog %2, tip %3 from the bottom")
                                .arg(stack.indexOf(main)).arg(stack.indexOf(dialog)).arg(stack.indexOf(tip))));

        // The tip's close button; then the dialog takes a time within the file: the year back, a
        // minute on (the keyboard goes from the year to the minute in four tabs).
        const QString closeButton = ask("widget btnClose");
        x.Click(centreOf("btnClose"));
        QVERIFY2(WaitUntil([&]() {
            return !x.ManagedWindows(pid).contains(tip) && ask("modal") == "LocateByAccurateTime";
        }, 30000),
                 qPrintable("tip " + text(x.ScreenRect(tip)) + ", its close button " + closeButton + ", modal " +
                            ask("modal")));
        clickTheYear(x, dialog);
        if (QTest::currentTestFailed()) return;
        keyInTimeField(x, kDown, [&]() { return shownTime() == opened; }, "the year back");
        for (int part = 1; part <= 4 && !QTest::currentTestFailed(); ++part)
            keyInTimeField(x, kTab, [&]() { return shownSection() == part; }, "a tab to the next part");
        if (QTest::currentTestFailed()) return;
        keyInTimeField(x, kUp, [&]() { return shownTime() == opened.addSecs(60); }, "a minute on");
        if (QTest::currentTestFailed()) return;
        x.Key(kReturn);
        QVERIFY2(WaitUntil([&]() { return !x.ManagedWindows(pid).contains(dialog) && ask("modal") == "none"; }, 30000),
                 qPrintable("modal " + ask("modal") + ", the time field " + ask("widget dateTimeEdit") + ", tips: " +
                            vt::UiLogLines(root.filePath("ui.log"), "tip").join(" | ")));
        QVERIFY2(WaitUntil([&]() { return qAbs(seconds() - 63) <= 1.5; }, 30000), qPrintable(ask("state 0")));
        // And the player's own buttons.
        const bool paused = state(0).value("paused").toBool();
        x.Click(centreOf("btnPlayorPause"));
        QVERIFY(WaitUntil([&]() { return state(0).value("paused").toBool() != paused; }, 30000));
    }

    // Each dialog of the player opens centred over it and is transient for it.
    void playerDialogsOpenOverThePlayer_data() {
        QTest::addColumn<QStringList>("commands");  // what opens it (a cut press marks, the next one opens)
        QTest::addColumn<QString>("dialog");        // its class
        QTest::newRow("clip") << QStringList{"cut 5", "cut 25"} << "CutTip";
        QTest::newRow("file information") << QStringList{"menu view 0 file_info"} << "FileInfo";
        QTest::newRow("locate by time") << QStringList{"menu view 0 local_time_global"} << "LocateByAccurateTime";
        QTest::newRow("settings") << QStringList{"menu basic setting"} << "Setting";
        QTest::newRow("about") << QStringList{"menu basic about"} << "About";
        QTest::newRow("stream URL") << QStringList{"menu add add_URL"} << "AddUrl";
    }
    void playerDialogsOpenOverThePlayer() {
        QFETCH(QStringList, commands);
        QFETCH(QString, dialog);
        VT_REQUIRE(e2e::WindowManager::Installed(), "openbox is not installed");
        OnScreen s;
        playUnderWindowManager(s);
        if (QTest::currentTestFailed()) return;
        e2e::XSession& x = s.x;
        const unsigned long main = s.main;
        const qint64 pid = s.pid;
        QCOMPARE(ask("pause"), QString("ok"));  // the file does not end meanwhile
        for (int i = 0; i < commands.size(); ++i) {
            QCOMPARE(ask(commands[i]), QString("ok"));
            if (commands[i].startsWith("cut ") && i + 1 < commands.size())
                QVERIFY(WaitUntil([&]() { return ask("cutmark") != "none"; }, 30000));
        }
        unsigned long shown = 0;
        QVERIFY2(WaitUntil([&]() {
            shown = windowOver(x, pid, main);
            return shown && ask("modal") == dialog;
        }, 30000), qPrintable("modal: " + ask("modal")));
        const QRect mainRect = x.ScreenRect(main), rect = x.ScreenRect(shown);
        QVERIFY2(centredOver(rect, mainRect), qPrintable(text(rect) + " over " + text(mainRect)));
        // It knows where it is: its pop-ups, drags and tips go by that.
        QVERIFY2(rect.contains(rectOf(widget("btnClose"))), qPrintable(text(rect) + ": " + ask("widget btnClose")));
        // Closed by the close button of its title.
        const QString closeButton = ask("widget btnClose");
        x.Click(centreOf("btnClose"));
        QVERIFY2(WaitUntil([&]() { return !x.ManagedWindows(pid).contains(shown) && ask("modal") == "none"; }, 30000),
                 qPrintable("dialog " + text(x.ScreenRect(shown)) + ", its close button " + closeButton + ", modal " +
                            ask("modal") + ", now " + ask("widget btnClose")));
    }

    // After a seek on a paused view, by the locate dialog, a click on the progress bar or a drag of
    // its handle, the view stays paused and the play button still says so.
    void seekKeepsAPausedViewPaused_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("locate dialog") << "locate";
        QTest::newRow("click on the progress bar") << "click";
        QTest::newRow("drag of the progress handle") << "drag";
    }
    void seekKeepsAPausedViewPaused() {
        QFETCH(QString, how);
        VT_REQUIRE(e2e::WindowManager::Installed(), "openbox is not installed");
        OnScreen s;
        playUnderWindowManager(s);
        if (QTest::currentTestFailed()) return;
        e2e::XSession& x = s.x;

        // Playing, then paused by its button.
        QVERIFY(WaitUntil([&]() { return widget("btnPlayorPause").value("checked").toBool(); }, 30000));
        x.Click(centreOf("btnPlayorPause"));
        QVERIFY(WaitUntil([&]() { return state(0).value("paused").toBool(); }, 30000));
        QVERIFY(WaitUntil([&]() { return !widget("btnPlayorPause").value("checked").toBool(); }, 30000));
        const QString pausedTip = widget("btnPlayorPause").value("toolTip").toString();

        double target = -1;
        if (how == "locate") {
            unsigned long dialog = 0;
            locateByKeys(s, "60", &dialog);
            if (QTest::currentTestFailed()) return;
            QVERIFY(WaitUntil([&]() { return ask("modal") == "none"; }, 30000));
            target = 60;
        } else {
            // The slider shows the file's seconds.
            QJsonObject slider;
            QVERIFY(WaitUntil([&]() { return (slider = widget("sliderProgress")).value("maximum").toInt() >= 80; }, 30000));
            const QRect bar = rectOf(slider);
            const int top = slider.value("maximum").toInt();
            if (how == "click") {
                const int dx = bar.width() * 3 / 4;
                x.Click(QPoint(bar.left() + dx, bar.center().y()));
                target = int(double(dx) / bar.width() * top);
            } else {
                // Paused, the handle stays where the view is.
                QVERIFY(WaitUntil([&]() { return (slider = widget("sliderProgress")).value("value").toInt() == int(seconds()); },
                                  30000));
                const QPoint handle = rectOf(slider.value("handle").toObject()).center();
                const int from = slider.value("value").toInt();
                // Held, moved and let go: each once the player has it.
                const auto down = [&]() { return widget("sliderProgress").value("down").toBool(); };
                x.Press(handle);
                QVERIFY2(WaitUntil(down, 30000), qPrintable(ask("widget sliderProgress")));
                for (int step = 1; step <= 10; ++step)
                    x.MoveTo(handle + QPoint(bar.width() / 2 * step / 10, 0));
                x.Release();
                QVERIFY(WaitUntil([&]() { return !down(); }, 30000));
                target = widget("sliderProgress").value("value").toInt();
                QVERIFY2(target > from + top / 4, qPrintable(QString("%1 to %2").arg(from).arg(target)));
            }
        }
        QVERIFY2(WaitUntil([&]() { return qAbs(seconds() - target) <= 1.5; }, 30000),
                 qPrintable(QString("to %1: ").arg(target) + ask("state 0")));
        QVERIFY(state(0).value("paused").toBool());
        QJsonObject button = widget("btnPlayorPause");
        QVERIFY2(!button.value("checked").toBool(), "the play button shows a paused view as playing");
        QCOMPARE(button.value("toolTip").toString(), pausedTip);
        // And it stays where it went.
        const double at = seconds();
        QVERIFY2(!WaitUntil([&]() { return seconds() != at; }, 3000), qPrintable(ask("state 0")));
        QVERIFY(state(0).value("paused").toBool());
        QVERIFY(!widget("btnPlayorPause").value("checked").toBool());
    }
};

QTEST_MAIN(TestVantelPlayerE2E)
#include "tst_vantelplayer_e2e.moc"
