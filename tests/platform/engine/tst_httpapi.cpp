// The engine's HTTP API over loopback against the demo storage: each request's answer, the remote
// LumoSR* calls against the local ones, byte ranges, access, paths that try to leave the disks,
// and the bad requests.
#include <QFile>
#include <QJsonArray>
#include <QNetworkInterface>
#include <QTcpServer>
#include <atomic>
#include <cstring>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "testsupport.h"

#include "access.h"
#include "enginefixture.h"
#include "httpapi.h"
#include "printcapture.h"
#include "remote.h"

namespace {

uint32_t withoutLiveBits(uint32_t state) {
    return state & ~uint32_t(CLumoFSDiskInfo::STATE_READING | CLumoFSDiskInfo::STATE_WRITING);
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The local path and the HTTP path of the first record file a search finds.
struct RecordRef {
    QString local;
    QByteArray http;
};

RecordRef firstRecord() {
    RecordRef r;
    IVantelList* rows = nullptr;
    if (LumoSRGetFileInfo(nullptr, &DemoEngine::AllParam(), &rows, 5000) != 0 || !rows) return r;
    auto* row = static_cast<IKestoFileInfoAV*>(rows->GetAt(0));
    CLumoString path;
    LumoSRGetRecordFilePath(row->GetURI(), &path);
    r.local = QString::fromUtf8(path.GetBuffer());
    const QStringList parts = r.local.split('/');
    const QString disk = QString::fromUtf8(row->GetURI()).section("disk=", 1).section('&', 0, 0);
    r.http = ("/records/" + disk + "/" + parts.value(parts.size() - 2) + "/" + parts.last()).toUtf8();
    rows->Release();
    return r;
}

}  // namespace

class TestHttpApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void answers_data();
    void answers();
    void remoteRowsEqualLocal();
    void remoteBlocksEqualLocal();
    void remoteSearchEqualsLocal();
    void byteRange_data();
    void byteRange();
    void unservableRange_data();
    void unservableRange();
    void pathsThatLeaveTheDisks_data();
    void pathsThatLeaveTheDisks();
    void linksAreNotFollowed();
    void badRequests_data();
    void badRequests();
    void slowClientIsTimedOut();
    void stopEndsConnectionsAtOnce();
    void accountsOfTheSecurityFile();
    void formatRefusedToWrongAccount();
    void remoteFormatOfUnknownDisk();
    void unreachableRecorder_data();
    void unreachableRecorder();
    void otherPeerRefusedWithoutSecurityFile();
    void peerDecision_data();
    void peerDecision();
    void recorderUrls_data();
    void recorderUrls();
    void remoteFormatOfForeignFolderTellsWhy();
    void formatsLogged_data();
    void formatsLogged();

private:
    QTemporaryDir m_dir;
    DemoEngine m_engine;
};

void TestHttpApi::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString why = m_engine.Start(m_dir.path());
    VT_REQUIRE(!why.startsWith("the ffmpeg") && !why.startsWith("VANTEL_SOURCE_DIR"), why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestHttpApi::cleanupTestCase() {
    m_engine.Stop();
}

void TestHttpApi::cleanup() {
    QFile::remove(m_engine.SecurityFile());
}

void TestHttpApi::answers_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("listKey");  // a list in the answer and how many rows it holds
    QTest::addColumn<int>("rows");
    QTest::newRow("info") << QByteArray("GET") << QByteArray("/api/v1/info") << QByteArray() << QString()
                          << 0;
    QTest::newRow("disks") << QByteArray("GET") << QByteArray("/api/v1/disks") << QByteArray() << "disks"
                           << 2;
    QTest::newRow("disk states") << QByteArray("GET") << QByteArray("/api/v1/diskstates") << QByteArray()
                                 << "states" << 2;
    QTest::newRow("channels") << QByteArray("GET") << QByteArray("/api/v1/channels") << QByteArray()
                              << "channels" << 4;
    QTest::newRow("cuids") << QByteArray("GET") << QByteArray("/api/v1/cuids") << QByteArray() << "cuids"
                           << 4;
    QTest::newRow("search, one channel's main stream")
        << QByteArray("POST") << QByteArray("/api/v1/search")
        << QByteArray(R"({"start":"2000-01-01T00:00:00","end":"2060-01-01T00:00:00","channelMask":["0x1"],)"
                      R"("streamType":0})")
        << "files" << 18;
    QTest::newRow("search, no criteria but the times")
        << QByteArray("POST") << QByteArray("/api/v1/search")
        << QByteArray(R"({"start":"2000-01-01T00:00:00","end":"2060-01-01T00:00:00"})") << "files" << 0;
}

void TestHttpApi::answers() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, listKey);
    QFETCH(int, rows);
    const HttpAnswer a = RawHttp(m_engine.Port(), Request(method, path, body));
    QCOMPARE(a.status, 200);
    QVERIFY(a.headers.value("content-type").startsWith("application/json"));
    if (!listKey.isEmpty()) QCOMPARE(a.json().value(listKey).toArray().size(), rows);
}

void TestHttpApi::remoteRowsEqualLocal() {
    IVantelList *local = nullptr, *remote = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(nullptr, 0, &local, 5000), 0);
    QCOMPARE(LumoSRGetDiskInfo(m_engine.Url(), 0, &remote, 5000), 0);
    QCOMPARE(remote->GetCount(), local->GetCount());
    for (int i = 0; i < local->GetCount(); ++i) {
        auto* l = static_cast<IKestoDiskInfo*>(local->GetAt(i));
        auto* r = static_cast<IKestoDiskInfo*>(remote->GetAt(i));
        QCOMPARE(r->GetID(), l->GetID());
        QCOMPARE(QString(r->GetInfo()->GetName()), QString(l->GetInfo()->GetName()));
        CLumoString ls, rs;
        l->GetInfo()->GetShortName(ls);
        r->GetInfo()->GetShortName(rs);
        QCOMPARE(QString(rs.GetBuffer()), QString(ls.GetBuffer()));
        QCOMPARE(r->GetInfo()->GetType(), l->GetInfo()->GetType());
        QCOMPARE(r->GetInfo()->GetSpaceUsed(), l->GetInfo()->GetSpaceUsed());
        // The total follows the file system's free space, which others change between two reads.
        QVERIFY(qAbs(r->GetInfo()->GetSpaceTotal() - l->GetInfo()->GetSpaceTotal()) <=
                l->GetInfo()->GetSpaceTotal() / 100 + 1024);
        QCOMPARE(withoutLiveBits(r->GetInfo()->GetState()), withoutLiveBits(l->GetInfo()->GetState()));
    }
    local->Release();
    remote->Release();

    QCOMPARE(LumoSRGetChanInfo(nullptr, 0, &local, 5000), 0);
    QCOMPARE(LumoSRGetChanInfo(m_engine.Url(), 0, &remote, 5000), 0);
    QCOMPARE(remote->GetCount(), local->GetCount());
    for (int i = 0; i < local->GetCount(); ++i) {
        auto* l = static_cast<IKestoChanInfo*>(local->GetAt(i));
        auto* r = static_cast<IKestoChanInfo*>(remote->GetAt(i));
        QCOMPARE(r->GetID(), l->GetID());
        QCOMPARE(QString(r->GetCUID()), QString(l->GetCUID()));
        QCOMPARE(QString(r->GetName()), QString(l->GetName()));
        QCOMPARE(r->GetStreamNum(), l->GetStreamNum());
        for (int s = 0; s < l->GetStreamNum(); ++s) {
            QCOMPARE(r->GetStreamInfo(s)->GetID(), l->GetStreamInfo(s)->GetID());
            QVERIFY(std::memcmp(r->GetStreamInfo(s)->GetData(), l->GetStreamInfo(s)->GetData(),
                                sizeof(tag_STMDATA)) == 0);
        }
    }
    local->Release();
    remote->Release();

    QCOMPARE(LumoSRGetCUIDInfo(nullptr, 0, &local, 5000), 0);
    QCOMPARE(LumoSRGetCUIDInfo(m_engine.Url(), 0, &remote, 5000), 0);
    QCOMPARE(remote->GetCount(), local->GetCount());
    for (int i = 0; i < local->GetCount(); ++i)
        QCOMPARE(QString(static_cast<IVantelText*>(remote->GetAt(i))->GetText()),
                 QString(static_cast<IVantelText*>(local->GetAt(i))->GetText()));
    local->Release();
    remote->Release();
}

void TestHttpApi::remoteBlocksEqualLocal() {
    for (int disk : {1, 2}) {
        IVantelList* local = IVantelList::CreateObject();
        IVantelList* remote = IVantelList::CreateObject();
        QCOMPARE(LumoSRGetBlockInfo(nullptr, disk, 0, &local, 5000), 0);
        QCOMPARE(LumoSRGetBlockInfo(m_engine.Url(), disk, 0, &remote, 5000), 0);
        QVERIFY(local->GetCount() > 0);
        QCOMPARE(remote->GetCount(), local->GetCount());
        for (int i = 0; i < local->GetCount(); ++i) {
            const CLumoFSBlockInfo* l = static_cast<IKestoBlockInfo*>(local->GetAt(i))->GetInfo();
            const CLumoFSBlockInfo* r = static_cast<IKestoBlockInfo*>(remote->GetAt(i))->GetInfo();
            QCOMPARE(r->GetIDB(), l->GetIDB());
            QCOMPARE(r->GetIDD(), l->GetIDD());
            QCOMPARE(r->GetClusterUsed(), l->GetClusterUsed());
            QCOMPARE(QString(r->GetCUID()), QString(l->GetCUID()));
            QCOMPARE(r->GetIDS(), l->GetIDS());
            QCOMPARE(r->GetRecType(), l->GetRecType());
            CLumoTime lt, rt;
            l->GetTimeS(lt);
            r->GetTimeS(rt);
            QVERIFY(lt == rt);
            l->GetTimeE(lt);
            r->GetTimeE(rt);
            QVERIFY(lt == rt);
            QCOMPARE(r->GetFileNum(), l->GetFileNum());
            QCOMPARE(r->GetUsedTime(), l->GetUsedTime());
        }
        local->Release();
        remote->Release();
    }
}

void TestHttpApi::remoteSearchEqualsLocal() {
    // The console's own search (sub stream, record types 0xDF) and everything of the last day.
    ILumoFSSearchParam sub(1);
    sub.SetTimeS(DemoEngine::AllParam().GetTimeS());
    sub.SetTimeE(DemoEngine::AllParam().GetTimeE());
    sub.SetChannelMask(1, ~0ull);
    sub.SetMediaType(1);
    sub.SetRecordType(0xDF);
    sub.SetStreamType(1);
    for (const ILumoFSSearchParam* p : {static_cast<const ILumoFSSearchParam*>(&DemoEngine::AllParam()),
                                        static_cast<const ILumoFSSearchParam*>(&sub)}) {
        IVantelList *local = nullptr, *remote = nullptr;
        QCOMPARE(LumoSRGetFileInfo(nullptr, p, &local, 5000), 0);
        QCOMPARE(LumoSRGetFileInfo(m_engine.Url(), p, &remote, 5000), 0);
        QVERIFY(local->GetCount() > 0);
        QCOMPARE(remote->GetCount(), local->GetCount());
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(m_engine.Port()) + "/records/";
        for (int i = 0; i < local->GetCount(); ++i) {
            auto* l = static_cast<IKestoFileInfoAV*>(local->GetAt(i));
            auto* r = static_cast<IKestoFileInfoAV*>(remote->GetAt(i));
            QCOMPARE(r->GetID(), l->GetID());
            QCOMPARE(QString(r->GetFileName()), QString(l->GetFileName()));
            QVERIFY2(std::memcmp(r->GetInfo(), l->GetInfo(), sizeof(tag_LUMOFILEAVINFO)) == 0,
                     l->GetFileName());
            QVERIFY2(QByteArray(r->GetURI()).startsWith(base), r->GetURI());
            QVERIFY(QByteArray(r->GetURI()).endsWith(QByteArray("/") + l->GetFileName()));
        }
        local->Release();
        remote->Release();
    }
}

void TestHttpApi::byteRange_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");  // -1: to the end
    QTest::newRow("first 100") << QByteArray("bytes=0-99") << qint64(0) << qint64(100);
    QTest::newRow("one byte") << QByteArray("bytes=10-10") << qint64(10) << qint64(1);
    QTest::newRow("from 1000 on") << QByteArray("bytes=1000-") << qint64(1000) << qint64(-1);
    QTest::newRow("last 500") << QByteArray("bytes=-500") << qint64(-500) << qint64(500);
    QTest::newRow("end past the file") << QByteArray("bytes=5-99999999999") << qint64(5) << qint64(-1);
    QTest::newRow("whole file") << QByteArray() << qint64(0) << qint64(-1);
}

void TestHttpApi::byteRange() {
    QFETCH(QByteArray, range);
    QFETCH(qint64, first);
    QFETCH(qint64, length);
    const RecordRef rec = firstRecord();
    const QByteArray whole = fileBytes(rec.local);
    QVERIFY(whole.size() > 2000);
    const HttpAnswer a = RawHttp(
        m_engine.Port(),
        Request("GET", rec.http, QByteArray(), range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n"));
    if (first < 0) first += whole.size();
    const QByteArray expected = whole.mid(int(first), int(length));
    QCOMPARE(a.status, range.isEmpty() ? 200 : 206);
    QCOMPARE(a.body.size(), expected.size());
    QVERIFY(a.body == expected);
    QCOMPARE(a.headers.value("accept-ranges"), QByteArray("bytes"));
    if (!range.isEmpty())
        QCOMPARE(a.headers.value("content-range"), "bytes " + QByteArray::number(first) + "-" +
                                                       QByteArray::number(first + expected.size() - 1) + "/" +
                                                       QByteArray::number(whole.size()));
}

void TestHttpApi::unservableRange_data() {
    QTest::addColumn<QByteArray>("range");
    QTest::newRow("past the end") << QByteArray("bytes=5000000000-");
    QTest::newRow("several") << QByteArray("bytes=0-1,5-6");
    QTest::newRow("many") << "bytes=" + QByteArray("0-1,").repeated(2000) + "3-4";
    QTest::newRow("too large a number") << QByteArray("bytes=99999999999999999999999-");
    QTest::newRow("backwards") << QByteArray("bytes=10-5");
    QTest::newRow("not bytes") << QByteArray("pages=1-2");
    QTest::newRow("garbage") << QByteArray("bytes=abc");
    QTest::newRow("empty") << QByteArray("bytes=-");
}

void TestHttpApi::unservableRange() {
    QFETCH(QByteArray, range);
    const RecordRef rec = firstRecord();
    const HttpAnswer a =
        RawHttp(m_engine.Port(), Request("GET", rec.http, QByteArray(), "Range: " + range + "\r\n"));
    QCOMPARE(a.status, 416);
    QVERIFY2(!a.json().value("error").toString().isEmpty(), a.body.constData());
    // Every refusal tells the size, those of ranges that cannot even be read included.
    QCOMPARE(a.headers.value("content-range"), "bytes */" + QByteArray::number(QFileInfo(rec.local).size()));
    // And the engine answers the next request as ever.
    QCOMPARE(RawHttp(m_engine.Port(), Request("GET", "/api/v1/info")).status, 200);
}

void TestHttpApi::pathsThatLeaveTheDisks_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("dot dot") << QByteArray("/records/../kestostorage.ini");
    QTest::newRow("dot dot inside") << QByteArray("/records/disk1/../../kestostorage.ini");
    QTest::newRow("encoded dots") << QByteArray("/records/disk1/%2e%2e/%2e%2e/kestostorage.ini");
    QTest::newRow("encoded slashes") << QByteArray("/records/disk1/blk00000/..%2F..%2F..%2Fkestostorage.ini");
    QTest::newRow("encoded slash in the disk")
        << QByteArray("/records/..%2F..%2Fkestostorage.ini/blk00000/x.dav");
    QTest::newRow("absolute") << QByteArray("/records//etc/passwd");
    QTest::newRow("nul") << QByteArray("/records/disk1/blk00000/c01_s0_r0_20260101_000000.dav%00.txt");
    QTest::newRow("disk marker") << QByteArray("/records/disk1/blk00000/kestodisk.marker");
    QTest::newRow("unknown disk") << QByteArray("/records/nodisk/blk00000/c01_s0_r0_20260101_000000.dav");
}

void TestHttpApi::pathsThatLeaveTheDisks() {
    QFETCH(QByteArray, path);
    const HttpAnswer a = RawHttp(m_engine.Port(), Request("GET", path));
    QVERIFY2(a.status == 404 || a.status == 400, qPrintable(QString::number(a.status)));
    QVERIFY(!a.body.contains("[storage]"));
    QVERIFY(!a.body.contains("root:"));
}

void TestHttpApi::linksAreNotFollowed() {
    // A link in a block folder named like a record file, and a link named like a block folder,
    // both leading to the settings file's folder.
    const RecordRef rec = firstRecord();
    const QString block = QFileInfo(rec.local).absolutePath();
    const QString diskDir = QFileInfo(block).absolutePath();
    const QString linkFile = block + "/c01_s0_r0_20200101_000000.dav";
    const QString linkBlock = diskDir + "/blk09999";
    QVERIFY(QFile::link(m_engine.Dir() + "/kestostorage.ini", linkFile));
    QVERIFY(QFile::link(block, linkBlock));
    const QByteArray diskName = rec.http.split('/').value(2);
    const HttpAnswer viaFile = RawHttp(
        m_engine.Port(), Request("GET", "/records/" + diskName + "/" + QFileInfo(block).fileName().toUtf8() +
                                            "/c01_s0_r0_20200101_000000.dav"));
    const HttpAnswer viaBlock = RawHttp(
        m_engine.Port(),
        Request("GET", "/records/" + diskName + "/blk09999/" + QFileInfo(rec.local).fileName().toUtf8()));
    QFile::remove(linkFile);
    QFile::remove(linkBlock);
    QCOMPARE(viaFile.status, 404);
    QVERIFY(!viaFile.body.contains("[storage]"));
    QCOMPARE(viaBlock.status, 404);
}

void TestHttpApi::badRequests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("malformed JSON") << Request("POST", "/api/v1/search", "{\"start\": ") << 400;
    QTest::newRow("JSON not an object") << Request("POST", "/api/v1/search", "[1,2]") << 400;
    QTest::newRow("bad time") << Request("POST", "/api/v1/search", R"({"start":"yesterday"})") << 400;
    QTest::newRow("day the month lacks")
        << Request("POST", "/api/v1/search", R"({"start":"2026-02-30T00:00:00"})") << 400;
    QTest::newRow("time with trailing junk")
        << Request("POST", "/api/v1/search", R"({"end":"2026-12-10T00:00:00+junk"})") << 400;
    QTest::newRow("bad mask") << Request("POST", "/api/v1/search", R"({"channelMask":["0xZZ"]})") << 400;
    QTest::newRow("bad stream") << Request("POST", "/api/v1/search", R"({"streamType":7})") << 400;
    QTest::newRow("bad cursor") << Request("POST", "/api/v1/search", R"({"cursor":-3})") << 400;
    QTest::newRow("unknown disk's blocks") << Request("GET", "/api/v1/disks/99/blocks") << 404;
    QTest::newRow("unknown disk") << Request("GET", "/api/v1/disks/99") << 404;
    QTest::newRow("unknown disk's state") << Request("GET", "/api/v1/disks/0/state") << 404;
    QTest::newRow("unknown disk's format") << Request("POST", "/api/v1/disks/99/format", "{}") << 404;
    QTest::newRow("format with a bad access")
        << Request("POST", "/api/v1/disks/1/format", R"({"access":3})") << 400;
    QTest::newRow("unknown request") << Request("GET", "/api/v1/nothing") << 404;
    QTest::newRow("path too long") << Request("GET", "/api/v1/" + QByteArray(5000, 'a')) << 414;
    QTest::newRow("body too large") << Request("POST", "/api/v1/search", QByteArray(2 * 1024 * 1024, ' '))
                                    << 413;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
}

void TestHttpApi::badRequests() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const HttpAnswer a = RawHttp(m_engine.Port(), request);
    QCOMPARE(a.status, status);
    if (status != 413 && status != 400)
        QVERIFY2(!a.json().value("error").toString().isEmpty(), a.body.constData());
    if (status == 400 && request.startsWith("POST"))
        QVERIFY2(!a.json().value("error").toString().isEmpty(), a.body.constData());
    // Nothing of the storage was touched and the engine answers on.
    IVantelList* disks = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(m_engine.Url(), 0, &disks, 5000), 0);
    QCOMPARE(disks->GetCount(), 2);
    QVERIFY(static_cast<IKestoDiskInfo*>(disks->GetAt(0))->GetInfo()->GetState() &
            CLumoFSDiskInfo::STATE_FORMATTED);
    disks->Release();
}

void TestHttpApi::slowClientIsTimedOut() {
    LumoSRSetRequestTimeout(300);
    QCOMPARE(LumoSRStart(0), 0);
    const quint16 port = m_engine.Port();
    // A request that never ends: the engine lets it go.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(s.waitForConnected(2000));
    s.write("GET /api/v1/info HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    QVERIFY(s.waitForBytesWritten(2000));
    QTRY_VERIFY_WITH_TIMEOUT(s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(100),
                             20000);
    // A stalled body is let go as well, and other clients are served all the while.
    QTcpSocket body;
    body.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(body.waitForConnected(2000));
    body.write("POST /api/v1/search HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"start\":");
    QCOMPARE(RawHttp(port, Request("GET", "/api/v1/info")).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(
        body.state() == QAbstractSocket::UnconnectedState || body.waitForDisconnected(100), 20000);
    LumoSRSetRequestTimeout(5000);
    QCOMPARE(LumoSRStart(0), 0);
}

void TestHttpApi::stopEndsConnectionsAtOnce() {
    // Clients that would keep the engine for a minute each: one sending its request a byte at a
    // time, one idle, one reading a record file slowly. A stop ends them all and returns.
    LumoSRSetRequestTimeout(60000);
    QCOMPARE(LumoSRStart(0), 0);
    const quint16 port = m_engine.Port();
    QTcpSocket trickle, idle, reader;
    for (QTcpSocket* s : {&trickle, &idle, &reader}) {
        s->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s->waitForConnected(2000));
    }
    trickle.write("GET /api/v1/in");
    reader.setReadBufferSize(1024);
    reader.write(Request("GET", firstRecord().http));
    QVERIFY(reader.waitForReadyRead(5000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        LumoSRStop();
        stopped = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), 20000);
    stopper.join();
    for (QTcpSocket* s : {&trickle, &idle, &reader}) {
        s->setReadBufferSize(0);
        while (s->waitForReadyRead(200)) s->readAll();
        QVERIFY(s->state() == QAbstractSocket::UnconnectedState || s->waitForDisconnected(3000));
    }
    LumoSRSetRequestTimeout(5000);
    QCOMPARE(LumoSRStart(0), 0);
}

void TestHttpApi::accountsOfTheSecurityFile() {
    const QString source = m_dir.path() + "/import.xml";
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        R"(<SecurityFile><Client name="ops" password="s3cret:@/x"/><Client name="view"/></SecurityFile>)");
    f.close();
    QCOMPARE(LumoSRImportSecurityFile(source.toUtf8().constData()), 0);
    QCOMPARE(QFile::permissions(m_engine.SecurityFile()) & 0x0077, QFileDevice::Permissions());  // owner only

    struct Case {
        QByteArray account;  // as it stands in the URL
        int result;
    };
    const Case cases[] = {
        {"", LUMOSR_ERR_REFUSED},               // loopback is no longer enough
        {"ops:wrong", LUMOSR_ERR_REFUSED},      // wrong password
        {"nobody:s3cret", LUMOSR_ERR_REFUSED},  // unknown account
        {"ops:s3cret%3A%40%2Fx", LUMOSR_OK},    // encoded ':', '@' and '/'
        {"view", LUMOSR_OK},                    // an account without a password
        {"view:", LUMOSR_OK},
    };
    for (const Case& c : cases) {
        IVantelList* disks = nullptr;
        const int rc = LumoSRGetDiskInfo(m_engine.Url(c.account), 0, &disks, 5000);
        QVERIFY2(rc == c.result, c.account.constData());
        if (rc == LUMOSR_OK) {
            QCOMPARE(disks->GetCount(), 2);
            disks->Release();
        } else {
            QVERIFY(!disks);
            int reason = 0;
            LumoSRGetLastError(&reason, nullptr);
            QCOMPARE(reason, int(LUMOSR_REASON_ACCESS_DENIED));
        }
    }
    // On the wire: 401 with a Basic challenge, and the record files are guarded as well.
    const HttpAnswer none = RawHttp(m_engine.Port(), Request("GET", firstRecord().http));
    QCOMPARE(none.status, 401);
    QVERIFY(none.headers.value("www-authenticate").startsWith("Basic"));
    const HttpAnswer good =
        RawHttp(m_engine.Port(), Request("GET", firstRecord().http, QByteArray(),
                                         "Authorization: Basic " + QByteArray("view:").toBase64() + "\r\n"));
    QCOMPARE(good.status, 200);
    // The in-process engine is not subject to the network's accounts.
    IVantelList* disks = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(nullptr, 0, &disks, 5000), 0);
    disks->Release();
}

void TestHttpApi::formatRefusedToWrongAccount() {
    QFile f(m_engine.SecurityFile());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"(<SecurityFile><Client name="ops" password="pw"/></SecurityFile>)");
    f.close();
    IVantelList* before = IVantelList::CreateObject();
    QCOMPARE(LumoSRGetBlockInfo(nullptr, 1, 0, &before, 5000), 0);
    IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
    request->SetID(1);
    for (const QByteArray& account : {QByteArray(), QByteArray("ops:nope"), QByteArray("other:pw")}) {
        IVantelData* out = nullptr;
        QCOMPARE(LumoSRFormatDisk(m_engine.Url(account), request, &out, 5000), int(LUMOSR_ERR_REFUSED));
    }
    request->Release();
    // (Once the wait the wrong ones earned this machine's user is over.)
    HttpAnswer raw;
    QVERIFY(vt::WaitUntil([&] {
        raw = RawHttp(m_engine.Port(), Request("POST", "/api/v1/disks/1/format", "{}"));
        return raw.status != 429;
    }, 20000));
    QCOMPARE(raw.status, 401);
    IVantelList* after = IVantelList::CreateObject();
    QCOMPARE(LumoSRGetBlockInfo(nullptr, 1, 0, &after, 5000), 0);
    QVERIFY(before->GetCount() > 0);
    QCOMPARE(after->GetCount(), before->GetCount());
    before->Release();
    after->Release();
}

void TestHttpApi::remoteFormatOfUnknownDisk() {
    IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
    request->SetID(42);
    IVantelData* out = nullptr;
    QCOMPARE(LumoSRFormatDisk(m_engine.Url(), request, &out, 5000), int(LUMOSR_ERR_NOTFOUND));
    request->Release();
    // The recorder's reason comes back to the caller as a local call's would.
    int reason = 0;
    CLumoString detail;
    LumoSRGetLastError(&reason, &detail);
    QCOMPARE(reason, int(LUMOSR_REASON_NO_DISK));
    QCOMPARE(QString(detail.GetBuffer()), QString("42"));
}

// A recorder that cannot be asked: the reason says what happened (the console words it in the
// operator's language), the detail names the recorder's address (and, for no answer, the wait).
void TestHttpApi::unreachableRecorder_data() {
    QTest::addColumn<QString>("peer");  // refusing: nothing listens; silent: never answers; closing
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reason");
    QTest::newRow("nothing listens") << "refusing" << int(LUMO_ERR_CONNECT) << int(LUMOSR_REASON_CONN_REFUSED);
    QTest::newRow("takes the connection, never answers")
        << "silent" << int(LUMOSR_ERR_TIMEOUT) << int(LUMOSR_REASON_NO_ANSWER);
    QTest::newRow("closes the connection at once")
        << "closing" << int(LUMO_ERR_CONNECT) << int(LUMOSR_REASON_CONN_CLOSED);
}

void TestHttpApi::unreachableRecorder() {
    QFETCH(QString, peer);
    QFETCH(int, result);
    QFETCH(int, reason);
    // The peer is a plain socket served by a thread of its own: the calls below block this one.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    QCOMPARE(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const quint16 port = ntohs(a.sin_port);
    std::atomic<bool> done{false};
    std::thread server;
    if (peer == QLatin1String("refusing")) {
        ::close(fd);  // bound once, so the port was free; nothing listens on it now
    } else {
        QCOMPARE(::listen(fd, 16), 0);
        if (peer == QLatin1String("closing"))
            server = std::thread([fd, &done]() {
                while (!done) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0) {
                        const int c = ::accept(fd, nullptr, nullptr);
                        if (c >= 0) ::close(c);
                    }
                }
            });
    }
    const QByteArray url = "lumofs://127.0.0.1:" + QByteArray::number(port) + "/media";
    const int waitMs = peer == QLatin1String("silent") ? 300 : 5000;
    IVantelList* list = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(url, 0, &list, waitMs), result);
    QVERIFY(!list);
    int got = 0;
    CLumoString detail;
    LumoSRGetLastError(&got, &detail);
    QCOMPARE(got, reason);
    const QString address = "127.0.0.1:" + QString::number(port);
    QCOMPARE(QString::fromUtf8(detail.GetBuffer()),
             reason == LUMOSR_REASON_NO_ANSWER ? address + "\t" + QString::number(waitMs) : address);
    // A search says the same.
    QCOMPARE(LumoSRGetFileInfo(url, &DemoEngine::AllParam(), &list, waitMs), result);
    QVERIFY(!list);
    LumoSRGetLastError(&got, nullptr);
    QCOMPARE(got, reason);
    done = true;
    if (server.joinable()) server.join();
    if (peer != QLatin1String("refusing")) ::close(fd);
}

void TestHttpApi::otherPeerRefusedWithoutSecurityFile() {
    // A real peer that is not loopback: this machine through one of its own network addresses.
    QHostAddress own;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) own = a;
    if (own.isNull()) QSKIP("this machine has no IPv4 address but loopback");
    QTcpSocket s;
    s.connectToHost(own, m_engine.Port());
    QVERIFY(s.waitForConnected(3000));
    s.write(Request("GET", "/api/v1/disks"));
    QByteArray data;
    while (s.waitForReadyRead(3000)) data += s.readAll();
    QVERIFY2(data.startsWith("HTTP/1.1 403"), data.constData());
    QVERIFY(!data.contains("\"disks\""));
    // The same through the remote calls, with or without an account.
    const QByteArray url =
        "lumofs://ops:pw@" + own.toString().toUtf8() + ":" + QByteArray::number(m_engine.Port());
    IVantelList* disks = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(url, 0, &disks, 5000), int(LUMOSR_ERR_REFUSED));
    QVERIFY(!disks);
    IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
    request->SetID(1);
    QCOMPARE(LumoSRFormatDisk(url, request, nullptr, 5000), int(LUMOSR_ERR_REFUSED));
    request->Release();
}

void TestHttpApi::peerDecision_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("security");  // "" none, "bad" unreadable, else the file's text
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<int>("decision");
    const QString accounts = R"(<SecurityFile><Client name="ops" password="pw"/></SecurityFile>)";
    const int allowed = int(kesto::Access::Allowed), need = int(kesto::Access::NeedAccount),
              refused = int(kesto::Access::Refused);
    QTest::newRow("loopback") << "127.0.0.1" << QString() << QByteArray() << allowed;
    QTest::newRow("loopback net") << "127.8.9.10" << QString() << QByteArray() << allowed;
    QTest::newRow("loopback v6") << "::1" << QString() << QByteArray() << allowed;
    QTest::newRow("mapped loopback") << "::ffff:127.0.0.1" << QString() << QByteArray() << allowed;
    QTest::newRow("lan peer") << "192.168.1.20" << QString() << QByteArray() << refused;
    QTest::newRow("lan peer with an account") << "10.0.0.7" << QString() << QByteArray("ops:pw") << refused;
    QTest::newRow("mapped lan peer") << "::ffff:10.0.0.7" << QString() << QByteArray() << refused;
    QTest::newRow("link-local v6") << "fe80::1" << QString() << QByteArray() << refused;
    QTest::newRow("no address") << "" << QString() << QByteArray() << refused;
    QTest::newRow("not an address") << "localhost" << QString() << QByteArray() << refused;
    QTest::newRow("account from the lan") << "192.168.1.20" << accounts << QByteArray("ops:pw") << allowed;
    QTest::newRow("wrong password") << "192.168.1.20" << accounts << QByteArray("ops:pW") << need;
    QTest::newRow("no account") << "192.168.1.20" << accounts << QByteArray() << need;
    QTest::newRow("no account on loopback") << "127.0.0.1" << accounts << QByteArray() << need;
    QTest::newRow("unreadable security file") << "127.0.0.1"
                                              << "bad" << QByteArray("ops:pw") << refused;
}

void TestHttpApi::peerDecision() {
    QFETCH(QString, peer);
    QFETCH(QString, security);
    QFETCH(QByteArray, credentials);
    QFETCH(int, decision);
    const QString path = m_dir.path() + "/decision.xml";
    QFile::remove(path);
    if (!security.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(security == "bad" ? QByteArray("<SecurityFile><Client") : security.toUtf8());
    }
    const std::string auth =
        credentials.isEmpty() ? std::string() : "Basic " + credentials.toBase64().toStdString();
    std::string why;
    QCOMPARE(int(kesto::DecideAccess(peer.toStdString(), auth, kesto::ReadAccounts(path), &why)), decision);
    if (decision != int(kesto::Access::Allowed)) QVERIFY(!why.empty());
}

void TestHttpApi::recorderUrls_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("initialised");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("inProcess");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::newRow("null") << QByteArray() << true << 0 << true << "" << 0 << ""
                          << "";
    QTest::newRow("this machine, engine here")
        << QByteArray("lumofs://localhost/media") << true << 0 << true << "" << 0 << ""
        << "";
    QTest::newRow("this machine, no engine here")
        << QByteArray("lumofs://localhost/media") << false << 0 << false << "127.0.0.1" << 8431 << ""
        << "";
    QTest::newRow("this machine in capitals")
        << QByteArray("LUMOFS://LocalHost/media") << false << 0 << false << "127.0.0.1" << 8431 << ""
        << "";
    QTest::newRow("localhost with a port")
        << QByteArray("lumofs://localhost:9000/media") << true << 0 << false << "localhost" << 9000 << ""
        << "";
    QTest::newRow("network") << QByteArray("lumofs://10.1.2.3/media") << true << 0 << false << "10.1.2.3"
                             << 8431 << ""
                             << "";
    QTest::newRow("account") << QByteArray("lumofs://ops:p%40ss@rec.example:8500/media") << true << 0 << false
                             << "rec.example" << 8500 << "ops"
                             << "p@ss";
    QTest::newRow("http") << QByteArray("http://ops@[::1]:8000/") << true << 0 << false << "::1" << 8000
                          << "ops"
                          << "";
    QTest::newRow("query") << QByteArray("http://host/?a=1") << true << int(LUMOSR_ERR_PARAM) << false << ""
                           << 0 << ""
                           << "";
    QTest::newRow("empty account") << QByteArray("http://:pw@host/") << true << int(LUMOSR_ERR_PARAM) << false
                                   << "" << 0 << ""
                                   << "";
    QTest::newRow("other scheme") << QByteArray("ftp://host/") << true << int(LUMOSR_ERR_PARAM) << false << ""
                                  << 0 << ""
                                  << "";
    QTest::newRow("bad port") << QByteArray("lumofs://host:99999/media") << true << int(LUMOSR_ERR_PARAM)
                              << false << "" << 0 << ""
                              << "";
    QTest::newRow("other path") << QByteArray("lumofs://host/other") << true << int(LUMOSR_ERR_PARAM) << false
                                << "" << 0 << ""
                                << "";
    QTest::newRow("no host") << QByteArray("lumofs://ops:pw@/media") << true << int(LUMOSR_ERR_PARAM) << false
                             << "" << 0 << ""
                             << "";
}

void TestHttpApi::recorderUrls() {
    QFETCH(QByteArray, url);
    QFETCH(bool, initialised);
    QFETCH(int, result);
    QFETCH(bool, inProcess);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, account);
    QFETCH(QString, password);
    kesto::RecorderUrl r;
    QCOMPARE(kesto::ParseRecorderUrl(url.isNull() ? nullptr : url.constData(), initialised, &r), result);
    if (result != 0) return;
    QCOMPARE(r.inProcess, inProcess);
    if (inProcess) return;
    QCOMPARE(QString::fromStdString(r.host), host);
    QCOMPARE(int(r.port), port);
    QCOMPARE(QString::fromStdString(r.account), account);
    QCOMPARE(QString::fromStdString(r.password), password);
}

void TestHttpApi::remoteFormatOfForeignFolderTellsWhy() {
    // Disk 2 without the engine's marks but with a file of someone else: the format is refused
    // and the caller learns why, as a local caller does.
    IVantelList* disks = nullptr;
    QCOMPARE(LumoSRGetDiskInfo(nullptr, 0, &disks, 5000), 0);
    const QString folder =
        QString::fromUtf8(static_cast<IKestoDiskInfo*>(disks->GetAt(1))->GetInfo()->GetName());
    disks->Release();
    const QByteArray marker = fileBytes(folder + "/kestodisk.marker");
    const QByteArray recorderMark = fileBytes(folder + "/index.bin");
    QVERIFY(!marker.isEmpty());
    QVERIFY(QFile::remove(folder + "/kestodisk.marker"));
    QFile::remove(folder + "/index.bin");
    QFile foreign(folder + "/holiday.jpg");
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.write("not the engine's");
    foreign.close();
    IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
    request->SetID(2);
    const int rc = LumoSRFormatDisk(m_engine.Url(), request, nullptr, 5000);
    int reason = 0;
    CLumoString detail;
    LumoSRGetLastError(&reason, &detail);
    request->Release();
    const bool kept = QFile::exists(folder + "/holiday.jpg");
    QFile::remove(folder + "/holiday.jpg");
    QFile m(folder + "/kestodisk.marker");
    QVERIFY(m.open(QIODevice::WriteOnly));
    m.write(marker);
    m.close();
    QFile r(folder + "/index.bin");
    QVERIFY(r.open(QIODevice::WriteOnly));
    r.write(recorderMark);
    r.close();
    QCOMPARE(rc, int(LUMOSR_ERR_REFUSED));
    QCOMPARE(reason, int(LUMOSR_REASON_FOREIGN_FILES));
    QCOMPARE(QString(detail.GetBuffer()), folder);
    QVERIFY(kept);
}

void TestHttpApi::formatsLogged_data() {
    QTest::addColumn<QString>("how");  // console: the in-process call; url: the call on the recorder's URL; http: a client of the API
    QTest::addColumn<int>("disk");
    QTest::addColumn<QString>("line");
    const QString failed = QStringLiteral(": failed (%1, reason %2: ").arg(LUMOSR_ERR_NOTFOUND).arg(LUMOSR_REASON_NO_DISK);
    QTest::newRow("console") << "console" << 71 << "LumoSRecord: format of disk 71 for the console" + failed + "71)";
    QTest::newRow("recorder URL") << "url" << 72 << "LumoSRecord: format of disk 72 for the API's peer 127.0.0.1" + failed + "72)";
    QTest::newRow("HTTP client") << "http" << 73 << "LumoSRecord: format of disk 73 for the API's peer 127.0.0.1" + failed + "73)";
}

// Each format leaves one line, whoever asked: the disk, the result, the reason and who it was.
void TestHttpApi::formatsLogged() {
    QFETCH(QString, how);
    QFETCH(int, disk);
    QFETCH(QString, line);
    enginetest::PrintCapture capture;
    if (how == "http") {
        QCOMPARE(RawHttp(m_engine.Port(), Request("POST", "/api/v1/disks/" + QByteArray::number(disk) + "/format", "{}"))
                     .status,
                 404);
    } else {
        IKestoDiskFormat* request = IKestoDiskFormat::CreateObject();
        request->SetID(disk);
        const QByteArray url = how == "url" ? m_engine.Url() : QByteArray();
        QCOMPARE(LumoSRFormatDisk(url.isEmpty() ? nullptr : url.constData(), request, nullptr, 5000),
                 int(LUMOSR_ERR_NOTFOUND));
        request->Release();
    }
    const QString mark = QStringLiteral("format of disk %1 ").arg(disk);
    // The API's line is written once its answer is made: it may come after the answer.
    QVERIFY(vt::WaitUntil([&] { return !enginetest::Printed(mark).isEmpty(); }, 5000));
    QCOMPARE(enginetest::Printed(mark), QStringList{line});
}

QTEST_GUILESS_MAIN(TestHttpApi)
#include "tst_httpapi.moc"
