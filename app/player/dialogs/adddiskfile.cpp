/*
 * Runs the dialog that searches a local disk for records by time span, stream and channels, and
 * hands the files it finds to its listener. The disk scan and the media search run on a worker
 * thread through RunWorker. Their results come back on the dialog's thread, where OnScanDone and
 * OnSearchDone set the controls and emit scanFinished or searchFinished. m_busy lets only one scan
 * or search run at a time, and the controls stay disabled while one does. A successful search
 * copies its list into m_result, which the dialog owns, and emits onAddDiskFile with it.
 */
#include "player/dialogs/adddiskfile.h"

#include <QCalendarWidget>
#include <QListView>
#include <QPushButton>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <memory>

#include "LumoBase/LumoResult.h"
#include "player/diskmanager.h"
#include "player/dialogs/dialogtip.h"
#include "ui_AddDiskFile.h"

namespace {

// Both the disk check and the disk listing are given this URL.
const char* const kDiskListUrl = "lumofs://local/";

// Copies the date and time field by field without checking them; FillSearchParam decides whether
// the result can be stored.
CLumoTime TimeOf(const QDate& date, const QTime& time) {
    CLumoTime t;
    t.SetYear(date.year());
    t.SetMonth(date.month());
    t.SetDay(date.day());
    t.SetHour(time.hour());
    t.SetMinute(time.minute());
    t.SetSecond(time.second());
    return t;
}

}  // namespace

AddDiskFile::AddDiskFile(QWidget* parent)
    : PlayerDialog(parent), ui(new Ui::AddDiskFile), m_result(new CLumoFileDescList(1)) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kWindowFlags);
    ui->comboBoxDisk->setView(new QListView(ui->comboBoxDisk));
    ui->comboBoxStream->setView(new QListView(ui->comboBoxStream));
    // The start date's month is stepped with the arrows only.
    if (QCalendarWidget* calendar = ui->dateEditS->calendarWidget())
        if (auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton")))
            month->setMenu(nullptr);

    // The form must hold btnChannal1 to btnChannal64; button n sits at index n-1 and stands for
    // bit n-1, so channel 3 is bit 0x4.
    for (int n = 1; n <= 64; ++n) {
        auto* button = findChild<QPushButton*>(QStringLiteral("btnChannal%1").arg(n));
        Q_ASSERT(button);
        m_channelButtons.push_back(button);
        // Each button reports its own 1-based channel number.
        connect(button, &QPushButton::clicked, this, [this, n] { OnChannelClicked(n); });
    }
    connect(ui->btnClose, &QPushButton::clicked, this, &AddDiskFile::on_btnClose_clicked);
    connect(ui->btnRefresh, &QPushButton::clicked, this, &AddDiskFile::on_btnRefresh_clicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &AddDiskFile::on_buttonBox_clicked);
    connect(ui->btnChannalAll, &QPushButton::clicked, this, &AddDiskFile::on_btnChannalAll_clicked);

    // InitControls runs first, because ScanDisks then disables the same controls until the scan
    // ends.
    InitControls();
    ScanDisks();
}

AddDiskFile::~AddDiskFile() {
    // A disk check still running for this dialog's scan is ended now, not left to its waits.
    if (m_scanStop) *m_scanStop = true;
    // m_result is deleted here, so a pointer emitted with onAddDiskFile is only good while the
    // dialog lives.
    delete m_result;
    delete ui;
}

void AddDiskFile::InitControls() {
    // With both streams the stream choice is hidden, and FillSearchParam sets the mask for streams
    // 0 and 1 alike.
    if (m_bothStreams) ui->widgetStream->hide();
    // The record time word holds the years 2000 to 2063 only.
    for (QDateEdit* edit : {ui->dateEditS, ui->dateEditE})
        edit->setDateRange(QDate(kFirstYear, 1, 1), QDate(kLastYear, 12, 31));
    // By default the search covers today, from 00:00:00 to 23:59:59.
    ui->dateEditS->setDate(QDate::currentDate());
    ui->dateEditE->setDate(QDate::currentDate());
    ui->timeEditS->setTime(QTime(0, 0, 0));
    ui->timeEditE->setTime(QTime(23, 59, 59));
    SetAllChannelsChecked(false);
    ui->btnChannalAll->setChecked(false);
    // Channel 1 is preselected, so a fresh search has a nonzero channel mask.
    m_channelButtons[0]->setChecked(true);
    Retranslate();
    ui->btnChannalAll->setProperty("channel", true);
    for (QPushButton* b : m_channelButtons) b->setProperty("channel", true);
}

void AddDiskFile::Retranslate() {
    ui->labelTittle->setText(tr("add_disk_file"));
    ui->labelDisk->setText(tr("disk"));
    ui->btnRefresh->setText(tr("refresh"));
    ui->labelTime->setText(tr("time"));
    ui->labelStream->setText(tr("stream"));
    ui->labelChannel->setText(tr("channel"));
    ui->btnChannalAll->setText(tr("all"));
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
    // Clearing and refilling puts main at index 0 and sub at index 1; FillSearchParam uses that
    // index as the stream, and each retranslation moves the selection back to main.
    ui->comboBoxStream->clear();
    ui->comboBoxStream->addItem(tr("main_stream"));
    ui->comboBoxStream->addItem(tr("sub_stream"));
}

template <class Work, class Done>
void AddDiskFile::RunWorker(Work work, Done done) {
    // What the work wrote is handed over through this flag as well as through the event queue,
    // whose lock lies inside Qt where a thread checker does not see it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The work is moved into the thread; the shared flag outlives both the thread and the dialog.
    QThread* thread = QThread::create([work = std::move(work), ended]() mutable {
        work();
        // This release store pairs with the acquire load in the queued handler, so done sees what
        // the work wrote.
        ended->store(true, std::memory_order_release);
    });
    // finished comes from the worker: queued to this dialog, dropped when it is gone.
    connect(
        thread, &QThread::finished, this,
        [done = std::move(done), ended]() mutable {
            ended->load(std::memory_order_acquire);  // true: finished follows the work's end
            done();
        },
        Qt::QueuedConnection);
    // The thread deletes itself once it has finished; nothing else keeps its pointer.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void AddDiskFile::ScanDisks() {
    // A scan requested while a scan or search is running is ignored.
    if (m_busy) return;
    m_busy = true;
    SetControlsEnabled(false);
    struct Scan {
        CLumoList disks{10};
        int result = LUMO_ERR_FAIL;
    };
    // Shared by the worker and the done handler, so the results live until both are through, even
    // if the dialog goes first.
    auto scan = std::make_shared<Scan>();
    // Each scan gets a fresh stop flag; OnScanDone drops it.
    m_scanStop = std::make_shared<std::atomic<bool>>(false);
    CDiskManager* manager = CDiskManager::Instance();
    // The checks of the marked drives come first (up to both waits each), on the worker too.
    RunWorker(
        [scan, manager, stop = m_scanStop] {
            manager->CheckDisks(kDiskListUrl, stop.get());
            scan->result = manager->SearchDisks(kDiskListUrl, &scan->disks);
        },
        [this, scan] { OnScanDone(scan->result, scan->disks); });
}

void AddDiskFile::OnScanDone(int result, const CLumoList& disks) {
    m_busy = false;
    m_scanStop.reset();
    ui->comboBoxDisk->clear();
    // Only LUMO_OK with at least one disk counts as found. Otherwise the controls stay disabled
    // and scanFinished gets -1.
    const bool found = result == LUMO_OK && !disks.IsEmpty();
    if (found)
        for (int i = 0; i < disks.GetCount(); ++i) ui->comboBoxDisk->addItem(QString::fromUtf8(disks.GetAt(i)));
    SetControlsEnabled(found);
    emit scanFinished(found ? 0 : -1);
}

void AddDiskFile::on_btnRefresh_clicked() {
    ScanDisks();
}

void AddDiskFile::on_btnClose_clicked() {
    // Closing only hides the dialog; its fields and m_result are kept.
    hide();
}

uint64_t AddDiskFile::GetSelectedChannels() const {
    // All checked means all 64 bits, whatever the single buttons show.
    if (ui->btnChannalAll->isChecked()) return ~uint64_t(0);
    uint64_t mask = 0;
    for (int i = 0; i < m_channelButtons.size(); ++i)
        if (m_channelButtons[i]->isChecked()) mask |= uint64_t(1) << i;
    return mask;
}

void AddDiskFile::SetAllChannelsChecked(bool checked) {
    for (QPushButton* b : m_channelButtons) b->setChecked(checked);
}

void AddDiskFile::SetChannelsEnabled(bool enabled) {
    for (QPushButton* b : m_channelButtons) b->setEnabled(enabled);
}

void AddDiskFile::SetControlsEnabled(bool enabled) {
    for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel})
        if (QPushButton* b = ui->buttonBox->button(which)) b->setEnabled(enabled);
    ui->dateEditS->setEnabled(enabled);
    ui->dateEditE->setEnabled(enabled);
    ui->timeEditS->setEnabled(enabled);
    ui->timeEditE->setEnabled(enabled);
    ui->comboBoxStream->setEnabled(enabled);
    ui->btnChannalAll->setEnabled(enabled);
    SetChannelsEnabled(enabled);
}

void AddDiskFile::on_btnChannalAll_clicked() {
    // Every channel button takes the All button's new state.
    SetAllChannelsChecked(ui->btnChannalAll->isChecked());
}

void AddDiskFile::OnChannelClicked(int channel) {
    if (channel < 1 || channel > m_channelButtons.size()) return;
    // Unchecking any channel clears All; checking the one that completes all 64 sets it.
    if (!m_channelButtons[channel - 1]->isChecked())
        ui->btnChannalAll->setChecked(false);
    else if (GetSelectedChannels() == ~uint64_t(0))
        ui->btnChannalAll->setChecked(true);
}

int AddDiskFile::FillSearchParam(ILumoFSSearchParam* param) const {
    if (!param) return LUMO_ERR_BADPARAM;
    const CLumoTime start = TimeOf(ui->dateEditS->date(), ui->timeEditS->time());
    const CLumoTime end = TimeOf(ui->dateEditE->date(), ui->timeEditE->time());
    // Outside the years the time word holds a time would be stored wrongly: never searched.
    if (start.ToPacked() == 0 || end.ToPacked() == 0) return LUMO_ERR_BADPARAM;
    // Start must come strictly before end; equal times are rejected too.
    if (start - end >= 0) return kBadTimeRange;
    // The times are set before the channel check, but SearchFiles discards the param unless 0 is
    // returned.
    param->SetTimeS(start);
    param->SetTimeE(end);
    const uint64_t mask = GetSelectedChannels();
    if (mask == 0) return kNoChannel;
    if (m_bothStreams) {
        param->SetChannelMask(0, mask);
        param->SetChannelMask(1, mask);
    } else {
        param->SetChannelMask(ui->comboBoxStream->currentIndex(), mask);
    }
    return 0;
}

void AddDiskFile::on_buttonBox_clicked(QAbstractButton* button) {
    if (button == ui->buttonBox->button(QDialogButtonBox::Cancel)) {
        hide();
        return;
    }
    // Other buttons, and OK while busy, are ignored.
    if (button != ui->buttonBox->button(QDialogButtonBox::Ok) || m_busy) return;
    m_busy = true;
    SetControlsEnabled(false);
    SearchFiles();
}

void AddDiskFile::SearchFiles() {
    // Shared so the param lives until the worker's search has ended.
    auto param = std::make_shared<ILumoFSSearchParam>(1);
    const int filled = FillSearchParam(param.get());
    // A validation failure goes straight to OnSearchDone on this thread, so it shows the same tip
    // and clears m_busy.
    if (filled != 0) {
        OnSearchDone(filled, CLumoFileDescList(1));
        return;
    }
    struct Search {
        CLumoFileDescList working{1};  // the worker's until it has ended
        int code = LUMO_ERR_FAIL;
    };
    auto search = std::make_shared<Search>();
    // The disk name is copied here because the combo box must only be read on the GUI thread.
    const QByteArray disk = ui->comboBoxDisk->currentText().toUtf8();
    CDiskManager* manager = CDiskManager::Instance();
    RunWorker([search, param, disk, manager] {
                  search->code = manager->SearchMedia(disk.constData(), param.get(), &search->working, 0);
              },
              [this, search] { OnSearchDone(search->code, search->working); });
}

void AddDiskFile::OnSearchDone(int code, const CLumoFileDescList& working) {
    const char* title = "tip";
    const char* text = nullptr;
    // Validation codes are checked first. LUMO_ERR_NOMORE with files counts as success, and with
    // none it shows no_record.
    if (code == kBadTimeRange) {
        text = "error_search_time";
    } else if (code == kNoChannel) {
        text = "error_search_channel";
    } else if (code == LUMO_ERR_BADPARAM) {
        title = "warning";
        text = "error_search_param";
    } else if (code == LUMO_ERR_NOMORE && working.IsEmpty()) {
        text = "no_record";
    } else if (code != LUMO_OK && code != LUMO_ERR_NOMORE) {
        title = "warning";
        text = "fail_disk_file_search";
    }
    if (!text) {
        // A copy of its own: the working list goes with the search that made it.
        *m_result = working;
        hide();
        // Listeners get m_result itself, which the next successful search overwrites.
        emit onAddDiskFile(m_result);
    } else {
        // The tip is modal, and the dialog stays open so the operator can change the search.
        DialogTip tip(tr(title), tr(text), this, 0, false);
        tip.exec();
    }
    // After every search, failed or not, the controls are enabled again and searchFinished carries
    // the raw code.
    m_busy = false;
    SetControlsEnabled(true);
    emit searchFinished(code);
}
