#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <utility>
#include <vector>

#include "downloads/storedjournal.h"
#include "util/folderhandle.h"
#include "util/result.h"

// A picture on its way to disk: its bytes go into a private temporary file in the folder it
// is started in (an unnamed file where the file system allows, otherwise a hidden name
// created exclusively, ".krallix-PID-START-RANDOM.part" with the process's id and its start
// time, see RemoveStalePictureParts), and only the complete picture gets a picture's name,
// in that folder or in subfolders below it. The folder is held open from the start, and
// the subfolders are opened one at a time below it, never through a link: a folder on the
// way that someone exchanges for a link meanwhile cannot send the picture elsewhere. Memory
// stays the same for any size. A picture that is discarded, or whose writer goes away before
// commit, leaves nothing behind.
class PictureFile {
public:
    PictureFile() = default;
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // Starts a picture that is to be stored as fpath, or says why the folder cannot take it.
    Result<void> open(const QString& fpath);
    // Appends the bytes; on a write error the picture is discarded and the reason comes back.
    Result<void> write(QByteArrayView bytes);
    // Gives the picture its name: fpath, or, when that name is taken, the first free name with
    // "(1)", "(2)", ... before the extension. No existing file is ever replaced, not even one
    // that another program creates meanwhile. A name longer than the folder takes (255 bytes
    // at most) is shortened before its extension and number. Gives the path it got, or the
    // reason it could not be stored (the picture is then discarded).
    Result<QString> commit();
    // Removes what was written.
    void discard();
    // Changes the name the picture is to get at commit, relative to the folder it was started
    // in: a file name, or subfolders and a file name separated by "/" ("a/b/bild.jpg"). The
    // subfolders are made at commit as needed; one that is, or meanwhile becomes, a link or
    // anything but a folder makes the commit fail with a German reason.
    void setTarget(const QString& relative) { m_target = relative; }
    // Extended attributes (name, value) the picture carries once it has its name, set on the
    // file before it gets the name; where the file system keeps none they are left out
    // without a word.
    void setAttributes(std::vector<std::pair<QByteArray, QByteArray>> attributes) {
        m_attributes = std::move(attributes);
    }
    // The folder the picture is to get its name in: the one it was started in, with the
    // target's subfolders.
    QString targetFolder() const;

    bool isOpen() const { return m_fd >= 0; }
    // What identifies the picture's file, also under the name commit gives it; invalid when
    // it is not open.
    StoredFileId identity() const;
    // The hidden name in the folder the picture was started in, while it is written (empty
    // for an unnamed file).
    const QByteArray& temporaryName() const { return m_tempName; }
    // For tests: behave as on a file system without unnamed files.
    static void setUnnamedFilesAllowed(bool allowed);
    // For tests: behave as on a file system without extended attributes.
    static void setAttributesRefused(bool refused);

private:
    // Discards the picture and gives the reason.
    Failure fail(int err);
    Failure failWith(const QString& reason);
    // Gives the finished file the candidate name in the folder held by folderFd; 0 or errno
    // (EEXIST: the name is taken).
    int giveName(int folderFd, const QByteArray& candidate);
    void writeAttributes() const;

    FolderHandle m_folder;  // where the picture was started, held open
    QString m_target;       // its name at commit, relative to m_folder
    int m_fd = -1;
    QByteArray m_tempName;  // the hidden name in m_folder; empty for an unnamed file
    bool m_renameNoReplace = true;
    std::vector<std::pair<QByteArray, QByteArray>> m_attributes;
};

// Removes from folder the hidden temporary files that a PictureFile of a process no longer
// running left behind (the process is gone, or its id now belongs to a process started at
// another time). Only regular files of this user whose name has exactly that form; returns
// how many were removed.
int RemoveStalePictureParts(const QString& folder);

// Stores the bytes under fpath like PictureFile: the first free numbered name, never
// overwriting, nothing left under a picture's name on failure. Gives the path it got.
Result<QString> SavePictureNoOverwrite(const QString& fpath, const QByteArray& fdata);

// Replaces the file at path with exactly the bytes given, atomically: on failure the earlier
// file stays whole. A read-only earlier file is replaced as well.
Result<void> WriteStringToFile(const QString& path, const QByteArray& data);

// Splits a path for numbering: the extension is the last "." of the file-name part and what
// follows it (empty when that part has no "."); the base is everything before.
void SplitExtension(const QString& path, QString& base, QString& extension);
