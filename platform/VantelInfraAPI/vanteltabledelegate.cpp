/*
 * Paints view cells and handles input on them. A column-0 cell whose model gives a CheckRole value
 * draws only a centred check box; a cell for which the action repository returns a list draws a
 * row of icon buttons; any other cell uses the style's standard item drawing. A press and its
 * release must land on the same target: only then is a button's action reported through
 * SignalActionTriggered or a check box toggled and reported through SignalItemCheckStateChange. An
 * event filter on the viewport tracks which button is under the mouse, for hover looks and the
 * cursor. Button pictures are scaled once per path or pixmap, size and mode, then kept in
 * QPixmapCache under their own key.
 */
#include "VantelInfraAPI/vanteltabledelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QTableView>
#include <QToolTip>

#include "VantelInfraAPI/vanteldatamodel.h"

namespace {

// Marks a press on the row check box rather than on a button.
const int kCheckTarget = -2;

QStyle* styleOf(const QStyleOptionViewItem& option) {
    // With no widget in the option, the application style is used.
    return option.widget ? option.widget->style() : QApplication::style();
}

// A button's picture at its size, made once and then found again. Made through a QIcon for each
// paint, it would also leave a copy in Qt's pixmap cache under that icon's key, new every time: a
// console refreshing its tables every 15 s filled the cache with copies never used again, and
// grew by them until the cache's limit. GUI thread only, as all painting.
QPixmap iconPixmap(const QPixmap& pixmap, const QString& path, int edge, QIcon::Mode mode) {
    // With neither a picture nor a path, the result is null, and paintActionButtons then draws a
    // numbered frame instead.
    if (pixmap.isNull() && path.isEmpty()) return QPixmap();
    // The key includes the size and the mode, so the normal and disabled looks at each size are
    // cached separately. A pixmap is keyed by its own cache key, a file by its path.
    const QString key = QStringLiteral("vantel-action:%1:%2:%3")
                            .arg(pixmap.isNull() ? path : QStringLiteral("#%1").arg(pixmap.cacheKey()))
                            .arg(edge)
                            .arg(int(mode));
    QPixmap pm;
    // The cache may evict an entry; it is then rebuilt on the next paint.
    if (QPixmapCache::find(key, &pm)) return pm;
    if (pixmap.isNull()) {
        static QHash<QString, QIcon> icons;  // one icon per file, so that Qt's own cache finds it again
        auto it = icons.find(path);
        if (it == icons.end()) it = icons.insert(path, QIcon(path));
        pm = it->pixmap(edge, edge, mode);
    } else if (mode == QIcon::Disabled) {
        // A disabled pixmap is greyed through QIcon's disabled mode; a normal one is only scaled
        // below.
        pm = QIcon(pixmap).pixmap(edge, edge, mode);
    } else {
        // KeepAspectRatio means a non-square picture comes out smaller than edge on one side.
        pm = pixmap.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QPixmapCache::insert(key, pm);
    return pm;
}

// The icon's shape in one colour.
QPixmap tinted(const QPixmap& pm, const QColor& color) {
    QPixmap out(pm.size());
    // The same device pixel ratio keeps the tinted copy at the original's logical size.
    out.setDevicePixelRatio(pm.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, pm);
    // SourceIn keeps the colour only where the icon is opaque, so the shape and its soft edges
    // survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), color);
    return out;
}

}  // namespace

// The parameters come in a different order from the initialisers: size first, id fourth.
ActionInfo::ActionInfo(int size_, const QString& icon_, const QString& tooltip_, int id_, const QString& hoverIcon_,
                       const QString& pressedIcon_)
    : icon(icon_), hoverIcon(hoverIcon_), pressedIcon(pressedIcon_), size(size_), id(id_), tooltip(tooltip_) {}

VantelDelegate::VantelDelegate(QAbstractItemView* view, QObject* parent) : QStyledItemDelegate(parent), m_view(view) {
    // The signals carry the view; queued connections and spies need the type registered.
    qRegisterMetaType<QAbstractItemView*>("QAbstractItemView*");
    if (view) {
        // Hover looks of the buttons need the moves of a mouse that holds no button.
        view->setMouseTracking(true);
        // The viewport is kept separately so the event filter can recognise it and tell when it is
        // gone.
        m_viewport = view->viewport();
        view->viewport()->installEventFilter(this);
    }
}

VantelDelegate::~VantelDelegate() = default;

void VantelDelegate::SetActionButtonRepo(const ActionButtonRepo& repo) {
    m_repo = repo;
    // Repaints so that cells show the new buttons.
    if (m_view) m_view->viewport()->update();
}

QList<ActionInfo>* VantelDelegate::GetIndexAction(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // With no repository or an invalid index, no cell has buttons.
    if (!m_repo || !index.isValid()) return nullptr;
    return m_repo(m_view, option, index);
}

bool VantelDelegate::IsActionButtonEnabled(const QModelIndex& index, int action) const {
    // The option is rebuilt from the view because callers at event time have only the index. An
    // action number out of range counts as disabled.
    QList<ActionInfo>* actions = GetIndexAction(optionFor(index), index);
    if (!actions || action < 0 || action >= actions->size()) return false;
    return IsActionButtonEnabled(actions->at(action));
}

bool VantelDelegate::IsActionButtonEnabled(const ActionInfo& info) const { return !info.disabled; }

QVector<QRect> VantelDelegate::ActionButtonRects(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QVector<QRect> rects;
    QList<ActionInfo>* actions = GetIndexAction(option, index);
    if (!actions) return rects;
    // Buttons run from the cell's left edge: each is square, has its spacing before it and is
    // centred vertically. For example, in a cell with left 100, top 20 and height 30, two actions
    // with spacing 4 and size 16 give (104, 27, 16, 16) and (124, 27, 16, 16).
    int x = option.rect.left();
    for (const ActionInfo& a : qAsConst(*actions)) {
        x += qMax(0, a.spacing);
        const int edge = qMax(1, a.size);
        rects << QRect(x, option.rect.top() + (option.rect.height() - edge) / 2, edge, edge);
        x += edge;
    }
    return rects;
}

int VantelDelegate::ActionAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& pos) const {
    const QVector<QRect> rects = ActionButtonRects(option, index);
    for (int i = 0; i < rects.size(); ++i)
        if (rects[i].contains(pos) && option.rect.contains(pos)) return i;
    return -1;
}

QRect VantelDelegate::CheckBoxRect(const QStyleOptionViewItem& option) const {
    QStyle* style = styleOf(option);
    // The style's indicator size, centred in the cell.
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    return QRect(option.rect.left() + (option.rect.width() - w) / 2, option.rect.top() + (option.rect.height() - h) / 2,
                 w, h);
}

bool VantelDelegate::hasCheckBox(const QModelIndex& index) const {
    // Only column 0, and only when the model gives a valid CheckRole value; VantelDataModel gives
    // one for every row.
    return index.isValid() && index.column() == 0 && index.data(VantelDataModel::CheckRole).isValid();
}

bool VantelDelegate::toggleCheck(QAbstractItemModel* model, const QModelIndex& index) {
    // The check always belongs to column 0 of the row, whichever cell received the event.
    const QModelIndex first = index.sibling(index.row(), 0);
    if (!model || !hasCheckBox(first)) return false;
    const bool checked = first.data(VantelDataModel::CheckRole).toBool();
    // The signal is emitted only after the model has accepted the change.
    if (!model->setData(first, !checked, VantelDataModel::CheckRole)) return false;
    emit SignalItemCheckStateChange(m_view, first);
    return true;
}

QStyleOptionViewItem VantelDelegate::optionFor(const QModelIndex& index) const {
    // With no view, the option keeps an empty rect, so ActionAt finds no button.
    QStyleOptionViewItem opt;
    if (m_view) {
        opt.initFrom(m_view->viewport());
        opt.widget = m_view;
        opt.rect = m_view->visualRect(index);
    }
    return opt;
}

void VantelDelegate::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Text, icon, check indicator and focus are stripped, so the style draws only the background:
    // selection and hover.
    opt.state &= ~QStyle::State_HasFocus;
    opt.features &= ~(QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration);
    opt.text.clear();
    opt.icon = QIcon();
    styleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
}

void VantelDelegate::paintCheckBox(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    opt.rect = CheckBoxRect(option);
    // The checked state is rebuilt from CheckRole rather than taken from the option.
    opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_On | QStyle::State_Off);
    const bool checked = index.data(VantelDataModel::CheckRole).toBool();
    opt.state |= checked ? QStyle::State_On : QStyle::State_Off;
    opt.checkState = checked ? Qt::Checked : Qt::Unchecked;
    styleOf(opt)->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &opt, painter, opt.widget);
}

void VantelDelegate::paintActionButtons(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index, const QList<ActionInfo>& actions) const {
    const QVector<QRect> rects = ActionButtonRects(option, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < rects.size() && i < actions.size(); ++i) {
        const ActionInfo& a = actions.at(i);
        const QRect r = rects.at(i);
        const bool enabled = IsActionButtonEnabled(a);
        // Only enabled buttons show hover or press looks; a checkable button that is checked
        // always looks pressed.
        const bool hovered = enabled && m_hoverIndex == index && m_hoverAction == i;
        const bool pressed = enabled && ((m_pressIndex == index && m_pressAction == i) || (a.checkable && a.checked));
        // The picture fits inside the button, less its margin on both sides, with a minimum of 1.
        // For example, size 20 and margin 3 give a 14 px picture.
        const int edge = qMax(1, r.width() - 2 * qMax(0, a.margin));
        const QIcon::Mode mode = enabled ? QIcon::Normal : QIcon::Disabled;

        QPixmap pm;
        // The picture is taken from pressed, then hover, then normal. ownLook is set when a
        // pressed or hover picture exists; then no highlight is drawn under it.
        if (pressed) pm = iconPixmap(a.pressedPixmap, a.pressedIcon, edge, mode);
        if (pm.isNull() && hovered) pm = iconPixmap(a.hoverPixmap, a.hoverIcon, edge, mode);
        const bool ownLook = !pm.isNull();
        if (pm.isNull()) pm = iconPixmap(a.pixmap, a.icon, edge, mode);
        // The icons are drawn in the accent colour that a selection fills the row with: on a
        // selected row they take the selection's text colour, or they would vanish.
        if (!pm.isNull() && (option.state & QStyle::State_Selected)) {
            QColor ink = option.palette.color(QPalette::HighlightedText);
            if (!enabled) ink.setAlpha(120);
            pm = tinted(pm, ink);
        }

        if ((hovered || pressed) && !ownLook) {
            QColor c = option.palette.color(QPalette::Highlight);
            // The highlight behind the button is stronger when pressed (alpha 110) than when
            // hovered (alpha 60).
            c.setAlpha(pressed ? 110 : 60);
            painter->setPen(Qt::NoPen);
            painter->setBrush(c);
            painter->drawRoundedRect(r, 3, 3);
        }
        if (!pm.isNull()) {
            // The logical size, so high-DPI pictures are not drawn doubled.
            const QSize s = pm.size() / pm.devicePixelRatio();
            // Centred on the button, shifted one pixel right and down.
            painter->drawPixmap(QRect(QPoint(r.center().x() - s.width() / 2 + 1, r.center().y() - s.height() / 2 + 1), s),
                                pm);
        } else {
            // The icon is missing: still show a button the operator can find and press.
            QColor frame = option.palette.color(enabled ? QPalette::Text : QPalette::Mid);
            painter->setPen(frame);
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
            painter->drawText(r, Qt::AlignCenter, QString::number(i + 1));
        }
    }
    painter->restore();
}

QColor VantelDelegate::drawTextColor(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const QVariant v = index.data(Qt::ForegroundRole);
    // A brush is tried before a plain colour. With neither, an invalid colour leaves the palette
    // unchanged.
    if (v.canConvert<QBrush>()) return v.value<QBrush>().color();
    if (v.canConvert<QColor>()) return v.value<QColor>();
    return QColor();
}

// Draws nothing here, so focused text cells show no focus frame.
void VantelDelegate::drawFocus(QPainter*, const QStyleOptionViewItem&, const QRect&) const {}

void VantelDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!index.isValid()) return;
    // The check box comes first: a column-0 cell with a check value never shows buttons.
    if (hasCheckBox(index)) {
        paintBackground(painter, option, index);
        paintCheckBox(painter, option, index);
        return;
    }
    if (QList<ActionInfo>* actions = GetIndexAction(option, index)) {
        paintBackground(painter, option, index);
        paintActionButtons(painter, option, index, *actions);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Focus is taken out of the style's drawing and handed to drawFocus instead.
    const bool focused = opt.state & QStyle::State_HasFocus;
    opt.state &= ~QStyle::State_HasFocus;
    const QColor text = drawTextColor(option, index);
    if (text.isValid()) opt.palette.setColor(QPalette::Text, text);
    styleOf(opt)->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (focused) drawFocus(painter, opt, opt.rect);
}

QSize VantelDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    if (QList<ActionInfo>* actions = GetIndexAction(option, index)) {
        int w = 0, h = 0;
        for (const ActionInfo& a : qAsConst(*actions)) {
            // The width adds each button's spacing and size, and the height is the tallest button.
            // With the trailing spacing below, two actions with spacing 4 and size 16 give 4 + 16
            // + 4 + 16 + 4 = 44 by 16.
            w += qMax(0, a.spacing) + qMax(1, a.size);
            h = qMax(h, a.size);
        }
        if (!actions->isEmpty()) w += actions->last().spacing;
        s = QSize(qMax(s.width(), w), qMax(s.height(), h));
    }
    return s;
}

bool VantelDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Only the left button presses anything; other buttons are left to the view.
        if (me->button() != Qt::LeftButton) return false;
        // A press on the check box is only recorded; the toggle happens on the matching release.
        if (hasCheckBox(index) && CheckBoxRect(option).contains(me->pos())) {
            m_pressIndex = index;
            m_pressAction = kCheckTarget;
            return true;
        }
        const int action = ActionAt(option, index, me->pos());
        // Outside every button, the view handles the click (for example, selection).
        if (action < 0) return false;
        // A press on a disabled button is still consumed but not recorded, so its release cannot
        // fire the button.
        if (IsActionButtonEnabled(index, action)) {
            m_pressIndex = index;
            m_pressAction = action;
            // The second click of a double click must not press the button a second time.
            m_swallowRelease = event->type() == QEvent::MouseButtonDblClick;
            if (m_view) m_view->viewport()->update(option.rect);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton) return false;
        // The press state is copied and then cleared before any check, so every left release ends
        // the press, even when it returns early.
        const QPersistentModelIndex pressIndex = m_pressIndex;
        const int pressAction = m_pressAction;
        const bool swallow = m_swallowRelease;
        m_pressIndex = QPersistentModelIndex();
        m_pressAction = -1;
        m_swallowRelease = false;
        if (m_view) m_view->viewport()->update(option.rect);
        // A press that started elsewhere (another cell, another button) is no press here.
        if (hasCheckBox(index) && CheckBoxRect(option).contains(me->pos())) {
            if (pressIndex == index && pressAction == kCheckTarget) toggleCheck(model, index);
            return true;
        }
        const int action = ActionAt(option, index, me->pos());
        if (action < 0) return false;
        // The action fires only when the release is on the pressed button of the same cell, the
        // button is still enabled, and the press was not the second click of a double click.
        if (!swallow && pressIndex == index && pressAction == action && IsActionButtonEnabled(index, action)) {
            QList<ActionInfo>* actions = GetIndexAction(option, index);
            // The reported id is the action's id when it is 0 or more, otherwise its position. For
            // example, an action with id −1 at position 2 reports 2.
            const int reported = (actions && actions->at(action).id >= 0) ? actions->at(action).id : action;
            emit SignalActionTriggered(m_view, index, reported);
        }
        return true;
    }
    case QEvent::KeyPress: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Space || ke->key() == Qt::Key_Select)
            return toggleCheck(model, index);
        return false;
    }
    default:
        return false;
    }
}

bool VantelDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    // Only a button with a non-empty tooltip takes the event; otherwise the base class shows the
    // cell's own tooltip from the model.
    if (event && event->type() == QEvent::ToolTip) {
        const int action = ActionAt(option, index, event->pos());
        if (action >= 0) {
            QList<ActionInfo>* actions = GetIndexAction(option, index);
            const QString tip = actions ? actions->at(action).tooltip : QString();
            if (!tip.isEmpty()) {
                // Passing the button's rect hides the tip once the mouse leaves that button.
                QToolTip::showText(event->globalPos(), tip, view, ActionButtonRects(option, index).value(action));
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void VantelDelegate::setHover(const QModelIndex& index, int action) {
    // Repaints the previously hovered cell and the new one. The pointing-hand cursor is set over a
    // button and reset only when leaving one, so a cursor set by others elsewhere is left alone.
    if (m_hoverIndex == index && m_hoverAction == action) return;
    if (m_view) {
        if (m_hoverIndex.isValid()) m_view->viewport()->update(m_view->visualRect(m_hoverIndex));
        if (index.isValid()) m_view->viewport()->update(m_view->visualRect(index));
        if (action >= 0)
            m_view->viewport()->setCursor(Qt::PointingHandCursor);
        else if (m_hoverAction >= 0)
            m_view->viewport()->unsetCursor();
    }
    m_hoverIndex = index;
    m_hoverAction = action;
}

bool VantelDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (m_viewport && watched == m_viewport.data()) {
        // While the view is being destroyed its viewport still sends events, but the view is no
        // item view any more (qobject_cast asks the object itself): leave those alone.
        if (!qobject_cast<QAbstractItemView*>(m_viewport->parent())) return false;
        if (event->type() == QEvent::MouseMove) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
            const QModelIndex index = m_view->indexAt(pos);
            int action = -1;
            // Only cells painted by this delegate can have a hovered button; a column with another
            // delegate is ignored.
            if (index.isValid() && m_view->itemDelegate(index) == this) action = ActionAt(optionFor(index), index, pos);
            setHover(action >= 0 ? index : QModelIndex(), action);
        } else if (event->type() == QEvent::Leave) {
            setHover(QModelIndex(), -1);
        }
        // Only watched, never taken: the view handles every event of its viewport.
        return false;
    }
    // Other objects, such as editors, go to the base class filter.
    return QStyledItemDelegate::eventFilter(watched, event);
}

VantelTableDelegate::VantelTableDelegate(QTableView* view, QObject* parent)
    : VantelDelegate(view, parent), m_tableView(view) {}

VantelTableDelegate::~VantelTableDelegate() = default;

void VantelTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Forwards unchanged to the base delegate.
    VantelDelegate::paint(painter, option, index);
}
