// The media library's player and its pictures: odd sizes, conversion to a view's size and its
// colours, a view resized while it plays, the window's pace of painting, and snapshots.
#include "playerfixture.h"

using namespace playerfixture;

class TestPlayerPictures : public QObject, protected PlayerFixture {
    Q_OBJECT

private slots:
    void initTestCase() {
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        InitPlayerFixture();
    }
    void cleanupTestCase() { CleanupPlayerFixture(); }

    // Widths and heights that are odd or no multiple of 8, 16 or 32: the conversion for the
    // window (at the video's size in a large window, scaled down in a small one) and for the
    // snapshot must stay inside the picture's memory (the address sanitizer build checks it) and
    // give the picture itself.
    void oddPictureSizes_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("pixels");
        QTest::addColumn<QSize>("window");
        const QSize large(1000, 800), small(160, 120);
        const struct {
            int w, h;
            const char* pixels;
        } sizes[] = {{636, 358, "yuv420p"},   {638, 360, "yuv420p"}, {333, 199, "yuv444p"},
                     {1918, 1078, "yuv420p"}, {176, 144, "yuv420p"}, {98, 54, "yuv420p"}};
        QList<FfmpegJob> jobs;  // made here at once; a row makes its own only if this could not
        for (const auto& z : sizes) {
            jobs.append(OddJob(QSize(z.w, z.h), z.pixels));
            for (const QSize& w : {large, small})
                QTest::addRow("%dx%d %s, window %dx%d", z.w, z.h, z.pixels, w.width(), w.height())
                    << QSize(z.w, z.h) << QString(z.pixels) << w;
        }
        FfmpegAll(jobs);
    }

    void oddPictureSizes() {
        QFETCH(QSize, size);
        QFETCH(QString, pixels);
        QFETCH(QSize, window);
        const FfmpegJob job = OddJob(size, pixels);
        const QString file = job.out;
        if (!QFile::exists(file)) QVERIFY(Ffmpeg(job.args, file));
        host->resize(window);
        QCoreApplication::processEvents();
        CLumoFileDescList list;
        void* player = OpenOn({file}, &list);
        QVERIFY(player);
        const QImage shown = FirstPicture(player, list.GetHead()->GetTimeS());
        QVERIFY(!shown.isNull());
        QCOMPARE(FrameNumberOf(shown), 0);
        // The window paints the picture (a grab paints it) without reading outside it.
        QVERIFY(!panel->GetPlayerWnd(0)->grab().isNull());
        const QImage saved = Snapshot(player, "bmp", LUMO_PICTURE_BMP);
        QCOMPARE(saved.size(), size);
        QCOMPARE(FrameNumberOf(saved), 0);
        Finish(player);
        host->resize(400, 300);
    }

    // Pictures converted to a view's size, the fast way included (views among many), keep the
    // colours and the layout of the frame: a four-coloured frame gives the same four colours in
    // the same quarters, at the asked size, whatever the frame's size, matrix and range.
    void shrunkPicturesKeepColoursAndLayout_data() {
        QTest::addColumn<QSize>("video");
        QTest::addColumn<QSize>("out");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("space");
        QTest::addRow("720p to a 4x4 view") << QSize(1280, 720) << QSize(480, 270) << int(AV_PIX_FMT_YUV420P)
                                            << int(AVCOL_SPC_BT709);
        QTest::addRow("1080p to a 4x4 view") << QSize(1920, 1080) << QSize(480, 270) << int(AV_PIX_FMT_YUV420P)
                                             << int(AVCOL_SPC_BT709);
        QTest::addRow("1080p to a 2x2 view, full range")
            << QSize(1920, 1080) << QSize(960, 540) << int(AV_PIX_FMT_YUVJ420P) << int(AVCOL_SPC_UNSPECIFIED);
        QTest::addRow("4:3 to an 8th") << QSize(640, 480) << QSize(80, 60) << int(AV_PIX_FMT_YUV420P)
                                       << int(AVCOL_SPC_SMPTE170M);
        QTest::addRow("odd sizes") << QSize(1279, 719) << QSize(481, 271) << int(AV_PIX_FMT_YUV420P)
                                   << int(AVCOL_SPC_BT709);
        QTest::addRow("a little smaller") << QSize(1280, 720) << QSize(960, 540) << int(AV_PIX_FMT_YUV420P)
                                          << int(AVCOL_SPC_BT709);
    }

    void shrunkPicturesKeepColoursAndLayout() {
        QFETCH(QSize, video);
        QFETCH(QSize, out);
        QFETCH(int, format);
        QFETCH(int, space);
        const QRgb colours[4] = {qRgb(112, 64, 32), qRgb(40, 160, 200), qRgb(220, 220, 40), qRgb(90, 30, 150)};
        QImage picture(64, 36, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, colours[(y * 2 / picture.height()) * 2 + x * 2 / picture.width()]);
        const bool fullRange = format == AV_PIX_FMT_YUVJ420P;
        const lumoav::FramePtr f = YuvFrame(picture, video, AVColorSpace(space), fullRange);
        QVERIFY(f);
        lumocore::PictureConverter converter;
        for (const bool fast : {true, false}) {
            // Twice each: the second goes through the kept conversion.
            for (int round = 0; round < 2; ++round) {
                const QImage img = converter.Convert(f.get(), out.width(), out.height(), fast);
                QCOMPARE(img.size(), out);
                for (int q = 0; q < 4; ++q) {
                    // The middle of each quarter, and a point a few pixels from the dividing lines.
                    const int qx = q % 2, qy = q / 2;
                    const QPoint middle(out.width() * (1 + 2 * qx) / 4, out.height() * (1 + 2 * qy) / 4);
                    const QPoint nearEdge(qx ? out.width() / 2 + 3 : out.width() / 2 - 4,
                                          qy ? out.height() / 2 + 3 : out.height() / 2 - 4);
                    for (const QPoint& at : {middle, nearEdge}) {
                        const QRgb c = img.pixel(at);
                        QVERIFY2(Near(c, colours[q], 10), qPrintable(QString("fast %1, quarter %2 at (%3, %4): %5")
                                                                         .arg(fast)
                                                                         .arg(q)
                                                                         .arg(at.x())
                                                                         .arg(at.y())
                                                                         .arg(RgbText(c))));
                    }
                }
            }
        }
    }

    // Pictures reuse the buffers of pictures the window has let go of, never one still shown:
    // each picture keeps its own colours while later ones are made, at the same size or at
    // another, and after the converter itself is gone.
    void convertedPicturesKeepTheirBuffers() {
        const QRgb colours[3] = {qRgb(200, 40, 40), qRgb(40, 60, 210), qRgb(40, 190, 60)};
        std::vector<lumoav::FramePtr> frames;
        for (const QRgb c : colours) {
            QImage solid(16, 16, QImage::Format_RGB32);
            solid.fill(c);
            frames.push_back(YuvFrame(solid, QSize(1280, 720), AVCOL_SPC_BT709, false));
            QVERIFY(frames.back());
        }
        auto colourOf = [](const QImage& img) { return img.pixel(img.width() / 2, img.height() / 2); };
        auto converter = std::make_unique<lumocore::PictureConverter>();
        std::vector<QImage> kept;  // the last picture of each round, as a window keeps its last
        for (int round = 0; round < 4; ++round) {
            const QSize size = round == 2 ? QSize(960, 540) : QSize(480, 270);
            std::vector<QImage> made;
            for (int i = 0; i < 3; ++i) {
                made.push_back(converter->Convert(frames[size_t(i)].get(), size.width(), size.height(), true));
                QCOMPARE(made.back().size(), size);
            }
            for (int i = 0; i < 3; ++i)
                QVERIFY2(Near(colourOf(made[size_t(i)]), colours[i], 10),
                         qPrintable(QString("round %1, picture %2").arg(round).arg(i)));
            kept.push_back(made.back());
        }
        converter.reset();
        for (const QImage& img : kept) QVERIFY2(Near(colourOf(img), colours[2], 10), qPrintable(RgbText(colourOf(img))));
        QCOMPARE(kept[2].size(), QSize(960, 540));
    }

    // A view resized while playing gets pictures of its new size: smaller ones when it shrinks,
    // the video's own size again when it grows back, the proportions kept.
    void viewResizedWhilePlayingGetsPicturesOfItsSize() {
        const QString file = P("resize_640x360.mp4");
        QVERIFY(Ffmpeg(NumberedSource(6, "640x360") + H264(), file));
        host->resize(700, 400);
        CLumoFileDescList list;
        void* player = OpenOn({file}, &list);
        QVERIFY(player);
        INFRA::VideoGrid* grid = panel->GetIndexGrid(0);
        grid->SetStop(false);
        grid->DelegatePainting(player);
        QCOMPARE(LumoPlayerStart(player), 0);
        INFRA::VideoWindow* window = grid->GetVideoWindow();
        QTRY_COMPARE_WITH_TIMEOUT(window->CurrentFrame().size(), QSize(640, 360), vt::Patience(15000));
        for (const QSize& hostSize : {QSize(240, 200), QSize(330, 180), QSize(700, 400)}) {
            host->resize(hostSize);
            QTRY_VERIFY_WITH_TIMEOUT(window->isVisible() && window->size().width() <= hostSize.width(), vt::Patience(15000));
            const QSize video(640, 360);
            const QSize wanted = lumocore::DisplayConversionSize(
                video, INFRA::VideoWindow::FrameSinkOf(window)->ShownSize(video));
            QVERIFY(wanted.width() <= window->width() + 16);
            QTRY_COMPARE_WITH_TIMEOUT(window->CurrentFrame().size(), wanted, vt::Patience(15000));
            const QImage got = window->CurrentFrame();
            QVERIFY2(qAbs(double(got.width()) / got.height() - 16.0 / 9.0) < 0.05,
                     qPrintable(QString("%1x%2").arg(got.width()).arg(got.height())));
            QVERIFY(FrameNumberOf(got) >= 0);
        }
        Finish(player);
        host->resize(400, 300);
    }

    // Every pixel format a decoder gives goes through the one conversion, for the window and the
    // snapshot alike: a dark brown picture stays that colour, whatever its format and range.
    void everyPixelFormatKeepsItsColours_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("codec");
        const struct {
            const char* name;
            const char* file;
            QStringList codec;
        } rows[] = {
            {"h264 4:2:0", "c420.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
            {"h264 4:2:2", "c422.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv422p"}},
            {"h264 4:4:4", "c444.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv444p"}},
            {"h264 full range", "cj420.mp4", {"-c:v", "libx264", "-pix_fmt", "yuvj420p"}},
            {"h264 10 bits", "c10.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"}},
            {"mjpeg 4:2:2", "cj422.avi", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj422p"}},
            {"mjpeg 4:4:4", "cj444.avi", {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj444p"}},
            {"mpeg4 in dav", "c4.dav", {"-c:v", "mpeg4", "-q:v", "2", "-f", "mpegts"}},
        };
        // Every row's file is made here at once; a row makes its own only if this could not.
        QList<FfmpegJob> jobs;
        for (const auto& r : rows) {
            QTest::newRow(r.name) << QString(r.file) << r.codec;
            jobs.append(BrownJob(r.file, r.codec));
        }
        FfmpegAll(jobs);
    }

    void everyPixelFormatKeepsItsColours() {
        QFETCH(QString, file);
        QFETCH(QStringList, codec);
        const QRgb brown = qRgb(112, 64, 32);
        if (!QFile::exists(P(file))) {
            const FfmpegJob job = BrownJob(file, codec);
            QVERIFY(Ffmpeg(job.args, job.out));
        }
        CLumoFileDescList list;
        void* player = OpenOn({P(file)}, &list);
        QVERIFY(player);
        const QImage shown = FirstPicture(player, list.GetHead()->GetTimeS());
        QVERIFY(!shown.isNull());
        QVERIFY2(Near(Middle(shown), brown, 8), qPrintable("shown " + RgbText(Middle(shown))));
        for (const auto& f : {std::make_pair(QString("bmp"), int(LUMO_PICTURE_BMP)),
                              std::make_pair(QString("jpg"), int(LUMO_PICTURE_JPEG))}) {
            const QImage saved = Snapshot(player, f.first, f.second);
            QVERIFY(!saved.isNull());
            QVERIFY2(Near(Middle(saved), brown, 8), qPrintable(f.first + " saved " + RgbText(Middle(saved))));
        }
        Finish(player);
    }

    // A picture is converted only once the window has painted the one before: a window that
    // does not paint (hidden) costs no conversion of every frame; one that paints gets them all.
    void picturesWaitForTheWindowToPaint() {
        INFRA::VideoWindow hidden;
        hidden.resize(320, 240);
        void* player = nullptr;
        QCOMPARE(LumoPlayerCreate(&player, &hidden, nullptr), 0);
        CLumoFileDescList list(1);
        list.Append(Desc(FilerUri(clipMp4)));
        QCOMPARE(LumoPlayerOpenFile(player, &list), 0);
        QCOMPARE(LumoPlayerStart(player), 0);
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded >= 20, vt::Patience(15000));
        QVERIFY2(
            stats.framesPresented * 2 < stats.framesDecoded,
            qPrintable(QString("%1 of %2 converted").arg(stats.framesPresented).arg(stats.framesDecoded)));
        QVERIFY(stats.framesDropped > 0);
        QCOMPARE(stats.framesPainted, uint64_t(0));
        // Shown, it paints what it gets.
        hidden.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hidden));
        const uint64_t before = stats.framesPainted;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesPainted > before + 5, vt::Patience(15000));
        LumoPlayerStop(player);
        LumoPlayerClose(player);
    }

    void snapshotWritesThePicture_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("format");
        QTest::newRow("jpg") << int(LUMO_PICTURE_JPEG) << "jpg";
        QTest::newRow("bmp") << int(LUMO_PICTURE_BMP) << "bmp";
    }

    void snapshotWritesThePicture() {
        QFETCH(int, code);
        QFETCH(QString, format);
        void* player = OpenOn({clipMp4});
        QVERIFY(player);
        // Nothing decoded yet: nothing to save.
        CLumoString saved;
        QString folder = P("pictures/" + format + "/nested");
        QString url = QString("filew://local/type=pic&format=%1&pathname=%2").arg(format, folder);
        QCOMPARE(LumoPlayerSnapshot(player, 0, CLumoString(url.toUtf8().constData()), &saved, code),
                 int(LUMO_ERR_NOFRAME));
        QCOMPARE(LumoPlayerStart(player), 0);
        LumoPlayerStats stats;
        QTRY_VERIFY_WITH_TIMEOUT(LumoPlayerGetStats(player, &stats) == 0 && stats.framesDecoded > 3, vt::Patience(15000));
        QCOMPARE(LumoPlayerSnapshot(player, 0, CLumoString(url.toUtf8().constData()), &saved, code), 0);
        QString path = QString::fromUtf8(saved.GetBuffer());
        QVERIFY(path.startsWith(folder));
        QVERIFY(path.endsWith("." + format));
        QImage img(path);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), QSize(320, 240));
        QVERIFY(LitShare(img) > 0.3);
        Finish(player);
    }

private:
    // A numbered second of the size and pixel format.
    FfmpegJob OddJob(const QSize& size, const QString& pixels) const {
        return {NumberedSource(1, QString("%1x%2").arg(size.width()).arg(size.height())) + H264() +
                    QStringList{"-pix_fmt", pixels},
                P(QString("odd_%1x%2.mp4").arg(size.width()).arg(size.height()))};
    }

    // A second of dark brown in the given codec.
    FfmpegJob BrownJob(const QString& file, const QStringList& codec) const {
        return {QStringList{"-f", "lavfi", "-i", "color=c=0x704020:size=320x240:rate=25", "-t", "1"} + codec, P(file)};
    }
};

QTEST_MAIN(TestPlayerPictures)
#include "tst_player_pictures.moc"
