// An event engine for tests: its settings with every file in one folder, its accounts file, and
// a start that waits until it listens.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <memory>

#include "LumoSEvent/LumoSEvent.h"
#include "eventengine.h"
#include "testsupport.h"

namespace eventtest {

using lumose::EngineParams;
using lumose::EventEngine;

// Settings with the engine's files in the folder `dir` (pictures, databases, security.xml, which
// is missing until a test writes one: this machine only), a port of its own, 16 devices,
// pictures kept 30 days and 1,000 rows of events.
inline EngineParams EngineParamsIn(const QString& dir, quint32 maxEventRows = 1000, quint32 maxPicDays = 30) {
    EngineParams p;
    p.port = vt::ReservePort();
    p.maxDevNum = 16;
    p.maxPicDays = maxPicDays;
    p.maxEventRows = maxEventRows;
    p.pathPic = dir + "/pic";
    p.pathDbs = dir + "/dbs";
    p.securityFile = dir + "/security.xml";
    return p;
}

// Writes the engine's accounts file whole, making its folder; false when it could not.
inline bool WriteSecurityFile(const EngineParams& p, const QByteArray& text) {
    if (!QDir().mkpath(QFileInfo(p.securityFile).absolutePath())) return false;
    QFile f(p.securityFile);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.flush();
}

// An engine started, its listener up; none when it could not start.
inline std::unique_ptr<EventEngine> StartEngine(const EngineParams& p) {
    auto e = std::make_unique<EventEngine>(p);
    if (!e->StartAndWait()) return nullptr;
    return e;
}

inline QString DatabaseFile(const EngineParams& p) {
    return QString::fromStdString(LumoSEDatabaseFile(p.pathDbs.toUtf8().constData()));
}

// The events table as the test reads it: id -> picture; empty when it cannot be read whole.
inline QMap<qint64, QString> EventRows(const QString& dbFile) {
    QMap<qint64, QString> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
        db.setDatabaseName(dbFile);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec("SELECT id, picture FROM events ORDER BY id");
            while (q.next()) out.insert(q.value(0).toLongLong(), q.value(1).toString());
            if (q.lastError().isValid()) out.clear();
        }
    }
    QSqlDatabase::removeDatabase("check");
    return out;
}

}  // namespace eventtest
