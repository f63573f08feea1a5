// The six storage table models over real engine rows, and their text helpers.
#include <QAbstractItemModelTester>
#include <QTranslator>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "LumoSRecord/LumoSRecord.h"
#include "models/storagetext.h"
#include "models/vmrmodels.h"

namespace {

using ModelPtr = std::unique_ptr<VantelTableDataModel>;

// A model watched by the item-model tester for the whole test.
struct Watched {
    // Declared before the tester so that, with members destroyed in reverse order, the tester is
    // destroyed first and never outlives the model it watches.
    ModelPtr model;
    // Fatal mode makes any break of the item-model contract (bad row counts, index parents,
    // signals during resets) abort the test at once rather than only logging it.
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Takes ownership of m, so a model made here must not also be deleted elsewhere.
    explicit Watched(VantelTableDataModel* m)
        : model(m),
          tester(new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::Fatal)) {}
    // Shows the rows and releases the list, as the main window does.
    void show(IVantelList* list) {
        // Clears first so rows from an earlier show do not remain; in diskModels the second show
        // leaves only the terabyte disk at row 0.
        model->Clear(true);
        model->SetupModelData(list);
        // The models keep their own references to the rows (the ref-count test checks this), so
        // the list can go as soon as the data is set up.
        list->Release();
    }
    // Reads the display role, the role every assertion below compares against.
    QVariant cell(int row, int col) const { return model->index(row, col).data(); }
};

// Builds a list from freshly created rows; per the ref-count test, the list's Release drops the
// creation reference, so afterwards the rows live only through references others took.
IVantelList* listOf(std::initializer_list<IVantelData*> rows) {
    IVantelList* list = IVantelList::CreateObject();
    for (IVantelData* r : rows) list->Add(r, false, false);
    return list;
}

// Sizes are in KB, total then used; the models show them as used/total divided by 1024. The short
// name fills the name column and the path (SetName) fills the status model's path column.
IKestoDiskInfo* disk(int id, const char* shortName, qint64 totalKB, qint64 usedKB, quint32 state,
                     quint32 type, const char* path) {
    IKestoDiskInfo* d = IKestoDiskInfo::CreateObject();
    d->SetID(id);
    CLumoFSDiskInfo* i = d->GetInfo();
    i->SetShortName(shortName);
    i->SetName(path);
    i->SetSpace(totalKB, usedKB);
    i->SetState(state);
    i->SetType(type);
    return d;
}

// Each field is narrowed to its struct width by the casts, so values past 16 bits (or 8 for
// codecs) would wrap before the model sees them.
IKestoStreamInfo* stream(int id, int mode, int video, int audio, int w, int h, int fps, int kbps) {
    IKestoStreamInfo* s = IKestoStreamInfo::CreateObject();
    s->SetID(id);
    tag_STMDATA* d = s->GetData();
    d->recordMode = static_cast<uint16_t>(mode);
    d->videoCodec = static_cast<uint8_t>(video);
    d->audioCodec = static_cast<uint8_t>(audio);
    d->width = static_cast<uint16_t>(w);
    d->height = static_cast<uint16_t>(h);
    d->frameRate = static_cast<uint16_t>(fps);
    d->bitRateKbps = kbps;
    return s;
}

// In channelModel the channel's rate and status cells combine its streams: rates 2048 and 512 give
// "2560Kbps", record modes 16 and 2 give 18, and a channel with no streams gives "0Kbps" and 0.
IKestoChanInfo* channel(int id, const char* cuid, const char* name,
                        std::initializer_list<IKestoStreamInfo*> streams) {
    IKestoChanInfo* c = IKestoChanInfo::CreateObject();
    c->SetID(id);
    c->SetCUID(cuid);
    c->SetName(name);
    for (IKestoStreamInfo* s : streams) c->AddStream(s);
    return c;
}

// Builds a time field by field; milliseconds default to 0, which the model prints as ".000".
CLumoTime timeOf(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    CLumoTime t;
    t.SetYear(y);
    t.SetMonth(mo);
    t.SetDay(d);
    t.SetHour(h);
    t.SetMinute(mi);
    t.SetSecond(s);
    t.SetMS(ms);
    return t;
}

// Fixed field values the block test expects: IDB 2 is shown as 3 and IDD 0 as disk 1 (each plus
// one), while used time 3233, 12 files and 80825 frames come out unchanged.
IKestoBlockInfo* block(int idb, int idd, quint32 state, int clusters) {
    IKestoBlockInfo* b = IKestoBlockInfo::CreateObject();
    CLumoFSBlockInfo* i = b->GetInfo();
    i->SetIDB(idb);
    i->SetIDD(idd);
    i->SetState(state);
    i->SetClusterUsed(clusters);
    i->SetCUID("cam-7");
    i->SetMediaType(1);
    i->SetIDS(1);
    i->SetRecType(1);
    i->SetTimeS(timeOf(2024, 3, 4, 5, 6, 7, 8));
    i->SetTimeE(timeOf(2024, 3, 4, 6, 0, 0, 0));
    i->SetUsedTime(3233);
    i->SetFileNum(12);
    i->SetFrameNum(80825);
    return b;
}

// The model prints msStart and msEnd as the millisecond part of the times (".123" and ".045").
// When size is 0xFFFFFFFF and size64 is given, as in the over-4 GiB test, the size cell follows
// size64.
IKestoFileInfoAV* file(int id, quint32 size, quint64 size64 = 0) {
    IKestoFileInfoAV* f = IKestoFileInfoAV::CreateObject();
    f->SetID(id);
    tag_LUMOFILEAVINFO* i = f->GetInfo();
    i->videoCodec = 1;
    i->audioCodec = 0;
    i->width = 1920;
    i->height = 1080;
    i->timeStart = timeOf(2024, 5, 6, 7, 8, 9).ToPacked();
    i->timeEnd = timeOf(2024, 5, 6, 7, 18, 9).ToPacked();
    i->msStart = 123;
    i->msEnd = 45;
    i->size = size;
    i->size64 = size64;
    i->recordType = 0;
    std::strcpy(i->cuid, "cam-01");
    f->SetFileName("/srv/rec/disk1/block003/0001.dav");
    return f;
}

// Answers a few keys in another language, to see cells follow a language change.
class FakeTranslator : public QTranslator {
public:
    // Returning a null QString means "not translated", so Qt falls back to the source key; only
    // the three keys in context QObject change.
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "QObject") return QString();
        if (QByteArray(source) == "K0435_MainStream") return QStringLiteral("Hauptstrom");
        if (QByteArray(source) == "K3732_ScheduleRecord") return QStringLiteral("Zeitplan");
        if (QByteArray(source) == "K3711_DiskNo") return QStringLiteral("Platte");
        return QString();
    }
    // Nothing is loaded from a file, so without this override the base class would report the
    // translator as empty.
    bool isEmpty() const override { return false; }
};

}  // namespace

// Data-driven slots come in pairs: each name_data slot fills a table and the slot of the same name
// runs once per row of it.
class TestStorageModels : public QObject {
    Q_OBJECT
private slots:
    void fileSizeText_data();
    void fileSizeText();
    void codecText_data();
    void codecText();
    void headerLabels_data();
    void headerLabels();
    void diskModels();
    void diskListSharedByBothModelsOutlivesTheCaller();
    void channelModel();
    void channelModelShowsEmptyRowsForOtherObjects();
    void streamModel_data();
    void streamModel();
    void blockModel_data();
    void blockModel();
    void blockModelNamesItsDisk();
    void recordFileModel();
    void recordFileTypes_data();
    void recordFileTypes();
    void recordFileSizeOver4GiBAndUnterminatedCuid();
    void sortingMapsBackToTheRowObject();
    void keyCellsFollowTheLanguage();
};

// Per these rows, the unit switches at 1024, 2^20 and 2^30 bytes, but the figure is divided by
// 1000, 10^6 and 10^9 with three decimals, right-aligned to seven characters before the unit. So
// 1024 gives "  1.024KB", 1048575 still gives "1048.575KB", 99 999 999 rounds to "100.000MB", and
// 2 TiB stays in GB as "2199.023GB", with nothing cut off when the figure is wider.
void TestStorageModels::fileSizeText_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << quint64(0) << "  0.000B";
    QTest::newRow("1023") << quint64(1023) << "1023.000B";
    QTest::newRow("1024") << quint64(1024) << "  1.024KB";
    QTest::newRow("12345") << quint64(12345) << " 12.345KB";
    QTest::newRow("150000") << quint64(150000) << "150.000KB";
    QTest::newRow("2^20-1") << quint64(1048575) << "1048.575KB";
    QTest::newRow("2^20") << quint64(1048576) << "  1.049MB";
    QTest::newRow("99 999 999") << quint64(99999999) << "100.000MB";
    QTest::newRow("2^30") << quint64(1073741824) << "  1.074GB";
    QTest::newRow("2^32-1") << quint64(4294967295u) << "  4.295GB";
    QTest::newRow("5 GiB") << quint64(5368709120ull) << "  5.369GB";
    QTest::newRow("2 TiB") << quint64(2199023255552ull) << "2199.023GB";
}

// Runs once per row above, comparing the exact padded text, spaces included.
void TestStorageModels::fileSizeText() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(StorageText::FileSizeText(bytes), text);
}

// Per these rows, video code 1 names H264, 2 H265, 16 to 31 H264P and 32 to 47 H265P; anything
// else, 0 included, gives the fallback. A sound name is added after a slash only for PCMA and
// PCMU; other sound codes, such as 9, AAC, ADPCM or a video code, add nothing.
void TestStorageModels::codecText_data() {
    QTest::addColumn<int>("video");
    QTest::addColumn<int>("audio");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("text");
    QTest::newRow("H264") << 1 << 0 << "--"
                          << "H264";
    QTest::newRow("H265 PCMU") << 2 << 5 << "--"
                               << "H265/PCMU";
    QTest::newRow("16 H264P PCMA") << 16 << 4 << "--"
                                   << "H264P/PCMA";
    QTest::newRow("31 H264P, PCM not named") << 31 << 9 << "--"
                                             << "H264P";
    QTest::newRow("32 H265P") << 32 << 0 << "--"
                              << "H265P";
    QTest::newRow("47 H265P") << 47 << 0 << "N/A"
                              << "H265P";
    QTest::newRow("48 unknown") << 48 << 0 << "N/A"
                                << "N/A";
    QTest::newRow("15 unknown") << 15 << 0 << "--"
                                << "--";
    QTest::newRow("none with PCMA") << 0 << 4 << "N/A"
                                    << "N/A/PCMA";
    QTest::newRow("JPEG: the fallback") << int(LUMO_CODEC_JPEG) << 5 << "--"
                                        << "--/PCMU";
    QTest::newRow("MPEG-4 record with AAC: the fallback, no sound name")
        << int(LUMO_CODEC_MPEG4) << int(LUMO_CODEC_AAC) << "N/A"
        << "N/A";
    QTest::newRow("H264 with G.711 A-law") << 1 << int(LUMO_CODEC_PCMA) << "N/A"
                                           << "H264/PCMA";
    QTest::newRow("H264 with ADPCM") << 1 << int(LUMO_CODEC_ADPCM) << "N/A"
                                     << "H264";
    QTest::newRow("a video code as sound") << 1 << int(LUMO_CODEC_H265) << "N/A"
                                           << "H264";
}

// The fallback column shows the caller chooses the text for an unknown video code; the models use
// "--" and "N/A" in different places.
void TestStorageModels::codecText() {
    QFETCH(int, video);
    QFETCH(int, audio);
    QFETCH(QString, fallback);
    QFETCH(QString, text);
    QCOMPARE(StorageText::CodecText(video, audio, fallback), text);
}

// With no translator installed the labels come back as their raw keys, so the keys themselves are
// compared. Column 0 has an empty label for the check-box column, and the channel, stream and file
// models end with an empty column too.
void TestStorageModels::headerLabels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("disk") << "disk" << 5
                          << QStringList{"", "K3711_DiskNo", "K3715_DiskName", "K3712_DiskSpace",
                                         "K0474_Operattion"};
    QTest::newRow("disk status") << "status" << 8
                                 << QStringList{"",
                                                "K3711_DiskNo",
                                                "K3715_DiskName",
                                                "K3713_DiskStatus",
                                                "K3714_DiskType",
                                                "K0474_Operattion",
                                                "K3712_DiskSpace",
                                                "K3716_DiskPath"};
    QTest::newRow("channel") << "channel" << 8 << QStringList{"",
                                                              "K0478_Channel",
                                                              "K4763_CUID",
                                                              "K3725_ChnName",
                                                              "K0474_Operattion",
                                                              "K3734_BitRate",
                                                              "K3726_RecordStatus",
                                                              ""};
    QTest::newRow("stream") << "stream" << 10
                            << QStringList{"",
                                           "K4779_ID",
                                           "K0637_StreamType",
                                           "K3705_RecordType",
                                           "K3527_EncodeingFormat",
                                           "K3734_BitRate",
                                           "K3735_FPS",
                                           "K3702_Resolution",
                                           "K3726_RecordStatus",
                                           ""};
    QTest::newRow("block") << "block" << 14
                           << QStringList{"",
                                          "K4779_ID",
                                          "K3711_DiskNo",
                                          "K3724_BlockStatus",
                                          "K4763_CUID",
                                          "K3738_MediaType",
                                          "K0637_StreamType",
                                          "K0474_Operattion",
                                          "K3703_StartTime",
                                          "K3704_EndTime",
                                          "K3705_RecordType",
                                          "K3727_TotalTime",
                                          "K3728_FileNum",
                                          "K3729_FrameNum"};
    QTest::newRow("record file") << "file" << 12
                                 << QStringList{"",
                                                "K3526_SerialNumber",
                                                "K3703_StartTime",
                                                "K3704_EndTime",
                                                "K4763_CUID",
                                                "K3701_FileSize",
                                                "K3702_Resolution",
                                                "K3527_EncodeingFormat",
                                                "K0474_Operattion",
                                                "K3705_RecordType",
                                                "K3706_FileName",
                                                ""};
}

// Each model is built with a null first argument and no rows; it must still report its full column
// count and zero rows.
void TestStorageModels::headerLabels() {
    QFETCH(QString, model);
    QFETCH(int, columns);
    QFETCH(QStringList, labels);
    VantelTableDataModel* m = nullptr;
    if (model == "disk") m = new VMRDiskModel(nullptr, this);
    if (model == "status") m = new VMRDiskStatusModel(nullptr, this);
    if (model == "channel") m = new VMRChnModel(nullptr, this);
    if (model == "stream") m = new VMRStreamModel(nullptr, this);
    if (model == "block") m = new VMRBlockModel(nullptr, this);
    if (model == "file") m = new VMRRecordFileModel(nullptr, this);
    Watched w(m);
    QCOMPARE(w.model->columnCount(), columns);
    QCOMPARE(w.model->rowCount(), 0);
    for (int c = 0; c < columns; ++c) QCOMPARE(w.model->headerData(c, Qt::Horizontal).toString(), labels[c]);
}

// Both models are set up from one list before it is released, so they share the same row objects.
void TestStorageModels::diskModels() {
    Watched d(new VMRDiskModel(nullptr, nullptr));
    Watched s(new VMRDiskStatusModel(nullptr, nullptr));
    // 2 GiB of which 1 GiB used (KB); an unformatted disk with no space.
    IVantelList* list = listOf({disk(1, "D1", 2097152, 1048576, 0x1A, 3, "/srv/rec/disk1"),
                                disk(2, "", 0, 0, 0x1, 0, "/srv/rec/disk2")});
    d.model->SetupModelData(list);
    s.model->SetupModelData(list);
    list->Release();

    // The disk number comes back as an unsigned int; the type check matters because QVariant
    // equality alone would also accept an int 1.
    QCOMPARE(d.cell(0, 1), QVariant(1u));
    QCOMPARE(d.cell(0, 1).userType(), int(QMetaType::UInt));
    QCOMPARE(d.cell(0, 2).toString(), QString("D1"));
    // 1048576 KB used of 2097152 KB total, each divided by 1024, gives "1024/2048".
    QCOMPARE(d.cell(0, 3).toString(), QString("1024/2048"));
    QVERIFY(!d.cell(0, 0).isValid());
    QVERIFY(!d.cell(0, 4).isValid());
    // A disk with an empty short name shows an empty name cell, not a placeholder.
    QCOMPARE(d.cell(1, 2).toString(), QString());  // no short name: an empty name
    QCOMPARE(d.cell(1, 3).toString(), QString("0/0"));
    // Column 5 lies past the disk model's five columns, so asking for it directly gives an invalid
    // value.
    QVERIFY(!d.model->GetDisplayData(d.model->GetRowData(0), 5).isValid());

    QCOMPARE(s.cell(0, 1), QVariant(1u));
    QCOMPARE(s.cell(0, 2).toString(), QString("D1"));
    // The status model shows the state and type codes as raw unsigned numbers, not as text.
    QCOMPARE(s.cell(0, 3), QVariant(0x1Au));
    QCOMPARE(s.cell(0, 4), QVariant(3u));
    QVERIFY(!s.cell(0, 5).isValid());
    QCOMPARE(s.cell(0, 6).toString(), QString("1024/2048"));
    QCOMPARE(s.cell(0, 7).toString(), QString("/srv/rec/disk1"));

    // Terabyte disks (values in KB): no overflow of the text.
    IVantelList* big = listOf({disk(3, "T", qint64(16) << 30, qint64(15) << 30, 0x2, 0, "/big")});
    // Clears the two earlier rows, so row 0 is now the terabyte disk. 15<<30 KB used and 16<<30 KB
    // total, divided by 1024, give 15728640 and 16777216, which still fit the text.
    d.show(big);
    QCOMPARE(d.cell(0, 3).toString(), QString("15728640/16777216"));
    // Row check boxes ride on column 0.
    QCOMPARE(d.model->index(0, 0).data(1256), QVariant(false));
}

// Checks that two models showing the same row each hold it, and that clearing one leaves the other
// showing it.
void TestStorageModels::diskListSharedByBothModelsOutlivesTheCaller() {
    Watched d(new VMRDiskModel(nullptr, nullptr));
    Watched s(new VMRDiskStatusModel(nullptr, nullptr));
    IKestoDiskInfo* row = disk(4, "D4", 1024, 0, 0x2, 0, "/d4");
    IVantelList* list = listOf({row});
    // An extra reference of the test's own, so the row survives until the end and its count can be
    // read.
    row->AddRef();  // to watch the count
    d.model->SetupModelData(list);
    s.model->SetupModelData(list);
    list->Release();
    // Three: the test's reference plus one for each model. The list's hold went with its Release.
    QCOMPARE(row->GetRefCount(), 3);
    QCOMPARE(d.cell(0, 2).toString(), QString("D4"));
    QCOMPARE(s.cell(0, 7).toString(), QString("/d4"));
    // Clearing one model drops only that model's reference; the row is not freed while the other
    // model still shows it.
    d.model->Clear(true);
    QCOMPARE(s.cell(0, 2).toString(), QString("D4"));
    s.model->Clear(true);
    // Both models have let go, so only the test's reference is left, and the Release below drops
    // it.
    QCOMPARE(row->GetRefCount(), 1);
    row->Release();
}

// Column 6 must be a plain int, unlike the unsigned ID in column 1. Channel 2's rates 1024 and 256
// give "1280Kbps".
void TestStorageModels::channelModel() {
    Watched c(new VMRChnModel(nullptr, nullptr));
    c.show(listOf({channel(1, "cuid-1", "Gate",
                           {stream(1, 1, 1, 0, 1920, 1080, 25, 2048), stream(2, 0, 1, 0, 640, 480, 15, 512)}),
                   channel(2, "cuid-2", "Yard",
                           {stream(1, 16, 2, 4, 1280, 720, 25, 1024), stream(2, 2, 2, 4, 640, 360, 15, 256)}),
                   channel(3, "", "Empty", {})}));
    QCOMPARE(c.cell(0, 1), QVariant(1u));
    QCOMPARE(c.cell(0, 2).toString(), QString("cuid-1"));
    QCOMPARE(c.cell(0, 3).toString(), QString("Gate"));
    QVERIFY(!c.cell(0, 4).isValid());
    QCOMPARE(c.cell(0, 5).toString(), QString("2560Kbps"));
    QCOMPARE(c.cell(0, 6), QVariant(1));
    QCOMPARE(c.cell(0, 6).userType(), int(QMetaType::Int));
    QCOMPARE(c.cell(1, 5).toString(), QString("1280Kbps"));
    QCOMPARE(c.cell(1, 6), QVariant(18));
    QCOMPARE(c.cell(2, 5).toString(), QString("0Kbps"));
    QCOMPARE(c.cell(2, 6), QVariant(0));
    QVERIFY(!c.cell(0, 7).isValid());
}

// Rows of the wrong object type still count as rows but show nothing in any display column, though
// the check-box role on column 0 stays. GetDisplayData with a null row also gives an invalid value
// instead of failing.
void TestStorageModels::channelModelShowsEmptyRowsForOtherObjects() {
    Watched c(new VMRChnModel(nullptr, nullptr));
    Watched s(new VMRStreamModel(nullptr, nullptr));
    c.show(listOf({stream(1, 1, 1, 0, 1, 1, 1, 1), IVantelText::CreateObject("x")}));
    s.show(listOf({channel(1, "cuid", "n", {}), IVantelText::CreateObject("x")}));
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 8; ++col)
            QVERIFY2(!c.cell(row, col).isValid(), qPrintable(QString::number(col)));
        for (int col = 0; col < 10; ++col) QVERIFY(!s.cell(row, col).isValid());
        // The check box stays.
        QVERIFY(c.model->index(row, 0).data(1256).isValid());
    }
    QVERIFY(!c.model->GetDisplayData(nullptr, 1).isValid());
    QVERIFY(!s.model->GetDisplayData(nullptr, 1).isValid());
}

// Per these rows, column 2 names the stream from its ID (1 main, 2 sub, 3 third, other IDs "--"),
// and column 3 names the record mode (16 manual, 1 schedule, 2 event, other modes "--"). Mode 0
// means not recording and turns columns 2 to 7 into dashes whatever the codec, except the stream
// name. Column 8 always shows the raw mode as an int.
void TestStorageModels::streamModel_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("video");
    QTest::addColumn<int>("audio");
    QTest::addColumn<QVariantList>("cells");  // columns 1 to 8
    QTest::newRow("main, manual, H265/PCMA")
        << 1 << 16 << 2 << 4
        << QVariantList{
               1u, "K0435_MainStream", "K3731_ManualRecord", "H265/PCMA", "4096Kbps", 25, "1920X1080", 16};
    QTest::newRow("sub, schedule")
        << 2 << 1 << 1 << 0
        << QVariantList{2u, "K0436_SubStream", "K3732_ScheduleRecord", "H264", "4096Kbps", 25, "1920X1080",
                        1};
    QTest::newRow("third, event, unknown codec")
        << 3 << 2 << 99 << 5
        << QVariantList{3u, "K0642_ThirdStream", "K3733_EventRecord", "--/PCMU", "4096Kbps", 25, "1920X1080",
                        2};
    QTest::newRow("not recording shows dashes whatever the codec")
        << 1 << 0 << 2 << 4 << QVariantList{1u, "K0435_MainStream", "--", "--", "--", "--", "--", 0};
    QTest::newRow("stream 4, unknown mode")
        << 4 << 3 << 1 << 0 << QVariantList{4u, "--", "--", "H264", "4096Kbps", 25, "1920X1080", 3};
}

// Every stream shares 1920x1080, 25 fps and 4096 kbps, so only ID, mode and codecs vary between
// rows.
void TestStorageModels::streamModel() {
    QFETCH(int, id);
    QFETCH(int, mode);
    QFETCH(int, video);
    QFETCH(int, audio);
    QFETCH(QVariantList, cells);
    Watched s(new VMRStreamModel(nullptr, nullptr));
    s.show(listOf({stream(id, mode, video, audio, 1920, 1080, 25, 4096)}));
    QVERIFY(!s.cell(0, 0).isValid());
    for (int col = 1; col <= 8; ++col) {
        const QVariant v = s.cell(0, col);
        QCOMPARE(v, cells[col - 1]);
        // QVariant compares numbers across types, so 25 as an unsigned value would also pass the
        // QCOMPARE; this checks that the int columns really are int.
        if (cells[col - 1].userType() == QMetaType::Int) QCOMPARE(v.userType(), int(QMetaType::Int));
    }
    QVERIFY(!s.cell(0, 9).isValid());
}

// Per these rows, a block counts as in use when its state is 0x10 or 0x13, or when it has used
// clusters; state 0 with no clusters is not. The stream cell maps IDS 0 to main, 2 to third and 3
// to "K4780_--". Only record type 1 names a record type (schedule); 0 and 4 give no value.
void TestStorageModels::blockModel_data() {
    QTest::addColumn<uint>("state");
    QTest::addColumn<int>("clusters");
    QTest::addColumn<int>("ids");
    QTest::addColumn<int>("recType");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<QString>("streamText");
    QTest::addColumn<QVariant>("recordType");
    QTest::newRow("not in use") << 0u << 0 << 1 << 1 << false << "" << QVariant();
    QTest::newRow("in use by its state")
        << 0x10u << 0 << 0 << 1 << true << "K0435_MainStream" << QVariant("K3732_ScheduleRecord");
    QTest::newRow("in use by its clusters")
        << 0x0u << 128 << 2 << 0 << true << "K0642_ThirdStream" << QVariant();
    QTest::newRow("stream code 3") << 0x13u << 256 << 3 << 4 << true << "K4780_--" << QVariant();
}

// The "always shown" cells do not depend on the table row. The state and cluster count are printed
// in decimal as "state/clusters", so 0x13 and 256 give "19/256".
void TestStorageModels::blockModel() {
    QFETCH(uint, state);
    QFETCH(int, clusters);
    QFETCH(int, ids);
    QFETCH(int, recType);
    QFETCH(bool, inUse);
    QFETCH(QString, streamText);
    QFETCH(QVariant, recordType);
    Watched b(new VMRBlockModel(nullptr, nullptr));
    IKestoBlockInfo* row = block(2, 0, state, clusters);
    // Overrides the IDS and record type that block() set, before the model sees the row.
    row->GetInfo()->SetIDS(static_cast<uint8_t>(ids));
    row->GetInfo()->SetRecType(static_cast<uint16_t>(recType));
    b.show(listOf({row}));

    // Always shown.
    QCOMPARE(b.cell(0, 1), QVariant(3u));
    QCOMPARE(b.cell(0, 2), QVariant(1u));
    QCOMPARE(b.cell(0, 3).toString(), QString("%1/%2").arg(state).arg(clusters));
    QCOMPARE(b.cell(0, 4).toString(), QString("cam-7"));
    QVERIFY(!b.cell(0, 7).isValid());
    QCOMPARE(b.cell(0, 11), QVariant(3233u));
    QCOMPARE(b.cell(0, 12), QVariant(12));
    QCOMPARE(b.cell(0, 13), QVariant(80825u));
    // Only for a block in use.
    QCOMPARE(b.cell(0, 5).isValid(), inUse);
    QCOMPARE(b.cell(0, 6).isValid(), inUse);
    QCOMPARE(b.cell(0, 8).isValid(), inUse);
    QCOMPARE(b.cell(0, 9).isValid(), inUse);
    QCOMPARE(b.cell(0, 10), recordType);
    if (inUse) {
        QCOMPARE(b.cell(0, 5), QVariant(1u));
        QCOMPARE(b.cell(0, 6).toString(), streamText);
        QCOMPARE(b.cell(0, 8).toString(), QString("2024-03-04 05:06:07.008"));
        QCOMPARE(b.cell(0, 9).toString(), QString("2024-03-04 06:00:00.000"));
    }
}

// The disk column names the disk the blocks were read from (its settings number; numbers may
// have gaps), not the disk's position among the engine's disks.
void TestStorageModels::blockModelNamesItsDisk() {
    // Kept as the concrete type because SetDiskId is reached through it, while Watched holds only
    // the base pointer.
    auto* model = new VMRBlockModel(nullptr, nullptr);
    Watched b(model);
    IKestoBlockInfo* row = block(2, 0, 0x10u, 16);
    // IDD is a position among the engine's disks, counted from 0.
    row->GetInfo()->SetIDD(1);  // the second disk of [disk1] and [disk3]
    b.show(listOf({row}));
    // Until a disk ID is given, the column shows IDD + 1, so position 1 reads as 2.
    QCOMPARE(b.cell(0, 2), QVariant(2u));  // nothing said yet: the position + 1
    // Takes effect on the next read without setting up the rows again.
    model->SetDiskId(3);
    QCOMPARE(b.cell(0, 2), QVariant(3u));
}

// The second row has its resolution and codecs changed to check padding and the "N/A" fallback.
void TestStorageModels::recordFileModel() {
    Watched f(new VMRRecordFileModel(nullptr, nullptr));
    IKestoFileInfoAV* small = file(2, 1024);
    small->GetInfo()->width = 640;
    small->GetInfo()->height = 480;
    small->GetInfo()->videoCodec = 0;
    small->GetInfo()->audioCodec = 4;
    f.show(listOf({file(1, 1048576), small}));

    QCOMPARE(f.cell(0, 1), QVariant(1u));
    QCOMPARE(f.cell(0, 2).toString(), QString("2024-05-06 07:08:09.123"));
    QCOMPARE(f.cell(0, 3).toString(), QString("2024-05-06 07:18:09.045"));
    QCOMPARE(f.cell(0, 4).toString(), QString("cam-01"));
    // 1048576 bytes is past 2^20, so it is shown as 1.048576 MB, rounded to "  1.049MB".
    QCOMPARE(f.cell(0, 5).toString(), QString("  1.049MB"));
    QCOMPARE(f.cell(0, 6).toString(), QString("1920X1080"));
    QCOMPARE(f.cell(0, 7).toString(), QString("H264"));
    QVERIFY(!f.cell(0, 8).isValid());
    QCOMPARE(f.cell(0, 9).toString(), QString("K3732_ScheduleRecord"));
    QCOMPARE(f.cell(0, 10).toString(), QString("/srv/rec/disk1/block003/0001.dav"));
    QVERIFY(!f.cell(0, 11).isValid());

    QCOMPARE(f.cell(1, 5).toString(), QString("  1.024KB"));
    // Width and height are each right-aligned to four characters, so 640 and 480 become " 640X
    // 480".
    QCOMPARE(f.cell(1, 6).toString(), QString(" 640X 480"));
    // Video code 0 is unknown, so this model's "N/A" fallback appears, followed by the PCMA name
    // for sound code 4.
    QCOMPARE(f.cell(1, 7).toString(), QString("N/A/PCMA"));
}

// Per these rows, file record type 0 is schedule, 1 event and 4 manual; any other value, up to the
// 16-bit maximum, is shown as the bare number.
void TestStorageModels::recordFileTypes_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("cell");
    QTest::newRow("schedule") << 0 << QVariant("K3732_ScheduleRecord");
    QTest::newRow("event") << 1 << QVariant("K3733_EventRecord");
    QTest::newRow("manual") << 4 << QVariant("K3731_ManualRecord");
    QTest::newRow("2 is shown as the number") << 2 << QVariant(2);
    QTest::newRow("65535 is shown as the number") << 65535 << QVariant(65535);
}

void TestStorageModels::recordFileTypes() {
    QFETCH(int, type);
    QFETCH(QVariant, cell);
    Watched f(new VMRRecordFileModel(nullptr, nullptr));
    IKestoFileInfoAV* row = file(1, 0);
    row->GetInfo()->recordType = static_cast<uint16_t>(type);
    f.show(listOf({row}));
    QCOMPARE(f.cell(0, 9), cell);
    // A number must come back as an int and a name as a string; the type check stops an unsigned
    // or text "2" from passing.
    QCOMPARE(f.cell(0, 9).userType(), cell.userType());
}

// 0xFFFFFFFF in the 32-bit size with 5 GiB in size64 shows 5368709120 bytes, "  5.369GB", not
// 4.295GB.
void TestStorageModels::recordFileSizeOver4GiBAndUnterminatedCuid() {
    Watched f(new VMRRecordFileModel(nullptr, nullptr));
    IKestoFileInfoAV* big = file(1, 0xFFFFFFFFu, 5368709120ull);
    IKestoFileInfoAV* noNul = file(2, 10);
    // Fills the whole cuid field with no terminating NUL; the model still stops at the field's
    // end, giving exactly 64 characters.
    std::memset(noNul->GetInfo()->cuid, 'x', sizeof noNul->GetInfo()->cuid);
    f.show(listOf({big, noNul}));
    QCOMPARE(f.cell(0, 5).toString(), QString("  5.369GB"));
    QCOMPARE(f.cell(1, 4).toString(), QString(64, QLatin1Char('x')));
    // Ten bytes is below 1024, so it stays in bytes as " 10.000B".
    QCOMPARE(f.cell(1, 5).toString(), QString(" 10.000B"));
}

// GetRowData takes a row as it is shown after sorting and gives back the object there;
// GetSourceRow gives the row's position in the order the list was set up.
void TestStorageModels::sortingMapsBackToTheRowObject() {
    Watched f(new VMRRecordFileModel(nullptr, nullptr));
    IKestoFileInfoAV* a = file(1, 2048);
    IKestoFileInfoAV* b = file(2, 1000);
    IKestoFileInfoAV* c = file(3, 0xFFFFFFFFu, 5368709120ull);
    IKestoFileInfoAV* d = file(4, 1048576);
    f.show(listOf({a, b, c, d}));
    // By bytes, not by the text ("  1.049MB" would sort before "  2.048KB").
    f.model->sort(5, Qt::AscendingOrder);
    QCOMPARE(f.model->GetRowData(0), static_cast<IVantelData*>(b));
    QCOMPARE(f.model->GetRowData(1), static_cast<IVantelData*>(a));
    QCOMPARE(f.model->GetRowData(2), static_cast<IVantelData*>(d));
    QCOMPARE(f.model->GetRowData(3), static_cast<IVantelData*>(c));
    // c was set up third, so shown row 3 maps back to source row 2.
    QCOMPARE(f.model->GetSourceRow(3), 2);

    // The disk the operator points at after sorting by number is the one shown there.
    Watched dm(new VMRDiskModel(nullptr, nullptr));
    dm.show(listOf(
        {disk(1, "one", 0, 0, 0, 0, ""), disk(2, "two", 0, 0, 0, 0, ""), disk(3, "three", 0, 0, 0, 0, "")}));
    // Descending by disk number puts ID 3, set up third, first.
    dm.model->sort(1, Qt::DescendingOrder);
    QCOMPARE(dm.cell(0, 2).toString(), QString("three"));
    auto* chosen = dynamic_cast<IKestoDiskInfo*>(dm.model->GetRowData(0));
    QVERIFY(chosen);
    QCOMPARE(chosen->GetID(), int64_t(3));
    QCOMPARE(dm.model->GetSourceRow(0), 2);
}

// Display cells are translated each time they are read, so they change as soon as a translator is
// installed. Header labels are stored, so they change only when set again.
void TestStorageModels::keyCellsFollowTheLanguage() {
    Watched s(new VMRStreamModel(nullptr, nullptr));
    Watched d(new VMRDiskModel(nullptr, nullptr));
    s.show(listOf({stream(1, 1, 1, 0, 1, 1, 1, 1)}));
    QCOMPARE(s.cell(0, 2).toString(), QString("K0435_MainStream"));
    FakeTranslator tr;
    // Installed on the application, so every tr lookup the models make goes through it until it is
    // removed.
    QCoreApplication::installTranslator(&tr);
    // Cells follow at once; labels when the window sets them again.
    QCOMPARE(s.cell(0, 2).toString(), QString("Hauptstrom"));
    QCOMPARE(s.cell(0, 3).toString(), QString("Zeitplan"));
    // The rate cell is built from a number and a unit, not a key, so it does not change with the
    // language.
    QCOMPARE(s.cell(0, 5).toString(), QString("1Kbps"));
    QCOMPARE(d.model->headerData(1, Qt::Horizontal).toString(), QString("K3711_DiskNo"));
    // Setting the labels again is what makes the header pick up the new language.
    d.model->SetHeaderLabels(VMRDiskModel::HeaderLabels());
    QCOMPARE(d.model->headerData(1, Qt::Horizontal).toString(), QString("Platte"));
    // Removed before tr leaves scope; otherwise the application would keep a pointer to a
    // destroyed translator.
    QCoreApplication::removeTranslator(&tr);
    QCOMPARE(s.cell(0, 2).toString(), QString("K0435_MainStream"));
}

// QTEST_MAIN creates the application object that installTranslator needs. The moc include is
// needed because the Q_OBJECT test class is declared in this .cpp file.
QTEST_MAIN(TestStorageModels)
#include "tst_storagemodels.moc"
