/*
 * Drives PlayListWidget and its LumoPlayListItemDelegate through Qt Test slots, and each slot that
 * needs a list builds its own, so no state carries over between slots. Entries go in through
 * AddItem and are read back through item data roles, row accessors and flags. The delegate's text
 * helpers for sizes, names and times are checked alone through data-driven rows, and its geometry
 * and hit testing are checked on plain rects and synthetic mouse events. The painting slots show
 * the widget, wait for it to be exposed, grab the viewport and count pixels that differ from the
 * row background, retrying with QTRY macros because hover repaints arrive later through the event
 * loop.
 */
#include <QtTest>

#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "shownastext.h"

#include "VantelInfraAPI/vantelutility.h"
#include "common/playlist/lumoplaylistitemdelegate.h"
#include "common/playlist/playlistwidget.h"

class TestPlayListWidget : public QObject {
    Q_OBJECT
private slots:
    // AddItem stores each field under its own role, from UserRole+1 for the id to UserRole+5 for
    // the size, and UserRole+6 holds flags that start at 0.
    void itemRoles() {
        PlayListWidget list(nullptr);
        const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
        const QDateTime end(QDate(2026, 3, 4), QTime(6, 0, 0));
        // The id has its top bit set and the size lies past 32 bits (5 << 32 = 21474836480), so
        // any narrowing to a signed or 32-bit type on the way into or out of the roles would
        // change the value read back.
        const quint64 bigId = Q_UINT64_C(0xFEDCBA9876543210);
        const quint64 bigSize = Q_UINT64_C(5) << 32;
        list.AddItem(bigId, QStringLiteral("front door.dav"), start, end, bigSize);
        // Null start and end times and a zero size are accepted as ordinary input.
        list.AddItem(7, QStringLiteral("yard.mp4"), QDateTime(), QDateTime(), 0);

        QCOMPARE(list.count(), 2);
        QListWidgetItem* it = list.item(0);
        QCOMPARE(it->data(Qt::UserRole + 1).toULongLong(), bigId);
        QCOMPARE(it->data(Qt::UserRole + 2).toString(), QStringLiteral("front door.dav"));
        QCOMPARE(it->data(Qt::UserRole + 3).toDateTime(), start);
        QCOMPARE(it->data(Qt::UserRole + 4).toDateTime(), end);
        QCOMPARE(it->data(Qt::UserRole + 5).toULongLong(), bigSize);
        QCOMPARE(it->data(Qt::UserRole + 6).toULongLong(), quint64(0));
        // ShownToolTip reduces the tool tip to the text a user would see, so the name must come
        // back unchanged.
        QCOMPARE(vt::ShownToolTip(it->toolTip()), QStringLiteral("front door.dav"));

        QCOMPARE(list.GetItemId(0), bigId);
        QCOMPARE(list.GetItemId(1), quint64(7));
        QCOMPARE(list.GetItemName(1), QStringLiteral("yard.mp4"));
        // Rows without an item.
        QCOMPARE(list.GetItemId(2), quint64(0));
        // A negative row and a row past the end both read as 0 or an empty name, and a null item
        // pointer gives flags of 0, rather than failing.
        QCOMPARE(list.GetItemId(-1), quint64(0));
        QCOMPARE(list.GetItemName(5), QString());
        QCOMPARE(list.GetItemFlags(nullptr), quint64(0));
    }

    // An entry's tool tip reads as its name: a file name or a URL is never markup.
    void nameToolTipIsPlainText_data() { vt::AddNameRows(); }
    // Each row from vt::AddNameRows must survive as the tool tip's visible text and as the stored
    // name, and the raw tool tip must equal PlainToolTip of the name, so the exact plain form is
    // pinned as well.
    void nameToolTipIsPlainText() {
        QFETCH(QString, text);
        PlayListWidget list(nullptr);
        list.AddItem(1, text, QDateTime(), QDateTime(), 0);
        QCOMPARE(vt::ShownToolTip(list.item(0)->toolTip()), text);
        QCOMPARE(list.item(0)->toolTip(), PlainToolTip(text));
        QCOMPARE(list.GetItemName(0), text);
    }

    // Flags are a per-item bit set written by SetItemFlag(row, bit, on); the rows here show that
    // bits 0 and 16 are accepted and bit 17 is not.
    void itemFlags() {
        PlayListWidget list(nullptr);
        list.AddItem(1, QStringLiteral("a"), QDateTime(), QDateTime(), 1);
        list.SetItemFlag(0, 0, true);
        list.SetItemFlag(0, 16, true);
        // Bits 0 and 16 together give 1 + 0x10000 = 0x10001.
        QCOMPARE(list.GetItemFlags(list.item(0)), quint64(0x10001));
        list.SetItemFlag(0, 17, true);  // out of range: ignored
        list.SetItemFlag(3, 1, true);   // no such row: ignored
        QCOMPARE(list.GetItemFlags(list.item(0)), quint64(0x10001));
        // Clearing one bit leaves the other set, so each write changes only its own bit of the
        // stored flags.
        list.SetItemFlag(0, 0, false);
        QCOMPARE(list.GetItemFlags(list.item(0)), quint64(0x10000));
        list.SetItemFlag(0, 16, false);
        QCOMPARE(list.GetItemFlags(list.item(0)), quint64(0));
    }

    // Each row pairs flags and a style state with the colour role TextColor must pick; the
    // expected order is playing over selected over hover over default.
    void textColor_data() {
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("colour");
        const int sel = QStyle::State_Selected, over = QStyle::State_MouseOver;
        QTest::newRow("idle") << quint64(0) << 0 << "default";
        QTest::newRow("hovered") << quint64(0) << over << "hover";
        QTest::newRow("selected beats hover") << quint64(0) << (sel | over) << "select";
        // Flag value 4 (bit 2) here and bit 16 (0x10000) in the next row each count as playing.
        QTest::newRow("playing beats selected") << quint64(4) << sel << "playing";
        QTest::newRow("playing, top bit") << quint64(0x10000) << 0 << "playing";
    }
    void textColor() {
        QFETCH(quint64, flags);
        QFETCH(int, state);
        QFETCH(QString, colour);
        PlayListWidget list(nullptr);
        // A distinct colour per role shows which role TextColor chose; the last two SetColors
        // arguments get red and gray so they cannot be taken for any expected colour.
        QMap<QString, QColor> named{
            {"default", Qt::white}, {"select", Qt::yellow}, {"hover", Qt::cyan}, {"playing", Qt::green}};
        list.SetColors(named["default"], named["select"], named["hover"], named["playing"], Qt::red,
                       Qt::gray);
        QCOMPARE(list.GetDelegate()->TextColor(flags, QStyle::State(state)), named[colour]);
    }

    // The rows pin a unit picked by repeated whole division by 1024 while the value is above 1024,
    // stopping at GB, with one truncated decimal from the remainder: 1048575 / 1024 = 1023 rest
    // 1023, and 1023 * 10 / 1024 = 9, giving 1023.9 KB.
    void sizeText_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "0.0 B";
        QTest::newRow("500") << quint64(500) << "500.0 B";
        QTest::newRow("1024 stays bytes") << quint64(1024) << "1024.0 B";
        QTest::newRow("1025") << quint64(1025) << "1.0 KB";
        QTest::newRow("1536 is one and a half") << quint64(1536) << "1.5 KB";
        // 1048577 / 1024 = 1024 rest 1, and 1024 is not above 1024, so the text stays in KB.
        QTest::newRow("1048577") << quint64(1048577) << "1024.0 KB";
        QTest::newRow("2 MiB") << quint64(2097152) << "2.0 MB";
        QTest::newRow("tenths truncate") << quint64(1048575) << "1023.9 KB";
        // Three divisions give 3 rest 1023, so 3.9; the next rows check that sizes at and past
        // 2^32 keep their high bits.
        QTest::newRow("just under 4 GiB") << Q_UINT64_C(0xFFFFFFFF) << "3.9 GB";
        QTest::newRow("4 GiB does not wrap") << (Q_UINT64_C(1) << 32) << "4.0 GB";
        QTest::newRow("4 GiB + 1 does not wrap") << ((Q_UINT64_C(1) << 32) + 1) << "4.0 GB";
        QTest::newRow("5.5 GiB") << (Q_UINT64_C(11) << 29) << "5.5 GB";
        QTest::newRow("2 TiB stays in GB") << (Q_UINT64_C(2) << 40) << "2048.0 GB";
        // The largest 64-bit value divided three times gives 17179869183 rest 1023, hence .9, with
        // no unit beyond GB.
        QTest::newRow("largest") << ~quint64(0) << "17179869183.9 GB";
    }
    void sizeText() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(LumoPlayListItemDelegate::SizeText(bytes), text);
    }

    // Names longer than 38 characters are expected as their first 28 characters plus three dots,
    // 31 in all; names of 38 or fewer stay whole.
    void nameText_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::newRow("short") << 5 << 5;
        QTest::newRow("exactly 38 whole") << 38 << 38;
        QTest::newRow("39 cut to 28 + dots") << 39 << 31;
        QTest::newRow("long") << 200 << 31;
    }
    void nameText() {
        QFETCH(int, length);
        QFETCH(int, shown);
        LumoPlayListItemDelegate delegate;
        QString name;
        // Cycling through the alphabet makes the prefix comparison sensitive to where the cut
        // falls.
        for (int i = 0; i < length; ++i) name += QChar('a' + i % 26);
        const QString text = delegate.NameText(name);
        QCOMPARE(text.size(), shown);
        if (length > 38)
            QCOMPARE(text, name.left(28) + "...");
        else
            QCOMPARE(text, name);
    }

    // The expected form is the date and start time, an underscore, then the end time alone; a
    // missing end leaves the trailing underscore, a missing start drops the date, and neither
    // gives an empty string.
    void timeText_data() {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("text");
        const QDateTime s(QDate(2026, 1, 2), QTime(3, 4, 5));
        const QDateTime e(QDate(2026, 1, 2), QTime(13, 14, 15));
        QTest::newRow("both") << s << e << "2026/01/02 03:04:05_13:14:15";
        QTest::newRow("no end") << s << QDateTime() << "2026/01/02 03:04:05_";
        QTest::newRow("only end") << QDateTime() << e << "13:14:15";
        QTest::newRow("none") << QDateTime() << QDateTime() << "";
    }
    void timeText() {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QString, text);
        QCOMPARE(LumoPlayListItemDelegate::TimeText(start, end), text);
    }

    // The delegate reports a fixed 240 by 70 card, here for a default-constructed option.
    void sizeHintIsCard() {
        PlayListWidget list(nullptr);
        list.AddItem(1, "a", QDateTime(), QDateTime(), 1);
        QStyleOptionViewItem opt;
        QCOMPARE(list.GetDelegate()->sizeHint(opt, list.model()->index(0, 0)), QSize(240, 70));
    }

    // In a list as wide as the player's, a record's rows fit their width: a text too long for it
    // is cut with "..." by its measured width, and while the delete button shows the texts keep
    // to the card's text width.
    void rowsFitTheirWidth() {
        PlayListWidget list(nullptr);
        // A width of 270 matches the player's list; the long name only gives the row some content.
        list.resize(270, 300);
        list.AddItem(1, "c01_s0_r0_20261211_100000_and_a_long_tail_of_words.dav", QDateTime(), QDateTime(), 1);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const LumoPlayListItemDelegate* d = list.GetDelegate();
        const QRect item = list.visualItemRect(list.item(0));
        // Widths are measured with the delegate's own row font, so the test agrees with what the
        // delegate fits against.
        const QFontMetrics fm(LumoPlayListItemDelegate::RowFont());
        const QString time = LumoPlayListItemDelegate::TimeText(QDateTime(QDate(2026, 12, 11), QTime(10, 16, 13)),
                                                                QDateTime(QDate(2026, 12, 11), QTime(10, 17, 13)));
        // Whole where the font lets it, else cut with "..." (never clipped mid-letter); at least
        // all of the date and the start time.
        const QString shown = d->FittedText(time, item, false);
        // FittedText cuts with the single ellipsis character U+2026, while NameText appends three
        // periods.
        QVERIFY2(shown == time || shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QVERIFY(shown.startsWith(QLatin1String("2026/12/11 10:16:13")));
        QVERIFY(fm.horizontalAdvance(shown) <= d->TextWidth(item, false));
        // Text begins 20 pixels into the row, so its full room must still end inside the row.
        QVERIFY(item.left() + 20 + d->TextWidth(item, false) <= item.right());
        // Hovered, the delete button shows: the texts end before it, cut where they must.
        for (bool hovered : {false, true}) {
            // Eighty W characters are wider than any row here, so the name ends either in
            // NameText's dots or in FittedText's ellipsis, in both hover states.
            const QString name = d->FittedText(d->NameText(QString(80, QLatin1Char('W'))), item, hovered);
            QVERIFY2(name.endsWith(QChar(0x2026)) || name.endsWith(QLatin1String("...")), qPrintable(name));
            QVERIFY(fm.horizontalAdvance(name) <= d->TextWidth(item, hovered));
        }
        QVERIFY(fm.horizontalAdvance(d->FittedText(time, item, true)) <= d->TextWidth(item, true));
        // With the button showing, the text room is exactly 190 pixels in this 270-wide list.
        QCOMPARE(d->TextWidth(item, true), 190);
        QVERIFY(item.contains(d->ButtonRect(item)));
    }

    // The delete button is hit at the card's place, 208 and 25 from the row's top left, 20
    // square, whatever the row's width: a press there presses it, a left release there deletes;
    // next to it, nothing.
    void deleteButtonHitArea_data() {
        // Offsets are relative to the row, so one table covers rows of any width and position.
        QTest::addColumn<int>("width");  // of the row
        QTest::addColumn<QPoint>("at");  // from the row's top left
        QTest::addColumn<bool>("hit");
        QTest::newRow("top left corner") << 240 << QPoint(208, 25) << true;
        // The button spans 208 to 227 across and 25 to 44 down, both ends inclusive, so the rows
        // one pixel outside each edge must miss.
        QTest::newRow("bottom right corner") << 240 << QPoint(227, 44) << true;
        QTest::newRow("centre") << 240 << QPoint(217, 35) << true;
        QTest::newRow("left of it") << 240 << QPoint(207, 35) << false;
        QTest::newRow("right of it") << 240 << QPoint(228, 35) << false;
        QTest::newRow("above it") << 240 << QPoint(217, 24) << false;
        QTest::newRow("below it") << 240 << QPoint(217, 45) << false;
        QTest::newRow("on the name") << 240 << QPoint(30, 12) << false;
        // Rows 254 and 400 wide keep the button at the same offset rather than moving it with the
        // right edge.
        QTest::newRow("centre, the player's row") << 254 << QPoint(217, 35) << true;
        QTest::newRow("right end, the player's row") << 254 << QPoint(240, 35) << false;
        QTest::newRow("centre, a wide row") << 400 << QPoint(217, 35) << true;
        QTest::newRow("right end, a wide row") << 400 << QPoint(384, 35) << false;
    }
    void deleteButtonHitArea() {
        QFETCH(int, width);
        QFETCH(QPoint, at);
        QFETCH(bool, hit);
        PlayListWidget list(nullptr);
        list.AddItem(1, "a", QDateTime(), QDateTime(), 1);
        LumoPlayListItemDelegate* d = list.GetDelegate();
        QStyleOptionViewItem option;
        // A row away from the origin shows that ButtonRect and hit testing add the row's own top
        // left.
        option.rect = QRect(3, 140, width, 70);  // a row further down the list
        const QModelIndex index = list.model()->index(0, 0);
        QCOMPARE(d->ButtonRect(option.rect), QRect(3 + 208, 140 + 25, 20, 20));

        QSignalSpy deleted(d, &LumoPlayListItemDelegate::deleteItem);
        const QPoint pos = option.rect.topLeft() + at;
        QMouseEvent press(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Events go straight to editorEvent, so no window is needed; ButtonState reads 2 after a
        // press on the button and 0 after a press elsewhere.
        d->editorEvent(&press, list.model(), option, index);
        QCOMPARE(d->ButtonState(), hit ? 2 : 0);
        QMouseEvent release(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        d->editorEvent(&release, list.model(), option, index);
        // A press and left release at the same point emit deleteItem once on the button and not at
        // all off it.
        QCOMPARE(deleted.count(), hit ? 1 : 0);
    }

    // Pixels of the delete button's place in a row that differ from the row's background there.
    static int ButtonPixels(const PlayListWidget& list, int row) {
        // The button's rect comes from the delegate, so any drift between painting and ButtonRect
        // shows up as missing pixels.
        const QImage shot = list.viewport()->grab().toImage();
        const QRect item = list.visualItemRect(list.item(row));
        const QRect button = list.GetDelegate()->ButtonRect(item);
        // The background is sampled in the button's column four pixels below the row's top, above
        // the button, where the row is bare.
        const QRgb background = shot.pixel(button.center().x(), item.top() + 4);
        int drawn = 0;
        for (int y = button.top(); y <= button.bottom(); ++y)
            for (int x = button.left(); x <= button.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                // A pixel counts as drawn when its red, green and blue differences sum past 60;
                // the comparison is a bool added as 0 or 1.
                drawn += qAbs(qRed(p) - qRed(background)) + qAbs(qGreen(p) - qGreen(background)) +
                             qAbs(qBlue(p) - qBlue(background)) > 60;
            }
        return drawn;
    }

    // The row under the mouse shows its delete button with the button's picture, from a working
    // folder that holds no pictures and under a program style sheet of the player's kind; on the
    // button the picture changes to its hovered state. A row that is not hovered shows none.
    void hoveredRowShowsTheDeleteButtonPicture() {
        // The working folder and the application style sheet are both global, so their old values
        // are saved here and put back after the inner block destroys the list.
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        const QString sheet = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral(
            "QListWidget { background-color: #181b20; } QPushButton { background-color: #2d333b; "
            "border: 1px solid #3d444d; border-radius: 3px; } QPushButton:hover { background-color: #363d46; }"));
        {
            PlayListWidget list(nullptr);
            list.resize(270, 300);
            list.AddItem(1, "first", QDateTime(), QDateTime(), 10);
            list.AddItem(2, "second", QDateTime(), QDateTime(), 20);
            list.show();
            QVERIFY(QTest::qWaitForWindowExposed(&list));
            const QRect first = list.visualItemRect(list.item(0));
            const QRect button = list.GetDelegate()->ButtonRect(first);
            // With a 20 by 20 button, area / 4 is a threshold of 100 drawn pixels.
            const int area = button.width() * button.height();
            QCOMPARE(ButtonPixels(list, 0), 0);

            // Hover lands on the first row's name area, away from the button; QTRY retries because
            // the repaint after a move comes through the event loop.
            QTest::mouseMove(list.viewport(), first.topLeft() + QPoint(60, 10));
            QTRY_VERIFY2(ButtonPixels(list, 0) >= area / 4,
                         qPrintable(QString("%1 of %2 pixels drawn").arg(ButtonPixels(list, 0)).arg(area)));
            QCOMPARE(ButtonPixels(list, 1), 0);
            // The button's picture while only the row is hovered, kept to compare against its
            // hovered state.
            const QImage normal = list.viewport()->grab().toImage().copy(button);

            QTest::mouseMove(list.viewport(), button.center());
            // Any change in the button's pixels counts as the hovered picture; the exact colours
            // are not checked.
            QTRY_VERIFY(list.viewport()->grab().toImage().copy(button) != normal);
            QVERIFY(ButtonPixels(list, 0) >= area / 4);

            // Onto the next row: the button goes with the mouse.
            QTest::mouseMove(list.viewport(), list.visualItemRect(list.item(1)).topLeft() + QPoint(60, 10));
            QTRY_COMPARE(ButtonPixels(list, 0), 0);
            QVERIFY(ButtonPixels(list, 1) >= area / 4);
        }
        qApp->setStyleSheet(sheet);
        QDir::setCurrent(before);
    }

    // Pixels of rect in the list's picture that differ from the row's background.
    static int DrawnPixels(const QImage& shot, const QRect& rect, QRgb background) {
        // Same rule as ButtonPixels, but on a given rect against a given background.
        int drawn = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb p = shot.pixel(x, y);
                drawn += qAbs(qRed(p) - qRed(background)) + qAbs(qGreen(p) - qGreen(background)) +
                             qAbs(qBlue(p) - qBlue(background)) >
                         60;
            }
        return drawn;
    }

    // In a list as wide as the player's, the hovered row paints its delete button at the card's
    // place, 208 and 25 from its top left, 20 square; right of it the row stays bare.
    void paintedDeleteButtonPlace() {
        PlayListWidget list(nullptr);
        list.resize(270, 300);
        list.AddItem(1, "first", QDateTime(), QDateTime(), 10);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QRect item = list.visualItemRect(list.item(0));
        QVERIFY2(item.width() >= 228, qPrintable(QString::number(item.width())));  // room for the button
        // Built from the fixed offsets rather than ButtonRect, so painting is checked against the
        // card's place independently of the delegate's own rect.
        const QRect button(item.left() + 208, item.top() + 25, 20, 20);
        // The strip starts one blank column after the button and runs to the row's right edge; for
        // a row W wide it is W - 229 pixels wide and one pixel short of the row's height.
        const QRect right(button.right() + 2, item.top(), item.right() - button.right() - 1,
                          item.height() - 1);
        // The row must be wider than 249 pixels for the strip to be wider than the button.
        QVERIFY(right.width() > 20);
        QTest::mouseMove(list.viewport(), item.topLeft() + QPoint(60, 10));
        const auto shot = [&list] { return list.viewport()->grab().toImage(); };
        // The background is read four pixels in from the row's top left corner.
        const QRgb background = shot().pixel(item.left() + 4, item.top() + 4);
        // At least 100 of the 400 button pixels must differ from the background, and none in the
        // strip to its right.
        QTRY_VERIFY2(
            DrawnPixels(shot(), button, background) >= 100,
            qPrintable(QString("%1 of 400 pixels drawn").arg(DrawnPixels(shot(), button, background))));
        QCOMPARE(DrawnPixels(shot(), right, background), 0);
    }

    // A left click on the painted delete button reaches the owner through both signals; the
    // list keeps the row (removing it is the owner's call). Elsewhere the click only selects.
    void deleteButtonClick() {
        PlayListWidget list(nullptr);
        list.resize(260, 300);
        list.AddItem(11, "first", QDateTime(), QDateTime(), 10);
        list.AddItem(22, "second", QDateTime(), QDateTime(), 20);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        // Both the delegate's and the list's deleteItem are counted, so the slot sees one click
        // reach both.
        QSignalSpy fromDelegate(list.GetDelegate(), &LumoPlayListItemDelegate::deleteItem);
        QSignalSpy fromList(&list, &PlayListWidget::deleteItem);
        const QRect item = list.visualItemRect(list.item(1));
        // The press lands at the centre of whatever rect the delegate reports for the second row.
        const QPoint onButton = list.GetDelegate()->ButtonRect(item).center();

        // Real mouse events through the viewport go through the view's own dispatch to the
        // delegate, unlike the direct editorEvent calls in deleteButtonHitArea.
        QTest::mousePress(list.viewport(), Qt::LeftButton, {}, onButton);
        QCOMPARE(list.GetDelegate()->ButtonState(), 2);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, onButton);
        QCOMPARE(fromDelegate.count(), 1);
        QCOMPARE(fromList.count(), 1);
        // The list's signal carries the row's QModelIndex as its first argument, here row 1.
        QCOMPARE(fromList.at(0).at(0).value<QModelIndex>().row(), 1);
        // Removing the row is left to the receiver, so both rows remain.
        QCOMPARE(list.count(), 2);

        // Right button on the button, and a left click beside it: no delete.
        QTest::mouseClick(list.viewport(), Qt::RightButton, {}, onButton);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, item.topLeft() + QPoint(30, 10));
        QCOMPARE(fromList.count(), 1);
        // The left click beside the button selects row 1 and sends no delete.
        QCOMPARE(list.currentRow(), 1);
    }
};

QTEST_MAIN(TestPlayListWidget)
#include "tst_playlistwidget.moc"
