// Record search through the media library: batches, the end of a search, bad criteria, and a
// search over a real engine index whose results play.
#include <QDateTime>
#include <QTemporaryDir>
#include <QtTest>
#include "testsupport.h"

#include "LumoCore/LumoCore.h"
#include "VantelInfraAPI/videodisplaypanel.h"
#include "LumoSRecord/LumoSRecord.h"
#include "mediafixture.h"

using namespace mediafixture;

namespace {

// A stand-in index of `g_total` files; optionally hands out more than asked, or fails.
int g_total = 0;
// Extra files handed out beyond `max` on each call, so a test can check that the search trims an
// oversized batch.
int g_overflow = 0;
// Once the cursor reaches this value, the stub returns -5 instead of files; -1 turns failure off.
int g_failAfter = -1;
// Counted so a test can show that asking past the end does not call the source again.
int g_calls = 0;

// Hands out file descriptions from `*cursor` onward, advancing the cursor once per file, and
// returns how many it appended; the criteria are ignored. With g_total 600, cursor 512 and max 256
// it appends 88, leaves the cursor at 600 and returns 88; the next call returns 0. The failure
// check comes before any append, so a failing call adds nothing and leaves the cursor where it
// was.
int StubSource(const ILumoFSSearchParam*, uint64_t* cursor, CLumoFileDescList* out, int max) {
    ++g_calls;
    if (g_failAfter >= 0 && int(*cursor) >= g_failAfter) return -5;
    int n = 0;
    while (n < max + g_overflow && int(*cursor) < g_total) {
        auto* d = new CLumoFileDesc();
        // Each URI names disk d1 and a file named after its cursor position, so cursor 3 gives
        // `3.dav` and every file is distinct.
        d->SetURI(QString("lumofs://local/disk=d1&path=blk00001&filename=%1.dav")
                      .arg(*cursor)
                      .toUtf8()
                      .constData());
        out->Append(d);
        ++*cursor;
        ++n;
    }
    return n;
}

// Goes through milliseconds since the epoch, so the QDateTime's time zone is settled by Qt before
// the value reaches CLumoTime.
CLumoTime LumoTimeOf(const QDateTime& t) {
    return CLumoTime::FromEpochMs(t.toMSecsSinceEpoch());
}

// Criteria that pass the search's checks as long as `from` is before `to`: every channel bit in
// mask word 0 and fixed media, record and stream types.
ILumoFSSearchParam AllOf(const QDateTime& from, const QDateTime& to) {
    ILumoFSSearchParam p(1);
    p.SetTimeS(LumoTimeOf(from));
    p.SetTimeE(LumoTimeOf(to));
    p.SetChannelMask(0, ~uint64_t(0));
    p.SetMediaType(1);
    p.SetRecordType(0xDF);
    p.SetStreamType(0);
    return p;
}

}  // namespace

class TestMediaSearch : public QObject {
    Q_OBJECT

private slots:
    // Runs after each test function: clears the record source so the next test starts without one,
    // and turns the stub's overflow and failure off. `g_total` is left alone because each test
    // sets it.
    void cleanup() {
        LumoMediaSearchSetSource(nullptr);
        g_overflow = 0;
        g_failAfter = -1;
        g_calls = 0;
    }

    // Each row gives the index size, the batch size asked for, and the batch sizes expected. A
    // request above 256 is held to 256, so 600 files asked 1000 at a time still come as 256, 256,
    // 88, and 7 files asked 3 at a time come as 3, 3, 1.
    void batchesOfAtMost256_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("ask");
        QTest::addColumn<QList<int>>("batches");
        QTest::newRow("nothing") << 0 << 256 << QList<int>{};
        QTest::newRow("one") << 1 << 256 << QList<int>{1};
        QTest::newRow("exactly 256") << 256 << 256 << QList<int>{256};
        QTest::newRow("600") << 600 << 256 << QList<int>{256, 256, 88};
        QTest::newRow("asking more than 256") << 600 << 1000 << QList<int>{256, 256, 88};
        QTest::newRow("small batches") << 7 << 3 << QList<int>{3, 3, 1};
    }
    void batchesOfAtMost256() {
        QFETCH(int, total);
        QFETCH(int, ask);
        QFETCH(QList<int>, batches);
        g_total = total;
        LumoMediaSearchSetSource(&StubSource);
        ILumoFSSearchParam p = AllOf(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
        void* h = nullptr;
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        QVERIFY(h);
        // Batches are appended to the same list, so after the loop it holds every file.
        CLumoFileDescList list(1);
        QList<int> got;
        int r;
        // For the "nothing" row the first call already returns LUMO_ERR_NOMORE and `got` stays
        // empty.
        while ((r = LumoMediaSearchNext(h, &list, ask)) != LUMO_ERR_NOMORE) {
            QVERIFY2(r > 0, qPrintable(QString("result %1").arg(r)));
            got << r;
            // Stops a search that never ends; no row expects more than three batches.
            QVERIFY(got.size() < 10);
        }
        QCOMPARE(got, batches);
        QCOMPARE(list.GetCount(), total);
        // Asking again after the end keeps saying so, without asking the index again.
        int calls = g_calls;
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_NOMORE));
        QCOMPARE(g_calls, calls);
        QCOMPARE(LumoMediaSearchDelete(h), 0);
        // After the first delete the handle is refused: a second delete and a later Next both
        // return LUMO_ERR_PARAM.
        QCOMPARE(LumoMediaSearchDelete(h), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_PARAM));
    }

    void anIndexThatHandsOutTooMuchIsCut() {
        g_total = 600;
        // Asked for 256, the stub would append 296; the search must report and keep only 256.
        g_overflow = 40;
        LumoMediaSearchSetSource(&StubSource);
        ILumoFSSearchParam p = AllOf(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
        void* h = nullptr;
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        CLumoFileDescList list(1);
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), 256);
        QCOMPARE(list.GetCount(), 256);
        LumoMediaSearchDelete(h);
    }

    void aFailingIndexEndsTheSearch() {
        g_total = 600;
        // The first call moves the cursor from 0 to 256; the second meets the failure at 256 and
        // its -5 comes back as LUMO_ERR_FAIL.
        g_failAfter = 256;
        LumoMediaSearchSetSource(&StubSource);
        ILumoFSSearchParam p = AllOf(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
        void* h = nullptr;
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        CLumoFileDescList list(1);
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), 256);
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_FAIL));
        // A caller looping until -3 still gets out.
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_NOMORE));
        LumoMediaSearchDelete(h);
    }

    void oneDiskSearch() {
        g_total = 5;
        LumoMediaSearchSetSource(&StubSource);
        ILumoFSSearchParam p = AllOf(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
        CLumoFileDescList found(1);
        // All five files arrive in the one call, which returns 0 rather than a count.
        QCOMPARE(LumoMediaSearch("d1", &p, &found, 0, 0, 0), 0);
        QCOMPARE(found.GetCount(), 5);
        CLumoFileDescList none(1);
        QCOMPARE(LumoMediaSearch("d2", &p, &none, 0, 0, 0), int(LUMO_ERR_NOMORE));
        QCOMPARE(LumoMediaSearch("d", &p, &none, 0, 0, 0),
                 int(LUMO_ERR_NOMORE));  // a name's start is not the name
        QCOMPARE(none.GetCount(), 0);
        // An empty disk name and missing criteria are refused as bad parameters, not as an empty
        // result.
        QCOMPARE(LumoMediaSearch("", &p, &none, 0, 0, 0), int(LUMO_ERR_BADPARAM));
        QCOMPARE(LumoMediaSearch("d1", nullptr, &none, 0, 0, 0), int(LUMO_ERR_BADPARAM));
    }

    // `what` picks the fault: 0 passes no criteria, 1 clears the start time, 2 reverses the range,
    // 3 empties the channel mask, 4 leaves the criteria whole so only the URL decides.
    void badCriteriaAreRefused_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("what");
        QTest::addColumn<int>("error");
        QTest::newRow("no criteria") << "lumofs://localhost/media" << 0 << int(LUMO_ERR_BADPARAM);
        QTest::newRow("no start") << "lumofs://localhost/media" << 1 << int(LUMO_ERR_BADPARAM);
        QTest::newRow("end before start") << "lumofs://localhost/media" << 2 << int(LUMO_ERR_BADPARAM);
        QTest::newRow("no channel") << "lumofs://localhost/media" << 3 << int(LUMO_ERR_BADPARAM);
        QTest::newRow("no url") << "" << 4 << int(LUMO_ERR_BADPARAM);
        // A well-formed URL for another host is unsupported rather than malformed.
        QTest::newRow("other url") << "lumofs://10.0.0.9/media" << 4 << int(LUMO_ERR_UNSUPPORTED);
    }
    void badCriteriaAreRefused() {
        QFETCH(QString, url);
        QFETCH(int, what);
        QFETCH(int, error);
        QDateTime now = QDateTime::currentDateTime();
        ILumoFSSearchParam p = AllOf(now.addDays(-1), now);
        if (what == 1) p.SetTimeS(CLumoTime());
        if (what == 2) p = AllOf(now, now.addDays(-1));
        if (what == 3) p.SetChannelMask(0, 0);
        // Set to non-null so that `!h` below proves a refused Create writes null back.
        void* h = reinterpret_cast<void*>(0x1);
        QByteArray u = url.toUtf8();
        // An empty URL is passed as a null pointer, not as an empty string.
        int r = LumoMediaSearchCreate(&h, url.isEmpty() ? nullptr : u.constData(), what == 0 ? nullptr : &p,
                                      0, 0);
        QCOMPARE(r, error);
        QVERIFY(!h);
        // Bad arguments to the batch call.
        LumoMediaSearchSetSource(&StubSource);
        g_total = 3;
        p = AllOf(now.addDays(-1), now);
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        QCOMPARE(LumoMediaSearchNext(h, nullptr, 256), int(LUMO_ERR_BADPARAM));
        CLumoFileDescList list(1);
        QCOMPARE(LumoMediaSearchNext(h, &list, 0), int(LUMO_ERR_BADPARAM));
        LumoMediaSearchDelete(h);
    }

    void engineIndexResultsPlay() {
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString clip = dir.filePath("clip.dav");
        // A two-second 160x120 H.264 clip at 25 frames a second in MPEG-TS, stored under the
        // `.dav` name.
        QVERIFY(Ffmpeg(Source(2, "160x120", 25, false) + H264() + QStringList{"-f", "mpegts"}, clip));
        QFile ini(dir.filePath("kestostorage.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // One disk folder and one channel; the engine reads this file once it is pointed at it and
        // initialized below.
        ini.write(
            "[storage]\nfreeSpaceFloorMB=1\n[disk1]\npath=disk1\nname=disk1\n[channel1]\ncuid=CAM-1\nname="
            "Gate\n");
        ini.close();
        QDir().mkpath(dir.filePath("disk1"));
        QFile marker(dir.filePath("disk1/kestodisk.marker"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("KestoDisk 1\n");
        marker.close();
        LumoSRSetStorageConfig(dir.filePath("kestostorage.ini").toUtf8().constData());
        // A busy machine may stretch reading a record file past the engine's deadline.
        LumoSRSetProbeTimeout(vt::Patience(LUMOSR_DEFAULT_PROBE_TIMEOUT_MS));
        QCOMPARE(LumoSRInitialize(nullptr), 0);

        // 260 records a minute apart: more than one batch.
        const int count = 260;
        // A fixed start keeps every record time the same from run to run.
        QDateTime base(QDate(2024, 5, 1), QTime(8, 0, 0));
        for (int i = 0; i < count; ++i)
            QCOMPARE(LumoSRStoreRecordFile(clip.toUtf8().constData(), 1, 0, 0,
                                           LumoTimeOf(base.addSecs(60 * i)), nullptr, 5000),
                     0);
        // The range opens 10 s before the first record and closes at base + 15600 s, past the last
        // start at base + 15540 s, so all 260 records match, as 256 then 4.
        ILumoFSSearchParam p = AllOf(base.addSecs(-10), base.addSecs(60 * count));
        void* h = nullptr;
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        CLumoFileDescList list(1);
        QList<int> got;
        int r;
        while ((r = LumoMediaSearchNext(h, &list, 256)) != LUMO_ERR_NOMORE) {
            QVERIFY(r > 0);
            got << r;
        }
        QCOMPARE(got, (QList<int>{256, 4}));
        QCOMPARE(LumoMediaSearchDelete(h), 0);

        // A found record plays, and its record time maps onto the picture's time.
        CLumoFileDescList one(1);
        // A copy of the fourth record found is played on its own, in a one-file list.
        one.Append(new CLumoFileDesc(*list.GetAt(3)));
        INFRA::VideoWindow host;
        host.resize(200, 150);
        host.show();
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, &host, nullptr), 0);
        QCOMPARE(LumoPlayerOpenFile(player, &one), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        CLumoTime t = one.GetHead()->GetTimeS();
        // The seek target is 1000 ms into the record.
        t.Add(1000);
        QCOMPARE(LumoPlayerSeekTime(player, t), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                int s = 0;
                LumoPlayerGetState(player, &s);
                return !(s & LUMO_STATE_BUSY);
            }(),
            vt::Patience(5000));
        LumoPlayerPause(player);
        CLumoTime now;
        QCOMPARE(LumoPlayerGetPlaybackTime(player, &now), 0);
        // Allows 40 ms short of the seek target, one frame at 25 frames a second: 1000 − 40 = 960.
        QVERIFY(CLumoTime::GetTimeSpan(now, one.GetHead()->GetTimeS()) >= 960);
        LumoPlayerStop(player);
        LumoPlayerClose(player);
        // Withdraws the engine and its storage settings before the search below runs.
        LumoSRInvalidate();
        LumoSRSetStorageConfig(nullptr);

        // The engine withdrew its records: a search has nothing to ask and says so.
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_FAIL));
        QCOMPARE(LumoMediaSearchDelete(h), 0);
    }

    // Without an engine in the process (the stand-alone player) there is no record source.
    void withoutARecordSourceASearchFails() {
        // `cleanup` has cleared the source, so Create still succeeds, the first Next fails, and
        // later calls report the end.
        ILumoFSSearchParam p = AllOf(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime());
        void* h = nullptr;
        QCOMPARE(LumoMediaSearchCreate(&h, "lumofs://localhost/media", &p, 0, 0), 0);
        CLumoFileDescList list(1);
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_FAIL));
        QCOMPARE(LumoMediaSearchNext(h, &list, 256), int(LUMO_ERR_NOMORE));
        QCOMPARE(LumoMediaSearchDelete(h), 0);
        CLumoFileDescList found(1);
        // The one-call search on a disk fails the same way without a source.
        QCOMPARE(LumoMediaSearch("d1", &p, &found, 0, 0, 0), int(LUMO_ERR_FAIL));
    }
};

// Runs every private slot in declaration order, calling `cleanup` after each.
QTEST_MAIN(TestMediaSearch)
#include "tst_mediasearch.moc"
