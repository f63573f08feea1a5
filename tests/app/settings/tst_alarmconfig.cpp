// The alarm sound page: built-in rows, the operator's own rows with stable numbers, refused
// files and names, a save that takes in a name still being typed, and names and files shown in
// their tool tips as they are.
#include <QHeaderView>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTranslator>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "VantelInfraAPI/vantelutility.h"
#include "VantelSound/alarmsound.h"
#include "settings/alarmconfig.h"
#include "settings/sysconfig.h"
#include "settingstestsupport.h"
#include "shownastext.h"

// Qt Test case for the alarm sound page. Each slot builds its own SysConfig dialog over env, and
// init() runs env.Reset() before every slot, so alarms, files and notices left by one test never
// reach the next.
class TestAlarmConfig : public QObject {
    Q_OBJECT
    SettingsEnv env;

    // Writes the sixteen bytes that the "wav" row of onlySoundFilesAreTaken expects the page to
    // accept into a file in env's folder, and returns its full path. If the file cannot be opened
    // it returns an empty string instead.
    QString Wav(const QString& name) {
        QFile f(env.Path(name));
        if (!f.open(QIODevice::WriteOnly)) return QString();
        f.write(QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
        return f.fileName();
    }
    // Gives the push button set into a cell with setIndexWidget. qobject_cast yields null when the
    // cell holds no widget or holds some other kind.
    static QPushButton* Button(QTableView* tv, int row, int col) {
        return qobject_cast<QPushButton*>(tv->indexWidget(tv->model()->index(row, col)));
    }
    // Gives one column's text for every model row, built-in rows first. Callers use .mid(8) to
    // look only at the operator's rows after the eight built-in ones.
    static QStringList Column(AlarmConfig* page, int col) {
        QStringList out;
        for (int r = 0; r < page->GetModel()->rowCount(); ++r) out << page->GetModel()->item(r, col)->text();
        return out;
    }

private slots:
    // Runs before every test function, so each one starts from what env.Reset() restores and not
    // from what an earlier test saved.
    void init() { env.Reset(); }
    // Runs after every test function and closes any notice boxes the test left open.
    void cleanup() { SettingsEnv::CloseNotices(); }

    void builtInRowsAreLocked() {
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        auto* tv = dialog.findChild<QTableView*>("tvAlarmOption");
        QCOMPARE(page->GetBuiltInCount(), 8);
        QCOMPARE(Column(page, 0), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
        QCOMPARE(page->GetModel()->item(0, 1)->text(), QString("K2220_MobeileDetection"));
        // Each of the eight built-in rows may take another sound through Choose, but its name cell
        // cannot be edited and its Delete button is disabled.
        for (int r = 0; r < 8; ++r) {
            QVERIFY(!(page->GetModel()->item(r, 1)->flags() & Qt::ItemIsEditable));
            QVERIFY(!Button(tv, r, AlarmConfig::ColDelete)->isEnabled());
            QVERIFY(Button(tv, r, AlarmConfig::ColChoose)->isEnabled());
        }
        // The first built-in row's file cell carries an empty tool tip as the page first shows it.
        QCOMPARE(page->GetModel()->data(page->GetModel()->index(0, 2), Qt::ToolTipRole).toString(),
                 QString());
    }

    void ownRowsKeepTheirNumbers() {
        QStringList files{Wav("a.wav"), Wav("b.wav"), Wav("c.wav")};
        // Hands out a.wav, b.wav and c.wav in turn, one per call, only while the caller's filter
        // mentions *.wav. After that it gives an empty string, so the three Add clicks below get
        // three different files.
        SysConfigPage::SetChooser([&](QWidget*, const QString&, const QString& filter) {
            return filter.contains("*.wav") && !files.isEmpty() ? files.takeFirst() : QString();
        });
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        auto* tv = dialog.findChild<QTableView*>("tvAlarmOption");
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(dialog.findChild<QPushButton*>("addAudio"), Qt::LeftButton);
        // The new rows continue after the built-in ones: model rows 8, 9 and 10 get the numbers 9,
        // 10 and 11.
        QCOMPARE(Column(page, 0).mid(8), (QStringList{"9", "10", "11"}));
        QVERIFY(page->GetModel()->item(8, 1)->flags() & Qt::ItemIsEditable);
        // Model row 9 is the second added row, so its file cell's shown tool tip is the full path
        // of b.wav.
        QCOMPARE(vt::ShownToolTip(page->GetModel()->data(page->GetModel()->index(9, 2), Qt::ToolTipRole).toString()),
                 env.Path("b.wav"));
        // Deletes model row 8 (number 9). The rows holding numbers 10 and 11 move up to model rows
        // 8 and 9.
        QTest::mouseClick(Button(tv, 8, AlarmConfig::ColDelete), Qt::LeftButton);
        // The rows below moved up and keep their numbers; their buttons act on their new rows.
        QCOMPARE(Column(page, 0).mid(8), (QStringList{"10", "11"}));
        // The buttons' "row" property follows the move: b.wav's row now sits at model row 8, and
        // its buttons say 8.
        QCOMPARE(Button(tv, 8, AlarmConfig::ColDelete)->property("row").toInt(), 8);
        QCOMPARE(Button(tv, 9, AlarmConfig::ColChoose)->property("row").toInt(), 9);
        // After the first delete, model row 9 holds number 11 (c.wav). Removing it leaves number
        // 10 as the only own row.
        QTest::mouseClick(Button(tv, 9, AlarmConfig::ColDelete), Qt::LeftButton);
        QCOMPARE(Column(page, 0).mid(8), QStringList{"10"});
        // Save returns 0 on success. The stored list then holds the eight built-in alarms plus
        // number 10, which is nine entries.
        QCOMPARE(page->Save(), 0);
        const auto& alarms = SettingsEnv::Config()->GetAlarmOption()->alarms;
        QCOMPARE(alarms.size(), size_t(9));
        QCOMPARE(alarms.back().number, 10);
        QCOMPARE(QString::fromStdString(alarms.back().soundPath), env.Path("b.wav"));
        // GetAlarmSound looks the sound up by the alarm number 10, not by position in the list.
        QCOMPARE(QString::fromUtf8(SettingsEnv::Config()->GetAlarmOption()->GetAlarmSound(10)),
                 env.Path("b.wav"));
        // The next start shows the same numbers.
        env.ReloadFromFile();
        // A dialog built after reloading from the file still ends with 10, so the stored numbers
        // are not packed back to 9.
        SysConfig again(nullptr);
        again.OnSwitchPage(SysConfig::RowAlarm);
        QCOMPARE(Column(static_cast<AlarmConfig*>(again.GetPage(SysConfig::RowAlarm)), 0).last(),
                 QString("10"));
    }

    // Both rows use the same file name, alarm.wav, so only the file's content decides whether the
    // page takes it.
    void onlySoundFilesAreTaken_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("taken");
        QTest::newRow("wav") << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) << true;
        QTest::newRow("text named .wav") << QByteArray("not a sound at all") << false;
    }
    void onlySoundFilesAreTaken() {
        QFETCH(QByteArray, content);
        QFETCH(bool, taken);
        QFile f(env.Path("alarm.wav"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // The chooser returns alarm.wav for every caption and filter, so both the Add call and the
        // Choose call below receive the same file.
        SysConfigPage::SetChooser([&](QWidget*, const QString&, const QString&) { return f.fileName(); });
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        auto* tv = dialog.findChild<QTableView*>("tvAlarmOption");
        // Both Add and Choose go through the chooser. That is why a refused file gives two
        // identical notice boxes.
        page->OnAddAudioClicked();
        QTest::mouseClick(Button(tv, 0, AlarmConfig::ColChoose), Qt::LeftButton);
        // An accepted file adds row 9 and fills row 0's file cell. A refused one adds no row,
        // leaving the eight built-in rows, and leaves row 0's file cell empty.
        QCOMPARE(page->GetModel()->rowCount(), taken ? 9 : 8);
        QCOMPARE(page->GetModel()->item(0, 2)->text(), taken ? f.fileName() : QString());
        QCOMPARE(env.Boxes(),
                 taken ? QStringList()
                       : (QStringList{"K2356_Fail|K2215_NotAudioFile", "K2356_Fail|K2215_NotAudioFile"}));
    }

    // Names containing '/', '|' or '\' make Save return -2. A hyphen is allowed, and surrounding
    // blanks are trimmed before storing.
    void refusedNamesChangeNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("saved");
        QTest::newRow("slash") << "Door/1" << -2 << "";
        QTest::newRow("bar") << "Door|1" << -2 << "";
        QTest::newRow("backslash") << "Door\\1" << -2 << "";
        QTest::newRow("hyphen, blanks trimmed") << "  Door-1 " << 0 << "Door-1";
    }
    void refusedNamesChangeNothing() {
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, saved);
        // One own alarm (number 9, "Gate") is stored and written first, so `before` holds a file
        // that already contains it.
        SettingsEnv::Config()->GetAlarmOption()->alarms.push_back(
            LumoC::CustomizeAlarm{9, "Gate", "/srv/gate.wav"});
        QCOMPARE(SettingsEnv::Config()->GetAlarmOption()->Write(), 0);
        const QByteArray before = env.IniBytes();
        SysConfigPage::SetChooser([&](QWidget*, const QString&, const QString&) { return Wav("new.wav"); });
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        page->OnAddAudioClicked();
        // Model row 9 is the new row: eight built-in rows, then Gate at row 8.
        page->GetModel()->item(9, 1)->setText(name);
        QCOMPARE(page->Save(), result);
        const auto& alarms = SettingsEnv::Config()->GetAlarmOption()->alarms;
        // After a refusal there is exactly one notice. The live list still ends with Gate and has
        // nine entries, and the settings file is byte for byte as it was.
        if (result == -2) {
            QCOMPARE(env.Notices(), QStringList{"K2356_Fail|K0103_SpecChars|1"});
            QCOMPARE(alarms.size(), size_t(9));  // the whole list as it was
            QCOMPARE(alarms.back().typeName, std::string("Gate"));
            QCOMPARE(env.IniBytes(), before);
        } else {
            // An accepted name is stored as number 10, one past Gate's 9.
            QCOMPARE(alarms.size(), size_t(10));
            QCOMPARE(QString::fromStdString(alarms.back().typeName), saved);
            QCOMPARE(alarms.back().number, 10);
        }
    }

    void saveTakesInANameBeingTyped() {
        SettingsEnv::Config()->GetAlarmOption()->alarms.push_back(LumoC::CustomizeAlarm{9, "Gate", ""});
        SysConfig dialog(nullptr);
        // The dialog is shown and exposed so that tv->edit() opens a real line editor inside the
        // view's viewport.
        dialog.resize(985, 740);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* tv = dialog.findChild<QTableView*>("tvAlarmOption");
        tv->edit(tv->model()->index(8, 1));
        auto* editor = tv->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // The text lives only in the open editor and is not yet in the model. OnSave must still
        // store it, which shows that saving takes in the editor's text first.
        editor->setText("Back gate");
        dialog.OnSave();
        QCOMPARE(SettingsEnv::Config()->GetAlarmOption()->alarms.back().typeName, std::string("Back gate"));
        // Exactly one success notice, so the name taken from the editor raised no refusal.
        QCOMPARE(env.Notices(), QStringList{"K2354_Success|K2355_SaveSuccessfully|0"});
    }

    void unsavedRowsAreNoticed() {
        SysConfigPage::SetChooser([&](QWidget*, const QString&, const QString&) { return Wav("x.wav"); });
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        // Right after the page is shown nothing counts as changed.
        QVERIFY(!page->CheckUnsaved(true));
        // Another sound for a built-in row: same row count, still an unsaved edit.
        QTest::mouseClick(Button(dialog.findChild<QTableView*>("tvAlarmOption"), 2, AlarmConfig::ColChoose),
                          Qt::LeftButton);
        // Choosing x.wav for built-in row 2 keeps the row count at eight. The page still reports
        // the edit, so the check does more than compare row counts.
        QVERIFY(page->CheckUnsaved(true));
        // The unsaved-changes notice names the page through its title key after the changes-lost
        // key.
        QCOMPARE(env.Notices(), QStringList{"K2352_Unsaved|K2353_ChangesLost K2200_AlarmSound|1"});
    }

    void playingAMissingSoundStaysSilent() {
        // Points the first built-in alarm at a file that is never created in env's folder.
        SettingsEnv::Config()->GetAlarmOption()->alarms[0].soundPath = env.Path("gone.wav").toStdString();
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        QTest::mouseClick(Button(dialog.findChild<QTableView*>("tvAlarmOption"), 0, AlarmConfig::ColPlay),
                          Qt::LeftButton);
        // Pressing Play on that row leaves a reason naming the missing file in
        // AlarmSound::LastReason.
        QVERIFY(INFRA::AlarmSound::LastReason().contains("gone.wav"));
    }

    // An own row's name and sound file read as they are in their tool tips: neither is markup.
    void toolTipsArePlainText_data() { vt::AddNameRows(); }
    // Each name from vt::AddNameRows becomes the name of own alarm 9 and the last part of its
    // sound path under /srv/sounds/.
    void toolTipsArePlainText() {
        QFETCH(QString, text);
        const QString path = "/srv/sounds/" + text;
        SettingsEnv::Config()->GetAlarmOption()->alarms.push_back(
            LumoC::CustomizeAlarm{9, text.toStdString(), path.toStdString()});
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        const QAbstractItemModel* model = page->GetModel();
        // Row 8 holds the stored alarm. Its display text is exactly the name, its raw tool tip
        // equals PlainToolTip(name), and the shown tool tip reads as the name itself.
        QCOMPARE(model->data(model->index(8, 1)).toString(), text);
        QCOMPARE(vt::ShownToolTip(model->data(model->index(8, 1), Qt::ToolTipRole).toString()), text);
        QCOMPARE(model->data(model->index(8, 1), Qt::ToolTipRole).toString(), PlainToolTip(text));
        // The file cell's shown tool tip is the whole path, name included, exactly as stored.
        QCOMPARE(vt::ShownToolTip(model->data(model->index(8, 2), Qt::ToolTipRole).toString()), path);
    }

    // A stored own name that looks like a translation key is shown as typed, not translated.
    // Number 12 is shown as 12 even though numbers 9 to 11 are unused.
    void customNamesShowAsTyped() {
        SettingsEnv::Config()->GetAlarmOption()->alarms.push_back(
            LumoC::CustomizeAlarm{12, "K2222_AlarmIn", ""});
        SysConfig dialog(nullptr);
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* page = static_cast<AlarmConfig*>(dialog.GetPage(SysConfig::RowAlarm));
        QCOMPARE(page->GetModel()->item(8, 0)->text(), QString("12"));
        QCOMPARE(page->GetModel()->item(8, 1)->text(), QString("K2222_AlarmIn"));
    }

    // Every label of the table shows whole, in both languages, at the dialog's own size and in a
    // narrow one (where the text columns give way).
    void headerLabelsShowWhole_data() {
        QTest::addColumn<QString>("language");
        // A width of 0 keeps the size the dialog gives itself; any other width narrows the dialog
        // to it.
        QTest::addColumn<int>("width");  // 0: the dialog's own
        QTest::newRow("English") << "English" << 0;
        QTest::newRow("Chinese") << "Chinese" << 0;
        QTest::newRow("English, narrow") << "English" << 700;
    }
    void headerLabelsShowWhole() {
        QFETCH(QString, language);
        QFETCH(int, width);
        QTranslator translator;
        // Loads the .qm file named after the language from the Languages folder under
        // VANTEL_BIN_DIR. The test fails if it is missing.
        QVERIFY(translator.load(qEnvironmentVariable("VANTEL_BIN_DIR") + "/Languages/" + language + ".qm"));
        qApp->installTranslator(&translator);
        // The guard removes the translator when the function returns, including the early return
        // of a failed check, so later tests run untranslated.
        auto restore = qScopeGuard([&]() { qApp->removeTranslator(&translator); });
        SysConfig dialog(nullptr);
        if (width > 0) dialog.resize(width, dialog.height());
        dialog.show();
        dialog.OnSwitchPage(SysConfig::RowAlarm);
        auto* tv = dialog.findChild<QTableView*>("tvAlarmOption");
        // QTRY_VERIFY spins the event loop until the view is visible, so the header sections have
        // been laid out before they are measured.
        QTRY_VERIFY(tv->isVisible());
        QHeaderView* header = tv->horizontalHeader();
        // Checks every column before ColDelete.
        for (int c = 0; c < AlarmConfig::ColDelete; ++c) {
            const QString text = tv->model()->headerData(c, Qt::Horizontal).toString();
            // A label still starting with 'K' is an untranslated key.
            QVERIFY2(!text.startsWith('K'), qPrintable(text));  // translated
            const int needed = header->fontMetrics().horizontalAdvance(text);
            // Each section must be at least 8 pixels wider than its label's text. For example, a
            // label 60 pixels wide needs a section of at least 68.
            QVERIFY2(header->sectionSize(c) >= needed + 8,
                     qPrintable(QString("%1: %2 < %3").arg(text).arg(header->sectionSize(c)).arg(needed + 8)));
        }
    }
};

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared, with init and cleanup around each one.
QTEST_MAIN(TestAlarmConfig)
#include "tst_alarmconfig.moc"
