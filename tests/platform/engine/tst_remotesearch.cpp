// The record search of a recorder on the network, through the client library against a real
// engine on loopback: nothing found, one file, and the edges of the pages the answer comes in
// (the client asks for 4,096 files a page, the most the recorder gives). The storage holds
// thousands of files made once: links to one small file, whose probe results stand in the
// block's index cache, so that the engine needs no probe to know them.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>
#include "testsupport.h"

#include "LumoFS/LumoFS.h"
#include "LumoSRecord/LumoSRecord.h"
#include "enginefixture.h"
#include "wire.h"

namespace {

const int kPage = 4096;
// Files per channel: one, a page's edges.
const int kFilesOfChannel[] = {0, 1, kPage, kPage + 1, kPage - 1};
const QDateTime kBase(QDate(2024, 5, 1), QTime(0, 0, 0));  // local time, as record names are

QString recordName(int channel, const QDateTime& start) {
    return QStringLiteral("c%1_s0_r0_%2.dav").arg(channel, 2, 10, QLatin1Char('0')).arg(start.toString("yyyyMMdd_HHmmss"));
}

ILumoFSSearchParam param(quint64 channels, const QDateTime& from, const QDateTime& to, const QByteArray& cuid) {
    ILumoFSSearchParam p(1);
    p.SetTimeS(CLumoTime::FromEpochMs(from.toMSecsSinceEpoch()));
    p.SetTimeE(CLumoTime::FromEpochMs(to.toMSecsSinceEpoch()));
    p.SetChannelMask(0, channels);
    p.SetMediaType(1);
    p.SetRecordType(0xDF);
    p.SetStreamType(0);
    if (!cuid.isEmpty()) p.AddCUID(cuid.constData());
    return p;
}

QStringList namesOf(IVantelList* rows) {
    QStringList names;
    for (int i = 0; rows && i < rows->GetCount(); ++i)
        names << QString::fromUtf8(static_cast<IKestoFileInfoAV*>(rows->GetAt(i))->GetFileName());
    return names;
}

}  // namespace

class TestRemoteSearch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString block = m_dir.path() + "/d1/blk00000";
        QVERIFY(QDir().mkpath(block));
        writeFile(m_dir.path() + "/d1/kestodisk.marker", "KestoDisk 1\n");
        writeFile(m_dir.path() + "/kestostorage.ini",
                  "[storage]\nroot=.\nfreeSpaceFloorMB=0\n\n[disk1]\npath=d1\n\n"
                  "[channel1]\ncuid=CAM-1\nmain=MPEG4 64x48 10 64 schedule\n\n"
                  "[channel2]\ncuid=CAM-2\nmain=MPEG4 64x48 10 64 schedule\n");
        const QString one = m_dir.path() + "/one.dav";
        writeFile(one, QByteArray(188, 'x'));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(one).constData(), &st), 0);
        const qint64 mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Files of one channel follow each other every 2 s, each 2 s long.
        QByteArray cache = "KESTOINDEX 2\n";
        for (int channel = 1; channel < int(std::size(kFilesOfChannel)); ++channel)
            for (int i = 0; i < kFilesOfChannel[channel]; ++i) {
                const QString name = recordName(channel, kBase.addSecs(2 * i));
                QVERIFY(::link(QFile::encodeName(one).constData(), QFile::encodeName(block + "/" + name).constData()) == 0);
                cache += name.toUtf8() + "\t188 " + QByteArray::number(mtimeNs) + " 1 2000 4 0 64 48 10 20 64\n";
            }
        writeFile(block + "/.kestoindex", cache);
        LumoSRSetStorageConfig(QFile::encodeName(m_dir.path() + "/kestostorage.ini").constData());
        // A busy machine may stretch reading a record file past the engine's deadline.
        LumoSRSetProbeTimeout(vt::Patience(LUMOSR_DEFAULT_PROBE_TIMEOUT_MS));
        QCOMPARE(LumoSRInitialize(nullptr), 0);
        QCOMPARE(LumoSRStart(0), 0);
        // A search waits for the engine's first reading of its disks (slow on a busy machine).
        int rc = LUMOSR_ERR_TIMEOUT;
        QElapsedTimer waited;
        waited.start();
        while (rc == LUMOSR_ERR_TIMEOUT && waited.elapsed() < vt::Patience(60000)) {
            ILumoFSSearchParam nothing(1);
            uint64_t cursor = 0;
            CLumoFileDescList none(1);
            rc = LumoSRSearchFiles(&nothing, &cursor, &none, 1);
        }
        QCOMPARE(rc, 0);
    }
    void cleanupTestCase() {
        LumoSRStop();
        LumoSRInvalidate();
    }

    // An empty answer is a search that found nothing: result 0 and an empty list, not a failure.
    // A found list is the engine's own, each file once, however many pages it took.
    void remoteSearch_data() {
        QTest::addColumn<quint64>("channels");
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QByteArray>("cuid");
        QTest::addColumn<int>("found");
        const QDateTime day = kBase.addDays(1);
        QTest::newRow("an unknown camera") << quint64(~0ull) << kBase << day << QByteArray("CAM-NONE") << 0;
        QTest::newRow("a time with no record") << quint64(~0ull) << kBase.addYears(-1) << day.addYears(-1)
                                               << QByteArray() << 0;
        QTest::newRow("a camera with one file") << quint64(~0ull) << kBase << day << QByteArray("CAM-1") << 1;
        QTest::newRow("one file") << quint64(1) << kBase << day << QByteArray() << 1;
        QTest::newRow("exactly one page") << quint64(2) << kBase << day << QByteArray() << kPage;
        QTest::newRow("a camera with exactly one page") << quint64(~0ull) << kBase << day << QByteArray("CAM-2")
                                                         << kPage;
        QTest::newRow("one page and one file") << quint64(4) << kBase << day << QByteArray() << kPage + 1;
        QTest::newRow("one file short of a page") << quint64(8) << kBase << day << QByteArray() << kPage - 1;
        QTest::newRow("the last file of a page, alone")
            << quint64(2) << kBase.addSecs(2 * (kPage - 1) + 1) << day << QByteArray() << 1;
    }
    void remoteSearch() {
        QFETCH(quint64, channels);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QByteArray, cuid);
        QFETCH(int, found);
        const ILumoFSSearchParam p = param(channels, from, to, cuid);
        IVantelList* remote = nullptr;
        const QByteArray url = "lumofs://127.0.0.1:" + QByteArray::number(LumoSRGetPort()) + "/media";
        const int rc = LumoSRGetFileInfo(url.constData(), &p, &remote, vt::Patience(10000));
        int reason = 0;
        CLumoString detail;
        LumoSRGetLastError(&reason, &detail);
        QVERIFY2(rc == 0, qPrintable(QStringLiteral("result %1, reason %2: %3").arg(rc).arg(reason).arg(detail.GetBuffer())));
        QVERIFY(remote);
        const QStringList names = namesOf(remote);
        remote->Release();
        QCOMPARE(names.size(), found);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), found);
        IVantelList* local = nullptr;
        QCOMPARE(LumoSRGetFileInfo(nullptr, &p, &local, vt::Patience(10000)), 0);
        QCOMPARE(names, namesOf(local));
        local->Release();
    }

    // The recorder looks one file past a page: a full last page says no more is to come, and the
    // next page is asked for only when there is one.
    void fullLastPageSaysNoMore_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("more");
        QTest::newRow("one file, a page of one") << 1 << 1 << false;
        QTest::newRow("a page's files, a page") << 2 << kPage << false;
        QTest::newRow("a page and one, a page") << 3 << kPage << true;
        QTest::newRow("a page's files, a page of one less") << 2 << kPage - 1 << true;
    }
    void fullLastPageSaysNoMore() {
        QFETCH(int, channel);
        QFETCH(int, max);
        QFETCH(bool, more);
        QJsonObject request = kesto::wire::SearchParamToJson(param(1ull << (channel - 1), kBase, kBase.addDays(1), {}));
        request.insert("max", max);
        const QByteArray body = kesto::wire::Compact(request);
        const HttpAnswer a = RawHttp(LumoSRGetPort(), Request("POST", "/api/v1/search", body));
        QVERIFY2(a.status == 200, a.body.left(400).constData());
        const QJsonObject o = a.json();
        QCOMPARE(o.value("files").toArray().size(), std::min(max, kFilesOfChannel[channel]));
        QCOMPARE(o.value("more").toBool(!more), more);
    }

private:
    static void writeFile(const QString& path, const QByteArray& data) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestRemoteSearch)
#include "tst_remotesearch.moc"
