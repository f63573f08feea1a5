// The recording engine over loopback against the same engine read in-process, in the same run:
//   1. record search of one day (every channel's main stream, the console's criteria) on an index
//      of 1 000 000 files: remote time at most 2 times the local time (median of pairs);
//   2. open -> first decoded frame of a 1080p record through the player: remote at most 1.5 times
//      the local time (median of pairs);
//   3. 20 clients searching while 4 downloads of the 1080p record run: no request may fail.
// Exit status 1 when a goal is missed, 2 when the bench cannot run (no ffmpeg tool).
//
//   bench_remote [runs]      (default 15 pairs per median)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "LumoCore/LumoCore.h"
#include "LumoSRecord/LumoSRecord.h"
#include "enginetools.h"
#include "recordindex.h"
#include "storage.h"

namespace {

// Each goal is an upper bound on remote time divided by local time for the same operation, and a
// ratio equal to the goal still counts as met.
const double kSearchGoal = 2.0;
const double kFirstFrameGoal = 1.5;
// With 16 channels and 2 streams, this gives 31 250 entries per channel and stream, exactly 1 000
// 000 in all.
const size_t kIndexFiles = 1000000;
const int kChannels = 16;
const int kStreams = 2;
// Times are in milliseconds, so kMinute is 60 000 and kDay is 86 400 000.
const int64_t kMinute = 60 * 1000;
const int64_t kDay = 24 * 60 * kMinute;

// The vector is taken by value, so sorting leaves the caller's data alone. For an even count the
// upper of the two middle values is returned: 4 values give the third smallest and 15 values give
// the eighth. Empty input yields 0.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Writes a 20-second 1080p test pattern at 25 fps (500 frames) as an MPEG-TS file. It returns
// false when the tool is missing, times out or exits non-zero, and main turns that into exit
// status 2.
bool MakeClip(const QString& path) {
    QProcess probe;
    // The tool's encoder list decides between libx264 and mpeg4. If the tool cannot start, the
    // output is empty, the mpeg4 branch is taken and the second run then fails.
    probe.start("ffmpeg", {"-hide_banner", "-encoders"});
    probe.waitForFinished(20000);
    const bool x264 = probe.readAll().contains(" libx264 ");
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "20"};
    // Both encoder choices set a keyframe every 50 frames, which is every two seconds at 25 fps.
    if (x264)
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-g"
             << "50"
             << "-pix_fmt"
             << "yuv420p";
    else
        args << "-c:v"
             << "mpeg4"
             << "-q:v"
             << "4"
             << "-g"
             << "50";
    args << "-f"
         << "mpegts" << path;
    QProcess p;
    p.start("ffmpeg", args);
    // Encoding may take up to five minutes before it counts as failed.
    return p.waitForFinished(300000) && p.exitCode() == 0;
}

// Builds the one-day search. It runs from the given time to 86 399 000 ms later, the last whole
// second before the next day. It covers every channel in the first 64-bit mask word and stream
// type 0 only.
ILumoFSSearchParam DayParam(const CLumoTime& day) {
    ILumoFSSearchParam p(1);
    CLumoTime end = day;
    end.Add(kDay - 1000);
    p.SetTimeS(day);
    p.SetTimeE(end);
    p.SetChannelMask(0, ~0ull);
    p.SetMediaType(1);
    p.SetRecordType(0xDF);
    p.SetStreamType(0);
    return p;
}

// Rows of a search, or -1 on failure; *ms its time.
int Search(const char* url, const ILumoFSSearchParam& p, double* ms) {
    QElapsedTimer t;
    t.start();
    IVantelList* rows = nullptr;
    const int rc = LumoSRGetFileInfo(url, &p, &rows, 20000);
    // The time covers the whole call, building the list included. *ms is written even when the
    // call fails, and a null ms skips it.
    if (ms) *ms = t.nsecsElapsed() / 1e6;
    // A non-zero return and a null list both give -1, while a successful empty result gives 0.
    const int n = rc == 0 && rows ? rows->GetCount() : -1;
    if (rows) rows->Release();
    return n;
}

// Returns a description of the first matching file, or a default-constructed one when the search
// fails or finds nothing.
CLumoFileDesc Found(const char* url, const ILumoFSSearchParam& p) {
    CLumoFileDesc d;
    IVantelList* rows = nullptr;
    if (LumoSRGetFileInfo(url, &p, &rows, 20000) == 0 && rows && rows->GetCount() > 0) {
        auto* row = static_cast<IKestoFileInfoAV*>(rows->GetAt(0));
        d.Setup(row->GetInfo());
        d.SetURI(row->GetURI());
        d.SetFileName(row->GetFileName());
    }
    if (rows) rows->Release();
    return d;
}

// Open call -> first decoded frame, ms (-1 when none came).
double FirstFrame(const CLumoFileDesc& d) {
    void* player = nullptr;
    // Failing to create the player also gives -1.
    if (LumoPlayerCreate(&player, nullptr, nullptr) != 0) return -1;
    CLumoFileDescList list(1);
    list.Append(new CLumoFileDesc(d));
    double ms = -1;
    // The result comes from the player's own firstFrameUs statistic. The local timer only bounds
    // the wait to 20 s, polled every millisecond.
    if (LumoPlayerOpenFile(player, &list) == 0 && LumoPlayerStart(player) == 0) {
        QElapsedTimer t;
        t.start();
        LumoPlayerStats s;
        while (t.elapsed() < 20000) {
            if (LumoPlayerGetStats(player, &s) == 0 && s.firstFrameUs >= 0) {
                ms = s.firstFrameUs / 1000.0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Stop and close run whether or not opening and starting succeeded.
    LumoPlayerStop(player);
    LumoPlayerClose(player);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    // Forces the offscreen platform when none is set, so no display is needed, and an explicit
    // setting is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Fewer than 3 pairs are raised to 3, and a non-numeric argument makes atoi return 0, so it
    // also gives 3.
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 15;
    // The clip, the disk folder, the config and the downloads all live here, and the directory is
    // removed when dir is destroyed at the end of main.
    QTemporaryDir dir;
    const QString clip = dir.path() + "/clip1080.ts";
    std::printf("making a 1080p record with the ffmpeg tool ...\n");
    std::fflush(stdout);
    if (!MakeClip(clip)) {
        std::fprintf(stderr, "the ffmpeg tool could not make the 1080p record\n");
        return 2;
    }
    // The config has one disk folder d1 given relative to the directory, no free-space floor and
    // one channel.
    QDir(dir.path()).mkpath("d1");
    QFile ini(dir.path() + "/kestostorage.ini");
    ini.open(QIODevice::WriteOnly);
    ini.write(
        "[storage]\nfreeSpaceFloorMB=0\nblockCapacityMB=4096\n[disk1]\npath=d1\nname=disk1\n[channel1]\ncuid="
        "CAM-1\n");
    ini.close();
    // The configuration is handed over before LumoSRInitialize and LumoSRStart run below.
    LumoSRSetStorageConfig((dir.path() + "/kestostorage.ini").toUtf8().constData());
    LumoCoreInitialize(nullptr);
    if (LumoSRInitialize(nullptr) != 0 || LumoSRStart(0) != 0) {
        std::fprintf(stderr, "the engine did not start\n");
        return 2;
    }
    // Disk 1 is formatted before the clip is stored. A failed format is reported by the same
    // message as a failed store, with the format's return code.
    IKestoDiskFormat* format = IKestoDiskFormat::CreateObject();
    format->SetID(1);
    int rc = LumoSRFormatDisk(nullptr, format, nullptr, 20000);
    format->Release();
    // The clip is dated an hour back, and the first-frame search later looks one minute either
    // side of this time.
    CLumoTime clipStart = CLumoTime::Now();
    clipStart.Add(-3600 * 1000LL);
    if (rc != 0 ||
        LumoSRStoreRecordFile(clip.toUtf8().constData(), 1, 0, 0, clipStart, nullptr, 60000) != 0) {
        std::fprintf(stderr, "the 1080p record could not be stored (%d)\n", rc);
        return 2;
    }
    // Remote calls go through the engine's listening port on loopback, while a null URL queries
    // the same engine in process.
    const QByteArray url = "lumofs://127.0.0.1:" + QByteArray::number(LumoSRGetPort()) + "/media";

    // The index: one-minute files every ten minutes on 16 channels and two streams, from a year
    // back, in blocks of 64 that no folder of the disk uses.
    const CLumoTime base = [] {
        // Midnight 400 days back. The day searched at base + 100 days and the clients' days at
        // base + 10 to 29 then fall inside the index, which spans 31 250 × 10 minutes, about 217
        // days.
        CLumoTime t = CLumoTime::Now();
        t.Add(-400 * kDay);
        t.SetHour(0);
        t.SetMinute(0);
        t.SetSecond(0);
        t.SetMS(0);
        return t;
    }();
    {
        std::vector<kesto::RecordEntry> entries;
        entries.reserve(kIndexFiles);
        // 1 000 000 / 32 = 31 250 entries per channel-and-stream lane.
        const size_t perLane = kIndexFiles / (kChannels * kStreams);
        for (int ch = 0; ch < kChannels; ++ch)
            for (int s = 0; s < kStreams; ++s)
                for (size_t i = 0; i < perLane; ++i) {
                    kesto::RecordEntry e;
                    // Files start ten minutes apart and last one minute, so each lane has 144
                    // files per day.
                    e.startMs = base.ToEpochMs() + int64_t(i) * 10 * kMinute;
                    e.endMs = e.startMs + kMinute;
                    e.channel = uint8_t(ch);
                    e.stream = uint8_t(s);
                    // Consecutive entries are grouped 64 to a block, numbered from 80000, and
                    // fileIndex is i % 64. For example, lane 1 (channel 0, stream 1) with i = 100
                    // gives block 80000 + 31350 / 64 = 80489 and fileIndex 36.
                    e.block = uint32_t(80000 + (size_t(ch * kStreams + s) * perLane + i) / 64);
                    e.fileIndex = uint16_t(i % 64);
                    e.size = 2 << 20;
                    e.width = 704;
                    e.height = 576;
                    e.frameRate = 25;
                    e.videoCodec = 1;
                    char name[64];
                    std::snprintf(name, sizeof name, "c%02d_s%d_r0_20260101_%06d.dav", ch + 1, s,
                                  int(i % 1000000));
                    e.fileName = name;
                    entries.push_back(std::move(e));
                }
        // All million entries go into the index in one call, with no media files behind them.
        kesto::CurrentStorage()->AddIndexEntries(entries);
    }
    CLumoTime day = base;
    day.Add(100 * kDay);
    const ILumoFSSearchParam dayParam = DayParam(day);

    // 1. Search.
    std::vector<double> local, remote, ratios;
    int localRows = 0, remoteRows = 0;
    // Runs + 1 pairs are measured. The first is a warm-up and is dropped, leaving runs values per
    // median.
    for (int i = 0; i < runs + 1; ++i) {
        double l = 0, r = 0;
        // In turns first, so that a load that comes and goes falls on both.
        if (i % 2) {
            localRows = Search(nullptr, dayParam, &l);
            remoteRows = Search(url.constData(), dayParam, &r);
        } else {
            remoteRows = Search(url.constData(), dayParam, &r);
            localRows = Search(nullptr, dayParam, &l);
        }
        if (i == 0) continue;  // warm-up
        local.push_back(l);
        remote.push_back(r);
        // Each pair gives its own ratio, and the goal is checked on the median of these ratios,
        // not on the ratio of the medians printed below.
        ratios.push_back(r / l);
    }
    const double searchRatio = Median(ratios);
    // The row counts compared come from the last pair. The goal also needs the remote count to
    // equal the local one and be above zero.
    const bool searchMet = searchRatio <= kSearchGoal && localRows == remoteRows && localRows > 0;

    // 2. First frame.
    ILumoFSSearchParam clipParam(1);
    // A two-minute window around the clip's start on channel 1 (bit 0 of the mask) finds the
    // stored clip locally and remotely.
    CLumoTime from = clipStart;
    from.Add(-60000);
    CLumoTime to = clipStart;
    to.Add(60000);
    clipParam.SetTimeS(from);
    clipParam.SetTimeE(to);
    clipParam.SetChannelMask(0, 1);
    const CLumoFileDesc localClip = Found(nullptr, clipParam);
    const CLumoFileDesc remoteClip = Found(url.constData(), clipParam);
    std::vector<double> localFf, remoteFf, ffRatios;
    // An empty URI means Found got no row. The first-frame loop is then skipped, no download
    // starts and both cases count as missed.
    bool ffOk = *localClip.GetURI() && *remoteClip.GetURI();
    for (int i = 0; ffOk && i < runs + 1; ++i) {
        double l, r;
        if (i % 2) {
            l = FirstFrame(localClip);
            r = FirstFrame(remoteClip);
        } else {
            r = FirstFrame(remoteClip);
            l = FirstFrame(localClip);
        }
        // One failed open in any pair, warm-up included, marks the case missed and ends the loop
        // after this pair.
        if (l <= 0 || r <= 0) ffOk = false;
        if (i == 0) continue;
        localFf.push_back(l);
        remoteFf.push_back(r);
        ffRatios.push_back(r / l);
    }
    const double ffRatio = Median(ffRatios);
    const bool ffMet = ffOk && ffRatio <= kFirstFrameGoal;

    // 3. 20 clients searching while 4 downloads run.
    std::vector<void*> downloads;
    int downloadFailures = 0;
    // Four downloads of the remote clip are written as MP4 into the temporary directory. One that
    // cannot be opened or started counts as a failure, and its handle is closed if it was set.
    for (int i = 0; i < 4 && ffOk; ++i) {
        CLumoFileDescList list(1);
        list.Append(new CLumoFileDesc(remoteClip));
        const QString target =
            QString("filew://local/type=rec&format=mp4&pathname=%1/downloads%2").arg(dir.path()).arg(i);
        void* h = nullptr;
        if (LumoDownloadOpenFile(&h, target.toUtf8().constData(), &list) != 0 ||
            LumoDownloadStart(h, 0) != 0) {
            ++downloadFailures;
            if (h) LumoDownloadClose(h);
            continue;
        }
        downloads.push_back(h);
    }
    std::atomic<int> searches{0}, searchFailures{0};
    std::mutex firstFailureMutex;
    QString firstFailure;  // guarded by firstFailureMutex
    // Cleared only after every download has been waited for and closed, and the clients keep
    // searching until then.
    std::atomic<bool> downloading{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; ++c)
        clients.emplace_back([&, c] {
            ILumoFSSearchParam p = dayParam;
            // Each client its own day, at least five searches, and on while the downloads run.
            CLumoTime d = base;
            // Each client gets a different day, from base + 10 to base + 29.
            d.Add(int64_t(10 + c) * kDay);
            p = DayParam(d);
            // The engine's own answer, in process: a day's files and the one that ends at its start.
            const int expected = Search(nullptr, p, nullptr);
            // Each client makes at least five searches, then keeps going while downloading is
            // true.
            for (int n = 0; n < 5 || downloading.load(); ++n) {
                const int rows = Search(url.constData(), p, nullptr);
                ++searches;
                // A search fails when the in-process day has fewer than 16 × 144 = 2304 rows, or
                // when the remote count differs from it.
                if (expected < kChannels * 144 || rows != expected) {
                    // The first failure says why (this thread's last error).
                    if (searchFailures++ == 0) {
                        int reason = 0;
                        CLumoString detail;
                        // The error is read on the same thread, right after the failing search.
                        LumoSRGetLastError(&reason, &detail);
                        std::lock_guard<std::mutex> lock(firstFailureMutex);
                        firstFailure = QString("%1 rows of %2, reason %3: %4")
                                           .arg(rows)
                                           .arg(expected)
                                           .arg(reason)
                                           .arg(QString::fromUtf8(detail.GetBuffer()));
                    }
                }
            }
        });
    // Each download is polled every 20 ms for up to 120 s, or until the progress call itself
    // returns non-zero.
    for (void* h : downloads) {
        int flags = 0, result = 0;
        QElapsedTimer t;
        t.start();
        while (LumoDownloadGetProgressEx(h, &flags, &result, nullptr, nullptr) == 0 &&
               !(flags & LUMO_DOWNLOAD_FINISHED) && t.elapsed() < 120000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A download fails when it never reported finished, a timeout included, or when it
        // reported a non-zero result.
        if (!(flags & LUMO_DOWNLOAD_FINISHED) || result != 0) ++downloadFailures;
        LumoDownloadStop(h);
        LumoDownloadClose(h);
    }
    downloading = false;
    // main reads firstFailure and the counters only after every client is joined, so no lock is
    // needed below.
    for (std::thread& t : clients) t.join();
    // ffOk is needed here too, since without the clip no download was started.
    const bool loadMet = ffOk && downloadFailures == 0 && searchFailures.load() == 0;

    std::printf("\nRecording engine over loopback vs in-process, %d pairs per median\n", runs);
    std::printf("%-44s | %12s | %12s | %7s | %s\n", "case", "local ms", "remote ms", "ratio", "goal");
    std::printf("%-44s | %12.2f | %12.2f | %7.2f | <=%.1f %s\n",
                qPrintable(QString("search one day, %1 rows, 1 000 000-file index").arg(localRows)),
                Median(local), Median(remote), searchRatio, kSearchGoal, searchMet ? "met" : "MISSED");
    std::printf("%-44s | %12.2f | %12.2f | %7.2f | <=%.1f %s\n", "open -> first frame, 1080p record",
                Median(localFf), Median(remoteFf), ffRatio, kFirstFrameGoal, ffMet ? "met" : "MISSED");
    std::printf(
        "20 clients searching while 4 downloads run: %d searches, %d failed; 4 downloads, %d failed: %s\n",
        searches.load(), searchFailures.load(), downloadFailures, loadMet ? "met" : "MISSED");
    // Only the first failed search is described.
    if (!firstFailure.isEmpty()) std::printf("  the first failed search: %s\n", qPrintable(firstFailure));
    LumoSRStop();
    LumoSRInvalidate();
    LumoCoreInvalidate();
    // Exit status is 0 only when all three goals are met, 1 otherwise; setup failures returned 2
    // earlier.
    return searchMet && ffMet && loadMet ? 0 : 1;
}
