#include "transfer/picturewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <limits>

#include "util/fileutil.h"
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

bool nameTaken(const QString& path) {
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

}  // namespace

SaveResult SavePictureNoOverwrite(const QString& fpath, const QByteArray& fdata) {
    QString base, ext;
    SplitExtension(fpath, base, ext);
    QString suffix;
    qint32 n = 0;
    for (;;) {
        const QString candidate = base + suffix + ext;
        if (!FileExists(candidate)) {
            QFile file(candidate);
            errno = 0;
            if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                errno = 0;
                const qint64 written = fdata.isEmpty() ? 0 : file.write(fdata);
                const int writeErr = errno;
                file.close();
                if (written == fdata.size() && file.error() == QFileDevice::NoError)
                    return {true, candidate, {}};
                const int err = writeErr ? writeErr : (errno ? errno : EIO);
                file.remove();
                return {false, {}, GermanSystemError(err)};
            }
            const int err = errno;
            if (!nameTaken(candidate)) return {false, {}, GermanSystemError(err)};
            // Someone created the name between the test and the open: take the next one.
        }
        if (n == std::numeric_limits<qint32>::max()) return {false, {}, GermanSystemError(EEXIST)};
        Increment(n);
        suffix = QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    }
}

SaveResult WriteStringToFile(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return {false, {}, GermanSystemError(errno)};
    errno = 0;
    if (file.write(data) != data.size()) {
        const int err = errno ? errno : EIO;
        file.cancelWriting();
        return {false, {}, GermanSystemError(err)};
    }
    errno = 0;
    if (!file.commit()) return {false, {}, GermanSystemError(errno ? errno : EIO)};
    return {true, path, {}};
}
