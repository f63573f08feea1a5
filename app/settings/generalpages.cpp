/*
 * Two settings pages that move option records between the form's widgets and the live record.
 * LoadOption fills the widgets, StoreOption reads them back, Save writes, and SameAsLive tells
 * whether what is shown differs from what is stored. LoadOption keeps a copy of the record it
 * showed in m_loaded and passes combos to RememberShown, so StoreOption can put back a loaded
 * value the operator never touched, even one the combo cannot show. The general page's full-screen
 * box writes the live record as soon as it is clicked, so the page holds the stored value apart in
 * m_storedFullScreen. Its autostart box follows the system's own autostart setting.
 */
#include "generalpages.h"

#include <QCheckBox>
#include <QListView>
#include <QStyle>

#include "VantelInfraAPI/vantelutility.h"
#include "sysconfig.h"
#include "ui_sysconfig.h"

// ---------------------------------------------------------------------------------------------
// General page

CommonConfig::CommonConfig(int code, SysConfig* owner) : SysConfigPage(code, owner) {
    m_option = LumoCConfiguration::GetLumoCConfig()->GetCommonOption();
    ui()->keeplogtime->hide();
    ui()->lLogExistTime->hide();
    ui()->restorelast->setChecked(false);
    ui()->cbxpreview->setEnabled(false);
    // The full-screen box changes the live record on each click, so the value on file must be kept
    // here to compare with and to restore.
    m_storedFullScreen = Live()->autoFullScreen;
    connect(ui()->openfullscreen, &QCheckBox::clicked, this, &CommonConfig::OnFullscreenPreview);
}

void CommonConfig::OnFullscreenPreview() {
    if (m_option) Live()->autoFullScreen = ui()->openfullscreen->isChecked();
}

void CommonConfig::Reload() {
    // The record was read again from the file: what it holds now is what is stored.
    m_storedFullScreen = Live()->autoFullScreen;
    SysConfigPage::Reload();
}

bool CommonConfig::CheckUnsaved(bool warn) {
    const bool unsaved = SysConfigPage::CheckUnsaved(warn);
    // With warn, the live record's full-screen flag goes back to the stored value, undoing an
    // unsaved click.
    if (warn && m_option) Live()->autoFullScreen = m_storedFullScreen;
    return unsaved;
}

void CommonConfig::LoadOption(LumoC::OptionBase* option) {
    auto* o = static_cast<LumoC::CommonOption*>(option ? option : m_option);
    m_loaded = *o;
    // Stored days 1 to 7 select index 0 to 6, so 3 selects index 2; a value outside that range
    // shows no selection.
    ui()->keeplogtime->setCurrentIndex(o->logKeepTime >= 1 && o->logKeepTime <= 7 ? o->logKeepTime - 1 : -1);
    ui()->restorelast->setChecked(o->startWithLast);
    ui()->runstartup->setChecked(o->autoRun);
    ui()->openfullscreen->setChecked(o->autoFullScreen);
    ui()->cbxpreview->clear();
    ui()->cbxpreview->addItem(QObject::tr("K0032_MainView"), QVariant(1u));
    ui()->cbxpreview->setCurrentIndex(0);
    // The system's own autostart state wins over the live record (defaults show the default).
    if (o == m_option) ui()->runstartup->setChecked(VantelUtility::AutoRunWithSystem());
    RememberShown({ui()->keeplogtime});
}

void CommonConfig::StoreOption(LumoC::OptionBase* option) {
    auto* o = static_cast<LumoC::CommonOption*>(option ? option : m_option);
    const int index = ui()->keeplogtime->currentIndex();
    // A touched combo stores index + 1 for indexes 0 to 5, and 7 for anything else: index 6 gives
    // 7, and so does -1, no selection.
    o->logKeepTime =
        Untouched(ui()->keeplogtime) ? m_loaded.logKeepTime : (index >= 0 && index <= 5 ? index + 1 : 7);
    o->startWithLast = ui()->restorelast->isChecked();
    o->autoRun = ui()->runstartup->isChecked();
    o->autoFullScreen = ui()->openfullscreen->isChecked();
}

int CommonConfig::Save() {
    StoreOption(nullptr);
    int result = m_option->Write();
    if (result == 0) m_storedFullScreen = Live()->autoFullScreen;
    // The system's autostart follows the record only once the record is stored.
    const bool autoRun = static_cast<LumoC::CommonOption*>(m_option)->autoRun;
    // The system setting is changed only when it differs from the record; if that change fails the
    // result becomes -1, although the record is already written.
    if (result == 0 && VantelUtility::AutoRunWithSystem() != autoRun &&
        !VantelUtility::AutoRunWithSystem(autoRun))
        result = -1;
    SyncSiblings();
    Commit();
    return result;
}

std::unique_ptr<LumoC::OptionBase> CommonConfig::NewDefault() const {
    return std::make_unique<LumoC::CommonOption>();
}

bool CommonConfig::SameAsLive(const LumoC::OptionBase& shown) const {
    const auto& a = static_cast<const LumoC::CommonOption&>(shown);
    const auto* b = Live();
    // The autostart box shows the system's state: an unsaved change of it is an unsaved edit too.
    // The full-screen box changes the live record at once: it is compared with what is stored.
    return a.logKeepTime == b->logKeepTime && a.startWithLast == b->startWithLast &&
           a.autoFullScreen == m_storedFullScreen && a.autoRun == VantelUtility::AutoRunWithSystem();
}

// ---------------------------------------------------------------------------------------------
// File page

FileConfig::FileConfig(int code, SysConfig* owner) : SysConfigPage(code, owner) {
    m_option = LumoCConfiguration::GetLumoCConfig()->GetFileOption();
    ui()->videoreg->setView(new QListView(ui()->videoreg));
    ui()->imgreg->setView(new QListView(ui()->imgreg));
    for (QPushButton* b : {ui()->videopathPb, ui()->imgpathPb})
        b->setIcon(b->style()->standardIcon(QStyle::SP_DirOpenIcon));
    // A click on either path field or on its button opens the same folder chooser; a cancelled
    // choice comes back empty and leaves the field as it was.
    connect(ui()->imgpath, &ClickLineEdit::SignalClicked, this, &FileConfig::OnImgPathPbClicked);
    connect(ui()->imgpathPb, &QPushButton::clicked, this, &FileConfig::OnImgPathPbClicked);
    connect(ui()->videopath, &ClickLineEdit::SignalClicked, this, &FileConfig::OnVideoPathPbClicked);
    connect(ui()->videopathPb, &QPushButton::clicked, this, &FileConfig::OnVideoPathPbClicked);
}

void FileConfig::LoadOption(LumoC::OptionBase* option) {
    auto* o = static_cast<LumoC::FileSaveOption*>(option ? option : m_option);
    m_loaded = *o;
    ui()->videopath->setText(o->recordFolder);
    ui()->videoreg->setCurrentText(o->recordRule);
    ui()->imgpath->setText(o->pictureFolder);
    ui()->imgreg->setCurrentText(o->pictureRule);
    RememberShown({ui()->videoreg, ui()->imgreg});
}

void FileConfig::StoreOption(LumoC::OptionBase* option) {
    auto* o = static_cast<LumoC::FileSaveOption*>(option ? option : m_option);
    o->recordFolder = ui()->videopath->text();
    // A stored rule the list does not offer stays as long as the operator leaves the list alone.
    o->recordRule = Untouched(ui()->videoreg) ? m_loaded.recordRule : ui()->videoreg->currentText();
    o->pictureFolder = ui()->imgpath->text();
    o->pictureRule = Untouched(ui()->imgreg) ? m_loaded.pictureRule : ui()->imgreg->currentText();
}

void FileConfig::OnVideoPathPbClicked() {
    const QString folder = ChooseFolder();
    if (!folder.isEmpty()) ui()->videopath->setText(folder);
}

void FileConfig::OnImgPathPbClicked() {
    const QString folder = ChooseFolder();
    if (!folder.isEmpty()) ui()->imgpath->setText(folder);
}

std::unique_ptr<LumoC::OptionBase> FileConfig::NewDefault() const {
    return std::make_unique<LumoC::FileSaveOption>();
}

bool FileConfig::SameAsLive(const LumoC::OptionBase& shown) const {
    const auto& a = static_cast<const LumoC::FileSaveOption&>(shown);
    const auto* b = static_cast<const LumoC::FileSaveOption*>(m_option);
    return a.recordFolder == b->recordFolder && a.recordRule == b->recordRule &&
           a.pictureFolder == b->pictureFolder && a.pictureRule == b->pictureRule;
}
