#include "downloads/storedjournal.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <utility>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/syserror.h"

namespace {

using FileKey = std::pair<quint64, quint64>;  // device, inode

// The files of a folder by identity, with their sizes, without the temporary files of
// pictures in transfer (".krallix-....part": a picture killed before its name was given).
QHash<FileKey, qint64> filesOf(const QString& folder) {
    QHash<FileKey, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(QLatin1String(".krallix-")) && name.endsWith(QLatin1String(".part")))
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.insert({static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)},
                     static_cast<qint64>(st.st_size));
    }
    return files;
}

}  // namespace

QString StoredJournalPath(const QString& listPath) { return listPath + QStringLiteral(".journal"); }

Result<void> AppendToStoredJournal(const QString& journalPath, const QString& address,
                                   const QString& folder, const StoredFileId& file) {
    const QByteArray line = QByteArray::number(file.device) + ' ' + QByteArray::number(file.inode) +
                            ' ' + QByteArray::number(file.size) + ' ' +
                            QUrl::toPercentEncoding(folder) + ' ' +
                            QUrl::toPercentEncoding(address) + '\n';
    const int fd = ::open(QFile::encodeName(journalPath).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // One write: a kill leaves the line whole or cut off, never mixed with another.
        const ssize_t n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
        if (n != line.size()) err = n < 0 ? errno : EIO;
        if (::close(fd) != 0 && !err) err = errno;
    }
    if (err) return Failure{GermanSystemError(err)};
    return {};
}

QStringList StoredAddressesInJournal(const QString& journalPath) {
    QFile journal(journalPath);
    if (!journal.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = journal.readAll();
    QStringList stored;
    QHash<QString, QHash<FileKey, qint64>> folders;  // listed once each
    QList<QByteArray> lines = data.split('\n');
    lines.removeLast();  // after the last line end: nothing, or a line cut off by a kill
    for (const QByteArray& line : std::as_const(lines)) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 5 || parts[4].isEmpty()) continue;
        bool ok[3] = {};
        StoredFileId file;
        file.device = parts[0].toULongLong(&ok[0]);
        file.inode = parts[1].toULongLong(&ok[1]);
        file.size = parts[2].toLongLong(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2]) continue;
        const QString folder = QUrl::fromPercentEncoding(parts[3]);
        auto it = folders.find(folder);
        if (it == folders.end()) it = folders.insert(folder, filesOf(folder));
        // The size as well: an inode may belong to another file by now.
        if (it->value({file.device, file.inode}, -1) == file.size)
            stored << QUrl::fromPercentEncoding(parts[4]);
    }
    return stored;
}

bool RemoveStoredJournal(const QString& journalPath) {
    return ::unlink(QFile::encodeName(journalPath).constData()) == 0 || errno == ENOENT;
}
