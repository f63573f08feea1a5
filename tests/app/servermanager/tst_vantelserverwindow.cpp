// The management console's window with a real engine: it starts with the engine down (port
// taken) and still builds its tables, starts later, lists real secure WebSocket clients, exports
// them to a real .xlsx, exports the certificate, stops and exits without touching a released
// engine, and drives the server list's stop channels.
#include <QAbstractItemModelTester>
#include <QTimer>
#include <QPushButton>
#include <QApplication>
#include <QAction>
#include <QJsonDocument>
#include <QMenu>
#include <QJsonObject>
#include <QProcess>
#include <QResource>
#include <QScopeGuard>
#include <QTranslator>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardItemModel>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>
#include <cstring>
#include <memory>
#include <unistd.h>
#include "testsupport.h"
#include "../consoletesthome.h"

#include "LumoSServer/LumoSServer.h"
#include "VantelInfraAPI/customization.h"
#include "VantelInfraAPI/messagebox.h"
#include "VantelProcess/sharememory.h"
#include "VantelInfraAPI/testseams.h"
#include "consoleshell.h"
#include "engineholder.h"
#include "pageserverlist.h"
#include "pgconfig.h"
#include "pgmaintain.h"
#include "serverdata.h"
#include "testsupport.h"
#include "vantelserver.h"

namespace {

// Passed to LumoSSetDefaultPassword in initTestCase and sent by login with every account, so any
// account name logs in only while the two match.
const char kPassword[] = "console-pw";

// One secure WebSocket connection and what it has received: connected is set from the connected
// signal, and each text frame is parsed and appended to replies. Erasing a Client from m_clients
// destroys its socket, which oneChangeTouchesOneRow treats as a dropped connection.
struct Client {
    std::unique_ptr<QWebSocket> ws{new QWebSocket};
    bool connected = false;
    // A frame that is not a JSON object is stored as an empty object, so a later
    // value("result").toInt(-1) reads -1 for it.
    QList<QJsonObject> replies;
};

// Runs the system unzip tool with -p, which writes one archive member to standard output, and
// waits up to 10 seconds. A missing tool, a file that is no archive or an absent member all give
// an empty string, which callers treat as "no such part".
QString Unzip(const QString& xlsx, const QString& member) {
    QProcess p;
    p.start("unzip", {"-p", xlsx, member});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// One window and one engine library are shared by every slot. QtTest runs the slots in declaration
// order, and each slot starts from what the earlier ones left: engine down, then started with
// clients, then stopped, then exited.
class TestVantelServerWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QTcpServer m_blocker;  // holds the console's port at start
    // The blocker's port, written into the settings as the console's port before the window
    // exists, so the window's first engine start finds the port taken.
    quint16 m_port = 0;
    // Created in initTestCase and deleted in cleanupTestCase; every slot reaches its pages through
    // it.
    VantelServer* m_window = nullptr;
    // Owns every client whose login succeeded, in login order. oneChangeTouchesOneRow relies on
    // that order to pick a client by position. A logout leaves the client here with its socket
    // still open.
    std::vector<std::unique_ptr<Client>> m_clients;

    // The three page accessors cast Page's result without a check; each relies on the page
    // constant naming a page of that class.
    PgConfig* config() { return static_cast<PgConfig*>(m_window->Page(VantelServer::PageConfig)); }
    PgMaintain* maintain() { return static_cast<PgMaintain*>(m_window->Page(VantelServer::PageMaintain)); }
    PageServerList* servers() {
        return static_cast<PageServerList*>(m_window->Page(VantelServer::PageServers));
    }

    // Reads the file the test seams write UI events to and returns the lines of one kind in file
    // order. A line starts with the kind and a tab; a messagebox line then holds the title and the
    // text, separated by tabs. A log that does not exist yet gives an empty list. Slots count
    // lines before and after an action, so a difference of one means exactly one new box or
    // balloon.
    QStringList uiLog(const QString& kind) {
        QFile f(INFRA::TestSeams::UiLogPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        for (const QString& l : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
            if (l.startsWith(kind + '\t')) out << l;
        return out;
    }

    // Opens a wss connection to the console's port and logs in with kPassword. The socket trusts
    // only the running engine's own certificate and verifies the peer, so the handshake fails
    // against any other certificate. The engine must be running, because Handle feeds that
    // certificate. A connect or a first reply that does not arrive within 10 seconds each, or a
    // first reply whose result is not 0, returns nullptr and destroys the client.
    Client* login(const QString& account) {
        auto c = std::make_unique<Client>();
        QSslConfiguration cfg = QSslConfiguration::defaultConfiguration();
        cfg.setCaCertificates(QSslCertificate::fromData(
            QByteArray::fromStdString(LumoSCertificatePem(EngineHolder::Handle()))));
        cfg.setPeerVerifyMode(QSslSocket::VerifyPeer);
        c->ws->setSslConfiguration(cfg);
        Client* raw = c.get();
        connect(raw->ws.get(), &QWebSocket::connected, [raw] { raw->connected = true; });
        connect(raw->ws.get(), &QWebSocket::textMessageReceived,
                [raw](const QString& t) { raw->replies << QJsonDocument::fromJson(t.toUtf8()).object(); });
        // Uses m_port, the same port the settings give the console, so the client reaches the
        // engine the console started.
        raw->ws->open(QUrl(QStringLiteral("wss://127.0.0.1:%1").arg(m_port)));
        if (!QTest::qWaitFor([raw] { return raw->connected; }, 10000)) return nullptr;
        raw->ws->sendTextMessage(QStringLiteral("{\"type\":\"login\",\"account\":\"%1\",\"password\":\"%2\"}")
                                     .arg(account, QLatin1String(kPassword)));
        if (!QTest::qWaitFor([raw] { return !raw->replies.isEmpty(); }, 10000)) return nullptr;
        // Only the first reply is read, so the login answer must be the first frame the engine
        // sends.
        if (raw->replies.first().value("result").toInt(-1) != 0) return nullptr;
        // Ownership passes to m_clients only on success; the returned raw pointer stays valid
        // until the entry is erased.
        m_clients.push_back(std::move(c));
        return raw;
    }

private slots:
    // Isolates the run. The instance scope carries the process id, and HOME, the config home, the
    // UI log and the program directory all sit in the temporary directory. The resources and
    // language files come from VANTEL_BIN_DIR. The settings file is chosen and given the blocked
    // port before the engine library is set up and before the window is built, because the window
    // starts its engine while it is constructed.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The fake host processes in the server-list slots copy this variable into their environ
        // files, so the list treats them as started in this scope.
        qputenv("VANTEL_INSTANCE_SCOPE",
                QByteArray("tst_vantelserverwindow-") + QByteArray::number(getpid()));
        qputenv("HOME", m_dir.filePath("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        INFRA::TestSeams::SetUiLogPath(m_dir.filePath("ui.log"));
        // Answers every box from the log without showing a dialog; slots that need a particular
        // answer set it and put "ok" back afterwards.
        INFRA::TestSeams::SetScriptedReply("ok");
        const QString prog = m_dir.filePath("prog");
        QVERIFY(QDir().mkpath(prog));
        INFRA::TestSeams::SetProgramDir(prog);
        const QString bin = qEnvironmentVariable("VANTEL_BIN_DIR");
        // With VANTEL_BIN_DIR unset, the path becomes "/vantelres.xdll" and the check fails here
        // rather than later in the window.
        QVERIFY(QResource::registerResource(bin + "/vantelres.xdll"));
        QVERIFY(QDir().mkpath(prog + "/Languages"));
        for (const QString& f : QDir(bin + "/Languages").entryList(QDir::Files))
            QVERIFY(QFile::copy(bin + "/Languages/" + f, prog + "/Languages/" + f));
        // laterKeyOfANameIsLoaded finds the Languages folder through the current directory, so it
        // must be the program directory.
        QVERIFY(QDir::setCurrent(prog));
        // Any other listener keeps the console from binding this port until
        // startLaterAndClientsFollow closes the blocker.
        QVERIFY(m_blocker.listen(QHostAddress::Any, vt::ReservePort()));
        m_port = m_blocker.serverPort();
        ServerDataStore::UseSettingsFile(m_dir.filePath("VantelServer.ini"));
        {
            // Scoped, so the QSettings object is destroyed and the port written to the file before
            // the window reads it.
            QSettings s(ServerDataStore::SettingsFile(), QSettings::IniFormat);
            s.setValue("PgConfigData/port", m_port);
        }
        LumoSInitialize();
        LumoSSetDataPath(m_dir.filePath("engine").toUtf8().constData());
        LumoSSetDefaultPassword(kPassword);
        m_window = new VantelServer(nullptr, nullptr);
        // Parented to the window and deleted with it. It checks every change the client model
        // signals and fails whichever slot is running when the model breaks its own rules.
        new QAbstractItemModelTester(maintain()->ClientModel(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     m_window);
    }

    // Clients go first, while the window and the engine library still exist, then the window, then
    // the library.
    void cleanupTestCase() {
        m_clients.clear();
        delete m_window;
        LumoSInvalidate();
    }

    // Relies on the blocker from initTestCase: the window was built while its port was taken.
    void engineDownAtStartStillHasTables() {
        QVERIFY(!EngineHolder::IsRunning());
        QVERIFY(!EngineHolder::Handle());
        const QList<QAction*> tray = m_window->GetHost()->GetTrayMenu()->actions();
        QCOMPARE(tray.size(), 2);
        QCOMPARE(tray[0]->text(), QObject::tr("K4513_Set"));
        QCOMPARE(tray[1]->text(), QObject::tr("K4514_Logout"));
        // The failed start released its engine.
        QCOMPARE(LumoSServerCount(), 0);
        // The failed start during construction left a balloon; filter matches the translated text
        // anywhere in the logged line.
        QVERIFY(!uiLog("balloon").filter(QObject::tr("K4506_VantelServerFail")).isEmpty());
        QVERIFY(maintain()->ClientModel());
        QVERIFY(maintain()->ResourceModel());
        QCOMPARE(maintain()->ResourceModel()->rowCount(), 50);
        // The port label shows the placeholder while no engine runs, and the certificate button
        // stays disabled because there is no certificate to export.
        QCOMPARE(m_window->GetForm().LbPortInfo->text(), QString("----"));
        QVERIFY(!m_window->GetForm().BtnExportCetification->isEnabled());
        // An event now finds the tables and no engine.
        emit m_window->SignalServerUser();
        QCoreApplication::processEvents();
        QCOMPARE(maintain()->ClientModel()->rowCount(), 0);
        // Retrying while the port is still taken piles up no engines.
        config()->OnBtnStopStartServerClicked();
        QCOMPARE(LumoSServerCount(), 0);
    }

    // Closing the blocker frees the port, and the same button handler that failed before now
    // starts one engine. The client rows follow login order: column 0 is the peer address, 1 the
    // account and 2 the login time with milliseconds. The slot leaves three clients in m_clients
    // and two rows in the model, which spreadsheetExport counts on.
    void startLaterAndClientsFollow() {
        m_blocker.close();
        config()->OnBtnStopStartServerClicked();
        QVERIFY(EngineHolder::IsRunning());
        QCOMPARE(LumoSServerCount(), 1);
        QCOMPARE(m_window->GetForm().LbPortInfo->text(), QString::number(m_port));
        QVERIFY(m_window->GetForm().BtnExportCetification->isEnabled());
        // A non-ASCII account checks that the name survives UTF-8 JSON and shows unchanged in the
        // row.
        Client* a = login(QString::fromUtf8("值班员"));
        QVERIFY(a);
        QVERIFY(login("bob"));
        QTRY_COMPARE(maintain()->ClientModel()->rowCount(), 2);
        QCOMPARE(maintain()->ClientModel()->item(0, 0)->text(), QString("127.0.0.1"));
        QCOMPARE(maintain()->ClientModel()->item(0, 1)->text(), QString::fromUtf8("值班员"));
        QVERIFY(
            QDateTime::fromString(maintain()->ClientModel()->item(0, 2)->text(), "yyyy-MM-dd HH:mm:ss.zzz")
                .isValid());
        // The socket stays open and in m_clients; only the logged-out account's row must go,
        // leaving the second login as row 0.
        a->ws->sendTextMessage("{\"type\":\"logout\"}");
        QTRY_COMPARE(maintain()->ClientModel()->rowCount(), 1);
        QCOMPARE(maintain()->ClientModel()->item(0, 1)->text(), QString("bob"));
        QVERIFY(login("carol"));
        QTRY_COMPARE(maintain()->ClientModel()->rowCount(), 2);
    }

    // A login or a logout touches its own row only: with many clients listed, rebuilding every
    // row on each change cost the console time growing with the square of the clients.
    void oneChangeTouchesOneRow() {
        // Here before is 2 and ours is 3, so the twenty new clients sit at m_clients[3..22] and in
        // model rows 2..21.
        QAbstractItemModel* model = maintain()->ClientModel();
        const int before = model->rowCount();
        const size_t ours = m_clients.size();
        for (int i = 0; i < 20; ++i) QVERIFY(login(QStringLiteral("c%1").arg(i)));
        QTRY_COMPARE(model->rowCount(), before + 20);
        // The spies start after the twenty logins, so they record only the changes made by the one
        // login and the one logout below.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QVERIFY(login("late"));
        QTRY_COMPARE(model->rowCount(), before + 21);
        // One rowsInserted whose first row is before + 20 (22 here): the new row was appended, and
        // nothing else was inserted.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), before + 20);
        // Any dataChanged emitted must touch only the new row, whose first column is argument 0 of
        // the signal.
        for (const QList<QVariant>& c : changed) QCOMPARE(c.at(0).toModelIndex().row(), before + 20);
        QCOMPARE(model->index(before + 20, 1).data().toString(), QString("late"));

        changed.clear();
        inserted.clear();
        // Index ours + 5 is the client logged in as c5, because login pushes in order and all
        // twenty succeeded. Its row is before + 5, that is 7.
        m_clients[ours + 5]->ws->sendTextMessage("{\"type\":\"logout\"}");
        QTRY_COMPARE(model->rowCount(), before + 20);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), before + 5);
        QVERIFY(changed.isEmpty());
        QVERIFY(inserted.isEmpty());
        QCOMPARE(reset.size(), 0);
        QStringList accounts;
        // The rows after the logout keep their order with c5 taken out and late still last, so no
        // row was moved or rewritten.
        for (int r = before; r < model->rowCount(); ++r) accounts << model->index(r, 1).data().toString();
        QStringList expected;
        for (int i = 0; i < 20; ++i)
            if (i != 5) expected << QStringLiteral("c%1").arg(i);
        QCOMPARE(accounts, expected << "late");

        // Dropped connections go the same way; the rows of the others stay as they were.
        m_clients.erase(m_clients.begin() + long(ours), m_clients.end());
        QTRY_COMPARE(model->rowCount(), before);
        QCOMPARE(reset.size(), 0);
    }

    // Each row calls the engine callback with one code and says how many log and user signals it
    // must emit and what it must return. An unknown code returns -1 and emits nothing.
    void dispatch_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("logs");
        QTest::addColumn<int>("users");
        QTest::newRow("log line") << 1 << true << 0 << 1 << 0;
        QTest::newRow("log without text") << 1 << false << 0 << 0 << 0;
        QTest::newRow("clients changed") << 2 << false << 0 << 0 << 1;
        QTest::newRow("unknown code") << 7 << true << -1 << 0 << 0;
    }
    // OnServerSignal is called directly with a null first argument, as the engine would call it.
    // The spies count emissions, so the checks hold whether or not a slot has run.
    void dispatch() {
        QFETCH(int, code);
        QFETCH(bool, withText);
        QFETCH(int, result);
        QFETCH(int, logs);
        QFETCH(int, users);
        QSignalSpy logSpy(m_window, &VantelServer::SignalServerLog);
        QSignalSpy userSpy(m_window, &VantelServer::SignalServerUser);
        CLumoString text("engine says");
        QCOMPARE(m_window->OnServerSignal(nullptr, code, withText ? &text : nullptr), result);
        QCOMPARE(logSpy.count(), logs);
        QCOMPARE(userSpy.count(), users);
        if (logs) QCOMPARE(logSpy.first().first().toString(), QString("engine says"));
    }

    // Exports the two client rows left by startLaterAndClientsFollow into a real workbook, under a
    // name with non-ASCII text and a space. A success returns 0 and logs no balloon.
    void spreadsheetExport() {
        const QString path = m_dir.filePath(QString::fromUtf8("客户端 20240101000000.xlsx"));
        const int balloons = uiLog("balloon").size();
        QCOMPARE(maintain()->ExportTo(path, maintain()->ClientModel()), 0);
        QCOMPARE(uiLog("balloon").size(), balloons);  // a workbook written says nothing
        const QString sheet = Unzip(path, "xl/worksheets/sheet1.xml");
        QVERIFY2(!sheet.isEmpty(), "the workbook must unzip and hold a sheet");
        // The rows of the workbook are counted as row elements of the first sheet: one header row
        // and the two clients left logged in.
        QCOMPARE(sheet.count("<row "), 3);  // header + two clients
        const QString strings = Unzip(path, "xl/sharedStrings.xml");
        QStringList texts{"bob", "carol", "127.0.0.1"};
        for (int c = 0; c < 3; ++c)
            texts << maintain()->ClientModel()->headerData(c, Qt::Horizontal).toString();
        // The shared strings are XML, so each expected text is HTML-escaped before it is looked
        // up.
        for (const QString& text : texts) QVERIFY2(strings.contains(text.toHtmlEscaped()), qPrintable(text));

        // A table without rows still gets its header; into an existing workbook it goes from row
        // 1 and the rows below it stay.
        QStandardItemModel empty(0, 3);
        empty.setHorizontalHeaderLabels({"a", "b", "c"});
        // The empty model's header rewrites row 1 of the existing workbook. The count stays 3 and
        // the earlier client text is still there.
        QCOMPARE(maintain()->ExportTo(path, &empty), 0);
        QCOMPARE(Unzip(path, "xl/worksheets/sheet1.xml").count("<row "), 3);
        QVERIFY(Unzip(path, "xl/sharedStrings.xml").contains("carol"));

        // A file that is no workbook is left as it is, and the operator is told why.
        const QString text = m_dir.filePath("notes.xlsx");
        {
            QFile f(text);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("the operator's notes\n");
        }
        int boxes = uiLog("messagebox").size();
        // The notes file is not a workbook: the export returns LUMO_ERR_FORMAT, shows one box and
        // leaves the file's bytes exactly as written.
        QCOMPARE(maintain()->ExportTo(text, maintain()->ClientModel()), int(LUMO_ERR_FORMAT));
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        QVERIFY(uiLog("messagebox").last().contains(QObject::tr("K4594_ExportFileKept")));
        QFile kept(text);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("the operator's notes\n"));

        // A folder that does not exist: a failure the operator is told of.
        boxes = uiLog("messagebox").size();
        // A folder that does not exist only needs a negative result, but it must still show
        // exactly one box.
        QVERIFY(maintain()->ExportTo(m_dir.filePath("missing/x.xlsx"), maintain()->ClientModel()) < 0);
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        QVERIFY(uiLog("messagebox").last().contains(QObject::tr("K4592_ExportFailed")));

        // A link that leads round in a loop: nothing is written, and the operator is told so, not
        // that the file was no workbook.
        const QString loop = m_dir.filePath("loop.xlsx");
        // QFile::link takes the target first: loop.xlsx points to loop2.xlsx, which does not exist
        // yet, and then loop2.xlsx points back, closing the loop.
        QVERIFY(QFile::link(m_dir.filePath("loop2.xlsx"), loop));
        QVERIFY(QFile::link(loop, m_dir.filePath("loop2.xlsx")));
        boxes = uiLog("messagebox").size();
        QVERIFY(maintain()->ExportTo(loop, maintain()->ClientModel()) < 0);
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        QVERIFY(uiLog("messagebox").last().contains(QObject::tr("K4600_ExportLinkUnusable")));
        // The export must not replace the link with a regular file.
        QVERIFY(QFileInfo(loop).isSymLink());
    }

    // A written certificate file holds the running engine's PEM, trimmed because the file may wrap
    // it with other text, and logs no balloon.
    void certificateExport() {
        const QString path = m_dir.filePath("cert.xml");
        const int balloons = uiLog("balloon").size();
        QCOMPARE(config()->ExportCertificateTo(path), 0);
        QCOMPARE(uiLog("balloon").size(), balloons);  // a certificate written says nothing
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().contains(
            QByteArray::fromStdString(LumoSCertificatePem(EngineHolder::Handle())).trimmed()));

        // Too long for the engine's buffer: refused whole, told, and nothing written anywhere.
        const QString longPath = m_dir.filePath(QString(1100, 'c') + ".xml");
        const int boxes = uiLog("messagebox").size();
        QCOMPARE(config()->ExportCertificateTo(longPath), int(LUMO_ERR_PARAM));
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        QVERIFY(uiLog("messagebox").last().contains(QObject::tr("K4591_PathTooLong")));
        // No file of any length starting with "ccc" exists, so no shortened name was written in
        // place of the refused one.
        QVERIFY(QDir(m_dir.path()).entryList({"ccc*"}).isEmpty());
    }

    // On a full disk an export fails, says the disk is full (naming the file), says nothing else,
    // and keeps the good export that was there.
    void fullDiskKeepsExports_data() {
        QTest::addColumn<bool>("spreadsheet");
        QTest::newRow("clients spreadsheet") << true;
        QTest::newRow("certificate") << false;
    }
    void fullDiskKeepsExports() {
        QFETCH(bool, spreadsheet);
        // A small filesystem of 256 KiB; VT_REQUIRE gets the reason text when it cannot be
        // mounted.
        vt::SmallTmpfs disk;
        QString why;
        VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
        const QString path = disk.filePath(spreadsheet ? "clients.xlsx" : "cert.xml");
        // Runs the export the data row picks into the same path each time, so the second call
        // meets the file the first one wrote.
        auto exportNow = [&] {
            return spreadsheet ? maintain()->ExportTo(path, maintain()->ClientModel())
                               : config()->ExportCertificateTo(path);
        };
        QCOMPARE(exportNow(), 0);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        f.close();
        QVERIFY(good.size() > 0);
        // Fills the small filesystem, so the second export cannot write its data.
        QVERIFY(disk.Fill());
        const int balloons = uiLog("balloon").size();
        const int boxes = uiLog("messagebox").size();
        QCOMPARE(exportNow(), int(LUMO_ERR_DISKFULL));
        QCOMPARE(uiLog("balloon").size(), balloons);
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        QVERIFY2(uiLog("messagebox").last().contains("The disk is full: " + path),
                 qPrintable(uiLog("messagebox").last()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), good);
        // Hidden files are counted too, so only the kept export and the filler remain, and no
        // leftover from the failed write.
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // the export and the filler
    }

    // The "no" answer declines the stop question and the engine keeps running. The "yes" answer
    // stops it, and afterwards no handle, no engine, no client rows and no certificate export
    // remain.
    void stopLeavesNoHandleBehind() {
        INFRA::TestSeams::SetScriptedReply("no");
        config()->OnBtnStopStartServerClicked();
        QVERIFY(EngineHolder::IsRunning());
        INFRA::TestSeams::SetScriptedReply("yes");
        // An event queued while the engine still ran is delivered after the stop.
        emit m_window->SignalServerUser();
        config()->OnBtnStopStartServerClicked();
        QVERIFY(!EngineHolder::IsRunning());
        QVERIFY(!EngineHolder::Handle());
        QCOMPARE(LumoSServerCount(), 0);
        QCoreApplication::processEvents();
        // The user event emitted before the stop runs here and must find an empty table rather
        // than the released engine.
        QCOMPARE(maintain()->ClientModel()->rowCount(), 0);
        QVERIFY(!m_window->GetForm().BtnExportCetification->isEnabled());
        // With no engine, the export returns LUMO_ERR_STATE and creates no file.
        QCOMPARE(config()->ExportCertificateTo(m_dir.filePath("after-stop.xml")), int(LUMO_ERR_STATE));
        QVERIFY(!QFile::exists(m_dir.filePath("after-stop.xml")));
        // The settings file outlives the stop.
        QVERIFY(QFileInfo::exists(m_dir.filePath("VantelServer.ini")));
        // The debug trace of the stop goes to the log, never into a stray file.
        QVERIFY(!QFile::exists("D:\\vantelserver.txt"));
        // Puts back the default answer the later slots expect.
        INFRA::TestSeams::SetScriptedReply("ok");
    }

    // Whatever is typed is stored: a port as it is (a low one too), anything else as the default.
    void portEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("empty") << "" << 8088;
        QTest::newRow("zero") << "0" << 8088;
        QTest::newRow("above range") << "70000" << 8088;
        QTest::newRow("in range") << "9123" << 9123;
        QTest::newRow("a low port as typed") << "8" << 8;
    }
    // The first click enters edit mode and the second stores the typed text. The stored port is
    // checked both on the page and in the settings file, read anew here.
    void portEdit() {
        QFETCH(QString, text);
        QFETCH(int, port);
        config()->OnBtnEditPortClicked();
        QVERIFY(config()->IsEditing());
        m_window->GetForm().EdtPort->setText(text);
        config()->OnBtnEditPortClicked();
        QVERIFY(!config()->IsEditing());
        QCOMPARE(int(config()->Port()), port);
        QSettings s(ServerDataStore::SettingsFile(), QSettings::IniFormat);
        QCOMPARE(s.value("PgConfigData/port").toInt(), port);
    }

    // Stands in for a running recorder host. A shared-memory channel carries the stop, and a fake
    // /proc directory holds one process with an exe link, a stat line and a NUL-terminated
    // environ. The list reads them once SetProcRoot points it there. CheckStatus finishes later,
    // so every check waits with QTRY.
    void serverListStopChannel() {
        PageServerList* page = servers();
        const QByteArray name =
            ConsoleShell::StopChannelName(INFRA::Customization::GetRecorderServerLnkName());
        SHAREMEMHANDLE host = ShareMemoryCreate(name.constData(), 1);
        QVERIFY(host);
        // Reads fill this whole block; its size is the channel's default block size.
        char block[SHAREMEM_DEFAULT_SIZE] = {};

        // A host that is running gets the stop; the switch waits disabled.
        QTemporaryDir proc;
        QVERIFY(QDir().mkpath(proc.filePath("4242")));
        QVERIFY(QFile::link("/opt/x/KestoServer", proc.filePath("4242/exe")));
        QFile stat(proc.filePath("4242/stat"));
        QVERIFY(stat.open(QIODevice::WriteOnly));
        stat.write("4242 (KestoServer) S 1\n");
        stat.close();
        // Started in this test's instance scope, as the list's own hosts are.
        QFile environ(proc.filePath("4242/environ"));
        QVERIFY(environ.open(QIODevice::WriteOnly));
        environ.write("VANTEL_INSTANCE_SCOPE=" + qgetenv("VANTEL_INSTANCE_SCOPE") + '\0');
        environ.close();
        page->SetProcRoot(proc.path());
        page->CheckStatus();
        QTRY_VERIFY(page->Status(PageServerList::RowRecorder)->IsRunning());
        QCOMPARE(page->Ope(PageServerList::RowRecorder)->State(), int(OpeWidget::Running));
        QVERIFY(!page->Status(PageServerList::RowEvent)->IsRunning());
        QCOMPARE(page->Model()->item(PageServerList::RowRecorder, 2)->text(), QString("8431"));
        QCOMPARE(page->Model()->item(PageServerList::RowEvent, 2)->text(), QString("8432"));

        // The answer left at "ok" by the earlier slots closes the stop question, and the stop is
        // written.
        emit page->Ope(PageServerList::RowRecorder)->Button()->pressed();
        QCOMPARE(page->Ope(PageServerList::RowRecorder)->State(), int(OpeWidget::Stopping));
        QVERIFY(!page->Ope(PageServerList::RowRecorder)->Button()->isEnabled());
        // Block 1 of the channel now holds what IsStopCommand accepts, and the button stays
        // disabled while the row is stopping.
        QCOMPARE(ShareMemoryRead(host, 1, block, sizeof block), 0);
        QVERIFY(ConsoleShell::IsStopCommand(block, sizeof block));
        // Still listed: still stopping.
        page->CheckStatus();
        QTRY_VERIFY(!page->IsChecking());
        QCOMPARE(page->Ope(PageServerList::RowRecorder)->State(), int(OpeWidget::Stopping));

        // The host died without reading it: the stop must not end the next host started.
        QVERIFY(QDir(proc.filePath("4242")).removeRecursively());
        page->CheckStatus();
        QTRY_COMPARE(page->Ope(PageServerList::RowRecorder)->State(), int(OpeWidget::Stopped));
        QVERIFY(
            !page->StartServerProcess(PageServerList::RowRecorder));  // no such program in the test's folder
        // Filling the block with 0x55 before the read means an all-zero result can only come from
        // the channel.
        std::memset(block, 0x55, sizeof block);
        QCOMPARE(ShareMemoryRead(host, 1, block, sizeof block), 0);
        QVERIFY(std::all_of(block, block + sizeof block, [](char c) { return c == 0; }));
        ShareMemoryDelete(host);
        // Points the list back at the real process table so later slots see real processes.
        page->SetProcRoot("/proc");
    }

    // Stopping a running host ends its work: the list asks first, naming it, and only Yes
    // writes the stop; No or a closed box leave the host running and its channel empty.
    void serverListStopAsks_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("stops");
        QTest::newRow("recorder, yes") << int(PageServerList::RowRecorder) << "yes" << true;
        QTest::newRow("recorder, no") << int(PageServerList::RowRecorder) << "no" << false;
        QTest::newRow("recorder, closed") << int(PageServerList::RowRecorder) << "close" << false;
        QTest::newRow("event, yes") << int(PageServerList::RowEvent) << "yes" << true;
        QTest::newRow("event, no") << int(PageServerList::RowEvent) << "no" << false;
    }
    void serverListStopAsks() {
        QFETCH(int, row);
        QFETCH(QString, reply);
        QFETCH(bool, stops);
        const bool recorder = row == PageServerList::RowRecorder;
        const QString name = recorder ? INFRA::Customization::GetRecorderServerName()
                                      : INFRA::Customization::GetEventServerName();
        const QString link = recorder ? INFRA::Customization::GetRecorderServerLnkName()
                                      : INFRA::Customization::GetEventServerLnkName();
        SHAREMEMHANDLE host = ShareMemoryCreate(ConsoleShell::StopChannelName(link).constData(), 1);
        QVERIFY(host);
        char block[SHAREMEM_DEFAULT_SIZE] = {};
        // Zeroes the channel first, so a stop read later can only come from this row's press.
        QCOMPARE(ShareMemoryWrite(host, SHAREMEM_DEFAULT_SIZE, 1, block, sizeof block), 0);

        QTemporaryDir proc;
        QVERIFY(QDir().mkpath(proc.filePath("4243")));
        QVERIFY(QFile::link("/opt/x/" + name, proc.filePath("4243/exe")));
        QFile stat(proc.filePath("4243/stat"));
        QVERIFY(stat.open(QIODevice::WriteOnly));
        stat.write("4243 (" + name.toUtf8() + ") S 1\n");
        stat.close();
        QFile environ(proc.filePath("4243/environ"));
        QVERIFY(environ.open(QIODevice::WriteOnly));
        environ.write("VANTEL_INSTANCE_SCOPE=" + qgetenv("VANTEL_INSTANCE_SCOPE") + '\0');
        environ.close();
        PageServerList* page = servers();
        page->SetProcRoot(proc.path());
        page->CheckStatus();
        // Waits until the check has ended and the fake host is seen running, so the press below
        // meets a running row and asks the question.
        QTRY_VERIFY(!page->IsChecking() && page->Status(row)->IsRunning());
        QCOMPARE(page->Ope(row)->State(), int(OpeWidget::Running));

        const int boxes = uiLog("messagebox").size();
        INFRA::TestSeams::SetScriptedReply(reply);
        // Exactly one box must appear. Its logged line ends with a tab and the translated question
        // with the server name filled in.
        emit page->Ope(row)->Button()->pressed();
        INFRA::TestSeams::SetScriptedReply("ok");
        const QStringList asked = uiLog("messagebox");
        QCOMPARE(asked.size(), boxes + 1);
        const QString question = QCoreApplication::translate(
            "VantelServer", recorder ? "K4596_StopRecorderQuestion" : "K4597_StopEventQuestion");
        // The key must resolve to a translation; otherwise the comparison below would match the
        // raw key.
        QVERIFY(!question.startsWith('K'));
        QVERIFY2(asked.last().endsWith('\t' + question.arg(name)), qPrintable(asked.last()));
        QVERIFY(asked.last().contains(name));

        std::memset(block, 0x55, sizeof block);
        QCOMPARE(ShareMemoryRead(host, 1, block, sizeof block), 0);
        // Only a "yes" leaves a stop in block 1; for "no" or a closed box the block reads as all
        // zeros.
        QCOMPARE(ConsoleShell::IsStopCommand(block, sizeof block), stops);
        if (!stops) QVERIFY(std::all_of(block, block + sizeof block, [](char c) { return c == 0; }));
        page->CheckStatus();
        QTRY_VERIFY(!page->IsChecking());
        // After a stop the row shows stopping but the host is still listed as running; without a
        // stop it stays running.
        QCOMPARE(page->Ope(row)->State(), int(stops ? OpeWidget::Stopping : OpeWidget::Running));
        QVERIFY(page->Status(row)->IsRunning());

        // Gone: the list shows it stopped, and starting it again asks nothing.
        QVERIFY(QDir(proc.filePath("4243")).removeRecursively());
        page->CheckStatus();
        QTRY_COMPARE(page->Ope(row)->State(), int(OpeWidget::Stopped));
        // A stopped row starts its server without a question, so the box count stays at one; there
        // is no such program in the test's folder, so nothing starts.
        emit page->Ope(row)->Button()->pressed();  // no such program in the test's folder: not started
        QCOMPARE(uiLog("messagebox").size(), boxes + 1);
        ShareMemoryDelete(host);
        page->SetProcRoot("/proc");
        page->CheckStatus();
        QTRY_VERIFY(!page->IsChecking());
    }

    // The host ends while the stop question is open (the list's check runs meanwhile): a Yes
    // then writes no stop, which would lie unread in its channel.
    void serverListHostEndsDuringQuestion() {
        const QString name = INFRA::Customization::GetRecorderServerName();
        SHAREMEMHANDLE host = ShareMemoryCreate(
            ConsoleShell::StopChannelName(INFRA::Customization::GetRecorderServerLnkName()).constData(), 1);
        QVERIFY(host);
        char block[SHAREMEM_DEFAULT_SIZE] = {};
        QCOMPARE(ShareMemoryWrite(host, SHAREMEM_DEFAULT_SIZE, 1, block, sizeof block), 0);
        QTemporaryDir proc;
        QVERIFY(QDir().mkpath(proc.filePath("4244")));
        QVERIFY(QFile::link("/opt/x/" + name, proc.filePath("4244/exe")));
        QFile stat(proc.filePath("4244/stat"));
        QVERIFY(stat.open(QIODevice::WriteOnly));
        stat.write("4244 (" + name.toUtf8() + ") S 1\n");
        stat.close();
        QFile environ(proc.filePath("4244/environ"));
        QVERIFY(environ.open(QIODevice::WriteOnly));
        environ.write("VANTEL_INSTANCE_SCOPE=" + qgetenv("VANTEL_INSTANCE_SCOPE") + '\0');
        environ.close();
        PageServerList* page = servers();
        const int row = PageServerList::RowRecorder;
        page->SetProcRoot(proc.path());
        page->CheckStatus();
        QTRY_VERIFY(!page->IsChecking() && page->Status(row)->IsRunning());

        // The operator answers once the list shows the host gone.
        bool checked = false, answered = false;
        QTimer operatorHand;
        connect(&operatorHand, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<INFRA::MessageBox*>(QApplication::activeModalWidget());
            // Ticks before the box is the active modal widget do nothing.
            if (!box) return;
            if (!checked) {
                QDir(proc.filePath("4244")).removeRecursively();
                page->CheckStatus();
                checked = true;
                return;
            }
            // The click waits until the check has finished and shown the host gone, so Yes is
            // answered against a stopped row.
            if (page->IsChecking() || page->Ope(row)->State() != OpeWidget::Stopped) return;
            for (QPushButton* b : box->findChildren<QPushButton*>())
                if (b->objectName() != QLatin1String("InfraCloseButton")) {
                    b->click();  // the first answer is Yes
                    answered = true;
                    break;
                }
        });
        operatorHand.start(20);
        INFRA::TestSeams::SetScriptedReply(QString());  // a real box
        emit page->Ope(row)->Button()->pressed();
        INFRA::TestSeams::SetScriptedReply("ok");
        operatorHand.stop();
        // answered stays false if the box never showed its buttons or the row never reached
        // Stopped before the box closed.
        QVERIFY(answered);
        std::memset(block, 0x55, sizeof block);
        QCOMPARE(ShareMemoryRead(host, 1, block, sizeof block), 0);
        // The Yes came after the host was gone, so the channel holds no stop and the row stays
        // stopped.
        QVERIFY(!ConsoleShell::IsStopCommand(block, sizeof block));
        QCOMPARE(page->Ope(row)->State(), int(OpeWidget::Stopped));
        ShareMemoryDelete(host);
        page->SetProcRoot("/proc");
        page->CheckStatus();
        QTRY_VERIFY(!page->IsChecking());
    }

    // The tray icon brings the hidden window back (consoletest::TrayActivationRows).
    void trayActivation_data() { consoletest::TrayActivationRows(); }
    // The guard restores the window's visibility on every exit from the slot, a failed check
    // included.
    void trayActivation() {
        QFETCH(int, reason);
        QFETCH(bool, shown);
        QSystemTrayIcon* tray = m_window->GetHost()->GetTrayIcon();
        QVERIFY(tray);
        const bool wasVisible = m_window->isVisible();
        auto restore = qScopeGuard([this, wasVisible]() { m_window->setVisible(wasVisible); });
        m_window->hide();
        emit tray->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(m_window->isVisible(), shown);
    }

    // Every page in both languages; with VANTEL_SHOT_DIR set, each is also saved as a picture.
    // Two keys showing one name: the later key is loaded and stored.
    void laterKeyOfANameIsLoaded() {
        // Registers a second key, ChineseToo, with the same display name as Chinese. Selecting
        // that name must store the key listed later in the ini. The original ini is written back
        // and the copy removed before the checks, so the later slots see one key per name.
        const QString dir = QDir::current().filePath("Languages");
        const QString ini = dir + "/languages.ini";
        // QFile::copy refuses an existing target, so a copy left over from an earlier run is
        // removed first.
        QFile::remove(dir + "/ChineseToo.qm");
        QVERIFY(QFile::copy(dir + "/Chinese.qm", dir + "/ChineseToo.qm"));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray original = f.readAll();
        f.close();
        auto writeIni = [&](const QByteArray& text) {
            QFile w(ini);
            QVERIFY(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(w.write(text), qint64(text.size()));
        };
        writeIni("[Languages]\nEnglish=English\nChinese=简体中文\nChineseToo=简体中文\n");
        m_window->OnCbLanguageChanged(QString::fromUtf8("简体中文"));
        writeIni(original);
        QFile::remove(dir + "/ChineseToo.qm");
        QSettings s(ServerDataStore::SettingsFile(), QSettings::IniFormat);
        // Read as UTF-8, the same codec the slots in this file use to read the stored language.
        s.setIniCodec("UTF-8");
        QCOMPARE(s.value("skin/language").toString(), QString("ChineseToo"));
        m_window->OnCbLanguageChanged("English");
        QCOMPARE(QSettings(ServerDataStore::SettingsFile(), QSettings::IniFormat).value("skin/language").toString(),
                 QString("English"));
    }

    // The Chinese row runs first and the English row after it; each switches the whole window.
    void everyPageInBothLanguages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("configText");
        QTest::newRow("Chinese") << QString::fromUtf8("简体中文") << QString::fromUtf8("配置");
        QTest::newRow("English") << "English"
                                 << "Configuration";
    }
    void everyPageInBothLanguages() {
        QFETCH(QString, language);
        QFETCH(QString, configText);
        m_window->OnCbLanguageChanged(language);
        QCoreApplication::processEvents();
        QCOMPARE(m_window->GetForm().m_list_menu->item(0)->text(), configText);
        QCOMPARE(m_window->GetHost()->GetTrayMenu()->actions()[0]->text(), QObject::tr("K3740_Config"));
        // One translator of ours at a time: keys missing in a language never show the previous
        // one's text (Qt's own texts have a translator of their own, named "qtbase").
        int ours = 0;
        // Only direct children of the application are counted, and the translator named "qtbase"
        // is left out.
        for (const QTranslator* t : qApp->findChildren<QTranslator*>(QString(), Qt::FindDirectChildrenOnly))
            if (t->objectName() != QLatin1String("qtbase")) ++ours;
        QCOMPARE(ours, 1);
        // The log page's menu row stays hidden, and the tab widget holds one tab in both
        // languages.
        QVERIFY(m_window->GetForm().m_list_menu->isRowHidden(VantelServer::PageLog));
        QCOMPARE(m_window->GetForm().tabWidget->count(), 1);
        // A text that still starts with "K" would be an untranslated key.
        QVERIFY(!m_window->GetForm().LbServer->text().startsWith("K"));
        QVERIFY(!maintain()->ClientModel()->headerData(0, Qt::Horizontal).toString().startsWith("K"));
        QVERIFY(!servers()->Model()->headerData(1, Qt::Horizontal).toString().startsWith("K"));
        QVERIFY(!servers()->Status(0)->Label()->text().trimmed().startsWith("K"));
        QVERIFY(!QObject::tr("K4598_ExportDiskFull").startsWith("K"));  // a message, not a key
        // The live values survive the new texts: the engine is stopped here.
        QCOMPARE(m_window->GetForm().LbPortInfo->text(), QString("----"));
        // The engine was stopped in stopLeavesNoHandleBehind, so after the new texts load the
        // button must offer the start text.
        QCOMPARE(m_window->GetForm().BtnStopStartServer->text(),
                 QCoreApplication::translate("VantelServer", "K4523_BtnStartServer"));
        QSettings s(ServerDataStore::SettingsFile(), QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        // The ini was restored in laterKeyOfANameIsLoaded, so the Chinese display name maps back
        // to the single key Chinese.
        QCOMPARE(s.value("skin/language").toString(),
                 language == "English" ? QString("English") : QString("Chinese"));
        const QString shots = qEnvironmentVariable("VANTEL_SHOT_DIR");
        // A fixed size makes the pictures of both languages comparable. A picture's file name
        // holds the page number and the data tag.
        m_window->resize(869, 547);
        for (int page : {VantelServer::PageConfig, VantelServer::PageMaintain, VantelServer::PageServers}) {
            m_window->GetForm().m_list_menu->setCurrentRow(page);
            QCOMPARE(m_window->GetForm().stackedWidget->currentIndex(), page);
            QCoreApplication::sendPostedEvents();  // the layouts follow the new texts before a picture
            QCoreApplication::processEvents();
            if (!shots.isEmpty())
                QVERIFY(m_window->grab().save(QStringLiteral("%1/vantelserver-%2-%3.png")
                                                  .arg(shots)
                                                  .arg(page)
                                                  .arg(QTest::currentDataTag())));
        }
        // Leaves the first page selected for the slots that follow.
        m_window->GetForm().m_list_menu->setCurrentRow(0);
    }

    // A "no" answer keeps the window from exiting. A "yes" hides the window and logs one "exiting"
    // line, and a third call must add nothing and must not touch the engine.
    void exitAfterManualStop() {
        // The engine was stopped by hand above: the exit must not touch it again.
        QCOMPARE(LumoSServerCount(), 0);
        INFRA::TestSeams::SetScriptedReply("no");
        m_window->ExitApp();
        QVERIFY(!m_window->IsExiting());
        // The question is a warning: its title says so.
        const QStringList asked = uiLog("messagebox").last().split('\t');
        QCOMPARE(asked.value(1), QObject::tr("K4604_LbWarning"));
        QCOMPARE(asked.value(2), QObject::tr("K4515_LogoutInfo").replace('\n', ' '));
        INFRA::TestSeams::SetScriptedReply("yes");
        m_window->ExitApp();
        QVERIFY(m_window->IsExiting());
        QVERIFY(!m_window->isVisible());
        QTRY_VERIFY(!uiLog("exiting").isEmpty());
        m_window->ExitApp();  // a second exit does nothing
        // The engine count must still be 0 up to 10 seconds after the exit starts.
        QTRY_COMPARE_WITH_TIMEOUT(LumoSServerCount(), 0, 10000);
        QTest::qWait(200);  // a second exit would have shown by now; closed boxes are deleted
        QCOMPARE(uiLog("exiting").size(), 1);
    }
};

// QTEST_MAIN runs the slots in declaration order, which the shared window state depends on.
QTEST_MAIN(TestVantelServerWindow)
#include "tst_vantelserverwindow.moc"
