// What a tool tip or a label reads as on screen. Qt shows a tool tip, and a label's text in its
// automatic format, as markup when Qt::mightBeRichText takes it for some ("x<b>bold</b>" shows
// "x bold" in bold, "a&lt;b" shows "a<b"), so a test compares what is shown, not the raw text.
#pragma once

#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <QtTest>

namespace vt {

// text as Qt shows a text of automatic format: read as markup when it looks like some.
inline QString ShownAsAutoText(const QString& text) {
    QTextDocument shown;
    if (Qt::mightBeRichText(text))
        shown.setHtml(text);
    else
        shown.setPlainText(text);
    return shown.toPlainText();
}

// A tool tip as it reads on screen.
inline QString ShownToolTip(const QString& tip) {
    return ShownAsAutoText(tip);
}
inline QString ShownToolTip(const QWidget* w) {
    return ShownAsAutoText(w->toolTip());
}

// A label's text as it reads on screen, in the label's own format.
inline QString ShownText(const QLabel* label) {
    switch (label->textFormat()) {
    case Qt::PlainText:
        return label->text();
    case Qt::RichText: {
        QTextDocument shown;
        shown.setHtml(label->text());
        return shown.toPlainText();
    }
    default:
        return ShownAsAutoText(label->text());
    }
}

// Names as the operator or a disk may give them, with a "text" column: what a tip or a label of
// such a name must show unchanged. None holds a "/", so that each is a file name as well.
inline void AddNameRows() {
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("front door.dav");
    QTest::newRow("markup") << QStringLiteral("x<b>bold<b>&y=1%41.dav");
    QTest::newRow("markup at the start") << QStringLiteral("<i>clips<i> today");
    QTest::newRow("entities") << QStringLiteral("a&lt;b&amp;c&#65;&nbsp;d");
    QTest::newRow("spaces kept") << QStringLiteral(" two  spaces   here ");
}

}  // namespace vt
