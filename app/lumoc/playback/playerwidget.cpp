/*
 * Plays a list of record file descriptions in one video cell and drives the play, pause, stop,
 * speed and snapshot buttons and a progress slider from a set of state bits. Play makes a player
 * on the widget's player task, records the list's start and end times and hands the open to a
 * PlayerOpener; OnOpenFinished then starts, scales and seeks the player, or restores the earlier
 * state. The player pointer is atomic because OnPlayerSignal reads it on the player's thread. A
 * one-second timer polls the playback time into the clock label and slider, and a released slider
 * seeks through SeekTarget. Speed is set on the task, not on the player, so it carries over to the
 * next player.
 */
#include "lumoc/playback/playerwidget.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QMutexLocker>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "LumoCClient/LumoCClient.h"
#include "LumoCore/LumoCore.h"
#include "LumoCore/playeropener.h"
#include "LumoFS/LumoRecordAddress.h"
#include "LumoSRecord/LumoSRecord.h"
#include "VantelCore/VantelCore.h"
#include "VantelInfraAPI/messagebox.h"
#include "VantelInfraAPI/vantelutility.h"
#include "VantelInfraAPI/videodisplaypanel.h"
#include "lumoc/appsignal.h"
#include "lumoc/playback/playericons.h"
#include "ui_lumocplayer.h"

namespace {

// The file name in a path written with '/' or '\\'.
QString LastComponent(const QString& path) {
    // Takes whichever separator comes last; with none, lastIndexOf gives -1 and the whole text is
    // returned. Example: "a/b\\c.dav" gives "c.dav".
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

}  // namespace

// The panel's full-screen signals are forwarded as the widget's own; SetUp must have made the
// panel before these connects.
PlayerWidget::PlayerWidget(int mode, QWidget* parent)
    : QWidget(parent), opener(std::make_unique<lumocore::PlayerOpener>(this)), mode(mode) {
    ui = new Ui::lumocplayer;
    ui->setupUi(this);
    setObjectName(QStringLiteral("lumocplayer"));
    SetUp();
    connect(panel, &INFRA::VideoPanel::SignalPanelFullScreen, this, &PlayerWidget::SignalPanelFullScreen);
    connect(panel, &INFRA::VideoPanel::SignalPanelExitFullScreen, this,
            &PlayerWidget::SignalPanelExitFullScreen);
}

// A pending open is cancelled first, and the app callback is detached before it is deleted. The
// player pointer is swapped to null before the stop, so OnPlayerSignal, comparing the sender with
// it, drops any late event; the task is deleted only after its player is closed.
PlayerWidget::~PlayerWidget() {
    CancelOpen();
    DetachAppSignal(appCallback, &ILumoCallback::OnSignal);
    delete appCallback;
    appCallback = nullptr;
    // Stopping and closing ends the player's thread, so no event reaches the callback after this.
    void* p = player.exchange(nullptr);
    LumoPlayerStop(p);
    LumoPlayerClose(p);
    LumoPlayerTaskDelete(task);
    task = nullptr;
    delete panel;
    panel = nullptr;
    delete timer;
    timer = nullptr;
    delete playerCallback;
    playerCallback = nullptr;
    if (!files.IsEmpty()) files.Clear();
    delete ui;
}

// Builds the one-cell panel inside the play window with no margins, makes the player task that
// every player of this widget is created on, and wires the buttons and slider.
void PlayerWidget::SetUp() {
    ui->widgetList->hide();
    files.Clear();

    playerCallback = new ILumoCallback(this, &PlayerWidget::OnPlayerSignal);

    panel = new INFRA::VideoDisplayPanel(ui->widgetPlayWindow);
    auto* layout = new QVBoxLayout(ui->widgetPlayWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel);
    panel->SetGridLayout(1, 1, -1, -1);

    LumoPlayerTaskCreate(&task, 1);

    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &PlayerWidget::OnTimer);
    // OnSignalStopPlay is emitted on the player's thread; the widget lives on the GUI thread, so
    // Qt's default connection queues it and OnStopPlay runs there.
    connect(this, &PlayerWidget::OnSignalStopPlay, this, &PlayerWidget::OnStopPlay);
    connect(ui->playerbtnstop, &QToolButton::clicked, this, &PlayerWidget::OnStopPlay);
    connect(ui->playerbtnplay, &QToolButton::clicked, this, &PlayerWidget::Play);
    connect(ui->playerbtnfaster, &QToolButton::clicked, this, &PlayerWidget::OnFaster);
    connect(ui->playerbtnsnap, &QToolButton::clicked, this, &PlayerWidget::OnSnap);
    connect(ui->playerbtnpause, &QToolButton::clicked, this, &PlayerWidget::OnPause);
    connect(ui->playerbtnslower, &QToolButton::clicked, this, &PlayerWidget::OnSlower);
    connect(ui->sliderProgress, &QSlider::valueChanged, this, &PlayerWidget::OnSetProgress);
    connect(ui->sliderProgress, &QSlider::sliderPressed, this, &PlayerWidget::OnSliderPressed);
    connect(ui->sliderProgress, &QSlider::sliderReleased, this, &PlayerWidget::OnSliderReleased);

    // A drag seeks once, when the slider is let go.
    ui->sliderProgress->setTracking(false);

    // Polls every 1000 ms for the widget's whole life.
    timer->start(1000);
    // Idle leaves every button disabled until a file is loaded.
    OnUpdateState(StateIdle);

    appCallback = new ILumoCallback(this, &PlayerWidget::OnAppSignal);
    AttachAppSignal(appCallback, &ILumoCallback::OnSignal);

    // Default pictures; the program's style sheets may replace them.
    const struct {
        QToolButton* button;
        PlayerIcon icon;
    } pictures[] = {{ui->playerbtnsnap, PlayerIcon::Snapshot}, {ui->playerbtnslower, PlayerIcon::Slower},
                    {ui->playerbtnplay, PlayerIcon::Play},     {ui->playerbtnpause, PlayerIcon::Pause},
                    {ui->playerbtnstop, PlayerIcon::Stop},     {ui->playerbtnfaster, PlayerIcon::Faster}};
    for (const auto& p : pictures) {
        p.button->setIcon(MakePlayerIcon(p.icon));
        // Each tool tip stays up for 10 s.
        p.button->setToolTipDuration(10000);
    }
    RetranslateTips();
}

// changeEvent calls this after retranslateUi on a language change, so these texts are renewed and
// set last.
void PlayerWidget::RetranslateTips() {
    ui->playerbtnsnap->setToolTip(QObject::tr("K3540_Snapshot"));
    ui->playerbtnslower->setToolTip(QObject::tr("K3531_Slow"));
    ui->playerbtnplay->setToolTip(QObject::tr("K3533_Play"));
    ui->playerbtnpause->setToolTip(QObject::tr("K3530_Pause"));
    ui->playerbtnstop->setToolTip(QObject::tr("K3534_Stop"));
    ui->playerbtnfaster->setToolTip(QObject::tr("K3532_Fast"));
}

void PlayerWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        RetranslateTips();
    }
    QWidget::changeEvent(event);
}

INFRA::VideoGrid* PlayerWidget::Cell() const {
    // The panel's only cell, index 0, or null once the panel is gone.
    return panel ? panel->GetIndexGrid(0) : nullptr;
}

QWidget* PlayerWidget::CellWindow() const {
    INFRA::VideoGrid* cell = Cell();
    return cell ? cell->GetPlayerWnd() : nullptr;
}

void PlayerWidget::ShowError(const QString& text) {
    // The text is kept in lastError even when the cell has no video window yet; an empty text
    // clears what is shown.
    lastError = text;
    INFRA::VideoGrid* cell = Cell();
    if (cell && cell->GetVideoWindow()) cell->GetVideoWindow()->SetInfoText(text);
}

// ---------------------------------------------------------------------------------------------
// The list.

int PlayerWidget::SetFileInfo(IVantelData* row) {
    // Rows that are not record files are skipped with 0. The new description takes the row's info
    // and URI and is appended, which moves the state to Loaded.
    auto* file = dynamic_cast<IKestoFileInfoAV*>(row);
    if (!file) return 0;
    auto* desc = new CLumoFileDesc();
    desc->Setup(file->GetInfo());
    desc->SetURI(file->GetURI());
    files.Append(desc);
    if (!files.IsEmpty()) OnUpdateState(StateLoaded);
    return 0;
}

int PlayerWidget::SetFileList(CLumoFileDescList* list) {
    // Replaces the list by assignment from `list`, leaving it empty for null, without changing the
    // state, unlike SetFileInfo and AddFile.
    if (!files.IsEmpty()) files.Clear();
    if (list) files = *list;
    return 0;
}

int PlayerWidget::AddFile(CLumoFileDesc* desc) {
    // The description is appended as it is; null gives -1 and changes nothing.
    if (!desc) return -1;
    files.Append(desc);
    OnUpdateState(StateLoaded);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Texts and arithmetic.

QString PlayerWidget::ClockText(qint64 ms) {
    // Negative spans show as zero and hours do not wrap at 24. Example: 3723000 ms is 3723 s,
    // shown "01:02:03"; 360000000 ms shows "100:00:00".
    const qint64 seconds = ms > 0 ? ms / 1000 : 0;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString PlayerWidget::MakeTitle(const CLumoFileDesc& head) {
    QString name = QString::fromUtf8(head.GetFileName());
    // Without a file name the URI is tried in this order: a "lumofs" address holding "filename=",
    // a parsable record address, an unparsable one with the record scheme, then any other text.
    if (name.isEmpty()) {
        const std::string uri = head.GetURI();
        const QString text = QString::fromUtf8(uri.c_str());
        LumoRecordAddress address;
        const int key = text.lastIndexOf(QLatin1String("filename="));
        if (text.contains(QLatin1String("lumofs")) && key >= 0) {
            // A recorder's address: what follows its last "filename=", as the recorder names it.
            name = text.mid(key + 9);
        } else if (LumoRecordAddress::Parse(uri, &address)) {
            // A record address names its file (a path for local records).
            name = LastComponent(QString::fromUtf8(address.Get("filename").c_str()));
        } else if (LumoRecordAddress::HasRecordScheme(uri)) {
            name = QString::fromUtf8(uri.c_str());  // malformed: shown as it is
        } else {
            // "file:" URLs and plain paths.
            name = LastComponent(QString::fromUtf8(uri.c_str()));
        }
    }
    // With a CUID the title puts the CUID and its labels before the file name part; without one it
    // is only "<label> : <name>".
    const CLumoString cuid = head.GetCUID();
    const QString fileName = QObject::tr("K3706_FileName") + QStringLiteral(" : ") + name;
    if (CLumoString::IsEmpty(cuid.GetBuffer())) return fileName;
    return QObject::tr("K4781_CUID: ") + QString::fromUtf8(cuid.GetBuffer()) + QObject::tr("K4782_--->") +
           fileName;
}

int PlayerWidget::SliderValue(qint64 elapsed, qint64 span) {
    // Gives a slider position from 0 to 99: elapsed beyond the span counts as the span, and the
    // percent is cut at 99. Example: 30 s of 60 s gives 50, 70 s gives 99, a negative elapsed
    // gives 0, and a span of 0 or less gives 0.
    if (span <= 0) return 0;
    const double percent = double(qMin(elapsed, span)) * 100.0 / double(span);
    return qBound(0, int(percent), 99);
}

CLumoTime PlayerWidget::SeekTarget(const CLumoTime& start, const CLumoTime& end, int value) {
    // The start moved by value percent of the span, with value clamped to 0..100. Example: span
    // 60000 and value 50 give an offset of 30000; value 150 acts as 100 and lands on the end. A
    // span of 0 or less returns the start.
    CLumoTime target = start;
    const qint64 span = CLumoTime::GetTimeSpan(end, start);
    if (span <= 0) return target;
    // 64-bit signed and clamped: no wrap for long or inverted spans.
    const qint64 offset = qBound<qint64>(0, span * qBound(0, value, 100) / 100, span);
    target.Add(offset);
    return target;
}

int PlayerWidget::FasterSpeed(int s) {
    // Positive speeds double up to the cap of 8 and negative ones halve, with -2 going to 1, so -1
    // is never returned: -8, -4, -2, 1, 2, 4, 8. At 8 the doubled 16 is over the cap and 8 is
    // returned; 0 stays 0.
    const int n = s > 0 ? 2 * s : (s < 0 ? s / 2 : 0);
    if (n == -1) return 1;
    if (n > 8) return s;
    return n;
}

int PlayerWidget::SlowerSpeed(int s) {
    // The reverse walk: 8, 4, 2, 1, -2, -4, -8. At -8 the doubled -16 is below the cap and -8 is
    // returned; 0 stays 0.
    if (s == 1) return -2;
    const int n = s > 0 ? s / 2 : (s < 0 ? 2 * s : 0);
    if (n < -8) return s;
    return n;
}

QString PlayerWidget::PlayErrorText(int code) {
    // LUMO_ERR_FORMAT, LUMO_ERR_NOVIDEO and LUMO_ERR_IO share the damaged-file text; any code not
    // listed gets the general failure text.
    switch (code) {
        case LUMO_ERR_NOTFOUND:
            return QObject::tr("K7901_PlayFileMissing");
        case LUMO_ERR_EMPTY:
            return QObject::tr("K7902_PlayFileEmpty");
        case LUMO_ERR_FORMAT:
        case LUMO_ERR_NOVIDEO:
        case LUMO_ERR_IO:
            return QObject::tr("K7903_PlayFileDamaged");
        default:
            return QObject::tr("K7904_PlayFailed");
    }
}

void PlayerWidget::ScaleOfOption(int displayScale, int* mode, float* ratio) {
    // The video page's display scale, in the order of its list: 0 adaptive (fill the view),
    // 1 16:9, 2 4:3, 3 1:1 (the video's own shape).
    switch (displayScale) {
        case 0:
            *mode = LUMO_SCALE_FILL;
            *ratio = 0.0f;
            break;
        case 1:
            *mode = LUMO_SCALE_RATIO;
            *ratio = 16.0f / 9.0f;
            break;
        case 2:
            *mode = LUMO_SCALE_RATIO;
            *ratio = 4.0f / 3.0f;
            break;
        default:
            *mode = LUMO_SCALE_ORIGIN;
            *ratio = 0.0f;
            break;
    }
}

void PlayerWidget::ApplyDisplayScale(void* p) {
    // Reads the option on each call, so OnAppSignal can apply a change to a running player; a null
    // player is left alone.
    if (!p) return;
    int mode = LUMO_SCALE_FILL;
    float ratio = 0.0f;
    ScaleOfOption(LumoCConfiguration::GetLumoCConfig()->GetVideoOption()->displayScale, &mode, &ratio);
    LumoPlayerSetDisplayScale(p, mode, ratio);
}

// ---------------------------------------------------------------------------------------------
// Play, poll, seek.

int PlayerWidget::Play() {
    // From Paused with a live player, play resumes it in place instead of opening again.
    if (state == StatePaused && player.load()) {
        OnUpdateState(StatePlaying);
        return LumoPlayerResume(player.load());
    }
    if (state == StateOpening) return 0;  // one open at a time: its answer is on the way

    // Nothing to play: no player is made and nothing changes.
    CLumoFileDesc* head = files.GetHead();
    if (!head) return -1;

    // The cell's player window is made before it is looked up; without one nothing is opened and
    // -1 is returned.
    panel->CreatePlayerWnd(0);
    QWidget* window = CellWindow();
    if (!window) return -1;

    // Playing again while playing starts the list over, on a new player.
    if (void* old = player.exchange(nullptr)) {
        // Painting is taken from the cell before the old player is stopped and closed.
        Cell()->DelegatePainting(nullptr);
        LumoPlayerStop(old);
        LumoPlayerClose(old);
    }
    void* made = nullptr;
    // A failed create shows its text and returns its code without a state change.
    const int rc = LumoPlayerCreate(&made, window, task);
    if (rc != 0) {
        ShowError(PlayErrorText(rc));
        return rc;
    }
    player.store(made);
    LumoPlayerAttachStream(made, playerCallback, &ILumoCallback::OnSignal);

    // timeStart is the first file's start and timeEnd the last file's end; the slider and seeks
    // use that range, while the end label shows the sum of the files' own spans. Example: files
    // 10:00 to 10:01 and 10:05 to 10:06 give a two-minute label over a six-minute slider range.
    timeStart = head->GetTimeS();
    qint64 total = 0;
    for (const CLumoFileDesc* d : files) {
        total += CLumoTime::GetTimeSpan(d->GetTimeE(), d->GetTimeS());
        timeEnd = d->GetTimeE();
    }
    ui->labelProgressE->setText(ClockText(total));
    ui->labelProgressS->setText(ClockText(total));

    // The title is made once, from the head at the first play, and kept afterwards.
    if (title.isEmpty()) title = MakeTitle(*head);

    // The state to return to if the open fails: a playing player was just closed, so Playing falls
    // back to Loaded.
    stateBeforeOpen = state == StatePlaying ? StateLoaded : state;
    OnUpdateState(StateOpening);
    ShowError(QObject::tr("K7920_PlayOpening"));
    // The opener answers through OnOpenFinished with the player and its result; until then the
    // state is Opening, which Play, OnTimer, OnPause, OnSetProgress and OnStopPlay check.
    opener->Open(made, files, [this](void* p, int rc) { OnOpenFinished(p, rc); });
    return 0;
}

void PlayerWidget::OnOpenFinished(void* p, int rc) {
    // After a good open the player is started, then scaled, listened to and seeked; a failed start
    // takes the same path as a failed open.
    if (rc == 0) rc = LumoPlayerStart(p);
    if (rc == 0) {
        ApplyDisplayScale(p);
        LumoPlayerListen(p, 1);
        // The player starts at the list's first file's start. A stream has no times to seek to,
        // and a seek the source refuses leaves it where it opened, at its start: it plays on.
        if (!timeStart.IsEmpty()) {
            const int seek = LumoPlayerSeekTime(p, timeStart);
            if (seek != 0)
                VantelDBG_Printf_f(0x7fff, 3, "PlayerWidget::Play", "seek to the start refused: %d (%s)", seek,
                                   LumoCoreGetErrorText(seek));
        }
    }
    if (rc != 0) {
        VantelDBG_Printf_f(0x7fff, 2, "PlayerWidget::Play", "open failed: %d (%s)", rc,
                           LumoCoreGetErrorText(rc));
        // The pointer is cleared before stop and close, so OnPlayerSignal ignores any late event
        // from this player.
        player.store(nullptr);
        LumoPlayerStop(p);
        LumoPlayerClose(p);
        ShowError(PlayErrorText(rc));
        OnUpdateState(stateBeforeOpen);
        // OnUpdateState leaves every button off in Stopped, so play is enabled again here, as
        // OnStopPlay does.
        if (stateBeforeOpen == StateStopped) ui->playerbtnplay->setEnabled(true);  // as after a stop
        emit OnSignalPlayFailed(rc);
        return;
    }

    // Painting goes to the cell only once the player has started, and the opening text is cleared.
    INFRA::VideoGrid* cell = Cell();
    cell->SetStop(false);
    cell->DelegatePainting(p);
    ShowError(QString());

    OnUpdateState(StatePlaying);
    emit OnSignalStarted();
}

void PlayerWidget::CancelOpen() {
    // Does nothing unless an open is pending; the pointer is cleared first, so nothing from the
    // opening player matches it afterwards.
    if (!opener->Pending()) return;
    player.store(nullptr);
    opener->Cancel();
}

void PlayerWidget::OnTimer() {
    if (state == StateOpening) return;
    void* p = player.load();
    unsigned bits = 0;
    // A failed state query, or either of the bits 0x20 and 0x01, skips the tick; bit 0x40 asks for
    // a redraw of the cell first.
    if (LumoPlayerGetState(p, &bits) != 0) return;
    if (bits & (0x20 | 0x01)) return;
    if (bits & 0x40) LumoPlayerRefresh(p, CellWindow(), 0);

    CLumoTime now;
    if (LumoPlayerGetPlaybackTime(p, &now) != 0) return;
    // Elapsed is measured from timeStart, the same origin SeekTarget uses; while the slider is
    // held it is not moved, so a drag is not undone.
    const qint64 elapsed = CLumoTime::GetTimeSpan(now, timeStart);
    ui->labelProgressS->setText(ClockText(elapsed));
    if (!sliderHeld) SetSliderQuietly(SliderValue(elapsed, CLumoTime::GetTimeSpan(timeEnd, timeStart)));
}

void PlayerWidget::SetSliderQuietly(int value) {
    // The blocker stops valueChanged, so a timer update does not seek through OnSetProgress; it
    // unblocks on leaving scope.
    const QSignalBlocker quiet(ui->sliderProgress);
    ui->sliderProgress->setValue(value);
}

void PlayerWidget::OnSetProgress(int value) {
    // With tracking off this runs once per release or click; the mutex is held around the pointer
    // load and the seek.
    if (state == StateOpening) return;  // nothing to seek in yet
    QMutexLocker lock(&seekMutex);
    void* p = player.load();
    if (!p) return;
    LumoPlayerSeekTime(p, SeekTarget(timeStart, timeEnd, value));
}

void PlayerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The player redraws into the resized window.
    if (void* p = player.load()) LumoPlayerRefresh(p, CellWindow(), 0);
}

// ---------------------------------------------------------------------------------------------
// Buttons.

void PlayerWidget::OnFaster() {
    // Speed is read from and set on the task; at a cap the next speed equals the current one and
    // nothing is set.
    const int s = LumoPlayerTaskGetSpeed(task);
    const int n = FasterSpeed(s);
    if (n != s) LumoPlayerTaskSetSpeed(task, n);
}

void PlayerWidget::OnSlower() {
    const int s = LumoPlayerTaskGetSpeed(task);
    const int n = SlowerSpeed(s);
    if (n != s) LumoPlayerTaskSetSpeed(task, n);
}

void PlayerWidget::OnPause() {
    void* p = player.load();
    if (!p || state == StateOpening) return;
    // The cell is refreshed after pausing, and Paused leaves snapshot, play and stop enabled.
    LumoPlayerPause(p);
    LumoPlayerRefresh(p, CellWindow(), 0);
    OnUpdateState(StatePaused);
}

void PlayerWidget::OnStopPlay() {
    if (state == StateOpening) {
        // The operator gives up waiting: whatever the open answers later is not shown.
        CancelOpen();
        ShowError(QString());
        SetSliderQuietly(0);
        ui->labelProgressS->setText(QStringLiteral("00:00:00"));
        ui->labelProgressE->setText(QStringLiteral("00:00:00"));
        // Stopped disables every button, so play is enabled right after.
        OnUpdateState(StateStopped);
        ui->playerbtnplay->setEnabled(true);
        return;
    }
    void* p = player.load();
    if (!p) return;
    SetSliderQuietly(0);
    ui->labelProgressS->setText(QStringLiteral("00:00:00"));
    ui->labelProgressE->setText(QStringLiteral("00:00:00"));
    INFRA::VideoGrid* cell = Cell();
    // Painting is taken from the cell before the player is stopped and closed; the cell's video is
    // stopped and its display reset only after.
    cell->DelegatePainting(nullptr);
    LumoPlayerStop(p);
    LumoPlayerClose(p);
    // Closing frees the player: the next play makes a new one on the same task (and speed).
    player.store(nullptr);
    OnUpdateState(StateStopped);
    ui->playerbtnplay->setEnabled(true);
    cell->StopVideo();
    cell->ResetDisplay();
}

void PlayerWidget::OnSnap() {
    LumoCConfiguration* config = LumoCConfiguration::GetLumoCConfig();
    // The snapshot goes under the configured picture folder, in the relative path VantelUtility
    // gives.
    const QString folder =
        QDir(config->GetFileOption()->pictureFolder).filePath(VantelUtility::GetSnapshotPath(2, 0, 0));
    // Capture format 1 means BMP; any other value means JPEG.
    const bool bmp = config->GetVideoOption()->captureFormat == 1;
    const char* formatText = bmp ? "bmp" : "jpg";
    const int code = bmp ? LUMO_PICTURE_BMP : LUMO_PICTURE_JPEG;

    // Paths cross the media layer in UTF-8.
    const CLumoString url(
        LumoRecordAddress::WriteFolder("pic", formatText, folder.toUtf8().toStdString()).Build());
    CLumoString saved;
    // Uses the current player; the snapshot button is enabled only in Playing and Paused. The path
    // the library actually saved comes back in `saved`.
    const int rc = LumoPlayerSnapshot(player.load(), 0, url, &saved, code);
    if (rc != 0) {
        // A failed snapshot shows a warning and opens nothing.
        INFRA::MessageBox::Warning(this, QString(), QObject::tr("K0805_CaptureFailed"));
        return;
    }
    // The desktop's viewer opens the picture; the path never passes through a shell.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(saved.GetBuffer())));
}

// ---------------------------------------------------------------------------------------------
// State display and events.

void PlayerWidget::OnUpdateState(PlayerWidget::State s) {
    // Every button is first disabled, pause hidden and play shown; then Opening, Loaded, Playing
    // and Paused are tested in that order and the first set bit decides what is enabled. A state
    // of no bits or only StateStopped leaves all disabled.
    state = s;
    QToolButton* all[] = {ui->playerbtnsnap,  ui->playerbtnslower, ui->playerbtnplay,
                          ui->playerbtnpause, ui->playerbtnstop,   ui->playerbtnfaster};
    for (QToolButton* b : all) b->setEnabled(false);
    ui->playerbtnpause->hide();
    ui->playerbtnplay->show();

    if ((s & ~StateStopped) == 0) return;
    if (s & StateOpening) {
        ui->playerbtnstop->setEnabled(true);  // gives up the open
        return;
    }
    if (s & StateLoaded) {
        if (playMode != 1) ui->playerbtnstop->setEnabled(true);
        ui->playerbtnplay->setEnabled(true);
        return;
    }
    if (s & StatePlaying) {
        ui->playerbtnpause->show();
        ui->playerbtnpause->setEnabled(true);
        ui->playerbtnplay->hide();
        ui->playerbtnstop->setEnabled(true);
        ui->playerbtnfaster->setEnabled(true);
        ui->playerbtnslower->setEnabled(true);
        ui->playerbtnsnap->setEnabled(true);
        return;
    }
    if (s & StatePaused) {
        ui->playerbtnsnap->setEnabled(true);
        ui->playerbtnplay->show();
        ui->playerbtnpause->hide();
        ui->playerbtnpause->setEnabled(false);
        ui->playerbtnstop->setEnabled(true);
        ui->playerbtnplay->setEnabled(true);
        return;
    }
}

int PlayerWidget::OnPlayerSignal(CLumoObject* owner, int code, void* sender, void*, void*) {
    // The owner is the widget the callback was made with. Only end-of-list from the player the
    // widget currently holds is acted on; a closed or replaced player's sender does not match.
    auto* self = dynamic_cast<PlayerWidget*>(owner);
    if (!self) return 0;
    const void* own = self->player.load();
    // Runs on the player's thread: only the signal crosses to the GUI thread (queued).
    if (code == EventEndOfList && own && sender == own) emit self->OnSignalStopPlay();
    return 0;
}

int PlayerWidget::OnAppSignal(CLumoObject* owner, int code, void*, void*, void*) {
    auto* self = dynamic_cast<PlayerWidget*>(owner);
    if (!self) return 0;
    // A change of the video options gives the current player, if any, the new display scale.
    if (code == AppCodeVideoOptions) {
        if (void* p = self->player.load()) ApplyDisplayScale(p);
    }
    return 0;
}
