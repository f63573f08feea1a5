/*
 * Runs the dialog that edits a RecordClipInfo owned by the opener. Init fills the time fields and
 * the save folder from the clip, the operator may pick another folder, and OnConfirm writes the
 * folder and the chosen format back into the clip's URL as its pathname= and format= values before
 * accepting. The URL is read and rewritten by the two static key helpers through
 * LumoRecordAddress, and they only replace keys the URL already has. The folder label is cut again
 * to fit whenever it is resized, shown or its font changes, while savePath and the tool tip keep
 * the whole folder. SetClipInfo must come before Init and OnConfirm; without a clip both leave
 * everything alone.
 */
#include "lumoc/playback/recordclipdialog.h"

#include <QDebug>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>

#include "LumoFS/LumoRecordAddress.h"
#include "VantelCore/urlmask.h"
#include "VantelInfraAPI/vantelutility.h"
#include "ui_recordclipdialog.h"

namespace {

// A function-local static, so one chooser is shared by every dialog; an empty std::function makes
// on_open_file fall back to QFileDialog.
RecordClipDialog::FolderChooser& Chooser() {
    static RecordClipDialog::FolderChooser chooser;
    return chooser;
}

// "pathname=" and "pathname" name the same key.
std::string KeyName(const QString& key) {
    QString k = key;
    // Only one trailing '=' is dropped, so "pathname=" and "pathname" both look up "pathname".
    if (k.endsWith('=')) k.chop(1);
    return k.toStdString();
}

QString ClockText(const CLumoTime& t) {
    // Only the clock part is shown, zero-padded: 9:05:03 becomes "09:05:03"; the date is not
    // shown.
    return QString::asprintf("%02d:%02d:%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
}

}  // namespace

void RecordClipInfo::Reset() {
    clipStart.Empty();
    clipEnd.Empty();
    SetUrl(nullptr);
}

void RecordClipInfo::SetUrl(const char* text) {
    // hasUrl is kept apart from the string so a null URL and an empty one stay distinguishable
    // through GetUrl.
    hasUrl = text != nullptr;
    url = text ? text : "";
}

RecordClipDialog::RecordClipDialog(QWidget* parent, int mode)
    : INFRA::FrameLessDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::RecordClipDialog), mode(mode) {
    ui->setupUi(GetMainWidget());
    SetDefaultButton(ConfirmButton | CancelButton);
    // The item data is the format code that GetFormat returns and OnConfirm maps through its
    // extensions table; mp4 is added first, so it is the preselected format.
    ui->comboBox_format->addItem(QStringLiteral("mp4"), 3);
    ui->comboBox_format->addItem(QStringLiteral("dav"), 1);
    ui->comboBox_format->addItem(QStringLiteral("avi"), 2);
    connect(ui->toolButton, &QToolButton::clicked, this, &RecordClipDialog::on_open_file);
    // The dialog's width is fixed: the folder takes the room the other controls leave and is cut
    // to it; its whole length must not push them out. A folder name is never markup.
    QLabel* path = ui->label_savePathContent;
    path->setTextFormat(Qt::PlainText);
    // An Ignored horizontal policy keeps the label's size hint, which is the whole folder, from
    // widening the layout.
    path->setSizePolicy(QSizePolicy::Ignored, path->sizePolicy().verticalPolicy());
    // The label never gets narrower than the width of "/…/", so a cut folder still shows its ends.
    path->setMinimumWidth(path->fontMetrics().horizontalAdvance(QStringLiteral("/…/")));
    ui->horizontalLayout_2->setStretchFactor(path, 1);
    // The filter lets the label be cut again on resize, show and font change; see eventFilter.
    path->installEventFilter(this);
    // The save-folder row is hidden in every mode, but savePath is still kept and written into the
    // URL on confirm.
    ui->label_savePath->hide();
    ui->label_savePathContent->hide();
    ui->toolButton->hide();
    if (mode == ModeDownload) {
        ui->label_begin->hide();
        ui->timeEdit_start->hide();
        ui->label_end->hide();
        ui->timeEdit_end->hide();
    }
    Retranslate();
    setFixedWidth(500);
}

RecordClipDialog::~RecordClipDialog() {
    delete ui;
}

void RecordClipDialog::Retranslate() {
    if (mode == ModeDownload)
        SetTitle(QObject::tr("K0069_strDownLoad"));
    else if (mode == ModeCut)
        SetTitle(QObject::tr("K3539_Cut"));
    ui->label_begin->setText(QStringLiteral("%1 :").arg(QObject::tr("K3703_StartTime")));
    ui->label_end->setText(QStringLiteral("%1 :").arg(QObject::tr("K3704_EndTime")));
    ui->label_savePath->setText(QObject::tr("K2051_RecPath"));
    ui->label_format->setText(QObject::tr("K3524_FileFormat"));
}

void RecordClipDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) Retranslate();
    INFRA::FrameLessDialog::changeEvent(event);
}

bool RecordClipDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->label_savePathContent &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show || event->type() == QEvent::FontChange))
        ShowSavePath();
    return INFRA::FrameLessDialog::eventFilter(watched, event);
}

void RecordClipDialog::SetSavePath(const QString& path) {
    savePath = path;
    ShowSavePath();
}

void RecordClipDialog::ShowSavePath() {
    QLabel* label = ui->label_savePathContent;
    // Before the label is laid out its width says nothing: it holds the whole folder until then.
    const QString shown = label->isVisible() ? label->fontMetrics().elidedText(savePath, Qt::ElideMiddle,
                                                                                label->contentsRect().width())
                                             : savePath;
    // Setting the text only when the cut result changes avoids updating the label on resizes that
    // produce the same text.
    if (label->text() != shown) label->setText(shown);
    label->setToolTip(PlainToolTip(savePath));
}

void RecordClipDialog::Init() {
    // Without a clip the fields keep their defaults and savePath stays empty.
    if (!clip) return;
    ui->timeEdit_start->setText(ClockText(clip->GetClipStart()));
    ui->timeEdit_end->setText(ClockText(clip->GetClipEnd()));
    const char* url = clip->GetUrl();
    // A URL that does not parse, or has no pathname key, gives an empty folder.
    SetSavePath(get_string_by_key(QString::fromUtf8(url ? url : ""), "pathname="));
    Retranslate();
}

int RecordClipDialog::GetFormat() const {
    return ui->comboBox_format->currentData().toInt();
}

void RecordClipDialog::SetFolderChooser(FolderChooser chooser) {
    Chooser() = std::move(chooser);
}

void RecordClipDialog::on_open_file() {
    // The folder shown is where the chooser starts (the URL's until the operator picks one).
    QString start = savePath;
    // This fallback only matters while savePath is still empty, for example when Init ran without
    // a clip.
    if (start.isEmpty() && clip && clip->GetUrl())
        start = get_string_by_key(QString::fromUtf8(clip->GetUrl()), "pathname=");
    const QString title = QObject::tr("K2350_Save");
    const QString chosen =
        Chooser() ? Chooser()(this, title, start)
                  : QFileDialog::getExistingDirectory(this, title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty()) return;  // cancelled: the previous folder stays
    // A trailing '/' is appended, so choosing "C:/rec" stores "C:/rec/".
    SetSavePath(chosen.endsWith('/') ? chosen : chosen + '/');
}

void RecordClipDialog::OnConfirm() {
    LumoPrintf("%s====>(Func = %s, line = %d)\n", __FILE__, "RecordClipDialog::OnConfirm", __LINE__);
    // With no clip, confirming only closes the dialog.
    if (!clip) {
        accept();
        return;
    }
    const QString folder = savePath;
    qDebug() << "save_path_text " << folder;
    const char* old = clip->GetUrl();
    // When the URL has no pathname key, or does not parse, the URL is left as it was and the
    // folder is not stored.
    QString url = set_string_by_key(QString::fromUtf8(old ? old : ""), "pathname=", folder);
    qDebug() << "save_path:" << VantelMaskUrl(url);
    // Indexed by the combo's item data: mp4's data 3 gives extensions[3], which is "mp4".
    static const char* const extensions[] = {"", "dav", "avi", "mp4"};
    const int format = GetFormat();
    // Codes outside 1 to 3 leave format= untouched, and again only an existing format= key is
    // replaced.
    if (format >= 1 && format <= 3)
        url = set_string_by_key(url, "format=", QString::fromLatin1(extensions[format]));
    clip->SetUrl(url.toUtf8().constData());
    accept();
}

QString RecordClipDialog::get_string_by_key(const QString& url, const QString& key) {
    LumoRecordAddress a;
    // An unparsable URL gives an empty string.
    if (!LumoRecordAddress::Parse(url.toStdString(), &a)) return QString();
    return QString::fromUtf8(a.Get(KeyName(key)).c_str());
}

QString RecordClipDialog::set_string_by_key(const QString& url, const QString& key, const QString& value) {
    LumoPrintf("%s====>(Func = %s, line = %d)\n", __FILE__, "RecordClipDialog::set_string_by_key", __LINE__);
    qDebug() << QStringLiteral("path_value:\u3000") + value;
    LumoRecordAddress a;
    const std::string k = KeyName(key);
    // No key is ever added: a failed parse or a missing key returns the input unchanged.
    if (!LumoRecordAddress::Parse(url.toStdString(), &a) || !a.Has(k)) return url;
    a.Set(k, value.toStdString());
    return QString::fromUtf8(a.Build().c_str());
}
