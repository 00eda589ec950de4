#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "util/result.h"
#include "util/webaddress.h"

// The archive of stored pictures ("Bereits geladene Bilder überspringen"): one SQLite
// database that remembers, for every picture stored, its address, the hash of its bytes, the
// file it went to and when. It outlives the files: a picture that was moved or deleted stays
// known until the archive is emptied.
//
// Each record is its own transaction in SQLite's write-ahead log: when the program crashes or
// is killed, every row committed before stays and the database stays readable; at most the
// row being written is lost, never the picture's file (it is stored before its row). The log
// is synced to the disk at its checkpoints, not at every row (synchronous=NORMAL): a power cut
// may cost the last rows too, as it may cost the pictures' own files, which are not synced
// either, so the archive never claims a picture the disk lost. Addresses and hashes are
// indexed: a look-up costs the same at 100,000 rows as at ten.

struct ArchiveEntry {
    QString address;   // the picture's address, as requested
    QByteArray hash;   // PictureArchive::contentHash of its bytes
    QString file;      // the full path it was stored under
    QDateTime stored;  // when (kept to the second)
};

class PictureArchive {
public:
    // The hash used for contents: feed a QCryptographicHash of this kind piece by piece, or
    // call contentHash on the whole.
    static constexpr QCryptographicHash::Algorithm kHashAlgorithm = QCryptographicHash::Sha256;
    static QByteArray contentHash(QByteArrayView bytes);
    // Where the program keeps its archive: ProgramDataPathSlash() + "ARCHIV.SQLITE".
    static QString defaultPath();

    PictureArchive();
    ~PictureArchive();
    PictureArchive(const PictureArchive&) = delete;
    PictureArchive& operator=(const PictureArchive&) = delete;

    // The archive marks its file as its own with this SQLite application_id ("KRLX").
    static constexpr qint64 kApplicationId = 0x4B524C58;

    // Opens the archive at path, creating it when missing. The file is looked at read-only
    // first and taken only when it is empty, marked as an archive, or an archive of the
    // version before the mark (the same tables and user_version; it is marked then); any
    // other SQLite database is refused unchanged (the reason says so). A file SQLite finds
    // damaged, or no database at all, is moved aside (".defekt", keptAside() names it) and a
    // new archive is started. The German reason when the archive cannot be opened or created.
    Result<void> open(const QString& path);
    void close();
    bool isOpen() const;
    const QString& path() const { return m_path; }
    // Where the last open put a damaged file aside; empty when it did not.
    const QString& keptAside() const { return m_keptAside; }

    // Nothing when the archive holds no such picture, or when it cannot be read (the picture
    // is then fetched as if it were new).
    std::optional<ArchiveEntry> findByAddress(const QString& address);
    std::optional<ArchiveEntry> findByAddress(const WebAddress& address) {
        return findByAddress(keyOf(address));
    }
    // The first picture stored with these bytes.
    std::optional<ArchiveEntry> findByHash(const QByteArray& hash);
    // Records a stored picture, in one transaction. An address recorded before is replaced.
    Result<void> record(const ArchiveEntry& entry);
    Result<void> record(const WebAddress& address, const QByteArray& hash, const QString& file,
                        const QDateTime& stored) {
        return record({keyOf(address), hash, file, stored});
    }
    // The text a picture's address is kept as: as it is requested, with its scheme, without
    // a login.
    static QString keyOf(const WebAddress& address);
    // Forgets every picture ("Archiv leeren").
    Result<void> forgetAll();
    // The number of pictures recorded; -1 on failure.
    qint64 count();
    // True when SQLite finds the database whole (PRAGMA integrity_check).
    bool isIntact();

private:
    struct Connection;
    // A file the archive may take as it is, or one to set aside; a file it must not touch
    // (another program's, or unreadable) gives the reason.
    enum class FileKind { Usable, Damaged };
    Result<FileKind> inspect(const QString& path);
    Result<void> openOnce(const QString& path, bool& notADatabase);

    std::unique_ptr<Connection> m_db;
    QString m_path;
    QString m_keptAside;
};

// Why a picture is skipped.
enum class ArchiveSkip { SameAddress, SameContent };

// The reason for the log: "schon am 2026-12-01 geladen als /pfad/bild.jpg", for the same
// bytes under another address "gleicher Inhalt schon am 2026-12-01 geladen als ...". The day
// is the local one.
QString ArchiveSkipText(const ArchiveEntry& entry, ArchiveSkip why);

// The archive the program uses: defaultPath() while "Bereits geladene Bilder überspringen" is
// on (setting "SkipArchivedPictures"), else empty (no archive, and no file is made).
QString StoredArchivePath();

// What the user is told when a damaged archive was set aside: where it went, and that a new
// one was begun.
QString ArchiveKeptAsideText(const QString& path, const QString& keptAside);

// "Archiv leeren": forgets every picture of the archive at path. A missing archive is left
// missing, a file that is no archive unchanged; the German reason when it fails. When a
// damaged archive was set aside on the way, keptAside (when given) gets ArchiveKeptAsideText.
Result<void> ForgetPictureArchive(const QString& path, QString* keptAside = nullptr);
