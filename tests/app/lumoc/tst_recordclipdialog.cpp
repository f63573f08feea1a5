// The clip dialog: URL keys read and replaced whole, the format offered, the folder chooser's
// cancel, what the confirm writes into the clip, and a folder too long for the dialog shown cut
// in the middle (whole in its tool tip and in what is confirmed).
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "shownastext.h"
#include "testsupport.h"

#include "../consoletesthome.h"
#include "downloadfixture.h"
#include "VantelInfraAPI/vantelutility.h"
#include "lumoc/playback/recordclipdialog.h"

using downloadfixture::At;

namespace {

// A scheme, then key=value pairs joined by '&'; pathname comes last, so its value runs to the end
// of the string.
const QString kTarget = "filew://local/type=rec&format=dav&pathname=/srv/rec";

}  // namespace

class TestRecordClipDialog : public QObject {
    Q_OBJECT

    static QLabel* Label(QWidget* d, const char* name) { return d->findChild<QLabel*>(name); }

private slots:
    // The folder chooser is a static hook; resetting it after each slot keeps a lambda that
    // captured that slot's locals by reference from being called later.
    void cleanup() { RecordClipDialog::SetFolderChooser(nullptr); }

    // Keys are passed with their '=', and the value is read up to a following key, as the rows
    // expect; 'name=' must not match inside 'pathname=', and a string with no scheme gives an
    // empty value.
    void getKey_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("pathname last") << kTarget << "pathname="
                                       << "/srv/rec";
        QTest::newRow("filename after") << kTarget + "&filename=Gate.mp4"
                                        << "pathname="
                                        << "/srv/rec";
        QTest::newRow("name is not pathname") << kTarget << "name="
                                              << "";
        // A key passed without '=' still yields the value without the separator.
        QTest::newRow("key without =") << kTarget << "format"
                                       << "dav";
        // Here '&b=c' stays in the value, while '&filename=' ended it in the row above, so not
        // every '&' ends a value.
        QTest::newRow("value with = and &") << "filew://local/type=rec&format=dav&pathname=/a&b=c"
                                            << "pathname="
                                            << "/a&b=c";
        QTest::newRow("missing key") << kTarget << "filename="
                                     << "";
        QTest::newRow("not an address") << "pathname=/x"
                                        << "pathname="
                                        << "";
        QTest::newRow("empty") << ""
                               << "pathname="
                               << "";
    }
    void getKey() {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QCOMPARE(RecordClipDialog::get_string_by_key(url, key), value);
    }

    // Only the value is replaced, and the other pairs keep their order; a key that is absent, only
    // part of another key, or in a string with no scheme leaves the input unchanged.
    void setKey_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");
        QTest::newRow("format swap") << kTarget << "format="
                                     << "mp4"
                                     << "filew://local/type=rec&format=mp4&pathname=/srv/rec";
        QTest::newRow("pathname before filename")
            << kTarget + "&filename=Gate.mp4"
            << "pathname="
            << "/home/op/clips/"
            << "filew://local/type=rec&format=dav&pathname=/home/op/clips/&filename=Gate.mp4";
        QTest::newRow("missing key unchanged") << kTarget << "filename="
                                               << "x" << kTarget;
        QTest::newRow("part of another key unchanged") << kTarget << "name="
                                                       << "x" << kTarget;
        QTest::newRow("not an address unchanged") << "a=b"
                                                  << "a="
                                                  << "c"
                                                  << "a=b";
    }
    void setKey() {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, result);
        const QString out = RecordClipDialog::set_string_by_key(url, key, value);
        QCOMPARE(out, result);
        // When something changed, reading the key back must give the value written, which ties set
        // and get together.
        if (out != url) QCOMPARE(RecordClipDialog::get_string_by_key(out, key), value);
    }

    // Mode 0 and mode 1 differ in title and in whether the start time and its label show; titles
    // are compared as raw strings.
    void modes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("times");
        QTest::newRow("download") << 0 << "K0069_strDownLoad" << false;
        QTest::newRow("cut") << 1 << "K3539_Cut" << true;
    }
    void modes() {
        QFETCH(int, mode);
        QFETCH(QString, title);
        QFETCH(bool, times);
        RecordClipDialog d(nullptr, mode);
        QCOMPARE(d.GetTitle(), title);
        // Both modes fix the dialog at 500 pixels wide.
        QCOMPARE(d.width(), 500);
        QCOMPARE(!Label(&d, "timeEdit_start")->isHidden(), times);
        QCOMPARE(!Label(&d, "label_begin")->isHidden(), times);
        // The save folder label starts hidden in both modes, while the format label shows.
        QVERIFY(Label(&d, "label_savePathContent")->isHidden());
        QVERIFY(!Label(&d, "label_format")->isHidden());
        auto* combo = d.findChild<QComboBox*>("comboBox_format");
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentText(), QString("mp4"));
        // GetFormat reads 3 with 'mp4' current in a three-entry combo and reads 2 after index 2 is
        // chosen, so it does not always equal the combo index.
        QCOMPARE(d.GetFormat(), 3);
        combo->setCurrentIndex(2);
        QCOMPARE(d.GetFormat(), 2);
    }

    void initFillsTheForm() {
        RecordClipInfo clip;
        // SetClipInfo followed by Init is the order every slot here uses to fill the form from the
        // clip.
        clip.SetClipStart(At(8, 5, 9));
        clip.SetClipEnd(At(18, 0, 0));
        clip.SetUrl(kTarget.toUtf8().constData());
        RecordClipDialog d(nullptr, 1);
        d.SetClipInfo(&clip);
        d.Init();
        // Times show as zero-padded hours, minutes and seconds, and the save folder is the URL's
        // pathname value.
        QCOMPARE(Label(&d, "timeEdit_start")->text(), QString("08:05:09"));
        QCOMPARE(Label(&d, "timeEdit_end")->text(), QString("18:00:00"));
        QCOMPARE(Label(&d, "label_savePathContent")->text(), QString("/srv/rec"));
        // label_begin gets ' :' appended to its text, while label_format does not.
        QCOMPARE(Label(&d, "label_begin")->text(), QString("K3703_StartTime :"));
        QCOMPARE(Label(&d, "label_format")->text(), QString("K3524_FileFormat"));
    }

    // A cancelled choice keeps the folder shown; a chosen one replaces it.
    void folderChooser() {
        RecordClipInfo clip;
        clip.SetUrl(kTarget.toUtf8().constData());
        RecordClipDialog d(nullptr, 1);
        d.SetClipInfo(&clip);
        d.Init();
        QString startedAt;
        QString answer;
        QString askedTitle;
        // The stub records what the dialog asked and returns whatever answer holds at the time of
        // the call, so one stub serves all three calls.
        RecordClipDialog::SetFolderChooser(
            [&](QWidget*, const QString& title, const QString& start) -> QString {
                startedAt = start;
                askedTitle = title;
                return answer;
            });
        // An empty answer is a cancel and leaves the shown folder as it was.
        d.on_open_file();
        QCOMPARE(askedTitle, QString("K2350_Save"));
        QCOMPARE(startedAt, QString("/srv/rec"));
        QCOMPARE(Label(&d, "label_savePathContent")->text(), QString("/srv/rec"));
        answer = "/home/op/clips";
        d.on_open_file();
        // A chosen folder is shown with a trailing slash added.
        QCOMPARE(Label(&d, "label_savePathContent")->text(), QString("/home/op/clips/"));
        answer.clear();
        d.on_open_file();
        // The next choice starts from the folder last chosen, slash included.
        QCOMPARE(startedAt, QString("/home/op/clips/"));
        QCOMPARE(Label(&d, "label_savePathContent")->text(), QString("/home/op/clips/"));
    }

    void confirmWritesTheTarget() {
        RecordClipInfo clip;
        clip.SetUrl((kTarget + "&filename=Gate.dav").toUtf8().constData());
        RecordClipDialog d(nullptr, 0);
        d.SetClipInfo(&clip);
        d.Init();
        RecordClipDialog::SetFolderChooser(
            [](QWidget*, const QString&, const QString&) { return QString(); });
        d.on_open_file();  // cancelled
        // Index 0 is the choice that writes format=mp4 in place of dav in the URL checked below.
        d.findChild<QComboBox*>("comboBox_format")->setCurrentIndex(0);
        int result = -1;
        // exec blocks in its own event loop, so the confirm click is queued on a zero-delay timer
        // that runs once that loop starts; 1 is the accepted result.
        QTimer::singleShot(0, &d, [&]() { d.findChild<QPushButton*>("InfraConfirmButton")->click(); });
        result = d.exec(INFRA::ShowWindowModal);
        QCOMPARE(result, 1);
        // The cancelled chooser leaves pathname and the filename pair untouched; only the format
        // changes.
        QCOMPARE(QString::fromUtf8(clip.GetUrl()),
                 QString("filew://local/type=rec&format=mp4&pathname=/srv/rec&filename=Gate.dav"));
    }

    // The record-server page shows the folder in the download dialog (fixed at 500 wide): a long
    // one is cut in the middle to its label, which keeps to its room, with the whole folder as the
    // tool tip; it is cut anew when the label's room changes (here the texts beside it, with the
    // language). What is confirmed is the whole folder. A short one shows whole.
    void longFolderIsCutInTheMiddle_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("cut");
        const QString deep = "/home/operator/Videos/surveillance-archive-2026/north-gate-building-7/Record/Kesto";
        QTest::newRow("English, long") << "English" << deep << true;
        QTest::newRow("Chinese, long") << "Chinese" << deep << true;
        QTest::newRow("Chinese, long with CJK") << "Chinese" << "/home/操作员/视频/监控录像存档/北门七号楼/Record/Kesto" << true;
        QTest::newRow("English, short") << "English" << "/srv/rec/Kesto" << false;
    }
    void longFolderIsCutInTheMiddle() {
        QFETCH(QString, language);
        QFETCH(QString, folder);
        QFETCH(bool, cut);
        // ConsoleLook loads the named language and the console style sheet; replacing it later
        // switches both while the dialog is open.
        QScopedPointer<consoletest::ConsoleLook> look(new consoletest::ConsoleLook(language));
        VT_REQUIRE(look->translated, "the built languages (target vantel_runtime) and VANTEL_BIN_DIR");
        VT_REQUIRE(look->styled, "the console's style sheet under VANTEL_SOURCE_DIR");
        RecordClipInfo clip;
        clip.SetUrl(("filew://local/type=rec&format=mp4&pathname=" + folder).toUtf8().constData());
        RecordClipDialog d(nullptr, RecordClipDialog::ModeDownload);
        // As the record-server page shows it.
        for (const char* name : {"label_begin", "timeEdit_start", "label_end", "timeEdit_end", "label_savePath",
                                 "label_savePathContent", "toolButton"})
            d.findChild<QWidget*>(name)->show();
        d.SetClipInfo(&clip);
        d.Init();
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QLabel* path = Label(&d, "label_savePathContent");
        // The lambda must hold in both languages: the tool tip and GetSavePath keep the whole
        // folder, and the label text fits its contents width.
        auto check = [&]() {
            const QString shown = path->text();
            QCOMPARE(vt::ShownToolTip(path), folder);
            QCOMPARE(d.GetSavePath(), folder);
            QVERIFY2(path->fontMetrics().horizontalAdvance(shown) <= path->contentsRect().width(),
                     qPrintable(QStringLiteral("\"%1\" in %2 px").arg(shown).arg(path->contentsRect().width())));
            if (!cut) {
                QCOMPARE(shown, folder);
                return;
            }
            // Cut in the middle: its start and its end show.
            const int dots = shown.indexOf(QChar(0x2026));
            QVERIFY2(dots > 0 && dots < shown.size() - 1, qPrintable(shown));
            QVERIFY(folder.startsWith(shown.left(dots)));
            QVERIFY(folder.endsWith(shown.mid(dots + 1)));
            QVERIFY(shown.size() < folder.size());
        };
        check();
        QCOMPARE(d.width(), 500);
        // The label keeps to its room: the chooser's button and the format stay whole beside it.
        auto* button = d.findChild<QToolButton*>("toolButton");
        auto* formats = d.findChild<QComboBox*>("comboBox_format");
        // The label ends before the chooser button, the button ends within the dialog, and the
        // format combo keeps at least its minimum width.
        QVERIFY(path->geometry().right() < button->geometry().left());
        QVERIFY(button->mapTo(&d, QPoint(button->width(), 0)).x() <= d.width());
        QVERIFY(formats->width() >= formats->minimumSizeHint().width());
        // Another language: the texts beside it change their width, the folder is fitted anew.
        const int before = path->width();
        // The other language changes the widths of the texts beside the label; QTRY waits for the
        // new layout to reach the label before the cut is checked again.
        look.reset(new consoletest::ConsoleLook(language == "English" ? "Chinese" : "English"));
        QTRY_VERIFY(path->width() != before);
        check();
        // The whole folder is what the download goes to.
        QTimer::singleShot(0, &d, [&]() { d.findChild<QPushButton*>("InfraConfirmButton")->click(); });
        QCOMPARE(d.exec(INFRA::ShowWindowModal), 1);
        // The confirmed URL's pathname is the full folder, not the cut text.
        QCOMPARE(RecordClipDialog::get_string_by_key(QString::fromUtf8(clip.GetUrl()), "pathname="), folder);
    }

    // The folder's tool tip reads exactly as the folder, whatever characters it holds: a folder
    // name is never markup.
    void folderToolTipIsPlainText_data() {
        // The rows hold tags, entities, percent signs and runs of spaces, each of which must reach
        // the user unaltered.
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << "/srv/rec/Kesto";
        QTest::newRow("markup") << "x<b>bold</b>&y=1%41";
        QTest::newRow("markup at the start") << "<i>clips</i>/today";
        QTest::newRow("entities") << "/srv/a&lt;b&amp;c&#65;&nbsp;d";
        QTest::newRow("percent") << "/srv/100%/%41%2F%1";
        QTest::newRow("spaces") << "/home/op/My  Clips/ two  spaces ";
        QTest::newRow("long") << "/home/operator/Videos/surveillance-archive-2026/north-gate-building-7/"
                                 "Record/Kesto/<camera 12>/evening & night/2026-03-01";
    }
    void folderToolTipIsPlainText() {
        QFETCH(QString, folder);
        RecordClipInfo clip;
        clip.SetUrl(("filew://local/type=rec&format=mp4&pathname=" + folder).toUtf8().constData());
        RecordClipDialog d(nullptr, RecordClipDialog::ModeDownload);
        QLabel* path = Label(&d, "label_savePathContent");
        path->show();
        d.SetClipInfo(&clip);
        d.Init();
        QCOMPARE(d.GetSavePath(), folder);
        QCOMPARE(vt::ShownToolTip(path), folder);
        // The raw tool tip must equal PlainToolTip of the folder, which pins the exact plain form.
        QCOMPARE(path->toolTip(), PlainToolTip(folder));
        // And so it stays once the label is laid out and the folder cut to it.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(vt::ShownToolTip(path), folder);
        // A folder chosen in the dialog too.
        RecordClipDialog::SetFolderChooser([&](QWidget*, const QString&, const QString&) { return folder + '/'; });
        d.on_open_file();
        QCOMPARE(vt::ShownToolTip(path), folder + '/');
    }

    // With no URL set the label is empty and confirming writes an empty URL; Reset then clears the
    // URL and the start time.
    void unsetUrl() {
        RecordClipInfo clip;
        RecordClipDialog d(nullptr, 0);
        d.SetClipInfo(&clip);
        d.Init();
        QCOMPARE(Label(&d, "label_savePathContent")->text(), QString());
        QTimer::singleShot(0, &d, [&]() { d.findChild<QPushButton*>("InfraConfirmButton")->click(); });
        QCOMPARE(d.exec(INFRA::ShowWindowModal), 1);
        QCOMPARE(QString::fromUtf8(clip.GetUrl()), QString());
        clip.Reset();
        // After Reset, GetUrl returns a null pointer rather than an empty string.
        QVERIFY(!clip.GetUrl());
        QVERIFY(clip.GetClipStart().IsEmpty());
    }
};

QTEST_MAIN(TestRecordClipDialog)
#include "tst_recordclipdialog.moc"
