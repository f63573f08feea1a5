/*
 * Shows short notices as small frameless windows that stay on top and close on a click or after a
 * delay. NotifierManager keeps every popup it creates in one list and stacks them into columns,
 * one per owner window: each column is centred over its window, or sits in the bottom-right corner
 * of the screen when a notice has no window. A popup emits closed as it closes, and the manager
 * then re-stacks on the next pass of the event loop, once that popup is hidden. ShowTrayMessage
 * uses the system tray's balloon when it can and otherwise falls back to a popup.
 */
#include "VantelInfraAPI/notifier.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "VantelInfraAPI/frameless.h"
#include "VantelInfraAPI/testseams.h"

namespace INFRA {

// The owner is the top-level window of the given widget; relayout groups notices by it. The
// Qt::Tool window type, WindowDoesNotAcceptFocus and the WA_ShowWithoutActivating attribute set
// below leave keyboard focus where the operator had it.
NotifierPopup::NotifierPopup(const QString& title, const QString& text, int kind, int ms, QWidget* owner)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_owner(owner ? owner->window() : nullptr) {
    setObjectName(QStringLiteral("InfraNotifier"));
    // The popup deletes itself once closed; relayout drops the null entries from its list.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedWidth(320);
    // Any kind other than Failure is treated as success, both here and in the icon chosen below.
    setProperty("kind",
                kind == NotifierManager::Failure ? QStringLiteral("failure") : QStringLiteral("success"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    auto* icon = new QLabel(this);
    const QStyle::StandardPixmap sp =
        kind == NotifierManager::Failure ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation;
    icon->setPixmap(style()->standardIcon(sp).pixmap(28, 28));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    auto* t = new QLabel(title, this);
    t->setObjectName(QStringLiteral("InfraNotifierTitle"));
    QFont bold = t->font();
    bold.setBold(true);
    t->setFont(bold);
    // Plain text, so a title that contains markup characters shows literally.
    t->setTextFormat(Qt::PlainText);
    texts->addWidget(t);
    auto* body = new QLabel(text, this);
    body->setObjectName(QStringLiteral("InfraNotifierText"));
    body->setWordWrap(true);
    body->setTextFormat(Qt::PlainText);
    texts->addWidget(body);
    layout->addLayout(texts, 1);
    // The size comes from the sizeHint override below, at the fixed width of 320.
    adjustSize();
    // A zero or negative delay falls back to 5000 ms. Because the timer is bound to this widget,
    // it does not fire once the popup is gone.
    QTimer::singleShot(ms > 0 ? ms : 5000, this, &QWidget::close);
}

QSize NotifierPopup::sizeHint() const {
    // The layout's own hint measures a wrapped text at a width of its choosing, wider than the
    // notice: the height it gives cut the last lines of a long text off.
    const QSize hint = QWidget::sizeHint();
    // Without a height-for-width layout, the plain hint is enough.
    if (!layout() || !layout()->hasHeightForWidth()) return hint;
    // The width is fixed, so the height is measured for that width and is never less than the
    // plain hint.
    return QSize(width(), qMax(hint.height(), layout()->totalHeightForWidth(width())));
}

void NotifierPopup::setVisible(bool visible) {
    // Kept above its window by the window manager; the manager places the column.
    if (visible && m_owner) TieToOwner(this, false, m_owner);
    QWidget::setVisible(visible);
}

// Any mouse button closes the notice.
void NotifierPopup::mousePressEvent(QMouseEvent*) {
    close();
}

void NotifierPopup::closeEvent(QCloseEvent* e) {
    // The signal goes out before the base class hides the window; the manager's handler defers its
    // relayout for this reason.
    emit closed();
    QWidget::closeEvent(e);
}

NotifierManager::NotifierManager(QObject* parent) : QObject(parent) {}

NotifierManager* NotifierManager::instance() {
    static QPointer<NotifierManager> mgr;
    // A guarded pointer parented to qApp: if the manager is destroyed with the application, the
    // next call makes a new one.
    if (!mgr) mgr = new NotifierManager(qApp);
    return mgr;
}

void NotifierManager::notify(const QString& title, const QString& text, int kind, const QString& target) {
    // The target is ignored, and every notice from here lasts 5000 ms.
    Q_UNUSED(target)
    TestSeams::RecordUiEvent({QStringLiteral("notify"), title, text, QString::number(kind)});
    popup(title, text, kind, 5000);
}

void NotifierManager::popup(const QString& title, const QString& text, int kind, int ms) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;  // no widgets in this process
    // The window the operator works in: the notice shows over it and stays above it.
    auto* p = new NotifierPopup(title, text, kind, ms, QApplication::activeWindow());
    // The relayout is queued rather than run now: during closeEvent the popup is still visible and
    // would still be counted in its column.
    connect(p, &NotifierPopup::closed, this,
            [this]() { QTimer::singleShot(0, this, &NotifierManager::relayout); });
    m_popups.append(p);
    // Placed before it is shown, so the popup appears in its slot straight away. A popup never
    // shown yet still counts as placed.
    relayout();
    p->show();
}

// Counts only popups on screen; ones created but not yet shown are not included.
int NotifierManager::OpenCount() const {
    int n = 0;
    for (const auto& p : m_popups)
        if (p && p->isVisible()) ++n;
    return n;
}

void NotifierManager::relayout() {
    m_popups.removeAll(nullptr);
    // A notice still to be shown counts; one closed (waiting to be deleted) does not.
    auto placed = [](NotifierPopup* p) {
        // A widget not yet shown is hidden but has no explicit hide, so it counts. A closed one
        // has been explicitly hidden, so it does not.
        return !p->isHidden() || !p->testAttribute(Qt::WA_WState_ExplicitShowHide);
    };
    auto ownerOf = [](NotifierPopup* p) { return p->Owner(); };
    QList<QWidget*> owners;
    for (const auto& p : qAsConst(m_popups))
        if (placed(p) && !owners.contains(ownerOf(p))) owners.append(ownerOf(p));
    // Each window's notices form one column, oldest on top: centred over the window, or in the
    // bottom-right corner of the screen for notices without one.
    for (QWidget* owner : qAsConst(owners)) {
        QList<NotifierPopup*> column;
        int height = 0;
        for (const auto& p : qAsConst(m_popups)) {
            if (!placed(p) || ownerOf(p) != owner) continue;
            p->adjustSize();
            // Notices are 8 px apart. For example, notices 60 and 80 px tall give a column 60 + 8
            // + 80 = 148 px high.
            height += (column.isEmpty() ? 0 : 8) + p->height();
            column.append(p);
        }
        QScreen* screen = owner && owner->windowHandle() ? owner->windowHandle()->screen() : nullptr;
        if (!screen) screen = QGuiApplication::primaryScreen();
        // With no screen at all, layout stops for this owner and for every owner after it.
        if (!screen) return;
        const QRect avail = screen->availableGeometry();
        const QRect area = owner ? FrameOf(owner) : QRect();
        // With an owner, the column is centred vertically on the owner's frame. Without one, its
        // bottom sits 12 px above the bottom of the available area.
        int top = owner ? area.center().y() - height / 2 : avail.bottom() - 12 - height;
        // The column is kept on screen, and the qMax makes a column taller than the screen start
        // at the top. For example, with an available area from 0 to 1079, a 148 px column and an
        // owner centred at y 40, the top is 40 − 74 = −34, which is clamped to 0.
        top = qBound(avail.top(), top, qMax(avail.top(), avail.bottom() - height));
        for (NotifierPopup* p : qAsConst(column)) {
            // Each notice is centred on its own; in the corner case, its right edge sits 12 px
            // inside the available area.
            int x = owner ? area.center().x() - p->width() / 2 : avail.right() - 12 - p->width();
            x = qBound(avail.left(), x, qMax(avail.left(), avail.right() - p->width()));
            p->move(x, top);
            top += p->height() + 8;
        }
    }
}

// Gives the icon name recorded with a balloon. NoIcon and any other value map to "none".
QString TrayIconName(QSystemTrayIcon::MessageIcon icon) {
    switch (icon) {
        case QSystemTrayIcon::Information:
            return QStringLiteral("information");
        case QSystemTrayIcon::Warning:
            return QStringLiteral("warning");
        case QSystemTrayIcon::Critical:
            return QStringLiteral("critical");
        default:
            return QStringLiteral("none");
    }
}

void ShowTrayMessage(QSystemTrayIcon* tray, const QString& title, const QString& text,
                     QSystemTrayIcon::MessageIcon icon, int ms) {
    // The event is recorded before the path is chosen, so both the balloon and the popup fallback
    // are recorded.
    TestSeams::RecordUiEvent({QStringLiteral("balloon"), title, text, TrayIconName(icon)});
    // The balloon is used only when a tray icon is given and the platform has a tray that supports
    // messages.
    if (tray && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        tray->showMessage(title, text, icon, ms);
        return;
    }
    // Critical maps to Failure; Information, Warning and NoIcon all map to Success.
    NotifierManager::instance()->popup(
        title, text, icon == QSystemTrayIcon::Critical ? NotifierManager::Failure : NotifierManager::Success,
        ms);
}

}  // namespace INFRA
