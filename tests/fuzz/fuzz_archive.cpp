// Fuzz target: what the archive of stored pictures reads back from its file. The first byte
// chooses how the rest reaches it:
//   even: the rest is the archive file itself (seeds: small archives, an archive of the
//         version before the mark, another program's database). Opening it either refuses it
//         and leaves it unchanged, sets it aside whole as damaged and starts a new archive, or
//         takes it; a taken archive answers look-ups, and a row recorded is found again.
//   odd:  the rest is the values of rows, each "type length bytes" (type 0 null, 1 integer,
//         2 real, 3 text, 4 blob; four values a row), written into the archive's table
//         behind its back as another writer might, then read back through the archive's
//         look-ups.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "downloads/picturearchive.h"

namespace {

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void clearFolder(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
}

// Reads and records a little: whatever the file held, the archive answers and keeps a row.
void use(PictureArchive& a) {
    (void)a.count();
    (void)a.isIntact();
    for (const char* key : {"http://x/1.jpg", "http://x/2.jpg", "", "a"}) {
        if (const auto e = a.findByAddress(QString::fromLatin1(key)))
            (void)ArchiveSkipText(*e, ArchiveSkip::SameAddress);
        if (const auto e = a.findByHash(PictureArchive::contentHash(key)))
            (void)ArchiveSkipText(*e, ArchiveSkip::SameContent);
    }
}

void fromFile(const QString& folder, const QByteArray& bytes) {
    clearFolder(folder);
    const QString path = folder + QStringLiteral("/ARCHIV.SQLITE");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
    }
    PictureArchive a;
    if (const Result<void> opened = a.open(path); !opened) {
        // Refused as another program's file: not a byte changed.
        if (opened.error().isEmpty() ||
            (opened.error().startsWith(QLatin1String("Die Datei")) && fileBytes(path) != bytes))
            std::abort();
        return;
    }
    if (!a.keptAside().isEmpty() && fileBytes(a.keptAside()) != bytes) std::abort();
    use(a);
    const ArchiveEntry row{QStringLiteral("http://neu/bild.jpg"),
                           PictureArchive::contentHash("neu"), QStringLiteral("/b/neu.jpg"),
                           QDateTime::fromSecsSinceEpoch(1764590400, Qt::UTC)};
    if (a.isIntact() && a.record(row)) {
        const auto found = a.findByAddress(row.address);
        if (!found || found->file != row.file || found->hash != row.hash) std::abort();
    }
}

QVariant takeValue(const QByteArray& bytes, qsizetype& at) {
    if (at + 2 > bytes.size()) {
        at = bytes.size();
        return {};
    }
    const int type = static_cast<unsigned char>(bytes[at]) % 5;
    const qsizetype length = qMin<qsizetype>(static_cast<unsigned char>(bytes[at + 1]),
                                             bytes.size() - at - 2);
    const QByteArray value = bytes.mid(at + 2, length);
    at += 2 + length;
    char eight[8] = {};
    std::memcpy(eight, value.constData(), size_t(qMin<qsizetype>(8, value.size())));
    switch (type) {
        case 1: return QVariant(qFromLittleEndian<qint64>(eight));
        case 2: {
            double d;
            std::memcpy(&d, eight, sizeof d);
            return QVariant(d);
        }
        case 3: return QVariant(QString::fromUtf8(value));
        case 4: return QVariant(value);
        default: return QVariant(QMetaType(QMetaType::QString));  // NULL
    }
}

void fromRows(const QString& folder, const QByteArray& bytes) {
    const QString path = folder + QStringLiteral("/ROWS.SQLITE");
    static PictureArchive archive;
    if (!archive.isOpen() && !archive.open(path)) std::abort();
    if (!archive.forgetAll()) std::abort();
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("fuzz-writer"));
        if (!db.isValid()) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                           QStringLiteral("fuzz-writer"));
            db.setDatabaseName(path);
            if (!db.open()) std::abort();
        }
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT OR REPLACE INTO pictures VALUES (?, ?, ?, ?)")))
            std::abort();
        qsizetype at = 0;
        while (at < bytes.size() && rows.size() < 16) {
            QVariantList row;
            for (int i = 0; i < 4; ++i) row << takeValue(bytes, at);
            for (int i = 0; i < 4; ++i) insert.bindValue(i, row[i]);
            if (insert.exec()) rows << row;
        }
    }
    use(archive);
    for (const QVariantList& row : rows) {
        if (row[0].typeId() == QMetaType::QString)
            if (const auto e = archive.findByAddress(row[0].toString()))
                (void)ArchiveSkipText(*e, ArchiveSkip::SameAddress);
        if (row[1].typeId() == QMetaType::QByteArray)
            if (const auto e = archive.findByHash(row[1].toByteArray()))
                (void)ArchiveSkipText(*e, ArchiveSkip::SameContent);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir files;
    static QTemporaryDir rowFolder;
    if (size == 0) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size - 1));
    if (data[0] % 2 == 0)
        fromFile(files.path(), rest);
    else
        fromRows(rowFolder.path(), rest);
    return 0;
}
