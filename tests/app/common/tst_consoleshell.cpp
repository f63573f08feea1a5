// The console shell's pure parts: style sheets, run-time text, the port setting, languages, the
// stop command, and the default route.
#include <QtTest>
#include <QtWidgets>
#include <sys/mman.h>
#include <unistd.h>

#include "VantelInfraAPI/customization.h"
#include "VantelInfraAPI/testseams.h"
#include "VantelInfraAPI/vantelutility.h"
#include "consolehost.h"
#include "consoleshell.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same to callers; shippedSheetHasNoUnknownKeys turns that into a failure with its emptiness
// check.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates any missing parent folders first and truncates, so rerunning a row or rewriting the same
// path always starts from exactly the given bytes.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Two pages, the second one unreadable: bytes put at the end of the first page cannot be read past.
struct GuardedBlock {
    // Start of the two-page mapping; the first page is readable and writable, the second is not.
    char* base = nullptr;
    size_t page = 0;
    // Maps two pages at once so they are adjacent, then closes the second, leaving any access to
    // base + page or beyond to fault.
    GuardedBlock() {
        // The page size comes from the system rather than a constant, so the guard lines up with
        // real page boundaries.
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<char*>(p);
        // Only the second page is closed; the first keeps the read and write rights that endBlock
        // needs for its copy.
        mprotect(base + page, page, PROT_NONE);
    }
    // Unmaps both pages together, matching the single two-page mapping.
    ~GuardedBlock() { munmap(base, 2 * page); }
    // Places the bytes so that their last byte is the last readable one: with a 4096-byte page and
    // a 7-byte block the copy starts at base + 4089. The block must not be larger than a page; the
    // biggest used here is 1024 bytes.
    char* endBlock(const QByteArray& bytes) {
        char* at = base + page - bytes.size();
        memcpy(at, bytes.constData(), static_cast<size_t>(bytes.size()));
        return at;
    }
};

// The route table's header line followed by %1, which defaultRoute fills with a row's lines; the
// "header only" row leaves just this header.
const char* kRoute =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "%1";

}  // namespace

// All test functions share one temporary folder, m_dir; rows that write files build their names
// from the data tag so rows never overwrite each other.
class TestConsoleShell : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Runs once before every other slot, so each test below already sees this scope.
    void initTestCase() {
        // This run's own stop channels: other runs of the suite on the machine have theirs.
        qputenv("VANTEL_INSTANCE_SCOPE", QByteArray("tst_consoleshell-") + QByteArray::number(getpid()));
    }

    // Placeholders are whole #Key# runs; a known key is replaced by the colour's lower-case hex
    // name, anything else is left exactly as written.
    void styleSheet_data() {
        QTest::addColumn<QString>("defaultQss");
        QTest::addColumn<QString>("pictureQss");
        QTest::addColumn<QString>("expected");
        // Every occurrence is replaced, not only the first on a line: TextColor, built from 0x26,
        // 0x2b, 0x33, becomes #262b33 three times.
        QTest::newRow("known key, several on one line")
            << "QLabel { color: #TextColor#; border: 1px solid #TextColor#; } QPushButton { color: "
               "#TextColor#; }"
            << ""
            << "QLabel { color: #262b33; border: 1px solid #262b33; } QPushButton { color: #262b33; }";
        QTest::newRow("several keys and lines")
            << "a { color: #MainColor#; }\nb { background: #PanelColor#; }\n"
            << ""
            << "a { color: #1f6fb2; }\nb { background: #ffffff; }\n";
        QTest::newRow("unknown key kept") << "a { color: #NoSuchColor#; }"
                                          << ""
                                          << "a { color: #NoSuchColor#; }";
        QTest::newRow("keys are case-sensitive") << "a { color: #textcolor#; }"
                                                 << ""
                                                 << "a { color: #textcolor#; }";
        // The selector's leading # is followed by text that is not a known key, so only
        // #TitleColor# changes, to #232a34.
        QTest::newRow("selectors with number signs untouched")
            << "#InfraTitleBar { background: #TitleColor#; }"
            << ""
            << "#InfraTitleBar { background: #232a34; }";
        // The picture sheet follows the filled default sheet directly, relying on the default's
        // own trailing newline, and its #MainColor# is not substituted.
        QTest::newRow("picture sheet appended last, unchanged")
            << "a { color: #MainColor#; }\n"
            << "#BtnMaximize { image: url(#MainColor#.png); }"
            << "a { color: #1f6fb2; }\n#BtnMaximize { image: url(#MainColor#.png); }";
        // With an empty default sheet the result is the picture sheet alone, with nothing added in
        // front.
        QTest::newRow("no default sheet") << ""
                                          << "p {}"
                                          << "p {}";
    }
    void styleSheet() {
        QFETCH(QString, defaultQss);
        QFETCH(QString, pictureQss);
        QFETCH(QString, expected);
        // Four keys are known here; PanelColor uses Qt::white, which the expected text shows as
        // #ffffff.
        QMap<QString, QColor> colors;
        colors.insert(QStringLiteral("TextColor"), QColor(0x26, 0x2b, 0x33));
        colors.insert(QStringLiteral("MainColor"), QColor(0x1f, 0x6f, 0xb2));
        colors.insert(QStringLiteral("PanelColor"), QColor(Qt::white));
        colors.insert(QStringLiteral("TitleColor"), QColor(0x23, 0x2a, 0x34));
        QCOMPARE(ConsoleShell::BuildStyleSheet(defaultQss, pictureQss, colors), expected);
    }

    // Every colour key of the shipped default sheet is one the customisation knows.
    void shippedSheetHasNoUnknownKeys() {
        // The sheet is read from the source tree named by VANTEL_SOURCE_DIR; if that is unset or
        // wrong, readFile returns empty and the next check fails instead of passing with nothing
        // to scan.
        const QString path = qEnvironmentVariable("VANTEL_SOURCE_DIR") +
                             QStringLiteral("/resources/KestoServer/qss/default.qss");
        const QString text = QString::fromUtf8(readFile(path));
        QVERIFY(!text.isEmpty());
        const QString filled = ConsoleShell::SubstituteColors(text, INFRA::Customization::GetUxColor());
        // Anything still shaped like #SomethingColor# after substitution is a key the
        // customisation lacks; the failure message shows the first one found.
        QRegularExpression placeholder(QStringLiteral("#[A-Za-z]+Color#"));
        QVERIFY2(!placeholder.match(filled).hasMatch(), qPrintable(placeholder.match(filled).captured()));
    }

    // Whole seconds only, with days as a count plus the translated day word in front of hh:mm:ss;
    // 90061000 ms is 86400000 (1 day) + 3600000 (1 h) + 60000 (1 min) + 1000 (1 s), giving "1
    // <day> 01:01:01".
    void runTime_data() {
        QTest::addColumn<quint64>("ms");
        QTest::addColumn<QString>("text");
        // The day word is translated with whatever translator is installed when the data is built,
        // so the expected text follows the current language.
        const QString day = QObject::tr("K6590_Day");
        QTest::newRow("zero") << quint64(0) << "00:00:00";
        QTest::newRow("first tick") << quint64(1000) << "00:00:01";
        QTest::newRow("59 s") << quint64(59000) << "00:00:59";
        // 999 ms is below a second and is dropped, not rounded up.
        QTest::newRow("below a second") << quint64(999) << "00:00:00";
        QTest::newRow("last second of a day") << quint64(86399999) << "23:59:59";
        QTest::newRow("one day") << quint64(86400000) << QStringLiteral("1 %1 00:00:00").arg(day);
        QTest::newRow("1d 1h 1m 1s") << quint64(90061000) << QStringLiteral("1 %1 01:01:01").arg(day);
        // 400 days is 34560000000 ms, beyond 32 bits, so the sum is built in 64-bit arithmetic to
        // test large values.
        QTest::newRow("a long run") << quint64(400) * 86400000ULL + 3600000ULL
                                    << QStringLiteral("400 %1 01:00:00").arg(day);
    }
    void runTime() {
        QFETCH(quint64, ms);
        QFETCH(QString, text);
        QCOMPARE(ConsoleShell::FormatRunTime(ms), text);
    }

    // Only a whole decimal number from 1 to 65535 is kept; anything else yields the fallback 8431
    // and marks the file repaired.
    void portSetting_data() {
        QTest::addColumn<QByteArray>("ini");  // "-": no port line at all
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("repaired");
        QTest::newRow("absent") << QByteArray("-") << 8431 << true;
        QTest::newRow("not a number") << QByteArray("abc") << 8431 << true;
        QTest::newRow("empty") << QByteArray("") << 8431 << true;
        QTest::newRow("zero") << QByteArray("0") << 8431 << true;
        QTest::newRow("negative") << QByteArray("-5") << 8431 << true;
        QTest::newRow("lowest port") << QByteArray("1") << 1 << false;
        QTest::newRow("default") << QByteArray("8431") << 8431 << false;
        QTest::newRow("32767") << QByteArray("32767") << 32767 << false;
        QTest::newRow("40000 is a valid port") << QByteArray("40000") << 40000 << false;
        QTest::newRow("highest port") << QByteArray("65535") << 65535 << false;
        QTest::newRow("one above") << QByteArray("65536") << 8431 << true;
        // 74967 - 65536 = 9431, so a value cut to 16 bits would read as 9431; the row requires the
        // fallback instead.
        QTest::newRow("far above, not its low bits") << QByteArray("74967") << 8431 << true;
        QTest::newRow("a list") << QByteArray("80,81") << 8431 << true;
        QTest::newRow("fraction") << QByteArray("80.5") << 8431 << true;
    }
    // Each row writes its own ini, named after the data tag with spaces turned into underscores.
    void portSetting() {
        QFETCH(QByteArray, ini);
        QFETCH(int, port);
        QFETCH(bool, repaired);
        const QString file =
            m_dir.filePath(QStringLiteral("port-%1.ini").arg(QTest::currentDataTag()).replace(' ', '_'));
        // Besides the port line the file holds another key and a [skin] group, so a repair can be
        // checked for keeping them.
        const QByteArray before =
            (ini == "-" ? QByteArray() : "port=" + ini + "\n") + "HDDFull=1\n\n[skin]\nlanguage=Chinese\n";
        writeFile(file, before);
        // Starts from the opposite of the expected flag, so the later comparison passes only if
        // ReadPortSetting actually sets it.
        bool wasRepaired = !repaired;
        QCOMPARE(int(ConsoleShell::ReadPortSetting(file, QStringLiteral("port"), 8431, &wasRepaired)), port);
        QCOMPARE(wasRepaired, repaired);
        const QByteArray after = readFile(file);
        if (!repaired) {
            QCOMPARE(after, before);  // a valid port is never rewritten
        } else {
            // A repair writes the fallback back into the file as port=8431.
            QVERIFY2(after.contains("port=8431\n"), after.constData());
            // The other settings survive the repair.
            QVERIFY(after.contains("HDDFull=1"));
            QVERIFY(after.contains("language=Chinese"));
        }
    }

    // Surrounding blanks are accepted; zero, values above 65535, a hex prefix and empty text are
    // rejected.
    void parsePort_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("port");
        QTest::newRow("plain") << "8080" << true << 8080;
        QTest::newRow("blanks") << " 9000 " << true << 9000;
        QTest::newRow("zero") << "0" << false << 0;
        QTest::newRow("too big") << "70000" << false << 0;
        QTest::newRow("hex") << "0x50" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }
    void parsePort() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, port);
        quint16 p = 0;
        QCOMPARE(ConsoleShell::ParsePort(text, &p), ok);
        // The output value is checked only when parsing succeeds; on failure only the return value
        // counts.
        if (ok) QCOMPARE(int(p), port);
    }

    // The offered languages and the one selected at start. Each row: languages.ini's body, the
    // files in ./Languages, the stored key, the names offered (in any order), and the name that
    // must be selected (empty: none matches, the first item stays).
    void languages_data() {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("selected");
        // "Empty" has a key but no name, and "Spare" has a name but no file in the first row.
        const QByteArray ini = "[Languages]\nEnglish=English\nChinese=简体中文\nDeutsch=Deutsch\nEmpty=\nSpare=Spare\n";
        // Files with a name (the subfolder's too); not the unnamed, unlisted or languages.ini
        // itself; "Spare" has a name but no file.
        QTest::newRow("folder and subfolder")
            << ini << QStringList{"English.qm", "Chinese.qm", "Empty.qm", "Unlisted.qm", "more/Deutsch.qm", "nothing/"}
            << "Deutsch" << QStringList{"Deutsch", "English", "简体中文"} << "Deutsch";
        // The same language in the folder and in a subfolder is offered twice; the last one
        // listed is selected.
        QTest::newRow("one file twice")
            << ini << QStringList{"English.qm", "Chinese.qm", "old/Chinese.qm", "Deutsch.qm"} << "Chinese"
            << QStringList{"Deutsch", "English", "简体中文", "简体中文"} << "简体中文";
        // Two keys showing one name: both files are offered under it.
        QTest::newRow("two keys, one name")
            << QByteArray("[Languages]\nEnglish=English\nChinese=简体中文\nChineseSG=简体中文\n")
            << QStringList{"ChineseSG.qm", "English.qm", "Chinese.qm"} << "ChineseSG"
            << QStringList{"English", "简体中文", "简体中文"} << "简体中文";
        // The stored key's language has no file, so nothing matches and the expected index is 0.
        QTest::newRow("stored language not offered")
            << ini << QStringList{"English.qm", "Chinese.qm"} << "Spare" << QStringList{"English", "简体中文"}
            << "";
        // With no stored key the language counts as English, which is then selected.
        QTest::newRow("nothing stored: English")
            << ini << QStringList{"Chinese.qm", "English.qm"} << "" << QStringList{"English", "简体中文"}
            << "English";
    }
    // Builds prog/Languages with languages.ini and the row's files, and prog/host.ini holding the
    // stored key.
    void languages() {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, files);
        QFETCH(QString, stored);
        QFETCH(QStringList, offered);
        QFETCH(QString, selected);
        const QString prog = m_dir.filePath(QStringLiteral("languages-%1").arg(QTest::currentDataTag()));
        const QString dir = prog + QStringLiteral("/Languages");
        writeFile(dir + QStringLiteral("/languages.ini"), ini);
        for (const QString& f : files) {
            // Entries ending in '/' become empty folders, so walking skips them without adding
            // names.
            if (f.endsWith(QLatin1Char('/')))
                QDir().mkpath(dir + QLatin1Char('/') + f);
            else
                writeFile(dir + QLatin1Char('/') + f, "x");
        }
        // An empty stored key writes an empty host.ini, with no [skin] group or language key at
        // all.
        writeFile(prog + QStringLiteral("/host.ini"),
                  stored.isEmpty() ? QByteArray() : "[skin]\nlanguage=" + stored.toUtf8() + "\n");
        // Read with a UTF-8 codec so the Chinese name compares equal to the expected string.
        QSettings names(dir + QStringLiteral("/languages.ini"), QSettings::IniFormat);
        names.setIniCodec("UTF-8");

        // One entry per named file, in the folder's own order (not sorted), a subfolder's where
        // the subfolder stands.
        const QStringList listed = ConsoleShell::ListLanguages(dir, dir + QStringLiteral("/languages.ini"));
        QStringList inFolderOrder;
        // Recursive reference walk in the folder's unsorted order; a folder's files are added
        // where the folder appears, and each file contributes the name under its base name, for
        // example "Chinese.qm" gives 简体中文.
        const std::function<void(const QString&)> walk = [&](const QString& d) {
            for (const QFileInfo& fi :
                 QDir(d).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
                if (fi.isDir())
                    walk(fi.absoluteFilePath());
                else
                    inFolderOrder << names.value(QStringLiteral("Languages/") + fi.baseName()).toString();
            }
        };
        walk(dir);
        // Unlisted files, keys with an empty name and languages.ini itself give empty strings
        // here, and all of them are dropped.
        inFolderOrder.removeAll(QString());
        // ListLanguages must match this order exactly; the sorted copy is then compared with the
        // row's expected names.
        QCOMPARE(listed, inFolderOrder);
        QStringList sorted = listed;
        sorted.sort();
        QCOMPARE(sorted, offered);

        // The consoles' combo: the last item showing the stored language's name is selected, and
        // filling it switches nothing.
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(prog));
        QComboBox box;
        QComboBox* combo = &box;
        // Counts any change of the combo's current text during the fill; the test requires none.
        QSignalSpy switched(combo, &QComboBox::currentTextChanged);
        ConsoleHost::FillLanguageCombo(combo, QStringLiteral("host.ini"));
        QDir::setCurrent(cwd);
        QVERIFY(switched.isEmpty());
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        QCOMPARE(items, listed);
        // The expected index is the last item showing the selected name: in "one file twice" 简体中文
        // appears twice and the second one is chosen.
        QCOMPARE(combo->currentIndex(), selected.isEmpty() ? 0 : int(items.lastIndexOf(selected)));
        // Nothing was switched or stored by filling the combo.
        QCOMPARE(ConsoleShell::SavedLanguage(prog + QStringLiteral("/host.ini")),
                 stored.isEmpty() ? QStringLiteral("English") : stored);
    }

    // Keys and the names shown for them.
    void languageKeysAndNames() {
        // Same names file as languages_data: "Empty" has a key without a name.
        const QString ini = m_dir.filePath(QStringLiteral("names/languages.ini"));
        writeFile(ini, "[Languages]\nEnglish=English\nChinese=简体中文\nDeutsch=Deutsch\nEmpty=\nSpare=Spare\n");
        QCOMPARE(ConsoleShell::LanguageKeyForName(ini, QStringLiteral("简体中文")),
                 QStringLiteral("Chinese"));
        // A name that no key shows gives an empty key.
        QCOMPARE(ConsoleShell::LanguageKeyForName(ini, QStringLiteral("Klingon")), QString());
        // A name shown by two keys: the first or the last in Qt's key order, as asked.
        const QString twice = m_dir.filePath(QStringLiteral("names/twice.ini"));
        writeFile(twice, "[Languages]\nEnglish=English\nChinese=简体中文\nChineseToo=简体中文\n");
        // By default the first key in Qt's key order is returned; "Chinese" sorts before
        // "ChineseToo".
        QCOMPARE(ConsoleShell::LanguageKeyForName(twice, QStringLiteral("简体中文")), QStringLiteral("Chinese"));
        QCOMPARE(ConsoleShell::LanguageKeyForName(twice, QStringLiteral("简体中文"), ConsoleShell::KeyMatch::Last),
                 QStringLiteral("ChineseToo"));
        QCOMPARE(ConsoleShell::LanguageKeyForName(twice, QStringLiteral("Klingon"), ConsoleShell::KeyMatch::Last),
                 QString());
        // An empty name gives an empty key, even though the key "Empty" has an empty name.
        QCOMPARE(ConsoleShell::LanguageKeyForName(ini, QString()), QString());
        QCOMPARE(ConsoleShell::LanguageNameForKey(ini, QStringLiteral("Deutsch")), QStringLiteral("Deutsch"));
        // A key whose name is empty gives an empty name.
        QCOMPARE(ConsoleShell::LanguageNameForKey(ini, QStringLiteral("Empty")), QString());
        // Without languages.ini nothing is offered.
        QCOMPARE(ConsoleShell::ListLanguages(m_dir.filePath(QStringLiteral("names")),
                                             m_dir.filePath(QStringLiteral("names/missing.ini"))),
                 QStringList());
    }

    // Each row gives the name picked, the key that must be stored and the day word the active
    // translation must then produce.
    void switchLanguage_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("dayWord");
        QTest::newRow("chinese") << "简体中文"
                                 << "Chinese"
                                 << "天";
        QTest::newRow("english") << "English"
                                 << "English"
                                 << "day(s)";
        // Deutsch is listed but prog has no Deutsch.qm, so the switch falls back to English.
        QTest::newRow("listed, no file: english") << "Deutsch"
                                                  << "English"
                                                  << "day(s)";
        QTest::newRow("unknown name: english") << "Klingon"
                                               << "English"
                                               << "day(s)";
    }
    // Uses the real English and Chinese translation files from VANTEL_BIN_DIR, so tr() output
    // proves which language is active.
    void switchLanguage() {
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QFETCH(QString, dayWord);
        const QString prog = m_dir.filePath(QStringLiteral("prog"));
        const QString bin = qEnvironmentVariable("VANTEL_BIN_DIR");
        QDir().mkpath(prog + QStringLiteral("/Languages"));
        for (const char* f : {"English.qm", "Chinese.qm"}) {
            // Removed first because QFile::copy fails when the target already exists, which it
            // does from the second row on.
            QFile::remove(prog + QStringLiteral("/Languages/") + QLatin1String(f));
            QVERIFY(QFile::copy(bin + QStringLiteral("/Languages/") + QLatin1String(f),
                                prog + QStringLiteral("/Languages/") + QLatin1String(f)));
        }
        writeFile(prog + QStringLiteral("/Languages/languages.ini"),
                  "[Languages]\nEnglish=English\nChinese=简体中文\nDeutsch=Deutsch\n");
        // Set here and reset to empty at the end of the row, so later tests do not see prog.
        INFRA::TestSeams::SetProgramDir(prog);
        const QString settings = prog + QStringLiteral("/kestoconfig.ini");
        // The port line is there to check that switching the language keeps the other settings.
        writeFile(settings, "port=9000\n[skin]\nlanguage=Chinese\n");
        // Every row starts from Chinese, so the English rows show a real switch and not just the
        // state left by an earlier row.
        VantelUtility::initLanguage(QStringLiteral("Chinese"));
        QCOMPARE(
            ConsoleShell::SwitchLanguage(shown, prog + QStringLiteral("/Languages/languages.ini"), settings),
            stored);
        QCOMPARE(ConsoleShell::SavedLanguage(settings), stored);
        // The translated day word shows that the loaded translator changed, not only the stored
        // key.
        QCOMPARE(QObject::tr("K6590_Day"), dayWord);
        QVERIFY(readFile(settings).contains("port=9000"));
        INFRA::TestSeams::SetProgramDir(QString());
    }

    // Each block is placed against the unreadable page; a stop is exactly "stop" followed by a
    // zero within the block.
    void stopCommand_data() {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<bool>("stop");
        // The size argument keeps the embedded zeros, giving a 7-byte block.
        QTest::newRow("stop and its zero") << QByteArray("stop\0\0\0", 7) << true;
        // Bytes after the terminating zero are ignored.
        QTest::newRow("stop, zero, old bytes") << QByteArray("stop\0xyz", 8) << true;
        QTest::newRow("longer word") << QByteArray("stopped\0", 8) << false;
        QTest::newRow("upper case") << QByteArray("STOP\0", 5) << false;
        QTest::newRow("too short") << QByteArray("sto\0", 4) << false;
        QTest::newRow("empty block") << QByteArray(1024, '\0') << false;
        // This constructor stops at the literal's zero, so the block is the four bytes "stop" with
        // no zero inside it, and the next byte is unreadable.
        QTest::newRow("no zero within the block") << QByteArray("stop") << false;
        // A full block with no zero must be rejected without reading past its 1024 bytes.
        QTest::newRow("full block without a zero") << QByteArray(1024, 'x') << false;
    }
    void stopCommand() {
        QFETCH(QByteArray, block);
        QFETCH(bool, stop);
        // The block ends where readable memory ends: a read past it would crash the test.
        GuardedBlock guard;
        QCOMPARE(ConsoleShell::IsStopCommand(guard.endBlock(block), block.size()), stop);
    }

    // Two handles on one named memory stand for the host that polls and the manager that writes.
    void stopChannel() {
        const QByteArray name = ConsoleShell::StopChannelName(QStringLiteral("Probe%1").arg(getpid()));
        QVERIFY(name.endsWith("ShareMem"));
        SHAREMEMHANDLE host = ShareMemoryCreate(name.constData(), 1);
        SHAREMEMHANDLE manager = ShareMemoryCreate(name.constData(), 1);
        QVERIFY(host && manager);
        QVERIFY(!ConsoleShell::PollStopChannel(host));
        // "stop" is written with its terminating zero, five bytes in all.
        QCOMPARE(ShareMemoryWrite(manager, 1024, 1, "stop", 5), 0);
        QVERIFY(ConsoleShell::PollStopChannel(host));
        char block[1024];
        // A poll that acts on a stop clears the whole block, so this read through the manager's
        // handle sees only zeros.
        QCOMPARE(ShareMemoryRead(manager, 1, block, sizeof block), 0);
        QCOMPARE(QByteArray(block, sizeof block), QByteArray(1024, '\0'));  // cleared whole
        QVERIFY(!ConsoleShell::PollStopChannel(host));                      // acted on once
        // A stamped stop is a stop too.
        QCOMPARE(ConsoleShell::WriteStopCommand(manager), 0);
        QVERIFY(ConsoleShell::PollStopChannel(host));
        // 1024 bytes without a terminating zero: no command.
        const QByteArray junk(1024, 's');
        QCOMPARE(ShareMemoryWrite(manager, 1024, 1, junk.constData(), junk.size()), 0);
        QVERIFY(!ConsoleShell::PollStopChannel(host));
        // Null handles give false for polling and clearing and -1 for writing.
        QVERIFY(!ConsoleShell::PollStopChannel(nullptr));
        QVERIFY(!ConsoleShell::ClearStaleStop(nullptr, 0));
        QCOMPARE(ConsoleShell::WriteStopCommand(nullptr), -1);
        ShareMemoryDelete(manager);
        ShareMemoryDelete(host);
    }

    // At start, only a stop older than the process is cleared: one written while the console
    // starts is obeyed at its first poll.
    void staleStopAtStart_data() {
        // "plain" writes a stop without a time; "before" stamps it 1000 ms before the process
        // start; "after" stamps it with the current time.
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("no stop") << "none" << false;
        QTest::newRow("without a time (an older writer)") << "plain" << true;
        QTest::newRow("before the process started") << "before" << true;
        QTest::newRow("while the process starts") << "after" << false;
    }
    void staleStopAtStart() {
        QFETCH(QString, written);
        QFETCH(bool, cleared);
        const QByteArray name = ConsoleShell::StopChannelName(QStringLiteral("Start%1").arg(getpid()));
        SHAREMEMHANDLE host = ShareMemoryCreate(name.constData(), 1);
        SHAREMEMHANDLE manager = ShareMemoryCreate(name.constData(), 1);
        QVERIFY(host && manager);
        // The start time must be positive and not later than the boot clock now, which places both
        // values on the same time base.
        const qint64 start = ConsoleShell::ProcessStartMs();
        QVERIFY(start > 0 && start <= ConsoleShell::BootClockMs());
        if (written == QLatin1String("plain")) QCOMPARE(ShareMemoryWrite(manager, 1024, 1, "stop", 5), 0);
        if (written == QLatin1String("before"))
            QCOMPARE(ConsoleShell::WriteStopCommand(manager, start - 1000), 0);
        if (written == QLatin1String("after")) QCOMPARE(ConsoleShell::WriteStopCommand(manager), 0);
        // Reads the block back through the manager to check the stamp: "before" decodes to start -
        // 1000, "plain" to -1.
        char block[1024];
        QCOMPARE(ShareMemoryRead(manager, 1, block, sizeof block), 0);
        if (written == QLatin1String("before"))
            QCOMPARE(ConsoleShell::StopCommandTime(block, 1024), start - 1000);
        if (written == QLatin1String("plain"))
            QCOMPARE(ConsoleShell::StopCommandTime(block, 1024), qint64(-1));

        // Only a stop with no stamp, or one stamped before start, is cleared; "none" has nothing
        // to clear, and "after" is kept.
        QCOMPARE(ConsoleShell::ClearStaleStop(host, start), cleared);
        // After clearing, the poll still sees a stop only in the "after" row.
        QCOMPARE(ConsoleShell::PollStopChannel(host), written == QLatin1String("after"));
        ShareMemoryDelete(manager);
        ShareMemoryDelete(host);
    }

    // Each row is one or more route lines; the expected interface is empty when no line qualifies.
    void defaultRoute_data() {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("iface");
        QTest::newRow("one default") << "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                        "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                     << "eth0";
        // Both lines are default routes; eth1 has metric 100 against wlan0's 600, so eth1 is
        // chosen.
        QTest::newRow("lowest metric wins")
            << "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
               "eth1\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "eth1";
        // Same as the first line of "one default" except for the flags field, and no interface is
        // returned.
        QTest::newRow("route that is down")
            << "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "";
        QTest::newRow("no default route") << "eth0\t0002A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                          << "";
        QTest::newRow("header only") << ""
                                     << "";
        // A line with too few fields is skipped, not misread.
        QTest::newRow("broken line") << "eth0 00000000\n"
                                     << "";
    }
    void defaultRoute() {
        QFETCH(QString, rows);
        QFETCH(QString, iface);
        // The rows are put into the header with QString::arg, then turned into Latin-1 bytes for
        // the parser.
        QCOMPARE(ConsoleShell::DefaultRouteInterface(QString::fromLatin1(kRoute).arg(rows).toLatin1()),
                 iface);
    }

    // Only checks that each returned text parses as an IPv4 address; the actual address depends on
    // the machine.
    void localAddressIsIPv4() {
        const QHostAddress a(ConsoleShell::GetLocalIPv4());
        QCOMPARE(a.protocol(), QAbstractSocket::IPv4Protocol);
        QVERIFY(QHostAddress(ConsoleShell::GetInterfaceIPv4()).protocol() == QAbstractSocket::IPv4Protocol);
    }
};

// QTEST_MAIN builds the application object that the QComboBox in languages() needs, then runs the
// slots in the order they are declared.
QTEST_MAIN(TestConsoleShell)
#include "tst_consoleshell.moc"
