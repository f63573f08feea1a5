/*
 * Shows the download queue as a list with one row widget per task, in queue order, and drives that
 * queue from the GUI thread. Each row's list item keeps the id of its own one-second timer. The
 * same id keys the stall table and is stored in the task, so row, timer, stall entry and task stay
 * linked. slotDownloadStar adds rows, each tick polls one row through PollRow, and a finished,
 * refused or stalled download starts the next waiting row. The operator's actions change the
 * queue's task list first and then remove or rebuild rows; stops, deletes, clears and polls also
 * emit the overall percent.
 */
#include "lumoc/playback/downloaddialog.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QTimerEvent>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

#include "LumoCore/LumoCore.h"
#include "LumoFS/LumoRecordAddress.h"
#include "LumoRecord/LumoRecord.h"
#include "VantelCore/VantelCore.h"
#include "VantelInfraAPI/notifier.h"
#include "lumoc/playback/downloaditemwidget.h"
#include "lumoc/playback/downloadrecmanager.h"
#include "lumoc/playback/lumocplayer.h"
#include "lumoc/playback/playerwidget.h"
#include "ui_downloaddialog.h"

DownLoadDialog::DownLoadDialog(QWidget* parent) : INFRA::FrameLessDialog(parent), ui(new Ui::DownLoadDialog) {
    // The form is laid into the frameless dialog's main widget, below its own title bar, rather
    // than into the dialog itself.
    ui->setupUi(GetMainWidget());
    // As a popup the window closes when the operator clicks outside it, and that hide reaches
    // hideEvent like any other.
    setWindowFlags(Qt::Popup | Qt::NoDropShadowWindowHint);
    SetTitle(QObject::tr("K3581_PlayBackDownload"));
    SetMovementMode(0);

    // The menu has no parent, so the destructor deletes it; the action's data string is what
    // MenuTriggered matches, not its translated text.
    menu = new QMenu();
    clearAction = new QAction(menu);
    clearAction->setText(QObject::tr("K6498_ClearAll"));
    clearAction->setData(QStringLiteral("clear"));
    connect(menu, &QMenu::triggered, this, &DownLoadDialog::MenuTriggered);
    menu->addAction(clearAction);

    // The queue is the manager's shared instance and is not owned here; every slot below calls it
    // directly.
    queue = DownloadRecManager::Instance();
    ui->label_noTask->setText(QObject::tr("K3515_NoTask"));
    // With no rows yet, this shows the no-task label in place of the list.
    checkIsHaveTask();
    // Emitting SignalDeviceKeyChanged on this dialog updates the stored key of a row of that
    // device.
    connect(this, &DownLoadDialog::SignalDeviceKeyChanged, this, &DownLoadDialog::OnDevKeyChanged);
    // The form's size, title bar included; the rows widen it as far as their texts need.
    resize(QSize(281, 306).expandedTo(minimumSizeHint()));
}

DownLoadDialog::~DownLoadDialog() {
    // Rows go before the queue is asked anything more; downloads go on (the queue owns them).
    ui->listWidget->clear();
    // Only the menu and the form are deleted here; the row widgets went with the list's clear
    // above.
    delete menu;
    delete ui;
}

bool DownLoadDialog::HasActiveTask() const {
    // False when there is no queue; otherwise the queue decides.
    return queue && queue->HasActiveTask();
}

void DownLoadDialog::changeEvent(QEvent* event) {
    // Only the texts this dialog sets in code are set again here; the row widgets retranslate
    // their own texts.
    if (event->type() == QEvent::LanguageChange) {
        SetTitle(QObject::tr("K3581_PlayBackDownload"));
        ui->label_noTask->setText(QObject::tr("K3515_NoTask"));
        clearAction->setText(QObject::tr("K6498_ClearAll"));
        // The rows hear of the language after the window: they are fitted once they did.
        QMetaObject::invokeMethod(this, &DownLoadDialog::FitRows, Qt::QueuedConnection);
    }
    INFRA::FrameLessDialog::changeEvent(event);
}

void DownLoadDialog::paintEvent(QPaintEvent*) {
    // Lets a style sheet's background show.
    QStyleOption opt;
    opt.initFrom(this);
    QPainter p(this);
    // Draws the plain widget primitive with this widget's palette and state, which is how a style
    // sheet background is painted on a custom widget.
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
}

void DownLoadDialog::hideEvent(QHideEvent*) {
    // Every hide, closing included, says so and nothing more: downloads, timers and rows go on.
    emit signal_hideDownLoadDialog();
}

void DownLoadDialog::showEvent(QShowEvent*) {
    // Nothing happens on a show: the rows, the empty-list view and the width already follow the
    // queue as it changes.
}

void DownLoadDialog::FitRows() {
    // The list is at least as wide as its widest row needs, with room for its scroll bar; the
    // window grows with it, up to most of its screen (beyond that, names are cut in the middle).
    int need = 0;
    // Each row reports the width its texts need; rows whose widget is missing or of another type
    // are skipped.
    for (int i = 0; i < ui->listWidget->count(); ++i)
        if (DownLoadItemWidget* w = RowWidget(i)) need = qMax(need, w->NeededWidth());
    QListWidget* list = ui->listWidget;
    list->ensurePolished();
    // Example: rows needing 400 px, a 1 px frame and a 17 px scroll bar give 400 + 2 + 17 = 419
    // px; on a screen 1920 px wide the cap is 1440 px, so 419 is kept.
    int width = need + 2 * list->frameWidth() +
                list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
    // The cap follows the screen of the parent's top-level window, or of this dialog when it has
    // no parent.
    QWidget* owner = parentWidget() ? parentWidget()->window() : this;
    if (QScreen* screen = owner->screen()) width = qMin(width, screen->availableGeometry().width() * 3 / 4);
    // With no rows the minimum width drops to 0, so the window can shrink back after a clear.
    list->setMinimumWidth(need > 0 ? width : 0);
}

void DownLoadDialog::contextMenuEvent(QContextMenuEvent*) {
    // The menu opens at the cursor wherever the click lands, on a row or not.
    menu->exec(QCursor::pos());
}

void DownLoadDialog::MenuTriggered(QAction* action) {
    if (action && action->data().toString() == QLatin1String("clear")) SlotClearAll();
}

void DownLoadDialog::checkIsHaveTask() {
    // Exactly one of the two is visible: the list when it has rows, else the no-task label.
    const bool rows = ui->listWidget->count() > 0;
    ui->listWidget->setVisible(rows);
    ui->label_noTask->setVisible(!rows);
}

DownLoadItemWidget* DownLoadDialog::RowWidget(int row) const {
    QListWidgetItem* item = ui->listWidget->item(row);
    // Null for an out-of-range row and for a row whose widget is not a DownLoadItemWidget.
    return item ? qobject_cast<DownLoadItemWidget*>(ui->listWidget->itemWidget(item)) : nullptr;
}

DownLoadItemWidget* DownLoadDialog::SenderRow() const {
    // Meaningful only inside a slot reached through a row's signal; when a slot is called directly
    // there is no sender and this is null.
    return qobject_cast<DownLoadItemWidget*>(sender());
}

// Returns -1 when no row has this timer, else the first matching row, or the last one when `last`
// is set.
int DownLoadDialog::RowOfTimer(int timerId, bool last) const {
    int found = -1;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        if (ui->listWidget->item(i)->data(Qt::UserRole).toInt() != timerId) continue;
        found = i;
        if (!last) break;
    }
    return found;
}

// ---------------------------------------------------------------------------------------------
// Rows.

void DownLoadDialog::ConnectRow(DownLoadItemWidget* w) {
    // Each slot finds its row again through sender(), so these connections carry no row argument.
    connect(w, &DownLoadItemWidget::signal_stopDown, this, &DownLoadDialog::slotDownloadStop);
    connect(w, &DownLoadItemWidget::signal_delTask, this, &DownLoadDialog::slotDelItemAndTask);
    connect(w, &DownLoadItemWidget::signal_showFile, this, &DownLoadDialog::slotShowFile);
    connect(w, &DownLoadItemWidget::signal_playfile, this, &DownLoadDialog::slotPlayFile);
    connect(w, &DownLoadItemWidget::signal_orderUp, this, &DownLoadDialog::slotOrderUp);
    connect(w, &DownLoadItemWidget::signal_orderDown, this, &DownLoadDialog::slotOrderDown);
    connect(w, &DownLoadItemWidget::signal_quicktop, this, &DownLoadDialog::SlotQuickTop);
    connect(w, &DownLoadItemWidget::signal_clear, this, &DownLoadDialog::SlotClearAll);
}

void DownLoadDialog::DisconnectRow(DownLoadItemWidget* w) {
    // Cuts every connection from the row to this dialog, so a row being removed cannot call a slot
    // afterwards.
    if (w) disconnect(w, nullptr, this, nullptr);
}

DownLoadItemWidget* DownLoadDialog::MakeRow(DownloadRecTask* task, const RowValues& v, int timerId) {
    // The widget keeps its batch's device, channel, target and key, which later queue calls pass
    // back.
    auto* w = new DownLoadItemWidget();
    w->SetDeviceId(v.deviceId);
    w->SetChannelIndex(v.channelIndex);
    w->SetSaveUrl(v.saveUrl.constData());
    w->SetKey(v.key.constData());
    w->SetName(task->name.constData());
    auto* item = new QListWidgetItem(nullptr, 0);
    // Only the height is given; the row's minimum height.
    item->setSizeHint(QSize(0, DownLoadItemWidget::MinRowHeight));
    ui->listWidget->addItem(item);
    // The list takes over the widget, and removing or clearing the row deletes it.
    ui->listWidget->setItemWidget(item, w);
    w->SetListItem(item);
    w->SetItemName(QString::fromUtf8(task->name));
    ConnectRow(w);
    // The timer id in UserRole is how PollRow, RowOfTimer and the removal slots find this row.
    item->setData(Qt::UserRole, timerId);
    // Each new row, rebuilt rows included, starts its stall count again from (0, 0).
    stall[timerId] = qMakePair(0, 0);
    return w;
}

void DownLoadDialog::RemoveRow(int row) {
    QListWidgetItem* item = ui->listWidget->item(row);
    if (!item) return;
    ui->listWidget->removeItemWidget(item);  // deletes the row widget
    delete item;
}

void DownLoadDialog::slotDownloadStar(long deviceId, uint channelIndex, const char* saveUrl,
                                      const char* key) {
    // Without a task list nothing is added, but the empty-list view is still updated below.
    DownloadRecTaskList* list = queue->GetTaskList();
    if (list) {
        RowValues v;
        v.deviceId = int(deviceId);
        v.channelIndex = int(channelIndex);
        // Null strings become empty arrays, so the rows never hold a null pointer.
        v.saveUrl = saveUrl ? QByteArray(saveUrl) : QByteArray();
        v.key = key ? QByteArray(key) : QByteArray();
        for (int i = 0; i < list->size(); ++i) {
            DownloadRecTask* task = list->at(i);
            // Only Queued and Taken tasks get a row; the loop below moves them to Waiting or
            // Downloading, so a later batch skips them and no task gets two rows.
            if (!task ||
                (task->state != DownloadRecTask::StateQueued && task->state != DownloadRecTask::StateTaken))
                continue;
            // Every row gets a timer, waiting rows included; PollRow ignores its ticks until the
            // row downloads.
            const int timerId = startTimer(1000, Qt::CoarseTimer);
            DownLoadItemWidget* w = MakeRow(task, v, timerId);
            task->timerId = timerId;
            if (task->state == DownloadRecTask::StateTaken) {
                task->state = DownloadRecTask::StateDownloading;
                w->SetState(DownLoadItemWidget::StateDownloading);
            } else {
                task->state = DownloadRecTask::StateWaiting;
                w->SetState(DownLoadItemWidget::StateWaiting);
                w->UpdateText(0, 0, 0, 0);
            }
            // Example: for [Taken, Queued, Queued], the first becomes Downloading and is fixed as
            // row 0, the second is fixed because it follows a download, and only the third gets
            // order buttons and canMoveUp.
            const bool fixed = i == 0 || list->at(i - 1)->state == DownloadRecTask::StateDownloading ||
                               task->state == DownloadRecTask::StateDownloading;
            w->SetOrderButtonsVisible(!fixed);
            task->canMoveUp = !fixed;
        }
        // Fitted once after the whole batch, not per row.
        FitRows();
    }
    checkIsHaveTask();
}

// ---------------------------------------------------------------------------------------------
// The poll.

void DownLoadDialog::timerEvent(QTimerEvent* event) {
    // Every timer of this dialog belongs to a row; an id with no row left is ignored by PollRow.
    PollRow(event->timerId());
}

int DownLoadDialog::GetWholeProgress() const {
    uint64_t done = 0, whole = 0;
    // Counts every task in the queue's groups, not only those with a row here.
    for (const auto& group : queue->GetTaskGroups())
        for (const auto& sub : group.second)
            for (const DownloadRecTask* t : sub.second) {
                if (!t) continue;
                const uint64_t total = t->fileList ? t->fileList->GetTotalSize() : 0;
                switch (t->state) {
                    case DownloadRecTask::StateEnded:
                        done += t->bytesDone;
                        whole += t->bytesDone;
                        break;
                    case DownloadRecTask::StateDownloading:
                        done += t->bytesDone;
                        // Once the bytes reach the total but the percent is under 100, whole is
                        // set one byte above done, so the task reads just under 100 until the
                        // download says 100.
                        if (t->bytesDone < total)
                            whole += total;
                        else if (t->percent < 100)
                            whole += t->bytesDone + 1;
                        else if (t->percent == 100)
                            whole += t->bytesDone;
                        else
                            whole += total;
                        break;
                    case DownloadRecTask::StateWaiting:
                        // A waiting task counts its whole size and none of it as done.
                        whole += total;
                        break;
                    default:
                        break;  // failed tasks weigh nothing
                }
            }
    if (whole == 0) return 100;  // nothing left that counts
    // Example: an ended task of 50 MB, one downloading at 30 of 100 MB and one waiting of 20 MB
    // give 80 * 100 / 170 = 47 (integer division).
    return int(qMin<uint64_t>(100, done * 100 / whole));
}

void DownLoadDialog::PollRow(int timerId) {
    const int row = RowOfTimer(timerId, false);
    // A tick whose row is already gone does nothing.
    if (row < 0) return;
    QListWidgetItem* item = ui->listWidget->item(row);
    DownLoadItemWidget* w = RowWidget(row);
    // Rows that are not downloading are not polled, and their stall count does not grow.
    if (!w || w->GetState() != DownLoadItemWidget::StateDownloading) return;

    const QByteArray name = w->GetName();
    int flags = 0;
    unsigned percent = 0, speed = 0;
    uint64_t done = 0, total = 0, seconds = 0;
    const int r = queue->GetProgress(w->GetDeviceId(), w->GetChannelIndex(), &flags, &percent, &speed, &done,
                                     &total, &seconds, name.constData());
    // Device, channel and name are what identify the task in each of these three queue calls.
    const int format = queue->GetTaskFormat(w->GetDeviceId(), w->GetChannelIndex(), name.constData());
    DownloadRecTask* task = queue->FindTask(w->GetDeviceId(), w->GetChannelIndex(), name.constData());
    // The flags are written only by an answer of the download itself.
    const bool finished = flags & DownloadRecManager::FlagFinished;

    if (!finished && r < 0) {
        // A task whose download was refused has nothing to poll: the row says so and the queue
        // moves on. Other answers without progress are asked again on the next tick.
        if (task && task->state == DownloadRecTask::StateFailed) {
            FailRow(w, task->result);
            // Only rows below this one are tried, and the log function and format go with the key
            // of the row that starts.
            StartNextWaiting(row + 1, "DownLoadDialog::timerEvent", "dl[4]================>key = %s");
        }
        emit signal_showwholeprogress(GetWholeProgress());
        return;
    }

    w->SetProgress(int(percent));
    // For JPG downloads the row shows no speed or sizes, only the percent set above.
    if (format == DownloadRecManager::FormatJpg)
        w->UpdateText(DownLoadItemWidget::NoSpeed, 0, 0, 0);
    else
        w->UpdateText(speed, done, total, seconds);

    if (finished) {
        // When the stop is refused the row stays downloading, so the next tick polls it again.
        if (queue->StopTask(w->GetDeviceId(), w->GetChannelIndex(), name.constData()) < 0) {
            emit signal_showwholeprogress(GetWholeProgress());
            return;
        }
        // After the stop the queue may report the task as failed, for example with a full disk.
        if (task && task->state == DownloadRecTask::StateFailed)
            FailRow(w, task->result);
        else
            w->SetState(DownLoadItemWidget::StateEnded);
        VantelDBG_Printf_f(0x7fff, 1, "DownLoadDialog::timerEvent", "dl[4]================>key = %s",
                           w->GetKey().constData());
        // A finished row leaves its timer running; its later ticks stop at the state check above.
        StartNextWaiting(row + 1, nullptr, nullptr);
        emit signal_showwholeprogress(GetWholeProgress());
        return;
    }
    emit signal_showwholeprogress(GetWholeProgress());

    // Example: with the percent stuck at 5, the first tick stores (5, 0), the next hundred raise
    // the count to 100, and the tick after that removes the row, about 100 seconds later.
    QPair<int, int>& entry = stall[timerId];
    if (entry.second >= StallTicks) {
        RemoveStalledRow(item, timerId);
        return;
    }
    if (int(percent) != entry.first)
        entry = qMakePair(int(percent), 0);
    else
        ++entry.second;
}

void DownLoadDialog::FailRow(DownLoadItemWidget* w, int code) {
    // A full disk gets its own text; every other code gets the general download error.
    const QString why = code == LUMO_ERR_DISKFULL ? QObject::tr("K7931_DownloadDiskFull")
                                                  : QObject::tr("K3522_MsgDownloadFileErr");
    // The row's text and state change, and the operator also gets a notification naming the file;
    // the timer is left running.
    w->SetFailText(why);
    w->SetState(DownLoadItemWidget::StateFailed);
    INFRA::NotifierManager::instance()->notify(QObject::tr("K4711_Fail"),
                                               why + QStringLiteral("\n") + QString::fromUtf8(w->GetName()),
                                               INFRA::NotifierManager::Failure, QStringLiteral("#"));
}

void DownLoadDialog::StartNextWaiting(int from, const char* logFunction, const char* logFormat) {
    for (int i = from; i < ui->listWidget->count(); ++i) {
        DownLoadItemWidget* next = RowWidget(i);
        // Rows that are downloading, ended or failed are passed over; only a waiting row is
        // started.
        if (!next || next->GetState() != DownLoadItemWidget::StateWaiting) continue;
        if (logFunction) VantelDBG_Printf_f(0x7fff, 1, logFunction, logFormat, next->GetKey().constData());
        const int r =
            queue->StartDown(next->GetDeviceId(), next->GetChannelIndex(), next->GetSaveUrl().constData(),
                             next->GetKey().constData(), next->GetName().constData());
        if (r != 0) {
            // The code is looked up by name only, with device and channel given as 0.
            DownloadRecTask* t = queue->FindTask(0, 0, next->GetName().constData());
            // The task's own result is reported when the task is found, else the code StartDown
            // returned.
            FailRow(next, t ? t->result : r);
            continue;  // the queue moves on
        }
        next->SetState(DownLoadItemWidget::StateDownloading);
        next->SetOrderButtonsVisible(false);
        if (DownloadRecTask* t = queue->FindTask(0, 0, next->GetName().constData())) t->canMoveUp = false;
        // The row after a running download must stay behind it, so it also loses its order buttons
        // and canMoveUp.
        if (DownLoadItemWidget* after = RowWidget(i + 1)) {
            after->SetOrderButtonsVisible(false);
            if (DownloadRecTask* t = queue->FindTask(0, 0, after->GetName().constData()))
                t->canMoveUp = false;
        }
        return;
    }
}

void DownLoadDialog::RemoveStalledRow(QListWidgetItem* item, int timerId) {
    // The timer and the stall entry go first, so no tick can reach a row that is already gone.
    killTimer(timerId);
    stall.remove(timerId);
    const int row = ui->listWidget->row(item);
    auto* w = qobject_cast<DownLoadItemWidget*>(ui->listWidget->itemWidget(item));
    // Name, device and channel are copied now because RemoveRow deletes the widget; without a
    // widget the task is not stopped.
    const QByteArray name = w ? w->GetName() : QByteArray();
    const int devId = w ? w->GetDeviceId() : 0, chn = w ? w->GetChannelIndex() : -1;
    DisconnectRow(w);
    RemoveRow(row);
    // The stalled task's own download, not whichever holds one; the queue then moves on.
    if (!name.isEmpty()) queue->StopTask(devId, chn, name.constData());
    // After the removal the rows below have moved up one, so `row` now points at the row that
    // followed, and the search starts there.
    StartNextWaiting(row, nullptr, nullptr);
    checkIsHaveTask();
}

// ---------------------------------------------------------------------------------------------
// The operator's actions.

void DownLoadDialog::slotDownloadStop() {
    DownLoadItemWidget* w = SenderRow();
    // Only a row's own signal gets this far; a direct call or a detached row does nothing.
    if (!w || !queue || !w->GetListItem()) return;
    const int timerId = w->GetListItem()->data(Qt::UserRole).toInt();
    int index = RowOfTimer(timerId, true);
    // Falls back to row 0 when the timer is not found, so the search for a waiting row covers the
    // whole list.
    if (index < 0) index = 0;
    killTimer(timerId);
    stall.remove(timerId);
    // Copied before RemoveRow deletes the widget that holds them.
    const QByteArray name = w->GetName();
    const int devId = w->GetDeviceId(), chn = w->GetChannelIndex();
    DisconnectRow(w);
    RemoveRow(ui->listWidget->row(w->GetListItem()));  // the widget goes with its row
    checkIsHaveTask();

    const int r = queue->StopTask(devId, chn, name.constData());
    // The operator hears whether the stop succeeded, but the task is removed from the queue in
    // either case.
    if (r == 0)
        INFRA::NotifierManager::instance()->notify(QObject::tr("K4712_Success"),
                                                   QObject::tr("K3588_StopDownloadSuccess"),
                                                   INFRA::NotifierManager::Success, QStringLiteral("#"));
    else
        INFRA::NotifierManager::instance()->notify(QObject::tr("K4711_Fail"),
                                                   QObject::tr("K3589_StopDownloadFail"),
                                                   INFRA::NotifierManager::Failure, QStringLiteral("#"));
    const int removed = queue->RemoveTask(devId, chn, name.constData());
    emit signal_showwholeprogress(GetWholeProgress());
    // When the queue could not remove the task, no other download is started.
    if (removed < 0) return;
    // The stopped row was at `index` and is gone, so `index` now points at the row that followed
    // it.
    StartNextWaiting(index, "DownLoadDialog::slotDownloadStop", "dl[3]===============>key = %s");
}

void DownLoadDialog::slotDelItemAndTask() {
    DownLoadItemWidget* w = SenderRow();
    if (!w || !w->GetListItem()) return;
    const int timerId = w->GetListItem()->data(Qt::UserRole).toInt();
    // The timer goes before the row, so no tick polls a row that is being deleted.
    killTimer(timerId);
    stall.remove(timerId);
    const int index = ui->listWidget->row(w->GetListItem());
    DisconnectRow(w);
    DownloadRecTaskList* list = queue->GetTaskList();
    if (!list) return;
    const QByteArray name = w->GetName();
    bool canMoveUp = true;
    // The task's place in the queue is found by name, since the rows and the queue hold separate
    // copies of it.
    const int at = [&] {
        for (int i = 0; i < list->size(); ++i)
            if (list->at(i) && list->at(i)->name == name) return i;
        return -1;
    }();
    if (at >= 0) {
        canMoveUp = list->at(at)->canMoveUp;
        // The next task takes over this one's canMoveUp. Example: for A downloading, B fixed
        // behind it and C movable, deleting B leaves C fixed directly behind A.
        if (at + 1 < list->size() && list->at(at + 1)) list->at(at + 1)->canMoveUp = canMoveUp;
    }
    // The row has not been removed yet, so index + 1 is the row right after it.
    if (DownLoadItemWidget* after = RowWidget(index + 1)) after->SetOrderButtonsVisible(canMoveUp);
    // Device, channel and name are read from the widget before RemoveRow deletes it.
    queue->RemoveTask(w->GetDeviceId(), w->GetChannelIndex(), name.constData());
    RemoveRow(index);
    checkIsHaveTask();
    emit signal_showwholeprogress(GetWholeProgress());
}

void DownLoadDialog::SlotClearAll() {
    // Nothing happens with an empty list, a first row of another type, or no task list.
    if (ui->listWidget->count() == 0 || !RowWidget(0) || !queue->GetTaskList()) return;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        const int timerId = ui->listWidget->item(i)->data(Qt::UserRole).toInt();
        // A zero id is skipped because no timer was started with it.
        if (timerId) killTimer(timerId);
    }
    stall.clear();
    // Clearing the list deletes every row widget as well.
    ui->listWidget->clear();
    // Every download still open is stopped (and leaves no file); every task is freed.
    queue->ClearTasks();
    emit signal_showwholeprogress(GetWholeProgress());
    checkIsHaveTask();
}

void DownLoadDialog::SwapTasks(DownloadRecTask* a, DownloadRecTask* b) {
    // Only the contents are exchanged; both task objects stay in their places in the list.
    std::swap(a->deviceId, b->deviceId);
    std::swap(a->channelIndex, b->channelIndex);
    std::swap(a->fileList, b->fileList);
    std::swap(a->state, b->state);
    std::swap(a->handle, b->handle);
    std::swap(a->format, b->format);
    // The timer id moves with the download, so the rebuilt row keeps polling the same download.
    std::swap(a->timerId, b->timerId);
    std::swap(a->name, b->name);
    std::swap(a->nameInUrl, b->nameInUrl);
    // What belongs to the download goes with it too.
    std::swap(a->result, b->result);
    std::swap(a->complete, b->complete);
    std::swap(a->filePath, b->filePath);
    std::swap(a->bytesDone, b->bytesDone);
    std::swap(a->percent, b->percent);
    // canMoveUp is not swapped, so the order buttons stay with the list position and not with the
    // download.
    std::swap(a->withinSize, b->withinSize);
}

void DownLoadDialog::MoveSenderRow(int step) {
    DownLoadItemWidget* w = SenderRow();
    DownloadRecTaskList* list = queue->GetTaskList();
    if (!w || !list) return;
    const QByteArray name = w->GetName();
    for (int i = 0; i < list->size(); ++i) {
        // A null entry ends the search without a move.
        if (!list->at(i)) return;
        if (list->at(i)->name != name) continue;
        const int other = i + step;
        // Example: step -1 on the first task gives other = -1, and step 1 on the last gives other
        // = size, so nothing moves.
        if (other < 0 || other >= list->size()) return;  // the first up, the last down: nothing
        SwapTasks(list->at(i), list->at(other));
        // The rows are rebuilt from the new order, and the moved task stays selected.
        RebuildRows(name);
        return;
    }
}

void DownLoadDialog::slotOrderUp() {
    MoveSenderRow(-1);
}

void DownLoadDialog::slotOrderDown() {
    MoveSenderRow(1);
}

void DownLoadDialog::SlotQuickTop() {
    DownLoadItemWidget* w = SenderRow();
    DownloadRecTaskList* list = queue->GetTaskList();
    if (!w || !list) return;
    DownloadRecTask* own = nullptr;
    for (DownloadRecTask* t : *list) {
        // A null entry before the row's task ends the action.
        if (!t) return;
        if (t->name == w->GetName()) {
            own = t;
            break;
        }
    }
    // A download already running or ended is not moved.
    if (!own || own->state == DownloadRecTask::StateDownloading || own->state == DownloadRecTask::StateEnded)
        return;
    int running = -1;
    for (int i = 0; i < list->size(); ++i)
        if (list->at(i) && list->at(i)->state == DownloadRecTask::StateDownloading) {
            running = i;
            break;
        }
    // With nothing downloading, or with the download last in the queue, there is no place right
    // after it to take.
    if (running < 0 || running + 1 >= list->size()) return;
    DownloadRecTask* pushed = list->at(running + 1);
    if (pushed == own) return;
    list->removeOne(own);
    // The index is taken after the removal, so it is right in the shortened list. Example: in [A
    // downloading, B, C, D], quick top on D gives [A, D, B, C]; D is fixed and B becomes movable.
    list->insert(list->indexOf(pushed), own);
    own->canMoveUp = false;
    pushed->canMoveUp = true;
    RebuildRows(pushed->name);
}

void DownLoadDialog::RebuildRows(const QByteArray& selectName) {
    // The scroll position is kept across the rebuild and set back at the end.
    const int scroll = ui->listWidget->verticalScrollBar()->value();
    // Each row keeps its own batch's values (device, target, key).
    QMap<QByteArray, RowValues> values;
    for (int i = 0; i < ui->listWidget->count(); ++i)
        if (DownLoadItemWidget* w = RowWidget(i)) {
            RowValues v;
            v.deviceId = w->GetDeviceId();
            v.channelIndex = w->GetChannelIndex();
            v.saveUrl = w->GetSaveUrl();
            v.key = w->GetKey();
            // Keyed by task name, so a task whose name moved to another list position gets its own
            // batch values back.
            values.insert(w->GetName(), v);
        }
    // Clearing deletes the old row widgets, which is why their values were copied first.
    ui->listWidget->clear();
    DownloadRecTaskList* list = queue->GetTaskList();
    if (list) {
        for (DownloadRecTask* t : *list) {
            // Rows are rebuilt only up to the first null entry in the queue.
            if (!t) break;
            // A task with no earlier row gets default values: device 0, channel -1, no target and
            // no key.
            DownLoadItemWidget* w = MakeRow(t, values.value(t->name), t->timerId);
            w->SetState(t->state == DownloadRecTask::StateFailed ? DownLoadItemWidget::StateFailed
                                                                 : t->state);
            if (t->state == DownloadRecTask::StateFailed)
                w->SetFailText(t->result == LUMO_ERR_DISKFULL ? QObject::tr("K7931_DownloadDiskFull")
                                                              : QObject::tr("K3522_MsgDownloadFileErr"));
            // The buttons follow the task's canMoveUp, which MoveSenderRow and SlotQuickTop leave
            // in place.
            w->SetOrderButtonsVisible(t->canMoveUp);
            w->SetProgress(t->percent);
            // A row that is not downloading gets zeroed text, because only PollRow fills in live
            // figures.
            if (t->state != DownloadRecTask::StateDownloading) w->UpdateText(0, 0, 0, 0);
            if (t->name == selectName) ui->listWidget->setCurrentItem(w->GetListItem());
        }
        FitRows();
    }
    ui->listWidget->verticalScrollBar()->setValue(scroll);
}

QString DownLoadDialog::SavedPath(DownLoadItemWidget* w) const {
    // The path the download wrote, when the queue has one, takes priority over the one derived
    // from the target.
    DownloadRecTask* t = queue->FindTask(w->GetDeviceId(), w->GetChannelIndex(), w->GetName().constData());
    if (t && !t->filePath.isEmpty()) return t->filePath;
    LumoRecordAddress a;
    // Empty when the target does not parse as a record address or has no pathname.
    if (!LumoRecordAddress::Parse(w->GetSaveUrl().toStdString(), &a) || !a.Has("pathname")) return QString();
    // Example: a pathname of /data/rec and a row named cam1.mp4 give /data/rec/cam1.mp4.
    return QDir(QString::fromUtf8(a.Get("pathname").c_str())).filePath(QString::fromUtf8(w->GetName()));
}

void DownLoadDialog::OnDevKeyChanged(uint deviceId, QString key) {
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        DownLoadItemWidget* w = RowWidget(i);
        // Only the first row of that device takes the new key; the search ends there.
        if (w && w->GetDeviceId() == int(deviceId)) {
            // The key is stored as Latin-1 bytes.
            w->SetKey(key.toLatin1().constData());
            return;
        }
    }
}

void DownLoadDialog::slotShowFile() {
    DownLoadItemWidget* w = SenderRow();
    if (!w) return;
    const QString path = SavedPath(w);
    // With no known path nothing is opened and the operator is not told.
    if (path.isEmpty()) return;
    // The desktop's file manager shows the file's folder, made anew (with its parents) when it
    // went since; no shell is involved. A folder that cannot be made is not opened: the operator
    // hears why, with the folder.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
        INFRA::NotifierManager::instance()->notify(QObject::tr("K4711_Fail"),
                                                   QObject::tr("K7954_DownloadFolderFail").arg(folder),
                                                   INFRA::NotifierManager::Failure, QStringLiteral("#"));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void DownLoadDialog::slotPlayFile() {
    DownLoadItemWidget* w = SenderRow();
    if (!w) return;
    const QString path = SavedPath(w);
    if (path.isEmpty()) return;
    // The list is shared by the pool job and the finished handler, so it lives until both are
    // done.
    auto list = std::make_shared<CLumoFileDescList>(1);
    auto* desc = new CLumoFileDesc();
    // The address is built from the file's suffix and its UTF-8 path, so the probe and the player
    // read the local file.
    desc->SetURI(
        LumoRecordAddress::ReadFile(QFileInfo(path).suffix().toStdString(), path.toUtf8().toStdString())
            .Build()
            .c_str());
    // The name shown is the file name without its last suffix.
    desc->SetFileName(QFileInfo(path).completeBaseName().toUtf8().constData());
    list->Append(desc);
    // The probe reads the file: off the GUI thread (a pool job under a watcher, the dialog's child);
    // the player opens when it is done, never once the dialog is gone. The job owns its list.
    auto* watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [watcher, list]() {
        // The watcher is deleted once control returns to the event loop, after this handler has
        // run.
        watcher->deleteLater();
        LumoCPlayer player;
        if (PlayerWidget* pw = player.GetPlayerWidget()) pw->SetPlayMode(1);
        player.SetFileList(list.get());
        player.Play();
        // The player runs as an application-modal window, so this handler returns only after the
        // player closes.
        player.exec(INFRA::ShowApplicationModal);
    });
    watcher->setFuture(QtConcurrent::run([list]() { return LumoRecordGetFileDesc(list.get()); }));
}
