/*
 * Keeps the picture archive in one SQLite file through Qt SQL. open first has inspect look at the
 * file over a read-only connection. When the file is damaged, open moves it and its -wal and -shm
 * side files aside. openOnce then builds the writable Connection: it sets WAL mode, creates the
 * table and index, stamps user_version and application_id, and prepares three queries. The finder
 * methods and record reuse those prepared queries and report nothing or a failure while the
 * archive is closed. The free functions build log and user texts, and ForgetPictureArchive opens
 * an archive only to empty it.
 */
#include "downloads/picturearchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>

#include "downloads/urllistfile.h"
#include "settings/appsettings.h"
#include "util/fileutil.h"

namespace {

constexpr int kSchemaVersion = 1;

// Run in order on every open; IF NOT EXISTS turns each statement into a no-op on an existing
// archive, and archiveSchema runs the same list in memory to get the layout to compare against.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS pictures ("
    " address TEXT PRIMARY KEY NOT NULL,"
    " hash BLOB NOT NULL,"
    " file TEXT NOT NULL,"
    " stored INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS pictures_by_hash ON pictures(hash)",
};

// Gives each SqlConnection its own name, so inspect's read-only connection, the archive's own
// connection and archiveSchema's in-memory one can coexist in Qt's registry. The atomic increment
// yields 1, then 2, and so on, with no repeats across threads.
QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("krallix-archive-%1").arg(++counter);
}

// SQLite's answer for a file that is not a database, or a damaged one.
bool meansNotADatabase(const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("26") || code == QLatin1String("11");
}

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

QString foreignFileText(const QString& path) {
    return QStringLiteral(
               "Die Datei „%1“ ist kein Archiv von Krallix (sie gehört wohl einem "
               "anderen Programm) und bleibt unverändert. Bitte eine andere Datei "
               "als Archiv angeben.")
        .arg(nativePath(path));
}

// The application_id an SQLite file's header names (bytes 68 to 71, big-endian); 0 when the
// file is too short or no SQLite file. The header may lag behind a write-ahead log; a
// non-zero id other than the archive's is foreign all the same.
qint64 headerApplicationId(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    // 72 bytes cover the 16-byte magic and the four id bytes ending at offset 71.
    const QByteArray head = file.read(72);
    static const QByteArray magic("SQLite format 3", 16);  // with its closing zero byte
    if (head.size() < 72 || !head.startsWith(magic)) return 0;
    qint64 id = 0;
    // Each byte shifts the earlier ones up by 8 bits, so header bytes 00 00 01 02 give 258.
    for (int i = 68; i < 72; ++i) id = id << 8 | static_cast<unsigned char>(head[i]);
    return id;
}

// One value of a query, such as a pragma.
bool valueOf(QSqlDatabase& db, const QString& sql, qint64& value, QSqlError& error) {
    QSqlQuery q(db);
    // A statement that runs but yields no row also counts as failure.
    if (!q.exec(sql) || !q.next()) {
        error = q.lastError();
        return false;
    }
    value = q.value(0).toLongLong();
    return true;
}

// Every table and index of a database, one "type name table sql" line each, in order.
bool schemaOf(QSqlDatabase& db, QStringList& rows, QSqlError& error) {
    QSqlQuery q(db);
    // Sorting by type and name makes two lists comparable with == whatever order the objects were
    // created in.
    if (!q.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master "
                               "ORDER BY type, name"))) {
        error = q.lastError();
        return false;
    }
    while (q.next())
        rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            q.value(3).toString()}
                    .join(QLatin1Char('\x1f'));
    return true;
}

// Column order must match the SELECT lists prepared in openOnce; stored is read back from seconds
// since the epoch as UTC.
ArchiveEntry entryOf(const QSqlQuery& q) {
    ArchiveEntry e;
    e.address = q.value(0).toString();
    e.hash = q.value(1).toByteArray();
    e.file = q.value(2).toString();
    e.stored = QDateTime::fromSecsSinceEpoch(q.value(3).toLongLong(), Qt::UTC);
    return e;
}

// A named Qt SQL connection, removed again with the object.
struct SqlConnection {
    QString name = nextConnectionName();
    QSqlDatabase db;

    SqlConnection() = default;
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;
    // Qt's removeDatabase expects no live handle for the name, so db is closed and replaced by an
    // empty handle first.
    ~SqlConnection() {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Runs one unprepared statement; error is optional, so a caller can ignore the outcome, as
    // forgetAll does with VACUUM.
    bool exec(const QString& sql, QSqlError* error = nullptr) {
        QSqlQuery q(db);
        const bool ok = q.exec(sql);
        if (!ok && error) *error = q.lastError();
        return ok;
    }
    // Registers the connection under this object's name; options are Qt connect options such as
    // read-only and the busy timeout, and only db.open's result is returned.
    bool open(const QString& path, const QString& options) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        return db.open();
    }
};

// The tables and indexes kSchema makes, as schemaOf lists them: what an archive written
// before the archive marked itself holds, and nothing else.
const QStringList& archiveSchema() {
    // Built on first use; if the in-memory database cannot be opened, the list stays empty.
    static const QStringList rows = [] {
        SqlConnection c;
        QStringList made;
        QSqlError ignored;
        if (c.open(QStringLiteral(":memory:"), QString())) {
            for (const char* sql : kSchema) c.exec(QString::fromLatin1(sql));
            schemaOf(c.db, made, ignored);
        }
        return made;
    }();
    return rows;
}

}  // namespace

// The archive's connection with its prepared queries, which go before the connection.
struct PictureArchive::Connection : SqlConnection {
    // Created after the connection opens and bound anew on each call; the destructor resets them
    // before the base destructor removes the connection.
    std::optional<QSqlQuery> byAddress, byHash, insert;

    ~Connection() {
        byAddress.reset();
        byHash.reset();
        insert.reset();
    }
};

QByteArray PictureArchive::contentHash(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, kHashAlgorithm);
}

QString PictureArchive::defaultPath() {
    return ProgramDataPathSlash() + QStringLiteral("ARCHIV.SQLITE");
}

PictureArchive::PictureArchive() = default;
PictureArchive::~PictureArchive() = default;

bool PictureArchive::isOpen() const { return m_db != nullptr; }

void PictureArchive::close() { m_db.reset(); }

// Order: drop any earlier connection, check the driver, inspect read-only, then openOnce. The file
// is moved aside and openOnce is run a second time only when the file is damaged or is not a
// database.
Result<void> PictureArchive::open(const QString& path) {
    close();
    m_path = path;
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return Failure{
            QStringLiteral("Das Archiv braucht den SQLite-Treiber von Qt "
                           "(Paket libqt6sql6-sqlite).")};
    // Reset before inspection, so keptAside reports only a move made by this call.
    m_keptAside.clear();
    const Result<FileKind> kind = inspect(path);
    if (!kind) return Failure{kind.error()};
    bool notADatabase = *kind == FileKind::Damaged;
    if (!notADatabase) {
        const Result<void> opened = openOnce(path, notADatabase);
        // Success, or any failure not caused by a non-database file, is returned unchanged.
        if (opened || !notADatabase) return opened;
    }
    // Keep the damaged file for a look, with its log beside it, and start afresh.
    close();
    const Result<QString> moved = UrlListFile::moveAside(path);
    if (!moved)
        return Failure{QStringLiteral("Das Archiv „%1“ ist beschädigt und lässt sich nicht "
                                      "beiseitelegen: %2")
                           .arg(nativePath(path), moved.error())};
    const QString& kept = *moved;
    // The log and shared-memory files follow the main file so the fresh archive does not pick up
    // the old log; a failed rename of them is not reported.
    for (const char* side : {"-wal", "-shm"})
        if (QFileInfo::exists(path + QLatin1String(side)))
            QFile::rename(path + QLatin1String(side), kept + QLatin1String(side));
    m_keptAside = kept;
    // Creates a new archive at the now free path.
    return openOnce(path, notADatabase);
}

// Looks at the file read-only, before anything is written to it.
Result<PictureArchive::FileKind> PictureArchive::inspect(const QString& path) {
    const QFileInfo info(path);
    // A missing path or a folder is left to openOnce, which creates the file or reports the error.
    if (!info.exists() || info.isDir()) return FileKind::Usable;  // openOnce makes it or says why
    const qint64 headerId = headerApplicationId(path);
    // A non-zero id from another program is refused before any SQL connection touches the file.
    if (headerId != 0 && headerId != kApplicationId) return Failure{foreignFileText(path)};
    SqlConnection c;
    if (!c.open(path, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000")))
        return Failure{QStringLiteral("Das Archiv „%1“ lässt sich nicht lesen: %2")
                           .arg(nativePath(path), c.db.lastError().text())};
    qint64 id = 0;
    qint64 version = 0;
    QStringList schema;
    QSqlError err;
    if (!valueOf(c.db, QStringLiteral("PRAGMA application_id"), id, err) ||
        !valueOf(c.db, QStringLiteral("PRAGMA user_version"), version, err) ||
        !schemaOf(c.db, schema, err)) {
        // Only SQLite's not-a-database or corrupt codes become Damaged; any other read error
        // refuses the file unchanged.
        if (meansNotADatabase(err)) return FileKind::Damaged;
        return Failure{QStringLiteral("Das Archiv „%1“ lässt sich nicht lesen: %2")
                           .arg(nativePath(path), err.text())};
    }
    // A zero-byte file or a freshly made SQLite file has no tables and user_version 0, so it
    // counts as empty.
    const bool empty = schema.isEmpty() && version == 0;
    const bool unmarkedArchive = schema == archiveSchema() && version == kSchemaVersion;
    // Taken when the id is the archive's, or when the id is 0 and the file is empty or holds
    // exactly the archive's tables at kSchemaVersion; anything else is refused.
    if (id != kApplicationId && !(id == 0 && (empty || unmarkedArchive)))
        return Failure{foreignFileText(path)};
    // A damaged archive is set aside as it is: the first write would already change it.
    QSqlQuery check(c.db);
    // quick_check(1) stops at the first problem and returns one row, "ok" when none is found; when
    // the check cannot run and the error is no damage code, the file counts as usable.
    if (!check.exec(QStringLiteral("PRAGMA quick_check(1)")) || !check.next())
        return meansNotADatabase(check.lastError()) ? FileKind::Damaged : FileKind::Usable;
    return check.value(0).toString() == QLatin1String("ok") ? FileKind::Usable : FileKind::Damaged;
}

Result<void> PictureArchive::openOnce(const QString& path, bool& notADatabase) {
    // Moved into m_db only after every step succeeds, so a failed open leaves the archive closed,
    // and the partial connection is removed when c goes out of scope.
    auto c = std::make_unique<Connection>();
    const QString where = nativePath(path);
    const auto unopened = [&where](const QString& why) {
        return Failure{
            QStringLiteral("Das Archiv „%1“ lässt sich nicht öffnen: %2").arg(where, why)};
    };
    if (!c->open(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000")))
        return unopened(c->db.lastError().text());
    // Write-ahead log, synced at checkpoints (see the header): a killed program loses no
    // committed row.
    QSqlError err;
    // The && chain stops at the first failing statement, so err holds that statement's error,
    // which then decides notADatabase.
    bool ok = c->exec(QStringLiteral("PRAGMA journal_mode=WAL"), &err) &&
              c->exec(QStringLiteral("PRAGMA synchronous=NORMAL"), &err);
    for (const char* sql : kSchema) ok = ok && c->exec(QString::fromLatin1(sql), &err);
    ok = ok && c->exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion), &err) &&
         c->exec(QStringLiteral("PRAGMA application_id=%1").arg(kApplicationId), &err);
    if (!ok) {
        // Only errors from these statements can ask for the file to be set aside; open and prepare
        // failures leave notADatabase untouched.
        notADatabase = meansNotADatabase(err);
        return unopened(err.text());
    }
    // ORDER BY stored LIMIT 1 makes findByHash return the earliest file recorded with those bytes.
    c->byAddress.emplace(c->db);
    c->byHash.emplace(c->db);
    c->insert.emplace(c->db);
    // INSERT OR REPLACE relies on address being the primary key, so recording an address again
    // replaces its row.
    ok = c->byAddress->prepare(QStringLiteral(
             "SELECT address, hash, file, stored FROM pictures WHERE address = ?")) &&
         c->byHash->prepare(QStringLiteral("SELECT address, hash, file, stored FROM pictures "
                                           "WHERE hash = ? ORDER BY stored LIMIT 1")) &&
         c->insert->prepare(QStringLiteral("INSERT OR REPLACE INTO pictures "
                                           "(address, hash, file, stored) VALUES (?, ?, ?, ?)"));
    if (!ok) return unopened(c->db.lastError().text());
    m_db = std::move(c);
    return {};
}

namespace {

// A failed read finds nothing: the picture is then fetched as if it were new.
std::optional<ArchiveEntry> firstRow(QSqlQuery& q, const QVariant& key) {
    // Binds the single placeholder and takes at most one row; finish then ends the statement so
    // the prepared query can be reused.
    q.bindValue(0, key);
    std::optional<ArchiveEntry> found;
    if (!q.exec()) return found;
    if (q.next()) found = entryOf(q);
    q.finish();
    return found;
}

}  // namespace

QString PictureArchive::keyOf(const WebAddress& address) {
    // A valid URL is keyed by its fully encoded text; an invalid one falls back to withoutLogin.
    return address.url().isValid() ? address.url().toString(QUrl::FullyEncoded)
                                   : address.withoutLogin();
}

std::optional<ArchiveEntry> PictureArchive::findByAddress(const QString& address) {
    if (!m_db) return std::nullopt;
    return firstRow(*m_db->byAddress, address);
}

std::optional<ArchiveEntry> PictureArchive::findByHash(const QByteArray& hash) {
    if (!m_db) return std::nullopt;
    return firstRow(*m_db->byHash, hash);
}

// Runs outside an explicit transaction, so each successful exec commits on its own.
Result<void> PictureArchive::record(const ArchiveEntry& entry) {
    if (!m_db) return Failure{QStringLiteral("Das Archiv ist nicht geöffnet.")};
    QSqlQuery& q = *m_db->insert;
    q.bindValue(0, entry.address);
    q.bindValue(1, entry.hash);
    q.bindValue(2, entry.file);
    // Kept as whole seconds; an invalid time is replaced by the current UTC time.
    q.bindValue(3, (entry.stored.isValid() ? entry.stored : QDateTime::currentDateTimeUtc())
                       .toSecsSinceEpoch());
    const bool ok = q.exec();
    // The reason is read before finish ends the statement.
    const QString why = ok ? QString() : q.lastError().text();
    q.finish();
    if (!ok) return Failure{why};
    return {};
}

Result<void> PictureArchive::forgetAll() {
    if (!m_db) return Failure{QStringLiteral("Das Archiv ist nicht geöffnet.")};
    QSqlError err;
    // Only a failed DELETE is reported; the VACUUM that follows does not change the result.
    if (!m_db->exec(QStringLiteral("DELETE FROM pictures"), &err)) return Failure{err.text()};
    m_db->exec(QStringLiteral("VACUUM"));  // only gives the space back
    return {};
}

qint64 PictureArchive::count() {
    // -1 means closed or unreadable, which keeps it distinct from an empty archive's 0.
    if (!m_db) return -1;
    QSqlQuery q(m_db->db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM pictures")) || !q.next()) return -1;
    return q.value(0).toLongLong();
}

// Unlike inspect's quick_check, integrity_check runs in full; only a first row of "ok" counts as
// intact.
bool PictureArchive::isIntact() {
    if (!m_db) return false;
    QSqlQuery q(m_db->db);
    return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() &&
           q.value(0).toString() == QLatin1String("ok");
}

QString ArchiveSkipText(const ArchiveEntry& entry, ArchiveSkip why) {
    // The local day can differ from the UTC one: a time just before midnight UTC shows as the next
    // day east of UTC.
    const QString day = entry.stored.toLocalTime().date().toString(Qt::ISODate);
    const QString text =
        QStringLiteral("schon am %1 geladen als %2").arg(day, QDir::toNativeSeparators(entry.file));
    // SameContent only puts a prefix before the shared text.
    return why == ArchiveSkip::SameContent ? QStringLiteral("gleicher Inhalt ") + text : text;
}

QString StoredArchivePath() {
    return StoredSwitch(QLatin1String(SettingKey::SkipArchivedPictures),
                        SettingDefault::SkipArchivedPictures)
               ? PictureArchive::defaultPath()
               : QString();
}

QString ArchiveKeptAsideText(const QString& path, const QString& keptAside) {
    return QStringLiteral(
               "Das Archiv „%1“ war beschädigt und liegt jetzt als „%2“ daneben; ein "
               "neues Archiv wurde angelegt, bekannte Bilder werden wieder geladen.")
        .arg(nativePath(path), nativePath(keptAside));
}

Result<void> ForgetPictureArchive(const QString& path, QString* keptAside) {
    // A missing file returns success without opening, so emptying never creates an archive.
    if (!QFileInfo::exists(path)) return {};
    PictureArchive archive;
    const Result<void> opened = archive.open(path);
    // Filled even when open then fails, because the move has already happened by then.
    if (keptAside && !archive.keptAside().isEmpty())
        *keptAside = ArchiveKeptAsideText(path, archive.keptAside());
    if (!opened) return opened;
    const Result<void> forgotten = archive.forgetAll();
    if (forgotten) return {};
    return Failure{QStringLiteral("Das Archiv „%1“ lässt sich nicht leeren: %2")
                       .arg(QDir::toNativeSeparators(path), forgotten.error())};
}
