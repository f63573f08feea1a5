// The file information dialog: sizes, codec names, frame rate, the path row and its button.
#include <QtTest>

#include <QDesktopServices>
#include "shownastext.h"
#include "testsupport.h"

#include "VantelInfraAPI/vantelutility.h"
#include "dialogtesting.h"
#include "player/dialogs/fileinfo.h"
#include "player/playfile.h"
#include "urlrecorder.h"

namespace {

// Sets only the date and time fields. Any other part of CLumoTime keeps its default value.
CLumoTime Time(int y, int mo, int d, int h, int mi, int s) {
    CLumoTime t;
    t.SetYear(y);
    t.SetMonth(mo);
    t.SetDay(d);
    t.SetHour(h);
    t.SetMinute(mi);
    t.SetSecond(s);
    return t;
}

// Returns the text of the dialog's QLabel with the given object name.
QString Text(QWidget* dialog, const char* label) {
    return dialog->findChild<QLabel*>(label)->text();
}

}  // namespace

class TestFileInfo : public QObject {
    Q_OBJECT
private slots:
    // Boxes answer as the tests script, not as the caller's environment says.
    void initTestCase() { qunsetenv("VANTEL_UI_REPLY"); }
    void sizeText_data();
    void sizeText();
    void codecName_data();
    void codecName();
    void shownFacts_data();
    void shownFacts();
    void longNameAndPathFitTheirLabels_data();
    void longNameAndPathFitTheirLabels();
    void nameAndPathShowAsPlainText_data();
    void nameAndPathShowAsPlainText();
    void openButtonOpensTheFolder();
    void okAndCloseResults();
    void captionsFollowTheLanguage();
    void languages_data();
    void languages();
};

// Sizes in units of 1024 with a true decimal tenth, as the play list shows them.
void TestFileInfo::sizeText_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // A value stays in a unit until it exceeds 1024. So 1024 shows as "1024.0 B" and 1025 as "1.0
    // KB" (1025 / 1024 rounds to 1.0).
    QTest::newRow("0") << quint64(0) << "0.0 B";
    QTest::newRow("1023") << quint64(1023) << "1023.0 B";
    QTest::newRow("1024") << quint64(1024) << "1024.0 B";
    QTest::newRow("1025") << quint64(1025) << "1.0 KB";
    // 1536 / 1024 = 1.5, a true tenth, not a remainder written after the point.
    QTest::newRow("1536 is one and a half, not 1.512") << quint64(1536) << "1.5 KB";
    QTest::newRow("1048576") << quint64(1048576) << "1024.0 KB";
    QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5 MB";
    // 6442450944 = 6 × 1024³, which needs more than 32 bits to reach "6.0 GB".
    QTest::newRow("6 GiB, past 32 bits") << quint64(6442450944ULL) << "6.0 GB";
}

void TestFileInfo::sizeText() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    PlayFileInfo info;
    info.size = bytes;
    FileInfo dialog;
    // SetFile formats size into labelFileLength, so the dialog is the path under test.
    dialog.SetFile(info);
    QCOMPARE(Text(&dialog, "labelFileLength"), text);
}

void TestFileInfo::codecName_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    const char* named[] = {"NONE", "H264", "H265", "JPEG", "PCMA", "PCMU", "ADPCM", "MP3", "AAC", "PCM", "SMART", "CURRC"};
    // Codes 0 to 11 map in order onto the named list, so code 2 is H265 and code 4 is PCMA.
    for (int code = 0; code < 12; ++code) QTest::addRow("%d", code) << code << QString(named[code]);
    // Codes 33 to 36 name raw picture formats. Of the other codes, 16 to 31 give H264+ and every
    // remaining one tested gives H265+, up to 255.
    QTest::newRow("33") << 33 << "UYVY";
    QTest::newRow("34") << 34 << "YV12";
    QTest::newRow("35") << 35 << "RGB";
    QTest::newRow("36") << 36 << "ARGB";
    QTest::newRow("12") << 12 << "H265+";
    QTest::newRow("15") << 15 << "H265+";
    QTest::newRow("16") << 16 << "H264+";
    QTest::newRow("31") << 31 << "H264+";
    QTest::newRow("32") << 32 << "H265+";
    QTest::newRow("37") << 37 << "H265+";
    QTest::newRow("40") << 40 << "H265+";
    QTest::newRow("255") << 255 << "H265+";
}

void TestFileInfo::codecName() {
    QFETCH(int, code);
    QFETCH(QString, name);
    // Codes are passed as quint8, so 255 is the largest one a caller can give.
    QCOMPARE(FileInfo::CodecName(quint8(code)), name);
}

// From a play file to the labels: the path row only for a local file, "--" for an unknown
// (negative) rate, a rate of 0 as it is.
void TestFileInfo::shownFacts_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("frameRate");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<bool>("pathRow");
    QTest::newRow("local file, 25 fps") << "filer://local/type=rec&format=dav&filename=/rec/a.dav" << 25 << "25"
                                        << true;
    QTest::newRow("stream, no rate") << "rtsp://192.168.1.10:554/mode=real&idc=1&ids=1" << -1 << "--"
                                     << false;
    QTest::newRow("recorder disk, rate 0") << "lumofs://disk=sdb1&filename=1_2_3_4_0_6.dav" << 0 << "0" << false;
}

void TestFileInfo::shownFacts() {
    QFETCH(QString, url);
    QFETCH(int, frameRate);
    QFETCH(QString, rate);
    QFETCH(bool, pathRow);
    CLumoFile file;
    file.SetUrl(url.toStdString());
    file.timeS = Time(2024, 5, 1, 10, 0, 0);
    file.timeE = Time(2024, 5, 1, 11, 30, 5);
    file.width = 1920;
    file.height = 1080;
    // Video codec 2 and audio codec 4 give H265 and PCMA by the codecName table. A length of 1536
    // gives 1.5 KB.
    file.videoCodec = 2;
    file.audioCodec = 4;
    file.frameRate = frameRate;
    file.length = 1536;
    FileInfo dialog;
    dialog.SetFile(PlayFileInfo::FromFile(file));
    // The time row shows the start's date once, followed by both times of day joined by "_".
    QCOMPARE(Text(&dialog, "labelFileTime"), QString("2024/05/01 10:00:00_11:30:05"));
    QCOMPARE(Text(&dialog, "labelFileLength"), QString("1.5 KB"));
    QCOMPARE(Text(&dialog, "labelResolutionInfo"), QString("1920*1080"));
    QCOMPARE(Text(&dialog, "labelVidoeFormatInfo"), QString("H265"));
    QCOMPARE(Text(&dialog, "labelAudioFormatInfo"), QString("PCMA"));
    QCOMPARE(Text(&dialog, "labelFrameRateInfo"), rate);
    // All three widgets of the path row are hidden or shown together.
    for (const char* name : {"labelFilePath", "labelFilePathInfo", "btnOpen"})
        QCOMPARE(dialog.findChild<QWidget*>(name)->isHidden(), !pathRow);
    // The tool tip carries the filename taken from the URL.
    if (pathRow) QCOMPARE(vt::ShownToolTip(dialog.findChild<QLabel*>("labelFilePathInfo")), QString("/rec/a.dav"));
    QVERIFY(!Text(&dialog, "labelFileName").isEmpty());
    QCOMPARE(dialog.windowFlags() & PlayerDialog::kCoverFlags, PlayerDialog::kCoverFlags);
}

// A long name or path is shortened by characters: past width / 2 characters the name shows its
// first width / 2 + 5 and "...", past width / 3 the path its first width / 3 + 12 and "...". The
// tool tip holds the whole text; a text within the count shows whole.
void TestFileInfo::longNameAndPathFitTheirLabels_data() {
    QTest::addColumn<int>("extra");  // characters beyond the label's count
    QTest::newRow("at the count: whole") << 0;
    QTest::newRow("one beyond: the kept part is the whole name") << 1;
    QTest::newRow("beyond what the name keeps") << 6;
    QTest::newRow("far beyond: shortened") << 400;
}

void TestFileInfo::longNameAndPathFitTheirLabels() {
    QFETCH(int, extra);
    FileInfo dialog;
    // The dialog is shown and exposed so its labels have real widths, because the character counts
    // are derived from those widths.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* name = dialog.findChild<QLabel*>("labelFileName");
    auto* path = dialog.findChild<QLabel*>("labelFilePathInfo");
    PlayFileInfo info;
    info.path = QStringLiteral("/r");  // makes the path row show, so that its label has its width
    dialog.SetFile(info);
    // The counts use the larger of each label's width and minimum width: half of it for the name
    // and a third for the path.
    const int nameCount = qMax(name->width(), name->minimumWidth()) / 2;
    const int pathCount = qMax(path->width(), path->minimumWidth()) / 3;
    info.name = QString(nameCount + extra, QChar('n'));
    info.path = QString(pathCount + extra, QChar('p'));
    dialog.SetFile(info);
    // The text is shortened only when it is longer than the kept part. With extra 1, the name's
    // kept part (nameCount + 5) covers the whole name, so it shows whole. Extra 6 cuts the name to
    // nameCount + 5 plus "...", while the path stays whole until extra exceeds 12.
    QCOMPARE(name->text(), extra <= 5 ? info.name : info.name.left(nameCount + 5) + "...");
    QCOMPARE(path->text(), extra <= 12 ? info.path : info.path.left(pathCount + 12) + "...");
    QCOMPARE(vt::ShownToolTip(name), info.name);
    QCOMPARE(vt::ShownToolTip(path), info.path);
    // Both tool tips stay up for 10000 ms.
    QCOMPARE(name->toolTipDuration(), 10000);
    QCOMPARE(path->toolTipDuration(), 10000);
}

// The name and the path read as they are in their labels and tool tips: a name is never markup.
void TestFileInfo::nameAndPathShowAsPlainText_data() {
    vt::AddNameRows();
}

void TestFileInfo::nameAndPathShowAsPlainText() {
    QFETCH(QString, text);
    FileInfo dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    PlayFileInfo info;
    info.name = text;
    info.path = "/rec/" + text;
    dialog.SetFile(info);
    auto* name = dialog.findChild<QLabel*>("labelFileName");
    auto* path = dialog.findChild<QLabel*>("labelFilePathInfo");
    QCOMPARE(vt::ShownText(name), info.name);
    QCOMPARE(vt::ShownToolTip(name), info.name);
    // The raw tool tip is PlainToolTip of the name, so markup in a name shows literally.
    QCOMPARE(name->toolTip(), PlainToolTip(info.name));
    QCOMPARE(vt::ShownText(path), info.path);
    QCOMPARE(vt::ShownToolTip(path), info.path);
}

void TestFileInfo::openButtonOpensTheFolder() {
    // The file under dir need not exist. Only its containing folder is opened.
    QTemporaryDir dir;
    UrlRecorder recorder;
    // The recorder takes file URLs instead of a desktop application. The handler is unset right
    // after the click so that it does not outlive this test.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    PlayFileInfo info;
    info.name = "a.dav";
    info.path = dir.filePath("a.dav");
    FileInfo dialog;
    dialog.SetFile(info);
    dialog.findChild<QPushButton*>("btnOpen")->click();
    QDesktopServices::unsetUrlHandler("file");
    // Exactly one URL is opened: the cleaned folder that holds the file, not the file itself.
    QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(QDir::cleanPath(dir.path()))});
}

void TestFileInfo::okAndCloseResults() {
    FileInfo dialog;
    // A zero-delay timer fires inside exec's event loop and clicks Ok, so exec returns 1. The same
    // dialog is then run again with the close button, which returns 0.
    QTimer::singleShot(0, &dialog, [&dialog]() { StandardButton(&dialog, QDialogButtonBox::Ok)->click(); });
    QCOMPARE(dialog.exec(), 1);
    QTimer::singleShot(0, &dialog, [&dialog]() { dialog.findChild<QPushButton*>("btnClose")->click(); });
    QCOMPARE(dialog.exec(), 0);
}

// A language change sets the captions again and leaves the file's facts alone.
void TestFileInfo::captionsFollowTheLanguage() {
    // The facts are set before the translator is installed, to show that retranslation leaves them
    // alone.
    PlayFileInfo info;
    info.size = 1536;
    info.videoCodec = 1;
    FileInfo dialog;
    dialog.SetFile(info);
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // QTRY waits for the language change to reach the dialog through the event loop. The expected
    // text has the form context:key, with FileInfo as the context.
    QTRY_COMPARE(Text(&dialog, "labelTittle"), QString("FileInfo:file_info"));
    QCOMPARE(Text(&dialog, "labelFrameRate"), QString("FileInfo:frame_rate"));
    QCOMPARE(StandardButton(&dialog, QDialogButtonBox::Ok)->text(), QString("FileInfo:OK"));
    QCOMPARE(Text(&dialog, "labelFileLength"), QString("1.5 KB"));
    QCOMPARE(Text(&dialog, "labelVidoeFormatInfo"), QString("H264"));
    QCoreApplication::removeTranslator(&translator);
    // Once the translator is removed, the captions fall back to their keys.
    QTRY_COMPARE(Text(&dialog, "labelTittle"), QString("file_info"));
}

void TestFileInfo::languages_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << 0 << "File information";
    QTest::newRow("Chinese") << 1 << QString::fromUtf8("文件信息");
}

void TestFileInfo::languages() {
    QFETCH(int, language);
    QFETCH(QString, title);
    // The test is skipped when the shipped languages cannot be loaded, i.e. when VANTEL_BIN_DIR is
    // not set.
    VT_REQUIRE(LoadShippedLanguage(language), "VANTEL_BIN_DIR is not set");
    FileInfo dialog;
    PlayFileInfo info;
    info.path = "/r/a.dav";
    dialog.SetFile(info);
    QCOMPARE(Text(&dialog, "labelTittle"), title);
    // An empty result means no control of the dialog was left untranslated.
    QCOMPARE(FirstUntranslated(&dialog), QString());
    // Language 0 (English) is restored so that the next row and later tests start from it.
    QVERIFY(LoadShippedLanguage(0));
}

QTEST_MAIN(TestFileInfo)
#include "tst_fileinfo.moc"
