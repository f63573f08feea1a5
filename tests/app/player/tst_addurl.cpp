// The stream URL dialog: which URLs it takes, the history (order, clearing, languages) and that
// no password shows in it or lies readable by others in the settings file.
#include <QtTest>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include "shownastext.h"
#include "testsupport.h"

#include "VantelInfraAPI/testseams.h"
#include "VantelInfraAPI/vantelutility.h"
#include "dialogtesting.h"
#include "player/dialogs/addurl.h"
#include "player/playercontext.h"

namespace {

const QString kQuii = "quii://admin:482916@192.168.1.10:34567/mode=real&idc=1&ids=1";
const QString kRtspA = "rtsp://admin:secretA@10.0.0.1:554/mode=real&idc=1&ids=1";
const QString kRtspB = "rtsp://op:secretB@10.0.0.2:554/mode=real&idc=2&ids=1";
const QString kRtspC = "rtsp://10.0.0.3:554/mode=real&idc=3&ids=2";

QStringList& History() {
    return CPlayerContext::Instance()->settings.urlRecords;
}

QComboBox* Combo(QWidget* dialog) {
    return dialog->findChild<QComboBox*>("comboBoxUrl");
}

// Every text of the combo: its items' texts and tool tips and its input.
QStringList ComboTexts(QWidget* dialog) {
    QComboBox* combo = Combo(dialog);
    QStringList texts{combo->currentText()};
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i) << combo->itemData(i, Qt::ToolTipRole).toString();
    return texts;
}

QStringList ItemTexts(QWidget* dialog) {
    QStringList texts;
    for (int i = 0; i < Combo(dialog)->count(); ++i) texts << Combo(dialog)->itemText(i);
    return texts;
}

}  // namespace

class TestAddUrl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void urlForms_data();
    void urlForms();
    void masking_data();
    void masking();
    void historyShowsNoPassword();
    void historyToolTipsArePlainText_data();
    void historyToolTipsArePlainText();
    void historyOrder_data();
    void historyOrder();
    void maskedInputTakesTheStoredPassword_data();
    void maskedInputTakesTheStoredPassword();
    void clearItem_data();
    void clearItem();
    void enterTakesTheUrlLikeOk();
    void cancelKeepsTypedText();
    void copyButtons();
    void languageChangeKeepsInputAndHistory_data();
    void languageChangeKeepsInputAndHistory();
    void settingsFileIsTheOwnersOnly();
    void languages_data();
    void languages();

private:
    // Presses Ok with text typed in: the URL handed on (empty when none), the tips shown.
    QString PressOk(AddUrl& dialog, QStringList* tips);

    QTemporaryDir m_dir;
    QString m_log;
};

void TestAddUrl::init() {
    m_log = m_dir.filePath(QString("ui-%1-%2.log").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
    QFile::remove(m_log);
    INFRA::TestSeams::SetUiLogPath(m_log);
    INFRA::TestSeams::SetScriptedReply("ok");
    History().clear();
}

QString TestAddUrl::PressOk(AddUrl& dialog, QStringList* tips) {
    QString handed;
    const auto connection = connect(&dialog, &AddUrl::onAddUrl, this,
                                    [&handed](void* url) { handed = *static_cast<QString*>(url); });
    StandardButton(&dialog, QDialogButtonBox::Ok)->click();
    disconnect(connection);
    QFile file(m_log);
    if (tips && file.open(QIODevice::ReadOnly)) {
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n'))
            if (!line.isEmpty()) *tips << line.section('\t', 2, 2);
    }
    return handed;
}

// Any text but an empty one is taken and handed on as typed, spaces and all: whether it plays is
// for the play list to find out. Only an empty input is refused.
void TestAddUrl::urlForms_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("tip");  // empty: accepted
    QTest::newRow("quii example") << kQuii << "";
    QTest::newRow("rtsp with account") << kRtspA << "";
    QTest::newRow("rtsp without account") << kRtspC << "";
    QTest::newRow("spaces around are kept") << "  " + kRtspC + " " << "";
    QTest::newRow("rtsp without host") << "rtsp:///live" << "";
    QTest::newRow("http") << "http://10.0.0.3/x" << "";
    QTest::newRow("no scheme") << "10.0.0.3:554/live" << "";
    QTest::newRow("quii without port") << "quii://admin:1@10.0.0.3/mode=real&idc=1&ids=1" << "";
    QTest::newRow("empty") << "" << "enter_valid_url";
    QTest::newRow("only spaces") << "   " << "";
}

void TestAddUrl::urlForms() {
    QFETCH(QString, typed);
    QFETCH(QString, tip);
    History() = QStringList{kRtspB};
    AddUrl dialog;
    dialog.show();
    Combo(&dialog)->setCurrentText(typed);
    QStringList tips;
    const QString handed = PressOk(dialog, &tips);
    if (tip.isEmpty()) {
        QCOMPARE(handed, typed);
        QVERIFY(tips.isEmpty());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(History(), (QStringList{typed, kRtspB}));
    } else {
        QCOMPARE(handed, QString());
        QCOMPARE(tips, QStringList{tip});
        QVERIFY(dialog.isVisible());
        QCOMPARE(History(), QStringList{kRtspB});
        QCOMPARE(Combo(&dialog)->currentText(), typed);  // left for another try
    }
}

void TestAddUrl::masking_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::newRow("rtsp") << kRtspA << "rtsp://admin:****@10.0.0.1:554/mode=real&idc=1&ids=1";
    QTest::newRow("quii") << kQuii << "quii://admin:****@192.168.1.10:34567/mode=real&idc=1&ids=1";
    QTest::newRow("encoded @ in the password") << "rtsp://u:p%40ss@h/mode=real&idc=1&ids=1"
                                               << "rtsp://u:****@h/mode=real&idc=1&ids=1";
    QTest::newRow("@ in the query") << "rtsp://u:pw@h/mode=real&idc=1&ids=1?a=@b"
                                    << "rtsp://u:****@h/mode=real&idc=1&ids=1?a=@b";
    QTest::newRow("no password") << "rtsp://admin@h/mode=real&idc=1&ids=1"
                                 << "rtsp://admin@h/mode=real&idc=1&ids=1";
    QTest::newRow("no account") << kRtspC << kRtspC;
    QTest::newRow("@ in the path only") << "rtsp://h:554/a@b/mode=real&idc=1&ids=1"
                                        << "rtsp://h:554/a@b/mode=real&idc=1&ids=1";
    QTest::newRow("empty password") << "rtsp://u:@h/mode=real&idc=1&ids=1"
                                    << "rtsp://u:****@h/mode=real&idc=1&ids=1";
    QTest::newRow("not a URL") << "abc" << "abc";
}

void TestAddUrl::masking() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(AddUrl::MaskPassword(url), shown);
}

// The history lists the URLs masked; choosing one hands on the whole URL and moves nothing.
void TestAddUrl::historyShowsNoPassword() {
    History() = QStringList{kRtspA, kRtspB, kQuii};
    AddUrl dialog;
    dialog.show();
    QCOMPARE(Combo(&dialog)->count(), 4);
    for (const QString& text : ComboTexts(&dialog))
        for (const char* secret : {"secretA", "secretB", "482916@"}) QVERIFY2(!text.contains(secret), qPrintable(text));
    QCOMPARE(Combo(&dialog)->currentText(), AddUrl::MaskPassword(kRtspA));
    QCOMPARE(vt::ShownToolTip(Combo(&dialog)->itemData(1, Qt::ToolTipRole).toString()), AddUrl::MaskPassword(kRtspB));
    Combo(&dialog)->setCurrentIndex(1);
    QCOMPARE(Combo(&dialog)->currentText(), AddUrl::MaskPassword(kRtspB));
    QStringList tips;
    QCOMPARE(PressOk(dialog, &tips), kRtspB);
    QVERIFY(tips.isEmpty());
    QCOMPARE(History(), (QStringList{kRtspA, kRtspB, kQuii}));
    // A URL typed whole is shown masked once taken.
    dialog.show();
    Combo(&dialog)->setCurrentText("rtsp://new:topsecret@10.0.0.9:554/mode=real&idc=1&ids=1");
    QCOMPARE(PressOk(dialog, &tips), QString("rtsp://new:topsecret@10.0.0.9:554/mode=real&idc=1&ids=1"));
    for (const QString& text : ComboTexts(&dialog)) QVERIFY2(!text.contains("topsecret"), qPrintable(text));
}

// An URL already listed keeps its place; a new one goes to the top; the clear item stays last.
// A history URL's tool tip reads as the URL (masked), those listed at the start and one added by
// Ok alike: a URL is never markup.
void TestAddUrl::historyToolTipsArePlainText_data() {
    vt::AddNameRows();
}

void TestAddUrl::historyToolTipsArePlainText() {
    QFETCH(QString, text);
    const QString listed = "rtsp://admin:secretA@10.0.0.1:554/" + text;
    const QString added = "rtsp://10.0.0.2/" + text;
    History() = QStringList{listed};
    AddUrl dialog;
    dialog.show();
    Combo(&dialog)->setCurrentText(added);
    QCOMPARE(PressOk(dialog, nullptr), added);
    QCOMPARE(ItemTexts(&dialog), (QStringList{added, AddUrl::MaskPassword(listed), "url_clear"}));
    for (int row = 0; row < 2; ++row) {
        const QString tip = Combo(&dialog)->itemData(row, Qt::ToolTipRole).toString();
        QCOMPARE(vt::ShownToolTip(tip), Combo(&dialog)->itemText(row));
        QCOMPARE(tip, PlainToolTip(Combo(&dialog)->itemText(row)));
    }
}

void TestAddUrl::historyOrder_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("first again") << kRtspA << QStringList{kRtspA, kRtspB};
    QTest::newRow("second again") << kRtspB << QStringList{kRtspA, kRtspB};
    QTest::newRow("new") << kRtspC << QStringList{kRtspC, kRtspA, kRtspB};
}

void TestAddUrl::historyOrder() {
    QFETCH(QString, typed);
    QFETCH(QStringList, after);
    History() = QStringList{kRtspA, kRtspB};
    AddUrl dialog;
    dialog.show();
    Combo(&dialog)->setCurrentText(typed);
    QCOMPARE(PressOk(dialog, nullptr), typed);
    QCOMPARE(History(), after);
    QStringList shown;
    for (const QString& url : after) shown << AddUrl::MaskPassword(url);
    QCOMPARE(ItemTexts(&dialog), shown << "url_clear");
}

// "****" in the input stands for the stored password of the same user, host and port; with no
// such URL in the history the text is handed on as typed.
void TestAddUrl::maskedInputTakesTheStoredPassword_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("handed");
    QTest::newRow("chosen as it is") << AddUrl::MaskPassword(kRtspA) << kRtspA;
    QTest::newRow("another channel of the same camera")
        << "rtsp://admin:****@10.0.0.1:554/mode=real&idc=2&ids=1"
        << "rtsp://admin:secretA@10.0.0.1:554/mode=real&idc=2&ids=1";
    QTest::newRow("another camera") << "rtsp://admin:****@10.0.0.7:554/mode=real&idc=1&ids=1"
                                    << "rtsp://admin:****@10.0.0.7:554/mode=real&idc=1&ids=1";
    QTest::newRow("another user") << "rtsp://root:****@10.0.0.1:554/mode=real&idc=1&ids=1"
                                  << "rtsp://root:****@10.0.0.1:554/mode=real&idc=1&ids=1";
}

void TestAddUrl::maskedInputTakesTheStoredPassword() {
    QFETCH(QString, typed);
    QFETCH(QString, handed);
    History() = QStringList{kRtspB, kRtspA};
    AddUrl dialog;
    dialog.show();
    Combo(&dialog)->setCurrentText(typed);
    QStringList tips;
    QCOMPARE(PressOk(dialog, &tips), handed);
    QVERIFY(tips.isEmpty());
    QCOMPARE(History().count(handed), 1);
}

void TestAddUrl::clearItem_data() {
    QTest::addColumn<QStringList>("history");
    QTest::newRow("with a history") << QStringList{kRtspA, kRtspB};
    QTest::newRow("without") << QStringList();
}

void TestAddUrl::clearItem() {
    QFETCH(QStringList, history);
    History() = history;
    AddUrl dialog;
    dialog.show();
    QCOMPARE(Combo(&dialog)->currentText(), history.isEmpty() ? kQuii : AddUrl::MaskPassword(kRtspA));
    // Chosen from the list: the combo first puts the item's text into the input.
    Combo(&dialog)->setCurrentIndex(Combo(&dialog)->count() - 1);
    if (history.isEmpty()) Combo(&dialog)->setCurrentText("url_clear");
    QCOMPARE(Combo(&dialog)->currentText(), QString());
    QCOMPARE(ItemTexts(&dialog), QStringList{"url_clear"});
    QCOMPARE(vt::ShownToolTip(Combo(&dialog)->itemData(0, Qt::ToolTipRole).toString()), QString("url_clear"));
    QVERIFY(History().isEmpty());
    // Ok on the emptied input is refused; a new URL then starts the history anew.
    QStringList tips;
    QCOMPARE(PressOk(dialog, &tips), QString());
    QCOMPARE(tips, QStringList{"enter_valid_url"});
    Combo(&dialog)->setCurrentText(kRtspC);
    QCOMPARE(PressOk(dialog, nullptr), kRtspC);
    QCOMPARE(History(), QStringList{kRtspC});
    QCOMPARE(ItemTexts(&dialog), (QStringList{kRtspC, "url_clear"}));
}

// Enter in the input is Ok: the URL goes through the same checks and shows masked.
void TestAddUrl::enterTakesTheUrlLikeOk() {
    History() = QStringList{kRtspB};
    AddUrl dialog;
    QSignalSpy added(&dialog, &AddUrl::onAddUrl);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* input = Combo(&dialog)->lineEdit();
    input->clear();
    QTest::keyClicks(input, kRtspA);
    QTest::keyClick(input, Qt::Key_Return);
    QCOMPARE(added.count(), 1);
    QCOMPARE(History(), (QStringList{kRtspA, kRtspB}));
    QCOMPARE(ItemTexts(&dialog),
             (QStringList{AddUrl::MaskPassword(kRtspA), AddUrl::MaskPassword(kRtspB), "url_clear"}));
    for (const QString& text : ComboTexts(&dialog)) QVERIFY2(!text.contains("secretA"), qPrintable(text));
}

void TestAddUrl::cancelKeepsTypedText() {
    History() = QStringList{kRtspA};
    AddUrl dialog;
    QSignalSpy added(&dialog, &AddUrl::onAddUrl);
    dialog.show();
    Combo(&dialog)->setCurrentText("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1");
    StandardButton(&dialog, QDialogButtonBox::Cancel)->click();
    QVERIFY(!dialog.isVisible());
    dialog.show();
    QCOMPARE(Combo(&dialog)->currentText(), QString("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1"));
    dialog.findChild<QPushButton*>("btnClose")->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(added.count(), 0);
    QCOMPARE(History(), QStringList{kRtspA});
}

// The copy buttons put their example into the input; they show a picture of the skin, no text.
void TestAddUrl::copyButtons() {
    AddUrl dialog;
    dialog.findChild<QPushButton*>("btnCopy2")->click();
    QCOMPARE(Combo(&dialog)->currentText(), QString("rtsp://admin:482916@192.168.1.10:554/mode=real&idc=1&ids=1"));
    QCOMPARE(dialog.findChild<QLabel*>("labelUrlExample1")->text(), kQuii);
    dialog.findChild<QPushButton*>("btnCopy1")->click();
    QCOMPARE(Combo(&dialog)->currentText(), kQuii);
    for (const char* name : {"btnCopy1", "btnCopy2"}) QCOMPARE(dialog.findChild<QPushButton*>(name)->text(), QString());
}

// A language change re-translates the clear item; it neither takes that for a choice of the clear
// item nor touches the input, even when the clear item is the combo's current one.
void TestAddUrl::languageChangeKeepsInputAndHistory_data() {
    QTest::addColumn<QStringList>("history");
    QTest::newRow("with a history") << QStringList{kRtspA};
    QTest::newRow("without (the clear item is current)") << QStringList();
}

void TestAddUrl::languageChangeKeepsInputAndHistory() {
    QFETCH(QStringList, history);
    History() = history;
    AddUrl dialog;
    dialog.show();
    Combo(&dialog)->setCurrentText("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1");
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    QTRY_COMPARE(dialog.findChild<QLabel*>("labelTittle")->text(), QString("AddUrl:add_URL"));
    QCOMPARE(Combo(&dialog)->itemText(Combo(&dialog)->count() - 1), QString("AddUrl:url_clear"));
    QCOMPARE(Combo(&dialog)->count(), history.size() + 1);
    QCOMPARE(Combo(&dialog)->currentText(), QString("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1"));
    QCOMPARE(History(), history);
    QCOMPARE(dialog.findChild<QLabel*>("labelUrlExampleDesc")->text(),
             QString("AddUrl:protocol://AddUrl:username:AddUrl:password@AddUrl:ip:AddUrl:port/mode=real&idc="
                     "AddUrl:channel&ids=AddUrl:stream"));
    QCOMPARE(StandardButton(&dialog, QDialogButtonBox::Cancel)->text(), QString("AddUrl:Cancel"));
    QCoreApplication::removeTranslator(&translator);
    QTRY_COMPARE(dialog.findChild<QLabel*>("labelTittle")->text(), QString("add_URL"));
    QCOMPARE(Combo(&dialog)->currentText(), QString("rtsp://10.0.0.5:554/mode=real&idc=1&ids=1"));
    QCOMPARE(History(), history);
}

// The history is written with the settings into a file that only its owner can read, an existing
// file that others could read included.
void TestAddUrl::settingsFileIsTheOwnersOnly() {
    CPlayerContext context(m_dir.filePath("app"), m_dir.filePath("config"), m_dir.filePath("data"));
    context.settings.urlRecords = QStringList{kRtspA};
    QVERIFY(QDir().mkpath(m_dir.filePath("config")));
    QFile old(context.settingsPath);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                               QFileDevice::ReadOther));
    QString error;
    QVERIFY2(context.SaveConfig(nullptr, &error), qPrintable(error));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions mode = QFileInfo(context.settingsPath).permissions();
    QCOMPARE(mode & others, QFileDevice::Permissions());
    QVERIFY(mode & QFileDevice::ReadOwner);
    QVERIFY(mode & QFileDevice::WriteOwner);
    PlayerSettings read;
    QVERIFY2(ReadSettings(context.settingsPath, &read, &error), qPrintable(error));
    QCOMPARE(read.urlRecords, QStringList{kRtspA});  // stored whole
}

void TestAddUrl::languages_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("clear");
    QTest::newRow("English") << 0 << "Add URL" << "Clear the history";
    QTest::newRow("Chinese") << 1 << QString::fromUtf8("添加URL") << QString::fromUtf8("清除历史记录");
}

void TestAddUrl::languages() {
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(QString, clear);
    VT_REQUIRE(LoadShippedLanguage(language), "VANTEL_BIN_DIR is not set");
    History() = QStringList{kRtspA};
    AddUrl dialog;
    QCOMPARE(dialog.findChild<QLabel*>("labelTittle")->text(), title);
    QCOMPARE(Combo(&dialog)->itemText(1), clear);
    QCOMPARE(FirstUntranslated(&dialog), QString());
    // Choosing the translated clear item clears.
    Combo(&dialog)->setCurrentIndex(1);
    QVERIFY(History().isEmpty());
    QVERIFY(LoadShippedLanguage(0));
}

QTEST_MAIN(TestAddUrl)
#include "tst_addurl.moc"
