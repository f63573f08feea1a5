// VantelPlayer's views while its window changes, as a process under a virtual X server and a
// window manager, in Chinese, driven with the pointer and keys and through its control socket: two
// records play in two of four views, the settings dialog has been opened once, and then the window
// is put on top with the title bar's pin and from the settings dialog, filled the screen with its
// views, maximised and restored, and put on top and released by its views opening and closing in
// "on top while playing". After each change every playing view goes on showing new pictures on the
// screen (what the X server shows, not what the program believes it painted), the window keeps no
// native window inside its own, and the log has no X error. After 16, 1 and 4 views the controls
// act on the view that is framed.
#include <QtNetwork>
#include <QtTest>
#include <unistd.h>

#include <memory>
#include <vector>

#include "e2esupport.h"

using vt::WaitUntil;

namespace {

// H.264 MPEG-TS records (the recorder's own format, named as it names its files), each a path
// and the test source drawn into it, all seconds long, made side by side; what went wrong, empty
// when every one was made. One encoder thread each: on a busy machine an encoder's threads cost
// more in waking each other than they do in coding, and two 300 s records took over a minute.
QString makeRecords(const QList<QPair<QString, QString>>& records, int seconds) {
    std::vector<std::unique_ptr<QProcess>> running;
    for (const auto& record : records) {
        QDir().mkpath(QFileInfo(record.first).absolutePath());
        running.push_back(std::make_unique<QProcess>());
        running.back()->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         record.second + "=size=320x240:rate=25", "-t", QString::number(seconds),
                                         "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
                                         "-threads", "1", "-f", "mpegts", record.first});
    }
    QString failed;
    for (size_t i = 0; i < running.size(); ++i) {
        QProcess& ff = *running[i];
        // Only a guard against an encoder that hangs.
        if (ff.waitForFinished(180000) && ff.exitStatus() == QProcess::NormalExit && ff.exitCode() == 0) continue;
        failed += QString("%1: %2 (%3) ").arg(records[int(i)].first, ff.state() == QProcess::NotRunning
                                                                         ? QString("exit %1").arg(ff.exitCode())
                                                                         : QString("still running"),
                                              QString::fromLocal8Bit(ff.readAllStandardError()).trimmed());
        ff.kill();
        ff.waitForFinished(5000);
    }
    return failed;
}

constexpr unsigned long kEscape = 0xff1b;

}  // namespace

class TestVantelPlayerViewsE2E : public QObject {
    Q_OBJECT
    QTemporaryDir root;
    QString prog, control, display, recordA, recordB;
    e2e::Xvfb xvfb;
    e2e::WindowManager wm;
    // Closed before the server stops: Xlib ends a process whose server goes away under it.
    std::unique_ptr<e2e::XSession> xs;
    QList<QProcess*> procs;
    QProcess* player = nullptr;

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
        env.insert("VANTEL_INSTANCE_SCOPE", QString("tst_vantelplayer_views_e2e-%1").arg(getpid()));
        env.insert("VANTEL_UI_LOG", root.filePath("ui.log"));
        env.insert("VANTEL_UI_REPLY", "ok");
        env.insert("VANTEL_PLAYER_CONTROL", control);
        return env;
    }

    // One command, one answer line.
    QString ask(const QString& command, int ms = 15000) { return e2e::AskPlayer(control, command, ms); }
    QJsonObject json(const QString& command) { return QJsonDocument::fromJson(ask(command).toUtf8()).object(); }
    bool isOpen(int view) { return json(QString("state %1").arg(view)).value("open").toBool(); }
    static QRect rectOf(const QJsonObject& o) {
        return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("w").toInt(), o.value("h").toInt());
    }
    QJsonObject widget(const QString& name) { return json("widget " + name); }
    QRect screenOf(const QString& name) { return rectOf(widget(name)); }
    void click(const QString& name) {
        const QRect r = screenOf(name);
        QVERIFY2(r.isValid(), qPrintable(name + ": " + ask("widget " + name)));
        xs->Click(r.center());
    }
    // The inside of a view's picture on the screen (its frame left out).
    QRect viewArea(int view) {
        const QJsonObject o = json(QString("view %1").arg(view));
        if (!o.value("visible").toBool()) return QRect();
        return rectOf(o).adjusted(4, 4, -4, -4);
    }

    // The log's X errors about the player's own resources (windows, graphics contexts), with the
    // lines before each. The server gives each client its own range of ids (the bits above the
    // 21 of a resource on this server); errors about another client's window are left out: a
    // modal dialog that hides looks for the window under the pointer through the window
    // manager's frames, and one of them may be gone by then (its own frame).
    QStringList xErrors(quint32 ownWindow) const {
        QFile f(root.filePath("logs/VantelPlayer.log"));
        QStringList out;
        if (!f.open(QIODevice::ReadOnly)) return out;
        static const QRegularExpression error("XCB error: .*resource id: (\\d+)");
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = error.match(QString::fromUtf8(lines[i]));
            if (!m.hasMatch()) continue;
            const quint32 id = m.captured(1).toUInt();
            if (id != 0 && (id & ~kResourceBits) != (ownWindow & ~kResourceBits)) continue;
            QStringList context;
            for (int j = qMax(0, i - 3); j <= i; ++j) context << QString::fromUtf8(lines[j]);
            out << context.join(" | ");
        }
        return out;
    }
    static constexpr quint32 kResourceBits = 0x1fffff;

    // After a change of the window: every view named shows new pictures on the screen, the log
    // has no X error about the player's own resources, and the main window (while shown) has no
    // native window inside its own.
    void expectLivePictures(const QList<int>& views, const QString& step) {
        const unsigned long window = static_cast<unsigned long>(widget("MainWindow").value("window").toDouble());
        QVERIFY2(window, qPrintable(ask("widget MainWindow")));
        for (int view : views) {
            const QString what = QString("%1, view %2").arg(step).arg(view);
            QRect area;
            QVERIFY2(WaitUntil([&] { return !(area = viewArea(view)).isEmpty(); }, 20000), qPrintable(what));
            QImage first;
            QVERIFY2(WaitUntil([&] { return !(first = xs->Grab(area)).isNull(); }, 20000), qPrintable(what));
            QVERIFY2(WaitUntil([&] {
                         const QImage now = xs->Grab(area);
                         return !now.isNull() && now != first;
                     }, 20000),
                     qPrintable(what + ": the picture on the screen stays the same"));
        }
        const QStringList errors = xErrors(quint32(window));
        QVERIFY2(errors.isEmpty(), qPrintable(step + QString(": %1 X errors, the first: ").arg(errors.size()) +
                                              errors.value(0)));
        // The views paint into the window's own native window: one inside it would be lost (and
        // its views frozen) whenever the window system's window is made again.
        if (widget("MainWindow").value("visible").toBool())
            QVERIFY2(xs->ChildCount(window) == 0,
                     qPrintable(step + QString(": the window 0x%1 holds native windows").arg(window, 0, 16)));
    }

    // The player running with both records playing in views 0 and 1 of four, the window at its
    // normal size and never on top; started once and brought back to that after each case.
    void ensurePlaying() {
        if (!player || player->state() != QProcess::Running) {
            // A new start: what an earlier one logged or kept is not this one's.
            for (const QString& name : QDir(root.filePath("logs")).entryList(QDir::Files)) QFile::remove(root.filePath("logs/" + name));
            QDir(root.filePath("config")).removeRecursively();
            QDir().mkpath(root.filePath("config"));
            player = new QProcess(this);
            player->setProcessEnvironment(environment());
            player->setWorkingDirectory(root.path());
            player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            player->setStandardOutputFile(QProcess::nullDevice());
            player->start(prog + "/VantelPlayer", QStringList());
            procs << player;
            QVERIFY(player->waitForStarted(30000));
            QVERIFY(WaitUntil([&] { return ask("pending").startsWith("0") || player->state() != QProcess::Running; },
                              30000));
            QCOMPARE(player->state(), QProcess::Running);
            // As the operator who met the fault: in Chinese (kept from an earlier start, or chosen).
            const QString chinese = ask(QString::fromUtf8("language 简体中文"));
            QVERIFY2(chinese == "ok" || chinese == QString("error %1").arg(-9), qPrintable(chinese));
            QCOMPARE(ask("split 4"), QString("ok"));
        }
        for (int view = 0; view < 2; ++view) {
            if (isOpen(view)) continue;
            QCOMPARE(ask(QString("open %1 %2").arg(view).arg(view == 0 ? recordA : recordB)), QString("ok"));
            QVERIFY(WaitUntil([&] { return isOpen(view); }, 30000));
        }
        // The window has been shown and the settings dialog opened once: a dialog tied to the window.
        QVERIFY(WaitUntil([&] { return widget("MainWindow").value("visible").toBool(); }, 30000));
        QCOMPARE(ask("menu basic setting"), QString("ok"));
        QVERIFY(WaitUntil([&] { return ask("modal") == "Setting"; }, 30000));
        QCOMPARE(ask("reject"), QString("ok"));
        QVERIFY(WaitUntil([&] { return ask("modal") == "none"; }, 30000));
    }

    // The stick mode as its button's tooltip says it.
    QString stickTip() { return widget("btnStick").value("toolTip").toString(); }
    // Chooses a stick mode in the settings dialog with the pointer and presses Ok.
    void stickFromSettings(const QString& radio) {
        QCOMPARE(ask("menu basic setting"), QString("ok"));
        QVERIFY(WaitUntil([&] { return ask("modal") == "Setting" && widget(radio).value("visible").toBool(); }, 30000));
        click(radio);
        QVERIFY2(WaitUntil([&] { return widget(radio).value("checked").toBool(); }, 30000), qPrintable(ask("widget " + radio)));
        QCOMPARE(ask("accept"), QString("ok"));
        QVERIFY(WaitUntil([&] { return ask("modal") == "none"; }, 30000));
    }
    void pressPin() {
        const QString before = stickTip();
        click("btnStick");
        QVERIFY2(WaitUntil([&] { return stickTip() != before; }, 30000), qPrintable(before));
    }

private slots:
    void initTestCase() {
        VT_REQUIRE(e2e::Xvfb::Installed(), "Xvfb is not installed");
        VT_REQUIRE(e2e::WindowManager::Installed(), "openbox is not installed");
        VT_REQUIRE(vt::HaveTool("ffmpeg"), "ffmpeg is not installed");
        QVERIFY(root.isValid());
        QVERIFY(e2e::MakePlayerCopy(root, &prog, &control));
        // Records as the recorder names them; long enough to play through the whole run.
        recordA = root.filePath("media/c01_s0_r0_20261211_115000.dav");
        recordB = root.filePath("media/c02_s0_r0_20261211_115000.dav");
        const QString failed = makeRecords({{recordA, "testsrc"}, {recordB, "testsrc2"}}, 300);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        display = xvfb.Start("1600x1000x24");
        QVERIFY2(!display.isEmpty(), "Xvfb did not report a display");
        QVERIFY(wm.Start(display, root.filePath("home")));
        xs.reset(new e2e::XSession);
        QVERIFY(xs->Open(display));
    }

    void cleanupTestCase() {
        e2e::EndAll(&procs);
        xs.reset();
        wm.Stop();
        xvfb.Stop();
    }

    void cleanup() {
        // A failed case leaves the player as it was: the next one starts a new one.
        if (QTest::currentTestFailed()) {
            e2e::EndAll(&procs);
            player = nullptr;
        }
    }

    void picturesGoOnAfterTheWindowChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("pin") << "pin";
        QTest::newRow("settings") << "settings";
        QTest::newRow("full screen") << "fullscreen";
        QTest::newRow("maximise") << "maximise";
        QTest::newRow("on top while playing") << "playing";
    }
    void picturesGoOnAfterTheWindowChanges() {
        QFETCH(QString, change);
        ensurePlaying();
        if (QTest::currentTestFailed()) return;
        const QString never = stickTip();
        expectLivePictures({0, 1}, "before");
        if (QTest::currentTestFailed()) return;

        if (change == "pin") {
            pressPin();  // always on top
            expectLivePictures({0, 1}, "pinned");
            pressPin();  // on top while playing: two play
            pressPin();  // never
            QCOMPARE(stickTip(), never);
            expectLivePictures({0, 1}, "unpinned");
        } else if (change == "settings") {
            stickFromSettings("radioButtonAlwaysStick");
            QVERIFY(stickTip() != never);
            expectLivePictures({0, 1}, "always on top from the settings");
            stickFromSettings("radioButtonNerverStick");
            QCOMPARE(stickTip(), never);
            expectLivePictures({0, 1}, "never on top from the settings");
        } else if (change == "fullscreen") {
            // On top first: the window comes back from full screen with the other flag.
            pressPin();
            const QRect normal = viewArea(0);
            click("btnFullScreen");
            QVERIFY(WaitUntil([&] { return viewArea(0).width() > normal.width(); }, 30000));
            expectLivePictures({0, 1}, "full screen");
            xs->Key(kEscape);
            QVERIFY(WaitUntil([&] { return widget("MainWindow").value("visible").toBool() && viewArea(0) == normal; }, 30000));
            expectLivePictures({0, 1}, "back from full screen");
            pressPin();
            pressPin();
            QCOMPARE(stickTip(), never);
        } else if (change == "maximise") {
            pressPin();
            const QRect normal = screenOf("MainWindow");
            click("btnMax");
            QVERIFY(WaitUntil([&] { return screenOf("MainWindow").width() > normal.width(); }, 30000));
            expectLivePictures({0, 1}, "maximised");
            click("btnMax");
            QVERIFY(WaitUntil([&] { return screenOf("MainWindow").size() == normal.size(); }, 30000));
            expectLivePictures({0, 1}, "restored");
            pressPin();
            pressPin();
            QCOMPARE(stickTip(), never);
        } else if (change == "playing") {
            // Two views play: on top at once.
            stickFromSettings("radioButtonPlayStick");
            expectLivePictures({0, 1}, "on top while playing");
            QCOMPARE(ask("select 1"), QString("ok"));
            QCOMPARE(ask("stop"), QString("ok"));
            expectLivePictures({0}, "view 1 closed");
            // The last one closes: no longer on top; a view that opens puts it on top again.
            QCOMPARE(ask("select 0"), QString("ok"));
            QCOMPARE(ask("stop"), QString("ok"));
            QVERIFY(WaitUntil([&] { return !isOpen(0) && !isOpen(1); }, 30000));
            QCOMPARE(ask("open 2 " + recordA), QString("ok"));
            QVERIFY(WaitUntil([&] { return isOpen(2); }, 30000));
            expectLivePictures({2}, "view 2 opened");
            QCOMPARE(ask("open 3 " + recordB), QString("ok"));
            QVERIFY(WaitUntil([&] { return isOpen(3); }, 30000));
            expectLivePictures({2, 3}, "view 3 opened");
            for (int view : {2, 3}) {
                QCOMPARE(ask(QString("select %1").arg(view)), QString("ok"));
                QCOMPARE(ask("stop"), QString("ok"));
            }
            stickFromSettings("radioButtonNerverStick");
        }
    }

    // Sixteen views with the last one framed and playing, then one, then four: the first view is
    // framed and the controls act on it; the last one, left out by the layout, no longer plays.
    void controlsFollowTheFramedViewAfterALayoutChange() {
        ensurePlaying();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(ask("split 16"), QString("ok"));
        QCOMPARE(ask("open 15 " + recordA), QString("ok"));
        QVERIFY(WaitUntil([&] { return isOpen(15); }, 30000));
        QVERIFY(json("view 15").value("selected").toBool());
        QCOMPARE(ask("split 1"), QString("ok"));
        QCOMPARE(ask("split 4"), QString("ok"));
        QVERIFY(json("view 0").value("selected").toBool());
        QVERIFY(!json("view 15").value("visible").toBool());
        QVERIFY(!isOpen(15));
        QVERIFY(!isOpen(1));
        QVERIFY(isOpen(0));
        QCOMPARE(ask("pause"), QString("ok"));
        QVERIFY(json("state 0").value("paused").toBool());
        QVERIFY(widget("labelFileInfo").value("toolTip").toString().contains("c01_s0_r0_20261211_115000.dav"));
        QCOMPARE(ask("resume"), QString("ok"));
        expectLivePictures({0}, "after the layout changes");
    }
};

QTEST_GUILESS_MAIN(TestVantelPlayerViewsE2E)
#include "tst_vantelplayer_views_e2e.moc"
