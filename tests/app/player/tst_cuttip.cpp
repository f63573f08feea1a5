// The clip dialog: the range checks (bounds, order, files over midnight), how the request fills
// the dialog, what Ok, Cancel and the folder chooser store, and what the dialog hands back.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include "shownastext.h"
#include "VantelInfraAPI/testseams.h"
#include "VantelInfraAPI/vantelutility.h"
#include "player/dialogs/cuttip.h"
#include "player/playercontext.h"

Q_DECLARE_METATYPE(CLumoTime)

namespace {

// Parses an ISO 8601 text into a time. The parse result is not checked, so a text that fails to
// parse returns whatever a default CLumoTime holds.
CLumoTime T(const char* iso) {
    CLumoTime t;
    t.ParseISO8601(iso);
    return t;
}

// Renders a time through ToString(s, false). The expected values below show that this gives date
// and time of day, e.g. "2024-05-01 08:10:00", which the clip range rows compare as strings.
QString Text(const CLumoTime& t) {
    CLumoString s;
    t.ToString(s, false);
    return QString::fromUtf8(s.GetBuffer());
}

// A request for a file of 2024-05-01 08:00:00 to 09:00:00.
CutInfo Request(const CLumoTime& a, const CLumoTime& b, uint32_t format = 0) {
    // Only the cut marks and the clip format vary between tests. The file bounds, the time text,
    // the path and the folder "/clips" stay fixed, so every cut is checked against the same
    // one-hour file.
    CutInfo info;
    info.cutStart = a;
    info.cutEnd = b;
    info.fileStart = T("2024-05-01T08:00:00");
    info.fileEnd = T("2024-05-01T09:00:00");
    info.fileTimeText = "2024/05/01  08:00:00_09:00:00";
    info.filePath = "/rec/a.dav";
    info.saveFolder = "/clips";
    info.clipFormat = format;
    return info;
}

// Looks up the dialog's "buttonBox" child and returns one of its standard buttons. Tests click
// these buttons so that they go through the dialog's own accept and reject handling, as a user's
// click would.
QPushButton* Button(CutTip& d, QDialogButtonBox::StandardButton which) {
    return d.findChild<QDialogButtonBox*>("buttonBox")->button(which);
}

}  // namespace

// Each test starts from init: no UI log, a scripted "ok" reply, no chosen folder, and context
// settings of format 0 and folder "/clips". The tests compare against these values after Ok or
// Cancel.
class TestCutTip : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Path of the UI log inside m_dir. The seam writes a shown tip there, and LoggedTip reads it
    // back.
    QString m_log;

    // Returns the third tab-separated field of the trimmed log, which is the tip key the dialog
    // showed. When no log file was written, or a line has fewer than three fields, it returns an
    // empty string, which okChecksRange reads as "no tip was shown".
    QString LoggedTip() {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        const QList<QByteArray> fields = f.readAll().trimmed().split('\t');
        return fields.size() > 2 ? QString::fromUtf8(fields.at(2)) : QString();
    }

private slots:
    void initTestCase();
    void init();
    void clipRange_data();
    void clipRange();
    void okChecksRange_data();
    void okChecksRange();
    void setInfoFillsDialog();
    void pathsShowAsPlainText_data();
    void pathsShowAsPlainText();
    void browseStoresTheChosenFolderOnOk();
    void cancelStoresNothing();
    void textsAreKeys();
};

// Fails the whole run early if the temporary directory could not be made. The log path stays fixed
// for every test.
void TestCutTip::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath("ui.log");
}

// Removing the old log means LoggedTip sees only this test's tip. The empty chosen folder resets
// the browse seam between tests. The reset settings are the baseline that cancelStoresNothing
// expects to find unchanged.
void TestCutTip::init() {
    QFile::remove(m_log);
    INFRA::TestSeams::SetUiLogPath(m_log);
    INFRA::TestSeams::SetScriptedReply("ok");
    CutTip::SetChosenFolderForTest(QString());
    CPlayerContext* context = CPlayerContext::Instance();
    context->settings.cutRecordFormat = 0;
    context->settings.cutRecordFolder = "/clips";
}

// The range two times of day give in a file, and whether it is valid.
void TestCutTip::clipRange_data() {
    QTest::addColumn<CLumoTime>("fileStart");
    QTest::addColumn<CLumoTime>("fileEnd");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<int>("check");
    QTest::addColumn<QString>("clipStart");
    QTest::addColumn<QString>("clipEnd");
    // s and e bound a one-hour file that lies within one day, so each time of day maps onto
    // 2024-05-01.
    const CLumoTime s = T("2024-05-01T08:00:00"), e = T("2024-05-01T09:00:00");
    // The codes these rows expect are 0 for a valid range, 1 when start is not before end, and 2
    // when either mark falls outside the file. Both clip times are filled in even for a refused
    // range.
    QTest::newRow("inside") << s << e << QTime(8, 10, 0) << QTime(8, 20, 0) << 0 << "2024-05-01 08:10:00"
                            << "2024-05-01 08:20:00";
    QTest::newRow("at the bounds") << s << e << QTime(8, 0, 0) << QTime(9, 0, 0) << 0 << "2024-05-01 08:00:00"
                                   << "2024-05-01 09:00:00";
    QTest::newRow("a second before the start") << s << e << QTime(7, 59, 59) << QTime(8, 30, 0) << 2
                                               << "2024-05-01 07:59:59" << "2024-05-01 08:30:00";
    QTest::newRow("a second after the end") << s << e << QTime(8, 30, 0) << QTime(9, 0, 1) << 2
                                            << "2024-05-01 08:30:00" << "2024-05-01 09:00:01";
    // An order fault returns 1. The equal marks in the next row also give 1, so a zero-length clip
    // is refused.
    QTest::newRow("start after end") << s << e << QTime(8, 40, 0) << QTime(8, 20, 0) << 1 << "2024-05-01 08:40:00"
                                     << "2024-05-01 08:20:00";
    QTest::newRow("equal") << s << e << QTime(8, 20, 0) << QTime(8, 20, 0) << 1 << "2024-05-01 08:20:00"
                           << "2024-05-01 08:20:00";
    // ms and me span midnight. In the expected times, a time of day at or after 23:30 lands on
    // 2024-05-01 and any earlier one on 2024-05-02. For example, 00:10 becomes 2024-05-02
    // 00:10:00.
    const CLumoTime ms = T("2024-05-01T23:30:00"), me = T("2024-05-02T00:30:00");
    QTest::newRow("over midnight: across") << ms << me << QTime(23, 50, 0) << QTime(0, 10, 0) << 0
                                           << "2024-05-01 23:50:00" << "2024-05-02 00:10:00";
    QTest::newRow("over midnight: wholly before") << ms << me << QTime(23, 40, 0) << QTime(23, 50, 0) << 0
                                                  << "2024-05-01 23:40:00" << "2024-05-01 23:50:00";
    QTest::newRow("over midnight: wholly after") << ms << me << QTime(0, 5, 0) << QTime(0, 15, 0) << 0
                                                 << "2024-05-02 00:05:00" << "2024-05-02 00:15:00";
    QTest::newRow("over midnight: at the bounds") << ms << me << QTime(23, 30, 0) << QTime(0, 30, 0) << 0
                                                  << "2024-05-01 23:30:00" << "2024-05-02 00:30:00";
    // Start maps to 05-02 00:10 and end to 05-01 23:50. Both lie inside the file, so the range is
    // refused for its order (1), not for its bounds.
    QTest::newRow("over midnight: swapped") << ms << me << QTime(0, 10, 0) << QTime(23, 50, 0) << 1
                                            << "2024-05-02 00:10:00" << "2024-05-01 23:50:00";
    QTest::newRow("over midnight: a second after the end") << ms << me << QTime(0, 0, 0) << QTime(0, 30, 1) << 2
                                                           << "2024-05-02 00:00:00" << "2024-05-02 00:30:01";
    // 12:00 is before 23:30, so it is placed on 05-02. That lies past me, so the range is out of
    // bounds (2).
    QTest::newRow("over midnight: outside the file's hours") << ms << me << QTime(12, 0, 0) << QTime(12, 10, 0) << 2
                                                             << "2024-05-02 12:00:00" << "2024-05-02 12:10:00";
}

void TestCutTip::clipRange() {
    QFETCH(CLumoTime, fileStart);
    QFETCH(CLumoTime, fileEnd);
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(int, check);
    QFETCH(QString, clipStart);
    QFETCH(QString, clipEnd);
    CLumoTime a, b;
    // ClipRange is static, so the range rules are tested without a dialog. Its result is cast to
    // int to compare with the int column.
    QCOMPARE(int(CutTip::ClipRange(fileStart, fileEnd, start, end, &a, &b)), check);
    QCOMPARE(Text(a), clipStart);
    QCOMPARE(Text(b), clipEnd);
}

// Ok on the dialog: a refused range shows its tip and keeps the dialog open; a valid one ends it
// with 1 and hands the range back.
void TestCutTip::okChecksRange_data() {
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QString>("tip");
    QTest::newRow("valid") << QTime(8, 10, 0) << QTime(8, 20, 0) << "";
    // The tip keys match the clipRange codes: error_cut_time goes with the order fault (1) and
    // enter_valid_cut_time with the bounds fault (2).
    QTest::newRow("equal marks") << QTime(8, 10, 0) << QTime(8, 10, 0) << "error_cut_time";
    QTest::newRow("before the file") << QTime(7, 59, 59) << QTime(8, 20, 0) << "enter_valid_cut_time";
}

void TestCutTip::okChecksRange() {
    QFETCH(QTime, start);
    QFETCH(QTime, end);
    QFETCH(QString, tip);
    CutTip dialog;
    // Both marks of the request are 08:00. The time edits are then set directly, so only the
    // values set below decide the result.
    dialog.SetInfo(Request(T("2024-05-01T08:00:00"), T("2024-05-01T08:00:00")));
    dialog.findChild<QTimeEdit*>("timeEditS")->setTime(start);
    dialog.findChild<QTimeEdit*>("timeEditE")->setTime(end);
    // Presetting -1 gives three distinct outcomes: 1 proves Ok accepted, 0 would mean a reject,
    // and an unchanged -1 proves the dialog stayed open after a refused range.
    dialog.setResult(-1);
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(LoggedTip(), tip);
    QCOMPARE(dialog.result(), tip.isEmpty() ? 1 : -1);
    if (tip.isEmpty()) {
        CutInfo out;
        // GetResult places the edited times of day on the file's date, giving 2024-05-01 08:10:00
        // to 08:20:00.
        dialog.GetResult(out);
        QCOMPARE(Text(out.cutStart), QString("2024-05-01 08:10:00"));
        QCOMPARE(Text(out.cutEnd), QString("2024-05-01 08:20:00"));
    }
}

// The request fills the dialog: marks in order, an unknown format as DAV, long paths shortened
// for the label's width with the whole path in the tool tip.
void TestCutTip::setInfoFillsDialog() {
    CutTip dialog;
    // The marks are given end-first and the format is 7. The start edit is expected to show
    // 08:10:05 and the end edit 08:40:00, so SetInfo puts them in order. Format 7 is not one of
    // the combo's two items, and DAV is shown for it.
    CutInfo info = Request(T("2024-05-01T08:40:00"), T("2024-05-01T08:10:05"), 7);
    info.filePath = QString("/") + QString(59, QChar('p'));  // 60 characters
    dialog.SetInfo(info);
    QCOMPARE(dialog.findChild<QTimeEdit*>("timeEditS")->time(), QTime(8, 10, 5));
    QCOMPARE(dialog.findChild<QTimeEdit*>("timeEditE")->time(), QTime(8, 40, 0));
    QCOMPARE(dialog.findChild<QComboBox*>("comboBoxFormatCut")->currentText(), QString("DAV"));
    const QLabel* path = dialog.findChild<QLabel*>("labelFilePathInfo");
    QCOMPARE(vt::ShownToolTip(path), info.filePath);
    // A 60-character path is cut to its first 45 characters plus "...", while the tool tip keeps
    // the whole path.
    QCOMPARE(path->text(), info.filePath.left(45) + "...");
    QCOMPARE(dialog.findChild<QLabel*>("labelFileTimeInfo")->text(), info.fileTimeText);
    QCOMPARE(dialog.findChild<QLabel*>("labelPathInfo")->text(), QString("/clips"));
}

// The file's path and the folder, given or chosen, read as they are in the labels and their tool
// tips: a name is never markup.
void TestCutTip::pathsShowAsPlainText_data() {
    // Supplies the "text" column with name rows used to check that names display literally.
    vt::AddNameRows();
}

void TestCutTip::pathsShowAsPlainText() {
    QFETCH(QString, text);
    CutTip dialog;
    CutInfo info = Request(T("2024-05-01T08:10:00"), T("2024-05-01T08:20:00"));
    info.filePath = "/rec/" + text;
    info.saveFolder = "/clips/" + text;
    dialog.SetInfo(info);
    auto* file = dialog.findChild<QLabel*>("labelFilePathInfo");
    auto* folder = dialog.findChild<QLabel*>("labelPathInfo");
    QCOMPARE(vt::ShownText(file), info.filePath);
    QCOMPARE(vt::ShownToolTip(file), info.filePath);
    // The raw tool tip must equal PlainToolTip of the path, not the path itself. This is how the
    // label keeps a name from being read as markup.
    QCOMPARE(file->toolTip(), PlainToolTip(info.filePath));
    QCOMPARE(vt::ShownText(folder), info.saveFolder);
    QCOMPARE(vt::ShownToolTip(folder), info.saveFolder);
    // The seam makes the browse button take this folder without opening a real chooser. The folder
    // label must then show it literally too.
    CutTip::SetChosenFolderForTest("/home/op/" + text);
    dialog.findChild<QPushButton*>("btnBrowseCut")->click();
    QCOMPARE(vt::ShownText(folder), "/home/op/" + text);
    QCOMPARE(vt::ShownToolTip(folder), "/home/op/" + text);
}

// A chosen folder comes back as the file system names it (a backslash in a name is kept) and
// becomes the context's default on Ok, as does the format; Ok with nothing changed still ends
// with 1.
void TestCutTip::browseStoresTheChosenFolderOnOk() {
    CutTip dialog;
    dialog.SetInfo(Request(T("2024-05-01T08:10:00"), T("2024-05-01T08:20:00")));
    // The backslash is part of the folder name and must come back unchanged in GetResult and in
    // the settings.
    CutTip::SetChosenFolderForTest("/home/op/my clips\\2024");
    dialog.findChild<QPushButton*>("btnBrowseCut")->click();
    CutTip::SetChosenFolderForTest("-");  // a cancelled chooser changes nothing
    // This second click is the cancelled one, so the folder from the first click must survive to
    // Ok.
    dialog.findChild<QPushButton*>("btnBrowseCut")->click();
    dialog.findChild<QComboBox*>("comboBoxFormatCut")->setCurrentIndex(1);
    Button(dialog, QDialogButtonBox::Ok)->click();
    QCOMPARE(dialog.result(), 1);
    CutInfo out;
    dialog.GetResult(out);
    QCOMPARE(out.saveFolder, QString("/home/op/my clips\\2024"));
    // The value is 1u because clipFormat is a uint32_t. Index 1 of the combo carries the data 1.
    QCOMPARE(out.clipFormat, 1u);
    const CPlayerContext* context = CPlayerContext::Instance();
    // Ok writes both the folder and the format into the context settings, which later dialogs
    // start from.
    QCOMPARE(context->settings.cutRecordFolder, out.saveFolder);
    QCOMPARE(context->settings.cutRecordFormat, 1);

    // A second dialog already holds the stored folder and format. Ok must still end with 1 and
    // leave the settings as they were.
    CutTip again;
    CutInfo same = Request(T("2024-05-01T08:10:00"), T("2024-05-01T08:20:00"), 1);
    same.saveFolder = out.saveFolder;
    again.SetInfo(same);
    Button(again, QDialogButtonBox::Ok)->click();
    QCOMPARE(again.result(), 1);
    QCOMPARE(context->settings.cutRecordFolder, out.saveFolder);
}

// Cancel and the close button end with 0 and store nothing, whatever was chosen.
void TestCutTip::cancelStoresNothing() {
    // Runs the same check for both ways out: the Cancel button and the close button.
    for (const char* how : {"cancel", "close"}) {
        CutTip dialog;
        dialog.SetInfo(Request(T("2024-05-01T08:10:00"), T("2024-05-01T08:20:00")));
        CutTip::SetChosenFolderForTest("/elsewhere");
        dialog.findChild<QPushButton*>("btnBrowseCut")->click();
        dialog.findChild<QComboBox*>("comboBoxFormatCut")->setCurrentIndex(1);
        // Presetting -1 makes a result of 0 a real sign that reject ran.
        dialog.setResult(-1);
        if (QByteArray(how) == "cancel")
            Button(dialog, QDialogButtonBox::Cancel)->click();
        else
            dialog.findChild<QPushButton*>("btnClose")->click();
        QCOMPARE(dialog.result(), 0);
        // The settings still hold init's values even though "/elsewhere" was chosen and format 1
        // was picked before closing.
        QCOMPARE(CPlayerContext::Instance()->settings.cutRecordFolder, QString("/clips"));
        QCOMPARE(CPlayerContext::Instance()->settings.cutRecordFormat, 0);
    }
}

// Without a translator the controls show their keys; the format items are literal.
void TestCutTip::textsAreKeys() {
    // No translator is installed, so each text equals its translation key.
    CutTip dialog;
    QCOMPARE(dialog.findChild<QLabel*>("labelTittle")->text(), QString("cut_Info"));
    QCOMPARE(Button(dialog, QDialogButtonBox::Ok)->text(), QString("cut_start"));
    QCOMPARE(dialog.findChild<QLabel*>("labelPath")->text(), QString("saving_path"));
    const QComboBox* format = dialog.findChild<QComboBox*>("comboBoxFormatCut");
    // Only two formats exist: item 1 is AVI with data 1, and DAV is the other.
    QCOMPARE(format->count(), 2);
    QCOMPARE(format->itemData(1).toInt(), 1);
    QCOMPARE(format->itemText(1), QString("AVI"));
    // All bits of kCoverFlags must be set in the window flags, whatever other flags are present.
    QCOMPARE(dialog.windowFlags() & PlayerDialog::kCoverFlags, PlayerDialog::kCoverFlags);
}

QTEST_MAIN(TestCutTip)
#include "tst_cuttip.moc"
