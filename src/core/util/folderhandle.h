#pragma once

#include <QString>
#include <QStringList>

#include "util/result.h"

// A folder held open while something is stored into it or cleaned out of it, so that a name
// on the way that someone else exchanges for a link meanwhile can never lead elsewhere. On
// POSIX systems the folder's descriptor: every step below it is taken relative to the held
// descriptor and never through a link. Elsewhere only the path, checked as it is walked.
class FolderHandle {
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // The folder at path, the user's choice (a link there is followed); empty or "." is the
    // current folder. The German reason when it cannot be opened.
    static Result<FolderHandle> open(const QString& path);
    // The subfolder relative ("a/b": parts separated by "/", none empty, "." or "..", each a
    // clean name) below this folder, made as needed when create is set, one part at a time:
    // a part that is (or meanwhile becomes) a link, or anything but a folder, is refused with
    // a German reason.
    Result<FolderHandle> subfolder(const QString& relative, bool create) const;

    bool isValid() const;
    // The folder's path, with the platform's separator at the end (empty for the current
    // folder).
    const QString& path() const { return m_path; }
    // True when the folder belongs to this process's user.
    bool isOwn() const;
#if defined(Q_OS_UNIX)
    int fd() const { return m_fd; }
#endif

    // What the entry name in this folder is, without following a link.
    enum class Kind { Missing, Folder, File, Link, Other };
    struct Entry {
        Kind kind = Kind::Missing;
        bool own = false;  // belongs to this process's user
    };
    Entry entry(const QString& name) const;
    // The names in the folder, without "." and "..".
    QStringList entryNames() const;
    // Removes a file or a link (the link itself, never what it points to). True when it went.
    bool removeEntry(const QString& name) const;
    // Removes the subfolder name when it is empty (a link is never removed as a folder).
    bool removeEmptyFolder(const QString& name) const;
    // A path naming the entry in exactly this folder, for routines that take only paths:
    // through the held descriptor where the system offers that (/proc/self/fd), otherwise
    // the folder's path.
    QString entryPath(const QString& name) const;

private:
    QString m_path;
#if defined(Q_OS_UNIX)
    int m_fd = -1;
#else
    bool m_valid = false;
#endif
};
