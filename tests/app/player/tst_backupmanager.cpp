// The backup list window: its tabs, empty tables, headings and texts in both languages.
#include <QtTest>
#include "testsupport.h"

#include "dialogtesting.h"
#include "player/dialogs/backupmanager.h"

namespace {

// Returns the header texts of the named table's columns, left to right; it expects the table and
// every header item to exist.
QStringList Headers(QWidget* dialog, const char* table) {
    auto* t = dialog->findChild<QTableWidget*>(table);
    QStringList texts;
    for (int i = 0; i < t->columnCount(); ++i) texts << t->horizontalHeaderItem(i)->text();
    return texts;
}

}  // namespace

// Checks the backup dialog's layout on construction, what its buttons do on empty tables, and how
// its texts follow a language change or a shipped language.
class TestBackupManager : public QObject {
    Q_OBJECT
private slots:
    void opensOnFinishedBackups();
    void buttonsChangeNothingAndCloseHides();
    void languageChangeRetranslatesEverything();
    void languages_data();
    void languages();
};

void TestBackupManager::opensOnFinishedBackups() {
    BackupManager dialog;
    auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
    QCOMPARE(tabs->tabPosition(), QTabWidget::West);
    QCOMPARE(tabs->currentWidget()->objectName(), QString("tabDone"));
    // Masking with kWindowFlags checks that all of its bits are set, while the dialog may carry
    // extra flags.
    QCOMPARE(dialog.windowFlags() & PlayerDialog::kWindowFlags, PlayerDialog::kWindowFlags);
    QCOMPARE(Headers(&dialog, "tableWidgetIng"), (QStringList{"name", "time", "size", "progress"}));
    QCOMPARE(Headers(&dialog, "tableWidgetDone"), (QStringList{"name", "time", "size", "result"}));
    // Both tables start with no rows and share the same widths for their first two columns.
    for (const char* name : {"tableWidgetIng", "tableWidgetDone"}) {
        auto* table = dialog.findChild<QTableWidget*>(name);
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(table->columnWidth(0), 300);
        QCOMPARE(table->columnWidth(1), 160);
    }
    auto* ing = dialog.findChild<QTableWidget*>("tableWidgetIng");
    QCOMPARE(ing->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(ing->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!ing->horizontalHeader()->sectionsClickable());
}

void TestBackupManager::buttonsChangeNothingAndCloseHides() {
    BackupManager dialog;
    dialog.show();
    // The dialog is shown first so that the visibility checks mean something; with no rows, these
    // three buttons must leave the dialog open and the table empty.
    for (const char* name : {"btnDelete", "btnOpenSrc", "btnClear"}) dialog.findChild<QPushButton*>(name)->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.findChild<QTableWidget*>("tableWidgetDone")->rowCount(), 0);
    dialog.findChild<QPushButton*>("btnClose")->click();
    QVERIFY(!dialog.isVisible());
}

// A language change re-translates the headers but "size"; the title, the buttons and the tabs
// keep the form's own texts.
void TestBackupManager::languageChangeRetranslatesEverything() {
    BackupManager dialog;
    MarkingTranslator translator;
    // Installing a translator posts a LanguageChange event, so the headers change only once the
    // event loop runs; QTRY_COMPARE spins the loop until they do.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The "BackupManager:" prefix shows which headers were translated under that context; "size"
    // stays bare.
    QTRY_COMPARE(Headers(&dialog, "tableWidgetDone"),
                 (QStringList{"BackupManager:name", "BackupManager:time", "size", "BackupManager:result"}));
    QCOMPARE(Headers(&dialog, "tableWidgetIng"),
             (QStringList{"BackupManager:name", "BackupManager:time", "size", "BackupManager:progress"}));
    QCOMPARE(dialog.findChild<QLabel*>("labelTittle")->text(), QString("TextLabel"));
    QCOMPARE(dialog.findChild<QPushButton*>("btnOpenSrc")->text(), QString("PushButton"));
    QCOMPARE(dialog.findChild<QTabWidget*>("tabWidget")->tabText(0), QString("Tab 1"));
    // Removing the translator posts another language change, so the headers return to their
    // untranslated texts.
    QCoreApplication::removeTranslator(&translator);
    QTRY_COMPARE(Headers(&dialog, "tableWidgetDone"), (QStringList{"name", "time", "size", "result"}));
}

// The headers in each language; the form's texts, which nothing translates, stay as they are.
void TestBackupManager::languages_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QStringList>("headers");  // of the finished table
    QTest::newRow("English") << 0 << QStringList{"Name", "Time", "size", "Result"};
    // Splitting on spaces gives the four headers, with "size" left untranslated as in English.
    QTest::newRow("Chinese") << 1 << QString::fromUtf8("名称 时间 size 结果").split(' ');
}

void TestBackupManager::languages() {
    QFETCH(int, language);
    QFETCH(QStringList, headers);
    VT_REQUIRE(LoadShippedLanguage(language), "VANTEL_BIN_DIR is not set");
    // The dialog is built after the language is loaded, so its headers come out translated at
    // construction.
    BackupManager dialog;
    QCOMPARE(Headers(&dialog, "tableWidgetDone"), headers);
    auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
    QCOMPARE((QStringList{dialog.findChild<QLabel*>("labelTittle")->text(),
                          dialog.findChild<QPushButton*>("btnDelete")->text(), tabs->tabText(0), tabs->tabText(1)}),
             (QStringList{"TextLabel", "PushButton", "Tab 1", "Tab 2"}));
    // Loads language 0 again so that the next row starts from English.
    QVERIFY(LoadShippedLanguage(0));
}

QTEST_MAIN(TestBackupManager)
#include "tst_backupmanager.moc"
