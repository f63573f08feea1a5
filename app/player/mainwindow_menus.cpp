// The main window's menus (main menu with the languages, add menu, play-list menu, view menu with
// its play-control and aspect submenus) and the dialogs they open.
//
// Every entry carries what it does in its data (an Entry value, or a language's index), and the
// slots decide on that: translated texts change with the language and may even coincide.
#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "LumoBase/LumoResult.h"
#include "VantelCore/local8bit.h"
#include "common/playlist/playlistwidget.h"
#include "player/dialogs/adddiskfile.h"
#include "player/dialogs/about.h"
#include "player/dialogs/addurl.h"
#include "player/dialogs/backupmanager.h"
#include "player/dialogs/cuttip.h"
#include "player/dialogs/dialogtip.h"
#include "player/dialogs/fileinfo.h"
#include "player/dialogs/locatebyaccuratetime.h"
#include "player/dialogs/locatebytimestamp.h"
#include "player/dialogs/setting.h"
#include "player/downloadmanager.h"
#include "player/mainwindow.h"
#include "player/playcontroler.h"
#include "player/playercontext.h"
#include "VantelInfraAPI/videodisplaypanel.h"

namespace {

CPlayControler* Ctl() { return CPlayControler::Instance(); }
void* Panel() { return CPlayControler::Instance()->GetPanelHandle(); }

// Values start at 1, so the 0 that EntryOf returns for an action without int data never matches an
// entry. Each menu's slot switches on these values, so a new entry also needs a case in the slot
// of the menu it is added to.
enum Entry {
    E_SETTING = 1, E_ABOUT,
    E_ADD_FILE, E_ADD_FOLDER, E_ADD_DISK_FILE, E_ADD_URL,
    E_DELETE, E_CLEAR, E_OPEN_SRC,
    E_SNAP, E_LOCATE_SECONDS, E_LOCATE_TIME, E_FILE_INFO,
    E_FRAME, E_FASTER, E_SLOWER, E_NORMAL_SPEED,
    E_ASPECT_FILL, E_ASPECT_ORIGINAL, E_ASPECT_4_3, E_ASPECT_16_9,
};

// The display-scale call of each aspect choice (ASPECT_* order), and its entry and key.
struct Aspect {
    int mode;
    float ratio;
    Entry entry;
    const char* key;
};
// SetAspect and BuildViewMenu index this array by ASPECT_* value, so the rows must keep that
// order. For example, choice 2 gives mode 1 with ratio 4/3. QT_TRANSLATE_NOOP only marks the keys
// for extraction; tr(key) translates them each time a menu is built.
const Aspect kAspects[] = {{0, 0.0f, E_ASPECT_FILL, QT_TRANSLATE_NOOP("MainWindow", "aspect_ratio_fill")},
                           {2, 1.0f, E_ASPECT_ORIGINAL, QT_TRANSLATE_NOOP("MainWindow", "aspect_ratio_original")},
                           {1, 4.0f / 3.0f, E_ASPECT_4_3, QT_TRANSLATE_NOOP("MainWindow", "aspect_ratio_4_3")},
                           {1, 16.0f / 9.0f, E_ASPECT_16_9, QT_TRANSLATE_NOOP("MainWindow", "aspect_ratio_16_9")}};

// Language entries carry their display name instead, so they never read as an entry.
int EntryOf(const QAction* action) {
    // The type check keeps a language entry's name (QString data) from being read as an entry
    // number. A null action, or one with other data, yields 0.
    return action && action->data().type() == QVariant::Int ? action->data().toInt() : 0;
}

// Three bars in the button's text colour: the style's own menu picture is its toolkit's logo.
QIcon MenuIcon(const QWidget* button) {
    // The pixmap is painted once with the palette colour of the moment, so it does not follow a
    // later palette change. The half-pixel offset puts each bar on the middle of a pixel row.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(button->palette().color(QPalette::ButtonText), 1.5));
    for (int y : {4, 8, 12}) p.drawLine(QPointF(2, y + 0.5), QPointF(14, y + 0.5));
    return QIcon(pm);
}

QDateTime ToDateTime(const CLumoTime& t) {
    // An empty time becomes an invalid QDateTime, which LocateTime rejects through isValid.
    return t.IsEmpty() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(t.ToEpochMs());
}

}  // namespace

// An entry whose text is tr(key), named key, carrying what it does.
static QAction* AddEntry(QMenu* menu, const QString& text, const char* key, int entry) {
    // The object name is the untranslated key, so the entry can be found by name in any language.
    // The int data is what EntryOf reads back.
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(key));
    action->setData(entry);
    return action;
}

void MainWindow::InitMenus() {
    btnBasicMenu->setIcon(MenuIcon(btnBasicMenu));
    // These dialogs are created once, hidden and modal, with the window as parent; ShowKept shows
    // them later without building them again.
    m_setting = new Setting(this);
    m_setting->setModal(true);
    m_setting->hide();
    m_about = new About(this);
    m_about->setModal(true);
    m_about->resize(310, 190);
    m_about->hide();
    m_backup = new BackupManager(this);
    m_backup->setModal(true);
    m_backup->hide();
    connect(m_setting, &Setting::onStickSel, this, &MainWindow::on_stick_sel);
    // Settings are written as soon as they change, so no way of ending the program loses them.
    connect(m_setting, &Setting::onSettingsStored, this, [this]() { SaveState(); });
    connect(btnBasicMenu, &QPushButton::clicked, this, &MainWindow::on_btnBasicMenu_clicked);
    connect(m_playfileList, &QWidget::customContextMenuRequested, this,
            &MainWindow::on_m_playfileList_customContextMenuRequested);
    connect(this, &MainWindow::onRightViewSel, this, &MainWindow::on_viewRight_sel);
}

// A null dialog or one already on screen is left alone: it is not centred again and not shown a
// second time. Because the dialog is modal, show() returns at once instead of running a loop.
void MainWindow::ShowKept(QWidget* dialog) {
    if (!dialog || !dialog->isHidden()) return;
    CenterDialog(dialog);
    dialog->show();
}

// ---------------------------------------------------------------------------------------------
// Main menu and languages.

QMenu* MainWindow::BuildBasicMenu() {
    // The menu is built anew for every popup, without a parent, so its texts and checks follow the
    // current language and settings. The caller sets WA_DeleteOnClose so it is freed after use.
    auto* menu = new QMenu();
    menu->setObjectName(QStringLiteral("menuBasic"));
    QMenu* lang = menu->addMenu(tr("language"));
    lang->setObjectName(QStringLiteral("menuLanguage"));
    lang->menuAction()->setObjectName(QStringLiteral("language"));
    CPlayerContext* ctx = CPlayerContext::Instance();
    // The name at index i goes with LanguageKeys() at the same index; a name with no key at its
    // index stays disabled.
    const QStringList& names = ctx->languageNames;
    for (int i = 0; i < names.size(); ++i) {
        QAction* action = lang->addAction(names.at(i));
        action->setObjectName(names.at(i));
        action->setData(names.at(i));
        action->setCheckable(true);
        // Empty names are hidden and never checked. The checked entry is the one equal to the
        // saved language.
        action->setChecked(!names.at(i).isEmpty() && names.at(i) == ctx->settings.language);
        action->setVisible(!names.at(i).isEmpty());
        // A language without its file cannot be chosen.
        const QString key = i < CPlayerContext::LanguageKeys().size() ? CPlayerContext::LanguageKeys().at(i) : QString();
        // Enabled only when "<languageDir>/<key>.qm" exists, so every entry that can be picked has
        // a file for LoadLanguage to find.
        action->setEnabled(!key.isEmpty() && QFileInfo::exists(QStringLiteral("%1/%2.qm").arg(ctx->languageDir, key)));
    }
    connect(lang, &QMenu::triggered, this, &MainWindow::on_menuLang_Triggered);
    AddEntry(menu, tr("setting"), "setting", E_SETTING);
    AddEntry(menu, tr("about"), "about", E_ABOUT);
    connect(menu, &QMenu::triggered, this, &MainWindow::on_menuBasic_Triggered);
    return menu;
}

void MainWindow::on_btnBasicMenu_clicked() {
    QMenu* menu = BuildBasicMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Pops up at the button's bottom-left corner, so the menu opens just below it.
    menu->popup(btnBasicMenu->mapToGlobal(QPoint(0, btnBasicMenu->height())));
}

void MainWindow::on_menuBasic_Triggered(QAction* action) {
    // The language entries come here too (a submenu's triggers reach its parent menu) and match
    // no entry: their own slot handles them.
    switch (EntryOf(action)) {
    case E_SETTING: ShowKept(m_setting); break;
    case E_ABOUT: ShowKept(m_about); break;
    default: break;
    }
}

void MainWindow::on_menuLang_Triggered(QAction* action) {
    // Only language entries carry QString data, which separates them from the int-tagged entries
    // of the parent menu.
    if (action && action->data().type() == QVariant::String) SwitchLanguage(action->data().toString());
}

// Returns LUMO_ERR_NOTFOUND for an unknown name or a failed load, LUMO_ERR_BADPARAM when the name
// is already current, and LUMO_OK otherwise. The setting changes only after a successful load, so
// a failed load leaves both the setting and the saved state as they were.
int MainWindow::SwitchLanguage(const QString& displayName) {
    CPlayerContext* ctx = CPlayerContext::Instance();
    if (displayName.isEmpty() || !ctx->languageNames.contains(displayName)) return LUMO_ERR_NOTFOUND;
    if (displayName == ctx->settings.language) return LUMO_ERR_BADPARAM;
    // The setting names the language shown: a language that cannot be loaded is not taken.
    if (!ctx->LoadLanguage(displayName)) return LUMO_ERR_NOTFOUND;
    ctx->settings.language = displayName;
    // Saved before the change events are delivered, so the new language is stored even if a
    // window's handler fails to return.
    SaveState();
    // Installing posts LanguageChange to every window; delivered now, the window and its dialogs
    // show the new language before this returns.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    return LUMO_OK;
}

void MainWindow::on_stick_sel(uint stick) {
    ApplyStick(int(stick));
}

// No button or menu entry leads here: the backup list opens only when this is called.
void MainWindow::on_btnBackupManager_clicked() {
    ShowKept(m_backup);
}

// ---------------------------------------------------------------------------------------------
// Add menu and the dialogs it opens.

QMenu* MainWindow::BuildAddMenu() {
    auto* menu = new QMenu();
    menu->setObjectName(QStringLiteral("menuAddFiles"));
    AddEntry(menu, tr("add_file"), "add_file", E_ADD_FILE);
    AddEntry(menu, tr("add_folder"), "add_folder", E_ADD_FOLDER);
    // Greyed rather than removed when HasDiskFileDialog is false, so the entries keep the same
    // place in the menu.
    AddEntry(menu, tr("add_disk_file"), "add_disk_file", E_ADD_DISK_FILE)->setEnabled(HasDiskFileDialog());
    AddEntry(menu, tr("add_URL"), "add_URL", E_ADD_URL);
    connect(menu, &QMenu::triggered, this, &MainWindow::on_menuAddFiles_Triggered);
    return menu;
}

void MainWindow::on_btnAddFiles_clicked() {
    QMenu* menu = BuildAddMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(btnAddFiles->mapToGlobal(QPoint(0, btnAddFiles->height())));
}

void MainWindow::on_menuAddFiles_Triggered(QAction* action) {
    switch (EntryOf(action)) {
    case E_ADD_FILE: OpenFiles(); break;
    case E_ADD_FOLDER: OpenFolder(); break;
    case E_ADD_DISK_FILE: OpenDiskFileDialog(); break;
    case E_ADD_URL: OpenUrlDialog(); break;
    default: break;
    }
}

// Created on first use and kept afterwards. Like ShowKept, it centres and shows the dialog only
// when it is hidden.
void MainWindow::OpenDiskFileDialog() {
    if (!m_addDiskFile) {
        m_addDiskFile = new AddDiskFile(this);
        m_addDiskFile->setModal(true);
        m_addDiskFile->hide();
        connect(m_addDiskFile, &AddDiskFile::onAddDiskFile, this, &MainWindow::on_diskFile_add);
    }
    if (m_addDiskFile->isHidden()) {
        CenterDialog(m_addDiskFile);
        m_addDiskFile->show();
    }
}

void MainWindow::on_diskFile_add(void* list) {
    // The void* is read as the dialog's search result list. A null or empty list adds nothing and
    // leaves the play list unchanged.
    const auto* found = static_cast<const CLumoFileDescList*>(list);
    if (!found || found->GetCount() == 0) return;
    // The dialog keeps its list (its next search overwrites it): the play list takes a copy.
    CLumoFileDescList copy;
    copy = *found;
    // playFirst is false: the files are added to the current list without playing. They go to the
    // view selected now.
    PlayAddFile(&copy, false, SelectedView());
}

void MainWindow::OpenUrlDialog() {
    if (!m_addUrl) {
        m_addUrl = new AddUrl(this);
        m_addUrl->setModal(true);
        m_addUrl->hide();
        connect(m_addUrl, &AddUrl::onAddUrl, this, &MainWindow::on_url_add);
    }
    ShowKept(m_addUrl);
}

void MainWindow::on_url_add(void* url) {
    // The void* is read as a QString; an empty text adds nothing, but the state is still saved.
    const auto* text = static_cast<const QString*>(url);
    // Listed, not played: the operator starts it from the list.
    if (text && !text->isEmpty()) AddStreamUrl(*text, false);
    // The dialog has put the URL into the history: kept at once.
    SaveState();
}

// ---------------------------------------------------------------------------------------------
// Play-list menu.

QMenu* MainWindow::BuildListMenu() {
    // The selected rows are recorded when the menu is built, so the triggered slot acts on them
    // and not on a selection changed while the menu was open. They are sorted ascending, and an
    // empty selection gives no menu at all.
    m_menuRows.clear();
    for (const QModelIndex& index : m_playfileList->selectionModel()->selectedRows()) m_menuRows << index.row();
    std::sort(m_menuRows.begin(), m_menuRows.end());
    if (m_menuRows.isEmpty()) return nullptr;
    // single is set only when exactly one row is selected; otherwise the open-source entry stays
    // disabled.
    const CLumoFile* single = m_menuRows.size() == 1 ? RowFile(m_menuRows.first()) : nullptr;
    auto* menu = new QMenu();
    menu->setObjectName(QStringLiteral("menuListRight"));
    AddEntry(menu, tr("delete"), "delete", E_DELETE);
    AddEntry(menu, tr("clear"), "clear", E_CLEAR);
    // Only a single file on this machine has a folder to show.
    AddEntry(menu, tr("open_src"), "open_src", E_OPEN_SRC)
        ->setEnabled(single && single->type == CLumoFile::TYPE_LOCAL && !single->path.empty());
    connect(menu, &QMenu::triggered, this, &MainWindow::on_menuListRight_Triggered);
    return menu;
}

void MainWindow::on_m_playfileList_customContextMenuRequested(const QPoint& pos) {
    QMenu* menu = BuildListMenu();
    if (!menu) return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_playfileList->viewport()->mapToGlobal(pos));
}

void MainWindow::on_menuListRight_Triggered(QAction* action) {
    if (m_menuRows.isEmpty()) return;
    // Works on the rows recorded at build time, as a copy.
    const QList<int> rows = m_menuRows;
    CLumoFile* single = rows.size() == 1 ? RowFile(rows.first()) : nullptr;
    switch (EntryOf(action)) {
    case E_DELETE: RemoveFiles(rows); break;
    case E_CLEAR: ClearPlayList(false); break;
    case E_OPEN_SRC:
        // The type is checked again here, and the path is converted from the local 8-bit encoding
        // before the folder is opened.
        if (single && single->type == CLumoFile::TYPE_LOCAL) {
            QString path;
            CPlayerContext::FromLocal8Bit(single->path.c_str(), path);
            CPlayerContext::OpenInExplorer(path);
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// View menu.

QMenu* MainWindow::BuildViewMenu(int view) {
    if (view < 0 || view >= VIEW_COUNT) return nullptr;
    // A menu is built only for a view whose state has STATE_OPEN without STATE_END. For example,
    // OPEN|END masked gives OPEN|END, which differs from STATE_OPEN, so the result is nullptr.
    if ((ViewState(view) & (STATE_OPEN | STATE_END)) != STATE_OPEN) return nullptr;
    const CLumoFile* file = ViewFile(view);
    const bool record = file && file->type != CLumoFile::TYPE_UNKNOWN && file->type != CLumoFile::TYPE_STREAM;
    // Remembered for the triggered slots, because the actions carry only an entry value and no
    // view.
    m_menuView = view;

    auto* menu = new QMenu();
    menu->setObjectName(QStringLiteral("menuViewRight"));
    AddEntry(menu, tr("snap"), "snap", E_SNAP);
    QMenu* control = menu->addMenu(tr("play_control"));
    control->setObjectName(QStringLiteral("menuPlayControl"));
    control->menuAction()->setObjectName(QStringLiteral("play_control"));
    AddEntry(control, tr("frame"), "frame", E_FRAME);
    AddEntry(control, tr("play_faster"), "play_faster", E_FASTER);
    AddEntry(control, tr("play_slower"), "play_slower", E_SLOWER);
    AddEntry(control, tr("play_normal_speed"), "play_normal_speed", E_NORMAL_SPEED);
    connect(control, &QMenu::triggered, this, &MainWindow::on_menuPlayControl_Triggered);
    // The play-control submenu's own action is collected as well, so greying it disables the whole
    // submenu.
    QList<QAction*> recordOnly = {control->menuAction()};
    recordOnly << AddEntry(menu, tr("local_time_stamp"), "local_time_stamp", E_LOCATE_SECONDS);
    recordOnly << AddEntry(menu, tr("local_time_global"), "local_time_global", E_LOCATE_TIME);

    QMenu* aspect = menu->addMenu(tr("aspect_ratio"));
    aspect->setObjectName(QStringLiteral("menuAspectRatio"));
    aspect->menuAction()->setObjectName(QStringLiteral("aspect_ratio"));
    // Shown as fill, the two fixed ratios, then the picture's own ratio.
    for (int i : {ASPECT_FILL, ASPECT_4_3, ASPECT_16_9, ASPECT_ORIGINAL}) {
        QAction* a = AddEntry(aspect, tr(kAspects[i].key), kAspects[i].key, kAspects[i].entry);
        a->setCheckable(true);
        // The check follows m_aspect, which SetAspect sets. The menu shows the last choice made,
        // not a value read back from the display.
        a->setChecked(i == m_aspect[view]);
    }
    connect(aspect, &QMenu::triggered, this, &MainWindow::on_menuAspectRatio_Triggered);

    recordOnly << AddEntry(menu, tr("file_info"), "file_info", E_FILE_INFO);
    // A stream (or no file) has nothing to step through, locate in or describe: those entries
    // stay in the menu, greyed.
    for (QAction* a : recordOnly) a->setEnabled(record);
    connect(menu, &QMenu::triggered, this, &MainWindow::on_menuViewRight_Triggered);
    return menu;
}

void MainWindow::on_viewRight_sel(int view, const QPoint& globalPos) {
    if (view < 0 || view >= VIEW_COUNT) return;
    QMenu* menu = BuildViewMenu(view);
    // No menu means nothing plays there. If the view is also not in m_playingViews, its file, URL
    // and row marks are cleared. Either way the controls are reset as for an empty view.
    if (!menu) {
        // Nothing plays there: whatever the view still names goes.
        if (!(m_playingViews & (1u << view))) {
            Ctl()->SetViewFile(Panel(), view, nullptr);
            Ctl()->SetViewUrl(Panel(), view, CLumoString());
            playlistClearPlayState(view);
        }
        RefreshControls(view, 0);
        return;
    }
    handlePlaySliderPerSec(view);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPos);
    setFocusPolicy(Qt::ClickFocus);
    CLumoFile* file = ViewFile(view);
    RefreshControls(view, file ? file->type : 0);
    // When a file is shown, the controller's current mute setting is applied to the panel again.
    if (file) Ctl()->SetMute(Panel(), Ctl()->GetMute());
}

void MainWindow::on_menuViewRight_Triggered(QAction* action) {
    // Submenu entries come here too and match none of these: their own slots handle them.
    const int view = m_menuView;
    switch (EntryOf(action)) {
    case E_SNAP: Snapshot(view); break;
    case E_LOCATE_SECONDS: locatebyTimestamp(view); break;
    case E_LOCATE_TIME: locatebyAccurateTime(view); break;
    case E_FILE_INFO: ShowFileInfo(view); break;
    default: break;
    }
}

void MainWindow::on_menuPlayControl_Triggered(QAction* action) {
    const int view = m_menuView;
    switch (EntryOf(action)) {
    case E_FRAME: StepFrame(view); break;
    case E_FASTER: SpeedUpView(view); break;
    case E_SLOWER: SlowDownView(view); break;
    case E_NORMAL_SPEED:
        // The speed is reset first, then the shown file information is refreshed to match it.
        Ctl()->ResetSpeed(Panel(), view);
        UpdateFileInfo(view);
        break;
    default: break;
    }
}

void MainWindow::on_menuAspectRatio_Triggered(QAction* action) {
    const int entry = EntryOf(action);
    // The matching row's index is the ASPECT choice. For example, the 16:9 entry matches row 3 and
    // calls SetAspect(view, 3).
    for (int i = 0; i < int(sizeof kAspects / sizeof kAspects[0]); ++i)
        if (kAspects[i].entry == entry) SetAspect(m_menuView, i);
}

int MainWindow::SetAspect(int view, int choice) {
    // A bad view or choice returns LUMO_ERR_PARAM and leaves m_aspect unchanged.
    if (view < 0 || view >= VIEW_COUNT || choice < ASPECT_FILL || choice > ASPECT_16_9) return LUMO_ERR_PARAM;
    // Stored before the display call, so the menu shows this choice even when SetDisplayScale
    // returns an error.
    m_aspect[view] = choice;
    return Ctl()->SetDisplayScale(Panel(), view, kAspects[choice].mode, kAspects[choice].ratio);
}

int MainWindow::AspectChoice(int view) const {
    // An out-of-range view reads as fill.
    return view >= 0 && view < VIEW_COUNT ? m_aspect[view] : ASPECT_FILL;
}

// ---------------------------------------------------------------------------------------------
// Clips.

void MainWindow::on_btnCut_clicked() {
    CutClip(SelectedView());
}

// Returns false, filling nothing, when the view has no file or info is null. Otherwise it copies
// the marked range, the file's own range, the file's path converted from local 8-bit, and the clip
// folder and format from the settings.
bool MainWindow::BuildCutInfo(int view, const CLumoTime& mark, const CLumoTime& end, CutInfo* info) const {
    const CLumoFile* file = ViewFile(view);
    if (!file || !info) return false;
    CPlayerContext* ctx = CPlayerContext::Instance();
    info->cutStart = mark;
    info->cutEnd = end;
    info->fileStart = file->timeS;
    info->fileEnd = file->timeE;
    info->fileTimeText = QString::fromUtf8(CPlayerContext::FormatClipName(file->timeS, file->timeE).GetBuffer());
    CPlayerContext::FromLocal8Bit(file->path.c_str(), info->filePath);
    info->saveFolder = ctx->settings.cutRecordFolder;
    info->clipFormat = uint32_t(ctx->settings.cutRecordFormat);
    return true;
}

void MainWindow::CutClip(int view) {
    if (view < 0 || view >= VIEW_COUNT) return;
    const CLumoFile* file = ViewFile(view);
    // Without a file or a start time there is no position to mark, so any pending mark is dropped
    // and the button is released.
    if (!file || file->timeS.IsEmpty()) {
        m_cutMarked[view] = false;
        if (view == SelectedView()) btnCut->setChecked(false);
        return;
    }
    // The position is the file's start plus the slider value taken as seconds. For example, a
    // start of 10:00:00 with the slider at 90 gives 10:01:30.
    CLumoTime here = file->timeS;
    here.Add(qint64(sliderProgress->value()) * 1000);
    // The first press only records the mark and checks the button. The second press uses the mark
    // as start and the current position as end. A second press before the mark gives an end before
    // the start, which QueueClip refuses.
    if (!m_cutMarked[view]) {
        m_cutMarked[view] = true;
        m_cutMarks[view] = here;
        if (view == SelectedView()) btnCut->setChecked(true);
        return;
    }
    CutInfo info;
    BuildCutInfo(view, m_cutMarks[view], here, &info);
    {
        CutTip dialog(this);
        dialog.SetInfo(info);
        if (dialog.exec() == 1) {
            dialog.GetResult(info);
            QueueClip(view, info);
        }
    }
    // Accepted or not, the next press starts a new mark.
    m_cutMarked[view] = false;
    m_cutMarks[view] = CLumoTime();
    if (view == SelectedView()) btnCut->setChecked(false);
}

int MainWindow::QueueClip(int view, const CutInfo& info) {
    const CLumoFile* file = ViewFile(view);
    if (!file) return LUMO_ERR_BADPARAM;
    // The dialog checked the range; a request from elsewhere is held to the same rule.
    if (info.cutStart.IsEmpty() || info.cutEnd.IsEmpty() || !(info.cutStart < info.cutEnd) ||
        info.cutStart < file->timeS || (!file->timeE.IsEmpty() && file->timeE < info.cutEnd))
        return LUMO_ERR_PARAM;
    // The clip description is a new entry with the source URL and the cut range. The unique_ptr
    // frees it when this function returns.
    std::unique_ptr<CLumoFile> clip(new CLumoFile());
    clip->SetUrl(file->url);
    clip->timeS = info.cutStart;
    clip->timeE = info.cutEnd;
    clip->length = file->length;
    // Paths are not cut to a fixed buffer: the folder goes over whole, in the libraries' encoding.
    const CLumoString folder(VantelToLocal8Bit(info.saveFolder).bytes.toStdString());
    CLumoDownload* task = nullptr;
    // The result callback is attached before the clip can start, so a start that fails is told too.
    const int result = CDownloadManager::Instance()->AddTask(&task, clip.get(), folder, int(info.clipFormat),
                                                            m_clipCallback.get());
    // Success is judged by the returned task: a task means 0. Without a task the call's own code
    // is returned, or LUMO_ERR_FAIL if that code was 0.
    return task ? 0 : (result != 0 ? result : LUMO_ERR_FAIL);
}

int MainWindow::OnClipEvent(CLumoObject* owner, int code, void* sender, void* p1, void* p2) {
    // Events whose owner is not a MainWindow are ignored and return 0.
    auto* window = dynamic_cast<MainWindow*>(owner);
    if (!window) return 0;
    // One result per clip: a task that reports again (after a failed start) reaches no one.
    auto* task = sender ? dynamic_cast<CLumoDownload*>(static_cast<CLumoObject*>(sender)) : nullptr;
    if (task) CDownloadManager::Instance()->DetachResult(task, window->m_clipCallback.get());
    QString source, output;
    if (p1) CPlayerContext::FromLocal8Bit(static_cast<const char*>(p1), source);
    if (p2) CPlayerContext::FromLocal8Bit(static_cast<const char*>(p2), output);
    // The error is pushed and the signal emitted under one lock, so pushes and signals keep the
    // same order across threads. on_cut_done pops the front entry for each signal it handles.
    std::lock_guard<std::mutex> lock(window->m_clipErrorLock);  // queued in the order of the signals
    window->m_clipErrors.push_back(task ? task->GetError() : 0);
    emit window->onCutDone(uint(code), source, output);
    return 0;
}

void MainWindow::on_cut_done(uint result, const QString& sourcePath, const QString& outputPath) {
    m_lastCut.result = result;
    m_lastCut.source = sourcePath;
    m_lastCut.output = outputPath;
    {
        std::lock_guard<std::mutex> lock(m_clipErrorLock);
        // An empty queue reads as error 0.
        m_lastCut.error = m_clipErrors.empty() ? 0 : m_clipErrors.front();
        if (!m_clipErrors.empty()) m_clipErrors.pop_front();
    }
    const char* key = result == CLumoDownload::RESULT_DONE        ? "cut_success"
                      : result == CLumoDownload::RESULT_DISK_FULL ? "cut_disk_full"
                                                                  : "cut_fail";
    // A reason is added only for a failure. The tip closes itself after 5000 ms if no one closes
    // it first.
    const QString why = result == CLumoDownload::RESULT_DONE ? QString() : CutTip::FailureReason(m_lastCut.error);
    DialogTip tip(tr("cut_done"), why.isEmpty() ? tr(key) : tr(key) + QLatin1Char(' ') + why, this, 1, true);
    tip.resize(500, 185);
    tip.SetFileInfo(sourcePath, outputPath);
    tip.StartAutoClose(5000);
    tip.exec();
}

// ---------------------------------------------------------------------------------------------
// File information and locating.

bool MainWindow::ViewFileInfo(int view, PlayFileInfo* info) const {
    // Returns whether the view has a file; info may be null to test only for that.
    const CLumoFile* file = ViewFile(view);
    if (!file) return false;
    if (info) *info = PlayFileInfo::FromFile(*file);
    return true;
}

void MainWindow::ShowFileInfo(int view) {
    PlayFileInfo info;
    if (!ViewFileInfo(view, &info)) return;
    FileInfo dialog(this);
    dialog.SetFile(info);
    dialog.exec();
}

int MainWindow::LocateSeconds(int view, qint64 seconds) {
    CLumoFile* file = ViewFile(view);
    if (!file) return LUMO_ERR_BADPARAM;
    // target is used only for the log line. The seconds are clamped to 0 through the file's
    // length, so 500 seconds in a 300-second file logs start+300. SeekView receives the seconds as
    // given.
    CLumoTime target = file->timeS;
    target.Add(qBound<qint64>(0, seconds, qMax<qint64>(0, file->timeE - file->timeS)) * 1000);
    CLumoString text;
    target.ToString(text, false);
    LumoPrintf("==== locate by Timestamp, tmc = %s\n", text.GetBuffer());
    const int result = SeekView(view, seconds);
    // The file information and the play state are refreshed only when the seek succeeds.
    if (result == 0) {
        UpdateFileInfo(view);
        ShowPlayState(view);
    }
    return result;
}

int MainWindow::LocateTime(int view, const QDateTime& time) {
    CLumoFile* file = ViewFile(view);
    if (!file) return LUMO_ERR_BADPARAM;
    const QDateTime start = ToDateTime(file->timeS), end = ToDateTime(file->timeE);
    // An invalid time or file start, a time before the start, or a time after a known end gives
    // LUMO_ERR_PARAM. Otherwise a start of 08:00:00 and a time of 08:05:00 seek to second 300.
    if (!time.isValid() || !start.isValid() || time < start || (end.isValid() && time > end)) return LUMO_ERR_PARAM;
    return LocateSeconds(view, start.secsTo(time));
}

void MainWindow::locatebyTimestamp(int view) {
    CLumoFile* file = ViewFile(view);
    if (!file || file->timeS.IsEmpty()) {
        qDebug("==== locatebyTimestamp::Get file time failed!");
        return;
    }
    LocateByTimeStamp dialog(this);
    // The dialog's maximum is the file's length, floored at 0 so an end before the start gives 0.
    dialog.SetMax(quint64(qMax<qint64>(0, file->timeE - file->timeS)));
    if (dialog.exec() != 1) return;
    int seconds = 0;
    dialog.GetSeconds(seconds);
    LocateSeconds(view, seconds);
}

void MainWindow::locatebyAccurateTime(int view) {
    CLumoFile* file = ViewFile(view);
    if (!file || file->timeS.IsEmpty()) {
        qDebug("==== locatebyAccurateTime::Get file time failed!");
        return;
    }
    CLumoTime now;
    // The dialog starts at the current playback time. It falls back to the file's start when that
    // query fails or returns an empty time.
    if (Ctl()->GetPlaybackTime(Panel(), view, &now) != 0 || now.IsEmpty()) now = file->timeS;
    LocateByAccurateTime dialog(this);
    dialog.SetRange(ToDateTime(now), ToDateTime(file->timeS), ToDateTime(file->timeE));
    if (dialog.exec() != 1) return;
    QDateTime chosen;
    dialog.GetTime(chosen);
    LocateTime(view, chosen);
}
