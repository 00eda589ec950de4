#include "util/folderhandle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <utility>

#include "util/fileutil.h"
#include "util/safename.h"
#include "util/result.h"
#include "util/syserror.h"

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString refusedLink(const QString& where) {
    return QStringLiteral(
               "„%1“ ist ein Verweis oder kein Ordner; Bilder werden nur innerhalb des "
               "Download-Ordners abgelegt.")
        .arg(QDir::toNativeSeparators(where));
}

// The parts of a relative subfolder path, or why one is not allowed.
Result<QStringList> subfolderParts(const QString& relative) {
    const QStringList parts = relative.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part != CleanNameComponent(part) ||
            Utf8ByteCount(part) > kNameComponentMaxBytes)
            return Failure{QStringLiteral("Der Unterordner „%1“ ist nicht erlaubt.").arg(part)};
    }
    return parts;
}

}  // namespace

FolderHandle::~FolderHandle() {
#if defined(Q_OS_UNIX)
    if (m_fd >= 0) ::close(m_fd);
#endif
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept { *this = std::move(other); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this == &other) return *this;
#if defined(Q_OS_UNIX)
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
#else
    m_valid = std::exchange(other.m_valid, false);
#endif
    m_path = std::move(other.m_path);
    return *this;
}

bool FolderHandle::isValid() const {
#if defined(Q_OS_UNIX)
    return m_fd >= 0;
#else
    return m_valid;
#endif
}

Result<FolderHandle> FolderHandle::open(const QString& path) {
    FolderHandle folder;
    const bool current = path.isEmpty() || path == QLatin1String(".");
    folder.m_path = current ? QString() : AddBackslash(path);
#if defined(Q_OS_UNIX)
    const QByteArray name = current ? QByteArray(".") : QFile::encodeName(path);
    folder.m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.m_fd < 0) return Failure{GermanSystemError(errno)};
#else
    folder.m_valid = QFileInfo(current ? QStringLiteral(".") : path).isDir();
    if (!folder.m_valid) return Failure{QStringLiteral("Der Ordner fehlt.")};
#endif
    return folder;
}

Result<FolderHandle> FolderHandle::subfolder(const QString& relative, bool create) const {
    const Result<QStringList> parts = subfolderParts(relative);
    if (!parts) return Failure{parts.error()};
    if (!isValid()) return Failure{GermanSystemError(EBADF)};
    FolderHandle folder;
    QString path = m_path;
#if defined(Q_OS_UNIX)
    int fd = m_fd;
    for (const QString& part : *parts) {
        const QByteArray name = QFile::encodeName(part);
        path += part + QDir::separator();
        int err = 0;
        if (create && ::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST) err = errno;
        // The part is opened as it is now: a link put there after the mkdir is refused too.
        const int next = err ? -1
                             : ::openat(fd, name.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && !err) err = errno;
        if (fd != m_fd) ::close(fd);
        if (next < 0)
            return Failure{err == ELOOP || err == ENOTDIR ? refusedLink(path)
                                                          : GermanSystemError(err)};
        fd = next;
    }
    folder.m_fd = fd;
#else
    for (const QString& part : *parts) {
        path += part + QDir::separator();
        QFileInfo info(path);
        if (create && !info.exists() && !info.isSymLink()) QDir().mkdir(path);
        info = QFileInfo(path);
        if (info.isSymLink() || info.isJunction() || !info.isDir())
            return Failure{refusedLink(path)};
    }
    folder.m_valid = true;
#endif
    folder.m_path = path;
    return folder;
}

bool FolderHandle::isOwn() const {
#if defined(Q_OS_UNIX)
    struct stat st;
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 && st.st_uid == ::geteuid();
#else
    return m_valid;
#endif
}

FolderHandle::Entry FolderHandle::entry(const QString& name) const {
    Entry result;
#if defined(Q_OS_UNIX)
    struct stat st;
    if (m_fd < 0 ||
        ::fstatat(m_fd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return result;
    result.own = st.st_uid == ::geteuid();
    result.kind = S_ISDIR(st.st_mode)   ? Kind::Folder
                  : S_ISREG(st.st_mode) ? Kind::File
                  : S_ISLNK(st.st_mode) ? Kind::Link
                                        : Kind::Other;
#else
    const QFileInfo info(m_path + name);
    if (!info.exists() && !info.isSymLink()) return result;
    result.own = true;
    result.kind = info.isSymLink() || info.isJunction() ? Kind::Link
                  : info.isDir()                        ? Kind::Folder
                  : info.isFile()                       ? Kind::File
                                                        : Kind::Other;
#endif
    return result;
}

QStringList FolderHandle::entryNames() const {
    QStringList names;
#if defined(Q_OS_UNIX)
    // The listing reads a descriptor of its own for the same folder, never the path again.
    const int fd = m_fd < 0 ? -1 : ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != QLatin1String(".") && name != QLatin1String("..")) names << name;
    }
    ::closedir(dir);
#else
    if (m_valid)
        names = QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot);
#endif
    return names;
}

bool FolderHandle::removeEntry(const QString& name) const {
#if defined(Q_OS_UNIX)
    // unlinkat never follows a link, and refuses a folder.
    return m_fd >= 0 && ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) == 0;
#else
    const Kind kind = entry(name).kind;
    return (kind == Kind::File || kind == Kind::Link) && QFile::remove(m_path + name);
#endif
}

bool FolderHandle::removeEmptyFolder(const QString& name) const {
#if defined(Q_OS_UNIX)
    return m_fd >= 0 && ::unlinkat(m_fd, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0;
#else
    return entry(name).kind == Kind::Folder && QDir(m_path).rmdir(name);
#endif
}

QString FolderHandle::entryPath(const QString& name) const {
#if defined(Q_OS_UNIX)
    static const bool procFds = QFileInfo(QStringLiteral("/proc/self/fd")).isDir();
    if (procFds && m_fd >= 0) return QStringLiteral("/proc/self/fd/%1/").arg(m_fd) + name;
#endif
    return m_path + name;
}
