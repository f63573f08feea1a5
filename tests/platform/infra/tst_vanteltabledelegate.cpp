// The table delegate: action buttons (press, hit-testing, tool tips, painting) and row check boxes.
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <malloc.h>

#include "VantelInfraAPI/vanteldatamodel.h"
#include "VantelInfraAPI/vanteltabledelegate.h"

namespace {

// Three columns: 0 for the check box, 1 for the text, 2 for the action buttons.
class TextModel : public VantelTableDataModel {
public:
    TextModel() { SetHeaderLabels({{0, ""}, {1, "text"}, {2, "actions"}}); }
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 3; }

protected:
    QVariant GetDisplayData(IVantelData* row, int column) const override {
        if (column != 1) return QVariant();
        // The static_cast relies on every row being a text object, which Fixture ensures.
        return QString::fromUtf8(static_cast<IVantelText*>(row)->GetText());
    }
};

// The button callback below captures nothing, so it reaches the fixture's action list through this
// pointer, which the destructor resets.
QList<ActionInfo>* g_actions = nullptr;

struct Fixture {
    QTemporaryDir dir;
    QString redIcon;
    QList<ActionInfo> actions;
    QTableView view;
    TextModel model;
    // Created with the view as its parent, so the view owns and deletes it.
    VantelTableDelegate* delegate;

    Fixture() {
        // A solid red 16×16 icon is saved to disk; the second action points to a file that is
        // never written.
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::red);
        redIcon = dir.filePath("red.png");
        img.save(redIcon);
        // Both buttons are 20 px with id -1; margin, spacing and the other fields keep the
        // defaults checked in actionInfoFields.
        actions << ActionInfo(20, redIcon, "first", -1, "", "")
                << ActionInfo(20, dir.filePath("missing.png"), "second", -1, "", "");
        g_actions = &actions;

        IVantelList* list = IVantelList::CreateObject();
        // Rows arrive as c, a, b with no ids set.
        for (const char* t : {"c", "a", "b"}) list->Add(IVantelText::CreateObject(t), false, false);
        model.SetupModelData(list);
        list->Release();

        view.setModel(&model);
        delegate = new VantelTableDelegate(&view, &view);
        // Only column 2 gets buttons; every other column gets nullptr and so has none.
        delegate->SetActionButtonRepo(
            [](QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex& index) -> QList<ActionInfo>* {
                return index.column() == 2 ? g_actions : nullptr;
            });
        view.setItemDelegate(delegate);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setEditTriggers(QAbstractItemView::NoEditTriggers);
        // 30 px rows and fixed column widths give each button a known place.
        view.verticalHeader()->setDefaultSectionSize(30);
        view.setColumnWidth(0, 40);
        view.setColumnWidth(1, 80);
        view.setColumnWidth(2, 120);
        view.resize(400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
    }
    ~Fixture() { g_actions = nullptr; }

    // Builds the style option the view would pass for this index, with the cell's rectangle.
    QStyleOptionViewItem option(const QModelIndex& index) const {
        QStyleOptionViewItem opt;
        opt.initFrom(view.viewport());
        opt.widget = &view;
        opt.rect = view.visualRect(index);
        return opt;
    }
    QRect button(int row, int action) const {
        const QModelIndex i = model.index(row, 2);
        // value() gives an empty QRect when `action` is past the last button.
        return delegate->ActionButtonRects(option(i), i).value(action);
    }
    // The middle of the check box in column 0 of `row`.
    QPoint checkBox(int row) const { return delegate->CheckBoxRect(option(model.index(row, 0))).center(); }
};

}  // namespace

class TestVantelTableDelegate : public QObject {
    Q_OBJECT
private slots:
    void actionInfoFields();
    void buttonLayoutAndHitTest();
    void pressingAButtonReportsRowAndButton_data();
    void pressingAButtonReportsRowAndButton();
    void pressReportsTheRowShownAfterSorting();
    void noPressOutsideOrDisabledOrDragged();
    void doubleClickPressesOnce();
    void checkBoxClickAndSpaceToggleRow();
    void toolTipOfAButton();
    void paintsIconsAndAVisibleStandInForMissingOnes();
    void repaintingKeepsNoNewPictures();
};

void TestVantelTableDelegate::actionInfoFields() {
    const ActionInfo a(20, ":res/x.png", "tip", -1, "", "");
    QCOMPARE(a.icon, QString(":res/x.png"));
    QVERIFY(a.hoverIcon.isEmpty() && a.pressedIcon.isEmpty());
    QVERIFY(a.pixmap.isNull() && a.hoverPixmap.isNull() && a.pressedPixmap.isNull());
    QCOMPARE(a.size, 20);
    // Defaults not passed to the constructor: margin 1, spacing 4, enabled, not checkable.
    QCOMPARE(a.margin, 1);
    QCOMPARE(a.spacing, 4);
    QCOMPARE(a.disabled, false);
    QCOMPARE(a.id, -1);
    QVERIFY(!a.checkable && !a.checked);
    QCOMPARE(a.tooltip, QString("tip"));
    const ActionInfo copy = a;
    QCOMPARE(copy.tooltip, a.tooltip);
    QCOMPARE(copy.icon, a.icon);
}

void TestVantelTableDelegate::buttonLayoutAndHitTest() {
    Fixture f;
    const QModelIndex i = f.model.index(1, 2);
    const QRect cell = f.view.visualRect(i);
    const QVector<QRect> rects = f.delegate->ActionButtonRects(f.option(i), i);
    QCOMPARE(rects.size(), 2);
    // The first button starts 4 px of spacing from the cell's left edge and is centred vertically,
    // so a 30 px cell puts its top 5 px down.
    QCOMPARE(rects[0], QRect(cell.left() + 4, cell.top() + (cell.height() - 20) / 2, 20, 20));
    // right() is left + 19 for a 20 px button, so the second button starts 20 + 4 px after the
    // first.
    QCOMPARE(rects[1].left(), rects[0].right() + 1 + 4);
    QCOMPARE(f.delegate->ActionAt(f.option(i), i, rects[1].center()), 1);
    // 3 px right of the second button is empty space, so no action is found.
    QCOMPARE(f.delegate->ActionAt(f.option(i), i, QPoint(rects[1].right() + 3, rects[1].center().y())), -1);
    const QModelIndex text = f.model.index(1, 1);
    QVERIFY(f.delegate->ActionButtonRects(f.option(text), text).isEmpty());
    // Room for spacing, two buttons and spacing on both sides: 4 + 20 + 4 + 20 + 4 = 52 px.
    QVERIFY(f.delegate->sizeHint(f.option(i), i).width() >= 4 + 20 + 4 + 20 + 4);
}

void TestVantelTableDelegate::pressingAButtonReportsRowAndButton_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("action");
    QTest::newRow("row 0, first") << 0 << 0;
    QTest::newRow("row 2, second") << 2 << 1;
    QTest::newRow("row 1, first") << 1 << 0;
}

void TestVantelTableDelegate::pressingAButtonReportsRowAndButton() {
    QFETCH(int, row);
    QFETCH(int, action);
    Fixture f;
    QSignalSpy spy(f.delegate, &VantelDelegate::SignalActionTriggered);
    // The signal carries the view, the cell's index and the button's number.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.button(row, action).center());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<QAbstractItemView*>(), static_cast<QAbstractItemView*>(&f.view));
    const QModelIndex index = spy.at(0).at(1).toModelIndex();
    QCOMPARE(index.row(), row);
    QCOMPARE(index.column(), 2);
    QCOMPARE(spy.at(0).at(2).toInt(), action);
}

void TestVantelTableDelegate::pressReportsTheRowShownAfterSorting() {
    Fixture f;
    // After sorting, view row 0 shows "a", which was source row 1.
    f.model.sort(1, Qt::AscendingOrder);  // a, b, c
    QSignalSpy spy(f.delegate, &VantelDelegate::SignalActionTriggered);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.button(0, 0).center());
    QCOMPARE(spy.count(), 1);
    // The signal reports the row as shown; GetRowData maps it back to the object.
    const int row = spy.at(0).at(1).toModelIndex().row();
    auto* object = static_cast<IVantelText*>(f.model.GetRowData(row));
    QCOMPARE(QString(object->GetText()), QString("a"));
    QCOMPARE(f.model.GetSourceRow(row), 1);
}

void TestVantelTableDelegate::noPressOutsideOrDisabledOrDragged() {
    Fixture f;
    QSignalSpy spy(f.delegate, &VantelDelegate::SignalActionTriggered);
    const QRect b0 = f.button(0, 0);
    const QRect b1 = f.button(0, 1);
    // Beside the buttons, in a cell without buttons.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(b1.right() + 10, b1.center().y()));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.view.visualRect(f.model.index(0, 1)).center());
    // Right button.
    QTest::mouseClick(f.view.viewport(), Qt::RightButton, Qt::NoModifier, b0.center());
    QCOMPARE(spy.count(), 0);
    // Pressed on one button, released on the other.
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, b0.center());
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, b1.center());
    QCOMPARE(spy.count(), 0);
    // A disabled button.
    f.actions[0].disabled = true;
    QVERIFY(!f.delegate->IsActionButtonEnabled(f.model.index(0, 2), 0));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, b0.center());
    QCOMPARE(spy.count(), 0);
    // No list at all.
    f.delegate->SetActionButtonRepo(nullptr);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, b1.center());
    QCOMPARE(spy.count(), 0);
}

void TestVantelTableDelegate::doubleClickPressesOnce() {
    Fixture f;
    QSignalSpy spy(f.delegate, &VantelDelegate::SignalActionTriggered);
    const QPoint p = f.button(1, 0).center();
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, p);
    // The double click right after the first click must not trigger a second action.
    QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, p);
    QCOMPARE(spy.count(), 1);
    // The next single click presses again.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, p, 800);
    QCOMPARE(spy.count(), 2);
}

void TestVantelTableDelegate::checkBoxClickAndSpaceToggleRow() {
    Fixture f;
    QSignalSpy spy(f.delegate, &VantelDelegate::SignalItemCheckStateChange);
    // A click on the box sends one signal, with the index of column 0 as its second argument, and
    // checks the row.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.checkBox(1));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(1).toModelIndex(), f.model.index(1, 0));
    QCOMPARE(f.model.index(1, 0).data(VantelDataModel::CheckRole).toBool(), true);
    QCOMPARE(f.model.GetDetailCheckedCount(), 1);

    // The 800 ms delay keeps the second click from counting as a double click, so it unticks the
    // row.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, f.checkBox(1), 800);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(f.model.GetDetailCheckedCount(), 0);

    // A click in column 0 beside the box selects the row without ticking it.
    const QRect cell0 = f.view.visualRect(f.model.index(2, 0));
    // A point near the cell's top-left corner lies outside the box.
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(cell0.left() + 1, cell0.top() + 1),
                      800);
    QCOMPARE(spy.count(), 2);

    // Space ticks the current row, whatever its current column.
    f.view.setFocus();
    f.view.setCurrentIndex(f.model.index(2, 1));
    QTest::keyClick(&f.view, Qt::Key_Space);
    QCOMPARE(spy.count(), 3);
    QVERIFY(f.model.GetItemCheckState(2));
}

void TestVantelTableDelegate::toolTipOfAButton() {
    Fixture f;
    const QModelIndex i = f.model.index(0, 2);
    const QPoint p = f.button(0, 1).center();
    // A tool tip event over the second button, in viewport and global coordinates.
    QHelpEvent help(QEvent::ToolTip, p, f.view.viewport()->mapToGlobal(p));
    // helpEvent returns true when it showed a tip; QToolTip::text() then reads the button's
    // tooltip.
    QVERIFY(f.delegate->helpEvent(&help, &f.view, f.option(i), i));
    QCOMPARE(QToolTip::text(), QString("second"));
    QToolTip::hideText();
}

void TestVantelTableDelegate::paintsIconsAndAVisibleStandInForMissingOnes() {
    Fixture f;
    const QModelIndex i = f.model.index(0, 2);
    QStyleOptionViewItem opt = f.option(i);
    // Painted at the origin of a 120×30 image with a white base, so the button rectangles match
    // the image pixels.
    opt.rect = QRect(0, 0, 120, 30);
    opt.palette.setColor(QPalette::Base, Qt::white);
    opt.palette.setColor(QPalette::Text, Qt::black);
    QImage img(opt.rect.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        f.delegate->paint(&p, opt, i);
    }
    const QVector<QRect> rects = f.delegate->ActionButtonRects(opt, i);
    // The middle of the first button takes the red icon's colour.
    QCOMPARE(QColor(img.pixel(rects[0].center())), QColor(Qt::red));
    // Counts dark pixels inside the second button, whose icon file does not exist.
    int dark = 0;
    for (int y = rects[1].top(); y <= rects[1].bottom(); ++y)
        for (int x = rects[1].left(); x <= rects[1].right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) ++dark;
    QVERIFY2(dark > 10, "a button whose icon is missing is still drawn");
}

// A console repaints its tables after every refresh, for months: painting the same buttons again
// must not leave new pictures behind (each a copy of the icon in Qt's pixmap cache).
void TestVantelTableDelegate::repaintingKeepsNoNewPictures() {
    Fixture f;
    const QModelIndex i = f.model.index(0, 2);
    QStyleOptionViewItem opt = f.option(i);
    opt.rect = QRect(0, 0, 120, 30);
    QImage img(opt.rect.size(), QImage::Format_ARGB32);
    // Each pass opens a new painter on the same image, as a repaint of the table would.
    auto paint = [&](int times) {
        for (int n = 0; n < times; ++n) {
            QPainter p(&img);
            f.delegate->paint(&p, opt, i);
        }
    };
    // Warm-up paints fill whatever caches the delegate keeps before anything is measured.
    paint(50);  // the first paints make what is kept
    // mallinfo2().uordblks is the number of heap bytes currently allocated.
    const size_t before = mallinfo2().uordblks;
    paint(2000);
    const size_t after = mallinfo2().uordblks;
    const qint64 grown = qint64(after) - qint64(before);
    // 200 KiB over 2000 paints allows about 100 bytes per paint on average.
    QVERIFY2(grown < 200 * 1024, qPrintable(QStringLiteral("%1 bytes more after 2000 paints").arg(grown)));
    // After all the repaints the first button is still drawn red.
    QCOMPARE(QColor(img.pixel(f.delegate->ActionButtonRects(opt, i)[0].center())), QColor(Qt::red));
}

QTEST_MAIN(TestVantelTableDelegate)
#include "tst_vanteltabledelegate.moc"
