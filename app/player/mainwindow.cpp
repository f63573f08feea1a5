// The main window's frame, its views and the state poll, and the hand-over of player events from
// the media layer's threads to the GUI thread.
#include "player/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QSlider>
#include <QStyle>
#include <QTime>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QWindow>

#include "LumoCore/LumoCore.h"
#include "VantelCore/urlmask.h"
#include "VantelInfraAPI/vantelutility.h"
#include "VantelInfraAPI/videodisplaypanel.h"
#include "common/playlist/playlistwidget.h"
#include "player/downloadmanager.h"
#include "player/playcontroler.h"
#include "player/playercontext.h"

// The window currently alive: the constructor stores it, and the destructor clears it only after
// every view and clip has been stopped. Being atomic, it can be stored here and loaded on another
// thread without a data race.
std::atomic<MainWindow*> MainWindow::s_current{nullptr};

namespace {

// Shorthand for the controller singleton. Every view, list and panel call in this file goes
// through it.
CPlayControler* Ctl() { return CPlayControler::Instance(); }
// The opaque panel handle that the controller's per-view calls take as their first argument. It is
// fetched anew on each call, not cached.
void* Panel() { return CPlayControler::Instance()->GetPanelHandle(); }

// Frameless: the window draws its own title bar (widgetTittle) and moves itself in the mouse
// handlers. ApplyStick starts from these flags and adds only the stay-on-top hint.
const Qt::WindowFlags kFrameFlags = Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint |
                                    Qt::WindowMaximizeButtonHint | Qt::Window;

// SP_CustomBase is the default and means "no icon", so a button built without one shows only what
// the skin or a later setIcon gives it.
QPushButton* MakeButton(QWidget* parent, const char* name, QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setFlat(true);
    // The button never takes the keyboard focus, so a click leaves the focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    // The skin styles the buttons by name; the style's icons stand in when it does not.
    if (icon != QStyle::SP_CustomBase) b->setIcon(parent->style()->standardIcon(icon));
    return b;
}

// The time of day of a record time ("HH:mm:ss"); empty for an empty time.
QString TimeOfDay(const CLumoTime& t) {
    // An empty time gives an empty string, and the callers then show "00:00:00". TextDate for a
    // QTime gives hours, minutes and seconds, e.g. 14:05:09 becomes "14:05:09".
    if (t.IsEmpty()) return QString();
    return QTime(t.GetHour(), t.GetMinute(), t.GetSecond()).toString(Qt::TextDate);
}

// A frame picture (maximise, full screen) in the button's text colour: the style's own title-bar
// pictures are dark and vanish on a dark skin.
QIcon FrameIcon(const QWidget* button, bool corners) {
    // 16 by 16 and transparent, so only the pen strokes show. The colour is read once here, so a
    // later palette change does not recolour the picture.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QPen(button->palette().color(QPalette::ButtonText), 1.5));
    if (corners) {
        // Each corner gets an L whose two 4 px arms point inward. (2,2) draws to (6,2) and (2,6);
        // (14,14) draws to (10,14) and (14,10).
        for (const QPoint& c : {QPoint(2, 2), QPoint(14, 2), QPoint(2, 14), QPoint(14, 14)}) {
            const int dx = c.x() < 8 ? 4 : -4, dy = c.y() < 8 ? 4 : -4;
            p.drawLine(c, c + QPoint(dx, 0));
            p.drawLine(c, c + QPoint(0, dy));
        }
    } else {
        p.drawRect(QRectF(2.5, 3.5, 11, 9));
    }
    return QIcon(pm);
}

// A style sheet that selects on a dynamic property (Stick, SplitWindow, ListMode) is not reapplied
// when that property changes. Unpolishing and polishing again makes the new value take effect.
void Repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

}  // namespace

// The order matters. InitUi builds widgetPlayWindow before InitPanel puts the panel into its
// layout. InitPlayList then needs both the list widget and the panel handle, and the menus come
// last.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    s_current.store(this);
    setObjectName(QStringLiteral("MainWindow"));
    setWindowFlags(kFrameFlags);
    InitUi();
    InitPanel();
    InitPlayList();
    InitMenus();

    // onViewSel is a direct connection, since it is emitted on the GUI thread. The other three are
    // queued, because OnPlayerEvent emits them on the media layer's threads and the slots touch
    // widgets.
    connect(this, &MainWindow::onViewSel, this, &MainWindow::on_viewWindow_sel);
    connect(this, &MainWindow::onHandoffFile, this, &MainWindow::on_playfile_handoff, Qt::QueuedConnection);
    connect(this, &MainWindow::onLoginResult, this, &MainWindow::on_login_result, Qt::QueuedConnection);
    connect(this, &MainWindow::onCutDone, this, &MainWindow::on_cut_done, Qt::QueuedConnection);

    // Both callbacks carry this window as their owner; OnPlayerEvent checks that owner before it
    // uses it. m_playerCallback is also what CloseView hands to StopView.
    m_playerCallback.reset(new ILumoCallback(this, &MainWindow::OnPlayerEvent));
    m_clipCallback.reset(new ILumoCallback(this, &MainWindow::OnClipEvent));
    // One-second poll: timerEvent runs PollViews on each tick.
    m_timerId = startTimer(1000);
}

MainWindow::~MainWindow() {
    // No player and no clip may report to this window once it is gone: end them before the
    // callbacks go. A clip stopped half-way leaves no file.
    CDownloadManager::Instance()->StopAll();
    // s_current is cleared only after this stop, so up to that point it still names a window whose
    // views may be reporting.
    Ctl()->StopAllViews();
    s_current.store(nullptr);
    Ctl()->DestroyPanel();
}

// ---------------------------------------------------------------------------------------------
// Construction.

void MainWindow::InitUi() {
    resize(1040, 624);
    // The minimum equals the start size: the window can grow but never shrink below 1040 by 624.
    setMinimumSize(1040, 624);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar.
    widgetTittle = new QWidget(central);
    widgetTittle->setObjectName(QStringLiteral("widgetTittle"));
    widgetTittle->setMinimumHeight(36);
    auto* title = new QHBoxLayout(widgetTittle);
    title->setContentsMargins(8, 2, 4, 2);
    labelLogo = new QLabel(widgetTittle);
    labelLogo->setObjectName(QStringLiteral("labelLogo"));
    labelLogo->setFixedSize(26, 26);
    labelLogo->setScaledContents(true);
    labelLogo->setPixmap(QApplication::windowIcon().pixmap(26, 26));
    labelAppName = new QLabel(widgetTittle);
    labelAppName->setObjectName(QStringLiteral("labelAppName"));
    btnBasicMenu = MakeButton(widgetTittle, "btnBasicMenu", QStyle::SP_TitleBarMenuButton);
    btnStick = MakeButton(widgetTittle, "btnStick", QStyle::SP_TitleBarShadeButton);
    btnMin = MakeButton(widgetTittle, "btnMin", QStyle::SP_TitleBarMinButton);
    btnMax = MakeButton(widgetTittle, "btnMax", QStyle::SP_TitleBarMaxButton);
    btnClose = MakeButton(widgetTittle, "btnClose", QStyle::SP_TitleBarCloseButton);
    title->addWidget(labelLogo);
    title->addWidget(labelAppName);
    title->addStretch(1);
    for (QPushButton* b : {btnBasicMenu, btnStick, btnMin, btnMax, btnClose}) title->addWidget(b);
    outer->addWidget(widgetTittle);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);

    // Play-list pane.
    widgetList = new QWidget(central);
    widgetList->setObjectName(QStringLiteral("widgetList"));
    // The list pane keeps a fixed width. on_btnHide_clicked shows or hides it as a whole, and the
    // playing area takes the space.
    widgetList->setFixedWidth(270);
    auto* list = new QVBoxLayout(widgetList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto* listHead = new QHBoxLayout();
    listHead->setContentsMargins(8, 4, 4, 4);
    labelListName = new QLabel(widgetList);
    labelListName->setObjectName(QStringLiteral("labelListName"));
    btnAddFiles = MakeButton(widgetList, "btnAddFiles", QStyle::SP_FileDialogNewFolder);
    listHead->addWidget(labelListName, 1);
    listHead->addWidget(btnAddFiles);
    list->addLayout(listHead);
    widgetSearch = new QWidget(widgetList);
    widgetSearch->setObjectName(QStringLiteral("widgetSearch"));
    auto* search = new QHBoxLayout(widgetSearch);
    search->setContentsMargins(4, 2, 4, 2);
    labelSearchName = new QLabel(widgetSearch);
    labelSearchName->setObjectName(QStringLiteral("labelSearchName"));
    lineEditSearchParam = new QLineEdit(widgetSearch);
    lineEditSearchParam->setObjectName(QStringLiteral("lineEditSearchParam"));
    btnSearch = new QPushButton(widgetSearch);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    search->addWidget(labelSearchName);
    search->addWidget(lineEditSearchParam, 1);
    search->addWidget(btnSearch);
    list->addWidget(widgetSearch);
    m_playfileList = new PlayListWidget(widgetList);
    m_playfileList->setObjectName(QStringLiteral("m_playfileList"));
    m_playfileList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The list's rows also carry one flag bit per view. playlistClearPlayState and
    // on_playfile_handoff set and clear these bits to mark which row each view plays.
    m_playfileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_playfileList->setFrameShape(QFrame::NoFrame);
    list->addWidget(m_playfileList, 1);
    auto* listFoot = new QHBoxLayout();
    listFoot->setContentsMargins(4, 4, 4, 4);
    btnClearList = MakeButton(widgetList, "btnClearList", QStyle::SP_DialogResetButton);
    btnListMode = MakeButton(widgetList, "btnListMode", QStyle::SP_BrowserReload);
    btnFilter = MakeButton(widgetList, "btnFilter", QStyle::SP_FileDialogContentsView);
    listFoot->addWidget(btnClearList);
    listFoot->addStretch(1);
    listFoot->addWidget(btnListMode);
    listFoot->addWidget(btnFilter);
    list->addLayout(listFoot);
    body->addWidget(widgetList);

    // Playing area.
    auto* play = new QVBoxLayout();
    play->setContentsMargins(0, 0, 0, 0);
    play->setSpacing(2);
    widgetPlayWindow = new QWidget(central);
    widgetPlayWindow->setObjectName(QStringLiteral("widgetPlayWindow"));
    auto* panelLayout = new QVBoxLayout(widgetPlayWindow);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    play->addWidget(widgetPlayWindow, 1);
    labelFileInfo = new QLabel(central);
    labelFileInfo->setObjectName(QStringLiteral("labelFileInfo"));
    labelFileInfo->setTextFormat(Qt::PlainText);  // it names the file or stream: never markup
    labelFileInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    labelFileInfo->setMinimumWidth(1);
    // With an Ignored horizontal policy, a long file name never widens the layout. UpdateFileInfo
    // elides the text to the label's current width instead, which is why resizing and maximising
    // call it again.
    labelFileInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    labelFileInfo->setContentsMargins(8, 0, 8, 0);
    play->addWidget(labelFileInfo);
    auto* progress = new QHBoxLayout();
    progress->setContentsMargins(8, 0, 8, 0);
    labelProgressS = new QLabel(QStringLiteral("00:00:00"), central);
    labelProgressS->setObjectName(QStringLiteral("labelProgressS"));
    sliderProgress = new QSlider(Qt::Horizontal, central);
    sliderProgress->setObjectName(QStringLiteral("sliderProgress"));
    labelProgressE = new QLabel(QStringLiteral("00:00:00"), central);
    labelProgressE->setObjectName(QStringLiteral("labelProgressE"));
    progress->addWidget(labelProgressS);
    progress->addWidget(sliderProgress, 1);
    progress->addWidget(labelProgressE);
    play->addLayout(progress);
    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(8, 0, 16, 4);
    btnHide = MakeButton(central, "btnHide", QStyle::SP_ArrowLeft);
    btnSlower = MakeButton(central, "btnSlower", QStyle::SP_MediaSeekBackward);
    btnPlayorPause = MakeButton(central, "btnPlayorPause", QStyle::SP_MediaPlay);
    btnStop = MakeButton(central, "btnStop", QStyle::SP_MediaStop);
    btnFrame = MakeButton(central, "btnFrame", QStyle::SP_MediaSkipForward);
    btnFaster = MakeButton(central, "btnFaster", QStyle::SP_MediaSeekForward);
    btnSnap = MakeButton(central, "btnSnap", QStyle::SP_DialogSaveButton);
    btnCut = MakeButton(central, "btnCut");
    btnCut->setIcon(QIcon(QStringLiteral(":/VantelPlayer/Resources/btn_cut.png")));
    // When the resource holds no cut picture, a scissors character stands in so the button is not
    // blank.
    if (btnCut->icon().isNull()) btnCut->setText(QStringLiteral("\u2702"));
    btnFullScreen = MakeButton(central, "btnFullScreen", QStyle::SP_TitleBarMaxButton);
    btnSplit = MakeButton(central, "btnSplit", QStyle::SP_FileDialogDetailedView);
    btnVoice = MakeButton(central, "btnVoice", QStyle::SP_MediaVolume);
    sliderVoice = new QSlider(Qt::Horizontal, central);
    sliderVoice->setObjectName(QStringLiteral("sliderVoice"));
    sliderVoice->setMaximumWidth(70);
    controls->addWidget(btnHide);
    controls->addStretch(1);
    for (QPushButton* b : {btnSlower, btnPlayorPause, btnStop, btnFrame, btnFaster}) controls->addWidget(b);
    controls->addStretch(1);
    for (QPushButton* b : {btnCut, btnSnap, btnFullScreen, btnSplit, btnVoice}) controls->addWidget(b);
    controls->addWidget(sliderVoice);
    play->addLayout(controls);
    body->addLayout(play, 1);

    // The grip is a direct child of the window and sits in no layout. resizeEvent moves it to the
    // bottom-right corner and raises it over the central widget.
    m_sizeGrip = new QSizeGrip(this);
    m_sizeGrip->setFixedSize(12, 12);

    // The icon buttons keep the skin's colours but not the size of its text buttons.
    setStyleSheet(QStringLiteral("QPushButton[flat=\"true\"] { min-width: 0px; padding: 3px; }"));
    btnMax->setIcon(FrameIcon(btnMax, false));
    // The maximise and full-screen buttons get drawn pictures in place of the style's own.
    btnFullScreen->setIcon(FrameIcon(btnFullScreen, true));
    m_playfileList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    CPlayerContext* ctx = CPlayerContext::Instance();
    // The search row starts hidden.
    widgetSearch->hide();
    labelAppName->setText(ctx->appTitle);
    setWindowTitle(ctx->appTitle);
    btnPlayorPause->setCheckable(true);
    btnVoice->setCheckable(true);
    btnHide->setCheckable(true);
    btnCut->setCheckable(true);
    // Nothing is open yet: every control except play starts off, and the progress row starts at
    // zero.
    ResetControlButtons();
    ResetProgress();
    sliderVoice->setRange(0, 100);
    // The volume runs from 0 to 100, starting at the controller's current value. Its tip shows the
    // value as a percentage, e.g. "80%".
    sliderVoice->setValue(Ctl()->GetVolume());
    sliderVoice->setToolTip(QStringLiteral("%1%").arg(sliderVoice->value()));
    sliderVoice->setToolTipDuration(10000);
    // Starts at "one", which matches names[0] in SetSplit and the panel's 1 by 1 grid.
    btnSplit->setProperty("SplitWindow", QStringLiteral("one"));
    // Applies the saved mode. Mode 2 only puts the window on top once a view plays; MarkViewOpened
    // and CloseView call ApplyStick again to follow that.
    ApplyStick(ctx->settings.stick);
    setAcceptDrops(true);
    // The filter turns a left click on the slider's groove into a jump to that spot (see
    // eventFilter).
    sliderProgress->installEventFilter(this);

    // Checked means playing: the button then offers the pause.
    connect(btnPlayorPause, &QPushButton::toggled, this, [this](bool playing) {
        btnPlayorPause->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    });
    connect(btnClose, &QPushButton::clicked, this, &MainWindow::on_btnClose_clicked);
    connect(btnMax, &QPushButton::clicked, this, &MainWindow::on_btnMax_clicked);
    connect(btnMin, &QPushButton::clicked, this, &MainWindow::on_btnMin_clicked);
    connect(btnStick, &QPushButton::clicked, this, &MainWindow::on_btnStick_clicked);
    connect(btnSplit, &QPushButton::clicked, this, &MainWindow::on_btnSplit_clicked);
    connect(btnFullScreen, &QPushButton::clicked, this, &MainWindow::on_btnFullScreen_clicked);
    connect(btnHide, &QPushButton::clicked, this, &MainWindow::on_btnHide_clicked);
    connect(btnAddFiles, &QPushButton::clicked, this, &MainWindow::on_btnAddFiles_clicked);
    connect(btnClearList, &QPushButton::clicked, this, &MainWindow::on_btnClearList_clicked);
    connect(btnListMode, &QPushButton::clicked, this, &MainWindow::on_btnListMode_clicked);
    connect(btnFilter, &QPushButton::clicked, this, &MainWindow::on_btnFilter_clicked);
    connect(btnSearch, &QPushButton::clicked, this, &MainWindow::on_btnSearch_clicked);
    connect(lineEditSearchParam, &QLineEdit::returnPressed, this, &MainWindow::on_btnSearch_clicked);
    // A single click is handled by the list itself; the slot connected here does nothing.
    connect(m_playfileList, &QListWidget::clicked, this, &MainWindow::on_m_playfileList_clicked);
    connect(m_playfileList, &QListWidget::doubleClicked, this, &MainWindow::on_m_playfileList_doubleClicked);
    connect(m_playfileList, &PlayListWidget::deleteItem, this, &MainWindow::on_item_deleted);
    connect(btnPlayorPause, &QPushButton::clicked, this, &MainWindow::on_btnPlayorPause_clicked);
    connect(btnStop, &QPushButton::clicked, this, &MainWindow::on_btnStop_clicked);
    connect(btnFrame, &QPushButton::clicked, this, &MainWindow::on_btnFrame_clicked);
    connect(btnFaster, &QPushButton::clicked, this, &MainWindow::on_btnFaster_clicked);
    connect(btnSlower, &QPushButton::clicked, this, &MainWindow::on_btnSlower_clicked);
    connect(sliderProgress, &QSlider::sliderPressed, this, &MainWindow::on_sliderProgress_sliderPressed);
    connect(sliderProgress, &QSlider::sliderMoved, this, &MainWindow::on_sliderProgress_sliderMoved);
    connect(sliderProgress, &QSlider::sliderReleased, this, &MainWindow::on_sliderProgress_sliderReleased);
    connect(sliderVoice, &QSlider::valueChanged, this, &MainWindow::on_sliderVoiceValue_changed);
    connect(btnVoice, &QPushButton::clicked, this, &MainWindow::on_btnVoice_clicked);
    connect(btnSnap, &QPushButton::clicked, this, &MainWindow::on_btnSnap_clicked);
    connect(btnCut, &QPushButton::clicked, this, &MainWindow::on_btnCut_clicked);
}

void MainWindow::InitPanel() {
    CPlayControler* ctl = Ctl();
    // The core is set up before the panel exists. The panel starts as a 1 by 1 grid, with the
    // lost-video logo for a view that shows no picture.
    ctl->CoreInitialize();
    ctl->CreatePanel(widgetPlayWindow, 1, 1, CPlayerContext::Instance()->lostVideoLogoPath);
    INFRA::VideoDisplayPanel* panel = ctl->GetPanel();
    if (!panel) return;
    // The panel is added only if it is not in the layout already, so it is never added twice.
    if (widgetPlayWindow->layout()->indexOf(panel) < 0) widgetPlayWindow->layout()->addWidget(panel);
    // While the panel is full screen the main window hides, and it comes back when the panel
    // leaves full screen.
    connect(panel, &INFRA::VideoPanel::SignalPanelFullScreen, this, &QWidget::hide);
    connect(panel, &INFRA::VideoPanel::SignalPanelExitFullScreen, this, &QWidget::show);
    // The controller's own connection comes first, so its selected view is already the new one.
    connect(panel, &INFRA::VideoPanel::SignalGridSelected, this, &MainWindow::on_viewWindow_sel);
    connect(panel, &INFRA::VideoPanel::SignalGridContextMenu, this, &MainWindow::onRightViewSel);
}

void MainWindow::InitPlayList() {
    CPlayerContext* ctx = CPlayerContext::Instance();
    // The UTF-8 bytes are held in a named array, so the pointer from constData stays valid through
    // the three controller calls.
    const QByteArray name = ctx->settings.currentListName.toUtf8();
    CPlayControler* ctl = Ctl();
    ctl->CreatePlayList(name.constData(), 100);
    ctl->SelectPlayList(name.constData());
    ctl->SetPlayMode(Panel(), 1, 0);
    SetListModeButton(0);
    // Last session's entries come back only when the setting keeps them. Rows are made only when
    // AddPlayListFiles returns 0, from the entries it reports in added.
    if (ctx->settings.exitKeepPlaylistFiles && !ctx->loadedPlayList.IsEmpty()) {
        std::vector<CLumoFile*> added;
        if (ctl->AddPlayListFiles(name.constData(), &ctx->loadedPlayList, &added) == 0) AddRows(added);
    }
    m_playfileList->setMouseTracking(true);
    const QList<QColor>& c = ctx->playListColors;
    // Without a skin file every colour would read black: the list keeps its own then.
    if (c.size() >= 6 && QFileInfo::exists(ctx->customIniPath))
        m_playfileList->SetColors(c[0], c[1], c[2], c[3], c[4], c[5]);
    // Texts and tips are set now that the list name and the controls exist.
    Retranslate();
}

// ---------------------------------------------------------------------------------------------
// Views.

int MainWindow::SelectedView() const {
    // Asked of the controller on each call; the window keeps no copy of the selection.
    return Ctl()->GetSelectedView(Panel());
}

void MainWindow::SelectView(int view) {
    INFRA::VideoDisplayPanel* panel = Ctl()->GetPanel();
    // A missing panel or an out-of-range view is ignored, and nothing changes.
    if (!panel || view < 0 || view >= VIEW_COUNT) return;
    panel->SetCurrentGrid(view);
    // The panel reports a selection made by hand only; say it here for one made in code.
    Ctl()->OnGridSelected(view);
    on_viewWindow_sel(view);
}

int MainWindow::ViewState(int view) const {
    int state = 0;
    // A failing GetState reads as 0, so callers see a view they cannot query as one with nothing
    // open.
    if (Ctl()->GetState(Panel(), view, &state) != 0) return 0;
    return state;
}

CLumoFile* MainWindow::ViewFile(int view) const {
    CLumoFile* file = nullptr;
    // Null when the view holds no file, or when the call leaves file as it was.
    Ctl()->GetViewFile(Panel(), view, &file);
    return file;
}

std::string MainWindow::ViewUrl(int view) const {
    CLumoString url;
    Ctl()->GetViewUrl(Panel(), view, &url);
    // Whatever url holds after the call; callers treat an empty result as "no stream".
    return url.Str();
}

void MainWindow::timerEvent(QTimerEvent* event) {
    // Only the poll timer started in the constructor is handled here.
    if (event->timerId() != m_timerId) return;
    PollViews();
}

void MainWindow::PollViews() {
    const int sel = SelectedView();
    const auto closeEnded = [this](int v) {
        // The URL and player of a view the poll closed are kept in m_ended. on_login_result later
        // compares a late failure report against them.
        m_ended[v] = {ViewUrl(v), Ctl()->GetPlayer(v)};
        CloseView(v);
    };
    for (int v = 0; v < VIEW_COUNT; ++v) {
        const int state = ViewState(v);
        // Only the selected view's progress is shown, so only it gets the slider update, and none
        // while the operator drags the slider. The other views are only checked for having ended.
        if (v == sel) {
            if (!(state & STATE_OPEN)) continue;
            if (state & STATE_END)
                closeEnded(v);
            else if (!m_sliderDragging)
                handlePlaySliderPerSec(v);
        } else if ((state & (STATE_OPEN | STATE_END)) == (STATE_OPEN | STATE_END)) {
            closeEnded(v);
        }
    }
}

// Out-of-range views are refused before any array is touched.
int MainWindow::CloseView(int view) {
    if (view < 0 || view >= VIEW_COUNT) return LUMO_ERR_PARAM;
    playlistClearPlayState(view);
    // The row mark is cleared before the stop, while the view still holds its file. The stop gets
    // the same callback the view was opened with.
    const int result = Ctl()->StopView(Panel(), view, m_playerCallback.get());
    m_cutMarked[view] = false;
    m_aspect[view] = ASPECT_FILL;
    // Drops this view's bit. For example, with views 0 and 2 playing the mask is 0b101, and
    // closing view 2 leaves 0b001.
    m_playingViews &= quint16(~(1u << view));
    // The playing set has changed, so in mode 2 the window leaves the top once the last view
    // stops.
    ApplyStick(m_stick);
    if (view == SelectedView()) {
        ResetControlButtons();
        ResetProgress();
        labelFileInfo->clear();
        labelFileInfo->setToolTip(QString());  // nor does its tip name the file any more
    }
    return result;
}

int MainWindow::playlistClearPlayState(int view) {
    if (view < 0 || view >= VIEW_COUNT) return -1;
    // A view plays one entry at a time: its mark goes from every row, also from one whose entry
    // the view no longer names (a removed current file).
    int found = -1;
    for (int row = 0; row < m_playfileList->count(); ++row) {
        // Each view owns one bit of a row's flags, e.g. view 3 owns bit 1 << 3 = 8. The loop goes
        // on past a match, so stray marks on more than one row are cleared too. It returns 0 when
        // any row carried the mark, else -1.
        if (m_playfileList->GetItemFlags(m_playfileList->item(row)) & (quint64(1) << view)) {
            m_playfileList->SetItemFlag(row, unsigned(view), false);
            LumoPrintf("playlistClearPlayState::idv = %d, lastrow = %d\n", view, row);
            found = row;
        }
    }
    return found >= 0 ? 0 : -1;
}

void MainWindow::MarkViewOpened(int view, int fileType) {
    // A fresh open clears the old end record, so a later login report is not taken for one that
    // the poll closed.
    m_cutMarked[view] = false;
    m_ended[view] = {};
    // The bit is set before ApplyStick, so in mode 2 the window goes on top as soon as a view
    // plays.
    m_playingViews |= quint16(1u << view);
    RefreshControls(view, fileType);
    ApplyStick(m_stick);
}

void MainWindow::handlePlaySliderPerSec(int view) {
    // The progress row shows the selected view only.
    if (view != SelectedView()) return;
    CLumoFile* file = ViewFile(view);
    // A stream has no start and end, so it shows no progress.
    if (!file || file->type == CLumoFile::TYPE_STREAM) return;
    CLumoTime now;
    // If the playback time cannot be read, it is emptied and the position reads as the start
    // (value 0, "00:00:00").
    if (Ctl()->GetPlaybackTime(Panel(), view, &now) != 0) now.Empty();
    const qint64 length = file->timeE - file->timeS;
    const qint64 at = now.IsEmpty() ? 0 : now - file->timeS;
    // The slider counts in the units of timeE - timeS; SeekView takes the same units back. With a
    // span of 1800 and now 300 past the start, the maximum is 1800 and the value 300. A time past
    // the end shows 1800, one before the start shows 0, and a reversed span gives a maximum of 0.
    sliderProgress->setMaximum(int(qMax<qint64>(0, length)));
    sliderProgress->setValue(int(qBound<qint64>(0, at, length)));
    const QString end = TimeOfDay(file->timeE);
    labelProgressE->setText(end.isEmpty() ? QStringLiteral("00:00:00") : end);
    const QString nowText = TimeOfDay(now);
    labelProgressS->setText(nowText.isEmpty() ? QStringLiteral("00:00:00") : nowText);
    sliderProgress->setToolTip(labelProgressS->text());
}

int MainWindow::SeekSelectedView(int seconds) {
    return SeekView(SelectedView(), seconds);
}

int MainWindow::SeekView(int view, qint64 seconds) {
    // An ended view is not seeked. When it is the selected one, its controls are reset so they
    // stop offering a seek, and the caller gets LUMO_ERR_STATE.
    if ((ViewState(view) & (STATE_OPEN | STATE_END)) == (STATE_OPEN | STATE_END)) {
        if (view == SelectedView()) {
            ResetControlButtons();
            ResetProgress();
            UpdateFileInfo(view);
        }
        return LUMO_ERR_STATE;
    }
    CLumoFile* file = ViewFile(view);
    if (!file) return LUMO_ERR_BADPARAM;
    CLumoTime target = file->timeS;
    const qint64 length = qMax<qint64>(0, file->timeE - file->timeS);
    // The request is clamped to the file's span and then multiplied by 1000 before it is added to
    // the start. For example, 2000 on a span of 1800 seeks to the start plus 1800 * 1000.
    target.Add(qBound<qint64>(0, seconds, length) * 1000);
    return Ctl()->SeekTime(Panel(), view, &target);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The press is still passed on, so the slider handles it as well; this only moves the value
    // first.
    if (watched == sliderProgress && event->type() == QEvent::MouseButtonPress && sliderProgress->isEnabled()) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && sliderProgress->width() > 0) {
            const double span = double(sliderProgress->maximum() - sliderProgress->minimum());
            // The click's x is mapped linearly onto the range. For example, x = 50 on a 200 px
            // slider with range 0 to 1800 gives 450.
            const int v = int(sliderProgress->minimum() + double(me->pos().x()) / sliderProgress->width() * span);
            // The slider moves only when the seek was accepted, so a refused seek leaves it
            // showing the real position.
            if (v != sliderProgress->value() && SeekSelectedView(v) == 0) {
                sliderProgress->setValue(v);
                UpdateFileInfo(SelectedView());
                ShowPlayState(SelectedView());
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::SetControlButtonsEnabled(bool on) {
    // Play and pause is not in this set: it stays usable with nothing open.
    for (QPushButton* b : {btnStop, btnFaster, btnSlower, btnFrame, btnSnap, btnCut}) b->setEnabled(on);
}

void MainWindow::SetProgressEnabled(bool on) {
    sliderProgress->setEnabled(on);
    // Disabling also zeroes the labels and the value. Enabling leaves them for the next poll to
    // fill in.
    if (!on) {
        labelProgressS->setText(QStringLiteral("00:00:00"));
        labelProgressE->setText(QStringLiteral("00:00:00"));
        sliderProgress->setValue(0);
    }
}

void MainWindow::ShowPlayState(int view) {
    if (view != SelectedView()) return;
    const int state = ViewState(view);
    // Counts as playing only when the view is open, not ended and not paused; the checked button
    // then offers the pause.
    const bool playing = (state & (STATE_OPEN | STATE_END)) == STATE_OPEN && !(state & STATE_PAUSED);
    btnPlayorPause->setChecked(playing);
    btnPlayorPause->setToolTip(playing ? tr("pause") : tr("play"));
}

void MainWindow::ResetControlButtons() {
    SetControlButtonsEnabled(false);
    btnPlayorPause->setChecked(false);
    // Play stays enabled after a reset, since an entry can be started from the list.
    btnPlayorPause->setEnabled(true);
    btnPlayorPause->setToolTip(tr("play"));
    btnCut->setChecked(false);
}

void MainWindow::ResetProgress() {
    SetProgressEnabled(false);
    sliderProgress->setRange(0, 0);
    sliderProgress->setValue(0);
    sliderProgress->setToolTip(QStringLiteral("00:00:00"));
}

void MainWindow::RefreshControls(int view, int fileType) {
    // The control row shows the selected view only.
    if (view != SelectedView()) return;
    const int state = ViewState(view);
    const bool open = (state & (STATE_OPEN | STATE_END)) == STATE_OPEN;
    if (!open) {
        ResetControlButtons();
        ResetProgress();
        UpdateFileInfo(view);
        // The bounds check comes before the index; a view outside the range only gets the reset.
        if (view >= 0 && view < VIEW_COUNT) m_cutMarked[view] = false;
        return;
    }
    // A stream cannot be paused or seeked. Play shows as checked but disabled, and only stop and
    // snapshot stay usable.
    if (fileType == CLumoFile::TYPE_STREAM) {
        ResetControlButtons();
        ResetProgress();
        UpdateFileInfo(view);
        btnPlayorPause->setEnabled(false);
        btnPlayorPause->setChecked(true);
        btnPlayorPause->setToolTip(tr("pause"));
        btnStop->setEnabled(true);
        btnSnap->setEnabled(true);
    } else if (fileType == CLumoFile::TYPE_LOCAL || fileType == CLumoFile::TYPE_DISK || fileType == 3) {
        SetControlButtonsEnabled(true);
        sliderProgress->setEnabled(true);
        UpdateFileInfo(view);
        handlePlaySliderPerSec(view);
        btnPlayorPause->setEnabled(true);
        ShowPlayState(view);
        // The cut button shows whether this view's file already has a clip mark.
        btnCut->setChecked(m_cutMarked[view]);
    } else {
        // Open on a file the view no longer names (its row was removed): the rest of the row
        // stays, but the file line does not go on naming what another view showed.
        UpdateFileInfo(view);
    }
}

QString MainWindow::StatusText(int view) const {
    // Pause takes precedence over any speed.
    if (ViewState(view) & STATE_PAUSED) return tr("pause");
    // The code starts at 1, so a call that leaves it untouched reads as normal play. 2 and up read
    // as "speed x N"; negative values read as a fraction, e.g. -4 gives "speed x 1/4".
    int code = 1;
    Ctl()->GetSpeed(Panel(), view, &code);
    if (code == 1) return tr("play");
    if (code >= 2) return QStringLiteral("%1 x %2").arg(tr("speed")).arg(code);
    return QStringLiteral("%1 x 1/%2").arg(tr("speed")).arg(qAbs(code));
}

void MainWindow::UpdateFileInfo(int view) {
    if (view < 0 || view >= VIEW_COUNT || view != SelectedView()) return;
    CLumoFile* file = ViewFile(view);
    // Nothing is shown for a view with no file or no name, or for one that has ended.
    if (!file || file->name.empty() || (ViewState(view) & STATE_END)) {
        labelFileInfo->clear();
        labelFileInfo->setToolTip(QString());
        return;
    }
    const QString name = QString::fromUtf8(file->name.c_str());
    QString text;
    // Files with a known time span also show their clip name, built from their start and end
    // times. An unknown type or a stream shows only its status and name.
    if (file->type != CLumoFile::TYPE_UNKNOWN && file->type != CLumoFile::TYPE_STREAM)
        text = QStringLiteral("%1  %2  [%3]").arg(StatusText(view), name, QString::fromUtf8(CPlayerContext::FormatClipName(file->timeS, file->timeE).GetBuffer()));
    else
        text = QStringLiteral("%1  %2").arg(StatusText(view), name);
    labelFileInfo->setToolTip(PlainToolTip(text));
    // The full text goes in the tip. The label gets the text elided to its width less 16 px, and
    // never narrower than 40 px; e.g. a 300 px label elides at 284 px.
    const int width = qMax(40, labelFileInfo->width() - 16);
    labelFileInfo->setText(labelFileInfo->fontMetrics().elidedText(text, Qt::ElideRight, width));
}

// ---------------------------------------------------------------------------------------------
// Player events: on the media layer's threads, handed to the GUI thread by queued signals.

int MainWindow::OnPlayerEvent(CLumoObject* owner, int code, void* sender, void* p1, void* /*p2*/) {
    // Runs on a media layer thread: nothing here touches a widget. Each event is only turned into
    // a queued signal or call for the GUI thread. Every path returns 0.
    auto* window = dynamic_cast<MainWindow*>(owner);
    if (!window || !sender) return 0;
    // The view that holds the sending player; a player that no view holds any more is not
    // anyone's, and its report is dropped rather than laid on view 0.
    const int view = CPlayControler::Instance()->GetViewOfPlayer(sender);
    if (view < 0 || view >= VIEW_COUNT) return 0;
    if (code == LUMO_EVENT_NEXT_FILE) {
        const auto* desc = static_cast<const CLumoFileDesc*>(p1);
        // A next-file report with an empty URI is dropped.
        if (desc && desc->GetURI()[0]) emit window->onHandoffFile(view, QString::fromUtf8(desc->GetURI()));
    } else if (code == LUMO_EVENT_LOGIN) {
        LumoPrintf("login result\n");
        const auto* login = static_cast<const LumoLoginEvent*>(p1);
        if (login)
            emit window->onLoginResult(view, QString::fromUtf8(login->url ? login->url : ""), uint(login->result));
    } else if (code == LUMO_EVENT_FILE_FAILED) {
        const auto* failed = static_cast<const LumoFileFailedEvent*>(p1);
        if (!failed || !failed->file) return 0;
        // The URI is copied into a std::string, so the queued call owns its own bytes once this
        // function returns.
        const std::string url = failed->file->GetURI();  // a name's bytes, whatever they are
        const int result = failed->result;
        QMetaObject::invokeMethod(
            window, [window, view, sender, url, result] { window->OnFileFailed(view, sender, url, result); },
            Qt::QueuedConnection);
    } else if (code == LUMO_EVENT_STREAM_LOST) {
        const auto* lost = static_cast<const LumoStreamLostEvent*>(p1);
        if (!lost) return 0;
        const QString url = QString::fromUtf8(lost->url ? lost->url : "");
        const int result = lost->result;
        // Queued: the window checks on its own thread that the view still holds this player.
        QMetaObject::invokeMethod(
            window, [window, view, sender, url, result] { window->OnStreamLost(view, sender, url, result); },
            Qt::QueuedConnection);
    }
    return 0;
}

void MainWindow::on_playfile_handoff(int view, const QString& url) {
    if (view < 0 || view >= VIEW_COUNT) return;
    // An empty URL only drops the view's clip mark; the view keeps its file and row.
    if (url.isEmpty()) {
        m_cutMarked[view] = false;
        return;
    }
    const std::string text = url.toUtf8().toStdString();
    // The view's old row mark goes first, and then the row that holds the new URL is marked if the
    // list has one (FindRowByUrl gives a negative value when none does).
    playlistClearPlayState(view);
    const int row = FindRowByUrl(text);
    LumoPrintf("==== on_playfile_handoff, idv = %d, row = %d\n==== url = %s\n", view, row,
               VantelMaskUrl(text).c_str());
    if (row >= 0) m_playfileList->SetItemFlag(row, unsigned(view), true);
    CLumoFile* file = nullptr;
    const QByteArray name = CPlayerContext::Instance()->settings.currentListName.toUtf8();
    // The file is looked up in the current list only. An entry that is not there closes the view
    // rather than leaving it naming something the list has dropped.
    if (Ctl()->FindFile(name.constData(), text.c_str(), &file) == 0 && file) {
        // A report of the file the view already shows (the player settling on the file it was
        // opened on) changes nothing; a new file starts at normal speed.
        const bool moved = ViewFile(view) != file;
        // A clip mark belongs to its file: it goes when the view moves on, not when the player
        // reports again the file it shows (it does after a seek, and the report may come late).
        if (moved) m_cutMarked[view] = false;
        Ctl()->SetViewFile(Panel(), view, file);
        Ctl()->SetViewUrl(Panel(), view, CLumoString(file->url));
        if (moved && file->type != CLumoFile::TYPE_STREAM) Ctl()->ResetSpeed(Panel(), view);
        handlePlaySliderPerSec(view);
        if (view == SelectedView()) UpdateFileInfo(view);
    } else {
        qDebug("==== on_playfile_handoff, idv = %d, find hFile NULL !!!", view);
        CloseView(view);  // clears the mark too
    }
}

void MainWindow::on_login_result(int view, const QString& text, uint code) {
    LumoPrintf("on_login_result, idv = %d, error = %d\n", view, int(code));
    if (view < 0 || view >= VIEW_COUNT) return;
    // A report that comes after the view moved on to something else is stale. A failure is
    // still told when the poll closed the view only because this same open had failed.
    const std::string current = ViewUrl(view);
    // Example: the view opened URL A, the open failed, and the poll closed the view and stored A
    // in m_ended. ViewUrl is now empty, so a failure report for A still counts and is told. A
    // success, or a report for another URL, does not match this case.
    const bool closedByItsEnd = code != 0 && current.empty() && !m_ended[view].url.empty() &&
                                QString::fromUtf8(m_ended[view].url.c_str()) == text;
    // The end record is used once: it is cleared whatever this report turns out to be.
    m_ended[view] = {};
    if (!closedByItsEnd && QString::fromUtf8(current.c_str()) != text) return;
    if (code != 0) {
        CloseView(view);
        // The tip masks the URL like the log does.
        ShowTip(tr("tip"), tr("stream_login_fail") + QStringLiteral(": ") + VantelMaskUrl(text), QString(), 0);
        return;
    }
    // A login that succeeded goes on like a file hand-over, marking the row and setting the view's
    // file.
    on_playfile_handoff(view, text);
}

void MainWindow::on_viewWindow_sel(int view) {
    CLumoFile* file = ViewFile(view);
    // An open view with a file gets its controls refreshed, and the saved mute is applied to the
    // panel again.
    if ((ViewState(view) & (STATE_OPEN | STATE_END)) == STATE_OPEN && file) {
        RefreshControls(view, file->type);
        Ctl()->SetMute(Panel(), Ctl()->GetMute());
        return;
    }
    // A view this window never marked as playing loses any file, URL or row mark left on it. A
    // view that is still playing keeps them.
    if (!(m_playingViews & (1u << view))) {
        Ctl()->SetViewFile(Panel(), view, nullptr);
        Ctl()->SetViewUrl(Panel(), view, CLumoString());
        playlistClearPlayState(view);
    }
    RefreshControls(view, 0);
}

// ---------------------------------------------------------------------------------------------
// Frame.

void MainWindow::ApplyStick(int mode) {
    // Out-of-range modes fall back to 0. The property values are the names the skin matches, used
    // as they stand.
    if (mode < 0 || mode > 2) mode = 0;
    static const char* const keys[] = {"stick_never", "stick_always", "stick_playing"};
    static const char* const values[] = {"nerver", "always", "play"};
    btnStick->setToolTip(tr(keys[mode]));
    btnStick->setProperty("Stick", QLatin1String(values[mode]));
    Repolish(btnStick);
    // Mode 1 is always on top; mode 2 is on top only while any view's bit is set in
    // m_playingViews.
    const bool onTop = mode == 1 || (mode == 2 && m_playingViews != 0);
    Qt::WindowFlags flags = kFrameFlags;
    if (onTop) flags |= Qt::WindowStaysOnTopHint;
    // Flags that already match leave the window alone, so the frequent calls from CloseView and
    // MarkViewOpened cost nothing.
    if (windowFlags() != flags) {
        // Before the window is first shown it has no native window. setWindowFlags then only
        // records the flags, with nothing to recreate.
        QWindow* handle = testAttribute(Qt::WA_WState_Created) ? windowHandle() : nullptr;
        if (handle && handle->handle()) {
            // The native window keeps its identity: the window system is told the new flags
            // (the window manager raises or releases it), and the window neither hides nor moves.
            // setWindowFlags would make a new native window, and whatever holds the old one
            // (a native child, a dialog tied to it) would be left with a window that is gone.
            overrideWindowFlags(flags);
            handle->setFlags(flags);
        } else {
            setWindowFlags(flags);
        }
    }
    m_stick = mode;
    // The mode is written to the settings too, so it is saved with them.
    CPlayerContext::Instance()->settings.stick = mode;
}

void MainWindow::on_btnStick_clicked() {
    // Cycles through never, always and while playing, then back to never.
    ApplyStick(m_stick == 0 ? 1 : m_stick == 1 ? 2 : 0);
}

void MainWindow::SetSplit(int n) {
    static const char* const names[] = {"one", "four", "nine", "sixteen"};
    // n is the grid's side: 1 to 4 give 1, 4, 9 and 16 views.
    if (n < 1 || n > 4) return;
    // A view that the new layout leaves out is stopped: unseen, it would play on (and be heard)
    // with nothing to show or control it, keep its row marked as playing and the window on top
    // in "on top while playing". The operator plays it again from the list when he wants it.
    for (int v = n * n; v < VIEW_COUNT; ++v)
        if ((m_playingViews & (1u << v)) || (ViewState(v) & STATE_OPEN) || Ctl()->IsOpening(v)) CloseView(v);
    // The panel frames its first view when the framed one is left out, and tells the controller
    // and this window (on_viewWindow_sel): the control row follows the framed view.
    Ctl()->SetLayout(n, n);
    btnSplit->setProperty("SplitWindow", QLatin1String(names[n - 1]));
    Repolish(btnSplit);
    // Closes the split popup when it is open.
    if (m_splitPopup) m_splitPopup->close();
}

void MainWindow::on_splitwindow1_clicked() {
    SetSplit(1);
}

void MainWindow::on_splitwindow4_clicked() {
    SetSplit(2);
}

void MainWindow::on_splitwindow9_clicked() {
    SetSplit(3);
}

void MainWindow::on_splitwindow16_clicked() {
    SetSplit(4);
}

void MainWindow::on_btnSplit_clicked() {
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so each click builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QWidget(menu);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    static const char* const names[] = {"btnSplit1", "btnSplit4", "btnSplit9", "btnSplit16"};
    static const char* const tips[] = {"split_1", "split_4", "split_9", "split_16"};
    for (int i = 0; i < 4; ++i) {
        // The button labels are (i + 1) squared: 1, 4, 9 and 16.
        auto* b = new QPushButton(QString::number((i + 1) * (i + 1)), row);
        b->setObjectName(QLatin1String(names[i]));
        b->setFixedSize(20, 20);
        b->setToolTip(tr(tips[i]));
        layout->addWidget(b);
    }
    // Each button is found again by its object name to connect it to its own split slot.
    connect(row->findChild<QPushButton*>(QLatin1String(names[0])), &QPushButton::clicked, this,
            &MainWindow::on_splitwindow1_clicked);
    connect(row->findChild<QPushButton*>(QLatin1String(names[1])), &QPushButton::clicked, this,
            &MainWindow::on_splitwindow4_clicked);
    connect(row->findChild<QPushButton*>(QLatin1String(names[2])), &QPushButton::clicked, this,
            &MainWindow::on_splitwindow9_clicked);
    connect(row->findChild<QPushButton*>(QLatin1String(names[3])), &QPushButton::clicked, this,
            &MainWindow::on_splitwindow16_clicked);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
    m_splitPopup = menu;
    // Pops up just under the button, shifted left of the button's centre by 65 px.
    menu->popup(btnSplit->mapToGlobal(QPoint(btnSplit->width() / 2 - 65, btnSplit->height())));
}

void MainWindow::on_btnFullScreen_clicked() {
    Ctl()->SetFullScreen(Panel(), true);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Escape leaves the panel's full screen.
    if (event->key() == Qt::Key_Escape) Ctl()->SetFullScreen(Panel(), false);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_titlePressed = true;
        // The offset is the pointer's global position less the window's position. For example, a
        // window at (100,100) pressed at (150,110) keeps (50,10), so a pointer at (400,300) puts
        // the window at (350,290).
        m_dragOffset = event->globalPos() - pos();
        // The press is mapped into the title bar's parent's coordinates, since its geometry is in
        // those. A press anywhere else never moves the window.
        m_pressOutsideTitle = !widgetTittle->geometry().contains(widgetTittle->parentWidget()->mapFrom(this, event->pos()));
        event->accept();
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // A maximised window is not dragged.
    if (!isMaximized() && event->buttons() && m_titlePressed && !m_pressOutsideTitle) {
        move(event->globalPos() - m_dragOffset);
        event->accept();
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    m_titlePressed = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only a double click inside the title bar toggles maximise.
    if (widgetTittle->geometry().contains(widgetTittle->parentWidget()->mapFrom(this, event->pos())))
        ToggleMaximized();
}

void MainWindow::ToggleMaximized() {
    // Painting stays off during the change, so the window is not painted in between. The file line
    // is then elided again to the new width.
    setUpdatesEnabled(false);
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    UpdateFileInfo(SelectedView());
    setUpdatesEnabled(true);
}

void MainWindow::on_btnMax_clicked() {
    ToggleMaximized();
}

// A single click only selects the row (the list does that itself); a double click plays it.
void MainWindow::on_m_playfileList_clicked(const QModelIndex&) {}

void MainWindow::on_btnMin_clicked() {
    showMinimized();
}

void MainWindow::showEvent(QShowEvent* event) {
    setAttribute(Qt::WA_Mapped);
    QMainWindow::showEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The panel is told the playing area's new size, the grip goes back to the bottom-right corner
    // above the other children, and the file line is elided again.
    Ctl()->SetPanelSize(Panel(), widgetPlayWindow->width(), widgetPlayWindow->height());
    m_sizeGrip->move(width() - m_sizeGrip->width(), height() - m_sizeGrip->height());
    m_sizeGrip->raise();
    UpdateFileInfo(SelectedView());
}

void MainWindow::changeEvent(QEvent* event) {
    // A language change rebuilds every text and tip.
    if (event->type() == QEvent::LanguageChange) Retranslate();
    QMainWindow::changeEvent(event);
}

void MainWindow::on_btnHide_clicked() {
    // The button is checked while the list is hidden. It then shows a right arrow and offers to
    // spread the list again.
    const bool hide = widgetList->isVisible();
    widgetList->setVisible(!hide);
    btnHide->setChecked(hide);
    btnHide->setToolTip(hide ? tr("play_list_spread") : tr("play_list_hide"));
    btnHide->setIcon(style()->standardIcon(hide ? QStyle::SP_ArrowRight : QStyle::SP_ArrowLeft));
}

void MainWindow::on_btnClose_clicked() {
    // The operator is there to hear of a save that failed (a signal's close is not told).
    SaveStateOnClose();
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Any close saves, also one that does not come from the close button, such as the window
    // manager's or a signal's.
    SaveState();
    QMainWindow::closeEvent(event);
}

void MainWindow::CenterDialog(QWidget* dialog) {
    if (!dialog) return;
    // Centred over this window, in global coordinates.
    QPoint p = mapToGlobal(QPoint((width() - dialog->width()) / 2, (height() - dialog->height()) / 2));
    // Without a screen, a 1920 by 1080 desk is assumed.
    const QRect desk = (screen() ? screen()->availableGeometry() : QRect(0, 0, 1920, 1080));
    // Kept 20 px from the left, top and right edges and 60 px from the bottom. For example, a 400
    // px wide dialog at x 1700 on a 1920 px desk gives 1700 + 400 > 1900, so x becomes 1500.
    if (p.x() < 20)
        p.setX(20);
    else if (p.x() + dialog->width() > desk.width() - 20)
        p.setX(desk.width() - dialog->width() - 20);
    if (p.y() < 20)
        p.setY(20);
    else if (p.y() + dialog->height() > desk.height() - 60)
        p.setY(desk.height() - dialog->height() - 60);
    dialog->move(p);
}

void MainWindow::Retranslate() {
    CPlayerContext* ctx = CPlayerContext::Instance();
    // The list's name is used as its own translation key.
    labelListName->setText(tr(ctx->settings.currentListName.toUtf8().constData()));
    labelSearchName->setText(tr("file_name"));
    btnSearch->setText(tr("OK"));
    const std::pair<QPushButton*, const char*> tips[] = {
        {btnClose, "close"},       {btnMax, "maxisize"},         {btnMin, "minisize"},
        {btnBasicMenu, "main_menu"}, {btnAddFiles, "add_to_play_list"}, {btnFilter, "file_filter"},
        {btnClearList, "clear"},   {btnSnap, "snap"}, {btnCut, "cut"},            {btnStop, "stop"},
        {btnSlower, "play_slower"}, {btnFaster, "play_faster"},   {btnFrame, "frame"},
        {btnSplit, "split_window"}, {btnFullScreen, "full_screen"}};
    // Each button's tip is its key translated.
    for (const auto& t : tips) t.first->setToolTip(tr(t.second));
    btnHide->setToolTip(widgetList->isVisible() ? tr("play_list_hide") : tr("play_list_spread"));
    // Re-applied so the stick tip is translated too.
    ApplyStick(m_stick);
    const int state = ViewState(SelectedView());
    // The play tip follows the selected view's state: "pause" while it is open and not paused.
    btnPlayorPause->setToolTip((state & STATE_OPEN) && !(state & STATE_PAUSED) ? tr("pause") : tr("play"));
    // The list-mode button shows the controller's current mode.
    SetListModeButton(int(Ctl()->GetListMode()));
    btnVoice->setToolTip(Ctl()->GetMute() ? tr("voice_mute") : tr("voice_audio_on"));
    UpdateFileInfo(SelectedView());
}

void MainWindow::SetListModeButton(int mode) {
    static const char* const values[] = {"Singel", "SingelLoop", "List", "ListLoop"};
    static const char* const keys[] = {"list_mode_single", "list_mode_single_loop", "list_mode_list",
                                       "list_mode_loop"};
    // Modes 0 to 3 index both tables; any other value shows mode 0.
    if (mode < 0 || mode > 3) mode = 0;
    btnListMode->setProperty("ListMode", QLatin1String(values[mode]));
    btnListMode->setToolTip(tr(keys[mode]));
    Repolish(btnListMode);
}
