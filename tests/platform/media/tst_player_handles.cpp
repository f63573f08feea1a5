// The media library's player handles: files without pictures, a restart from the player's own
// report, decoder threads, names outside ASCII, bad input and dead or refused streams, reopening
// and closed handles, the sound ring.
#include "playerfixture.h"

using namespace playerfixture;

class TestPlayerHandles : public QObject, protected PlayerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        InitPlayerFixture();
    }
    void cleanupTestCase() { CleanupPlayerFixture(); }

    // A file that opens but holds no picture it can show is reported, and the list goes on.
    void fileWithoutPicturesIsReported() {
        QVERIFY(Ffmpeg(NumberedSource(2) + H264(), P("blank_source.mp4")));
        QFile source(P("blank_source.mp4"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray data = source.readAll();
        // The index stays whole, the pictures become zeros.
        const int mdat = data.indexOf("mdat");
        const int moov = data.lastIndexOf("moov");
        QVERIFY(mdat > 0 && moov > mdat);
        for (int i = mdat + 4; i < moov - 4; ++i) data[i] = 0;
        QFile blank(P("blank.mp4"));
        QVERIFY(blank.open(QIODevice::WriteOnly));
        blank.write(data);
        blank.close();

        CLumoFileDescList list;
        void* player = OpenOn({P("blank.mp4"), shortA}, &list);
        QVERIFY(player);
        EventLog log;
        log.gui = QThread::currentThread();
        ILumoCallback cb(&log, &OnPlayerEvent);
        QCOMPARE(LumoPlayerAttachStream(player, &cb, &ILumoCallback::OnSignal), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(log.m);
                return log.codes.contains(LUMO_EVENT_END_OF_LIST);
            }(),
            vt::Patience(8000));
        {
            std::lock_guard<std::mutex> lock(log.m);
            QCOMPARE(log.failedResults, QList<int>{LUMO_ERR_NOFRAME});
            QCOMPARE(log.failedUris.value(0), QString::fromUtf8(list.GetHead()->GetURI()));
            QCOMPARE(log.nextUris.value(0), QString::fromUtf8(list.GetAt(1)->GetURI()));
            QCOMPARE(log.endResults, QList<int>{LUMO_ERR_NOFRAME});
        }
        int error = 0;
        QCOMPARE(LumoPlayerGetError(player, &error), 0);
        QCOMPARE(error, int(LUMO_ERR_NOFRAME));
        Finish(player);
        QCOMPARE(LumoPlayerDetachStream(player, &cb, &ILumoCallback::OnSignal), 0);
    }

    // A player stopped from its own next-file report stops there, and one opened and started
    // again from that report runs a single decoder; many times over.
    void stopAndRestartFromItsOwnReport() {
        CLumoFileDescList list;
        void* player = OpenOn({shortA, clipMp4}, &list);
        QVERIFY(player);
        Restarter r;
        r.list = &list;
        r.task = task;
        r.wanted = 25;
        ILumoCallback cb(&r, &RestartOnNextFile);
        QCOMPARE(LumoPlayerAttachStream(player, &cb, &ILumoCallback::OnSignal), 0);
        QCOMPARE(LumoPlayerTaskSetSpeed(task, 16), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(r.done, vt::Patience(120000));
        QCOMPARE(r.failures.load(), 0);
        QCOMPARE(r.restarts.load(), r.wanted);
        // Each report came from the one decoder of its run: the one before had ended.
        QCOMPARE(r.mostDecoding.load(), 1);
        // Each run decodes a little below the program, as the first did: a run started from the
        // thread of the one before does not sink lower each time (on a busy machine it would
        // hardly get to run any more).
        errno = 0;
        const int programNice = getpriority(PRIO_PROCESS, id_t(getpid()));
        QCOMPARE(errno, 0);
        QVERIFY2(r.mostNice <= std::min(19, programNice + 4),
                 qPrintable(QString("decoding at nice %1, the program at %2").arg(r.mostNice.load()).arg(programNice)));
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.decodeThreads == 0, vt::Patience(15000));
        const uint64_t decoded = stats.framesDecoded;
        QTest::qWait(400);
        QCOMPARE(LumoPlayerGetStats(player, &stats), 0);
        QCOMPARE(stats.framesDecoded, decoded);
        int state = -1;
        QCOMPARE(LumoPlayerGetState(player, &state), 0);
        QCOMPARE(state, 0);
        QCOMPARE(LumoPlayerDetachStream(player, &cb, &ILumoCallback::OnSignal), 0);
        Finish(player);
    }

    // Decoder threads: as set, or (0) the cores this process may use shared among the players
    // decoding, taken up at the next key frame when that number changes.
    void decoderThreadsFollowTheSetting() {
        cpu_set_t set;
        CPU_ZERO(&set);
        QCOMPARE(sched_getaffinity(0, sizeof(set), &set), 0);
        const int cores = CPU_COUNT(&set);
        std::vector<void*> players;
        auto startOne = [&] {
            void* player = nullptr;
            LumoPlayerCreate(&player, nullptr, nullptr);
            CLumoFileDescList list(1);
            list.Append(Desc(FilerUri(clipMp4)));
            LumoPlayerOpenFile(player, &list);
            LumoPlayerStart(player);
            players.push_back(player);
        };
        auto threadsOf = [](void* player) {
            LumoPlayerStats s;
            LumoPlayerGetStats(player, &s);
            return s.decoderThreads;
        };
        LumoCoreSetDecoderThreads(3);
        startOne();
        QTRY_COMPARE_WITH_TIMEOUT(threadsOf(players[0]), 3, vt::Patience(15000));
        LumoCoreSetDecoderThreads(0);
        // Alone, a player takes one thread more than the cores; shared, the cores are divided.
        QTRY_COMPARE_WITH_TIMEOUT(threadsOf(players[0]), std::min(8, cores + 1), vt::Patience(15000));
        for (int i = 0; i < 3; ++i) startOne();
        const int share = std::max(1, std::min(8, cores / 4));
        for (void* player : players) QTRY_COMPARE_WITH_TIMEOUT(threadsOf(player), share, vt::Patience(15000));
        for (void* player : players) {
            LumoPlayerStop(player);
            LumoPlayerClose(player);
        }
    }

    // Paths cross the media layer in UTF-8: a file and a snapshot folder named outside ASCII.
    void namesOutsideAscii() {
        const QString folder = P(QString::fromUtf8("录像 é"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = QDir(folder).filePath(QString::fromUtf8("通道 ü#1.mp4"));
        QVERIFY(QFile::copy(shortA, file));
        CLumoFileDescList list;
        void* player = OpenOn({file}, &list);
        QVERIFY(player);
        QCOMPARE(LumoPlayerStart(player), 0);
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 2, vt::Patience(15000));
        CLumoFileDesc cur;
        QCOMPARE(LumoPlayerGetCurrentFile(player, &cur), 0);
        QVERIFY(QString::fromUtf8(cur.GetURI()).endsWith(file));
        const QString pictures = P(QString::fromUtf8("快照 ß/子&x=1"));
        const QString url = QString("filew://local/type=pic&format=jpg&pathname=%1").arg(pictures);
        CLumoString saved;
        QCOMPARE(
            LumoPlayerSnapshot(player, 0, CLumoString(url.toUtf8().constData()), &saved, LUMO_PICTURE_JPEG),
            0);
        const QString path = QString::fromUtf8(saved.GetBuffer());
        QVERIFY2(path.startsWith(pictures), qPrintable(path));
        QVERIFY(QFileInfo(path).isFile());
        QVERIFY(!QImage(path).isNull());
        Finish(player);
    }

    void badInputFailsAndThePlayerStaysUsable_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << FilerUri(dir.filePath("missing.mp4")) << int(LUMO_ERR_NOTFOUND);
        QTest::newRow("zero bytes") << FilerUri(dir.filePath("zero.mp4")) << int(LUMO_ERR_EMPTY);
        QTest::newRow("truncated mp4") << FilerUri(dir.filePath("truncated.mp4")) << int(LUMO_ERR_FORMAT);
        QTest::newRow("text named dav") << FilerUri(dir.filePath("notes.dav")) << int(LUMO_ERR_FORMAT);
        QTest::newRow("closed port") << QString("tcp://127.0.0.1:%1").arg(closedPort)
                                     << int(LUMO_ERR_CONNECT);
        QTest::newRow("no such scheme") << QString("gopher://127.0.0.1/x") << int(LUMO_ERR_PARAM);
    }

    void badInputFailsAndThePlayerStaysUsable() {
        QFETCH(QString, uri);
        QFETCH(int, error);
        static bool made = false;
        if (!made) {
            made = true;
            QFile(P("zero.mp4")).open(QIODevice::WriteOnly);
            // An mp4 whose index sits at the end, cut in the middle.
            QVERIFY(Ffmpeg(Source(3) + H264() + Aac(), P("whole.mp4")));
            QFile whole(P("whole.mp4"));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            QByteArray data = whole.readAll();
            QFile cut(P("truncated.mp4"));
            QVERIFY(cut.open(QIODevice::WriteOnly));
            cut.write(data.left(data.size() / 2));
            QFile text(P("notes.dav"));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write(QByteArray("these are not pictures\n").repeated(500));
        }
        panel->CreatePlayerWnd(0);
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, panel->GetPlayerWnd(0), task), 0);
        CLumoFileDescList bad(1);
        bad.Append(Desc(uri));
        // Bad input is refused at once, not when the open gives up: with a long open timeout, an
        // open that waited for it would take far longer than any busy machine takes to refuse.
        LumoCoreSetTimeouts(60000, 1500);
        const auto restore = qScopeGuard([] { LumoCoreSetTimeouts(1500, 1500); });
        QElapsedTimer t;
        t.start();
        int r = LumoPlayerOpenFile(player, &bad);
        QVERIFY2(r == error, qPrintable(QString("got %1 (%2)").arg(r).arg(LumoCoreGetErrorText(r))));
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString("refused after %1 ms").arg(t.elapsed())));
        int state = -1;
        QCOMPARE(LumoPlayerGetState(player, &state), 0);
        QCOMPARE(state, 0);
        QCOMPARE(LumoPlayerStart(player), int(LUMO_ERR_STATE));

        // The same handle opens and plays a good file afterwards.
        CLumoFileDescList good(1);
        good.Append(Desc(FilerUri(shortA)));
        QCOMPARE(LumoPlayerOpenFile(player, &good), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 2, vt::Patience(15000));
        Finish(player);
    }

    void truncatedStreamPlaysWhatItHolds() {
        // A record cut while being written: the readable part plays, then the list ends.
        QFile whole(clipDav);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QByteArray data = whole.readAll();
        QFile cut(P("cut.dav"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(data.left(data.size() / 3 + 77));
        cut.close();
        void* player = OpenOn({P("cut.dav")});
        QVERIFY(player);
        LumoPlayerTaskSetSpeed(task, 16);
        QCOMPARE(LumoPlayerStart(player), 0);
        int state = 0;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetState(player, &state) == 0 && (state & LUMO_STATE_END), vt::Patience(15000));
        LumoPlayerStats stats;
        LumoPlayerGetStats(player, &stats);
        QVERIFY(stats.framesDecoded > 20);
        Finish(player);
    }

    void deadSourceTimesOut() {
        // A server that takes the connection and never answers.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
        CLumoFileDescList list(1);
        list.Append(Desc(QString("http://127.0.0.1:%1/live.mp4").arg(server.serverPort())));
        // The open waits its set time for the silent peer, and no longer: a short timeout, far
        // below the one the setting replaces (5 s), so that a busy machine cannot blur the two.
        const int timeoutMs = 300;
        LumoCoreSetTimeouts(timeoutMs, 1500);
        const auto restore = qScopeGuard([] { LumoCoreSetTimeouts(1500, 1500); });
        QElapsedTimer t;
        t.start();
        int r = LumoPlayerOpenFile(player, &list);
        const qint64 took = t.elapsed();
        QCOMPARE(r, int(LUMO_ERR_TIMEOUT));
        QVERIFY2(took >= timeoutMs - 5 && took < 4500, qPrintable(QString("took %1 ms").arg(took)));
        LumoPlayerClose(player);
    }

    // A stream that cannot be had, by a protocol we have or one we do not, ends in the login
    // report with its error and the end state: the caller waiting for the login always hears.
    void streamOpenReportsTheLoginResult_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("result");  // 0: any failure
        QTest::newRow("rtsp, closed port") << QString("rtsp://127.0.0.1:%1/mode=real&idc=1&ids=1").arg(closedPort)
                                           << 0;
        QTest::newRow("protocol we do not have") << QString("quii://127.0.0.1:%1/mode=real&idc=1&ids=1").arg(closedPort)
                                                 << int(LUMO_ERR_UNSUPPORTED);
    }

    void streamOpenReportsTheLoginResult() {
        QFETCH(QString, url);
        QFETCH(int, result);
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
        EventLog log;
        log.gui = QThread::currentThread();
        ILumoCallback cb(&log, &OnPlayerEvent);
        LumoPlayerAttachStream(player, &cb, &ILumoCallback::OnSignal);
        QCOMPARE(LumoPlayerOpen(player, qPrintable(url), 0), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard<std::mutex> lock(log.m);
                return log.codes.contains(LUMO_EVENT_END_OF_LIST);
            }(),
            vt::Patience(5000));
        {
            std::lock_guard<std::mutex> lock(log.m);
            QCOMPARE(log.loginResults.size(), 1);
            QVERIFY(log.loginResults.first() != 0);
            if (result != 0) QCOMPARE(log.loginResults.first(), result);
            QVERIFY(log.codes.indexOf(LUMO_EVENT_LOGIN) < log.codes.indexOf(LUMO_EVENT_END_OF_LIST));
        }
        int state = 0;
        LumoPlayerGetState(player, &state);
        QCOMPARE(state & (LUMO_STATE_OPEN | LUMO_STATE_END), LUMO_STATE_OPEN | LUMO_STATE_END);
        LumoPlayerStop(player);
        LumoPlayerClose(player);
    }

    void malformedStreamUrlsAreRefused_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << QString();
        QTest::newRow("no address after the scheme") << QString("quii://");
        QTest::newRow("scheme of digits") << QString("1x://host/a");
    }

    void malformedStreamUrlsAreRefused() {
        QFETCH(QString, url);
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, nullptr, nullptr), 0);
        QCOMPARE(LumoPlayerOpen(player, url.toUtf8().constData(), 0), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoPlayerStart(player), int(LUMO_ERR_STATE));
        LumoPlayerClose(player);
    }

    void stoppedHandleReopensAndClosedHandleFails() {
        CLumoFileDescList list;
        void* player = OpenOn({shortA}, &list);
        QVERIFY(player);
        QCOMPARE(LumoPlayerStart(player), 0);
        QCOMPARE(LumoPlayerStop(player), 0);
        QCOMPARE(LumoPlayerClose(player), 0);
        // Closed: every call fails without effect, stop and close again are harmless.
        int state = -1;
        QCOMPARE(LumoPlayerGetState(player, &state), 0);
        QCOMPARE(state, 0);
        QCOMPARE(LumoPlayerSeekTime(player, list.GetHead()->GetTimeS()), int(LUMO_ERR_STATE));
        QCOMPARE(LumoPlayerSeekFile(player, list.GetHead()), int(LUMO_ERR_STATE));
        QCOMPARE(LumoPlayerPause(player), int(LUMO_ERR_STATE));
        QCOMPARE(LumoPlayerListen(player, 1), int(LUMO_ERR_STATE));
        QCOMPARE(LumoPlayerStop(player), 0);
        QCOMPARE(LumoPlayerClose(player), 0);
        // ... and a later play opens the list again on the same handle.
        QCOMPARE(LumoPlayerOpenFile(player, &list), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 2, vt::Patience(15000));
        Finish(player);
    }

    void soundRingNeverStarvesTheOutput() {
        // The output pulls at its own pace: what is missing is silence, what overflows is the oldest.
        lumocore::AudioRing ring(8);
        ring.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        ring.Push("abcdefghij", 10);
        QCOMPARE(ring.Buffered(), qint64(8));
        char buf[12];
        QCOMPARE(ring.read(buf, 12), qint64(12));
        QCOMPARE(QByteArray(buf, 8), QByteArray("cdefghij"));
        QCOMPARE(QByteArray(buf + 8, 4), QByteArray(4, '\0'));
        ring.Push("xy", 2);
        ring.Clear();
        QCOMPARE(ring.Buffered(), qint64(0));
    }

    void nullHandlesFail() {
        int state = 7;
        QVERIFY(LumoPlayerGetState(nullptr, &state) != 0);
        QCOMPARE(state, 0);
        CLumoTime t;
        QVERIFY(LumoPlayerGetPlaybackTime(nullptr, &t) != 0);
        QVERIFY(LumoPlayerStart(nullptr) != 0);
        QVERIFY(LumoPlayerPause(nullptr) != 0);
        QVERIFY(LumoPlayerResume(nullptr) != 0);
        QVERIFY(LumoPlayerStop(nullptr) != 0);
        QVERIFY(LumoPlayerClose(nullptr) != 0);
        QVERIFY(LumoPlayerOpenFile(nullptr, nullptr) != 0);
        QVERIFY(LumoPlayerRefresh(nullptr, nullptr, 0) != 0);
        QCOMPARE(LumoPlayerSetPlayMode(nullptr, LUMO_PLAYMODE_LIST), int(LUMO_ERR_PARAM));
        int mode = 0;
        QCOMPARE(LumoPlayerGetPlayMode(nullptr, &mode), int(LUMO_ERR_PARAM));
        CLumoString saved;
        QVERIFY(LumoPlayerSnapshot(nullptr, 0, "filew://local/type=pic&format=jpg&pathname=/tmp", &saved,
                                   3) != 0);
        // A handle of another kind is not a player.
        QVERIFY(LumoPlayerStart(task) != 0);
    }

private:
    // A port nobody listens on: reserved for this process, so no other test takes it meanwhile.
    quint16 closedPort = vt::ReservePort();
};

QTEST_MAIN(TestPlayerHandles)
#include "tst_player_handles.moc"
