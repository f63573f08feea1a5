// The media library's player on files made at test time: what the tests of its areas
// (tst_player_<area>.cpp) share. Each program makes the common files and a one-view panel once, in
// its initTestCase.
#pragma once

#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "LumoCore/LumoCore.h"
#include "audioout.h"
#include "LumoRecord/LumoRecord.h"
#include "VantelInfraAPI/videodisplaypanel.h"
#include "mediafixture.h"
#include "pictureout.h"
#include "testsupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace playerfixture {
using namespace mediafixture;

struct EventLog : CLumoObject {
    std::mutex m;
    QList<int> codes;
    QStringList nextUris;
    QList<int> loginResults;
    QList<int> failedResults;  // LUMO_EVENT_FILE_FAILED, in order
    QStringList failedUris;
    QList<int> endResults;  // LUMO_EVENT_END_OF_LIST's p2
    std::atomic<int> fromOtherThread{0};
    QThread* gui = nullptr;
};

inline int OnPlayerEvent(CLumoObject* owner, int code, void*, void* p1, void* p2) {
    auto* log = static_cast<EventLog*>(owner);
    std::lock_guard<std::mutex> lock(log->m);
    log->codes << code;
    if (QThread::currentThread() != log->gui) log->fromOtherThread++;
    if (code == LUMO_EVENT_NEXT_FILE && p1)
        log->nextUris << QString::fromUtf8(static_cast<const CLumoFileDesc*>(p1)->GetURI());
    if (code == LUMO_EVENT_LOGIN && p1) log->loginResults << static_cast<const LumoLoginEvent*>(p1)->result;
    if (code == LUMO_EVENT_FILE_FAILED && p1) {
        const auto* ev = static_cast<const LumoFileFailedEvent*>(p1);
        log->failedResults << ev->result;
        log->failedUris << QString::fromUtf8(ev->file->GetURI());
    }
    if (code == LUMO_EVENT_END_OF_LIST) log->endResults << int(reinterpret_cast<intptr_t>(p2));
    return 0;
}

// Stops its player from the player's own next-file report, and opens and starts it again there
// until it has done so `wanted` times.
struct Restarter : CLumoObject {
    CLumoFileDescList* list = nullptr;
    void* task = nullptr;
    int wanted = 0;
    std::atomic<int> restarts{0};
    std::atomic<int> failures{0};
    std::atomic<int> mostDecoding{0};  // decode threads of the player seen in a report
    std::atomic<int> mostNice{-100};   // the lowest priority a report's thread (a decode thread) had
    std::atomic<bool> done{false};
};

inline int RestartOnNextFile(CLumoObject* owner, int code, void* sender, void*, void*) {
    auto* r = static_cast<Restarter*>(owner);
    if (code != LUMO_EVENT_NEXT_FILE || r->done) return 0;
    LumoPlayerStats s;
    LumoPlayerGetStats(sender, &s);
    if (s.decodeThreads > r->mostDecoding) r->mostDecoding = s.decodeThreads;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    if (errno == 0 && nice > r->mostNice) r->mostNice = nice;
    if (r->restarts == r->wanted) {
        // The last stop comes at normal speed: a player that went on decoding would be seen.
        LumoPlayerTaskSetSpeed(r->task, 1);
        if (LumoPlayerStop(sender) != 0) r->failures++;
        r->done = true;
        return 0;
    }
    if (LumoPlayerStop(sender) != 0 || LumoPlayerOpenFile(sender, r->list) != 0 ||
        LumoPlayerStart(sender) != 0)
        r->failures++;
    r->restarts++;
    return 0;
}

// The pixel at the middle of a picture.
inline QRgb Middle(const QImage& img) {
    return img.convertToFormat(QImage::Format_RGB32).pixel(img.width() / 2, img.height() / 2);
}

inline bool Near(QRgb a, QRgb b, int tolerance) {
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline QString RgbText(QRgb c) {
    return QString("(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Share of pixels that are clearly not black.
inline double LitShare(const QImage& img) {
    if (img.isNull()) return 0.0;
    QImage s = img.convertToFormat(QImage::Format_RGB32);
    int lit = 0, total = 0;
    for (int y = 0; y < s.height(); y += 4)
        for (int x = 0; x < s.width(); x += 4) {
            QRgb c = s.pixel(x, y);
            ++total;
            if (qRed(c) + qGreen(c) + qBlue(c) > 60) ++lit;
        }
    return total ? double(lit) / total : 0.0;
}

inline int64_t OffsetMs(void* player, const CLumoTime& start) {
    CLumoTime now;
    if (LumoPlayerGetPlaybackTime(player, &now) != 0) return -1;
    return CLumoTime::GetTimeSpan(now, start);
}

inline bool Settled(void* player) {
    int s = 0;
    return LumoPlayerGetState(player, &s) == 0 && !(s & LUMO_STATE_BUSY);
}

// A 4:2:0 frame of `size` showing `picture` (scaled to it), with the given matrix and range, as a
// decoder gives it (full range as the JPEG format).
inline lumoav::FramePtr YuvFrame(const QImage& picture, const QSize& size, AVColorSpace space, bool fullRange) {
    const QImage rgb = picture.scaled(size).convertToFormat(QImage::Format_RGB32);
    lumoav::FramePtr f = lumoav::MakeFrame();
    f->format = fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    f->width = size.width();
    f->height = size.height();
    f->colorspace = space;
    f->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(f.get(), 64) < 0) return nullptr;
    lumoav::SwsPtr sws(sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                                      AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    const int matrix = space == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(space);
    sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(matrix),
                             fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[4] = {rgb.constBits(), nullptr, nullptr, nullptr};
    const int stride[4] = {int(rgb.bytesPerLine()), 0, 0, 0};
    if (sws_scale(sws.get(), src, stride, 0, size.height(), f->data, f->linesize) != size.height()) return nullptr;
    return f;
}

class PlayerFixture {
protected:
    // Makes the common files, starts the media library and shows the panel; from initTestCase.
    void InitPlayerFixture() {
        QVERIFY(dir.isValid());
        clipMp4 = P("clip.mp4");
        clipDav = P("clip.dav");
        shortA = P("a.mp4");
        shortB = P("b.mp4");
        QVERIFY(FfmpegAll({{Source(8) + H264() + Aac(), clipMp4},
                           {Source(8, "320x240", 25, false) + Mpeg4() + QStringList{"-f", "mpegts"}, clipDav},
                           {Source(1, "160x120") + H264() + Aac(), shortA},
                           {Source(1, "160x120") + H264() + Aac(), shortB}}));
        LumoCoreInitialize(nullptr);
        LumoCoreSetTimeouts(1500, 1500);
        host = new QWidget();
        host->resize(400, 300);
        panel = new INFRA::VideoDisplayPanel(host);
        panel->SetGridLayout(1, 1, -1, -1);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        QCOMPARE(LumoPlayerTaskCreate(&task, 1), 0);
    }

    void CleanupPlayerFixture() {
        LumoCoreInvalidate();
        LumoPlayerTaskDelete(task);
        delete host;
    }

    QTemporaryDir dir;
    QString clipMp4;  // 8 s, H.264 + AAC, 25 fps, key frame every second
    QString clipDav;  // 8 s, MPEG-4 part 2 in MPEG-TS (our record container), 25 fps
    QString shortA;   // 1 s
    QString shortB;   // 1 s
    QWidget* host = nullptr;
    INFRA::VideoDisplayPanel* panel = nullptr;
    void* task = nullptr;

    QString P(const QString& name) const { return dir.filePath(name); }

    // A player on cell 0 of the panel, open on the given files (times probed).
    void* OpenOn(const QStringList& paths, CLumoFileDescList* keep = nullptr) {
        panel->CreatePlayerWnd(0);
        void* player = nullptr;
        if (LumoPlayerCreate(&player, panel->GetPlayerWnd(0), task) != 0) return nullptr;
        CLumoFileDescList list(1);
        for (const QString& p : paths) list.Append(Desc(FilerUri(p)));
        LumoRecordGetFileDesc(&list);
        if (keep) *keep = list;
        if (LumoPlayerOpenFile(player, &list) != 0) {
            LumoPlayerClose(player);
            return nullptr;
        }
        return player;
    }

    // Starts the player as the record player does (start, then seek to the file's start) and
    // holds the first picture; the picture the window was given.
    QImage FirstPicture(void* player, const CLumoTime& start) {
        INFRA::VideoGrid* grid = panel->GetIndexGrid(0);
        grid->SetStop(false);
        grid->DelegatePainting(player);
        if (LumoPlayerStart(player) != 0 || LumoPlayerSeekTime(player, start) != 0 ||
            LumoPlayerPause(player) != 0)
            return QImage();
        QElapsedTimer t;
        t.start();
        while (!(Settled(player) && !grid->GetVideoWindow()->CurrentFrame().isNull()) &&
               t.elapsed() < vt::Patience(15000))
            QTest::qWait(10);
        return grid->GetVideoWindow()->CurrentFrame();
    }

    // The snapshot of the shown picture, read back.
    QImage Snapshot(void* player, const QString& format, int code, QString* saved = nullptr) {
        const QString folder = P("snapshots");
        const QString url = QString("filew://local/type=pic&format=%1&pathname=%2").arg(format, folder);
        CLumoString path;
        if (LumoPlayerSnapshot(player, 0, CLumoString(url.toUtf8().constData()), &path, code) != 0)
            return QImage();
        if (saved) *saved = QString::fromUtf8(path.GetBuffer());
        return QImage(QString::fromUtf8(path.GetBuffer()));
    }

    // Attaches the log to the player and starts it at the given speed.
    int StartListened(void* player, EventLog* log, ILumoCallback* cb, int speed) {
        log->gui = QThread::currentThread();
        const int r = LumoPlayerAttachStream(player, cb, &ILumoCallback::OnSignal);
        if (r != 0) return r;
        LumoPlayerTaskSetSpeed(task, speed);
        return LumoPlayerStart(player);
    }

    void Finish(void* player) {
        panel->GetIndexGrid(0)->DelegatePainting(nullptr);
        LumoPlayerStop(player);
        LumoPlayerClose(player);
        LumoPlayerTaskSetSpeed(task, 1);
    }
};

}  // namespace playerfixture
