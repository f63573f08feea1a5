// A stream that breaks off while it plays (its RTSP server killed or stalled) is told: a tip over
// the player window and a log line name the view and the stream, password masked. A stream the
// operator stopped himself raises nothing.
#include <QProcess>
#include <QtTest>
#include <csignal>

#include "../../platform/media/mediafixture.h"
#include "LumoCore/LumoCore.h"
#include "VantelCore/VantelCore.h"
#include "VantelCore/VantelLog.h"
#include "VantelInfraAPI/testseams.h"
#include "player/mainwindow.h"
#include "player/playcontroler.h"
#include "testsupport.h"
#include "windowtesting.h"

using namespace mediafixture;

namespace {

QTemporaryDir* g_home = nullptr;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a file holds past `from` bytes.
QByteArray ReadFrom(const QString& path, qint64 from) {
    return ReadAll(path).mid(int(from));
}

}  // namespace

class TestStreamLost : public QObject {
    Q_OBJECT
    MainWindow* w = nullptr;
    QString m_log;
    QString m_uiLog;
    QString m_stream;
    QProcess m_server;

    bool StartServer(quint16 port) {
        const QString script = qEnvironmentVariable("VANTEL_SOURCE_DIR") + "/tests/e2e/rtsp_server.py";
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start("/usr/bin/python3", {script, m_stream, "--port", QString::number(port), "--mount", "/cam1"});
        if (!m_server.waitForStarted(10000)) return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000) {
            while (m_server.canReadLine())
                if (m_server.readLine().startsWith("READY ")) return true;
            if (m_server.state() == QProcess::NotRunning) return false;
            m_server.waitForReadyRead(500);
        }
        return false;
    }

    void EndServer() {
        if (m_server.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_server.processId()), SIGCONT);
        m_server.kill();
        m_server.waitForFinished(10000);
    }

    // True once view plays url with pictures coming.
    bool Playing(int view) {
        void* player = CPlayControler::Instance()->GetPlayer(view);
        LumoPlayerStats stats;
        return player && (w->ViewState(view) & (MainWindow::STATE_OPEN | MainWindow::STATE_END)) == MainWindow::STATE_OPEN &&
               LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 0;
    }

private slots:
    void initTestCase() {
        VT_REQUIRE(vt::HaveRtspServer(), "/usr/bin/python3 cannot import GstRtspServer (scripts/setup.sh installs it)");
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool makes the stream");
        INFRA::TestSeams::SetUiLogPath(g_home->filePath("ui.log"));
        INFRA::TestSeams::SetScriptedReply("ok");
        m_uiLog = g_home->filePath("ui.log");
        m_log = g_home->filePath("VantelPlayer.log");
        VantelDBG_SetLogFile(QFile::encodeName(m_log).toStdString());
        VantelLogInstall();
        // Long enough never to end by itself while a case runs.
        m_stream = g_home->filePath("stream.ts");
        QVERIFY(Ffmpeg(Source(600, "160x120", 10, false) + H264(10) + QStringList{"-f", "mpegts"}, m_stream));
        w = new MainWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->SetSplit(2);
    }

    void cleanupTestCase() {
        EndServer();
        delete w;
        CPlayControler::Instance()->CoreInvalidate();
        qInstallMessageHandler(nullptr);
    }

    void cleanup() { EndServer(); }

    void lostStreamIsTold_data() {
        QTest::addColumn<bool>("stall");
        QTest::newRow("server killed") << false;
        QTest::newRow("server stalled") << true;
    }

    // Views 1 and 2 play the same stream; the operator stops view 1, then the server goes: only
    // view 2 is told, with the password masked, in a tip and in the log.
    void lostStreamIsTold() {
        QFETCH(bool, stall);
        const quint16 port = vt::ReservePort();
        QVERIFY2(StartServer(port), "the RTSP server did not start");
        const QString url =
            QStringLiteral("rtsp://admin:S3cret@127.0.0.1:%1/cam1?mode=real&idc=1&ids=1").arg(port);
        const QString masked =
            QStringLiteral("rtsp://admin:****@127.0.0.1:%1/cam1?mode=real&idc=1&ids=1").arg(port);
        const qint64 uiFrom = QFileInfo(m_uiLog).size();
        const qint64 logFrom = QFileInfo(m_log).size();

        for (int view : {0, 1}) {
            w->SelectView(view);
            const int added = w->AddStreamUrl(url, true);
            QVERIFY2(added == 0 || added == LUMO_ERR_EXISTS, qPrintable(QString::number(added)));
            QVERIFY2(vt::WaitUntil([&] { return Playing(view); }, 30000), qPrintable(QStringLiteral("view %1").arg(view + 1)));
        }
        w->SelectView(0);
        QVERIFY(QMetaObject::invokeMethod(w, "on_btnStop_clicked"));
        QVERIFY(!(w->ViewState(0) & MainWindow::STATE_OPEN));
        QVERIFY(Playing(1));

        if (stall)
            QCOMPARE(::kill(pid_t(m_server.processId()), SIGSTOP), 0);
        else
            m_server.kill();

        QVERIFY2(vt::WaitUntil([&] { return ReadFrom(m_uiLog, uiFrom).contains("stream_lost"); }, 60000),
                 ReadFrom(m_uiLog, uiFrom).constData());
        const QByteArray ui = ReadFrom(m_uiLog, uiFrom);
        QVERIFY2(ui.contains("stream_view 2, " + masked.toUtf8()), ui.constData());
        QVERIFY2(!ui.contains("stream_view 1,"), ui.constData());
        QVERIFY2(!ui.contains("S3cret"), ui.constData());
        QCOMPARE(ui.count("stream_lost"), 1);
        const QByteArray log = ReadFrom(m_log, logFrom);
        QVERIFY2(log.contains("view 2 lost the stream " + masked.toUtf8()), log.constData());
        QVERIFY2(!log.contains("view 1 lost"), log.constData());
        QVERIFY2(!log.contains("S3cret"), log.constData());
        // The view is closed and shows its empty picture again.
        QVERIFY(vt::WaitUntil([&] { return !(w->ViewState(1) & MainWindow::STATE_OPEN); }, 30000));
        QVERIFY(!(w->PlayingViews() & 0x3));
    }
};

int main(int argc, char** argv) {
    return RunWindowTest<TestStreamLost>(argc, argv, &g_home);
}

#include "tst_streamlost.moc"
