// The record-server page against a real recording engine serving its HTTP API on a free port,
// over a temporary storage made at test time (three formatted disks with small generated records
// on channels 2 and 40, one disk holding someone else's files): the page is bound to the
// recorder's URL through the client's device list. What the tables show; formats and block loads
// of the disk the operator chose in a re-sorted table; failures told with the recorder's reason;
// the search of every channel, playback, and a whole record's download in the format and into the
// folder chosen in the clip dialog; an unreachable recorder.
#include <QtNetwork>
#include <QtTest>
#include <QtWidgets>
#include "testsupport.h"

#include "../consoletesthome.h"
#include "LumoCClient/LumoCClient.h"
#include "LumoCore/LumoCore.h"
#include "LumoSRecord/LumoSRecord.h"
#include "VantelInfraAPI/busyloading.h"
#include "VantelInfraAPI/tableheaderview.h"
#include "VantelInfraAPI/testseams.h"
#include "VantelInfraAPI/vanteltabledelegate.h"
#include "VantelInfraAPI/vantelutility.h"
#include "lumoc/playback/downloaddialog.h"
#include "lumoc/playback/downloadrecmanager.h"
#include "lumoc/playback/lumocplayer.h"
#include "lumoc/playback/playerwidget.h"
#include "lumoc/playback/recordclipdialog.h"
#include "models/vmrmodels.h"
#include "pagerecordserverconfig.h"
#include "storagetestsupport.h"

namespace {

QString recordName(int channel, int stream, const QDateTime& start) {
    return QStringLiteral("c%1_s%2_r0_%3.dav")
        .arg(channel, 2, 10, QLatin1Char('0'))
        .arg(stream)
        .arg(start.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

}  // namespace

class TestPageRecordServerConfig : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_clip, m_log;
    QScopedPointer<QTemporaryDir> m_storage;
    QPointer<PageRecordServerConfig> m_page;
    QDateTime m_base;
    bool m_media = false;

    QString disk(int n) const { return m_storage->path() + QStringLiteral("/d%1").arg(n); }
    QString block(int n, int b) const {
        return disk(n) + QStringLiteral("/blk%1").arg(b, 5, 10, QLatin1Char('0'));
    }
    void writeFile(const QString& path, const QByteArray& data) { storagetest::WriteFile(path, data); }
    void place(int diskNo, int blk, int channel, int stream, const QDateTime& start) {
        QDir().mkpath(block(diskNo, blk));
        QVERIFY(
            QFile::copy(m_clip, block(diskNo, blk) + QLatin1Char('/') + recordName(channel, stream, start)));
    }
    bool formatted(int diskNo) const {
        return QFile::exists(disk(diskNo) + QStringLiteral("/kestodisk.marker")) &&
               QDir(disk(diskNo)).entryList({QStringLiteral("blk*")}, QDir::Dirs).isEmpty();
    }
    QString recorderUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(LumoSRGetPort()); }

    QStringList logLines(const QString& kind) { return storagetest::LogLines(m_log, kind); }

    // A page bound to the recorder at `url`, as KestoPages opens it.
    PageRecordServerConfig* open(const QString& url) {
        m_page = storagetest::OpenRecorderPage(url);
        return m_page;
    }
    void settle() {
        if (!QTest::qWaitFor([this]() { return !m_page->IsRefreshing(); }, 15000))
            qWarning("reads did not end");
    }
    static QList<qint64> ids(const VantelDataModel* model) { return storagetest::Ids(model); }
    void clickAction(QTableView* view, int row, int column, int action) {
        storagetest::ClickAction(view, row, column, action);
    }
    // Searches every camera of the form's stream and waits for the answer.
    void search(PageRecordServerConfig* page) {
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_cmb_cuid->setCurrentIndex(-1);
        ui.m_cmb_cuid->setEditText(QString());
        QTest::mouseClick(ui.m_button_search, Qt::LeftButton);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        VT_REQUIRE(vt::HaveTool(QStringLiteral("ffmpeg")), "the ffmpeg tool is needed");
        QVERIFY(!consoletest::MakeProgramDir(m_dir).isEmpty());
        const QString bin = qEnvironmentVariable("VANTEL_BIN_DIR");
        QVERIFY(QResource::registerResource(bin + QStringLiteral("/vantelres.xdll")));
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("VANTEL_LOG_DIR", m_dir.filePath(QStringLiteral("logs")).toLocal8Bit());
        LumoCConfiguration::GetLumoCConfig()->SetFilePath(m_dir.filePath(QStringLiteral("lumoc.ini")));

        m_clip = m_dir.filePath(QStringLiteral("clip.dav"));
        QVERIFY(storagetest::MakeClip(m_clip));
        m_media = storagetest::MediaCanPlay();
        m_base = QDateTime::currentDateTime().addDays(-1);
        m_base.setTime(QTime(m_base.time().hour(), 0, 0));
        // Workers run on their own threads, as in the program.
        INFRA::TestSeams::SetBusySynchronous(false);
    }

    void init() {
        // Disks 1-3 formatted with records, disk 4 holds someone else's file.
        m_storage.reset(new QTemporaryDir(m_dir.filePath(QStringLiteral("storage-XXXXXX"))));
        QVERIFY(m_storage->isValid());
        for (int d : {1, 2, 3}) writeFile(disk(d) + QStringLiteral("/kestodisk.marker"), "KestoDisk 1\n");
        place(1, 0, 2, 0, m_base);
        place(1, 1, 40, 0, m_base.addSecs(600));
        place(2, 0, 2, 0, m_base.addSecs(1200));
        place(3, 0, 40, 1, m_base);
        writeFile(disk(4) + QStringLiteral("/notes.txt"), "not the engine's\n");
        QString ini = QStringLiteral("[storage]\nroot=.\nfreeSpaceFloorMB=0\nblockCapacityMB=16\n\n");
        const char* const names[] = {"zeta", "alpha", "mu", "foreign"};
        for (int i = 1; i <= 4; ++i)
            ini += QStringLiteral("[disk%1]\npath=d%1\nname=%2\n\n").arg(i).arg(QLatin1String(names[i - 1]));
        const char stream[] = "MPEG4 64x48 10 64 schedule";
        ini +=
            QStringLiteral("[channel2]\ncuid=CAM-2\nmain=%1\n\n[channel40]\ncuid=CAM-40\nmain=%1\nsub=%1\n\n")
                .arg(QLatin1String(stream));
        writeFile(m_storage->path() + QStringLiteral("/kestostorage.ini"), ini.toUtf8());
        LumoSRSetStorageConfig(
            (m_storage->path() + QStringLiteral("/kestostorage.ini")).toUtf8().constData());
        QCOMPARE(LumoSRInitialize(nullptr), 0);
        QCOMPARE(LumoSRStart(0), 0);
        // A search waits for the engine's reading of the disks: the tables then show them.
        ILumoFSSearchParam nothing(1);
        uint64_t cursor = 0;
        CLumoFileDescList none(1);
        QCOMPARE(LumoSRSearchFiles(&nothing, &cursor, &none, 1), 0);

        m_log = m_dir.filePath(
            QStringLiteral("ui-%1-%2.log")
                .arg(QTest::currentTestFunction(), QString(QTest::currentDataTag()).replace(' ', '_')));
        QFile::remove(m_log);
        INFRA::TestSeams::SetUiLogPath(m_log);
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("ok"));
        VantelUtility::initLanguage(QStringLiteral("English"));
    }

    void cleanup() {
        delete m_page;
        DownloadRecManager::Instance()->ClearTasks();
        RecordClipDialog::SetFolderChooser(nullptr);
        LumoSRStop();
    }

    void cleanupTestCase() {
        LumoSRInvalidate();
        // Notices still on screen go with their windows.
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- binding and tables -------------------------------------------------------------------

    // The page's signal and slots, in the order hosts and scripts address them.
    void metaObjectLayout() {
        const QStringList expected{"signalDownLoadStar",
                                   "OnGetBlockInfoReturn",
                                   "OnSearchReturn",
                                   "OnTimer",
                                   "OnDiskFormat",
                                   "OnDiskRefresh",
                                   "OnRecordFileSearch",
                                   "OnChnRefresh",
                                   "OnChnExport",
                                   "OnDiskStatusRefresh",
                                   "OnDiskStatusExport",
                                   "OnBlockRefresh",
                                   "OnBlockExport",
                                   "OnPlayback",
                                   "OnDownload",
                                   "OnActionTriggered",
                                   "OnItemCheckStateChange",
                                   "OnDiskHeaderCheckChange",
                                   "OnChnHeaderCheckChange",
                                   "OnStreamHeaderCheckChange",
                                   "OnDiskStatusHeaderCheckChange",
                                   "OnBlockHeaderCheckChange",
                                   "OnFileHeaderCheckChange"};
        const QMetaObject& mo = PageRecordServerConfig::staticMetaObject;
        QStringList names;
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) names << QString(mo.method(i).name());
        QCOMPARE(names, expected);
    }

    void setDeviceRefusesWhatIsNotADevice() {
        PageRecordServerConfig page;
        QCOMPARE(page.SetDevice(nullptr), -1);
        IVantelDataCHN* chn = IVantelDataCHN::CreateObject();
        QCOMPARE(page.SetDevice(chn), -4);
        chn->Release();
        QCOMPARE(page.GetTitle(), QString());
        CLumoString url;
        QVERIFY(page.GetDeviceUrl(&url) != 0);
        // Without a recorder the page says so once and asks no one.
        page.Init();
        QCOMPARE(
            logLines(QStringLiteral("messagebox")),
            QStringList{QStringLiteral("messagebox\tRecord server\tNo recorder is bound to this page.")});
        QVERIFY(!page.IsRefreshing());
        QCOMPARE(page.GetDiskModel()->GetRowCount(), 0);
    }

    void tablesShowTheRecorder() {
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        QCOMPARE(page->GetTitle(), QStringLiteral("Record server : 127.0.0.1:%1").arg(LumoSRGetPort()));
        CLumoString url;
        QCOMPARE(page->GetDeviceUrl(&url), 0);
        QCOMPARE(QString::fromUtf8(url.GetBuffer()), recorderUrl());
        QCOMPARE(ids(page->GetDiskModel()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(ids(page->GetDiskStatusModel()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(page->GetDiskModel()->index(1, 2).data().toString(), QStringLiteral("alpha"));
        QCOMPARE(ids(page->GetChnModel()), (QList<qint64>{2, 40}));
        QCOMPARE(ui.m_cmb_cuid->count(), 2);
        QCOMPARE(ui.m_listWidget->count(), 4);
        QCOMPARE(ui.stackedWidget->count(), 4);
        QCOMPARE(ui.stackedWidget->currentIndex(), 0);
        for (int i = 0; i < 4; ++i) QVERIFY(!ui.m_listWidget->item(i)->icon().isNull());
        QCOMPARE(ui.m_listWidget->item(3)->text(), QStringLiteral("Record search"));
        QVERIFY(ui.m_table_block_status->isColumnHidden(7));
        QCOMPARE(ui.m_cmb_stream->count(), 2);
        QCOMPARE(ui.m_cmb_stream->itemData(1).toInt(), 1);
        // The search form takes no time before the engine's first.
        QCOMPARE(ui.m_dateTimeEdit_stime->minimumDateTime(), QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        // The streams of channel 40: main and sub.
        clickAction(ui.m_table_channel, 1, 4, 0);
        QCOMPARE(page->GetStreamModel()->GetRowCount(), 2);
        QCOMPARE(ui.m_lbl_stream_status->text(), QStringLiteral("CUID : CAM-40"));
        // The stream table has no buttons, the record-file table two.
        QStyleOptionViewItem option;
        auto* streamDelegate = qobject_cast<VantelDelegate*>(ui.m_table_stream->itemDelegate());
        QVERIFY(!streamDelegate->GetIndexAction(option, page->GetStreamModel()->index(0, 9)));
        QVERIFY(logLines(QStringLiteral("messagebox")).isEmpty());
    }

    // ---- disks named by their engine number -----------------------------------------------------

    // The operator sorts the disk table by name and ticks the first row: that disk is formatted,
    // whatever its position in the engine's list.
    void resortedTableFormatsTheChosenDisk_data() {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("ticked, format button") << true;
        QTest::newRow("row button") << false;
    }
    void resortedTableFormatsTheChosenDisk() {
        QFETCH(bool, byButton);
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_table_vmr_disk->sortByColumn(2, Qt::AscendingOrder);  // alpha (2), foreign (4), mu (3), zeta (1)
        QCOMPARE(ids(page->GetDiskModel()), (QList<qint64>{2, 4, 3, 1}));
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("yes"));
        if (byButton) {
            page->GetDiskModel()->SetItemCheckState(2, true);  // "mu"
            page->OnItemCheckStateChange(ui.m_table_vmr_disk, page->GetDiskModel()->index(2, 0));
            QCOMPARE(page->GetHeader(ui.m_table_vmr_disk)->checkState(), Qt::PartiallyChecked);
            QTest::mouseClick(ui.m_button_format, Qt::LeftButton);
        } else {
            clickAction(ui.m_table_vmr_disk, 2, 4, 0);
        }
        QTRY_VERIFY(formatted(3));
        settle();
        QVERIFY(!formatted(1));
        QVERIFY(!formatted(2));
        QVERIFY(logLines(QStringLiteral("messagebox")).filter(QStringLiteral("could not")).isEmpty());
        // Answering No formats nothing.
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("no"));
        clickAction(ui.m_table_vmr_disk, 0, 4, 0);
        QTest::qWait(100);
        QVERIFY(!formatted(2));
    }

    void failedFormatIsTold() {
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        INFRA::TestSeams::SetScriptedReply(QStringLiteral("yes"));
        const int row = ids(page->GetDiskModel()).indexOf(4);
        clickAction(ui.m_table_vmr_disk, row, 4, 0);
        QTRY_VERIFY(
            !logLines(QStringLiteral("messagebox")).filter(QStringLiteral("not the engine")).isEmpty() ||
            !logLines(QStringLiteral("messagebox")).filter(disk(4)).isEmpty());
        QVERIFY(QFile::exists(disk(4) + QStringLiteral("/notes.txt")));
    }

    // Blocks of the disk chosen in a re-sorted disk-status table, followed through a refresh.
    void blocksOfTheChosenDisk() {
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_table_disk_status->sortByColumn(2, Qt::AscendingOrder);  // alpha, foreign, mu, zeta
        const QList<qint64> order = ids(page->GetDiskStatusModel());
        QCOMPARE(order, (QList<qint64>{2, 4, 3, 1}));
        const int row = order.indexOf(1);
        clickAction(ui.m_table_disk_status, row, 5, 0);
        QTRY_COMPARE(page->GetBlockModel()->GetRowCount(), 2);  // disk 1 holds two blocks
        QCOMPARE(page->GetBlockDiskId(), qint64(1));
        QCOMPARE(ui.m_lbl_block_status->text(), QStringLiteral("Disk no. : 1"));
        // Another order and a refresh: the blocks shown stay those of disk 1.
        ui.m_table_disk_status->sortByColumn(2, Qt::DescendingOrder);
        QTest::mouseClick(ui.m_btn_diskstatus_refresh, Qt::LeftButton);
        settle();
        QTest::mouseClick(ui.m_btn_block_refresh, Qt::LeftButton);
        QTRY_COMPARE(page->GetBlockModel()->GetRowCount(), 2);
        QCOMPARE(page->GetBlockDiskId(), qint64(1));
        QCOMPARE(ui.m_lbl_block_status->text(), QStringLiteral("Disk no. : 1"));
    }

    // ---- search, playback, download ---------------------------------------------------------------

    void searchFindsEveryChannelAndPlays() {
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_listWidget->setCurrentRow(3);
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 3);  // main stream: channels 2 and 40
        QStringList names;
        for (int r = 0; r < 3; ++r) names << page->GetRecordFileModel()->index(r, 10).data().toString();
        QVERIFY2(names.contains(recordName(40, 0, m_base.addSecs(600))), qPrintable(names.join(' ')));
        auto* row = dynamic_cast<IKestoFileInfoAV*>(page->GetRecordFileModel()->GetRowData(0));
        QVERIFY(QByteArray(row->GetURI()).startsWith("http://127.0.0.1:"));  // asked over the network
        // The sub stream of channel 40.
        ui.m_cmb_stream->setCurrentIndex(1);
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 1);
        QVERIFY(logLines(QStringLiteral("messagebox")).isEmpty());

        VT_REQUIRE(m_media, "the media library cannot play here");
        // The player opens the record on a worker: look until it plays (or give up after 15 s).
        int state = -1;
        bool modal = false;
        int ticks = 0;
        QTimer look;
        look.setInterval(100);
        connect(&look, &QTimer::timeout, this, [&]() {
            auto* dlg = qobject_cast<LumoCPlayer*>(QApplication::activeModalWidget());
            if (!dlg) return;
            modal = true;
            state = int(dlg->GetPlayerWidget()->GetState());
            if (state == int(PlayerWidget::StatePlaying) || ++ticks > 150) dlg->reject();
        });
        look.start();
        clickAction(ui.m_table_record_files, 0, 8, 0);
        look.stop();
        QVERIFY(modal);
        QCOMPARE(state, int(PlayerWidget::StatePlaying));
    }

    // A search the recorder answers with no file is an answer: the table stays empty and nothing
    // is told (the recorder's empty list is no failure to read).
    void searchThatFindsNothingIsNoFailure_data() {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<int>("yearsBack");
        QTest::newRow("a camera with no record") << "CAM-NONE" << 0;
        QTest::newRow("a time with no record") << "" << 5;
    }
    void searchThatFindsNothingIsNoFailure() {
        QFETCH(QString, camera);
        QFETCH(int, yearsBack);
        PageRecordServerConfig* page = open(recorderUrl());
        settle();
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_listWidget->setCurrentRow(3);
        // First a search that finds records, so that an empty answer has rows to clear.
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 3);
        QFile::remove(m_log);
        if (yearsBack) {
            ui.m_dateTimeEdit_stime->setDateTime(m_base.addYears(-yearsBack));
            ui.m_dateTimeEdit_etime->setDateTime(m_base.addYears(-yearsBack).addDays(1));
        }
        ui.m_cmb_cuid->setCurrentIndex(-1);
        ui.m_cmb_cuid->setEditText(camera);
        QTest::mouseClick(ui.m_button_search, Qt::LeftButton);
        // The search has run when the busy indicator is gone and the table was emptied for it.
        QTRY_VERIFY(!page->GetStorage()->IsSearching());
        QCOMPARE(page->GetRecordFileModel()->GetRowCount(), 0);
        QVERIFY2(logLines(QStringLiteral("messagebox")).isEmpty(),
                 qPrintable(logLines(QStringLiteral("messagebox")).join('\n')));
    }

    // At the size KestoPages opens the page with, and at the page's smallest, in both languages:
    // after a search the record table's row buttons show without a scroll to the right (their
    // column lies in the table's view, wide enough for both buttons and its header), and dragging
    // a border cannot narrow their column.
    void recordButtonsShowWithoutScrolling_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::newRow("English, as KestoPages opens it") << "English" << QSize(1048, 678);
        QTest::newRow("Chinese, as KestoPages opens it") << "Chinese" << QSize(1048, 678);
        QTest::newRow("English, smallest") << "English" << QSize();
    }
    void recordButtonsShowWithoutScrolling() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        consoletest::ConsoleLook look((QString()));
        VT_REQUIRE(look.styled, "the console's style sheet under VANTEL_SOURCE_DIR");
        QVERIFY(VantelUtility::initLanguage(language));
        PageRecordServerConfig* page = open(recorderUrl());
        page->resize(size.isValid() ? size : page->minimumSize());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        ui.m_listWidget->setCurrentRow(3);
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 3);
        QTableView* tv = ui.m_table_record_files;
        QTRY_VERIFY(tv->isVisible());
        QCOMPARE(tv->horizontalScrollBar()->value(), 0);
        QHeaderView* header = tv->horizontalHeader();
        const int x = header->sectionViewportPosition(8);
        QVERIFY2(x >= 0 && x + header->sectionSize(8) <= tv->viewport()->width(),
                 qPrintable(QStringLiteral("buttons at %1+%2, view %3")
                                .arg(x)
                                .arg(header->sectionSize(8))
                                .arg(tv->viewport()->width())));
        const QString label = tv->model()->headerData(8, Qt::Horizontal).toString();
        QVERIFY(header->sectionSize(8) >= header->fontMetrics().horizontalAdvance(label));
        auto* delegate = qobject_cast<VantelDelegate*>(tv->itemDelegate());
        QVERIFY(delegate);
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = tv->model()->index(row, 8);
            QStyleOptionViewItem option;
            option.rect = tv->visualRect(index);
            const QVector<QRect> buttons = delegate->ActionButtonRects(option, index);
            QCOMPARE(buttons.size(), 2);  // play, download
            for (const QRect& b : buttons) QVERIFY(option.rect.contains(b) && tv->viewport()->rect().contains(b));
        }
        QCOMPARE(header->sectionResizeMode(8), QHeaderView::Fixed);
    }

    // The row of channel 40's main-stream record, after a search.
    int channel40Row(PageRecordServerConfig* page) {
        search(page);
        if (!QTest::qWaitFor([&]() { return page->GetRecordFileModel()->GetRowCount() == 3; }, 15000)) return -1;
        for (int r = 0; r < 3; ++r)
            if (page->GetRecordFileModel()->index(r, 10).data().toString() ==
                recordName(40, 0, m_base.addSecs(600)))
                return r;
        return -1;
    }
    static bool anyDownloadWindow() {
        for (QWidget* w : QApplication::allWidgets())
            if (qobject_cast<DownLoadDialog*>(w)) return true;
        return false;
    }

    // The clip dialog shows the record's range and the record folder; the format and the folder
    // chosen in it are used. The whole record is queued under the bound recorder's id and the
    // record's channel, starts at once and lands in the chosen folder (its "&" and "=" kept); no
    // download window opens, and the page closes the download in the queue when it has ended.
    void downloadShowsTheRangeAndUsesTheChosenFolder() {
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        const int row = channel40Row(page);
        QVERIFY(row >= 0);
        auto* record = dynamic_cast<IKestoFileInfoAV*>(page->GetRecordFileModel()->GetRowData(row));
        QVERIFY(record);
        CLumoFileDesc whole;
        whole.Setup(record->GetInfo());

        LumoC::FileSaveOption* files = LumoCConfiguration::GetLumoCConfig()->GetFileOption();
        const QString kept = files->recordFolder;
        files->recordFolder = m_dir.filePath(QStringLiteral("rec&ord=s"));
        const QString folder = files->recordFolder + QStringLiteral("/Kesto");
        const QString chosen = m_dir.filePath(QStringLiteral("down&load=here&format=x"));
        RecordClipDialog::SetFolderChooser([&](QWidget*, const QString&, const QString&) { return chosen; });
        QStringList emitted;
        connect(page, &PageRecordServerConfig::signalDownLoadStar, this,
                [&](long device, uint channel, const char* url, const char* key) {
                    emitted << QStringLiteral("%1 %2 %3 [%4]")
                                   .arg(device)
                                   .arg(channel)
                                   .arg(QString::fromUtf8(url), QString::fromUtf8(key));
                });
        bool timesShown = false, folderShown = false;
        QString shownStart, shownEnd, shownFolder, folderTip;
        QTimer::singleShot(200, this, [&]() {
            auto* dlg = qobject_cast<RecordClipDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            timesShown = dlg->findChild<QLabel*>(QStringLiteral("timeEdit_start"))->isVisible();
            folderShown = dlg->findChild<QLabel*>(QStringLiteral("label_savePathContent"))->isVisible();
            shownStart = dlg->findChild<QLabel*>(QStringLiteral("timeEdit_start"))->text();
            shownEnd = dlg->findChild<QLabel*>(QStringLiteral("timeEdit_end"))->text();
            // The whole folder: the label may show it cut to its room.
            shownFolder = dlg->GetSavePath();
            folderTip = dlg->findChild<QLabel*>(QStringLiteral("label_savePathContent"))->toolTip();
            dlg->on_open_file();
            auto* formats = dlg->findChild<QComboBox*>(QStringLiteral("comboBox_format"));
            formats->setCurrentIndex(formats->findData(DownloadRecManager::FormatAvi));
            dlg->findChild<QPushButton*>(QStringLiteral("InfraConfirmButton"))->click();
        });
        clickAction(ui.m_table_record_files, row, 8, 1);
        files->recordFolder = kept;
        // The dialog showed the record's range and the folder it would go to.
        auto clock = [](const CLumoTime& t) {
            return QString::asprintf("%02d:%02d:%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
        };
        QVERIFY(timesShown);
        QVERIFY(folderShown);
        QCOMPARE(shownStart, m_base.addSecs(600).toString(QStringLiteral("HH:mm:ss")));
        QCOMPARE(shownStart, clock(whole.GetTimeS()));
        QCOMPARE(shownEnd, clock(whole.GetTimeE()));
        QVERIFY(shownEnd != shownStart);
        QCOMPARE(shownFolder, folder);
        // Its tool tip reads as the whole folder (Qt shows a tip that looks like markup as markup).
        QTextDocument tip;
        if (Qt::mightBeRichText(folderTip))
            tip.setHtml(folderTip);
        else
            tip.setPlainText(folderTip);
        QCOMPARE(tip.toPlainText(), folder);

        DownloadRecTaskList* tasks = DownloadRecManager::Instance()->GetTaskList();
        QVERIFY(tasks);
        QCOMPARE(tasks->size(), 1);
        DownloadRecTask* task = tasks->first();
        QCOMPARE(qint64(task->deviceId), page->GetDeviceId());
        QCOMPARE(task->channelIndex, 39);
        QCOMPARE(task->format, int(DownloadRecManager::FormatAvi));
        QCOMPARE(task->fileList->GetCount(), 1);
        const CLumoFileDesc* head = task->fileList->GetHead();
        QVERIFY(head->GetTimeS() == whole.GetTimeS());
        QVERIFY(head->GetTimeE() == whole.GetTimeE());
        QVERIFY(CLumoTime::GetTimeSpan(head->GetTimeE(), head->GetTimeS()) >= 1000);
        QCOMPARE(QByteArray(head->GetURI()), QByteArray(record->GetURI()));
        QCOMPARE(emitted, QStringList{QStringLiteral("0 0 %1 []")
                                          .arg(QString::fromUtf8(PageRecordServerConfig::TargetUrl(
                                              DownloadRecManager::FormatAvi, chosen)))});
        QVERIFY(!anyDownloadWindow());
        QCOMPARE(logLines(QStringLiteral("notify")).size(), 1);

        // Ended by itself and closed by the page: nothing of the queue is left running.
        QTRY_VERIFY_WITH_TIMEOUT(task->state == DownloadRecTask::StateEnded && !task->handle, 30000);
        QVERIFY(task->complete);
        QVERIFY(!DownloadRecManager::Instance()->HasActiveTask());
        const QString prefix = QStringLiteral("127.0.0.1-%1-40-1-").arg(LumoSRGetPort());
        const QStringList landed = QDir(chosen).entryList(QDir::Files);
        QCOMPARE(landed.size(), 1);
        QVERIFY2(landed.first().startsWith(prefix) && landed.first().endsWith(QStringLiteral(".avi")),
                 qPrintable(landed.first()));
        QVERIFY(QFileInfo(QDir(chosen).filePath(landed.first())).size() > 0);
        QVERIFY(!QFileInfo::exists(folder));  // the record folder was not used
        QVERIFY(!anyDownloadWindow());
        QVERIFY(logLines(QStringLiteral("messagebox")).isEmpty());
    }

    // The folder the dialog shows (the record folder's) or the one chosen in it.
    void downloadIntoAFolderThatCannotBeMadeIsTold_data() {
        QTest::addColumn<bool>("choose");
        QTest::newRow("record folder") << false;
        QTest::newRow("chosen folder") << true;
    }
    void downloadIntoAFolderThatCannotBeMadeIsTold() {
        QFETCH(bool, choose);
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 3);
        const QString blocker = m_dir.filePath(QStringLiteral("a-file"));
        writeFile(blocker, "x");
        LumoC::FileSaveOption* files = LumoCConfiguration::GetLumoCConfig()->GetFileOption();
        const QString kept = files->recordFolder;
        files->recordFolder = choose ? m_dir.filePath(QStringLiteral("records-ok")) : blocker + "/sub";
        RecordClipDialog::SetFolderChooser(
            [&](QWidget*, const QString&, const QString&) { return blocker + "/sub"; });
        QTimer::singleShot(200, this, [&]() {
            auto* dlg = qobject_cast<RecordClipDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            if (choose) dlg->on_open_file();
            dlg->findChild<QPushButton*>(QStringLiteral("InfraConfirmButton"))->click();
        });
        clickAction(ui.m_table_record_files, 0, 8, 1);
        files->recordFolder = kept;
        QCOMPARE(logLines(QStringLiteral("messagebox")).filter(QStringLiteral("cannot be created")).size(),
                 1);
        QVERIFY(logLines(QStringLiteral("notify")).isEmpty());
        QVERIFY(!DownloadRecManager::Instance()->GetTaskList());  // nothing queued
        // A cancelled dialog queues nothing either.
        QTimer::singleShot(200, this, [&]() {
            if (auto* dlg = qobject_cast<RecordClipDialog*>(QApplication::activeModalWidget())) dlg->reject();
        });
        clickAction(ui.m_table_record_files, 0, 8, 1);
        QVERIFY(!DownloadRecManager::Instance()->GetTaskList());
    }

    // A download that fails is told, never a success alone, and no file appears: a start that is
    // refused at once by a warning without a title (the refused task leaves the queue), a
    // recorder gone between the search and the download by the page's watch once the download
    // has ended (the task is then closed as failed).
    void downloadFailureIsTold_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("start refused") << true;
        QTest::newRow("recorder gone") << false;
    }
    void downloadFailureIsTold() {
        QFETCH(bool, atStart);
        PageRecordServerConfig* page = open(recorderUrl());
        Ui::PageRecordServerConfig& ui = page->GetForm();
        search(page);
        QTRY_COMPARE(page->GetRecordFileModel()->GetRowCount(), 3);
        LumoC::FileSaveOption* files = LumoCConfiguration::GetLumoCConfig()->GetFileOption();
        const QString kept = files->recordFolder;
        files->recordFolder = m_dir.filePath(QStringLiteral("records-%1").arg(QTest::currentDataTag()));
        const QString folder = files->recordFolder + QStringLiteral("/Kesto");
        if (atStart) {
            // A live stream is no record: the queue refuses to start it.
            auto* record = dynamic_cast<IKestoFileInfoAV*>(page->GetRecordFileModel()->GetRowData(0));
            QVERIFY(record);
            record->SetURI("rtsp://127.0.0.1:1/live");
        } else {
            LumoSRStop();
        }
        QTimer::singleShot(200, this, [&]() {
            if (auto* dlg = qobject_cast<RecordClipDialog*>(QApplication::activeModalWidget()))
                dlg->findChild<QPushButton*>(QStringLiteral("InfraConfirmButton"))->click();
        });
        clickAction(ui.m_table_record_files, 0, 8, 1);
        files->recordFolder = kept;
        const QString failure = QStringLiteral("could not be downloaded");
        if (atStart) {
            const QStringList warned = logLines(QStringLiteral("messagebox"));
            QCOMPARE(warned.size(), 1);
            const QStringList fields = warned.first().split(QLatin1Char('\t'));
            QVERIFY2(fields.size() >= 3 && fields.at(1).isEmpty() && fields.at(2).contains(failure),
                     qPrintable(warned.first()));
            QVERIFY(logLines(QStringLiteral("notify")).isEmpty());
            QVERIFY(!DownloadRecManager::Instance()->GetTaskList());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!logLines(QStringLiteral("notify")).filter(failure).isEmpty(), 30000);
            DownloadRecTaskList* tasks = DownloadRecManager::Instance()->GetTaskList();
            QVERIFY(tasks && tasks->size() == 1);
            QCOMPARE(tasks->first()->state, int(DownloadRecTask::StateFailed));
            QVERIFY(!tasks->first()->handle);
        }
        QVERIFY(!anyDownloadWindow());
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }

    void targetUrlKeepsTheFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/srv/rec/Kesto";
        QTest::newRow("ampersand and equals") << "/srv/a&b=c/Kesto";
        QTest::newRow("a key inside") << "/srv/x&format=y";
    }
    void targetUrlKeepsTheFolder() {
        QFETCH(QString, folder);
        const QByteArray url = PageRecordServerConfig::TargetUrl(DownloadRecManager::FormatAvi, folder);
        QVERIFY(url.startsWith("filew://local/type=rec&format=avi&pathname="));
        QCOMPARE(RecordClipDialog::get_string_by_key(QString::fromUtf8(url), QStringLiteral("pathname=")),
                 folder);
    }

    void fallbackFolderIsTheUsersVideos() {
        LumoC::FileSaveOption* files = LumoCConfiguration::GetLumoCConfig()->GetFileOption();
        const QString kept = files->recordFolder;
        files->recordFolder.clear();
        const QString folder = PageRecordServerConfig::DownloadFolder();
        files->recordFolder = QStringLiteral("/srv/rec");
        const QString configured = PageRecordServerConfig::DownloadFolder();
        files->recordFolder = kept;
        QCOMPARE(folder,
                 QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + QStringLiteral("/Kesto"));
        QVERIFY(!folder.contains(QStringLiteral("c:")));
        QCOMPARE(configured, QStringLiteral("/srv/rec/Kesto"));
    }

    // A recorder that lists its accounts: a wrong password is told as such; the right one reads,
    // and the page's title never shows the account.
    void accountOfTheUrl() {
        const QString security = m_dir.filePath(QStringLiteral("security.xml"));
        writeFile(security,
                  "<SecurityFile>\n  <Client name=\"ops\" password=\"s3cret\"/>\n</SecurityFile>\n");
        QCOMPARE(LumoSRImportSecurityFile(security.toUtf8().constData()), 0);
        const QString port = QString::number(LumoSRGetPort());
        open(QStringLiteral("http://ops:wrong@127.0.0.1:%1").arg(port));
        QTRY_VERIFY(!logLines(QStringLiteral("messagebox")).isEmpty());
        const QString told = logLines(QStringLiteral("messagebox")).join('\n');
        QVERIFY2(told.contains(QStringLiteral("refused access")), qPrintable(told));
        QCOMPARE(m_page->GetDiskModel()->GetRowCount(), 0);
        delete m_page;

        QFile::remove(m_log);
        PageRecordServerConfig* page = open(QStringLiteral("http://ops:s3cret@127.0.0.1:%1").arg(port));
        QCOMPARE(ids(page->GetDiskModel()), (QList<qint64>{1, 2, 3, 4}));
        QCOMPARE(page->GetTitle(), QStringLiteral("Record server : 127.0.0.1:%1").arg(port));
        QVERIFY(logLines(QStringLiteral("messagebox")).isEmpty());
    }

    // ---- an unreachable recorder -------------------------------------------------------------------

    void unreachableRecorderIsTold() {
        const quint16 port = vt::ReservePort();
        PageRecordServerConfig* page = open(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QTRY_VERIFY(!logLines(QStringLiteral("messagebox")).isEmpty());
        const QString told = logLines(QStringLiteral("messagebox")).join('\n');
        // What happened, with the address: not the HTTP library's name for it.
        QVERIFY2(told.contains(QStringLiteral("The recorder at 127.0.0.1:%1 refused the connection.").arg(port)),
                 qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral(": Connection")), qPrintable(told));
        QCOMPARE(page->GetDiskModel()->GetRowCount(), 0);
        // A search says it failed; it is not an empty result.
        QFile::remove(m_log);
        search(page);
        QTRY_VERIFY(!logLines(QStringLiteral("messagebox")).isEmpty());
        const QString searchTold = logLines(QStringLiteral("messagebox")).join('\n');
        QVERIFY2(searchTold.contains(QStringLiteral("record search could not be run")),
                 qPrintable(searchTold));
        QVERIFY2(searchTold.contains(QStringLiteral("refused the connection")), qPrintable(searchTold));
    }
};

QTEST_MAIN(TestPageRecordServerConfig)
#include "tst_pagerecordserverconfig.moc"
