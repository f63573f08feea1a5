/*
 * Runs the clip dialog. SetInfo loads the file's span, path, folder, format and the two cut marks;
 * the time editors then give times of day that ClipRange places on the file's date or dates. Ok
 * refuses an invalid range with a tip, otherwise stores the format and folder as the context
 * defaults and closes with 1, after which GetResult reads the clip back. The browse button
 * replaces the folder, taking a test-set folder instead of asking when one is set. FailureReason
 * turns an engine error code into the sentence shown in the clip's result tip.
 */
#include "player/dialogs/cuttip.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>

#include "LumoBase/LumoResult.h"
#include "VantelInfraAPI/vantelutility.h"
#include "player/dialogs/dialogtip.h"
#include "player/playercontext.h"
#include "ui_cuttip.h"

namespace {

// How long a label's tool tip stays shown, in milliseconds.
constexpr int kToolTipMs = 10000;
// The divisor and reserve that ShowElided passes to ElideText for both path labels.
constexpr unsigned char kPixelsPerChar = 2;
constexpr int kReserveChars = 5;

// Set by SetChosenFolderForTest and read by every browse click; it stays set until it is set
// again, so each later browse gets the same answer.
QString g_chosenFolderForTest;  // GUI thread only

// The whole text as the tool tip, shortened in the label; both as plain text (a path is never
// markup).
void ShowElided(QLabel* label, const QString& text) {
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(PlainToolTip(text));
    label->setToolTipDuration(kToolTipMs);
    QString shown = text;
    CPlayerContext::ElideText(shown, unsigned(label->width()), kPixelsPerChar, kReserveChars);
    label->setText(shown);
}

// Keeps day's date and takes t's hour, minute and second; the milliseconds are zeroed, so clip
// bounds fall on whole seconds.
CLumoTime WithTimeOfDay(CLumoTime day, const QTime& t) {
    day.SetHour(t.hour());
    day.SetMinute(t.minute());
    day.SetSecond(t.second());
    day.SetMS(0);
    return day;
}

QTime TimeOfDay(const CLumoTime& t) {
    return QTime(t.GetHour(), t.GetMinute(), t.GetSecond());
}

// Compares the dates only; ClipRange uses it to detect a file that runs over midnight.
bool SameDay(const CLumoTime& a, const CLumoTime& b) {
    return a.GetYear() == b.GetYear() && a.GetMonth() == b.GetMonth() && a.GetDay() == b.GetDay();
}

}  // namespace

CutTip::CutTip(QWidget* parent) : PlayerDialog(parent), ui(new Ui::CutTip) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kCoverFlags);
    ui->comboBoxFormatCut->setView(new QListView(ui->comboBoxFormatCut));
    ui->comboBoxFormatCut->clear();
    ui->comboBoxFormatCut->addItem(QStringLiteral("DAV"), 0);
    ui->comboBoxFormatCut->addItem(QStringLiteral("AVI"), 1);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CutTip::on_buttonBox_clicked);
    connect(ui->btnBrowseCut, &QPushButton::clicked, this, &CutTip::on_btnBrowseCut_clicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &CutTip::on_btnClose_clicked);
    Retranslate();
}

CutTip::~CutTip() {
    delete ui;
}

void CutTip::SetChosenFolderForTest(const QString& folder) {
    g_chosenFolderForTest = folder;
}

void CutTip::Retranslate() {
    ui->labelTittle->setText(tr("cut_Info"));
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setText(tr("cut_start"));
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
    ui->labelCutTime->setText(tr("cut_time"));
    ui->labelFileTime->setText(tr("file_time"));
    ui->labelFilePath->setText(tr("file_path"));
    ui->labelPath->setText(tr("saving_path"));
    ui->labelFormat->setText(tr("format"));
}

// The marks may come in either order, and the earlier one goes to the start editor: marks 10:05
// and 09:50 show as 09:50 to 10:05. Only the time of day is shown, and ClipRange later restores
// the date. A format missing from the combo falls back to its first item, DAV.
void CutTip::SetInfo(CutInfo info) {
    m_fileStart = info.fileStart;
    m_fileEnd = info.fileEnd;
    m_folder = info.saveFolder;
    ShowElided(ui->labelFilePathInfo, info.filePath);
    ShowElided(ui->labelPathInfo, m_folder);
    ui->labelFileTimeInfo->setText(info.fileTimeText);
    const int item = ui->comboBoxFormatCut->findData(int(info.clipFormat));
    ui->comboBoxFormatCut->setCurrentIndex(item >= 0 ? item : 0);
    const bool swapped = info.cutStart > info.cutEnd;
    ui->timeEditS->setTime(TimeOfDay(swapped ? info.cutEnd : info.cutStart));
    ui->timeEditE->setTime(TimeOfDay(swapped ? info.cutStart : info.cutEnd));
}

CutTip::RangeCheck CutTip::ClipRange(const CLumoTime& fileStart, const CLumoTime& fileEnd, const QTime& start,
                                     const QTime& end, CLumoTime* clipStart, CLumoTime* clipEnd) {
    // Worked example: a file from 23:30 on day 1 to 00:20 on day 2. A start of 23:50 is not
    // earlier than 23:30, so it takes day 1; an end of 00:10 is earlier, so it takes day 2, and
    // the clip crosses midnight.
    const bool overMidnight = !SameDay(fileStart, fileEnd);
    const QTime fileStartTime = TimeOfDay(fileStart);
    const auto place = [&](const QTime& t) {
        return WithTimeOfDay(overMidnight && t < fileStartTime ? fileEnd : fileStart, t);
    };
    const CLumoTime s = place(start);
    const CLumoTime e = place(end);
    if (clipStart) *clipStart = s;
    if (clipEnd) *clipEnd = e;
    // The test s - e >= 0 catches equal times as well as reversed ones. It runs before the bounds
    // check, so a reversed range reports RANGE_NOT_ORDERED even when it also lies outside the
    // file.
    if (s - e >= 0) return RANGE_NOT_ORDERED;
    if (s < fileStart || e > fileEnd) return RANGE_OUTSIDE_FILE;
    return RANGE_OK;
}

void CutTip::GetResult(CutInfo& info) const {
    // The verdict is ignored here; done(1) is reached only after the Ok check found RANGE_OK.
    ClipRange(m_fileStart, m_fileEnd, ui->timeEditS->time(), ui->timeEditE->time(), &info.cutStart, &info.cutEnd);
    info.clipFormat = ui->comboBoxFormatCut->currentData().toUInt();
    info.saveFolder = m_folder;
}

void CutTip::on_buttonBox_clicked(QAbstractButton* button) {
    if (button == ui->buttonBox->button(QDialogButtonBox::Ok)) {
        const RangeCheck check =
            ClipRange(m_fileStart, m_fileEnd, ui->timeEditS->time(), ui->timeEditE->time(), nullptr, nullptr);
        if (check != RANGE_OK) {
            DialogTip tip(tr("tip"), check == RANGE_NOT_ORDERED ? tr("error_cut_time") : tr("enter_valid_cut_time"),
                          this, 0, false);
            tip.exec();
            return;
        }
        CPlayerContext* context = CPlayerContext::Instance();
        const int format = ui->comboBoxFormatCut->currentData().toInt();
        // The context settings are written only when the value differs from the stored one.
        if (format != context->settings.cutRecordFormat) context->settings.cutRecordFormat = format;
        if (m_folder != context->settings.cutRecordFolder) context->settings.cutRecordFolder = m_folder;
        done(1);
    } else if (button == ui->buttonBox->button(QDialogButtonBox::Cancel)) {
        done(0);
    }
}

void CutTip::on_btnBrowseCut_clicked() {
    // A test folder replaces the chooser, and "-" acts as a cancelled chooser. An empty answer
    // returns before SetFolder, so the folder in use stays.
    QString folder = g_chosenFolderForTest;
    if (folder.isEmpty())
        folder = QFileDialog::getExistingDirectory(this, tr("select_folder"), QString(), QFileDialog::ShowDirsOnly);
    else if (folder == QLatin1String("-"))
        folder.clear();
    if (folder.isEmpty()) return;
    SetFolder(folder);
}

void CutTip::SetFolder(const QString& folder) {
    m_folder = QDir::toNativeSeparators(folder);
    ShowElided(ui->labelPathInfo, m_folder);
}

void CutTip::on_btnClose_clicked() {
    done(0);
}

// Groups many engine codes into a few sentences. LUMO_OK and LUMO_ERR_DISKFULL give an empty
// string, so the tip adds no reason for them.
QString CutTip::FailureReason(int error) {
    switch (error) {
        case LUMO_OK:
        case LUMO_ERR_DISKFULL:
            return QString();
        case LUMO_ERR_NOTFOUND:
            return tr("cut_fail_not_found");
        case LUMO_ERR_EMPTY:
        case LUMO_ERR_FORMAT:
        case LUMO_ERR_IO:
        case LUMO_ERR_NOVIDEO:
        case LUMO_ERR_NOFRAME:
        case LUMO_ERR_TIMEOUT:
            return tr("cut_fail_unreadable");
        case LUMO_ERR_UNSUPPORTED:
            return tr("cut_fail_unsupported");
        case LUMO_ERR_WRITE:
        case LUMO_ERR_EXISTS:
            return tr("cut_fail_folder");
        case LUMO_ERR_STATE:
            return tr("cut_fail_stopped");
        case LUMO_ERR_PARAM:
            return tr("cut_fail_request");
        default:
            // A code without a sentence of its own is still named.
            return tr("cut_fail_code").arg(error);
    }
}
