#include "util/fileutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

namespace {

ShellOpenHandler& shellHandler() {
    static ShellOpenHandler handler;
    return handler;
}

QString& dataOverride() {
    static QString folder;
    return folder;
}

void defaultShellOpen(const QString& target, int) {
#if defined(Q_OS_WIN)
    QProcess::startDetached(QStringLiteral("cmd"),
                            {QStringLiteral("/c"), QStringLiteral("start"), QString(), target});
#elif defined(Q_OS_MACOS)
    QProcess::startDetached(QStringLiteral("open"), {target});
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {target});
#endif
}

bool folderIsWritable(const QString& folder) {
    // Asking for permissions is not enough (read-only mounts, ACLs): try it.
    QTemporaryFile probe(AddBackslash(folder) + QStringLiteral(".krallix-probe-XXXXXX"));
    return probe.open();
}

}  // namespace

void ShellOpen(const QString& target, int showMode) {
    if (showMode == 0) showMode = 1;
    if (shellHandler())
        shellHandler()(target, showMode);
    else
        defaultShellOpen(target, showMode);
}

void setShellOpenHandler(ShellOpenHandler handler) { shellHandler() = std::move(handler); }

void Increment(qint32& counter) { ++counter; }

bool NameTaken(const QString& path) {
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

bool FileExists(const QString& path) {
    if (path.isEmpty()) return false;
    return QFileInfo(path).isFile();
}

QString AppPathSlash() {
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                     : QDir::currentPath();
    return AddBackslash(QDir::toNativeSeparators(dir));
}

QString AddBackslash(const QString& path) {
    const QChar sep = QDir::separator();
    if (!path.isEmpty() && path.back() == sep) return path;
    return path + sep;
}

const QString& ChooseText(const QString& ifTrue, bool flag, const QString& ifFalse) {
    return flag ? ifTrue : ifFalse;
}

QString ProgramDataPathSlash() {
    if (!dataOverride().isEmpty()) return AddBackslash(dataOverride());
    static const QString decided = [] {
        const QString app = AppPathSlash();
        if (folderIsWritable(app)) return app;
        QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
        if (data.isEmpty()) return app;
        QDir().mkpath(data);
        return AddBackslash(QDir::toNativeSeparators(data));
    }();
    return decided;
}

void setProgramDataFolderOverride(const QString& folder) { dataOverride() = folder; }
