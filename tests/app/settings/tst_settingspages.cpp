// The option pages: what a page saves is what the next start reads back; what the operator did
// not change stays as stored; Default and the unsaved-changes check change nothing stored.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QtTest>
#include <memory>

#include "VantelInfraAPI/vantelutility.h"
#include "settings/sysconfig.h"
#include "settingstestsupport.h"

namespace {
// Codes received by RecordCommit, in the order they arrive. defaultIsKeptOnlyBySave clears it
// before attaching the observer.
QList<int> g_committed;  // GUI thread only
// Callback given to the ILumoCallback observer. It keeps only the code, ignores every other
// argument, and returns 0.
int RecordCommit(CLumoObject*, int code, void*, void*, void*) {
    g_committed << code;
    return 0;
}

// Gives a freshly constructed record of the kind a page row edits. Any row not listed here, the
// e-mail row and any out-of-range number, gets an EmailOption.
std::unique_ptr<LumoC::OptionBase> DefaultRecord(int row) {
    switch (row) {
        case SysConfig::RowCommon:
            return std::make_unique<LumoC::CommonOption>();
        case SysConfig::RowFile:
            return std::make_unique<LumoC::FileSaveOption>();
        case SysConfig::RowPlayback:
            return std::make_unique<LumoC::PlaybackOption>();
        case SysConfig::RowVideo:
            return std::make_unique<LumoC::VideoOption>();
        case SysConfig::RowAlarm:
            return std::make_unique<LumoC::AlarmOption>();
        case SysConfig::RowToolbar:
            return std::make_unique<LumoC::ToolbarOption>();
        default:
            return std::make_unique<LumoC::EmailOption>();
    }
}

// Everything the controls of a page show, named by control (tables cell by cell).
QStringList PageState(SysConfig& dialog, int row) {
    // Takes the page widget at the same index in the stacked widget as the row number.
    QWidget* page = dialog.findChild<QStackedWidget*>("stackWidgetSysConfig")->widget(row);
    QStringList out;
    // findChildren searches recursively, so nested controls are included. The order follows the
    // widget tree, so two states of the same page can be compared line by line.
    for (QObject* o : page->findChildren<QObject*>()) {
        const QString name = o->objectName();
        // Objects without a name and Qt's own "qt_" children are left out.
        if (name.isEmpty() || name.startsWith("qt_")) continue;
        // A view is recorded only by its model, one entry per cell as name[row,col]=text, for
        // example tvAlarmOption[8,1]=Door.
        if (auto* view = qobject_cast<QAbstractItemView*>(o)) {
            const QAbstractItemModel* m = view->model();
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    out << QString("%1[%2,%3]=%4")
                               .arg(name)
                               .arg(r)
                               .arg(c)
                               .arg(m->index(r, c).data().toString());
            continue;
        }
        // Controls that ControlState gives no valid value for are left out.
        const QVariant v = ControlState(&dialog, name);
        if (v.isValid()) out << QString("%1=%2").arg(name, v.toString());
    }
    return out;
}
}  // namespace

// Qt Test case for all seven option pages. It checks what each page stores, what it leaves as
// stored, and how Default, Save and closing interact with the live records and the settings file
// in env.
class TestSettingsPages : public QObject {
    Q_OBJECT
    SettingsEnv env;

    static void Show(SysConfig& dialog, int row) {
        // GetUi() is called before switching, so the page is switched on a dialog whose form is in
        // place. The row is then checked as current.
        dialog.GetUi();
        dialog.OnSwitchPage(row);
        QCOMPARE(dialog.GetCurrentRow(), row);
    }

    // A record's values as its group of the settings file holds them.
    QVariantMap Fields(const LumoC::OptionBase& option) const {
        // The scratch file is cleared first, so keys from an earlier record do not mix into this
        // one's map.
        QSettings s(env.Path("fields.ini"), QSettings::IniFormat);
        s.clear();
        option.Save(s);
        QVariantMap out;
        for (const QString& key : s.allKeys()) out[key] = s.value(key);
        return out;
    }
    // The live records of all seven pages, by row.
    std::vector<QVariantMap> AllFields(SysConfig& dialog) const {
        std::vector<QVariantMap> out;
        // One map per row from 0 to RowCount-1, each taken from that page's live record through
        // Fields.
        for (int r = 0; r < SysConfig::RowCount; ++r) out.push_back(Fields(*dialog.GetPage(r)->GetOption()));
        return out;
    }

private slots:
    void init() { env.Reset(); }
    void cleanup() { SettingsEnv::CloseNotices(); }

    // Each row gives a page row, a control and the value set on it, the key it must land under in
    // the settings file, and the text stored there.
    void savedValuesComeBack_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::newRow("general: last state") << 0 << "restorelast" << QVariant(true) << "Common/StartWithLast"
                                             << "true";
        QTest::newRow("general: full screen")
            << 0 << "openfullscreen" << QVariant(true) << "Common/AutoFullScreen"
            << "true";
        QTest::newRow("file: record folder")
            << 1 << "videopath" << QVariant("/srv/rec & more=1") << "File/RecordFolder"
            << "/srv/rec & more=1";
        QTest::newRow("file: picture folder")
            << 1 << "imgpath" << QVariant("/srv/pic\\ture") << "File/PictureFolder"
            << "/srv/pic\\ture";
        QTest::newRow("playback: search location")
            << 2 << "wheresearch" << QVariant(1) << "Playback/SearchLocation"
            << "1";
        // For priorplay the stored value is not the control's index: index 1 stores 5 and index 7
        // stores 3600.
        QTest::newRow("playback: prior play 5 s")
            << 2 << "priorplay" << QVariant(1) << "Playback/PriorPlayTime"
            << "5";
        QTest::newRow("playback: prior play last item")
            << 2 << "priorplay" << QVariant(7) << "Playback/PriorPlayTime"
            << "3600";
        QTest::newRow("playback: merge last") << 2 << "mergerate" << QVariant(2) << "Playback/MergeRate"
                                              << "2";
        QTest::newRow("playback: avi") << 2 << "cbRecordFmt" << QVariant(2) << "Playback/PacketType"
                                       << "2";
        QTest::newRow("video: bmp") << 3 << "picfmt" << QVariant(1) << "Video/CaptureFormat"
                                    << "1";
        QTest::newRow("video: 4:3") << 3 << "videoratio" << QVariant(2) << "Video/DisplayScale"
                                    << "2";
        QTest::newRow("video: 144 fps") << 3 << "framerate" << QVariant(144) << "Video/FrameRate"
                                        << "144";
        QTest::newRow("video: smart rules") << 3 << "smartreg" << QVariant(true) << "Video/SmartRuleDisplay"
                                            << "true";
        QTest::newRow("video: dav") << 3 << "cbxrecfmt" << QVariant(1) << "Video/PacketType"
                                    << "1";
        QTest::newRow("toolbar: hidden") << 5 << "showonstartup" << QVariant(false) << "Toolbar/ShowToolbar"
                                         << "false";
        QTest::newRow("toolbar: record button")
            << 5 << "PRecord" << QVariant(true) << "Toolbar/PreviewButtons"
            << "0,1,2,3,4,5,8";
        // Unchecking TSnapshot leaves the playback list stored as 3,5,0,1,4.
        QTest::newRow("toolbar: no snapshot")
            << 5 << "TSnapshot" << QVariant(false) << "Toolbar/PlaybackButtons"
            << "3,5,0,1,4";
        QTest::newRow("e-mail: server")
            << 6 << "smtpAddr" << QVariant("mail.example.com") << "Email/SmtpServer"
            << "mail.example.com";
        // Checking smartTLS stores Security as 2.
        QTest::newRow("e-mail: STARTTLS") << 6 << "smartTLS" << QVariant(true) << "Email/Security"
                                          << "2";
        QTest::newRow("e-mail: port") << 6 << "port" << QVariant(2525) << "Email/Port0"
                                      << "2525";
        QTest::newRow("e-mail: third recipient")
            << 6 << "receiver3" << QVariant("ops@example.com") << "Email/Recipient3"
            << "ops@example.com";
        QTest::newRow("e-mail: password") << 6 << "password" << QVariant("p4ss;word") << "Email/Password"
                                          << "p4ss;word";
    }
    void savedValuesComeBack() {
        QFETCH(int, row);
        QFETCH(QString, control);
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        {
            SysConfig dialog(nullptr);
            Show(dialog, row);
            SetControl(&dialog, control, value);
            dialog.OnSave();
            QCOMPARE(env.Notices(), QStringList{"K2354_Success|K2355_SaveSuccessfully|0"});
        }
        QCOMPARE(env.Stored(key), stored);
        env.ReloadFromFile();
        SysConfig again(nullptr);
        Show(again, row);
        // After reloading, a new dialog shows the saved value and reports nothing unsaved, so what
        // it shows matches what it read.
        QCOMPARE(ControlState(&again, control), value);
        QVERIFY(!again.GetPage(row)->CheckUnsaved(true));
    }

    void theFileIsTheOwnersAlone() {
        SysConfig dialog(nullptr);
        Show(dialog, SysConfig::RowEmail);
        SetControl(&dialog, "password", "secret");
        dialog.OnSave();
        // The mask 0x0077 covers every group and other permission bit in QFileDevice::Permissions.
        // After the save none of them may be set, while the owner can still read.
        QCOMPARE(QFile::permissions(env.IniPath()) & 0x0077, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(env.IniPath()) & QFileDevice::ReadOwner);
    }

    // Values the controls cannot show exactly stay as stored when the operator leaves them.
    void untouchedValuesStay_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("field");
        QTest::newRow("prior play of 45 s") << 2 << "priorPlayTime";
        QTest::newRow("frame rate of 200") << 3 << "frameRate";
        QTest::newRow("hard decoder on") << 3 << "hardDecoder";
        QTest::newRow("log keep time 9") << 0 << "logKeepTime";
        QTest::newRow("a naming rule not offered") << 1 << "recordRule";
        QTest::newRow("toolbar order and unknown id") << 5 << "previewButtons";
        QTest::newRow("no port entry for no encryption") << 6 << "ports";
    }
    void untouchedValuesStay() {
        QFETCH(int, row);
        QFETCH(QString, field);
        LumoCConfiguration* c = SettingsEnv::Config();
        // Only the field named by the row changes. Every other field keeps what env.Reset() left.
        if (field == "priorPlayTime") c->GetPlaybackOption()->priorPlayTime = 45;
        if (field == "frameRate") c->GetVideoOption()->frameRate = 200;
        if (field == "hardDecoder") c->GetVideoOption()->hardDecoder = true;
        if (field == "logKeepTime") c->GetCommonOption()->logKeepTime = 9;
        if (field == "recordRule") c->GetFileOption()->recordRule = "CHN-YYYYMMDD";
        if (field == "previewButtons") c->GetToolBarOption()->previewButtons = {8, 0, 10};
        if (field == "ports") c->GetEmailOption()->ports.erase(0);
        SysConfig dialog(nullptr);
        Show(dialog, row);
        // Merely showing such a value must not raise an unsaved-changes notice.
        QVERIFY2(!dialog.GetPage(row)->CheckUnsaved(true), "a spurious unsaved-changes notice");
        QCOMPARE(dialog.GetPage(row)->Save(), 0);
        // Saving the untouched page keeps the odd value. The other fields keep 30, 25, false, 4
        // and the default naming rule.
        QCOMPARE(c->GetPlaybackOption()->priorPlayTime, field == "priorPlayTime" ? 45 : 30);
        QCOMPARE(c->GetVideoOption()->frameRate, field == "frameRate" ? 200 : 25);
        QCOMPARE(c->GetVideoOption()->hardDecoder, field == "hardDecoder");
        QCOMPARE(c->GetCommonOption()->logKeepTime, field == "logKeepTime" ? 9 : 4);
        QCOMPARE(c->GetFileOption()->recordRule,
                 QString(field == "recordRule" ? "CHN-YYYYMMDD" : "GUID-CHN-STREAM-YYYYMMDD-HHMMSS"));
        if (field == "previewButtons")
            QCOMPARE(c->GetToolBarOption()->previewButtons, (QList<int>{8, 0, 10}));
        if (field == "ports") {
            QCOMPARE(c->GetEmailOption()->ports.count(0), size_t(0));
            // No port is stored for encryption mode 0, yet the field shows 25 without storing it.
            QCOMPARE(ControlState(&dialog, "port").toInt(), 25);  // the usual port, shown, not stored
        }
        QCOMPARE(env.Notices(), QStringList());
    }

    void changedTogglesRebuildTheToolbarInBoxOrder() {
        // 8 and 0 make PRecord and PPause show checked. No box offers 10.
        SettingsEnv::Config()->GetToolBarOption()->previewButtons = {8, 0, 10};
        SysConfig dialog(nullptr);
        Show(dialog, SysConfig::RowToolbar);
        QVERIFY(ControlState(&dialog, "PRecord").toBool());
        QVERIFY(ControlState(&dialog, "PPause").toBool());
        SetControl(&dialog, "PLocate", true);
        // After PLocate is checked, the list is rebuilt in box order with the unoffered 10 kept at
        // the end, so PLocate's id is 1.
        QCOMPARE(dialog.GetPage(SysConfig::RowToolbar)->Save(), 0);
        // Box order; the id no box offers is kept.
        QCOMPARE(SettingsEnv::Config()->GetToolBarOption()->previewButtons, (QList<int>{0, 1, 8, 10}));
    }

    // The toolbar boxes carry no text of their own (the form gives them none); each still names
    // its button in its tool tip.
    void toolbarBoxesCarryNoText() {
        SysConfig dialog(nullptr);
        Show(dialog, SysConfig::RowToolbar);
        const char* const boxes[] = {"PPause", "PLocate", "PSnapshot", "PVideo", "PTalk", "PMagnify",
                                     "PLoop", "PSettings", "PRecord", "TSnapshot", "TVideo", "TMagnify",
                                     "TPlayback", "TDownload", "TTag", "TRecord"};
        // Each named box must exist, show no text of its own, and have a non-empty tool tip.
        for (const char* name : boxes) {
            auto* box = dialog.findChild<QCheckBox*>(QLatin1String(name));
            QVERIFY2(box, name);
            QVERIFY2(box->text().isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(name, box->text())));
            QVERIFY2(!box->toolTip().isEmpty(), name);
        }
    }

    void showingThePagesLeavesTheLiveRecordsAlone() {
        const QList<int> preview = SettingsEnv::Config()->GetToolBarOption()->previewButtons;
        const QList<int> playback = SettingsEnv::Config()->GetToolBarOption()->playbackButtons;
        SysConfig dialog(nullptr);
        // Every page is shown and the toolbar page is reloaded. Neither may write into the live
        // toolbar lists.
        for (int row = 0; row < SysConfig::RowCount; ++row) Show(dialog, row);
        dialog.GetPage(SysConfig::RowToolbar)->Reload();
        QCOMPARE(SettingsEnv::Config()->GetToolBarOption()->previewButtons, preview);
        QCOMPARE(SettingsEnv::Config()->GetToolBarOption()->playbackButtons, playback);
        // An empty list would make the two comparisons above pass trivially.
        QVERIFY(!preview.isEmpty());
    }

    // Default shows the defaults; closing without a save leaves the live record and the file.
    void defaultThenCloseChangesNothing_data() {
        QTest::addColumn<int>("row");
        // One data row for each page row, named after its number.
        for (int row = 0; row < SysConfig::RowCount; ++row)
            QTest::newRow(qPrintable(QString("row %1").arg(row))) << row;
    }
    void defaultThenCloseChangesNothing() {
        QFETCH(int, row);
        LumoCConfiguration* c = SettingsEnv::Config();
        c->GetCommonOption()->startWithLast = true;
        c->GetFileOption()->recordFolder = "/srv/records";
        c->GetPlaybackOption()->searchLocation = 1;
        c->GetVideoOption()->captureFormat = 1;
        c->GetAlarmOption()->alarms.push_back(LumoC::CustomizeAlarm{9, "Door", "/srv/door.wav"});
        c->GetToolBarOption()->previewButtons = {8};
        c->GetEmailOption()->smtpServer = "mail.example.com";
        // One non-default value is set in every record and each record is written, so every page's
        // stored values differ from its defaults.
        for (LumoC::OptionBase* o : std::initializer_list<LumoC::OptionBase*>{
                 c->GetCommonOption(), c->GetFileOption(), c->GetPlaybackOption(), c->GetVideoOption(),
                 c->GetAlarmOption(), c->GetToolBarOption(), c->GetEmailOption()})
            QCOMPARE(o->Write(), 0);
        const QByteArray before = env.IniBytes();

        SysConfig dialog(nullptr);
        dialog.show();
        Show(dialog, row);
        SysConfigPage* page = dialog.GetPage(row);
        // Default changes only what the page shows, so the unsaved-changes check now sees a
        // difference.
        dialog.OnRestore();
        QVERIFY2(page->CheckUnsaved(true), "the defaults differ from what is stored");
        // Clears what the check above logged, so only the notice raised by hiding is counted.
        env.ClearLog();
        dialog.hide();
        QCOMPARE(env.Notices().size(), 1);
        QVERIFY(env.Notices().first().startsWith("K2352_Unsaved|K2353_ChangesLost "));
        // After closing without a save, the file and every live record still hold the values
        // written above.
        QCOMPARE(env.IniBytes(), before);
        QCOMPARE(c->GetCommonOption()->startWithLast, true);
        QCOMPARE(c->GetFileOption()->recordFolder, QString("/srv/records"));
        QCOMPARE(c->GetPlaybackOption()->searchLocation, 1);
        QCOMPARE(c->GetVideoOption()->captureFormat, 1);
        QCOMPARE(c->GetAlarmOption()->alarms.size(), size_t(9));
        QCOMPARE(c->GetToolBarOption()->previewButtons, QList<int>{8});
        QCOMPARE(c->GetEmailOption()->smtpServer, std::string("mail.example.com"));
        // Shown again: the stored values, nothing to warn about.
        QVERIFY(!page->CheckUnsaved(true));

        // Default and Save: the defaults are stored.
        dialog.OnRestore();
        dialog.OnSave();
        QVERIFY(!page->CheckUnsaved(true));
        QVERIFY(env.IniBytes() != before);
    }

    // Default replaces what the page shows, the operator's edit included, with the defaults; the
    // live records and the file keep the stored values, and nothing else happens (no notice, no
    // commit) until Save, which stores exactly the defaults for the next start to read. Closing
    // without a save says, truly, that the defaults shown were not kept.
    void defaultIsKeptOnlyBySave_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QVariant>("edit");
        QTest::newRow("general") << int(SysConfig::RowCommon) << "openfullscreen" << QVariant(true);
        QTest::newRow("file") << int(SysConfig::RowFile) << "imgpath" << QVariant("/srv/edited");
        QTest::newRow("playback") << int(SysConfig::RowPlayback) << "wheresearch" << QVariant(1);
        QTest::newRow("video") << int(SysConfig::RowVideo) << "videoratio" << QVariant(1);
        // For the alarm table the edit goes to the name cell of model row 8, the stored Door
        // alarm.
        QTest::newRow("alarm sounds") << int(SysConfig::RowAlarm) << "tvAlarmOption" << QVariant("Gate");
        QTest::newRow("toolbar") << int(SysConfig::RowToolbar) << "TSnapshot" << QVariant(false);
        QTest::newRow("e-mail") << int(SysConfig::RowEmail) << "receiver3" << QVariant("ops@example.com");
    }
    void defaultIsKeptOnlyBySave() {
        QFETCH(int, row);
        QFETCH(QString, control);
        QFETCH(QVariant, edit);
        QStringList defaults;
        {
            // Nothing is stored yet when this dialog is built, so its page state is the defaults.
            // The block destroys it before any values are set.
            SysConfig fresh(nullptr);  // nothing stored yet: the pages show the defaults
            Show(fresh, row);
            defaults = PageState(fresh, row);
        }
        LumoCConfiguration* c = SettingsEnv::Config();
        c->GetCommonOption()->startWithLast = true;
        c->GetFileOption()->recordFolder = "/srv/records";
        c->GetPlaybackOption()->priorPlayTime = 60;
        c->GetVideoOption()->captureFormat = 1;
        c->GetAlarmOption()->alarms.push_back(LumoC::CustomizeAlarm{9, "Door", "/srv/door.wav"});
        c->GetToolBarOption()->previewButtons = {8};
        c->GetEmailOption()->smtpServer = "mail.example.com";
        SysConfig dialog(nullptr);
        // Writes every page's record, so `before` and `stored` hold the values set just above.
        for (int r = 0; r < SysConfig::RowCount; ++r) QCOMPARE(dialog.GetPage(r)->GetOption()->Write(), 0);
        const QByteArray before = env.IniBytes();
        const std::vector<QVariantMap> stored = AllFields(dialog);
        dialog.show();
        Show(dialog, row);
        const QStringList shownStored = PageState(dialog, row);
        // The stored values must show differently from the defaults, or the later comparisons
        // would prove nothing.
        QVERIFY(shownStored != defaults);
        // A table control is edited through its model item at row 8, column 1; any other control
        // is edited through SetControl.
        if (auto* view = qobject_cast<QAbstractItemView*>(Control(&dialog, control)))
            qobject_cast<QStandardItemModel*>(view->model())->item(8, 1)->setText(edit.toString());
        else
            SetControl(&dialog, control, edit);
        const QStringList edited = PageState(dialog, row);
        QVERIFY(edited != shownStored && edited != defaults);
        SysConfigPage* page = dialog.GetPage(row);

        ILumoCallback observer(nullptr, &RecordCommit);
        g_committed.clear();
        // Attaches the observer so every commit code reaches g_committed. The guard detaches it
        // when the function returns.
        QCOMPARE(AttachAppSignal(&observer, &ILumoCallback::OnSignal), 0);
        auto detach = qScopeGuard([&]() { DetachAppSignal(&observer, &ILumoCallback::OnSignal); });
        QSignalSpy saves(&dialog, &SysConfig::sigSave);
        env.ClearLog();
        // Default replaces the shown values, the edit included, with the defaults. It changes no
        // record and not the file, raises no notice, emits no sigSave, and commits nothing.
        dialog.OnRestore();
        QCOMPARE(PageState(dialog, row), defaults);
        QCOMPARE(AllFields(dialog), stored);
        QCOMPARE(env.IniBytes(), before);
        QCOMPARE(env.Notices(), QStringList());
        QCOMPARE(saves.count(), 0);
        QCOMPARE(g_committed, QList<int>());

        // Closed without a save: one notice, and the page shows the stored values again.
        dialog.hide();
        // Hiding raises a single notice that names this page's title key, and the page goes back
        // to showing the stored values.
        QCOMPARE(env.Notices(),
                 QStringList{QString("K2352_Unsaved|K2353_ChangesLost %1|1").arg(page->TitleKey())});
        QCOMPARE(PageState(dialog, row), shownStored);
        QCOMPARE(AllFields(dialog), stored);
        QCOMPARE(env.IniBytes(), before);

        // Default and Save: the next start reads the defaults; the other pages' records stay.
        dialog.show();
        dialog.OnRestore();
        env.ClearLog();
        // The save commits exactly one code, the shown page's own.
        dialog.OnSave();
        QCOMPARE(env.Notices(), QStringList{"K2354_Success|K2355_SaveSuccessfully|0"});
        QCOMPARE(g_committed, QList<int>{page->GetPageCode()});
        QVERIFY(!page->CheckUnsaved(true));
        env.ReloadFromFile();
        const std::vector<QVariantMap> next = AllFields(dialog);
        // After reloading, only the shown page's record equals a fresh default record; every other
        // page keeps its stored values.
        for (int r = 0; r < SysConfig::RowCount; ++r)
            QCOMPARE(next[size_t(r)], r == row ? Fields(*DefaultRecord(r)) : stored[size_t(r)]);
        SysConfig again(nullptr);
        Show(again, row);
        QCOMPARE(PageState(again, row), defaults);
    }

    void autostartFollowsTheSaveOnly() {
        SysConfig dialog(nullptr);
        dialog.show();
        Show(dialog, SysConfig::RowCommon);
        const QString entry = VantelUtility::AutoRunEntryPath();
        // The autostart entry path lies under env's xdg folder.
        QVERIFY(entry.startsWith(env.Path("xdg")));
        SetControl(&dialog, "runstartup", true);
        // The existing comment holds: hiding warns and stores nothing.
        dialog.hide();  // warns, stores nothing
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(env.Notices().size(), 1);
        // After hiding, the box shows the stored false again, so it is set once more before
        // saving.
        QCOMPARE(ControlState(&dialog, "runstartup").toBool(), false);
        SetControl(&dialog, "runstartup", true);
        dialog.OnSave();
        // Saving with the box checked creates the entry and stores AutoRun as true. Unchecking it
        // and saving removes the entry.
        QVERIFY(QFile::exists(entry));
        QCOMPARE(env.Stored("Common/AutoRun"), QString("true"));
        SetControl(&dialog, "runstartup", false);
        dialog.OnSave();
        QVERIFY(!QFile::exists(entry));
    }

    void systemAutostartWinsOverTheRecord() {
        QVERIFY(VantelUtility::AutoRunWithSystem(true));
        SettingsEnv::Config()->GetCommonOption()->autoRun = false;
        SysConfig dialog(nullptr);
        // With system autostart on, the box shows checked even though the record says false.
        QCOMPARE(ControlState(&dialog, "runstartup").toBool(), true);
        QVERIFY(VantelUtility::AutoRunWithSystem(false));
    }

    void folderChooserKeepsTheChosenPath_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("shown");
        QTest::newRow("record folder") << "videopathPb"
                                       << "/srv/a\\b"
                                       << "/srv/a\\b";
        QTest::newRow("click into the picture folder") << "imgpath"
                                                       << "/srv/pictures"
                                                       << "/srv/pictures";
        QTest::newRow("click into the record folder") << "videopath"
                                                      << "/srv/records"
                                                      << "/srv/records";
        // An empty answer from the chooser leaves the preset text "unchanged" in the field.
        QTest::newRow("cancelled") << "videopathPb"
                                   << ""
                                   << "unchanged";
    }
    void folderChooserKeepsTheChosenPath() {
        QFETCH(QString, control);
        QFETCH(QString, chosen);
        QFETCH(QString, shown);
        int calls = 0;
        // Counts the calls. It answers with `chosen` only for a folder chooser, which has an empty
        // filter and the folder caption key. Any other chooser gets "wrong chooser", which would
        // then show in the field.
        SysConfigPage::SetChooser([&](QWidget*, const QString& caption, const QString& filter) {
            ++calls;
            return filter.isEmpty() && caption == "K2056_SelectFilePath" ? chosen : QString("wrong chooser");
        });
        SysConfig dialog(nullptr);
        dialog.show();
        Show(dialog, SysConfig::RowFile);
        // Controls whose name starts with "video" fill videopath and the rest fill imgpath. So
        // clicking videopathPb writes into videopath.
        const QString field = control.startsWith("video") ? "videopath" : "imgpath";
        SetControl(&dialog, field, "unchanged");
        QWidget* w = qobject_cast<QWidget*>(Control(&dialog, control));
        // A path field announces the click as SignalClicked(), which the page listens to.
        std::unique_ptr<QSignalSpy> fieldClicks;
        // The click is spied on only when the clicked control is the path field itself.
        if (control == field) {
            fieldClicks = std::make_unique<QSignalSpy>(w, SIGNAL(SignalClicked()));
            QVERIFY(fieldClicks->isValid());
        }
        QTest::mouseClick(w, Qt::LeftButton);
        // Each click opens the chooser exactly once.
        QCOMPARE(calls, 1);
        if (fieldClicks) QCOMPARE(fieldClicks->count(), 1);
        QCOMPARE(ControlState(&dialog, field).toString(), shown);
    }
};

QTEST_MAIN(TestSettingsPages)
#include "tst_settingspages.moc"
