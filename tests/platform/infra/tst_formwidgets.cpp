// Form widgets: the eliding label keeps its whole text, the line edit reports clicks, the button
// fits its (translated) text.
#include <QtTest>
#include <QtWidgets>

#include "VantelInfraAPI/formwidgets.h"
#include "shownastext.h"

// Each widget is checked by its effect: the elided label's drawn text and tool tip, the click
// signal, the size hint and the popup's view type.
class TestFormWidgets : public QObject {
    Q_OBJECT
private slots:
    void elidedLabel_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("startKept");
        QTest::addColumn<bool>("endKept");
        // Each mode decides which end of the text survives: middle keeps both the "AAAA" start and
        // the ".mp4" end, right keeps the start, and left keeps the end.
        QTest::newRow("middle") << int(Qt::ElideMiddle) << true << true;
        QTest::newRow("right") << int(Qt::ElideRight) << true << false;
        QTest::newRow("left") << int(Qt::ElideLeft) << false << true;
    }
    void elidedLabel() {
        QFETCH(int, mode);
        QFETCH(bool, startKept);
        QFETCH(bool, endKept);
        autoFitLabel label;
        label.SetElidedMode(mode);
        // At 120 pixels the long name can't fit, so it must be cut.
        label.resize(120, 20);
        label.show();
        const QString full = QStringLiteral("AAAA-a-rather-long-record-file-name-of-a-camera-ZZZZ.mp4");
        label.setText(full);
        // The label's own text and FullText both give the whole string, while the base
        // QLabel::text gives what is drawn.
        QCOMPARE(label.text(), full);
        QCOMPARE(label.FullText(), full);
        const QString shown = label.QLabel::text();
        QVERIFY(shown != full);
        QVERIFY(shown.contains(QChar(0x2026)));  // the ellipsis
        QCOMPARE(shown.startsWith(QLatin1String("AAAA")), startKept);
        QCOMPARE(shown.endsWith(QLatin1String(".mp4")), endKept);
        QCOMPARE(vt::ShownToolTip(&label), full);
        // At 2000 pixels the text fits, so it is drawn whole and the tool tip is cleared.
        label.resize(2000, 20);  // room enough: the whole text, no tool tip
        QCOMPARE(label.QLabel::text(), full);
        QVERIFY(label.toolTip().isEmpty());
    }

    // A file name cut to the label's width, and whole in its tool tip, reads as it is.
    void elidedLabelIsPlainText_data() { vt::AddNameRows(); }
    void elidedLabelIsPlainText() {
        QFETCH(QString, text);
        autoFitLabel label;
        label.SetElidedMode(Qt::ElideMiddle);
        // Sixty pixels forces the name to be cut, so it shows whole only in the tool tip.
        label.resize(60, 20);
        label.show();
        const QString full = text + QStringLiteral(" of a rather long record file name.mp4");
        label.setText(full);
        QCOMPARE(vt::ShownToolTip(&label), full);
        label.resize(4000, 20);
        QCOMPARE(vt::ShownText(&label), full);
    }

    void clickLineEdit() {
        ClickLineEdit edit;
        QSignalSpy clicks(&edit, &ClickLineEdit::SignalClicked);
        QTest::mouseClick(&edit, Qt::LeftButton);
        QTest::mouseClick(&edit, Qt::RightButton);
        // Only the left click emits the signal.
        QCOMPARE(clicks.count(), 1);
    }

    void buttonFitsItsText() {
        AutoPushButton button(QStringLiteral("OK"));
        const int shortWidth = button.sizeHint().width();
        button.setText(QStringLiteral("A much longer translated caption of a button"));
        QVERIFY(button.sizeHint().width() > shortWidth);
        // The hint grows with the caption and is at least the width of its text in the button's
        // font.
        QVERIFY(button.sizeHint().width() >= button.fontMetrics().horizontalAdvance(button.text()));
    }

    void comboPopupIsAListView() {
        ComboBox combo;
        // The popup's view must be a QListView.
        QVERIFY(qobject_cast<QListView*>(combo.view()));
    }
};

QTEST_MAIN(TestFormWidgets)
#include "tst_formwidgets.moc"
