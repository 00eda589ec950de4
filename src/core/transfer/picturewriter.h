#pragma once

#include <QByteArray>
#include <QString>

struct SaveResult {
    bool ok = false;
    QString path;   // where the bytes went (on success)
    QString error;  // German reason (on failure)
};

// Stores the bytes under fpath, or, when that name is taken, under the first free name with
// "(1)", "(2)", ... before the extension. Never overwrites: each name is created exclusively,
// so a file that another program creates meanwhile is skipped as well. On failure nothing is
// left under the picture's name.
SaveResult SavePictureNoOverwrite(const QString& fpath, const QByteArray& fdata);

// Replaces the file at path with exactly the bytes given, atomically: on failure the earlier
// file stays whole. A read-only earlier file is replaced as well.
SaveResult WriteStringToFile(const QString& path, const QByteArray& data);

// Splits a path for numbering: the extension is the last "." of the file-name part and what
// follows it (empty when that part has no "."); the base is everything before.
void SplitExtension(const QString& path, QString& base, QString& extension);
