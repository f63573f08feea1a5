// PavoServer as a process: it binds its port, refuses a second instance, stops on the "stop"
// command of its shared memory (at its next tick) with its port free, reports a taken port and still
// saves its settings, and a saved change of the limits restarts it, which then serves its port
// again with them. Where no tray is, a window manager closes its window (to the exit question) and
// minimises it (to be brought back).
// Each case runs a temporary copy of the program directory under a virtual X server; the
// operator's clicks and keys come through the X test extension.
#include <QLockFile>
#include <QtNetwork>
#include <QtTest>
#include <QtWebSockets>
#include <unistd.h>

#include "VantelInfraAPI/customization.h"
#include "VantelProcess/sharememory.h"
#include "VantelProcess/singleapp.h"
#include "consoleshell.h"
#include "e2esupport.h"
#include "eventdevice.h"

using namespace eventtest;

namespace {

// Where the settings page puts its controls in its window (800 x 500, in English).
const QSize kWindowSize(800, 500);
const QPoint kMaxDevNumEdit(520, 172);
const QPoint kSaveButton(250, 377);
const QPoint kMinimizeButton(762, 15);  // in the title bar, left of the maximise button

struct Installation : e2e::ProgramCopy {
    bool make(quint16 port,
              const QByteArray& eventHost = "MaxDevNum=16\nMaxEventRows=100000\nMaxPicDays=30\n") {
        return MakeCopy({QStringLiteral("PavoServer")}) &&
               WriteProgramFile(QStringLiteral("PavoServer.ini"),
                                "port=" + QByteArray::number(port) + "\n\n[EventHost]\n" + eventHost +
                                    "PathDbs=" + root.filePath(QStringLiteral("dbs")).toUtf8() + "\nPathPic=" +
                                    root.filePath(QStringLiteral("pic")).toUtf8() + "\n\n[skin]\nlanguage=English\n");
    }

    QString iniPath() const { return prog + QStringLiteral("/PavoServer.ini"); }
    QString setting(const QString& key) const {
        QSettings s(iniPath(), QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        return s.value(key).toString();
    }

    QProcessEnvironment environment(const QString& display, const QString& reply = QString()) const {
        return Environment(display, scope(), reply);
    }

    QStringList logLines(const QString& kind) const { return LogLines(kind); }

    QString translate(const char* key) const { return Translate(QStringLiteral("English"), "QObject", key); }

    static QString scope() { return QStringLiteral("tst_pavoserver_e2e-%1").arg(getpid()); }

    SHAREMEMHANDLE openStopChannel() const {
        qputenv("VANTEL_INSTANCE_SCOPE", scope().toUtf8());
        return ShareMemoryCreate(
            ConsoleShell::StopChannelName(INFRA::Customization::GetEventServerLnkName()).constData(), 1);
    }
};

}  // namespace

class TestPavoServerE2E : public QObject {
    Q_OBJECT
    e2e::Xvfb m_xvfb;
    QString m_display;
    QList<QProcess*> m_procs;

    QProcess* start(const Installation& inst, const QString& reply = QString()) {
        auto* p = new QProcess(this);
        p->setProcessEnvironment(inst.environment(m_display, reply));
        p->setWorkingDirectory(inst.root.path());  // not the program directory: it must find its files anyway
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(inst.prog + QStringLiteral("/PavoServer"), QStringList());
        m_procs << p;
        p->waitForStarted(30000);
        return p;
    }

    static bool waitUntil(std::function<bool()> cond, int ms) { return vt::WaitUntil(cond, ms); }

    // The console's window as a window manager manages it (the top one of the process), once the
    // server shows it; 0 when it does not. The window manager's frame holds it, so it is not one
    // of the screen's own windows.
    static unsigned long managedWindow(e2e::XSession& x, QProcess* server) {
        unsigned long window = 0;
        waitUntil([&] {
            for (unsigned long w : x.ManagedWindows(server->processId()))
                if (x.IsViewable(w) && x.ScreenRect(w).size() == kWindowSize) window = w;
            return window != 0 || server->state() != QProcess::Running;
        }, 30000);
        return window;
    }

    // Runs xdotool on this run's display; true when it did what it was told.
    bool xdotool(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        return p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    // The console's window as the X server shows it; empty (and a failure) when it is not shown.
    // The start balloon and the port come earlier than this: the window is built, and its
    // engine started, in its constructor, and it is mapped only once the program runs its loop.
    QRect shownWindow(e2e::XSession& x, QProcess* server) {
        QRect window;
        waitUntil([&] {
            window = x.ViewableWindow(server->processId(), kWindowSize);
            return !window.isNull() || server->state() != QProcess::Running;
        }, 30000);
        return window;
    }

    // Types a new device limit into the settings page and saves, as the operator does: into the
    // shown window, and again until the field holds the value; Save again until the program
    // asks its question (an answered question is logged) or ends.
    void saveDeviceLimit(QProcess* server, const Installation& inst, const QByteArray& value) {
        e2e::XSession x;
        QVERIFY(x.Open(m_display));
        const QRect window = shownWindow(x, server);
        QVERIFY2(!window.isNull(), "the console window was not shown");
        bool typed = false;
        QString held;
        for (int attempt = 0; attempt < 5 && !typed; ++attempt) {
            x.Click(window.topLeft() + kMaxDevNumEdit);
            x.Key(e2e::XSession::kLetterA, e2e::XSession::kControl);
            x.Type(value);
            held = x.FieldText();
            typed = held == QString::fromLatin1(value);
        }
        QVERIFY2(typed, qPrintable(QStringLiteral("the limit field holds \"%1\"").arg(held)));
        const int boxes = inst.logLines(QStringLiteral("messagebox")).size();
        bool saved = false;
        for (int attempt = 0; attempt < 3 && !saved; ++attempt) {
            x.Click(window.topLeft() + kSaveButton);
            saved = waitUntil([&] {
                return inst.logLines(QStringLiteral("messagebox")).size() > boxes ||
                       server->state() != QProcess::Running;
            }, 10000);
        }
        QVERIFY2(saved, "Save did not take the new limit");
    }

    // Whether a live PavoServer of this run's scope holds its single-instance guard (the instance
    // a save restarted is no child of this test: it is found by its guard). The guard is only
    // looked at, never taken: a probe holding it would turn a starting instance away.
    static bool instanceRunning() {
        qputenv("VANTEL_INSTANCE_SCOPE", Installation::scope().toUtf8());
        const QString path = SingleApp(INFRA::Customization::GetEventServerName()).LockFilePath();
        qint64 pid = 0;
        QString host, app;
        if (path.isEmpty() || !QLockFile(path).getLockInfo(&pid, &host, &app) || pid <= 0) return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) return false;
        const QByteArray t = stat.readAll();
        const int close = t.lastIndexOf(')');
        return close > 0 && close + 2 < t.size() && t.at(close + 2) != 'Z';  // an unreaped end is gone
    }

    // The instance a save started again: once it runs, "stop" ends it, and its guard is free.
    void stopRestartedInstance(const Installation& inst) {
        QVERIFY2(waitUntil(instanceRunning, 30000), "the program did not start again after the save");
        SHAREMEMHANDLE stop = inst.openStopChannel();
        QVERIFY(stop);
        QCOMPARE(ConsoleShell::WriteStopCommand(stop), 0);
        QVERIFY2(waitUntil([] { return !instanceRunning(); }, 30000), "the restarted program did not stop");
        ShareMemoryDelete(stop);
    }

    // A console without a tray under a window manager, as an operator has it: its installation,
    // the window manager, an X connection, the process (answering message boxes with reply) and its
    // managed window.
    struct OnScreen {
        quint16 port = 0;
        Installation inst;
        e2e::WindowManager wm;
        e2e::XSession x;
        QProcess* server = nullptr;
        unsigned long window = 0;
    };
    void showUnderWindowManager(OnScreen& on, const QString& reply) {
        on.port = vt::ReservePort();
        QVERIFY(on.inst.make(on.port));
        QVERIFY2(on.wm.Start(m_display, on.inst.root.filePath(QStringLiteral("home"))), "openbox did not start");
        QVERIFY(on.x.Open(m_display));
        on.server = start(on.inst, reply);
        on.window = managedWindow(on.x, on.server);
        QVERIFY2(on.window, "the console's window did not show");
    }

private slots:
    void initTestCase() {
        VT_REQUIRE(e2e::Xvfb::Installed(), "Xvfb is not installed");
        m_display = m_xvfb.Start();
        QVERIFY2(!m_display.isEmpty(), "Xvfb did not report a display");
    }

    void cleanup() { e2e::EndAll(&m_procs); }

    void cleanupTestCase() { m_xvfb.Stop(); }

    void startsAndStopsOnCommand() {
        const quint16 port = vt::ReservePort();
        Installation inst;
        QVERIFY(inst.make(port));
        // A save that a kill cut off left its temporary file beside the settings; a file of the
        // operator's with a like name is not such a leftover, nor is another program's in the
        // folder the installation shares.
        const qint64 ended = vt::EndedProcessId();
        const QString leftover = QStringLiteral("PavoServer.ini.tmp-%1-2").arg(ended);
        const QStringList kept = {QStringLiteral("PavoServer.ini.tmp-copy"), QStringLiteral("notes.txt"),
                                  QStringLiteral("kestosecurity.xml.tmp-%1-3").arg(ended)};
        const QStringList planted = QStringList(kept) << leftover;
        for (const QString& name : planted) QVERIFY(inst.WriteProgramFile(name, "partial"));
        QProcess* server = start(inst);
        QVERIFY2(waitUntil([&]() { return vt::CanConnect(port, 200) || server->state() != QProcess::Running; },
                           30000) &&
                     server->state() == QProcess::Running,
                 "the server did not bind its port");
        QVERIFY2(waitUntil([&] { return !QFile::exists(inst.prog + QLatin1Char('/') + leftover); }, 30000),
                 "the leftover of a cut-off save stayed");
        for (const QString& name : kept) QVERIFY2(QFile::exists(inst.prog + QLatin1Char('/') + name), qPrintable(name));
        waitUntil([&]() { return !inst.logLines(QStringLiteral("balloon")).isEmpty(); }, 30000);
        QCOMPARE(inst.logLines(QStringLiteral("balloon")),
                 QStringList{QStringLiteral("balloon\t%1\t%2\tinformation")
                                 .arg(inst.translate("K3741_Msg"), inst.translate("K5028_PavoStart"))});
        // A device reaches it.
        Device cam(port);
        QVERIFY(cam.waitConnected());
        QCOMPARE(cam.reg("cam").value("msg").toString(), QStringLiteral("registered"));

        SHAREMEMHANDLE stop = inst.openStopChannel();
        QVERIFY(stop);
        QCOMPARE(ConsoleShell::WriteStopCommand(stop), 0);
        // Obeyed at its next one-second tick; a busy machine may take longer than that to run it.
        QVERIFY2(server->waitForFinished(30000), "the server did not stop on the command");
        QCOMPARE(server->exitStatus(), QProcess::NormalExit);
        QCOMPARE(server->exitCode(), 0);
        QVERIFY(vt::PortIsFree(port));
        QCOMPARE(inst.logLines(QStringLiteral("exiting")).size(), 1);
        QCOMPARE(inst.logLines(QStringLiteral("messagebox")).size(), 0);
        char block[1024];
        QCOMPARE(ShareMemoryRead(stop, 1, block, sizeof block), 0);
        QCOMPARE(QByteArray(block, sizeof block), QByteArray(1024, '\0'));
        ShareMemoryDelete(stop);
    }

    void secondStartIsRefused() {
        const quint16 port = vt::ReservePort();
        Installation inst;
        QVERIFY(inst.make(port));
        QProcess* first = start(inst);
        QVERIFY(
            waitUntil([&]() { return vt::CanConnect(port, 200) || first->state() != QProcess::Running; }, 30000));
        QCOMPARE(first->state(), QProcess::Running);
        QProcess* second = start(inst, QStringLiteral("ok"));
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitCode(), 255);  // -1
        const QString running = inst.translate("K6859_Runnig");
        QCOMPARE(inst.logLines(QStringLiteral("messagebox")),
                 QStringList{QStringLiteral("messagebox\t\tPavoServer %1").arg(running)});
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(vt::WaitUntil([&] { return vt::CanConnect(port, 200); }, 30000));
        SHAREMEMHANDLE stop = inst.openStopChannel();
        QCOMPARE(ConsoleShell::WriteStopCommand(stop), 0);
        QVERIFY(first->waitForFinished(15000));
        QCOMPARE(first->exitCode(), 0);
        ShareMemoryDelete(stop);
    }

    // A taken port: the error balloon; the settings page still saves, which ends the program.
    void portTakenReportsAndSettingsStillSave() {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::AnyIPv4, 0));
        Installation inst;
        QVERIFY(inst.make(squatter.serverPort()));
        QProcess* server = start(inst, QStringLiteral("yes"));
        QVERIFY(waitUntil([&]() { return !inst.logLines(QStringLiteral("balloon")).isEmpty(); }, 30000));
        QCOMPARE(inst.logLines(QStringLiteral("balloon")),
                 QStringList{QStringLiteral("balloon\t%1\t%2\tcritical")
                                 .arg(inst.translate("K3745_Error"), inst.translate("K7983_PavoFail"))});
        // It goes on after the failure: its window comes up and takes the settings.
        saveDeviceLimit(server, inst, "7");
        if (QTest::currentTestFailed()) return;
        // It may have ended already while the question was answered; it starts itself again.
        QVERIFY2(server->state() == QProcess::NotRunning || server->waitForFinished(30000),
                 "saving did not end the program");
        QCOMPARE(server->exitCode(), 773 & 0xff);  // the restart code, as the system keeps it
        QCOMPARE(inst.setting(QStringLiteral("EventHost/MaxDevNum")), QStringLiteral("7"));
        QCOMPARE(inst.logLines(QStringLiteral("messagebox")).size(), 1);  // the reset question
        QVERIFY(squatter.isListening());
        stopRestartedInstance(inst);
    }

    // Saving a lower device limit restarts the program by itself: it serves its port again and
    // lets no more devices in.
    void savedLimitsHoldAtNextStart() {
        const quint16 port = vt::ReservePort();
        Installation inst;
        QVERIFY(inst.make(port));
        QProcess* server = start(inst, QStringLiteral("yes"));
        QVERIFY(waitUntil([&]() { return vt::CanConnect(port, 200) || server->state() != QProcess::Running; },
                          30000));
        saveDeviceLimit(server, inst, "2");
        if (QTest::currentTestFailed()) return;
        // It may have ended already while the question was answered.
        QVERIFY2(server->state() == QProcess::NotRunning || server->waitForFinished(30000),
                 "saving did not end the program");
        QCOMPARE(server->exitCode(), 773 & 0xff);  // the restart code (its low byte: 5)
        QCOMPARE(inst.setting(QStringLiteral("EventHost/MaxDevNum")), QStringLiteral("2"));

        // No manual start: the new instance takes the port again.
        QVERIFY2(waitUntil([&]() { return vt::CanConnect(port, 200); }, 30000),
                 "the restarted program does not serve its port");
        QVERIFY(instanceRunning());
        Device a(port), b(port), c(port);
        QVERIFY(a.waitConnected() && b.waitConnected() && c.waitConnected());
        QCOMPARE(a.reg("a").value("msg").toString(), QStringLiteral("registered"));
        QCOMPARE(b.reg("b").value("msg").toString(), QStringLiteral("registered"));
        QCOMPARE(c.reg("c").value("msg").toString(), QStringLiteral("refused"));
        // Its start told the operator, as the first one did.
        QVERIFY(waitUntil([&]() { return inst.logLines(QStringLiteral("balloon")).size() >= 2; }, 30000));
        QCOMPARE(inst.logLines(QStringLiteral("balloon")).last(),
                 QStringLiteral("balloon\t%1\t%2\tinformation")
                     .arg(inst.translate("K3741_Msg"), inst.translate("K5028_PavoStart")));
        stopRestartedInstance(inst);
        QVERIFY(waitUntil([&]() { return vt::PortIsFree(port); }, 30000));
    }

    // Without a tray the operator closes the console with Alt+F4 as any window: the exit question
    // comes; "no" keeps the console serving in its window, "yes" ends it.
    void windowManagerCloseAsks_data() {
        QTest::addColumn<QString>("reply");
        QTest::newRow("no: the window stays") << "no";
        QTest::newRow("yes: the console ends") << "yes";
    }
    void windowManagerCloseAsks() {
        QFETCH(QString, reply);
        VT_REQUIRE(e2e::WindowManager::Installed() && vt::HaveTool(QStringLiteral("xdotool")),
                   "openbox and xdotool close the window as an operator does");
        OnScreen on;
        showUnderWindowManager(on, reply);
        if (QTest::currentTestFailed()) return;
        const quint16 port = on.port;
        Installation& inst = on.inst;
        e2e::XSession& x = on.x;
        QProcess* server = on.server;
        const unsigned long window = on.window;
        QVERIFY(waitUntil([&] { return vt::CanConnect(port, 200); }, 30000));
        const QString question = inst.translate("K6945_ExitEventServer");
        QVERIFY(!question.startsWith(QLatin1String("K6945")));
        auto asked = [&] { return inst.logLines(QStringLiteral("messagebox")).filter(question).size(); };
        // Alt+F4 goes to the window that has the keyboard: the console's, once activated.
        QVERIFY2(waitUntil(
                     [&] {
                         xdotool({QStringLiteral("windowactivate"), QString::number(window)});
                         if (!x.WindowManagerRoundTrip(3000)) return false;
                         xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")});
                         return waitUntil([&] { return asked() > 0; }, 3000);
                     },
                     30000),
                 "closing the window asked nothing");
        QCOMPARE(asked(), 1);
        if (reply == "yes") {
            QVERIFY2(server->waitForFinished(30000), "the console ran on after yes");
            QCOMPARE(server->exitStatus(), QProcess::NormalExit);
            QCOMPARE(server->exitCode(), 0);
            QVERIFY(waitUntil([&] { return vt::PortIsFree(port); }, 15000));
            QCOMPARE(inst.logLines(QStringLiteral("exiting")).size(), 1);
            return;
        }
        // Declined: the console serves on in the window the operator sees.
        QVERIFY(x.WindowManagerRoundTrip());
        QCOMPARE(server->state(), QProcess::Running);
        QVERIFY2(x.IsViewable(window), "the window went");
        QVERIFY(vt::CanConnect(port, 200));
        QCOMPARE(inst.logLines(QStringLiteral("exiting")).size(), 0);
    }

    // Without a tray the minimise button minimises the window: the window manager keeps it, off
    // the screen, and the operator brings it back as any other.
    void minimiseButtonMinimises() {
        VT_REQUIRE(e2e::WindowManager::Installed() && vt::HaveTool(QStringLiteral("xdotool")),
                   "openbox and xdotool minimise and bring back the window as an operator does");
        OnScreen on;
        showUnderWindowManager(on, QString());
        if (QTest::currentTestFailed()) return;
        const quint16 port = on.port;
        Installation& inst = on.inst;
        e2e::XSession& x = on.x;
        QProcess* server = on.server;
        const unsigned long window = on.window;
        const QPoint button = x.ScreenRect(window).topLeft() + kMinimizeButton;
        // Pressed again while the window still shows: the first press may come before the window
        // takes input.
        QVERIFY2(waitUntil(
                     [&] {
                         x.Click(button);
                         return waitUntil([&] { return !x.IsViewable(window); }, 3000);
                     },
                     30000),
                 "the minimise button left the window on the screen");
        QVERIFY(x.WindowManagerRoundTrip());
        // Hidden, the window would leave the window manager's list; minimised it stays there.
        QVERIFY2(x.ManagedWindows(server->processId()).contains(window), "the window is gone, not minimised");
        QCOMPARE(server->state(), QProcess::Running);
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(window)}));
        QVERIFY2(waitUntil([&] { return x.IsViewable(window); }, 30000), "the minimised window did not come back");
        QVERIFY(vt::CanConnect(port, 200));
        QCOMPARE(inst.logLines(QStringLiteral("messagebox")).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPavoServerE2E)
#include "tst_pavoserver_e2e.moc"
