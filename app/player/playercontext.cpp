/*
 * Finds the player's files, loads its ini files, settings and last play list, and applies its
 * language, font and style sheet. The constructor builds every path from three folders. LoadConfig
 * runs LoadIni, which refreshes the user's ini copies through NormalizeIni and then reads the
 * font, colours, title and language names. It then resets settings to the defaults and reads the
 * settings file and, when lists are kept, the play list. SaveConfig writes the play list before
 * the settings file, so the settings name only a list that was saved. LoadLanguage relies on
 * languageNames, which LoadIni fills in the order of LanguageKeys.
 */
#include "player/playercontext.h"

#include "VantelInfraAPI/vantelutility.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSettings>
#include <QStandardPaths>
#include <QTextCodec>
#include <QUrl>

#include "VantelCore/local8bit.h"
#include "VantelInfraAPI/testseams.h"

#include <cstdio>

namespace {

// Leaves *error alone when the caller passed no string.
void SetError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Joins texts with "; " so that both a play-list failure and a settings failure reach the caller:
// "A" then "B" gives "A; B".
void AppendError(QString* error, const QString& text) {
    if (error) *error = error->isEmpty() ? text : *error + QStringLiteral("; ") + text;
}

// The text of an ini value: QSettings reads "10,20,30" as a list, so it is joined back.
QString IniText(const QSettings& ini, const QString& key, const QString& fallback = QString()) {
    const QVariant v = ini.value(key, fallback);
    return v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString();
}

}  // namespace

CPlayerContext* CPlayerContext::Instance() {
    // A function-local static is made once, even when the first calls race.
    static CPlayerContext context(QCoreApplication::applicationDirPath(),
                                  QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
                                  QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    return &context;
}

// Every path is built from the cleaned folders, so a trailing slash in a folder gives no doubled
// separator. settings starts as a copy of defaults, so fields read before LoadConfig already hold
// the default output folders.
CPlayerContext::CPlayerContext(const QString& app, const QString& configDir, const QString& dataDir)
    : appDir(QDir::cleanPath(app)),
      userDir(QDir::cleanPath(configDir)),
      userDataDir(QDir::cleanPath(dataDir)) {
    shippedConfigIni = appDir + QStringLiteral("/data/config/config.ini");
    shippedCustomIni = appDir + QStringLiteral("/data/skin/custom.ini");
    languageDir = appDir + QStringLiteral("/data/language");
    styleSheetPath = appDir + QStringLiteral("/data/skin/qss/picture.qss");
    lostVideoLogoPath = appDir + QStringLiteral("/data/skin/picture/singal_view.png");
    configIniPath = userDir + QStringLiteral("/config.ini");
    customIniPath = userDir + QStringLiteral("/custom.ini");
    settingsPath = userDir + QStringLiteral("/PlayerConfig.xml");
    listsDir = userDir + QStringLiteral("/lists");
    defaults.capPicFolder = userDataDir + QStringLiteral("/Screenshot");
    defaults.cutRecordFolder = userDataDir + QStringLiteral("/Cut");
    defaults.backupFolder = userDataDir + QStringLiteral("/Backup");
    settings = defaults;
}

// Index i here matches index i of languageNames. The first key is the English fallback that
// LoadLanguage installs beneath any other language.
const QStringList& CPlayerContext::LanguageKeys() {
    static const QStringList keys = {"English", "Chinese",  "Italian", "Polish",  "Spanish",
                                     "Russian", "Portugal", "Thai",    "Turkish", "Persian",
                                     "French",  "Greek",    "Hebrew",  "Czech"};
    return keys;
}

bool CPlayerContext::NormalizeIni(const QString& source, const QString& target, QString* error,
                                  const CommitGate& beforeCommit) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        return false;
    }
    const QByteArray bytes = in.readAll();
    // A byte-order mark names the encoding; without one the text is the locale's.
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForLocale());
    QString text = codec->toUnicode(bytes);
    // Drops a leading mark left in the decoded text, so the output does not carry two marks once
    // one is added below.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // Every backslash becomes "/", including one inside a value that is not a path.
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray out = QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
    QFile current(target);
    // Returns false without setting *error when the target already holds exactly these bytes;
    // LoadIni tells this apart from a failure by the empty error. A target that cannot be opened
    // falls through to the write.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == out) return false;  // nothing to change
    current.close();
    return WriteFileAtomically(target, out, error, beforeCommit);
}

QColor CPlayerContext::ParseColor(const QString& text) {
    int rgb[3] = {0, 0, 0};
    const QByteArray bytes = text.toUtf8();
    // sscanf stops at the first part it cannot read, so unread parts keep 0: "10,20" gives 10,20,0
    // and "abc" gives black.
    std::sscanf(bytes.constData(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]);
    QColor color;
    // Each part is clamped, so "300,-5,40" becomes 255,0,40; alpha is always 255.
    color.setRgb(qBound(0, rgb[0], 255), qBound(0, rgb[1], 255), qBound(0, rgb[2], 255), 255);
    return color;
}

void CPlayerContext::LoadIni() {
    // The user's copy is made from the shipped file and kept normalised; a shipped file newer
    // than the copy (the program was updated) replaces it. The program's own folder is only read.
    const QString pairs[2][2] = {{shippedCustomIni, customIniPath}, {shippedConfigIni, configIniPath}};
    for (const auto& pair : pairs) {
        const QFileInfo shipped(pair[0]), copy(pair[1]);
        // The copy wins when it is at least as new as the shipped file, or when nothing is
        // shipped. After an update the shipped file is newer and replaces the copy. Either way the
        // copy is rewritten from the chosen source, so a copy the user edited is normalised again.
        const bool useCopy =
            copy.exists() && (!shipped.exists() || copy.lastModified() >= shipped.lastModified());
        const QString source = useCopy ? pair[1] : pair[0];
        QString error;
        // A missing source is skipped silently, and an unchanged target returns false with no
        // error, so only real failures are warned about.
        if (QFileInfo::exists(source) && !NormalizeIni(source, pair[1], &error) && !error.isEmpty())
            qWarning("player: %s", qPrintable(error));
    }

    QSettings custom(customIniPath, QSettings::IniFormat);
    custom.setIniCodec("UTF-8");
    // The family given when the ini lacks the key.
    fontFamily = IniText(custom, QStringLiteral("Font/App"), QStringLiteral("Microsoft Yahei"));
    playListColors.clear();
    // The order of these keys is the order of playListColors; a missing key gives black through
    // ParseColor.
    for (const char* key : {"default_color", "select_color", "hover_color", "playing_color",
                            "left_line_color", "bottom_line_color"})
        playListColors.append(ParseColor(IniText(custom, QStringLiteral("PlayList/") + QLatin1String(key))));

    QSettings config(configIniPath, QSettings::IniFormat);
    config.setIniCodec("UTF-8");
    appTitle = IniText(config, QStringLiteral("App/App"));
    appName = IniText(config, QStringLiteral("App/Name"));
    appVersion = IniText(config, QStringLiteral("App/Version"));
    appBuild = IniText(config, QStringLiteral("App/Build"));
    // Language/Default holds a key such as "English", and the loop turns it into that key's
    // display name; "Chinese" becomes the text of Language/Chinese. A value that matches no key
    // stays as it is.
    QString language = IniText(config, QStringLiteral("Language/Default"), QStringLiteral("English"));
    languageNames.clear();
    bool mapped = false;
    for (const QString& key : LanguageKeys()) {
        const QString name = IniText(config, QStringLiteral("Language/") + key);
        // Appended for every key, empty where the ini lacks the name, so languageNames stays
        // index-aligned with LanguageKeys.
        languageNames.append(name);
        if (!mapped && language == key) {
            language = name;
            mapped = true;
        }
    }
    defaults.language = language;
}

bool CPlayerContext::LoadConfig(QString* error) {
    LoadIni();
    // Reset before reading, so a field missing from the file, or a file that fails to read, gives
    // the default rather than an earlier value.
    settings = defaults;
    // Emptied first because LoadPlayList appends to loadedPlayList.
    loadedPlayList.RemoveAll();
    // The list is read as part of a settings file that is there; one it names but that is gone
    // is told like the settings file ("Config file does not exeist ...").
    const bool settingsThere = QFileInfo::exists(settingsPath);
    const bool read = ReadSettings(settingsPath, &settings, error);
    // The list takes the current name even when reading failed; that name is then the default one.
    loadedPlayList.SetName(settings.currentListName.toStdString());
    if (settingsThere && settings.exitKeepPlaylistFiles) {
        QString listError;
        if (!LoadPlayList(settings.currentListName, &listError)) qDebug("%s", qPrintable(listError));
    }
    return read;
}

bool CPlayerContext::LoadPlayList(const QString& listName, QString* error) {
    const QString listFile = PlayListFile(listName, error);
    // An empty path means PlayListFile refused the name, and *error then holds what it set.
    return !listFile.isEmpty() && ReadPlayList(listFile, &loadedPlayList, error);
}

bool CPlayerContext::SaveConfig(const CLumoPlayFileList* currentList, QString* error,
                                const CommitGate& beforeCommit, bool* diskFull) {
    SetError(error, QString());
    if (diskFull) *diskFull = false;
    bool full = false;
    bool ok = true;
    // out is a copy. List names reach settings only after the settings file is saved, so a failed
    // save leaves settings as before.
    PlayerSettings out = settings;
    // Cleared so the settings file names only the list written in this call.
    out.listNames.clear();
    if (currentList && settings.exitKeepPlaylistFiles) {
        const QString name = QString::fromStdString(currentList->GetName());
        QString listError;
        const QString listFile = PlayListFile(name, &listError);
        // When the list fails, the settings file is still written, but without that list's name,
        // and the call returns false.
        if (listFile.isEmpty() ||
            !WriteFileAtomically(listFile, PlayListXml(*currentList), &listError, beforeCommit, &full)) {
            AppendError(error, QStringLiteral("Save playlist %1 failed ( error: open , path: %2)... %3")
                                   .arg(name, listFile, listError));
            if (diskFull && full) *diskFull = true;
            ok = false;
        } else {
            out.listNames.append(name);
            out.currentListName = name;
        }
    }
    QString settingsError;
    // A settings failure returns false at once and leaves the list names in settings as they were.
    if (!WriteFileAtomically(settingsPath, SettingsXml(out), &settingsError, beforeCommit, &full)) {
        AppendError(error, QStringLiteral("Save config failed ... ") + settingsError);
        if (diskFull && full) *diskFull = true;
        return false;
    }
    settings.listNames = out.listNames;
    settings.currentListName = out.currentListName;
    return ok;
}

bool CPlayerContext::EnsureOutputFolders(QString* error) const {
    // Empty folder entries are skipped; the first folder that cannot be made ends the loop.
    for (const QString& folder : {settings.capPicFolder, settings.cutRecordFolder, settings.backupFolder})
        if (!folder.isEmpty() && !QDir().mkpath(folder)) {
            SetError(error, QStringLiteral("cannot create the folder %1").arg(folder));
            return false;
        }
    return true;
}

QString CPlayerContext::PlayListFile(const QString& listName, QString* error) const {
    return PlayListPath(listsDir, listName, error);
}

namespace {

// A translator of the file, a child of the application; null when it cannot be loaded.
QTranslator* LoadTranslator(const QString& file) {
    // A missing file returns null before any translator is made.
    if (!QFileInfo::exists(file)) return nullptr;
    // Parented to the application, so a translator that is never dropped is still deleted along
    // with it.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(file)) return translator;
    delete translator;
    return nullptr;
}

// Uninstalls before deleting, and resets the QPointer so a second drop does nothing.
void DropTranslator(QPointer<QTranslator>& translator) {
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
}

}  // namespace

bool CPlayerContext::LoadLanguage(const QString& displayName) {
    // The first matching display name decides. The bound check also rejects a match beyond the
    // last key when languageNames is longer than the keys.
    const int index = languageNames.indexOf(displayName);
    if (index < 0 || index >= LanguageKeys().size()) {
        qDebug("Language file does not exists ... (%s)", qPrintable(displayName));
        return false;
    }
    const QString key = LanguageKeys().at(index);
    const QString file = QStringLiteral("%1/%2.qm").arg(languageDir, key);
    if (!QFileInfo::exists(file)) {
        qDebug("Sorry, language file does not exists ... (%s)", qPrintable(file));
        return false;
    }
    QTranslator* translator = LoadTranslator(file);
    if (!translator) {
        qDebug("Language file load failed ... (%s)", qPrintable(file));
        return false;
    }
    // English beneath a partial translation, so a text the language lacks never shows in the
    // language chosen before.
    const QString english = LanguageKeys().first();
    QTranslator* fallback =
        key == english ? nullptr : LoadTranslator(QStringLiteral("%1/%2.qm").arg(languageDir, english));
    // The old translators go only after the new one has loaded, so any failure above leaves the
    // language shown.
    DropTranslator(m_translator);
    DropTranslator(m_fallbackTranslator);
    // The fallback is installed before the chosen translator. Qt searches the last installed
    // first, so the chosen language answers and English fills its gaps.
    if (fallback) QCoreApplication::installTranslator(fallback);
    m_fallbackTranslator = fallback;
    m_translator = translator;
    VantelUtility::InstallQtTranslation(key);
    // The result of installing the chosen translator is the result of the call.
    return QCoreApplication::installTranslator(translator);
}

void CPlayerContext::ApplyFont() const {
    QFont font;
    font.setFamily(fontFamily);
    QApplication::setFont(font);
}

void CPlayerContext::LoadSkin() const {
    QFile file(styleSheetPath);
    QByteArray sheet;
    // An unreadable file leaves sheet empty, and setting it clears any sheet set before; nothing
    // is set in a program without a QApplication.
    if (file.open(QIODevice::ReadOnly)) sheet = file.readAll();
    else qDebug("player: no style sheet at %s", qPrintable(styleSheetPath));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(QString::fromUtf8(sheet));
}

void CPlayerContext::ElideText(QString& text, unsigned width, unsigned char charWidth, int reserve) {
    // A charWidth of 0 counts as 1. With width 100 and charWidth 8, max is 12; a 20-character text
    // with reserve 3 keeps 9 characters plus "...", 12 in all.
    const unsigned max = width / (charWidth ? charWidth : 1);
    if (unsigned(text.size()) <= max) return;
    const int keep = qMax(0, int(max) - reserve);
    // A negative reserve keeps more than the count: a prefix that is the whole text stays as it is.
    if (keep >= text.size()) return;
    text = text.left(keep) + QStringLiteral("...");
}

int CPlayerContext::ToLocal8Bit(const QString& text, char* buffer, int size) {
    // Any negative result of VantelToLocal8Bit becomes -1, and any other becomes 0.
    return VantelToLocal8Bit(text, buffer, size) < 0 ? -1 : 0;
}

int CPlayerContext::FromLocal8Bit(const char* bytes, QString& out) {
    if (!bytes) return -1;
    out = VantelFromLocal8Bit(bytes);
    return 0;
}

QString CPlayerContext::FolderToOpen(const QString& path) {
    if (path.trimmed().isEmpty()) return QString();
    const QFileInfo info(path);
    // For a file, its folder; for a folder, the folder itself.
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // A folder that is gone: its nearest existing parent.
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        // At the root the parent equals the folder, so a path with no existing ancestor gives an
        // empty result.
        if (parent == folder) return QString();
        folder = parent;
    }
    return QDir::cleanPath(folder);
}

void CPlayerContext::OpenInExplorer(const QString& path) {
    const QString folder = FolderToOpen(path);
    if (folder.isEmpty()) return;
    // Recorded before the scripted check, so a test sees the folder even though nothing opens.
    INFRA::TestSeams::RecordUiEvent({QStringLiteral("explorer"), folder});
    if (!INFRA::TestSeams::ScriptedReply().isEmpty()) return;  // nobody to look at it
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        qDebug("player: no file manager opened %s", qPrintable(folder));
}

CLumoString CPlayerContext::FormatClipName(const CLumoTime& start, const CLumoTime& end) {
    CLumoString name;
    // Two spaces separate the date from the start time, and the end's date is not written.
    name.Append("%04d/%02d/%02d  %02d:%02d:%02d_%02d:%02d:%02d", start.GetYear(), start.GetMonth(),
                start.GetDay(), start.GetHour(), start.GetMinute(), start.GetSecond(), end.GetHour(),
                end.GetMinute(), end.GetSecond());
    return name;
}
