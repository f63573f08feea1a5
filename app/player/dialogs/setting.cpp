/*
 * Keeps the dialog's widgets in step with the player context's shared settings. Load copies the
 * stick mode, the three format and folder pairs and the play-list flag into the widgets, and Store
 * copies them back and emits two signals. Load runs at construction, on every show and on Cancel,
 * so edits that were never stored are gone the next time the dialog appears. Only Ok stores.
 * Folder fields are typed or filled through a chooser, which SetFolderChooser can replace. The
 * backup widgets stay hidden, but their values still pass through Load and Store.
 */
#include "player/dialogs/setting.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QListView>
#include <QPushButton>

#include "player/playercontext.h"
#include "ui_Setting.h"

namespace {

// One combo entry: the text shown and the value kept as the item's data, which is what the
// settings hold.
struct Choice {
    const char* text;
    int value;
};

// The texts are format names, the same in every language.
constexpr Choice kSnapFormats[] = {{"BMP", 35}, {"JPEG", 3}};
// The same texts carry different values in the cut and backup tables, so each combo must be loaded
// from its own table.
constexpr Choice kCutFormats[] = {{"DAV", 0}, {"AVI", 1}};
constexpr Choice kBackupFormats[] = {{"DAV", 1}, {"AVI", 2}};

// Fills the combo with the choices and selects the one of value (the first when none matches).
template <size_t N>
void LoadChoices(QComboBox* combo, const Choice (&choices)[N], int value) {
    // Cleared first because Load runs many times (each show, each Cancel); without it the choices
    // would be appended again.
    combo->clear();
    for (const Choice& c : choices) combo->addItem(QLatin1String(c.text), c.value);
    // findData compares item data, so a stored value missing from the table (7 for the snap combo,
    // say) gives -1 and the first entry ("BMP") is selected.
    const int index = combo->findData(value);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

// Gives the item's data, not its index; an invalid current item gives 0.
int ChosenValue(const QComboBox* combo) {
    return combo->currentData().toInt();
}

// The chooser used when none was set: it offers existing folders only and returns an empty string
// when cancelled.
QString SystemFolderChooser(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

}  // namespace

Setting::Setting(QWidget* parent) : PlayerDialog(parent), ui(new Ui::Setting) {
    ui->setupUi(this);
    InitFrame(ui->widgetTittle, ui->btnClose, kCoverFlags);
    // Each view is parented to its combo, so it is deleted with it.
    for (QComboBox* combo : {ui->comboBoxFormatSnap, ui->comboBoxFormatCut, ui->comboBoxFormatBackup})
        combo->setView(new QListView(combo));
    // Hidden, yet Load and Store still read and write the backup format and folder.
    ui->widgetBackup->hide();
    ui->widgetBackupInfo->hide();
    connect(ui->btnClose, &QPushButton::clicked, this, &Setting::on_btnClose_clicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &Setting::on_buttonBox_clicked);
    connect(ui->btnBrowseSnap, &QPushButton::clicked, this, &Setting::on_btnBrowseSnap_clicked);
    connect(ui->btnBrowseCut, &QPushButton::clicked, this, &Setting::on_btnBrowseCut_clicked);
    connect(ui->btnBrowseBackup, &QPushButton::clicked, this, &Setting::on_btnBrowseBackup_clicked);
    Retranslate();
    // Fills the widgets once here; showEvent loads again, so settings changed after construction
    // appear when the dialog is shown.
    Load();
}

Setting::~Setting() {
    delete ui;
}

void Setting::SetFolderChooser(FolderChooser chooser) {
    // An empty chooser makes BrowseInto fall back to the system chooser.
    m_chooser = std::move(chooser);
}

void Setting::Load() {
    const PlayerSettings& s = CPlayerContext::Instance()->settings;
    // Stick mode 1 checks "always", 2 "while playing", and any other value, 0 included, "never".
    if (s.stick == 1)
        ui->radioButtonAlwaysStick->setChecked(true);
    else if (s.stick == 2)
        ui->radioButtonPlayStick->setChecked(true);
    else
        ui->radioButtonNerverStick->setChecked(true);
    LoadChoices(ui->comboBoxFormatSnap, kSnapFormats, s.capPicFormat);
    ui->lineEditFolderSnap->setText(s.capPicFolder);
    LoadChoices(ui->comboBoxFormatCut, kCutFormats, s.cutRecordFormat);
    ui->lineEditFolderCut->setText(s.cutRecordFolder);
    LoadChoices(ui->comboBoxFormatBackup, kBackupFormats, s.backupFormat);
    ui->lineEditFolderBackup->setText(s.backupFolder);
    // Made checkable first: setChecked has no effect on a button that is not checkable.
    ui->checkBoxSavePlayList->setCheckable(true);
    // Any non-zero value keeps the play list (as the context reads it), so the box shows that.
    ui->checkBoxSavePlayList->setChecked(s.exitKeepPlaylistFiles != 0);
}

void Setting::Store() {
    PlayerSettings& s = CPlayerContext::Instance()->settings;
    // Starts at 0, so "never" (or no button checked) is stored as 0, the value Load maps back to
    // "never".
    int stick = 0;
    if (ui->radioButtonPlayStick->isChecked())
        stick = 2;
    else if (ui->radioButtonAlwaysStick->isChecked())
        stick = 1;
    s.stick = stick;
    // At once, so the window takes the mode before the rest is stored.
    emit onStickSel(uint(stick));
    s.capPicFormat = ChosenValue(ui->comboBoxFormatSnap);
    s.capPicFolder = ui->lineEditFolderSnap->text();
    s.cutRecordFormat = ChosenValue(ui->comboBoxFormatCut);
    s.cutRecordFolder = ui->lineEditFolderCut->text();
    s.backupFormat = ChosenValue(ui->comboBoxFormatBackup);
    s.backupFolder = ui->lineEditFolderBackup->text();
    // Stored as 1 or 0 even when another non-zero value was loaded.
    s.exitKeepPlaylistFiles = ui->checkBoxSavePlayList->isChecked() ? 1 : 0;
    // Emitted only after every field is written, so a receiver reads a complete set.
    emit onSettingsStored();
}

// Ok stores and hides; Cancel reloads the stored values and hides; any other button does nothing.
void Setting::on_buttonBox_clicked(QAbstractButton* button) {
    if (button == ui->buttonBox->button(QDialogButtonBox::Ok)) {
        Store();
        hide();
    } else if (button == ui->buttonBox->button(QDialogButtonBox::Cancel)) {
        Load();
        hide();
    }
}

// Hides without reloading; the reload happens when the dialog is next shown.
void Setting::on_btnClose_clicked() {
    hide();
}

void Setting::on_btnBrowseSnap_clicked() {
    BrowseInto(ui->lineEditFolderSnap);
}

void Setting::on_btnBrowseCut_clicked() {
    BrowseInto(ui->lineEditFolderCut);
}

void Setting::on_btnBrowseBackup_clicked() {
    BrowseInto(ui->lineEditFolderBackup);
}

void Setting::BrowseInto(QLineEdit* target) {
    // The set chooser when there is one, otherwise the system chooser; both take parent, caption
    // and start folder and return an empty string on cancel.
    const FolderChooser& choose = m_chooser ? m_chooser : FolderChooser(&SystemFolderChooser);
    // The chooser starts where the system's chooser starts by itself.
    const QString folder = choose(this, tr("select_folder"), QString());
    // A cancelled chooser keeps the folder shown. The platform's own separators: "/" on Linux
    // (a "\" there would be part of a folder's name).
    if (!folder.isEmpty()) target->setText(QDir::toNativeSeparators(QDir::cleanPath(folder)));
}

// Loads before the base showEvent so the widgets show the current settings when the dialog
// appears, even after a Close that kept edits.
void Setting::showEvent(QShowEvent* event) {
    Load();
    qDebug("Setting:showevent");
    PlayerDialog::showEvent(event);
}

void Setting::Retranslate() {
    ui->labelTittle->setText(tr("setting"));
    // The buttons are looked up and checked for null because a button box only holds the standard
    // buttons it was given.
    if (QPushButton* ok = ui->buttonBox->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
    if (QPushButton* cancel = ui->buttonBox->button(QDialogButtonBox::Cancel)) cancel->setText(tr("Cancel"));
    ui->labelStick->setText(tr("stick_set"));
    ui->radioButtonNerverStick->setText(tr("stick_never"));
    ui->radioButtonAlwaysStick->setText(tr("stick_always"));
    ui->radioButtonPlayStick->setText(tr("stick_playing"));
    ui->labelSnap->setText(tr("snap_set"));
    ui->labelCut->setText(tr("cut_set"));
    ui->labelBackup->setText(tr("backup_set"));
    ui->labelExit->setText(tr("exit_set"));
    for (QLabel* label : {ui->labelFormatSnap, ui->labelFormatCut, ui->labelFormatBackup}) label->setText(tr("format"));
    for (QLabel* label : {ui->labelFolderSnap, ui->labelFolderCut, ui->labelFolderBackup})
        label->setText(tr("saving_path"));
    ui->checkBoxSavePlayList->setText(tr("record_playlist"));
}
