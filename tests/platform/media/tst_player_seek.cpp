// The media library's player finding its place: seeks within a file and across a list, the first
// frame of a file, and what the play mode does at a file's and a list's end.
#include "playerfixture.h"
#include "testsupport.h"

using namespace playerfixture;

class TestPlayerSeek : public QObject, protected PlayerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        InitPlayerFixture();
    }
    void cleanupTestCase() { CleanupPlayerFixture(); }

    void seekLandsOnTheAskedTime_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("offsetMs");
        QTest::newRow("mp4 start") << "clip.mp4" << 0;
        QTest::newRow("mp4 on a key frame") << "clip.mp4" << 3000;
        QTest::newRow("mp4 between key frames") << "clip.mp4" << 2520;
        QTest::newRow("mp4 near the end") << "clip.mp4" << 7480;
        QTest::newRow("ts 1 s") << "clip.dav" << 1000;
        QTest::newRow("ts between key frames") << "clip.dav" << 4760;
        QTest::newRow("ts back to the start") << "clip.dav" << 40;
    }

    void seekLandsOnTheAskedTime() {
        QFETCH(QString, file);
        QFETCH(int, offsetMs);
        CLumoFileDescList list;
        void* player = OpenOn({P(file)}, &list);
        QVERIFY(player);
        const CLumoTime start = list.GetHead()->GetTimeS();
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > 200, vt::Patience(15000));
        LumoPlayerPause(player);
        CLumoTime target = start;
        target.Add(offsetMs);
        QCOMPARE(LumoPlayerSeekTime(player, target), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Settled(player), vt::Patience(15000));
        int64_t landed = OffsetMs(player, start);
        QVERIFY2(qAbs(landed - offsetMs) <= 40,
                 qPrintable(QString("asked %1 ms, landed on %2 ms").arg(offsetMs).arg(landed)));
        // Paused after a seek: the picture of that time stays.
        QTest::qWait(200);
        QCOMPARE(OffsetMs(player, start), landed);
        Finish(player);
    }

    // The record player opens, starts and then seeks to the file's own start: whatever the
    // container and however far apart its key frames, the first picture is the file's first.
    void playsFromTheFirstFrame_data() {
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("gop");
        const struct {
            const char *container, *codec;
            int gop;  // 1000: one key frame in the clip
        } rows[] = {{"dav", "mpeg4", 25}, {"dav", "mpeg4", 100}, {"dav", "mpeg4", 250}, {"dav", "mpeg4", 1000},
                    {"dav", "h264", 100}, {"dav", "h264", 1000},  {"mp4", "h264", 25},   {"mp4", "h264", 100},
                    {"mp4", "h264", 250}, {"mp4", "h264", 1000}};
        // Every row's file is made here at once; a row makes its own only if this could not.
        QList<FfmpegJob> jobs;
        for (const auto& r : rows) {
            jobs.append(NumberedJob(r.container, r.codec, r.gop));
            const QString kind = QString(r.container) + (QString(r.container) == "dav" && QString(r.codec) == "h264"
                                                             ? " h264"
                                                             : "");
            const QString keys = r.gop == 1000 ? QString("one key frame") : QString("key frame every %1").arg(r.gop);
            QTest::newRow(qPrintable(kind + ", " + keys)) << QString(r.container) << QString(r.codec) << r.gop;
        }
        FfmpegAll(jobs);
    }

    void playsFromTheFirstFrame() {
        QFETCH(QString, container);
        QFETCH(QString, codec);
        QFETCH(int, gop);
        const FfmpegJob job = NumberedJob(container, codec, gop);
        const QString file = job.out;
        if (!QFile::exists(file)) QVERIFY(Ffmpeg(job.args, file));
        CLumoFileDescList list;
        void* player = OpenOn({file}, &list);
        QVERIFY(player);
        const CLumoTime start = list.GetHead()->GetTimeS();
        INFRA::VideoWindow* window = panel->GetIndexGrid(0)->GetVideoWindow();
        panel->GetIndexGrid(0)->SetStop(false);
        panel->GetIndexGrid(0)->DelegatePainting(player);
        QCOMPARE(LumoPlayerStart(player), 0);
        QCOMPARE(LumoPlayerSeekTime(player, start), 0);
        QCOMPARE(LumoPlayerPause(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Settled(player) && FrameNumberOf(window->CurrentFrame()) >= 0, vt::Patience(15000));
        QCOMPARE(FrameNumberOf(window->CurrentFrame()), 0);
        QCOMPARE(OffsetMs(player, start), int64_t(0));
        int state = 0;
        LumoPlayerGetState(player, &state);
        QVERIFY(!(state & LUMO_STATE_END));
        // ... and it plays on from there.
        QCOMPARE(LumoPlayerResume(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(FrameNumberOf(window->CurrentFrame()) >= 10, vt::Patience(15000));
        Finish(player);
    }

    void seekAcrossFilesAndEndOfList() {
        CLumoFileDescList list;
        void* player = OpenOn({shortA, shortB}, &list);
        QVERIFY(player);
        EventLog log;
        log.gui = QThread::currentThread();
        ILumoCallback cb(&log, &OnPlayerEvent);
        QCOMPARE(LumoPlayerAttachStream(player, &cb, &ILumoCallback::OnSignal), 0);
        QCOMPARE(LumoPlayerListen(player, 1), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        // The list plays through: next file, then the end of the list, from the player's thread.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(log.m);
                return log.codes.contains(LUMO_EVENT_END_OF_LIST);
            }(),
            vt::Patience(8000));
        {
            std::lock_guard<std::mutex> lock(log.m);
            QCOMPARE(log.codes.count(LUMO_EVENT_NEXT_FILE), 1);
            QCOMPARE(log.codes.count(LUMO_EVENT_END_OF_LIST), 1);
            QCOMPARE(log.codes.last(), int(LUMO_EVENT_END_OF_LIST));
            QCOMPARE(log.nextUris.value(0), QString::fromUtf8(list.GetAt(1)->GetURI()));
            QVERIFY(log.fromOtherThread > 0);
        }
        int state = 0;
        LumoPlayerGetState(player, &state);
        QCOMPARE(state & (LUMO_STATE_OPEN | LUMO_STATE_END), LUMO_STATE_OPEN | LUMO_STATE_END);

        // Seeking back into the first file after the end plays again from there.
        CLumoTime t = list.GetHead()->GetTimeS();
        t.Add(400);
        QCOMPARE(LumoPlayerSeekTime(player, t), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Settled(player), vt::Patience(15000));
        LumoPlayerGetState(player, &state);
        QVERIFY(!(state & LUMO_STATE_END));
        CLumoFileDesc cur;
        QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
        QCOMPARE(QString(cur.GetURI()), QString(list.GetHead()->GetURI()));
        Finish(player);
        QCOMPARE(LumoPlayerDetachStream(player, &cb, &ILumoCallback::OnSignal), 0);
    }

    // A play list may mix files of any dates in any order: local files of one day, some of them
    // overlapping, and a recorder's file of 2024 between them. A time goes to the file playing
    // when that file holds it, else to the first file that holds it; only a time that no file
    // holds goes by the list's order (the start of the first file after it, or the last file).
    // A player that has run off the end of its list plays no file: there the list decides.
    void seekTimeFindsItsFileInAMixedList_data() {
        QTest::addColumn<int>("playing");  // the file playing; -1: the list has played to its end
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("file");      // where the seek goes
        QTest::addColumn<int>("offsetMs");  // into that file; -1: at its end or past it
        // The list: 0 local 10:00:00-10:00:01, 1 recorder 2024-05-14 08:00:00-08:00:01,
        // 2 local 10:00:05-10:00:06, 3 local 10:00:00.5-10:00:01.5 (overlaps 0).
        QTest::newRow("in the playing file, which an earlier one also holds")
            << 3 << "2026-03-02T10:00:00.700" << 3 << 200;
        QTest::newRow("in the recorder's file, out of time order")
            << 0 << "2024-05-14T08:00:00.600" << 1 << 600;
        QTest::newRow("from the recorder's file back to the local ones")
            << 1 << "2026-03-02T10:00:05.400" << 2 << 400;
        QTest::newRow("not in the playing file: the first that holds it")
            << 2 << "2026-03-02T10:00:00.700" << 0 << 700;
        QTest::newRow("in no file: the start of the next one in the list")
            << 0 << "2026-03-02T10:00:03" << 2 << 0;
        QTest::newRow("before every file: the head") << 2 << "2023-12-31T23:00:00" << 0 << 0;
        QTest::newRow("after every file: the last one") << 0 << "2026-03-02T10:00:09" << 3 << -1;
        QTest::newRow("after the end of the list: the list decides")
            << -1 << "2026-03-02T10:00:00.700" << 0 << 700;
        QTest::newRow("after the end of the list, in the recorder's file")
            << -1 << "2024-05-14T08:00:00.300" << 1 << 300;
    }

    void seekTimeFindsItsFileInAMixedList() {
        QFETCH(int, playing);
        QFETCH(QString, time);
        QFETCH(int, file);
        QFETCH(int, offsetMs);
        const struct {
            const char* name;
            const char* from;
            const char* to;
        } files[] = {{"local_0.mp4", "2026-03-02T10:00:00", "2026-03-02T10:00:01"},
                     {"recorder_2024.mp4", "2024-05-14T08:00:00", "2024-05-14T08:00:01"},
                     {"local_2.mp4", "2026-03-02T10:00:05", "2026-03-02T10:00:06"},
                     {"local_3.mp4", "2026-03-02T10:00:00.500", "2026-03-02T10:00:01.500"}};
        CLumoFileDescList list(1);
        for (const auto& f : files) {
            // One-second clips of their own (a seek to a file finds it by its address).
            if (!QFile::exists(P(f.name))) QVERIFY(QFile::copy(shortA, P(f.name)));
            CLumoFileDesc* d = Desc(FilerUri(P(f.name)));
            CLumoTime from, to;
            QVERIFY(from.ParseISO8601(f.from) && to.ParseISO8601(f.to));
            d->SetTimeS(from);
            d->SetTimeE(to);
            list.Append(d);
        }
        CLumoTime t;
        QVERIFY(t.ParseISO8601(qPrintable(time)));
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, nullptr, task), 0);
        QCOMPARE(LumoPlayerOpenFile(player, &list), 0);
        if (playing >= 0) {
            // Not started, a seek only says where to go, and that file is the current one at once.
            QCOMPARE(LumoPlayerSeekFile(player, list.GetAt(playing)), 0);
            CLumoFileDesc cur;
            QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
            QCOMPARE(QString(cur.GetURI()), QString(list.GetAt(playing)->GetURI()));
        } else {
            LumoPlayerTaskSetSpeed(task, 16);
            QCOMPARE(LumoPlayerStart(player), 0);
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    int state = 0;
                    return LumoPlayerGetState(player, &state) == 0 && (state & LUMO_STATE_END);
                }(),
                vt::Patience(30000));
            LumoPlayerTaskSetSpeed(task, 1);
            // It ended in the last file, which holds 10:00:00.700 too.
            CLumoFileDesc cur;
            QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
            QCOMPARE(QString(cur.GetURI()), QString(list.GetTail()->GetURI()));
            QCOMPARE(LumoPlayerPause(player), 0);
        }
        QCOMPARE(LumoPlayerSeekTime(player, &t), 0);
        if (playing < 0) QTRY_VERIFY_WITH_TIMEOUT(Settled(player), vt::Patience(15000));
        CLumoFileDesc cur;
        QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
        QCOMPARE(QString(cur.GetURI()), QString(list.GetAt(file)->GetURI()));
        const int64_t at = OffsetMs(player, list.GetAt(file)->GetTimeS());
        if (offsetMs < 0)
            QVERIFY2(at >= 1000, qPrintable(QString("at %1 ms").arg(at)));
        else if (playing >= 0)
            QCOMPARE(at, int64_t(offsetMs));
        else  // landed on a picture
            QVERIFY2(qAbs(at - offsetMs) <= 40, qPrintable(QString("asked %1 ms, at %2 ms").arg(offsetMs).arg(at)));
        LumoPlayerStop(player);
        LumoPlayerClose(player);
    }

    // While a seek is on its way, the time read is the asked one: never the old position, nor
    // the start of a file opened on the way (a locate that reads the time back saw it jump).
    void timeReadDuringASeekIsTheAskedOne() {
        const struct {
            QString path;
            const char* from;
            const char* to;
        } files[] = {{clipMp4, "2026-03-02T10:00:00", "2026-03-02T10:00:08"},
                     {clipDav, "2026-03-02T11:00:00", "2026-03-02T11:00:08"}};
        CLumoFileDescList list(1);
        for (const auto& f : files) {
            CLumoFileDesc* d = Desc(FilerUri(f.path));
            CLumoTime from, to;
            QVERIFY(from.ParseISO8601(f.from) && to.ParseISO8601(f.to));
            d->SetTimeS(from);
            d->SetTimeE(to);
            list.Append(d);
        }
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, nullptr, task), 0);
        QCOMPARE(LumoPlayerOpenFile(player, &list), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, list.GetHead()->GetTimeS()) > 200, vt::Patience(15000));
        QCOMPARE(LumoPlayerPause(player), 0);
        // Into the other file, back into the first, and within it: paused, then playing.
        const struct {
            int file;
            int offsetMs;
            bool playing;
        } seeks[] = {{1, 5000, false}, {0, 3000, false}, {0, 6000, false}, {1, 2000, true}, {0, 4000, true}};
        for (const auto& s : seeks) {
            if (s.playing) QCOMPARE(LumoPlayerResume(player), 0);
            CLumoTime target = list.GetAt(s.file)->GetTimeS();
            target.Add(s.offsetMs);
            QCOMPARE(LumoPlayerSeekTime(player, &target), 0);
            QElapsedTimer waited;
            waited.start();
            // Read as often as the time can be read until the picture is shown. A read counts when
            // the seek is still on its way after it: one that the seek's end overtook may already
            // be a frame further on (a busy machine can hold the reading thread that long).
            while (!Settled(player) && waited.elapsed() < 15000) {
                const int64_t at = OffsetMs(player, target);
                if (Settled(player)) break;
                QVERIFY2(at == 0, qPrintable(QString("asked file %1 at %2 ms, read %3 ms from it")
                                                 .arg(s.file)
                                                 .arg(s.offsetMs)
                                                 .arg(at)));
            }
            QVERIFY(Settled(player));
            const int64_t landed = OffsetMs(player, target);
            QVERIFY2(landed >= -40 && landed <= (s.playing ? 2000 : 40),
                     qPrintable(QString("landed %1 ms from the asked time").arg(landed)));
            if (s.playing) QCOMPARE(LumoPlayerPause(player), 0);
        }
        LumoPlayerStop(player);
        LumoPlayerClose(player);
    }

    // What a player of a two-file list does at the end of a file, by its play mode.
    void playModeDecidesTheEndOfAFile_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("single: stops at the end of the file") << int(LUMO_PLAYMODE_SINGLE);
        QTest::newRow("single loop: the file again") << int(LUMO_PLAYMODE_SINGLE_LOOP);
        QTest::newRow("list: next file, then the end") << int(LUMO_PLAYMODE_LIST);
        QTest::newRow("list loop: the head after the last") << int(LUMO_PLAYMODE_LIST_LOOP);
    }

    void playModeDecidesTheEndOfAFile() {
        QFETCH(int, mode);
        CLumoFileDescList list;
        void* player = OpenOn({shortA, shortB}, &list);
        QVERIFY(player);
        int got = -1;
        QCOMPARE(LumoPlayerGetPlayMode(player, &got), 0);
        QCOMPARE(got, int(LUMO_PLAYMODE_LIST));  // a new player plays its list through
        QCOMPARE(LumoPlayerSetPlayMode(player, 4), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoPlayerSetPlayMode(player, -1), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoPlayerSetPlayMode(player, mode), 0);
        QCOMPARE(LumoPlayerGetPlayMode(player, &got), 0);
        QCOMPARE(got, mode);
        EventLog log;
        ILumoCallback cb(&log, &OnPlayerEvent);
        QCOMPARE(StartListened(player, &log, &cb, 4), 0);
        const QString uriA = QString::fromUtf8(list.GetAt(0)->GetURI());
        const QString uriB = QString::fromUtf8(list.GetAt(1)->GetURI());
        auto nexts = [&] {
            // A list of its own: the player's thread goes on appending to the log's.
            std::lock_guard<std::mutex> lock(log.m);
            QStringList copy;
            for (const QString& uri : log.nextUris) copy << uri;
            return copy;
        };
        auto ended = [&] {
            std::lock_guard<std::mutex> lock(log.m);
            return log.codes.contains(LUMO_EVENT_END_OF_LIST);
        };
        int state = 0;
        CLumoFileDesc cur;
        switch (mode) {
            case LUMO_PLAYMODE_SINGLE:
                QTRY_VERIFY_WITH_TIMEOUT(ended(), vt::Patience(15000));
                QVERIFY(nexts().isEmpty());
                QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
                QCOMPARE(QString::fromUtf8(cur.GetURI()), uriA);
                break;
            case LUMO_PLAYMODE_SINGLE_LOOP: {
                // The position runs up into the file and comes back to its start.
                // Seen as a reading below the one before, whenever the readings come.
                const CLumoTime start = list.GetHead()->GetTimeS();
                int64_t before = OffsetMs(player, start);
                bool back = false;  // once seen, stays (the macro asks once more at the end)
                auto cameBack = [&] {
                    const int64_t at = OffsetMs(player, start);
                    back = back || at < before;
                    before = at;
                    return back;
                };
                QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > 600, vt::Patience(15000));
                before = OffsetMs(player, start);
                QTRY_VERIFY_WITH_TIMEOUT(cameBack(), vt::Patience(15000));
                QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > 600, vt::Patience(15000));
                QVERIFY(!ended());
                QVERIFY(nexts().isEmpty());
                QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
                QCOMPARE(QString::fromUtf8(cur.GetURI()), uriA);
                break;
            }
            case LUMO_PLAYMODE_LIST:
                QTRY_VERIFY_WITH_TIMEOUT(ended(), vt::Patience(15000));
                QCOMPARE(nexts(), QStringList{uriB});
                break;
            case LUMO_PLAYMODE_LIST_LOOP:
                QTRY_VERIFY_WITH_TIMEOUT(nexts().size() >= 3, vt::Patience(12000));
                QCOMPARE(nexts().mid(0, 3), (QStringList{uriB, uriA, uriB}));
                QVERIFY(!ended());
                break;
        }
        LumoPlayerGetState(player, &state);
        const bool shouldEnd = mode == LUMO_PLAYMODE_SINGLE || mode == LUMO_PLAYMODE_LIST;
        QCOMPARE(state & (LUMO_STATE_OPEN | LUMO_STATE_END),
                 shouldEnd ? LUMO_STATE_OPEN | LUMO_STATE_END : int(LUMO_STATE_OPEN));
        Finish(player);
        QCOMPARE(LumoPlayerDetachStream(player, &cb, &ILumoCallback::OnSignal), 0);
        // The mode is the player's: it stays for its next list.
        QCOMPARE(LumoPlayerGetPlayMode(player, &got), 0);
        QCOMPARE(got, mode);
    }

    // A list loop whose files give nothing ends instead of spinning.
    void listLoopOfUnplayableFilesEnds() {
        QFile text(P("loop.dav"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("these are not pictures\n").repeated(500));
        text.close();
        const QString head = P("loophead.mp4");
        QFile::remove(head);
        QVERIFY(QFile::copy(shortA, head));
        CLumoFileDescList list;
        void* player = OpenOn({head, P("loop.dav")}, &list);
        QVERIFY(player);
        QCOMPARE(LumoPlayerSetPlayMode(player, LUMO_PLAYMODE_LIST_LOOP), 0);
        EventLog log;
        ILumoCallback cb(&log, &OnPlayerEvent);
        QCOMPARE(StartListened(player, &log, &cb, 8), 0);
        // The good head plays again after the bad file.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(log.m);
                return log.nextUris.size() >= 1 && log.failedResults.size() >= 2;
            }(),
            vt::Patience(10000));
        // With the head gone bad too, a whole round gives nothing and the list ends.
        QVERIFY(QFile::remove(head));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(log.m);
                return log.codes.contains(LUMO_EVENT_END_OF_LIST);
            }(),
            vt::Patience(10000));
        int state = 0;
        LumoPlayerGetState(player, &state);
        QCOMPARE(state & (LUMO_STATE_OPEN | LUMO_STATE_END), LUMO_STATE_OPEN | LUMO_STATE_END);
        Finish(player);
        QCOMPARE(LumoPlayerDetachStream(player, &cb, &ILumoCallback::OnSignal), 0);
    }

private:
    // A 12 s numbered clip with B-frames, as cameras send them: the key frame is not the first
    // packet by time stamp.
    FfmpegJob NumberedJob(const QString& container, const QString& codec, int gop) const {
        QStringList args = NumberedSource(12) + (codec == "h264" ? H264(gop) : Mpeg4(gop)) +
                           QStringList{"-bf", "2", "-sc_threshold", "0"};
        if (container == "dav")
            args << "-f"
                 << "mpegts";
        return {args, P(QString("numbered_%1_%2.%3").arg(codec).arg(gop).arg(container))};
    }
};

QTEST_MAIN(TestPlayerSeek)
#include "tst_player_seek.moc"
