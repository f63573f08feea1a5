// A stream's password stays out of what the player shows and logs: the play-list row, the
// failure tip and the log carry the URL masked; the owner-only list file keeps it whole, and a
// save on a full disk keeps the old file.
#include <QListWidget>
#include <QTcpServer>
#include <QtTest>
#include <sys/stat.h>

#include "VantelCore/VantelCore.h"
#include "VantelCore/VantelLog.h"
#include "VantelInfraAPI/testseams.h"
#include "common/playlist/playlistwidget.h"
#include "player/mainwindow.h"
#include "player/playcontroler.h"
#include "player/playercontext.h"
#include "player/playerfiles.h"
#include "player/playfile.h"
#include "shownastext.h"
#include "testsupport.h"
#include "windowtesting.h"

namespace {

QTemporaryDir* g_home = nullptr;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int Mode(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

quint16 ClosedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();  // closed again when s goes
}

}  // namespace

class TestStreamPassword : public QObject {
    Q_OBJECT
    MainWindow* w = nullptr;
    QString m_log;

private slots:
    void initTestCase() {
        INFRA::TestSeams::SetUiLogPath(g_home->filePath("ui.log"));
        INFRA::TestSeams::SetScriptedReply("ok");
        m_log = g_home->filePath("VantelPlayer.log");
        VantelDBG_SetLogFile(QFile::encodeName(m_log).toStdString());
        VantelLogInstall();
        w = new MainWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void cleanupTestCase() {
        delete w;
        CPlayControler::Instance()->CoreInvalidate();
        qInstallMessageHandler(nullptr);
    }

    // The stream fails (nothing listens): the operator is told, with the URL masked, and the
    // log names it masked too.
    void streamShownAndLoggedMasked() {
        const QString port = QString::number(ClosedPort());
        const QString url = QStringLiteral("rtsp://admin:S3cret@PW@127.0.0.1:%1/live?mode=real&idc=1&ids=1").arg(port);
        const QString masked = QStringLiteral("rtsp://admin:****@127.0.0.1:%1/live?mode=real&idc=1&ids=1").arg(port);
        w->AddStreamUrl(url, true);
        int row = -1;
        for (int r = 0; r < w->PlayList()->count(); ++r) {
            auto* f = reinterpret_cast<CLumoFile*>(quintptr(w->PlayList()->GetItemId(r)));
            if (f && f->url == url.toStdString()) row = r;
        }
        QVERIFY(row >= 0);  // the list plays the whole URL
        QCOMPARE(w->PlayList()->GetItemName(row), masked);
        QCOMPARE(vt::ShownToolTip(w->PlayList()->item(row)->toolTip()), masked);

        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(g_home->filePath("ui.log")).contains("stream_login_fail"), 30000);
        const QByteArray ui = ReadAll(g_home->filePath("ui.log"));
        QVERIFY2(ui.contains(masked.toUtf8()), ui.constData());
        QVERIFY2(!ui.contains("S3cret"), ui.constData());
        const QByteArray log = ReadAll(m_log);
        QVERIFY2(log.contains(masked.toUtf8()), log.constData());
        QVERIFY2(!log.contains("S3cret"), log.constData());

        // The list file keeps the whole URL, for its owner only; so does the settings file.
        CPlayerContext* ctx = CPlayerContext::Instance();
        const QString listFile = ctx->PlayListFile(ctx->settings.currentListName);
        QVERIFY(ReadAll(listFile).contains(url.toHtmlEscaped().toUtf8()));  // XML text: & as &amp;
        QCOMPARE(Mode(listFile), 0600);
        QCOMPARE(Mode(ctx->settingsPath), 0600);
        CPlayerContext again(ctx->appDir, ctx->userDir, ctx->userDataDir);
        again.LoadConfig();
        QVERIFY(again.loadedPlayList.Find(url.toStdString()));
    }

    // A save that cannot be written whole (a full disk) fails and leaves the old file.
    void fullDiskKeepsTheOldFile() {
        vt::SmallTmpfs disk;
        QString why;
        VT_REQUIRE(disk.Mount(256 * 1024, &why), why);
        const QString path = disk.filePath("lists/Playlist.xml");
        QString error;
        QVERIFY2(WriteFileAtomically(path, "<PlayList>old</PlayList>\n", &error), qPrintable(error));
        QCOMPARE(Mode(path), 0600);
        QVERIFY(disk.Fill());
        QVERIFY(!WriteFileAtomically(path, "<PlayList>new and longer</PlayList>\n", &error));
        QVERIFY2(error.contains("disk is full"), qPrintable(error));
        QCOMPARE(ReadAll(path), QByteArray("<PlayList>old</PlayList>\n"));
        QCOMPARE(QDir(disk.filePath("lists")).entryList(QDir::Files | QDir::Hidden), QStringList{"Playlist.xml"});
    }
};

int main(int argc, char** argv) {
    return RunWindowTest<TestStreamPassword>(argc, argv, &g_home);
}

#include "tst_streampassword.moc"
