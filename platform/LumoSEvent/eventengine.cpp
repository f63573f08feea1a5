// The engine's event store: one SQLite table of events and a folder per day of their pictures.
//
// Threads: everything below runs on the engine's thread (rows, pictures, counts, the purge);
// only the device table is read from other threads (EventEngine, under m_tableMutex).
//
// What holds:
//  1. A row never points to a missing or partial picture. A row's picture column names a file
//     relative to the pictures folder ("<day>/<HHmmsszzz>-<n>.jpg"), or is empty: no picture.
//  2. Create = save the picture whole (atomic save: work file, sync, rename), then insert its
//     row. A crash between the two leaves a picture no row names, removed at the next start.
//  3. Delete = delete or clear the rows first, then remove their pictures: the row trim deletes
//     the oldest rows and then their files; the daily purge clears the picture column of every
//     row of a day older than the day limit and then removes that day's folder. A crash between
//     the steps leaves only pictures no row names.
//  4. At start the store is reconciled in one pass over the rows' picture names and one listing
//     of the day folders: pictures no row names (older than a minute) and leftovers of killed
//     saves ("<name>.tmp-<pid>-<n>") are removed, and rows naming a missing picture are cleared.
//     Only a whole read of the rows tells what no row names: when a read fails part way (a
//     damaged database), no picture is removed and no row cleared, and the failure is logged.
//  5. Only day folders the engine made (named by date, with its mark) are purged or cleaned, and
//     in them only the engine's own pictures, its mark and its save leftovers are removed:
//     anything else stays, and so does the folder that holds it.
//  6. The pictures' bytes are counted at start and kept by every save and removal; a picture is
//     refused (with its event, saying why) while they hold the limit or while the file system
//     would keep too little free.
//  7. Each registered name has its own event rate (a token bucket shared by the name's
//     connections): events over it are refused with a reason and are not stored, so one device
//     (or one client name on many connections) cannot hold up the others.
//  8. While the engine runs the pictures are looked over every pictureLookMs as at start (4.),
//     so that a picture a killed trim left behind goes too, without holding the engine's thread:
//     a thread of the look's own lists the day folders (and removes the leftovers of killed
//     saves there) while the engine's thread reads the rows' picture names in chunks by id, up
//     to the highest id at the look's start, one chunk per pass of the event loop; the two are
//     compared in chunks too (each pass within a time budget of its own), and the unnamed
//     pictures found (older than the grace) are removed and the rows found naming a missing
//     one cleared, a few per pass and the passes spaced, so that the disk the store syncs on
//     meets them as a trickle. Each is checked again just before: a picture is removed only while
//     no row names it (rows up to that id were read, and a row's picture is only ever cleared;
//     later rows are looked up by id) and it is still older than the grace; a row is cleared only
//     while it still names that picture and the picture is still missing. A save of this engine
//     never lies between a check and its step (saves, the work file, its rename and the row's
//     insert, run on the engine's thread, one after the other); a save of another process sharing
//     the folder keeps its work file (its writer runs) and its fresh picture (the grace). The
//     pictures' bytes are counted at start and kept by every save and removal (6.), the look's
//     removals included. A read of the rows that fails (part way or at once) ends the look there,
//     as at start (4.): the next one starts over.
//
// Peers count at two levels: the address (LumoPeerKey; every loopback address is the one key of
// this machine) keeps the bounds of one host (connections, login penalties, refusal lines), and
// an IPv6 /64 (LumoPeerNetwork), which holds a LAN, has bounds sized for one: its connections
// together and its refusal lines together. Whether a login may be checked is the login policy's
// (LumoLoginPolicy: peers in nested groups, each group's checks its share, this machine's peers
// by local user).
#include "eventengine.h"

#include <QDate>
#include <QDateTime>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSocketNotifier>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "LumoBase/atomicfile.h"
#include "LumoBase/localpeeruid.h"
#include "VantelCore/VantelCore.h"
#include "VantelCore/securityfile.h"

namespace lumose {

namespace {

const char kLog[] = "LumoSEvent";
const int kStopCheckMs = 20;
// The file in each picture day folder that the engine made.
const char kDayMarker[] = ".lumosevent-day";
const size_t kMaxOfflineRows = 1024;
// The kernel's send buffer of a connection (the answers are short).
const int kSocketSendBuffer = 64 * 1024;
// The bytes all peers together may leave untaken (the gate's default is for engines that send
// more): 512 connections with a write chunk each.
const qint64 kUnsentTotal = qint64(16) * 1024 * 1024;
// A refused peer that does not answer the closing handshake is cut off after this.
const int kCloseGraceMs = 2000;
// The least connections a /64 may hold: a LAN of devices.
const int kMinPerNetwork = 256;
// Names whose event rate is remembered while none of their connections is open.
const int kMaxIdleRates = 4096;
// Connections of an address past its cap that are still upgraded, to be told why they are refused.
const int kRefusedAfterUpgrade = 8;
// Connections closed (since the last time) that make the engine give freed memory back, and how
// long after the last of them.
const int kClosesBeforeTrim = 64;
const int kTrimAfterMs = 1000;
// A picture no row names is removed at start only once it is this old: an engine sharing the
// folders (and the database) may have saved it and be about to write its row.
const qint64 kUnnamedPictureGraceS = 60;

// The names of the engine's day folders and pictures in them.
const QRegularExpression& DayName() {
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return re;
}
const QRegularExpression& PictureName() {
    static const QRegularExpression re(QStringLiteral("^\\d{9}-\\d+\\.jpg$"));
    return re;
}

using lumows::SteadyMs;

LumoLoginFigures LoginFigures(const EngineParams& p) {
    LumoLoginFigures f;
    f.failureMemoryMs = p.failureMemoryMs;
    f.freeFailures = p.freeLoginFailures;
    f.delayMs = p.loginDelayMs;
    f.maxDelayMs = p.maxLoginDelayMs;
    f.checksPerMinute = p.sharedFailuresPerMinute;
    f.siteBurst = std::max(1, p.sharedFailureBurst);
    f.trustMs = p.trustedLoginMs;
    return f;
}

QByteArray PasswordHash(const QString& password) {
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
}

// Equal hashes, compared without stopping at the first difference.
bool SameHash(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

QHostAddress PlainAddress(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip4) : a;
}

// Text as it goes into the log: control characters escaped.
QByteArray LogText(const QString& text) {
    return QByteArray::fromStdString(LumoEscapeControl(text.toUtf8().toStdString()));
}

// Names are shown in tables and stored in the database: printable UTF-8 of bounded length.
bool ValidName(const QString& name, QString* why) {
    if (name.isEmpty()) {
        *why = QStringLiteral("name missing");
        return false;
    }
    if (name.toUtf8().size() > int(LUMOSE_MAX_NAME)) {
        *why = QStringLiteral("name longer than %1 bytes").arg(int(LUMOSE_MAX_NAME));
        return false;
    }
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Other_Surrogate) {
            *why = QStringLiteral("name holds control characters");
            return false;
        }
    return true;
}

// The peer's address as people write it: an IPv4 peer of the dual-stack socket without its
// IPv6 prefix.
QString PeerText(const QWebSocket* socket) {
    return lumows::AddressText(socket->peerAddress());
}

// The kinds of peer that register.
bool KnownType(qint32 type) {
    switch (type) {
    case LUMOSE_TYPE_IPC:
    case LUMOSE_TYPE_NVR:
    case LUMOSE_TYPE_UVR:
    case LUMOSE_TYPE_RECORDSERVER:
    case LUMOSE_TYPE_EVENTSERVER:
    case LUMOSE_TYPE_CLIENT:
        return true;
    default:
        return false;
    }
}

bool IsJpeg(const QByteArray& data) {
    return data.size() >= 4 && uchar(data[0]) == 0xFF && uchar(data[1]) == 0xD8 && uchar(data[2]) == 0xFF &&
           uchar(data[data.size() - 2]) == 0xFF && uchar(data[data.size() - 1]) == 0xD9;
}

}  // namespace

// ---- EngineCore ------------------------------------------------------------------------------

EngineCore::EngineCore(EventEngine* owner, const EngineParams& params)
    : m_owner(owner), m_params(params), m_login(LoginFigures(params)) {
    static std::atomic<int> counter{0};
    m_dbName = QStringLiteral("LumoSEvent-%1").arg(++counter);
    m_refusalLog = LumoRefusalLog(params.refusalLogIntervalMs, 4096, params.refusalLogLines);
}

EngineCore::~EngineCore() {
    Close();
}

bool EngineCore::Open() {
    for (const QString& dir : {m_params.pathPic, m_params.pathDbs})
        if (!QDir().mkpath(dir)) {
            VantelDBG_Printf_f(0x7fff, 1, kLog, "folder %s cannot be made", qUtf8Printable(dir));
            return false;
        }

    lumows::GateLimits gate = m_params.gate;
    // A larger message closes the socket before it is held in memory whole.
    gate.maxMessageBytes = LUMOSE_MAX_MESSAGE;
    // The engine sends short answers: what a peer does not take waits in the engine, counted
    // against its bounds, rather than in megabytes of the kernel's buffers.
    if (gate.socketSendBuffer == 0) gate.socketSendBuffer = kSocketSendBuffer;
    // Nor does a peer that takes its answers hold more than the kernel's buffer: what all
    // peers together may leave untaken is kept small too (counted in the write chunks it holds).
    if (gate.maxUnsentTotal == lumows::GateLimits().maxUnsentTotal) gate.maxUnsentTotal = kUnsentTotal;
    m_server = new lumows::WsGate(QStringLiteral("LumoSEvent"), gate, this);
    m_server->setLocalPeer([this](const QHostAddress& a) { return IsLocal(a); });
    m_server->setTrustedPeer([this](const QString& address) {
        LumoLoginPeer peer;
        peer.address = address.toStdString();
        return m_login.Trusted(peer, SteadyMs());
    });
    if (!m_server->listen(QHostAddress::Any, m_params.port)) {
        VantelDBG_Printf_f(0x7fff, 1, kLog, "port %u: %s", unsigned(m_params.port),
                           qUtf8Printable(m_server->errorString()));
        return false;
    }

    if (!CurrentAccounts().present)
        VantelDBG_Printf_f(0x7fff, 2, kLog, "no security file: only this machine's peers are served");

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_dbName);
        db.setDatabaseName(QString::fromStdString(LumoSEDatabaseFile(m_params.pathDbs.toUtf8().constData())));
        if (!db.open()) {
            VantelDBG_Printf_f(0x7fff, 1, kLog, "database: %s", qUtf8Printable(db.lastError().text()));
            return false;
        }
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
            !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "received TEXT NOT NULL, time TEXT, device TEXT NOT NULL, kind TEXT, "
                                   "text TEXT, picture TEXT)"))) {
            VantelDBG_Printf_f(0x7fff, 1, kLog, "database: %s", qUtf8Printable(q.lastError().text()));
            return false;
        }
    }
    {
        // Counted once here; from then on the inserts and deletes of this engine keep it.
        QSqlQuery q(QSqlDatabase::database(m_dbName, false));
        if (!q.exec(QStringLiteral("SELECT count(*) FROM events")) || !q.next()) {
            VantelDBG_Printf_f(0x7fff, 1, kLog, "database: %s", qUtf8Printable(q.lastError().text()));
            return false;
        }
        m_rowCount = q.value(0).toLongLong();
    }
    // A smaller limit than last time applies at once.
    TrimEvents();
    PurgeOldPictureDays();
    ReconcilePictures();

    // A connection counts against its peer from accept on: past the cap (and a few more, which
    // are told why once their upgrade is done) it is closed at once.
    m_server->setAdmission([this](const QString& address, int pending) {
        const int held = pending + m_perKey.value(lumows::WsGate::PeerKey(address));
        if (held >= m_params.maxPerAddress + kRefusedAfterUpgrade)
            return QStringLiteral("%1 connections of this address are open or in their upgrade").arg(held);
        const QString network = lumows::WsGate::PeerNetwork(address);
        if (network.isEmpty()) return QString();
        const int ofNetwork = m_server->pendingHandshakesOfNetwork(address) + m_perNetwork.value(network);
        return ofNetwork >= MaxPerNetwork() + kRefusedAfterUpgrade
                   ? QStringLiteral("%1 connections of this address's network are open or in their upgrade")
                         .arg(ofNetwork)
                   : QString();
    });
    connect(m_server, &lumows::WsGate::newConnection, this, &EngineCore::OnNewConnection);
    connect(m_server, &lumows::WsGate::acceptError, this, &EngineCore::OnAcceptError);
    connect(m_server, &lumows::WsGate::refused, this,
            [this](const QString& address, const QString& why) { LogRefusal(address, why, true); });
    connect(m_server, &lumows::WsGate::slowed, this, [this](const QString& address, const QString& why) {
        LogRefusal(address, QStringLiteral("held back: ") + why, true);
    });
    m_purgeTimer = new QTimer(this);
    connect(m_purgeTimer, &QTimer::timeout, this, &EngineCore::PurgeOldPictureDays);
    m_purgeTimer->start(m_params.purgeIntervalMs);
    m_lookTimer = new QTimer(this);
    connect(m_lookTimer, &QTimer::timeout, this, &EngineCore::StartLook);
    m_lookTimer->start(m_params.pictureLookMs);
    m_trimTimer = new QTimer(this);
    m_trimTimer->setSingleShot(true);
    connect(m_trimTimer, &QTimer::timeout, this, [this]() {
        m_closedSinceTrim = 0;
        ::malloc_trim(0);
    });
    m_lookStepTimer = new QTimer(this);
    connect(m_lookStepTimer, &QTimer::timeout, this, &EngineCore::LookStepTimed);
    m_registerDeadlines = std::make_unique<lumows::Deadlines<PeerRef>>([this](const PeerRef& ref) {
            const Peer* peer = Find(ref);
            if (peer && peer->name.isEmpty() && !peer->refused)
                Refuse(ref.socket, QStringLiteral("not registered within %1 ms").arg(m_params.registerTimeoutMs),
                       true);
        });
    m_closeDeadlines = std::make_unique<lumows::Deadlines<PeerRef>>([this](const PeerRef& ref) {
        if (Find(ref)) ref.socket->abort();
    });
    return true;
}

void EngineCore::Close() {
    if (m_lookThread.joinable()) {
        m_lookCancel = true;
        m_lookThread.join();
    }
    m_look.reset();
    if (m_lookStepTimer) m_lookStepTimer->stop();
    if (m_server) {
        m_server->close();
        for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
            it.key()->disconnect(this);
            it.key()->abort();
            delete it.key();
        }
        m_peers.clear();
        m_registerDeadlines.reset();
        m_closeDeadlines.reset();
        m_perKey.clear();
        m_perNetwork.clear();
        m_eventRates.clear();
        delete m_server;
        m_server = nullptr;
    }
    m_insert.reset();
    if (QSqlDatabase::contains(m_dbName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_dbName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_dbName);
    }
}

bool EngineCore::MakeDayFolder(const QString& day, QString* why) {
    if (day == m_markedDay) return true;
    const QDir root(m_params.pathPic);
    const QString folder = root.filePath(day);
    const bool existed = QFileInfo(folder).isDir();
    if (!root.mkpath(day)) {
        *why = QStringLiteral("picture folder cannot be made");
        return false;
    }
    const QString marker = QDir(folder).filePath(QLatin1String(kDayMarker));
    if (!QFileInfo::exists(marker)) {
        // The mark tells the daily purge that the engine made this folder and may remove it.
        static const char kText[] = "pictures of the event engine; removed with their day\n";
        const LumoSaveResult saved =
            LumoSaveFileAtomic(QFile::encodeName(marker).toStdString(), kText, sizeof kText - 1, 0644);
        if (!saved.ok()) {
            if (!existed) root.rmdir(day);
            *why = saved.code == LUMO_ERR_DISKFULL
                       ? QStringLiteral("picture not stored: the disk is full")
                       : QStringLiteral("picture not stored: ") + QString::fromStdString(saved.message);
            VantelDBG_Printf_f(0x7fff, 1, kLog, "%s", saved.message.c_str());
            return false;
        }
    }
    m_markedDay = day;
    return true;
}

void EngineCore::PurgeOldPictureDays() {
    // Only the day folders the engine made (those with its mark) are removed, and of them only
    // its own pictures and save leftovers: a folder that holds anything else keeps that.
    const QDate oldest = QDate::currentDate().addDays(-qint64(m_params.maxPicDays));
    QDir root(m_params.pathPic);
    QSqlDatabase db = QSqlDatabase::database(m_dbName, false);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDate day = QDate::fromString(name, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid() || day >= oldest || !DayName().match(name).hasMatch()) continue;
        QDir folder(root.filePath(name));
        if (!folder.exists(QLatin1String(kDayMarker))) continue;
        // The rows first: no row may point to a picture about to go.
        QSqlQuery clear(db);
        clear.prepare(QStringLiteral("UPDATE events SET picture = '' WHERE picture LIKE ?"));
        clear.addBindValue(name + QStringLiteral("/%"));
        if (!clear.exec()) {
            VantelDBG_Printf_f(0x7fff, 1, kLog, "picture folder %s kept: its events cannot be changed (%s)",
                               qUtf8Printable(name), qUtf8Printable(clear.lastError().text()));
            continue;
        }
        LumoRemoveSaveLeftovers(QFile::encodeName(folder.path()).toStdString());
        for (const QString& file : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (PictureName().match(file).hasMatch()) RemovePicture(name + QLatin1Char('/') + file);
        folder.remove(QLatin1String(kDayMarker));
        if (!root.rmdir(name))
            VantelDBG_Printf_f(0x7fff, 1, kLog, "picture folder %s kept: it holds other files",
                               qUtf8Printable(name));
        if (name == m_markedDay) m_markedDay.clear();
    }
}

void EngineCore::RemovePicture(const QString& relative) {
    if (relative.contains(QLatin1String(".."))) return;
    const QString file = QDir(m_params.pathPic).filePath(relative);
    const qint64 size = QFileInfo(file).size();
    if (QFile::remove(file)) m_pictureBytes = std::max<qint64>(0, m_pictureBytes - size);
}

void EngineCore::ReconcilePictures() {
    QSqlDatabase db = QSqlDatabase::database(m_dbName, false);
    // The pictures the rows name (a picture belongs to one row). Only a read of every row tells
    // which pictures no row names: when the read fails (a damaged database), part way or at once,
    // the pictures are only counted; none is removed and no row cleared (the leftovers of killed
    // saves, which no row names, still go).
    QHash<QString, qint64> named;
    bool rowsRead = false;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT id, picture FROM events WHERE picture <> ''"))) {
            while (q.next()) named.insert(q.value(1).toString(), q.value(0).toLongLong());
            // next() says false at the end and on a failed read alike: only the error tells.
            rowsRead = !q.lastError().isValid();
        }
        if (!rowsRead) {
            VantelDBG_Printf_f(0x7fff, 1, kLog,
                               "pictures not checked at start, none removed: the events could not be read "
                               "(%s, after %d of them)",
                               qUtf8Printable(q.lastError().text()), int(named.size()));
            named.clear();
        }
    }
    // The engine's pictures in its day folders: kept when named, removed when not.
    const QDir root(m_params.pathPic);
    QSet<QString> present;
    const QDateTime now = QDateTime::currentDateTime();
    qint64 bytes = 0;
    int unnamed = 0, leftovers = 0;
    for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!DayName().match(day).hasMatch()) continue;
        const QDir folder(root.filePath(day));
        if (!folder.exists(QLatin1String(kDayMarker))) continue;
        leftovers += int(LumoRemoveSaveLeftovers(QFile::encodeName(folder.path()).toStdString()).size());
        for (const QFileInfo& fi : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (!PictureName().match(fi.fileName()).hasMatch()) continue;
            const QString relative = day + QLatin1Char('/') + fi.fileName();
            if (!rowsRead) {
                bytes += fi.size();  // whose it is is not known: kept
            } else if (named.contains(relative)) {
                present.insert(relative);
                bytes += fi.size();
            } else if (fi.lastModified().secsTo(now) < kUnnamedPictureGraceS) {
                bytes += fi.size();  // perhaps another engine's save whose row is on its way
            } else if (QFile::remove(fi.filePath())) {
                ++unnamed;
            }
        }
    }
    m_pictureBytes = bytes;
    // Rows whose picture is gone say they have none.
    std::vector<qint64> missing;
    for (auto it = named.constBegin(); it != named.constEnd(); ++it)
        if (!present.contains(it.key()) &&
            (it.key().contains(QLatin1String("..")) || !QFileInfo::exists(root.filePath(it.key()))))
            missing.push_back(it.value());
    if (!missing.empty()) {
        db.transaction();
        QSqlQuery clear(db);
        clear.prepare(QStringLiteral("UPDATE events SET picture = '' WHERE id = ?"));
        bool ok = true;
        for (qint64 id : missing) {
            clear.addBindValue(id);
            ok = clear.exec() && ok;
        }
        if (!ok || !db.commit()) {
            db.rollback();
            VantelDBG_Printf_f(0x7fff, 1, kLog, "events with missing pictures not cleared: %s",
                               qUtf8Printable(clear.lastError().text()));
        }
    }
    if (unnamed || leftovers || !missing.empty())
        VantelDBG_Printf_f(0x7fff, 2, kLog,
                           "pictures reconciled: %d without an event removed, %d leftovers of saves "
                           "removed, %d events whose picture was missing cleared",
                           unnamed, leftovers, int(missing.size()));
}

EngineCore::PictureListing EngineCore::ListPictures(const QString& pathPic, const std::atomic<bool>& cancel) {
    PictureListing listing;
    const QDir root(pathPic);
    const QDateTime now = QDateTime::currentDateTime();
    // This thread's own patterns (those of DayName and PictureName).
    const QRegularExpression dayName(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    const QRegularExpression pictureName(QStringLiteral("^\\d{9}-\\d+\\.jpg$"));
    // Unsorted: the listing is compared by name, and sorting a folder of many pictures (by name,
    // ignoring case) would cost this thread more than listing it.
    for (const QString& day : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (cancel) return listing;
        if (!dayName.match(day).hasMatch()) continue;
        const QDir folder(root.filePath(day));
        if (!folder.exists(QLatin1String(kDayMarker))) continue;
        // Only the leftovers whose writer is gone: a save of this engine, or of one that runs,
        // keeps its work file.
        listing.leftovers += int(LumoRemoveSaveLeftovers(QFile::encodeName(folder.path()).toStdString()).size());
        const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
        for (const QFileInfo& fi : folder.entryInfoList(files, QDir::Unsorted)) {
            if (cancel) return listing;
            if (!pictureName.match(fi.fileName()).hasMatch()) continue;
            listing.pictures.push_back(
                {day + QLatin1Char('/') + fi.fileName(), fi.lastModified().secsTo(now) >= kUnnamedPictureGraceS});
        }
    }
    listing.done = true;
    return listing;
}

void EngineCore::StartLook() {
    if (m_look || m_lookThread.joinable()) return;  // the last one is still at it
    QSqlQuery q(QSqlDatabase::database(m_dbName, false));
    if (!q.exec(QStringLiteral("SELECT max(id) FROM events")) || !q.next()) {
        VantelDBG_Printf_f(0x7fff, 1, kLog, "pictures not checked: %s", qUtf8Printable(q.lastError().text()));
        return;
    }
    m_look.reset(new Look);
    m_look->maxId = q.value(0).toLongLong();
    m_look->startedMs = SteadyMs();
    m_look->named.reserve(size_t(std::max<qint64>(0, m_rowCount)));
    m_lookCancel = false;
    {
        std::lock_guard<std::mutex> lock(m_lookMutex);
        m_lookListing.reset();
    }
    const QString pathPic = m_params.pathPic;
    m_lookThread = std::thread([this, pathPic]() {
        // The listing yields to the engine's thread, for the processor and the disk alike.
        const pid_t self = pid_t(::syscall(SYS_gettid));
        (void)::setpriority(PRIO_PROCESS, id_t(self), 19);
        (void)::syscall(SYS_ioprio_set, 1 /* IOPRIO_WHO_PROCESS */, int(self), (2 << 13) | 7 /* best effort, lowest */);
        auto listing = std::make_unique<PictureListing>(ListPictures(pathPic, m_lookCancel));
        std::lock_guard<std::mutex> lock(m_lookMutex);
        m_lookListing = std::move(listing);
    });
    m_lookStepTimer->start(0);
}

void EngineCore::LookStepTimed() {
    QElapsedTimer t;
    t.start();
    const int phase = m_look ? int(m_look->phase) : 0;
    LookStep();
    if (m_look) {
        const qint64 us = t.nsecsElapsed() / 1000;
        if (us > m_look->longestStepUs) {
            m_look->longestStepUs = us;
            m_look->longestPhase = phase;
        }
        ++m_look->steps;
    }
}

void EngineCore::LookStep() {
    // Bounded work a pass: a look at many pictures never holds the others up for long. Reading
    // and comparing give the thread back once a step has taken its budget (the clock is read in
    // the loops, not once a chunk), so that a device's answer waits at most about that long.
    // Removals (and clears, each a commit of the database) load the disk the store syncs on:
    // a few a step, the steps spaced, so that a look's removals come as a trickle between the
    // store's syncs instead of a burst before one. No store is ever in flight during a step:
    // saves and inserts run on this thread too, each whole before the next pass of the loop.
    const int kRowsPerStep = 1000, kComparedPerStep = 2000;
    const qint64 kStepBudgetNs = 2 * 1000 * 1000;
    const int kFilesPerStep = 16, kFileStepSpacingMs = 20;
    QElapsedTimer clock;
    clock.start();
    const auto budgetSpent = [&clock, kStepBudgetNs]() { return clock.nsecsElapsed() >= kStepBudgetNs; };
    Look* look = m_look.get();
    if (!look) {
        m_lookStepTimer->stop();
        return;
    }
    QSqlDatabase db = QSqlDatabase::database(m_dbName, false);
    const QDir root(m_params.pathPic);
    switch (look->phase) {
    case Look::Rows: {
        // The rows' picture names, a chunk by id at a time. A row read now and cleared before
        // the look is over only keeps its picture for this look (whoever cleared it removes it).
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral(
            "SELECT id, picture FROM events WHERE id > ? AND id <= ? AND picture <> '' ORDER BY id LIMIT ?"));
        q.addBindValue(look->readToId);
        q.addBindValue(look->maxId);
        q.addBindValue(kRowsPerStep);
        int read = 0;
        bool cut = false;  // the step's budget ended the chunk: the next step reads on from readToId
        if (q.exec()) {
            while (q.next()) {
                look->readToId = q.value(0).toLongLong();
                look->named.emplace(q.value(1).toString(), look->readToId);
                ++read;
                if (read < kRowsPerStep && budgetSpent()) {
                    cut = true;
                    break;
                }
            }
        }
        if (cut) return;
        // next() says false at the end of the chunk and on a failed read alike: a read that
        // failed (a damaged database) leaves rows unread, whose pictures would seem unnamed, so
        // the look ends there, having removed and cleared nothing; the next one starts over.
        if (q.lastError().isValid()) {
            VantelDBG_Printf_f(0x7fff, 1, kLog,
                               "pictures not checked, none removed: the events could not be read past id "
                               "%lld (%s)",
                               static_cast<long long>(look->readToId), qUtf8Printable(q.lastError().text()));
            m_lookCancel = true;
            look->phase = Look::Listing;  // where the listing thread is joined
            look->readToId = -1;          // given up
            m_lookStepTimer->setInterval(20);
            return;
        }
        if (read < kRowsPerStep) {
            look->phase = Look::Listing;
            m_lookStepTimer->setInterval(20);  // waiting on the listing
        }
        return;
    }
    case Look::Listing: {
        {
            std::lock_guard<std::mutex> lock(m_lookMutex);
            if (!m_lookListing) return;
            look->listing = std::move(*m_lookListing);
            m_lookListing.reset();
        }
        m_lookThread.join();
        if (!look->listing.done || look->readToId < 0) {
            m_look.reset();
            m_lookStepTimer->stop();
            return;
        }
        look->phase = Look::Compare;
        look->at = 0;
        m_lookStepTimer->setInterval(0);
        return;
    }
    case Look::Compare: {
        std::vector<ListedPicture>& pictures = look->listing.pictures;
        for (int i = 0; i < kComparedPerStep && !pictures.empty(); ++i) {
            if (i % 32 == 31 && budgetSpent()) break;
            const ListedPicture p = std::move(pictures.back());
            pictures.pop_back();
            const auto it = look->named.find(p.relative);
            if (it != look->named.end())
                it->second = -std::abs(it->second);  // found
            else if (p.old)
                look->unnamed << p.relative;
        }
        if (pictures.empty()) {
            pictures = std::vector<ListedPicture>();
            look->phase = Look::Missing;
        }
        return;
    }
    case Look::Missing: {
        auto it = look->named.begin();
        for (int i = 0; i < kComparedPerStep && it != look->named.end(); ++i) {
            if (i % 32 == 31 && budgetSpent()) break;
            if (it->second > 0) look->missing.emplace_back(it->second, it->first);
            it = look->named.erase(it);
        }
        if (look->named.empty()) {
            look->named = decltype(look->named)();
            look->phase = Look::Remove;
            look->at = 0;
            m_lookStepTimer->setInterval(kFileStepSpacingMs);
        }
        return;
    }
    case Look::Remove: {
        // Rows up to maxId were read, and a row's picture is only ever cleared: only later rows
        // may name a picture the look found unnamed.
        const QDateTime now = QDateTime::currentDateTime();
        QSqlQuery named(db);
        named.prepare(QStringLiteral("SELECT 1 FROM events WHERE id > ? AND picture = ? LIMIT 1"));
        for (int done = 0; done < kFilesPerStep && look->at < size_t(look->unnamed.size()); ++done) {
            if (done > 0 && budgetSpent()) break;
            const QString relative = look->unnamed.at(int(look->at++));
            const QFileInfo fi(root.filePath(relative));
            if (!fi.exists() || fi.lastModified().secsTo(now) < kUnnamedPictureGraceS) continue;
            named.addBindValue(look->maxId);
            named.addBindValue(relative);
            const bool isNamed = named.exec() && named.next();
            // A failed read is no answer: the picture is kept, and the look ends (the later rows
            // cannot be read for the others either).
            if (named.lastError().isValid()) {
                VantelDBG_Printf_f(0x7fff, 1, kLog,
                                   "pictures not checked further, %d removed: the events past id %lld could "
                                   "not be read (%s)",
                                   look->removed, static_cast<long long>(look->maxId),
                                   qUtf8Printable(named.lastError().text()));
                m_look.reset();
                m_lookStepTimer->stop();
                return;
            }
            named.finish();
            if (isNamed) continue;
            RemovePicture(relative);
            look->removed += QFileInfo::exists(fi.filePath()) ? 0 : 1;
        }
        if (look->at == size_t(look->unnamed.size())) {
            look->phase = Look::Clear;
            look->at = 0;
        }
        return;
    }
    case Look::Clear: {
        if (look->at < look->missing.size()) {
            db.transaction();
            QSqlQuery clear(db);
            clear.prepare(QStringLiteral("UPDATE events SET picture = '' WHERE id = ? AND picture = ?"));
            for (int done = 0; done < kFilesPerStep && look->at < look->missing.size(); ++done) {
                if (done > 0 && budgetSpent()) break;
                const auto& row = look->missing[look->at++];
                if (!row.second.contains(QLatin1String("..")) && QFileInfo::exists(root.filePath(row.second)))
                    continue;
                clear.addBindValue(row.first);
                clear.addBindValue(row.second);
                if (clear.exec()) look->cleared += clear.numRowsAffected() > 0 ? 1 : 0;
            }
            if (!db.commit()) {
                db.rollback();
                VantelDBG_Printf_f(0x7fff, 1, kLog, "events with missing pictures not cleared: %s",
                                   qUtf8Printable(db.lastError().text()));
            }
            return;
        }
        if (look->removed || look->listing.leftovers || look->cleared)
            VantelDBG_Printf_f(0x7fff, 2, kLog,
                               "pictures reconciled: %d without an event removed, %d leftovers of saves "
                               "removed, %d events whose picture was missing cleared (in %d steps of at "
                               "most %lld ms, %s; the look took %.1f s)",
                               look->removed, look->listing.leftovers, look->cleared, look->steps + 1,
                               static_cast<long long>((look->longestStepUs + 999) / 1000),
                               std::array<const char*, 6>{{"reading rows", "taking the listing", "comparing",
                                                           "finding missing pictures", "removing",
                                                           "clearing rows"}}[size_t(look->longestPhase)],
                               double(SteadyMs() - look->startedMs) / 1000);
        m_look.reset();
        m_lookStepTimer->stop();
        return;
    }
    }
}

bool EngineCore::PictureRoom(qint64 size, QString* why) {
    if (m_pictureBytes + size > m_params.maxPictureBytes) {
        const qint64 limit = m_params.maxPictureBytes;
        *why = QStringLiteral("picture not stored: the pictures hold their limit of %1")
                   .arg(limit >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(limit / (1024 * 1024))
                                             : QStringLiteral("%1 bytes").arg(limit));
        return false;
    }
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(m_params.pathPic).constData(), &vfs) != 0) return true;  // the save says
    const qint64 total = qint64(vfs.f_blocks) * qint64(vfs.f_frsize);
    const qint64 free = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
    const qint64 reserve =
        m_params.minFreeBytes >= 0 ? m_params.minFreeBytes : std::min<qint64>(qint64(1) << 30, total / 50);
    if (free - size < reserve) {
        *why = QStringLiteral("picture not stored: the disk is full (%1 KB free, %2 KB are kept free)")
                   .arg(free / 1024)
                   .arg(reserve / 1024);
        return false;
    }
    return true;
}

bool EngineCore::TakeEventToken(QWebSocket* socket, Peer& peer) {
    const qint64 now = SteadyMs();
    const double burst = std::max(1, m_params.eventBurst);
    EventRate& rate = m_eventRates[peer.name];
    rate.tokens = rate.atMs == 0
                      ? burst
                      : std::min(burst, rate.tokens + double(now - rate.atMs) * m_params.eventsPerSecond / 1000);
    rate.atMs = std::max<qint64>(now, 1);
    if (rate.tokens >= 1) {
        rate.tokens -= 1;
        return true;
    }
    // Answered like any refusal; logged like one too (a flood must not flood the log).
    const QString reason = QStringLiteral("too many events from this device (at most %1 a second)")
                               .arg(m_params.eventsPerSecond);
    Reply(socket, QJsonObject{{QStringLiteral("msg"), QStringLiteral("refused")},
                              {QStringLiteral("reason"), reason}});
    LogRefusal(peer.address, peer.network.isEmpty() ? peer.key : peer.network, reason);
    return false;
}

void EngineCore::HoldName(const QString& name) {
    ++m_eventRates[name].holders;
}

void EngineCore::ReleaseName(const QString& name) {
    const auto it = m_eventRates.find(name);
    if (it == m_eventRates.end() || --it->holders > 0) return;
    // Kept, so that a name that comes back does not find its rate refilled; forgotten only
    // when too many names are idle.
    int idle = 0;
    for (const EventRate& r : qAsConst(m_eventRates)) idle += r.holders <= 0 ? 1 : 0;
    if (idle <= kMaxIdleRates) return;
    for (auto i = m_eventRates.begin(); i != m_eventRates.end();)
        if (i->holders <= 0)
            i = m_eventRates.erase(i);
        else
            ++i;
}

bool EngineCore::IsLocal(const QHostAddress& address) const {
    const QHostAddress plain = PlainAddress(address);
    return m_params.isLocalPeer ? m_params.isLocalPeer(plain) : plain.isLoopback();
}

const EngineCore::Accounts& EngineCore::CurrentAccounts() {
    // Not cached: an import while the engine runs applies to the next peer.
    QFileInfo fi(m_params.securityFile);
    fi.setCaching(false);
    const bool present = !m_params.securityFile.isEmpty() && fi.exists();
    if (present == m_accounts.present &&
        (!present || (fi.lastModified() == m_accounts.modified && fi.size() == m_accounts.size)))
        return m_accounts;
    m_accounts = Accounts();
    m_accounts.present = present;
    if (!present) {
        VantelDBG_Printf_f(0x7fff, 2, kLog, "no security file: only this machine's peers are served");
        return m_accounts;
    }
    m_accounts.modified = fi.lastModified();
    m_accounts.size = fi.size();
    std::vector<vantel::SecurityClient> clients;
    QString why;
    if (vantel::ReadSecurityFile(m_params.securityFile, &clients, nullptr, &why) != vantel::SecurityRead::Ok) {
        VantelDBG_Printf_f(0x7fff, 1, kLog, "security file %s cannot be read (%s): nobody may register",
                           qUtf8Printable(m_params.securityFile), qUtf8Printable(why));
        return m_accounts;
    }
    for (const vantel::SecurityClient& c : clients) m_accounts.passwords.insert(c.name, PasswordHash(c.password));
    m_accounts.valid = true;
    VantelDBG_Printf_f(0x7fff, 2, kLog, "security file read: %d accounts", int(m_accounts.passwords.size()));
    return m_accounts;
}

int EngineCore::MaxPerNetwork() const {
    const int wanted = m_params.maxPerNetwork > 0 ? m_params.maxPerNetwork
                                                  : int(std::max<quint32>(m_params.maxDevNum, kMinPerNetwork));
    return std::max(wanted, m_params.maxPerAddress);
}

QString EngineCore::LogKey(const QString& address) {
    const QString network = lumows::WsGate::PeerNetwork(address);
    return network.isEmpty() ? lumows::WsGate::PeerKey(address) : network;
}

bool EngineCore::CheckLogin(QWebSocket* socket, const QString& name, const QString& password, QString* why) {
    const Accounts& accounts = CurrentAccounts();
    const QHostAddress address = socket->peerAddress();
    const bool local = IsLocal(address);
    if (!accounts.present) {
        // Looked at again here: the file may have gone since the peer connected.
        if (local) return true;
        *why = QStringLiteral("only this machine is served without a security file");
        return false;
    }
    const qint64 now = SteadyMs();
    // This machine's peers count by local user (the owner of the client's socket), so that one
    // user's guesses do not hold another's consoles.
    LumoLoginPeer who;
    who.address = address.toString().toStdString();
    who.local = local;
    if (local)
        who.uid = LumoLocalPeerUid(socket->localAddress().toString().toStdString(), socket->localPort(),
                                   who.address, socket->peerPort());
    const LumoLoginPolicy::Decision decision = m_login.Ask(who, now);
    if (!decision.allowed) {
        const qint64 seconds = (decision.waitMs + 999) / 1000;
        *why = (decision.limit == LumoLoginPolicy::Limit::Address
                    ? QStringLiteral("too many failed logins from this address; try again in %1 s")
                    : QStringLiteral("too many failed logins from its network; try again in %1 s"))
                   .arg(seconds);
        return false;
    }
    // The hash is compared whether or not the name is known, so that the time taken tells
    // neither.
    static const QByteArray kNoAccount = PasswordHash(QStringLiteral("\x01no account"));
    const auto it = accounts.passwords.constFind(name);
    const bool known = it != accounts.passwords.constEnd();
    const bool same = SameHash(PasswordHash(password), known ? it.value() : kNoAccount);
    if (accounts.valid && known && same) {
        // Only this name's failures are forgiven; guesses at other names from here still count.
        m_login.Succeeded(who, decision.ticket, name.toStdString(), now, !password.isEmpty());
        return true;
    }
    m_login.Failed(who, decision.ticket, name.toStdString(), now);
    *why = accounts.valid ? QStringLiteral("unknown name or wrong password")
                          : QStringLiteral("the security file cannot be read: nobody may register");
    return false;
}

void EngineCore::OnNewConnection() {
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(nullptr);
        Peer peer;
        peer.serial = ++m_nextSerial;
        peer.address = PeerText(socket);
        peer.key = lumows::WsGate::PeerKey(peer.address);
        peer.network = lumows::WsGate::PeerNetwork(peer.address);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { OnDisconnected(socket); });
        if (!CurrentAccounts().present && !IsLocal(socket->peerAddress())) {
            peer.refused = true;
            m_peers.insert(socket, peer);
            Refuse(socket, QStringLiteral("only this machine is served without a security file"), true);
            continue;
        }
        int& open = m_perKey[peer.key];
        if (open >= m_params.maxPerAddress) {
            peer.refused = true;
            m_peers.insert(socket, peer);
            Refuse(socket,
                   QStringLiteral("too many connections from this address (at most %1)")
                       .arg(m_params.maxPerAddress),
                   true);
            continue;
        }
        if (!peer.network.isEmpty() && m_perNetwork.value(peer.network) >= MaxPerNetwork()) {
            peer.refused = true;
            m_peers.insert(socket, peer);
            Refuse(socket,
                   QStringLiteral("too many connections from this address's network (at most %1)")
                       .arg(MaxPerNetwork()),
                   true);
            continue;
        }
        ++open;
        if (!peer.network.isEmpty()) ++m_perNetwork[peer.network];
        m_peers.insert(socket, peer);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { OnText(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray&) { OnBinary(socket); });
        m_registerDeadlines->Add(m_params.registerTimeoutMs, {socket, peer.serial});
    }
}

void EngineCore::OnAcceptError(const QString& why) {
    // The gate rests and tries again by itself (GateLimits::acceptRetryMs); it tells of a failure
    // once until the connections that waited are all taken.
    VantelDBG_Printf_f(0x7fff, 1, kLog, "connections not accepted (%s): accepting pauses",
                       qUtf8Printable(why));
    m_owner->CountAcceptError();
}

void EngineCore::CloseSoon(QWebSocket* socket) {
    // A peer that does not answer the closing handshake is cut off.
    const auto it = m_peers.constFind(socket);
    if (it != m_peers.constEnd() && m_closeDeadlines)
        m_closeDeadlines->Add(kCloseGraceMs, {socket, it->serial});
    else
        QTimer::singleShot(kCloseGraceMs, socket, [socket]() { socket->abort(); });
}

EngineCore::Peer* EngineCore::Find(const PeerRef& ref) {
    const auto it = m_peers.find(ref.socket);
    return it != m_peers.end() && it->serial == ref.serial ? &it.value() : nullptr;
}

void EngineCore::Reply(QWebSocket* socket, const QJsonObject& msg) {
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
}

void EngineCore::LogRefusal(const QString& address, const QString& reason, bool escaped) {
    LogRefusal(address, address.isEmpty() ? QString() : LogKey(address), reason, escaped);
}

void EngineCore::LogRefusal(const QString& address, const QString& key, const QString& reason, bool escaped) {
    int suppressed = 0;
    if (!m_refusalLog.Count(key.toStdString(), SteadyMs(), &suppressed)) return;
    const QByteArray who = address.isEmpty() ? QByteArray("a web page") : LogText(address);
    // The gate's reasons are written for a log line already (a peer's Origin escaped once).
    const QByteArray why = escaped ? reason.toUtf8() : LogText(reason);
    if (suppressed > 0)
        VantelDBG_Printf_f(0x7fff, 2, kLog, "refused from %s: %s (and %d more refusals since the last line)",
                           who.constData(), why.constData(), suppressed);
    else
        VantelDBG_Printf_f(0x7fff, 2, kLog, "refused from %s: %s", who.constData(), why.constData());
}

void EngineCore::Refuse(QWebSocket* socket, const QString& reason, bool close) {
    const auto known = m_peers.constFind(socket);
    if (known != m_peers.constEnd())
        LogRefusal(known->address, known->network.isEmpty() ? known->key : known->network, reason);
    else
        LogRefusal(PeerText(socket), reason);
    Reply(socket, QJsonObject{{QStringLiteral("msg"), QStringLiteral("refused")},
                              {QStringLiteral("reason"), reason}});
    if (!close) return;
    const auto it = m_peers.find(socket);
    if (it != m_peers.end() && !it->refused) {
        // Closing: it no longer holds a place of its address, and says nothing more.
        it->refused = true;
        if (--m_perKey[it->key] <= 0) m_perKey.remove(it->key);
        if (!it->network.isEmpty() && --m_perNetwork[it->network] <= 0) m_perNetwork.remove(it->network);
        socket->disconnect(this);
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() { OnDisconnected(socket); });
    }
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    CloseSoon(socket);
}

void EngineCore::OnBinary(QWebSocket* socket) {
    const auto it = m_peers.constFind(socket);
    if (it == m_peers.constEnd() || it->refused) return;
    // A connection's first message is its register: one that begins otherwise is closed.
    const bool first = it->name.isEmpty();
    Refuse(socket,
           first ? QStringLiteral("binary messages are not understood; the first message must be a register")
                 : QStringLiteral("binary messages are not understood"),
           first);
}

void EngineCore::OnText(QWebSocket* socket, const QString& text) {
    auto it = m_peers.find(socket);
    if (it == m_peers.end() || it->refused) return;
    // Until it has registered, a connection's messages are registers: one that sends anything
    // else first is closed, saying why (a peer that has not proved itself gets no more work).
    const bool registered = !it->name.isEmpty();
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        Refuse(socket,
               registered ? QStringLiteral("not a JSON object")
                          : QStringLiteral("not a JSON object; the first message must be a register"),
               !registered);
        return;
    }
    const QJsonObject msg = doc.object();
    const QString kind = msg.value(QStringLiteral("msg")).toString();
    if (kind == QLatin1String("register"))
        HandleRegister(socket, it.value(), msg);
    else if (!registered)
        Refuse(socket, QStringLiteral("register first: the first message must be a register"), true);
    else if (kind == QLatin1String("event"))
        HandleEvent(socket, it.value(), msg);
    else
        Refuse(socket, QStringLiteral("unknown message"), false);
}

void EngineCore::HandleRegister(QWebSocket* socket, Peer& peer, const QJsonObject& msg) {
    const QJsonValue nameValue = msg.value(QStringLiteral("name"));
    if (!nameValue.isUndefined() && !nameValue.isString()) {
        Refuse(socket, QStringLiteral("name must be text"), false);
        return;
    }
    const QString name = nameValue.toString();
    QString why;
    if (!ValidName(name, &why)) {
        Refuse(socket, why, false);
        return;
    }
    const QJsonValue typeValue = msg.value(QStringLiteral("type"));
    if (!typeValue.isDouble() || typeValue.toDouble() != double(typeValue.toInt()) || typeValue.toInt() < 0) {
        Refuse(socket, QStringLiteral("type must be a whole number"), false);
        return;
    }
    const qint32 type = typeValue.toInt();
    if (!KnownType(type)) {
        Refuse(socket, QStringLiteral("unknown type %1").arg(type), false);
        return;
    }
    if (!peer.name.isEmpty()) {
        if (peer.name != name || peer.type != type)
            Refuse(socket, QStringLiteral("already registered"), false);
        else
            Reply(socket, QJsonObject{{QStringLiteral("msg"), QStringLiteral("registered")},
                                      {QStringLiteral("name"), name}});
        return;
    }
    const QJsonValue passwordValue = msg.value(QStringLiteral("password"));
    if (!passwordValue.isUndefined() && !passwordValue.isNull() && !passwordValue.isString()) {
        Refuse(socket, QStringLiteral("password must be text"), false);
        return;
    }
    if (!CheckLogin(socket, name, passwordValue.toString(), &why)) {
        Refuse(socket, why, true);
        return;
    }
    const QByteArray nameUtf8 = name.toUtf8();
    const QByteArray address = PeerText(socket).toUtf8();
    if (type == LUMOSE_TYPE_CLIENT) {
        peer.name = name;
        peer.type = type;
        HoldName(name);
        m_server->markLoggedIn(socket);
        Reply(socket, QJsonObject{{QStringLiteral("msg"), QStringLiteral("registered")},
                                  {QStringLiteral("name"), name}});
        LumoSELoginRecord rec{type, nameUtf8.constData(), address.constData()};
        m_owner->Signal().Commit(m_owner, LUMOSE_CB_CLIENT, &rec, nullptr);
        return;
    }
    const int taken = m_owner->TakeRow(name, PeerText(socket), type, m_params.maxDevNum);
    if (taken == 1) {
        Refuse(socket, QStringLiteral("a device of that name is online"), true);
        return;
    }
    if (taken == 2) {
        Refuse(socket, QStringLiteral("too many devices (at most %1)").arg(m_params.maxDevNum), true);
        return;
    }
    peer.name = name;
    peer.type = type;
    HoldName(name);
    m_server->markLoggedIn(socket);
    Reply(socket,
          QJsonObject{{QStringLiteral("msg"), QStringLiteral("registered")}, {QStringLiteral("name"), name}});
    m_owner->Signal().Commit(m_owner, LUMOSE_CB_DEVICES, nullptr, nullptr);
    if (type == LUMOSE_TYPE_RECORDSERVER || type == LUMOSE_TYPE_EVENTSERVER) {
        LumoSELoginRecord rec{type, nameUtf8.constData(), address.constData()};
        m_owner->Signal().Commit(m_owner, LUMOSE_CB_SERVER, &rec, nullptr);
    }
}

void EngineCore::HandleEvent(QWebSocket* socket, Peer& peer, const QJsonObject& msg) {
    if (peer.name.isEmpty()) {
        Refuse(socket, QStringLiteral("register first"), false);
        return;
    }
    if (!TakeEventToken(socket, peer)) return;
    // Optional text fields: absent or null is empty, any other type is refused (never stored
    // as an empty value).
    for (const char* field : {"time", "kind", "text"}) {
        const QJsonValue v = msg.value(QLatin1String(field));
        if (!v.isUndefined() && !v.isNull() && !v.isString()) {
            Refuse(socket, QStringLiteral("%1 must be text").arg(QLatin1String(field)), false);
            return;
        }
    }
    const QString time = msg.value(QStringLiteral("time")).toString();
    if (!time.isEmpty() && !QDateTime::fromString(time, Qt::ISODateWithMs).isValid()) {
        Refuse(socket, QStringLiteral("time is not an ISO 8601 date and time"), false);
        return;
    }
    const QString kind = msg.value(QStringLiteral("kind")).toString();
    const QString text = msg.value(QStringLiteral("text")).toString();
    QByteArray jpeg;
    const QJsonValue picture = msg.value(QStringLiteral("picture"));
    if (!picture.isUndefined() && !picture.isNull()) {
        const auto decoded = QByteArray::fromBase64Encoding(picture.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!picture.isString() || !decoded || !IsJpeg(decoded.decoded)) {
            Refuse(socket, QStringLiteral("picture is not a base64 JPEG"), false);
            return;
        }
        jpeg = decoded.decoded;
    }
    qint64 id = 0;
    QString why;
    if (!StoreEvent(peer.name, time, kind, text, jpeg, &id, &why)) {
        Refuse(socket, why, false);
        return;
    }
    Reply(socket, QJsonObject{{QStringLiteral("msg"), QStringLiteral("stored")}, {QStringLiteral("id"), id}});
}

bool EngineCore::StoreEvent(const QString& device, const QString& time, const QString& kind,
                            const QString& text, const QByteArray& jpeg, qint64* id, QString* why) {
    const QDateTime now = QDateTime::currentDateTime();
    QString relative;
    if (!jpeg.isEmpty()) {
        // The day folder goes by the time of receipt, so that a device's clock cannot place a
        // picture among the days about to be removed.
        const QString day = now.toString(QStringLiteral("yyyy-MM-dd"));
        if (!PictureRoom(jpeg.size(), why)) return false;
        if (!MakeDayFolder(day, why)) return false;
        const QDir root(m_params.pathPic);
        relative = day + QLatin1Char('/') + now.toString(QStringLiteral("HHmmsszzz")) + QLatin1Char('-') +
                   QString::number(++m_pictureSeq) + QStringLiteral(".jpg");
        // Whole or not at all: a row never points to a missing or short picture.
        const LumoSaveResult saved =
            LumoSaveFileAtomic(QFile::encodeName(root.filePath(relative)).toStdString(), jpeg.constData(),
                               size_t(jpeg.size()), 0644);
        if (!saved.ok()) {
            *why = saved.code == LUMO_ERR_DISKFULL
                       ? QStringLiteral("picture not stored: the disk is full")
                       : QStringLiteral("picture not stored: ") + QString::fromStdString(saved.message);
            VantelDBG_Printf_f(0x7fff, 1, kLog, "%s", saved.message.c_str());
            m_markedDay.clear();  // the folder is looked at again next time
            return false;
        }
    }
    if (!m_insert) {
        // Prepared once: a statement compiled for every event costs as much as its insert.
        m_insert.reset(new QSqlQuery(QSqlDatabase::database(m_dbName, false)));
        if (!m_insert->prepare(
                QStringLiteral("INSERT INTO events (received, time, device, kind, text, picture) "
                               "VALUES (?, ?, ?, ?, ?, ?)"))) {
            *why = QStringLiteral("event not stored: ") + m_insert->lastError().text();
            m_insert.reset();
            if (!relative.isEmpty()) QFile::remove(QDir(m_params.pathPic).filePath(relative));
            return false;
        }
    }
    QSqlQuery& q = *m_insert;
    q.addBindValue(now.toString(Qt::ISODateWithMs));
    q.addBindValue(time);
    q.addBindValue(device);
    q.addBindValue(kind);
    q.addBindValue(text);
    q.addBindValue(relative);
    const bool inserted = q.exec();
    const qint64 rowId = inserted ? q.lastInsertId().toLongLong() : 0;
    q.finish();  // the statement is reset, so that it holds no read of the table between events
    if (!inserted) {
        *why = QStringLiteral("event not stored: ") + q.lastError().text();
        if (!relative.isEmpty()) QFile::remove(QDir(m_params.pathPic).filePath(relative));
        return false;
    }
    *id = rowId;
    ++m_rowCount;
    m_pictureBytes += jpeg.size();
    TrimEvents();
    return true;
}

qint64 EngineCore::TrimMargin() const {
    // Trimming in batches of about a hundredth of the limit (at most 1000 rows) spreads the
    // cost of a delete over many inserts; a small limit is kept exactly.
    return std::min<qint64>(1000, qint64(m_params.maxEventRows) / 100);
}

void EngineCore::TrimEvents() {
    const qint64 limit = qint64(m_params.maxEventRows);
    if (m_rowCount <= limit + TrimMargin()) return;
    const qint64 excess = m_rowCount - limit;
    QSqlDatabase db = QSqlDatabase::database(m_dbName, false);
    // The oldest rows go first, with their pictures.
    QSqlQuery sel(db);
    sel.prepare(QStringLiteral("SELECT id, picture FROM events ORDER BY id LIMIT ?"));
    sel.addBindValue(excess);
    qint64 lastId = -1;
    QStringList pictures;
    if (sel.exec()) {
        while (sel.next()) {
            lastId = sel.value(0).toLongLong();
            const QString pic = sel.value(1).toString();
            if (!pic.isEmpty()) pictures << pic;
        }
    }
    // next() says false at the end and on a failed read alike: when the oldest rows could not be
    // read (a damaged database), nothing is removed, and the next event tries again.
    if (sel.lastError().isValid()) {
        if (!m_trimReadFailed)
            VantelDBG_Printf_f(0x7fff, 1, kLog, "old events not removed: they could not be read (%s)",
                               qUtf8Printable(sel.lastError().text()));
        m_trimReadFailed = true;
        return;
    }
    m_trimReadFailed = false;
    sel.finish();
    QSqlQuery del(db);
    del.prepare(QStringLiteral("DELETE FROM events WHERE id <= ?"));
    del.addBindValue(lastId);
    if (!del.exec()) {
        VantelDBG_Printf_f(0x7fff, 1, kLog, "old events not removed: %s",
                           qUtf8Printable(del.lastError().text()));
        return;
    }
    m_rowCount -= std::max(0, del.numRowsAffected());
    // The rows are gone: now their pictures.
    for (const QString& pic : pictures) RemovePicture(pic);
}

void EngineCore::OnDisconnected(QWebSocket* socket) {
    const auto it = m_peers.find(socket);
    if (it == m_peers.end()) return;
    const Peer peer = it.value();
    m_peers.erase(it);
    socket->deleteLater();
    if (!peer.refused) {
        if (--m_perKey[peer.key] <= 0) m_perKey.remove(peer.key);
        if (!peer.network.isEmpty() && --m_perNetwork[peer.network] <= 0) m_perNetwork.remove(peer.network);
    }
    if (!peer.name.isEmpty()) ReleaseName(peer.name);
    // Many gone: once the closing is over (a second without the timer being pushed on), the
    // memory they held goes back.
    if (++m_closedSinceTrim >= kClosesBeforeTrim && m_trimTimer) m_trimTimer->start(kTrimAfterMs);
    if (peer.name.isEmpty() || peer.type == LUMOSE_TYPE_CLIENT) return;
    m_owner->SetOffline(peer.name);
    m_owner->Signal().Commit(m_owner, LUMOSE_CB_DEVICES, nullptr, nullptr);
}

// ---- EventEngine -----------------------------------------------------------------------------

EventEngine::EventEngine(const EngineParams& params) : m_params(params) {}

EventEngine::~EventEngine() {
    StopAndWait();
}

bool EventEngine::StartAndWait() {
    std::future<bool> opened = m_opened.get_future();
    start();
    if (opened.get()) return true;
    wait();
    return false;
}

void EventEngine::StopAndWait() {
    m_stop = true;
    wait();
}

void EventEngine::run() {
    EngineCore core(this, m_params);
    if (!core.Open()) {
        core.Close();
        m_opened.set_value(false);
        return;
    }
    m_opened.set_value(true);
    QTimer stopCheck;
    QObject::connect(&stopCheck, &QTimer::timeout, [this]() {
        if (m_stop) exit(0);
    });
    stopCheck.start(kStopCheckMs);
    exec();
    core.Close();
}

std::vector<LumoSDTODevice> EventEngine::Devices() const {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_devices;
}

int EventEngine::OnlineCount() const {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    int n = 0;
    for (const LumoSDTODevice& d : m_devices) n += d.online ? 1 : 0;
    return n;
}

int EventEngine::TakeRow(const QString& name, const QString& ip, qint32 type, quint32 maxDevNum) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    const std::string key = name.toStdString();
    LumoSDTODevice* row = nullptr;
    quint32 online = 0;
    for (LumoSDTODevice& d : m_devices) {
        if (d.name == key) row = &d;
        online += d.online ? 1 : 0;
    }
    if (row && row->online) return 1;
    if (online >= maxDevNum) return 2;
    if (!row) {
        // Offline rows are kept for devices that come back, but not without end: past the limit
        // the oldest offline row makes room.
        if (m_devices.size() - online >= kMaxOfflineRows) {
            const auto oldest = std::find_if(m_devices.begin(), m_devices.end(),
                                             [](const LumoSDTODevice& d) { return !d.online; });
            if (oldest != m_devices.end()) m_devices.erase(oldest);
        }
        m_devices.push_back(LumoSDTODevice());
        row = &m_devices.back();
        row->name = key;
    }
    row->ip = ip.toStdString();
    row->type = type;
    row->online = true;
    return 0;
}

void EventEngine::SetOffline(const QString& name) {
    std::lock_guard<std::mutex> lock(m_tableMutex);
    const std::string key = name.toStdString();
    for (LumoSDTODevice& d : m_devices)
        if (d.name == key) d.online = false;
}

}  // namespace lumose
