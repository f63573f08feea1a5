// The media library's player at its pace: painting, pause and frame steps, and the speeds.
#include "playerfixture.h"

using namespace playerfixture;

class TestPlayerPace : public QObject, protected PlayerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        InitPlayerFixture();
    }
    void cleanupTestCase() { CleanupPlayerFixture(); }

    void playPaintsFrames() {
        void* player = OpenOn({clipMp4});
        QVERIFY(player);
        QCOMPARE(LumoPlayerStart(player), 0);
        INFRA::VideoGrid* grid = panel->GetIndexGrid(0);
        grid->SetStop(false);
        grid->DelegatePainting(player);
        QTRY_VERIFY_WITH_TIMEOUT(LitShare(grid->GetPlayerWnd()->grab().toImage()) > 0.3, vt::Patience(15000));
        int state = 0;
        QCOMPARE(LumoPlayerGetState(player, &state), 0);
        QVERIFY(state & LUMO_STATE_OPEN);
        QVERIFY(state & LUMO_STATE_PLAYING);
        int w = 0, h = 0;
        QCOMPARE(LumoPlayerGetVideoSize(player, &w, &h), 0);
        QCOMPARE(w, 320);
        QCOMPARE(h, 240);

        // A stopped cell paints black again.
        grid->StopVideo();
        grid->ResetDisplay();
        QTRY_VERIFY_WITH_TIMEOUT(LitShare(grid->GetPlayerWnd()->grab().toImage()) < 0.01, vt::Patience(15000));
        Finish(player);
    }

    void pauseHoldsAndResumeGoesOn() {
        CLumoFileDescList list;
        void* player = OpenOn({clipMp4}, &list);
        QVERIFY(player);
        const CLumoTime start = list.GetHead()->GetTimeS();
        QCOMPARE(LumoPlayerStart(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > 300, vt::Patience(15000));
        QCOMPARE(LumoPlayerPause(player), 0);
        int state = 0;
        LumoPlayerGetState(player, &state);
        QVERIFY(state & LUMO_STATE_PAUSED);
        QVERIFY(!(state & LUMO_STATE_PLAYING));
        // Paused while playing, it may still show the picture it had in hand as the pause came
        // (one, however late its thread runs), and then holds: the position changes once at most.
        int changes = 0;
        int64_t last = OffsetMs(player, start);
        QElapsedTimer watch;
        watch.start();
        while (watch.elapsed() < 600) {
            QTest::qWait(20);
            const int64_t at = OffsetMs(player, start);
            if (at != last) ++changes;
            last = at;
        }
        QVERIFY2(changes <= 1, qPrintable(QString("a paused player moved %1 times, to %2 ms").arg(changes).arg(last)));

        // Paused on a picture it has landed on (nothing is in hand after a seek), it does not move.
        CLumoTime target = start;
        target.Add(2000);
        QCOMPARE(LumoPlayerSeekTime(player, target), 0);
        QTRY_VERIFY_WITH_TIMEOUT(Settled(player), vt::Patience(10000));
        const int64_t held = OffsetMs(player, start);
        QTest::qWait(300);
        QCOMPARE(OffsetMs(player, start), held);

        // A frame step moves one picture and stays paused.
        QCOMPARE(LumoPlayerStep(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > held, vt::Patience(10000));
        const int64_t stepped = OffsetMs(player, start);
        QVERIFY2(stepped - held <= 80, qPrintable(QString("step moved %1 ms").arg(stepped - held)));
        QTest::qWait(300);
        QCOMPARE(OffsetMs(player, start), stepped);
        LumoPlayerGetState(player, &state);
        QVERIFY(state & LUMO_STATE_PAUSED);

        QCOMPARE(LumoPlayerResume(player), 0);
        QTRY_VERIFY_WITH_TIMEOUT(OffsetMs(player, start) > stepped + 300, vt::Patience(10000));
        Finish(player);
    }

    // The pace is checked against the clock the player paces itself by (the monotonic clock), so
    // that it holds however busy the machine is. A player never shows a picture before it is due:
    // from its start call on, it is never further into the file than the speed allows (a load
    // only holds it back, and one that falls behind drops the lost time rather than rushing to
    // make it up). And in some window of two seconds it keeps up with the speed to within a
    // quarter: a machine that holds it back now and then leaves it such a window sooner or later,
    // while a player that ignores the speed, or takes the next one, never has one.
    void speedChangesThePace_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("rate");
        QTest::newRow("normal") << 1 << 1.0;
        QTest::newRow("twice") << 2 << 2.0;
        QTest::newRow("4 times") << 4 << 4.0;
        QTest::newRow("8 times") << 8 << 8.0;
        QTest::newRow("half") << -2 << 0.5;
        QTest::newRow("quarter") << -4 << 0.25;
    }

    void speedChangesThePace() {
        QFETCH(int, code);
        QFETCH(double, rate);
        // Long and cheap to decode: 8 times lasts 15 s of the clock, and a loaded machine keeps up.
        const int64_t lengthMs = 120000;
        const QString file = P("pace.mp4");
        if (!QFile::exists(file)) QVERIFY(Ffmpeg(Source(lengthMs / 1000, "160x120", 25, false) + H264(), file));
        CLumoFileDescList list;
        void* player = OpenOn({file}, &list);
        QVERIFY(player);
        const CLumoTime start = list.GetHead()->GetTimeS();
        // The speed lives on the task: set before the start, it holds from the first picture.
        QCOMPARE(LumoPlayerTaskSetSpeed(task, code), 0);
        struct Sample {
            double before, after;  // ms of the clock since the start call, around the reading
            int64_t offsetMs;      // where the player was in the file
        };
        QElapsedTimer clock;
        auto now = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
        clock.start();
        QCOMPARE(LumoPlayerStart(player), 0);
        const double windowMs = 2000, keepUp = 0.75;
        const int64_t slackMs = 120;  // where the first picture lies, and a picture's length
        std::vector<Sample> samples;
        bool keptUp = false;
        QString best = "none";
        double bestShare = 0;
        while (!keptUp && clock.elapsed() < 30000) {
            Sample s;
            s.before = now();
            s.offsetMs = OffsetMs(player, start);
            s.after = now();
            QVERIFY2(s.offsetMs <= int64_t(rate * s.after) + slackMs,
                     qPrintable(QString("speed %1: %2 ms into the file %3 ms after the start")
                                    .arg(code)
                                    .arg(s.offsetMs)
                                    .arg(s.after, 0, 'f', 0)));
            if (s.offsetMs > lengthMs - 2000) break;  // near the end: the file is over
            for (const Sample& e : samples) {
                if (s.before - e.after < windowMs) break;
                // The longest the window can have been, against the media time it gave.
                const double share = double(s.offsetMs - e.offsetMs) / (rate * (s.after - e.before));
                if (share > bestShare) {
                    bestShare = share;
                    best = QString("%1 ms of video in %2 ms").arg(s.offsetMs - e.offsetMs).arg(s.after - e.before, 0, 'f', 0);
                }
                if (share >= keepUp) keptUp = true;
            }
            samples.push_back(s);
            QTest::qWait(20);
        }
        QVERIFY2(keptUp, qPrintable(QString("speed %1 never kept up; best window: %2").arg(code).arg(best)));
        int speed = 0;
        QCOMPARE(LumoPlayerGetSpeed(player, &speed), 0);
        QCOMPARE(speed, code);
        Finish(player);
    }

    void speedCodesAreChecked() {
        for (int bad : {0, -1, 3, 32, -32, 5})
            QCOMPARE(LumoPlayerTaskSetSpeed(task, bad), int(LUMO_ERR_PARAM));
        QCOMPARE(LumoPlayerTaskGetSpeed(task), 1);
        QCOMPARE(LumoPlayerTaskGetSpeed(nullptr), 1);
        // The speed survives a stop and a new open on the same task.
        QCOMPARE(LumoPlayerTaskSetSpeed(task, -8), 0);
        void* player = OpenOn({shortA});
        QVERIFY(player);
        LumoPlayerStop(player);
        QCOMPARE(LumoPlayerTaskGetSpeed(task), -8);
        Finish(player);
    }
};

QTEST_MAIN(TestPlayerPace)
#include "tst_player_pace.moc"
