/*
 * Fills the file-information dialog for a played file. PlayFileInfo::FromFile copies a CLumoFile's
 * name, its times, codecs, picture size, frame rate and size, and a path only for a local file.
 * SetFile shows these, reusing the play list's time and size texts, and shows the path row and the
 * open button only when a path is set. Two static helpers turn codec codes and frame rates into
 * text.
 */
#include "player/dialogs/fileinfo.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "VantelInfraAPI/vantelutility.h"
#include "common/playlist/lumoplaylistitemdelegate.h"
#include "player/playercontext.h"
#include "player/playfile.h"
#include "ui_FileInfo.h"

namespace {

constexpr int kToolTipMs = 10000;

// As the play list shows it: a time read as local time.
QDateTime ToDateTime(const CLumoTime& t) {
    // An empty time gives a null QDateTime; any other time becomes epoch milliseconds, which
    // QDateTime reads as local time.
    return t.IsEmpty() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(t.ToEpochMs());
}

}  // namespace

PlayFileInfo PlayFileInfo::FromFile(const CLumoFile& file) {
    PlayFileInfo info;
    CPlayerContext::FromLocal8Bit(file.name.c_str(), info.name);
    // Only a local file gets a path; for any other type it stays empty, and SetFile then hides the
    // path row.
    if (file.type == CLumoFile::TYPE_LOCAL) CPlayerContext::FromLocal8Bit(file.path.c_str(), info.path);
    info.startTime = file.timeS;
    info.endTime = file.timeE;
    info.videoCodec = file.videoCodec;
    info.audioCodec = file.audioCodec;
    info.width = file.width;
    info.height = file.height;
    info.frameRate = file.frameRate;
    info.size = file.length;
    return info;
}

// The whole text as the tool tip; the label shows it shortened by the player's character rule:
// past width / divisor characters, the first width / divisor - reserve characters and "...". Both
// as plain text: a file name is never markup.
void ShowShortenedInLabel(QLabel* label, const QString& text, unsigned char divisor, int reserve) {
    label->setTextFormat(Qt::PlainText);
    label->setToolTip(PlainToolTip(text));
    label->setToolTipDuration(kToolTipMs);
    QString shown = text;
    // The larger of the current and the minimum width is used, so a label that is not yet laid out
    // still has a width to shorten to.
    CPlayerContext::ElideText(shown, unsigned(qMax(label->width(), label->minimumWidth())), divisor, reserve);
    label->setText(shown);
}

FileInfo::FileInfo(QWidget* parent) : PlayerDialog(parent), ui(new Ui::FileInfo) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kCoverFlags);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &FileInfo::on_buttonBox_clicked);
    connect(ui->btnClose, &QPushButton::clicked, this, &FileInfo::on_btnClose_clicked);
    connect(ui->btnOpen, &QPushButton::clicked, this, &FileInfo::on_btnOpen_clicked);
    Retranslate();
}

FileInfo::~FileInfo() {
    delete ui;
}

QString FileInfo::CodecName(quint8 code) {
    // Codes 0 to 11 index this table directly.
    static const char* const kNames[] = {"NONE", "H264", "H265", "JPEG",  "PCMA", "PCMU",
                                         "ADPCM", "MP3", "AAC",  "PCM",   "SMART", "CURRC"};
    if (code < sizeof(kNames) / sizeof(kNames[0])) return QLatin1String(kNames[code]);
    // Codes past the table: 33 to 36 have names of their own, 16 to 31 all read "H264+", and any
    // other code reads "H265+". For example, 12 gives "H265+" and 20 gives "H264+".
    switch (code) {
    case 33: return QStringLiteral("UYVY");
    case 34: return QStringLiteral("YV12");
    case 35: return QStringLiteral("RGB");
    case 36: return QStringLiteral("ARGB");
    default: break;
    }
    if (code >= 16 && code <= 31) return QStringLiteral("H264+");
    return QStringLiteral("H265+");
}

QString FileInfo::FrameRateText(qint32 frameRate) {
    // A negative rate shows as "--": -1 gives "--", while 0 still shows "0".
    return frameRate >= 0 ? QString::number(frameRate) : QStringLiteral("--");
}

void FileInfo::SetFile(const PlayFileInfo& info) {
    // The name is shortened with divisor 2 and reserve -5, and the path below with 3 and -12.
    ShowShortenedInLabel(ui->labelFileName, info.name, 2, -5);
    // The time span and the size read as in the play list.
    ui->labelFileTime->setText(
        LumoPlayListItemDelegate::TimeText(ToDateTime(info.startTime), ToDateTime(info.endTime)));
    ui->labelFileLength->setText(LumoPlayListItemDelegate::SizeText(info.size));
    ui->labelResolutionInfo->setText(QStringLiteral("%1*%2").arg(info.width).arg(info.height));
    ui->labelVidoeFormatInfo->setText(CodecName(info.videoCodec));
    ui->labelAudioFormatInfo->setText(CodecName(info.audioCodec));
    ui->labelFrameRateInfo->setText(FrameRateText(info.frameRate));
    m_path = info.path;
    // Whether the path is empty is the only test for a local file, and it decides the visibility
    // of the path label, its text and the open button.
    const bool local = !m_path.isEmpty();
    ui->labelFilePath->setVisible(local);
    ui->labelFilePathInfo->setVisible(local);
    ui->btnOpen->setVisible(local);
    if (local) {
        ShowShortenedInLabel(ui->labelFilePathInfo, m_path, 3, -12);
    } else {
        // Clears both the text and the tool tip, so that a reused dialog shows nothing of an
        // earlier file's path.
        ui->labelFilePathInfo->clear();
        ui->labelFilePathInfo->setToolTip(QString());
    }
}

void FileInfo::on_buttonBox_clicked(QAbstractButton* button) {
    // Only Ok is handled; it closes the dialog with 1.
    if (button == ui->buttonBox->button(QDialogButtonBox::Ok)) done(1);
}

void FileInfo::on_btnClose_clicked() {
    done(0);
}

void FileInfo::on_btnOpen_clicked() {
    // Does nothing when the shown file had no path.
    if (!m_path.isEmpty()) CPlayerContext::OpenInExplorer(m_path);
}

void FileInfo::Retranslate() {
    ui->labelTittle->setText(tr("file_info"));
    ui->labelResolution->setText(tr("resolution"));
    ui->labelVidoeFormat->setText(tr("video_format"));
    ui->labelAudioFormat->setText(tr("audio_format"));
    ui->labelFrameRate->setText(tr("frame_rate"));
    ui->labelFilePath->setText(tr("file_path"));
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
}
