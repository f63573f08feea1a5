#include "eventhostsettings.h"

#include <QFile>
#include <QHash>
#include <QSettings>
#include <algorithm>

#include "LumoBase/atomicfile.h"

namespace {

const char kGroup[] = "EventHost/";

QString key(const char* name) {
    return QLatin1String(kGroup) + QLatin1String(name);
}

// One codec for every key of the file, so that folders with non-ASCII names survive.
void utf8(QSettings& s) {
    s.setIniCodec("UTF-8");
}

// A whole number within 0..max; -1 when the text is none.
qint64 parseBounded(const QString& text, qint64 max) {
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < 0 || v > max) return -1;
    return v;
}

}  // namespace

namespace EventHost {

EventHostSettings Read(const QString& iniFile) {
    QSettings s(iniFile, QSettings::IniFormat);
    utf8(s);
    EventHostSettings r;
    r.maxDevNum = s.value(key("MaxDevNum")).toString();
    r.maxEventRows = s.value(key("MaxEventRows")).toString();
    r.maxPicDays = s.value(key("MaxPicDays")).toString();
    r.pathDbs = s.value(key("PathDbs")).toString();
    r.pathPic = s.value(key("PathPic")).toString();
    return r;
}

bool EditIni(const QString& iniFile, const std::function<void(QSettings&)>& edit) {
    // The edit is made on a copy beside the file, which then replaces it whole: QSettings alone
    // reports success for a file it left empty on a full disk.
    const LumoSaveResult saved = LumoSaveFileAtomicVia(
        QFile::encodeName(iniFile).toStdString(),
        [&](const std::string& temp) {
            const QString copy = QFile::decodeName(temp.c_str());
            if (QFile::exists(iniFile) && !QFile::copy(iniFile, copy)) return false;
            QSettings s(copy, QSettings::IniFormat);
            utf8(s);
            edit(s);
            s.sync();
            return s.status() == QSettings::NoError;
        },
        0644);
    return saved.ok();
}

EventHostSettings Load(const QString& iniFile, const QString& workPath) {
    EventHostSettings r = Read(iniFile);
    if (r.pathDbs.isEmpty() || r.pathPic.isEmpty()) {
        if (r.pathDbs.isEmpty()) r.pathDbs = workPath;
        if (r.pathPic.isEmpty()) r.pathPic = workPath;
        EditIni(iniFile, [&](QSettings& s) {
            s.setValue(key("PathDbs"), r.pathDbs);
            s.setValue(key("PathPic"), r.pathPic);
        });
    }
    return r;
}

bool Write(const QString& iniFile, const EventHostSettings& v) {
    return EditIni(iniFile, [&](QSettings& s) {
        s.setValue(key("MaxDevNum"), v.maxDevNum);
        s.setValue(key("MaxEventRows"), v.maxEventRows);
        s.setValue(key("MaxPicDays"), v.maxPicDays);
        s.setValue(key("PathDbs"), v.pathDbs);
        s.setValue(key("PathPic"), v.pathPic);
    });
}

QString ClampEventRows(const QString& text) {
    bool ok = false;
    // Wider than 32 bits, so that a long text is not wrapped before it is compared.
    const QString t = text.trimmed();
    const qint64 v = t.toLongLong(&ok);
    // Digits beyond 64 bits are still a number far above the top.
    if (!ok && !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
        return QString::number(MaxEventRows);
    if (!ok || v < qint64(MinEventRows)) return QString::number(MinEventRows);
    if (v > qint64(MaxEventRows)) return QString::number(MaxEventRows);
    return QString::number(v);
}

QString CheckForSave(const EventHostSettings& s, qint64 listed) {
    // The listed devices come first: a count that is no number, or empty, allows none of them.
    if (qint64(DeviceLimit(s.maxDevNum)) < listed) return QStringLiteral("K5344_MaxDevsLessthanConnect");
    if (!s.maxDevNum.trimmed().isEmpty() && parseBounded(s.maxDevNum, 65535) < 0)
        return QStringLiteral("K7981_MaxDevNumRange");
    if (!s.maxPicDays.trimmed().isEmpty() && parseBounded(s.maxPicDays, 65535) < 0)
        return QStringLiteral("K7982_MaxPicDayRange");
    return QString();
}

quint32 DeviceLimit(const QString& text) {
    bool ok = false;
    const quint32 v = text.trimmed().toUInt(&ok);
    return ok ? v : 0;
}

EventEngineLimits LimitsForStart(const QString& iniFile, QStringList* unusable) {
    // The stored values go to the engine as they stand; the file is only read. A value the engine
    // cannot take as it is (not a number, or one that would wrap) gives the engine's default for
    // this run and is named, so that the operator can mend it on the settings page.
    const EventHostSettings stored = Read(iniFile);
    EventEngineLimits l;
    l.pathDbs = stored.pathDbs;
    l.pathPic = stored.pathPic;
    QStringList bad;
    auto number = [&](const QString& text, qint64 max, const char* name) -> qint64 {
        if (text.trimmed().isEmpty()) return 0;
        const qint64 v = parseBounded(text, max);
        if (v >= 0) return v;
        bad << QLatin1String(name);
        return 0;
    };
    l.maxDevNum = quint16(number(stored.maxDevNum, 65535, "MaxDevNum"));
    l.maxEventRows = quint32(number(stored.maxEventRows, 4294967295LL, "MaxEventRows"));
    l.maxPicDays = quint16(number(stored.maxPicDays, 65535, "MaxPicDays"));
    // Not on the settings page, so read here only. 0 would refuse every picture: no bound either.
    QSettings settings(iniFile, QSettings::IniFormat);
    utf8(settings);
    const QString gb = settings.value(key("MaxPicGB")).toString();
    if (!gb.trimmed().isEmpty()) {
        const qint64 v = parseBounded(gb, MaxPicGB);
        if (v > 0)
            l.maxPictureBytes = quint64(v) << 30;
        else
            bad << QStringLiteral("MaxPicGB");
    }
    if (unusable) *unusable = bad;
    return l;
}

}  // namespace EventHost
