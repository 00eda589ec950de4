#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

// Makes (or changes) the SQLite file at path with these statements, as another program or an
// earlier version of this one would; false when one fails.
inline bool runSqlite(const QString& path, const QStringList& statements) {
    const QString name = QStringLiteral("test-sqlite-file");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        for (const QString& sql : statements) {
            QSqlQuery q(db);
            ok = ok && q.exec(sql);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The first value of the first row a query on the SQLite file at path gives; invalid on
// failure.
inline QVariant sqliteValue(const QString& path, const QString& sql) {
    const QString name = QStringLiteral("test-sqlite-value");
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next()) value = q.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// The statements of the archive as the version before application_id wrote it.
inline QStringList previousArchiveSchema() {
    return {QStringLiteral("PRAGMA journal_mode=WAL"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS pictures ("
                           " address TEXT PRIMARY KEY NOT NULL,"
                           " hash BLOB NOT NULL,"
                           " file TEXT NOT NULL,"
                           " stored INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS pictures_by_hash ON pictures(hash)"),
            QStringLiteral("PRAGMA user_version=1")};
}

// Another program's database with a table of the same name as the archive's and rows in it.
inline QStringList foreignPicturesDatabase() {
    return {QStringLiteral("CREATE TABLE pictures (id INTEGER PRIMARY KEY, title TEXT)"),
            QStringLiteral("INSERT INTO pictures (title) VALUES ('Urlaub'), ('Hochzeit')"),
            QStringLiteral("PRAGMA user_version=7")};
}
