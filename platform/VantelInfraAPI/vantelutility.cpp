/*
 * Reads or creates a client number in an INI settings file in the program directory. Loads the
 * program's translator and Qt's translator for a language key, and writes, reads or removes a
 * per-user autostart desktop entry. Language state lives in one function-local static.
 * SetP2PClinetID or InitLanguageByFile records the settings file that the parameterless
 * initLanguage later reads its key from; without one, English is tried. Enabling autostart first
 * reads any existing entry to keep this program's arguments, then replaces the file atomically.
 * Small helpers cover "b64:" strings, style sheets, icons and tooltips.
 */
#include "VantelInfraAPI/vantelutility.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTranslator>
#include <QUuid>
#include <QVector>
#include <cstring>

#include "LumoBase/atomicfile.h"
#include "VantelCore/saveleftovers.h"
#include "VantelCore/local8bit.h"
#include "VantelInfraAPI/testseams.h"

namespace {

// GUI thread only.
struct LanguageState {
    // Set by SetP2PClinetID and InitLanguageByFile and resolved against the program directory on
    // each use; while empty, initLanguage() goes straight to English.
    QString settingsFile;
    // Key of the installed program translator; set only after a load succeeds, so a failed switch
    // leaves the old key.
    QString current;
    // Parented to the application object but also deleted explicitly when a new language replaces
    // it.
    QTranslator* translator = nullptr;
    QTranslator* qtTranslator = nullptr;  // Qt's own texts, in the same language
};

// Function-local static, so the state is built on first use.
LanguageState& lang() {
    static LanguageState s;
    return s;
}

// "/name.ini" means the file of that name in the program directory, as does "name.ini".
QString resolveInProgramDir(const QString& file) {
    QFileInfo fi(file);
    // Relative, e.g. "app.ini" becomes "<program dir>/app.ini".
    if (fi.isRelative()) return VantelUtility::GetModuleFileInformations() + QLatin1Char('/') + file;
    // "/app.ini" has "/" as its folder and maps into the program directory as well; "/etc/app.ini"
    // is returned unchanged.
    if (fi.absolutePath() == QLatin1String("/"))
        return VantelUtility::GetModuleFileInformations() + QLatin1Char('/') + fi.fileName();
    return file;
}

QString desktopQuote(const QString& arg) {
    // Any of these characters, or an empty argument, makes the argument quoted so it stays one
    // word.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needs = arg.isEmpty();
    for (const QChar c : arg)
        if (reserved.contains(c)) needs = true;
    if (!needs) return arg;
    QString out = QStringLiteral("\"");
    for (const QChar c : arg) {
        // Inside double quotes only these four are escaped; e.g. a$b inside a quoted path becomes
        // a\$b, then a\\$b after the doubling below.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    // In a desktop entry's value a backslash is itself escaped once more.
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return out;
}

// The program of an entry's Exec value (its first word, unquoted) and the rest of the value as
// written there (the arguments, still escaped). False when the value holds no program.
bool splitExec(const QString& value, QString* program, QString* rest) {
    // The value's own escapes (\s, \n, \t, \r, \\) first; each decoded character keeps where it
    // ends in the value, so that the arguments can be kept exactly as written.
    QString decoded;
    // ends[j] is the index in the raw value just past decoded character j; e.g. "a\sb" decodes to
    // "a b" with ends {1, 3, 4}.
    QVector<int> ends;
    for (int i = 0; i < value.size(); ++i) {
        QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept as itself.
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar e = value[++i];
            c = e == QLatin1Char('s')   ? QChar(QLatin1Char(' '))
                : e == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                : e == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                : e == QLatin1Char('r') ? QChar(QLatin1Char('\r'))
                                        : e;
        }
        decoded += c;
        ends << i + 1;
    }
    int k = 0;
    while (k < decoded.size() && decoded[k].isSpace()) ++k;
    QString word;
    // A quoted program runs to the closing quote, a backslash taking the next character literally;
    // an unclosed quote makes the value unusable.
    if (k < decoded.size() && decoded[k] == QLatin1Char('"')) {
        bool closed = false;
        for (++k; k < decoded.size(); ++k) {
            const QChar c = decoded[k];
            if (c == QLatin1Char('\\') && k + 1 < decoded.size()) {
                word += decoded[++k];
            } else if (c == QLatin1Char('"')) {
                closed = true;
                ++k;
                break;
            } else {
                word += c;
            }
        }
        if (!closed) return false;
    } else {
        while (k < decoded.size() && !decoded[k].isSpace()) word += decoded[k++];
    }
    // A blank value, or an empty quoted word (""), holds no program.
    if (word.isEmpty()) return false;
    *program = word;
    *rest = value.mid(ends[k - 1]).trimmed();  // k > 0: the program took at least one character
    return true;
}

// The arguments of the present entry when it starts this very program (the operator's "-s",
// say); empty otherwise.
QString argumentsOfOurEntry(const QString& path) {
    // Only the first Exec key of the [Desktop Entry] section counts: the loop returns there.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
    bool inMain = false;
    for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Each section header switches inMain, so Exec keys of other sections are skipped.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain || !line.startsWith(QLatin1String("Exec"))) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // The key must be exactly "Exec": "ExecFoo=" is skipped, while "Exec =" is accepted.
        if (eq < 0 || line.leftRef(eq).trimmed() != QLatin1String("Exec")) continue;
        QString program, rest;
        if (!splitExec(line.mid(eq + 1), &program, &rest)) return QString();
        const QString ours = QCoreApplication::applicationFilePath();
        const QString canonical = QFileInfo(program).canonicalFilePath();
        // Compares the raw path and the canonical paths, so a symbolic link to this program
        // counts; the canonical path is empty when the program does not exist.
        const bool same =
            program == ours || (!canonical.isEmpty() && canonical == QFileInfo(ours).canonicalFilePath());
        return same ? rest : QString();
    }
    return QString();
}

QString appName() {
    QString n = QCoreApplication::applicationName();
    // The fallback names both the entry file and its Name= line.
    return n.isEmpty() ? QStringLiteral("VantelApp") : n;
}

}  // namespace

// Remembers the settings file for initLanguage(). It returns client/number, creating it when
// missing or blank: the first 16 of the 32 hex digits of a random UUID, uppercased. sync() writes
// it at once, so the next read finds it.
QString VantelUtility::SetP2PClinetID(const QString& settingsFile) {
    lang().settingsFile = settingsFile;
    QSettings settings(resolveInProgramDir(settingsFile), QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QString number = settings.value(QStringLiteral("client/number")).toString().trimmed();
    if (number.isEmpty()) {
        number = QUuid::createUuid().toString(QUuid::Id128).left(16).toUpper();
        settings.setValue(QStringLiteral("client/number"), number);
        settings.sync();
    }
    return number;
}

QString VantelUtility::GetModuleFileInformations() {
    // A non-empty test-seam override replaces the program directory everywhere this is used.
    const QString over = INFRA::TestSeams::ProgramDirOverride();
    if (!over.isEmpty()) return QDir::cleanPath(over);
    return QCoreApplication::applicationDirPath();
}

QString VantelUtility::LanguageFilePath(const QString& key) {
    // Rejecting '/' and ".." keeps the key a bare name inside Languages; e.g. "de/x" gives an
    // empty path.
    if (key.isEmpty() || key.contains(QLatin1Char('/')) || key.contains(QLatin1String("..")))
        return QString();
    const QString dir = GetModuleFileInformations() + QStringLiteral("/Languages");
    const QString direct = dir + QLatin1Char('/') + key + QStringLiteral(".qm");
    // The file directly in Languages wins; otherwise the first match in any subfolder is taken, in
    // the iterator's order.
    if (QFileInfo(direct).isFile()) return direct;
    QDirIterator it(dir, {key + QStringLiteral(".qm")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

bool VantelUtility::initLanguage(const QString& key) {
    // Asking again for the installed key does nothing; an empty key never matches here and fails
    // in LanguageFilePath.
    if (!key.isEmpty() && key == lang().current && lang().translator) return true;  // already installed
    const QString path = LanguageFilePath(key);
    if (path.isEmpty()) return false;
    // The new translator is loaded before the old one is removed, so a failed load keeps the
    // current language.
    auto* t = new QTranslator(QCoreApplication::instance());
    if (!t->load(path)) {
        delete t;
        return false;
    }
    LanguageState& s = lang();
    if (s.translator) {
        QCoreApplication::removeTranslator(s.translator);
        delete s.translator;
    }
    s.translator = t;
    s.current = key;
    // Qt's translator is swapped first; its result is ignored. The program's translator is
    // installed last, and Qt searches the newest translator first.
    InstallQtTranslation(key);
    // Posts QEvent::LanguageChange to every widget, which re-translates the windows.
    QCoreApplication::installTranslator(t);
    return true;
}

bool VantelUtility::InstallQtTranslation(const QString& key) {
    // Our language keys and the locale names of Qt's translation files.
    static const QMap<QString, QString> locales = {
        {QStringLiteral("Chinese"), QStringLiteral("zh_CN")}, {QStringLiteral("Italian"), QStringLiteral("it")},
        {QStringLiteral("Polish"), QStringLiteral("pl")},     {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("Russian"), QStringLiteral("ru")},    {QStringLiteral("Portugal"), QStringLiteral("pt")},
        {QStringLiteral("Thai"), QStringLiteral("th")},       {QStringLiteral("Turkish"), QStringLiteral("tr")},
        {QStringLiteral("Persian"), QStringLiteral("fa")},    {QStringLiteral("French"), QStringLiteral("fr")},
        {QStringLiteral("Greek"), QStringLiteral("el")},      {QStringLiteral("Hebrew"), QStringLiteral("he")},
        {QStringLiteral("Czech"), QStringLiteral("cs")}};
    LanguageState& s = lang();
    if (s.qtTranslator) {
        QCoreApplication::removeTranslator(s.qtTranslator);
        delete s.qtTranslator;
        s.qtTranslator = nullptr;
    }
    // Keys not in the map, English among them, leave no Qt translator installed and return false.
    const QString locale = locales.value(key);
    if (locale.isEmpty()) return false;
    auto* t = new QTranslator(QCoreApplication::instance());
    t->setObjectName(QStringLiteral("qtbase"));  // Qt's own texts, beside the program's translator
    // Loads qtbase_<locale> from Qt's translations folder; e.g. "French" gives qtbase_fr.
    if (!t->load(QStringLiteral("qtbase_") + locale, QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    s.qtTranslator = t;
    QCoreApplication::installTranslator(t);
    return true;
}

// Falls back from the stored key to English, and returns an empty string when neither loads.
QString VantelUtility::initLanguage() {
    QString key;
    if (!lang().settingsFile.isEmpty()) {
        QSettings settings(resolveInProgramDir(lang().settingsFile), QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        // A missing key defaults to English; a present but empty value is caught by the next line.
        key = settings.value(QStringLiteral("skin/language"), QStringLiteral("English")).toString();
    }
    if (key.isEmpty()) key = QStringLiteral("English");
    if (initLanguage(key)) return key;
    if (key != QLatin1String("English") && initLanguage(QStringLiteral("English")))
        return QStringLiteral("English");
    return QString();
}

QString VantelUtility::InitLanguageByFile(const QString& settingsFile) {
    lang().settingsFile = settingsFile;
    return initLanguage();
}

QString VantelUtility::CurrentLanguage() {
    return lang().current;
}

QString VantelUtility::AutoRunEntryPath() {
    // Per the XDG base directory rules, a relative XDG_CONFIG_HOME is ignored; the entry is then
    // ~/.config/autostart/<name>.desktop.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QFileInfo(config).isRelative())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/") + appName() + QStringLiteral(".desktop");
}

bool VantelUtility::AutoRunWithSystem() {
    // A missing or unreadable entry means off. An existing one is on unless any line,
    // case-insensitively, disables it.
    QFile f(AutoRunEntryPath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    const QString text = QString::fromUtf8(f.readAll());
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0) return false;
        if (line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    return true;
}

bool VantelUtility::AutoRunWithSystem(bool on) {
    const QString path = AutoRunEntryPath();
    if (!on) {
        // Turning off deletes the entry; an absent entry already counts as success.
        if (QFile::exists(path) && !QFile::remove(path)) return false;
        return true;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    // An entry of this program keeps the arguments the operator gave it; one of another copy
    // is replaced whole.
    const QString arguments = argumentsOfOurEntry(path);
    // The Exec line quotes this program's path and appends the kept arguments; Path= is the
    // program directory.
    const QByteArray entry =
        (QStringLiteral("[Desktop Entry]\n") + QStringLiteral("Type=Application\n") +
         QStringLiteral("Name=") + appName() + QStringLiteral("\n") + QStringLiteral("Exec=") +
         desktopQuote(QCoreApplication::applicationFilePath()) +
         (arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments) + QStringLiteral("\n") +
         QStringLiteral("Path=") + QCoreApplication::applicationDirPath() +
         QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"))
            .toUtf8();
    // Written through an atomic save with mode 0644, so a failed write leaves any earlier entry
    // whole.
    const LumoSaveResult saved =
        LumoSaveFileAtomic(QFile::encodeName(path).toStdString(), entry.constData(), size_t(entry.size()), 0644);
    if (!saved.ok()) qWarning("autostart entry not written: %s", saved.message.c_str());
    return saved.ok();
}

int VantelUtility::RemoveSaveLeftovers(const QStringList& names) {
    const QFileInfo entry(AutoRunEntryPath());
    // Both folders are shared (the program's by the installation's other programs, the autostart
    // one by the desktop's): only the leftovers of our own files are ours to remove. No names
    // would mean every file's.
    const int own = names.isEmpty() ? 0 : VantelRemoveSaveLeftovers({GetModuleFileInformations()}, "start", names);
    // In the autostart folder only the leftovers of this program's entry file are named.
    return own + VantelRemoveSaveLeftovers({entry.absolutePath()}, "start", {entry.fileName()});
}

int VantelUtility::getLocalChar(const QString& text, char* buffer, int size) {
    return VantelToLocal8Bit(text, buffer, size);
}

QString VantelUtility::GetTrayName(const QString& key) {
    // Two keys are renamed; every other key is returned unchanged.
    if (key == QLatin1String("RecorderServer")) return QStringLiteral("KestoServer");
    if (key == QLatin1String("EventServer")) return QStringLiteral("PavoServer");
    return key;
}

QString VantelUtility::GetAppStylebyQssFile(const QString& name) {
    // Reads <program dir>/res/default/qss/<name>.qss; a missing file gives an empty style.
    QFile f(GetModuleFileInformations() + QStringLiteral("/res/default/qss/") + name +
            QStringLiteral(".qss"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

QIcon VantelUtility::getIcon(const QString& folder, const QString& file, int w, int h) {
    // Loads from the resources. Only when both sizes are positive is it scaled, keeping the
    // aspect; e.g. 64x32 into 16x16 gives 16x8.
    QPixmap pm(QStringLiteral(":res/default/image/") + folder + QLatin1Char('/') + file);
    if (pm.isNull()) return QIcon();
    if (w > 0 && h > 0) pm = pm.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(pm);
}

int VantelUtility::DecryptStringEx(const QString& in, QString& out) {
    out.clear();
    // Returns -1 without the "b64:" prefix and 0 with out set on success; out is cleared first, so
    // it is empty on every failure.
    if (!in.startsWith(QLatin1String("b64:"))) return -1;
    const QByteArray raw =
        QByteArray::fromBase64(in.mid(4).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // With AbortOnBase64DecodingErrors, bad base64 decodes to empty; a bare "b64:" is an empty
    // string and succeeds.
    if (raw.isEmpty() && in.size() > 4) return -1;
    // A NUL would end the password where it is handed on (an empty password, or a cut one), and
    // text that is not UTF-8 would change: neither is a password that was stored.
    const QString text = QString::fromUtf8(raw);
    if (raw.contains('\0') || text.toUtf8() != raw) return -1;
    out = text;
    return 0;
}

QString VantelUtility::EncryptStringEx(const QString& in) {
    // The counterpart of DecryptStringEx: UTF-8 bytes in base64 behind the prefix; e.g. "ab" gives
    // "b64:YWI=".
    return QStringLiteral("b64:") + QString::fromLatin1(in.toUtf8().toBase64());
}

QString VantelUtility::GetSnapshotPath(int, int, int) {
    return QStringLiteral("Snapshot");
}

int VantelUtility::SetDisplayScale(void*, int) {
    return 0;
}

QString PlainToolTip(const QString& text) {
    // Escaped so the text is not read as markup, and pre white-space keeps its spaces and line
    // breaks; empty text gives no tooltip.
    if (text.isEmpty()) return QString();
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
