#include "downloads/picturewriter.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include "util/fileutil.h"
#include "util/safename.h"
#include "util/syserror.h"

void SplitExtension(const QString& path, QString& base, QString& extension) {
    qsizetype nameStart = path.lastIndexOf(QDir::separator()) + 1;
#if defined(Q_OS_WIN)
    nameStart = qMax(nameStart, path.lastIndexOf(QLatin1Char('/')) + 1);
#endif
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= nameStart) {
        base = path.left(dot);
        extension = path.mid(dot);
    } else {
        base = path;
        extension.clear();
    }
}

namespace {

// The permissions a new file gets (as with open(..., 0666) under the process's umask).
mode_t newFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool g_unnamedFilesAllowed = true;
bool g_attributesRefused = false;

// A process's start time (clock ticks after boot, field 22 of /proc/PID/stat); empty when
// the process does not exist or cannot be read.
QByteArray startTimeOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');  // the command name may hold anything
    if (close < 0) return {};
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19] : QByteArray();  // field 22 counted from 3
}

// "PID-START-" of this process, for its hidden temporary names.
const QByteArray& ownPartTag() {
    static const QByteArray tag = [] {
        const qint64 pid = ::getpid();
        QByteArray start = startTimeOf(pid);
        if (start.isEmpty()) start = "0";
        return QByteArray::number(pid) + '-' + start + '-';
    }();
    return tag;
}

// The longest file name the folder takes, in bytes.
int nameLimitOf(int folderFd) {
    const long most = ::fpathconf(folderFd, _PC_NAME_MAX);
    return most > 0 && most < kNameComponentMaxBytes ? static_cast<int>(most)
                                                     : kNameComponentMaxBytes;
}

// stem + number + extension, the part before the extension cut when the whole would be
// longer than limit bytes (an extension too long to be one is cut with it).
QString fittedName(const QString& stem, const QString& number, const QString& extension,
                   int limit) {
    const QString whole = stem + number + extension;
    if (Utf8ByteCount(whole) <= limit) return whole;
    const QString fit = FitNameComponent(stem + extension, limit - Utf8ByteCount(number));
    if (!extension.isEmpty() && fit.endsWith(extension))
        return fit.chopped(extension.size()) + number + extension;
    return fit + number;
}

}  // namespace

PictureFile::~PictureFile() { discard(); }

Failure PictureFile::fail(int err) { return failWith(GermanSystemError(err ? err : EIO)); }

Failure PictureFile::failWith(const QString& reason) {
    discard();
    return Failure{reason};
}

Result<void> PictureFile::open(const QString& fpath) {
    discard();
    const qsizetype slash = fpath.lastIndexOf(QDir::separator());
    m_target = fpath.mid(slash + 1);
    Result<FolderHandle> opened = FolderHandle::open(slash < 0 ? QString() : fpath.left(slash + 1));
    if (!opened) return failWith(opened.error());
    m_folder = std::move(*opened);
    const int folder = m_folder.fd();
#if defined(O_TMPFILE)
    if (g_unnamedFilesAllowed) {
        m_fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, newFileMode());
        if (m_fd >= 0) return {};
        // Only a file system without unnamed files goes on to a hidden name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = ".krallix-" + ownPartTag() +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 36) +
                                ".part";
        // Private until it is complete: only the owner may read it meanwhile.
        m_fd = ::openat(folder, name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd >= 0) {
            m_tempName = name;
            return {};
        }
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

void PictureFile::setUnnamedFilesAllowed(bool allowed) { g_unnamedFilesAllowed = allowed; }

void PictureFile::setAttributesRefused(bool refused) { g_attributesRefused = refused; }

void PictureFile::writeAttributes() const {
#if defined(__linux__)
    if (g_attributesRefused || m_fd < 0) return;
    for (const auto& [name, value] : m_attributes)
        // ENOTSUP, E2BIG, EDQUOT: the picture is stored all the same.
        (void)::fsetxattr(m_fd, name.constData(), value.constData(), size_t(value.size()), 0);
#endif
}

int RemoveStalePictureParts(const QString& folder) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\.krallix-([1-9][0-9]{0,9})-([0-9]{1,20})-[0-9a-z]{1,13}\\.part$"));
    int removed = 0;
    // Looked at and removed through the folder held open; a link is never followed.
    const Result<FolderHandle> opened = FolderHandle::open(folder);
    if (!opened) return 0;
    const FolderHandle& dir = *opened;
    const QStringList names = dir.entryNames();
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch()) continue;
        const FolderHandle::Entry entry = dir.entry(name);
        if (entry.kind != FolderHandle::Kind::File || !entry.own) continue;
        const qint64 pid = m.captured(1).toLongLong();
        const QByteArray start = startTimeOf(pid);
        // Running with that start time: a live writer, perhaps another Krallix.
        if (!start.isEmpty() && start == m.captured(2).toLatin1()) continue;
        if (start.isEmpty() && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;  // unreadable
        if (dir.removeEntry(name)) ++removed;
    }
    return removed;
}

Result<void> PictureFile::write(QByteArrayView bytes) {
    if (m_fd < 0) return Failure{GermanSystemError(EBADF)};
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += n;
        left -= n;
    }
    return {};
}

int PictureFile::giveName(int folderFd, const QByteArray& candidate) {
    if (m_tempName.isEmpty()) {
        // The unnamed file gets its first name; link() never replaces an existing one.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
        if (::linkat(AT_FDCWD, self, folderFd, candidate.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
        // No /proc: the same through the descriptor itself (needs a privilege).
        return ::linkat(m_fd, "", folderFd, candidate.constData(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    const int from = m_folder.fd();
#if defined(RENAME_NOREPLACE)
    if (m_renameNoReplace) {
        if (::renameat2(from, m_tempName.constData(), folderFd, candidate.constData(),
                        RENAME_NOREPLACE) == 0) {
            m_tempName.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        m_renameNoReplace = false;  // the file system cannot: a second name, then drop the first
    }
#endif
    if (::linkat(from, m_tempName.constData(), folderFd, candidate.constData(), 0) != 0)
        return errno;
    ::unlinkat(from, m_tempName.constData(), 0);
    m_tempName.clear();
    return 0;
}

QString PictureFile::targetFolder() const {
    const qsizetype slash = m_target.lastIndexOf(QLatin1Char('/'));
    return QDir::cleanPath(m_folder.path() + QLatin1Char('/') +
                           (slash < 0 ? QString() : m_target.left(slash)));
}

StoredFileId PictureFile::identity() const {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return {};
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino),
            static_cast<qint64>(st.st_size)};
}

Result<QString> PictureFile::commit() {
    if (m_fd < 0) return Failure{GermanSystemError(EBADF)};
    writeAttributes();
    if (!m_tempName.isEmpty()) {
        // The hidden file is complete: from now on it may be read like any new file.
        const int chmodErr = ::fchmod(m_fd, newFileMode()) == 0 ? 0 : errno;
        const int closeErr = ::close(m_fd) == 0 ? 0 : errno;
        m_fd = -2;  // closed, the hidden name still to be given away
        if (chmodErr || closeErr) return fail(chmodErr ? chmodErr : closeErr);
    }
    // The subfolders below the held folder, each opened without following a link; the name
    // is then given relative to the last one, whatever happens to the names meanwhile.
    const qsizetype slash = m_target.lastIndexOf(QLatin1Char('/'));
    FolderHandle subfolder;
    if (slash >= 0) {
        Result<FolderHandle> made = m_folder.subfolder(m_target.left(slash), true);
        if (!made) return failWith(made.error());
        subfolder = std::move(*made);
    }
    const FolderHandle& folder = slash >= 0 ? subfolder : m_folder;
    QString stem, ext;
    SplitExtension(m_target.mid(slash + 1), stem, ext);
    // A name longer than the folder takes is shortened, keeping its extension and number.
    int limit = nameLimitOf(folder.fd());
    QString suffix;
    qint32 n = 0;
    for (;;) {
        const QString name = fittedName(stem, suffix, ext, limit);
        const int err = giveName(folder.fd(), QFile::encodeName(name));
        if (err == 0) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = -1;
            return folder.path() + name;
        }
        if (err == ENAMETOOLONG && limit > 32) {
            // The file system takes less than it says (an encrypting one, a share).
            limit = qMin(limit, Utf8ByteCount(name)) - 16;
            continue;
        }
        if (err != EEXIST) return fail(err);
        if (n == std::numeric_limits<qint32>::max()) return fail(EEXIST);
        Increment(n);
        suffix = QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    }
}

void PictureFile::discard() {
    if (m_fd >= 0) ::close(m_fd);  // an unnamed file vanishes with its descriptor
    m_fd = -1;
    if (!m_tempName.isEmpty()) ::unlinkat(m_folder.fd(), m_tempName.constData(), 0);
    m_tempName.clear();
    m_folder = FolderHandle();
}

Result<QString> SavePictureNoOverwrite(const QString& fpath, const QByteArray& fdata) {
    PictureFile file;
    if (Result<void> opened = file.open(fpath); !opened) return Failure{opened.error()};
    if (Result<void> written = file.write(fdata); !written) return Failure{written.error()};
    return file.commit();
}

Result<void> WriteStringToFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return Failure{GermanSystemError(errno)};
    errno = 0;
    if (file.write(data) != data.size()) {
        const int err = errno ? errno : EIO;
        file.cancelWriting();
        return Failure{GermanSystemError(err)};
    }
    errno = 0;
    if (!file.commit()) return Failure{GermanSystemError(errno ? errno : EIO)};
    return {};
}
