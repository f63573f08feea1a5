// A record found on a network recorder plays and downloads through the media layer (FFmpeg reading
// the engine's HTTP API) as a local one does.
#include <QApplication>
#include "testsupport.h"

#include "LumoCore/LumoCore.h"
#include "LumoRecord/LumoRecord.h"
#include "enginefixture.h"

class TestRemotePlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void playsRemoteRecord_data();
    void playsRemoteRecord();
    void downloadsRemoteRecord();
    void refusedAccountDoesNotPlay();

private:
    // The first record file of a search, as the page gets it: a row's info and URI.
    CLumoFileDesc found(const QByteArray& url, int index = 0) {
        CLumoFileDesc d;
        IVantelList* rows = nullptr;
        if (LumoSRGetFileInfo(url.isEmpty() ? nullptr : url.constData(), &DemoEngine::AllParam(), &rows,
                              5000) != 0 ||
            !rows)
            return d;
        auto* row = static_cast<IKestoFileInfoAV*>(rows->GetAt(index));
        d.Setup(row->GetInfo());
        d.SetURI(row->GetURI());
        d.SetFileName(row->GetFileName());
        rows->Release();
        return d;
    }

    QTemporaryDir m_dir;
    DemoEngine m_engine;
};

void TestRemotePlayback::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString why = m_engine.Start(m_dir.path());
    VT_REQUIRE(!why.startsWith("the ffmpeg") && !why.startsWith("VANTEL_SOURCE_DIR"), why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(LumoCoreInitialize(nullptr), 0);
}

void TestRemotePlayback::cleanupTestCase() {
    LumoCoreInvalidate();
    m_engine.Stop();
}

void TestRemotePlayback::playsRemoteRecord_data() {
    QTest::addColumn<bool>("remote");
    QTest::newRow("local") << false;
    QTest::newRow("remote") << true;
}

void TestRemotePlayback::playsRemoteRecord() {
    QFETCH(bool, remote);
    CLumoFileDescList list(1);
    list.Append(new CLumoFileDesc(found(remote ? m_engine.Url() : QByteArray())));
    QVERIFY(*list.GetHead()->GetURI());
    QCOMPARE(QByteArray(list.GetHead()->GetURI()).startsWith("http://"), remote);
    void* player = nullptr;
    QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
    QCOMPARE(LumoPlayerOpenFile(player, &list), 0);
    LumoPlayerSetSpeed(player, 16);
    QCOMPARE(LumoPlayerStart(player), 0);
    int state = 0;
    QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetState(player, &state) == 0 && (state & LUMO_STATE_END), 30000);
    LumoPlayerStats stats;
    LumoPlayerGetStats(player, &stats);
    int error = 0;
    LumoPlayerGetError(player, &error);
    QCOMPARE(error, 0);
    // One minute at the demo's frame rate, all of it decoded (some pictures may be skipped at 16x).
    QVERIFY2(stats.framesDecoded + stats.framesSkipped >= 600,
             qPrintable(QString::number(stats.framesDecoded)));
    // And it can be seeked into: FFmpeg asks the recorder for byte ranges.
    CLumoTime middle = list.GetHead()->GetTimeS();
    middle.Add(30000);
    QCOMPARE(LumoPlayerSeekTime(player, &middle), 0);
    LumoPlayerStop(player);
    LumoPlayerClose(player);
}

void TestRemotePlayback::downloadsRemoteRecord() {
    for (bool remote : {false, true}) {
        CLumoFileDescList list(1);
        list.Append(new CLumoFileDesc(found(remote ? m_engine.Url() : QByteArray())));
        const QString folder = m_dir.path() + (remote ? "/remote" : "/local");
        const QString target = "filew://local/type=rec&format=mp4&pathname=" + folder;
        void* h = nullptr;
        QCOMPARE(LumoDownloadOpenFile(&h, target.toUtf8().constData(), &list), 0);
        CLumoString path;
        LumoDownloadGetFileName(h, &path);
        QCOMPARE(LumoDownloadStart(h, 0), 0);
        int flags = 0, result = -1;
        QTRY_VERIFY_WITH_TIMEOUT(LumoDownloadGetProgressEx(h, &flags, &result, nullptr, nullptr) == 0 &&
                                     (flags & LUMO_DOWNLOAD_FINISHED),
                                 30000);
        LumoDownloadStop(h);
        LumoDownloadClose(h);
        QCOMPARE(result, 0);
        CLumoFileDesc copy;
        copy.SetURI(
            ("filer://local/type=rec&format=mp4&filename=" + QByteArray(path.GetBuffer())).constData());
        QCOMPARE(LumoRecordProbeDesc(&copy), 0);
        const int64_t ms = CLumoTime::GetTimeSpan(copy.GetTimeE(), copy.GetTimeS());
        const int64_t want = CLumoTime::GetTimeSpan(list.GetHead()->GetTimeE(), list.GetHead()->GetTimeS());
        QVERIFY2(qAbs(ms - want) <= 1000, qPrintable(QString("%1 ms of %2").arg(ms).arg(want)));
    }
}

void TestRemotePlayback::refusedAccountDoesNotPlay() {
    const CLumoFileDesc d = found(m_engine.Url());
    QFile f(m_engine.SecurityFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"(<SecurityFile><Client name="ops" password="p@ss:w/rd%"/></SecurityFile>)");
    f.close();
    // The URI found before the security file came carries no account: the recorder refuses it,
    // and the player reports the failure instead of playing nothing.
    CLumoFileDescList list(1);
    list.Append(new CLumoFileDesc(d));
    void* player = nullptr;
    QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
    const int open = LumoPlayerOpenFile(player, &list);
    if (open == 0) {
        LumoPlayerStart(player);
        int error = 0;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetError(player, &error) == 0 && error != 0, 15000);
    }
    LumoPlayerClose(player);
    // With the account in the recorder URL, the rows' URIs carry it and play.
    CLumoFileDescList withAccount(1);
    // (a password holding '@', ':', '/' and '%' travels percent-encoded)
    withAccount.Append(new CLumoFileDesc(found(m_engine.Url("ops:p%40ss%3Aw%2Frd%25"))));
    QVERIFY2(
        QByteArray(withAccount.GetHead()->GetURI()).startsWith("http://ops:p%40ss%3Aw%2Frd%25@127.0.0.1:"),
        withAccount.GetHead()->GetURI());
    QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
    QCOMPARE(LumoPlayerOpenFile(player, &withAccount), 0);
    QCOMPARE(LumoPlayerStart(player), 0);
    LumoPlayerStats stats;
    QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 0, 15000);
    LumoPlayerStop(player);
    LumoPlayerClose(player);
    QFile::remove(m_engine.SecurityFile());
}

QTEST_MAIN(TestRemotePlayback)
#include "tst_remoteplayback.moc"
