// Record-file URIs and probing of local files into descriptors.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "LumoAV/LumoAV.h"
#include "LumoCore/LumoCore.h"
#include "LumoFS/LumoRecordAddress.h"
#include "LumoFS/LumoRecordSource.h"
#include "LumoRecord/LumoRecord.h"
#include "LumoSRecord/LumoSRecord.h"
#include "probe.h"  // the engine's own probe, tested from outside
#include "mediafixture.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include "testsupport.h"
}

using namespace mediafixture;

namespace {
// A record source as an engine registers it: resolves its disks' records under "/engine".
int StubResolve(const char* uri, CLumoString* path) {
    // Parses the address and requires disk, path and filename; a parse failure or a missing key
    // returns LUMO_ERR_PARAM, so the address counts as unresolved. For example,
    // disk=disk1&path=blk00001&filename=c01_s0_r0_20240501_080000.dav becomes
    // "/engine/disk1/blk00001/c01_s0_r0_20240501_080000.dav", the path the "engine disk" rows of
    // parseUri_data expect.
    LumoRecordAddress a;
    if (!LumoRecordAddress::Parse(uri, &a) || !a.Require({"disk", "path", "filename"})) return LUMO_ERR_PARAM;
    // The three values are joined with "/" under "/engine", in the order disk, path, filename,
    // with no other change to them.
    path->Copy(("/engine/" + a.Get("disk") + "/" + a.Get("path") + "/" + a.Get("filename")).c_str());
    return 0;
}
// The resolver is the only part the tests rely on. parseUri installs this source just for its own
// call and removes it right after.
const LumoFSRecordSource kStubSource{nullptr, &StubResolve};
}  // namespace

// initTestCase writes every fixture once into dir, and the slots share them. Tests that copy or
// add files also put them under dir, so the temporary folder's cleanup removes them.
class TestLumoRecord : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Turns a fixture name into its full path inside the shared temporary folder, including
    // subfolders such as "named/...".
    QString P(const QString& n) const { return dir.filePath(n); }

private slots:
    void initTestCase() {
        // Every media fixture below is made by running the ffmpeg tool, so its presence is checked
        // before anything else.
        VT_REQUIRE(HaveFfmpeg(), "the ffmpeg tool is needed to make the fixtures");
        QVERIFY(dir.isValid());
        // Sound the engine once left without a code (u8, msadpcm, s16be); and 2.4 s, where a start
        // worked out from the file's date falls between two whole seconds (timed).
        const QStringList mono{"-ar", "8000", "-ac", "1"};
        // Each row pairs the tool's arguments with an output path, and FfmpegAll makes all of
        // them. Lengths match the later checks: h264.mp4 lasts 3 s for the "seconds" column and
        // timed.ts lasts 2.4 s for the 2400 ms span. The rows whose Source takes false include
        // mpeg4.dav, which the probe test expects to have no audio (LUMO_CODEC_NONE).
        QVERIFY(FfmpegAll({
            {Source(3, "320x240", 25) + H264() + Aac(), P("h264.mp4")},
            {Source(2, "176x144", 15, false) + Mpeg4() + QStringList{"-f", "mpegts"}, P("mpeg4.dav")},
            {Source(2, "160x120", 10) + Mpeg4() + QStringList{"-c:a", "pcm_s16le"}, P("pcm.avi")},
            {Source(2, "160x120", 10) + H264() + QStringList{"-c:a", "pcm_alaw", "-ar", "8000", "-ac", "1"},
             P("alaw.avi")},
            {Source(2, "160x120", 25, false) + H264() + QStringList{"-metadata", "creation_time=2024-05-01T08:30:00Z"},
             P("stamped.mp4")},
            {Source(2, "160x120", 10) + Mpeg4() + QStringList{"-c:a", "pcm_u8"} + mono, P("u8.avi")},
            {Source(2, "160x120", 10) + Mpeg4() + QStringList{"-c:a", "adpcm_ms"} + mono, P("msadpcm.avi")},
            {Source(2, "160x120", 10) + Mpeg4() + QStringList{"-c:a", "pcm_s16be"} + mono, P("s16be.mov")},
            {Source(2.4, "160x120", 25, false) + Mpeg4() + QStringList{"-f", "mpegts"}, P("timed.ts")},
        }));
        // Opening for writing and letting the temporary QFile close at the end of the statement
        // leaves a file of zero bytes, the LUMO_ERR_EMPTY case.
        QFile(P("zero.dav")).open(QIODevice::WriteOnly);
        // A non-empty file with a media extension but no media in it: 200 copies of a 25-byte line
        // make 5000 bytes of text, the LUMO_ERR_FORMAT case.
        QFile text(P("text.mp4"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("plain words, no pictures\n").repeated(200));
    }

    // Each row gives an address, the expected return code, the path and format the source should
    // hold, and whether it is a network source. Every rejected address expects -4, and its other
    // columns are not checked.
    void parseUri_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("network");
        QTest::newRow("local record")
            << "filer://local/type=rec&format=dav&filename=/srv/rec/a.dav" << 0 << "/srv/rec/a.dav"
            << "dav" << false;
        // The format is stored in lower case, so MP4 becomes mp4.
        QTest::newRow("upper-case format")
            << "filer://local/type=rec&format=MP4&filename=/srv/a.mp4" << 0 << "/srv/a.mp4"
            << "mp4" << false;
        // Backslashes in the file name become forward slashes.
        QTest::newRow("backslash path")
            << "filer://local/type=rec&format=dav&filename=\\home\\u\\a.dav" << 0 << "/home/u/a.dav"
            << "dav" << false;
        // An & inside the file name stays part of the name. Only the clip keys from= and len= are
        // split off (see "clip range").
        QTest::newRow("name with ampersand")
            << "filer://local/type=rec&format=avi&filename=/srv/a&b.avi" << 0 << "/srv/a&b.avi"
            << "avi" << false;
        // An absolute path= is used as it stands, even with the stub source installed. The stub
        // would have put it under "/engine/usb1".
        QTest::newRow("recorder disk, absolute folder")
            << "lumofs://local/disk=usb1&path=/media/usb1/blk00002&filename=0_1_2_3_0_5.dav" << 0
            << "/media/usb1/blk00002/0_1_2_3_0_5.dav"
            << "dav" << false;
        // For file URLs and bare paths, the format comes from the file's extension.
        QTest::newRow("file url") << "file:///srv/x.mp4" << 0 << "/srv/x.mp4"
                                  << "mp4" << false;
        QTest::newRow("file: path") << "file:/srv/x.avi" << 0 << "/srv/x.avi"
                                    << "avi" << false;
        QTest::newRow("plain path") << "/srv/y.dav" << 0 << "/srv/y.dav"
                                    << "dav" << false;
        // A network address keeps the whole URI as its path and has an empty format.
        QTest::newRow("rtsp") << "rtsp://127.0.0.1:554/mode=real&idc=1&ids=1" << 0
                              << "rtsp://127.0.0.1:554/mode=real&idc=1&ids=1"
                              << "" << true;
        // The clip range is removed from the path. clipRangeIsSplitOff checks the parsed values.
        QTest::newRow("clip range")
            << "filer://local/type=rec&format=dav&filename=/srv/a.dav&from=2024-05-01T08:00:10&len=30" << 0
            << "/srv/a.dav"
            << "dav" << false;
        // Rejected: an empty address, a scheme the parser does not accept, and a record address
        // without a filename.
        QTest::newRow("empty") << "" << -4 << ""
                               << "" << false;
        QTest::newRow("unknown scheme") << "gopher://127.0.0.1/a" << -4 << ""
                                        << "" << false;
        QTest::newRow("no file name") << "filer://local/type=rec&format=dav" << -4 << ""
                                      << "" << false;
        QTest::newRow("file url with host") << "file://localhost/srv/x.mp4" << 0 << "/srv/x.mp4"
                                            << "mp4" << false;
        // "&b=" is not a known key, so it stays inside the name.
        QTest::newRow("name with & and =")
            << "filer://local/type=rec&format=dav&filename=/srv/a&b=c.dav" << 0 << "/srv/a&b=c.dav"
            << "dav" << false;
        // A clip range is split off a bare path too.
        QTest::newRow("plain path with a clip range")
            << "/srv/a.dav&from=2024-05-01T08:00:10&len=30" << 0 << "/srv/a.dav"
            << "dav" << false;
        // A relative path= on a disk goes through the registered record source; here it yields the
        // stub's "/engine/..." path.
        QTest::newRow("engine disk, resolved by its record source")
            << "lumofs://local/disk=disk1&path=blk00001&filename=c01_s0_r0_20240501_080000.dav" << 0
            << "/engine/disk1/blk00001/c01_s0_r0_20240501_080000.dav"
            << "dav" << false;
        QTest::newRow("engine disk with a clip range")
            << "lumofs://local/disk=disk1&path=blk00001&filename=c01_s0_r0_20240501_080000.dav"
               "&from=2024-05-01T08:00:10&len=30"
            << 0 << "/engine/disk1/blk00001/c01_s0_r0_20240501_080000.dav"
            << "dav" << false;
        // A key that appears twice makes the whole address invalid, rather than one value being
        // chosen.
        QTest::newRow("a parameter given twice")
            << "filer://local/type=rec&filename=/a.dav&filename=/b.dav" << -4 << ""
            << "" << false;
    }
    // The stub source is removed straight after the call and before any QCOMPARE. A failed
    // comparison returns early, so removing it later could leave it installed for later tests. The
    // source fields are compared only when parsing was expected to succeed.
    void parseUri() {
        QFETCH(QString, uri);
        QFETCH(int, result);
        QFETCH(QString, path);
        QFETCH(QString, format);
        QFETCH(bool, network);
        LumoRecordSource src;
        LumoFSSetRecordSource(&kStubSource);
        const int rc = LumoRecordParseUri(uri.toUtf8().constData(), &src);
        LumoFSSetRecordSource(nullptr);
        QCOMPARE(rc, result);
        if (result != 0) return;
        QCOMPARE(QString::fromStdString(src.path), path);
        QCOMPARE(QString::fromStdString(src.format), format);
        QCOMPARE(src.isNetwork, network);
    }

    // LumoRecordUriParam returns one key's value from a record address, or an empty string when
    // the key is absent, has no value, or the address is not one it reads.
    void uriParam_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // One address with four keys, so the first, a middle and the last key can each be looked
        // up.
        const QString target = "filew://local/type=rec&format=dav&pathname=/srv/clips&filename=a.dav";
        QTest::newRow("first") << target << "type"
                               << "rec";
        QTest::newRow("middle") << target << "format"
                                << "dav";
        // The last value runs to the end of the string, since no & ends it.
        QTest::newRow("last runs to the end") << target << "filename"
                                              << "a.dav";
        QTest::newRow("absent") << target << "disk"
                                << "";
        QTest::newRow("empty value") << "filew://local/format=&pathname=/srv"
                                     << "format"
                                     << "";
        QTest::newRow("empty uri") << ""
                                   << "format"
                                   << "";
        // The pathname value keeps its "&b", as the file name does in parseUri.
        QTest::newRow("a folder holding &") << "filew://local/type=pic&format=jpg&pathname=/srv/a&b"
                                            << "pathname"
                                            << "/srv/a&b";
        // A format= inside an rtsp address is not returned.
        QTest::newRow("not a record address") << "rtsp://host/x&format=dav"
                                              << "format"
                                              << "";
    }
    void uriParam() {
        QFETCH(QString, uri);
        QFETCH(QString, key);
        QFETCH(QString, value);
        // The uri goes in as a std::string and the key as a UTF-8 C string, and the result is
        // compared as text.
        QCOMPARE(QString::fromStdString(LumoRecordUriParam(uri.toStdString(), key.toUtf8().constData())),
                 value);
    }

    // A record of the engine's disks is found through the record source the engine registers
    // while it runs; without one, the address is read as a folder and a file.
    void engineRecordsThroughTheRecordSource() {
        // A storage folder of its own, holding a config file and a d1 folder for the disk.
        QTemporaryDir storage;
        QVERIFY(storage.isValid());
        QDir().mkpath(storage.filePath("d1"));
        QFile ini(storage.filePath("kestostorage.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The config names disk1 "store" and puts it in folder d1. The address below uses
        // disk=store, so the name is what links the two.
        ini.write("[disk1]\npath=d1\nname=store\n");
        ini.close();
        const char* uri = "lumofs://local/disk=store&path=blk00002&filename=c01_s0_r0_20240501_080000.dav";
        // The config must be set before LumoSRInitialize, which runs with it.
        LumoSRSetStorageConfig(storage.filePath("kestostorage.ini").toUtf8().constData());
        // A busy machine may stretch reading a record file past the engine's deadline.
        LumoSRSetProbeTimeout(vt::Patience(LUMOSR_DEFAULT_PROBE_TIMEOUT_MS));
        // While initialized, the record source resolves disk=store to the config's folder:
        // storage/d1/blk00002/c01_s0_r0_20240501_080000.dav.
        QCOMPARE(LumoSRInitialize(nullptr), 0);
        LumoRecordSource src;
        QCOMPARE(LumoRecordParseUri(uri, &src), 0);
        QCOMPARE(QString::fromStdString(src.path),
                 storage.filePath("d1/blk00002/c01_s0_r0_20240501_080000.dav"));
        // After invalidating and clearing the config, the same address no longer resolves through
        // a disk, and the path is just path/filename relative to nothing.
        LumoSRInvalidate();
        LumoSRSetStorageConfig(nullptr);
        QCOMPARE(LumoRecordParseUri(uri, &src), 0);
        QCOMPARE(QString::fromStdString(src.path), QString("blk00002/c01_s0_r0_20240501_080000.dav"));
    }

    // The clip keys are parsed into fields: hasRange is set, len becomes lengthSec, and from
    // becomes a time, here 08:00:10.
    void clipRangeIsSplitOff() {
        LumoRecordSource src;
        QCOMPARE(
            LumoRecordParseUri(
                "filer://local/type=rec&format=dav&filename=/a.dav&from=2024-05-01T08:00:10&len=30", &src),
            0);
        QVERIFY(src.hasRange);
        QCOMPARE(src.lengthSec, int64_t(30));
        QCOMPARE(src.from.GetHour(), 8);
        QCOMPARE(src.from.GetSecond(), 10);
    }

    // Each row names a fixture and the width, height, frame rate, video and audio codecs and
    // length in whole seconds the probe should report.
    void probeFillsTheDescriptor_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("video");
        QTest::addColumn<int>("audio");
        QTest::addColumn<int>("seconds");
        QTest::newRow("h264 + aac in mp4")
            << "h264.mp4" << 320 << 240 << 25 << int(LUMO_CODEC_H264) << int(LUMO_CODEC_AAC) << 3;
        QTest::newRow("mpeg4 in ts") << "mpeg4.dav" << 176 << 144 << 15 << int(LUMO_CODEC_MPEG4)
                                     << int(LUMO_CODEC_NONE) << 2;
        QTest::newRow("mpeg4 + pcm in avi")
            << "pcm.avi" << 160 << 120 << 10 << int(LUMO_CODEC_MPEG4) << int(LUMO_CODEC_PCM) << 2;
        QTest::newRow("h264 + g711a in avi")
            << "alaw.avi" << 160 << 120 << 10 << int(LUMO_CODEC_H264) << int(LUMO_CODEC_PCMA) << 2;
    }
    void probeFillsTheDescriptor() {
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fps);
        QFETCH(int, video);
        QFETCH(int, audio);
        QFETCH(int, seconds);
        // Desc and FilerUri build a descriptor addressed by a filer URI. LumoRecordGetFileDesc
        // fills every descriptor in the list in place.
        CLumoFileDescList list(1);
        list.Append(Desc(FilerUri(P(file))));
        QCOMPARE(LumoRecordGetFileDesc(&list), 0);
        const CLumoFileDesc* d = list.GetHead();
        QCOMPARE(int(d->GetWidth()), width);
        QCOMPARE(int(d->GetHeight()), height);
        QCOMPARE(d->GetFrameRate(), fps);
        QCOMPARE(int(d->GetVideoCodec()), video);
        QCOMPARE(int(d->GetAudioCodec()), audio);
        // The reported size must equal the byte count on disk exactly.
        QCOMPARE(d->GetSize(), uint64_t(QFileInfo(P(file)).size()));
        // The span is end minus start in ms. A 3-second file passes with anything from 2800 to
        // 3200 ms.
        int64_t span = CLumoTime::GetTimeSpan(d->GetTimeE(), d->GetTimeS());
        QVERIFY2(qAbs(span - seconds * 1000) <= 200, qPrintable(QString("span %1 ms").arg(span)));
        // No time in the file: the record ended when the file was last written.
        QDateTime mtime = QFileInfo(P(file)).lastModified();
        // These fixtures carry no creation time, so the end must fall within 1000 ms of the file's
        // modification time.
        int64_t endGap =
            CLumoTime::GetTimeSpan(CLumoTime::FromEpochMs(mtime.toMSecsSinceEpoch()), d->GetTimeE());
        QVERIFY2(qAbs(endGap) <= 1000, qPrintable(QString("end %1 ms from the file time").arg(endGap)));
    }

    // One table for video and audio, used by the engine's index and the media library alike.
    void codecCodes_data() {
        // Each row maps an FFmpeg codec id to the expected code. All ADPCM kinds give
        // LUMO_CODEC_ADPCM, all PCM sample layouts give LUMO_CODEC_PCM, and codecs without a code
        // give LUMO_CODEC_NONE.
        QTest::addColumn<int>("avId");
        QTest::addColumn<int>("code");
        QTest::newRow("h264") << int(AV_CODEC_ID_H264) << int(LUMO_CODEC_H264);
        QTest::newRow("hevc") << int(AV_CODEC_ID_HEVC) << int(LUMO_CODEC_H265);
        QTest::newRow("mjpeg") << int(AV_CODEC_ID_MJPEG) << int(LUMO_CODEC_JPEG);
        QTest::newRow("mpeg4") << int(AV_CODEC_ID_MPEG4) << int(LUMO_CODEC_MPEG4);
        QTest::newRow("g711 a-law") << int(AV_CODEC_ID_PCM_ALAW) << int(LUMO_CODEC_PCMA);
        QTest::newRow("g711 mu-law") << int(AV_CODEC_ID_PCM_MULAW) << int(LUMO_CODEC_PCMU);
        QTest::newRow("g726") << int(AV_CODEC_ID_ADPCM_G726) << int(LUMO_CODEC_ADPCM);
        QTest::newRow("g726 le") << int(AV_CODEC_ID_ADPCM_G726LE) << int(LUMO_CODEC_ADPCM);
        QTest::newRow("ima adpcm") << int(AV_CODEC_ID_ADPCM_IMA_WAV) << int(LUMO_CODEC_ADPCM);
        QTest::newRow("ms adpcm") << int(AV_CODEC_ID_ADPCM_MS) << int(LUMO_CODEC_ADPCM);
        QTest::newRow("g722") << int(AV_CODEC_ID_ADPCM_G722) << int(LUMO_CODEC_ADPCM);
        QTest::newRow("mp3") << int(AV_CODEC_ID_MP3) << int(LUMO_CODEC_MP3);
        QTest::newRow("aac") << int(AV_CODEC_ID_AAC) << int(LUMO_CODEC_AAC);
        QTest::newRow("pcm s16le") << int(AV_CODEC_ID_PCM_S16LE) << int(LUMO_CODEC_PCM);
        QTest::newRow("pcm s16be") << int(AV_CODEC_ID_PCM_S16BE) << int(LUMO_CODEC_PCM);
        QTest::newRow("pcm u8") << int(AV_CODEC_ID_PCM_U8) << int(LUMO_CODEC_PCM);
        QTest::newRow("no codec") << int(AV_CODEC_ID_NONE) << int(LUMO_CODEC_NONE);
        QTest::newRow("vp9") << int(AV_CODEC_ID_VP9) << int(LUMO_CODEC_NONE);
        QTest::newRow("opus") << int(AV_CODEC_ID_OPUS) << int(LUMO_CODEC_NONE);
        // An id far above the listed ones must also give LUMO_CODEC_NONE.
        QTest::newRow("unknown id") << 0x7ffffff0 << int(LUMO_CODEC_NONE);
    }
    void codecCodes() {
        QFETCH(int, avId);
        QFETCH(int, code);
        // Both mapping functions are checked against the same row, so they can only pass while
        // they agree.
        QCOMPARE(LumoAVCodecCode(avId), code);
        QCOMPARE(LumoRecordCodecFromAV(avId), code);
    }

    // The engine's index and the player describe the same file with the same codes.
    void engineAndLibraryAgree_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("video");
        QTest::addColumn<int>("audio");
        QTest::newRow("aac") << "h264.mp4" << int(LUMO_CODEC_H264) << int(LUMO_CODEC_AAC);
        QTest::newRow("a-law") << "alaw.avi" << int(LUMO_CODEC_H264) << int(LUMO_CODEC_PCMA);
        QTest::newRow("pcm u8") << "u8.avi" << int(LUMO_CODEC_MPEG4) << int(LUMO_CODEC_PCM);
        QTest::newRow("pcm s16be") << "s16be.mov" << int(LUMO_CODEC_MPEG4) << int(LUMO_CODEC_PCM);
        QTest::newRow("ms adpcm") << "msadpcm.avi" << int(LUMO_CODEC_MPEG4) << int(LUMO_CODEC_ADPCM);
    }
    // The engine's probe and LumoRecordGetFileDesc each read the same fixture, and both must
    // report the expected codes. A difference in either fails the row.
    void engineAndLibraryAgree() {
        QFETCH(QString, file);
        QFETCH(int, video);
        QFETCH(int, audio);
        kesto::ProbeResult probe = kesto::ProbeMediaFile(P(file).toStdString(), 5000);
        // The probe's error text is shown when the file cannot be read.
        QVERIFY2(probe.readable, probe.error.c_str());
        QCOMPARE(int(probe.videoCodec), video);
        QCOMPARE(int(probe.audioCodec), audio);
        CLumoFileDescList list(1);
        list.Append(Desc(FilerUri(P(file))));
        QCOMPARE(LumoRecordGetFileDesc(&list), 0);
        QCOMPARE(int(list.GetHead()->GetVideoCodec()), video);
        QCOMPARE(int(list.GetHead()->GetAudioCodec()), audio);
    }

    // A stop of the engine ends a probe at once, and says it was not the file's fault.
    void engineProbeStopsWhenAsked() {
        int asked = 0;
        // The stop callback returns true on its first call, because ++asked is already 1, so the
        // probe stops at its first check.
        kesto::ProbeResult probe =
            kesto::ProbeMediaFile(P("h264.mp4").toStdString(), 5000, [&asked] { return ++asked > 0; });
        QVERIFY(asked > 0);
        // A stopped probe reports aborted and not readable, which tells a stop apart from a file
        // that failed.
        QVERIFY(probe.aborted);
        QVERIFY(!probe.readable);
        // Without the stop the same file is read in full.
        probe = kesto::ProbeMediaFile(P("h264.mp4").toStdString(), 5000, [] { return false; });
        QVERIFY(!probe.aborted);
        QVERIFY(probe.readable);
    }

    void creationTimeIsTheStart() {
        CLumoFileDescList list(1);
        list.Append(Desc(FilerUri(P("stamped.mp4"))));
        QCOMPARE(LumoRecordGetFileDesc(&list), 0);
        // stamped.mp4 carries creation_time 08:30:00 UTC. Comparing epoch milliseconds makes the
        // check hold in any local time zone.
        QDateTime expected = QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0), Qt::UTC).toLocalTime();
        QCOMPARE(list.GetHead()->GetTimeS().ToEpochMs(), expected.toMSecsSinceEpoch());
    }

    // A record of the recording engine starts when its name says, as the engine shows it, whatever
    // the file's date; a file with no time of its own ends when it was last written and starts its
    // length before that, to the nearest second.
    void startTimeOfTheRecord_data() {
        // Each row gives a file name and the start the engine should show, or an empty start when
        // the start must come from the file's date.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("start");  // "yyyy-MM-dd HH:mm:ss"; empty: from the file's date
        QTest::newRow("record name") << "c01_s0_r0_20261211_115000.dav"
                                     << "2026-12-11 11:50:00";
        QTest::newRow("record name, sub stream, type 12") << "c02_s1_r12_20250102_030405.mp4"
                                                         << "2025-01-02 03:04:05";
        QTest::newRow("not a record name") << "front door.dav" << "";
        // February 31 is not a real date, so the name is ignored and the file's date is used.
        QTest::newRow("a day that does not exist") << "c01_s0_r0_20260231_115000.dav" << "";
        // The pattern matches but .ts is not a record extension, so the file's date is used.
        QTest::newRow("not a record extension") << "c01_s0_r0_20261211_115000.ts" << "";
    }
    // Each row copies timed.ts, 2.4 s long and with no creation time, under a different name in
    // "named", so only the name changes between rows.
    void startTimeOfTheRecord() {
        QFETCH(QString, name);
        QFETCH(QString, start);
        const QString path = P("named/" + name);
        QVERIFY(QDir().mkpath(P("named")));
        QVERIFY(QFile::copy(P("timed.ts"), path));
        // Last written an hour after the name's time, on a whole second.
        const QDateTime written(QDate(2026, 12, 11), QTime(12, 51, 0));
        {
            // The scope closes the file before it is probed, so the set modification time is what
            // the probe reads.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
        }
        CLumoFileDescList list(1);
        list.Append(Desc(FilerUri(path)));
        QCOMPARE(LumoRecordGetFileDesc(&list), 0);
        const CLumoFileDesc* d = list.GetHead();
        const int64_t span = CLumoTime::GetTimeSpan(d->GetTimeE(), d->GetTimeS());
        // Whether the start comes from the name or the file's date, the span stays the file's own
        // 2.4 s, within 100 ms.
        QVERIFY2(qAbs(span - 2400) <= 100, qPrintable(QString("span %1 ms").arg(span)));
        if (!start.isEmpty()) {
            CLumoString text;
            d->GetTimeS().ToString(text, true);
            // A start from the name has whole seconds, so its text ends in ".000".
            QCOMPARE(QString::fromUtf8(text.GetBuffer()), start + ".000");
        } else {
            // Worked case: 12:51:00.000 minus 2400 ms gives 12:50:57.600. Rounding to the nearest
            // second gives 12:50:58, with ms 0 and an offset of +400 ms, inside the 500 ms bound.
            const int64_t estimate = written.toMSecsSinceEpoch() - span;
            const int64_t off = d->GetTimeS().ToEpochMs() - estimate;
            QCOMPARE(d->GetTimeS().GetMS(), 0);
            QVERIFY2(qAbs(off) <= 500, qPrintable(QString("start %1 ms from the estimate").arg(off)));
        }
    }

    // A start set on the descriptor before probing is kept as given, while the end is still filled
    // and must come after it.
    void givenTimesAreKept() {
        CLumoFileDescList list(1);
        CLumoFileDesc* d = Desc(FilerUri(P("h264.mp4")));
        CLumoTime s;
        QVERIFY(s.ParseISO8601("2023-01-02T03:04:05"));
        d->SetTimeS(s);
        list.Append(d);
        QCOMPARE(LumoRecordGetFileDesc(&list), 0);
        QCOMPARE(list.GetHead()->GetTimeS(), s);
        QVERIFY(list.GetHead()->GetTimeE() > s);
    }

    // Each row gives a bad address and its error. A missing file and a folder both give NOTFOUND,
    // an empty file EMPTY, text FORMAT, and a network stream UNSUPPORTED, since only files are
    // probed.
    void badFilesGiveClearErrors_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << FilerUri(dir.filePath("nothing.dav")) << int(LUMO_ERR_NOTFOUND);
        QTest::newRow("zero bytes") << FilerUri(dir.filePath("zero.dav")) << int(LUMO_ERR_EMPTY);
        QTest::newRow("not media") << FilerUri(dir.filePath("text.mp4")) << int(LUMO_ERR_FORMAT);
        QTest::newRow("folder") << FilerUri(dir.path()) << int(LUMO_ERR_NOTFOUND);
        QTest::newRow("stream") << QString("rtsp://127.0.0.1:1/x") << int(LUMO_ERR_UNSUPPORTED);
    }
    // The bad entry comes first and a good file second. The call returns the bad entry's error but
    // still fills the good one (width 320 at index 1) and leaves the bad one's start empty. A null
    // list gives LUMO_ERR_PARAM.
    void badFilesGiveClearErrors() {
        QFETCH(QString, uri);
        QFETCH(int, error);
        // A bad file among good ones: the good ones are still filled.
        CLumoFileDescList list(1);
        list.Append(Desc(uri));
        list.Append(Desc(FilerUri(P("h264.mp4"))));
        QCOMPARE(LumoRecordGetFileDesc(&list), error);
        QCOMPARE(int(list.GetAt(1)->GetWidth()), 320);
        QVERIFY(list.GetHead()->GetTimeS().IsEmpty());
        QCOMPARE(LumoRecordGetFileDesc(nullptr), int(LUMO_ERR_PARAM));
    }
};

// Runs every private slot, initTestCase first. The .moc include that follows is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestLumoRecord)
#include "tst_lumorecord.moc"
