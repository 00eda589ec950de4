#include "util/fileutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

ShellOpenHandler& shellHandler() {
    static ShellOpenHandler handler;
    return handler;
}

QString& dataOverride() {
    static QString folder;
    return folder;
}

// A web address or an HTML file: what xdg-open hands to the browser.
bool opensInBrowser(const QString& target) {
    const QString t = target.trimmed().toLower();
    return t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://")) ||
           t.startsWith(QLatin1String("www.")) || t.endsWith(QLatin1String(".htm")) ||
           t.endsWith(QLatin1String(".html"));
}

unsigned processUser() {
#if defined(Q_OS_UNIX)
    return static_cast<unsigned>(::geteuid());
#else
    return 1;  // no root here
#endif
}

}  // namespace

Result<void> DesktopOpen(const QString& target, unsigned userId) {
#if defined(Q_OS_WIN)
    Q_UNUSED(userId);
    const bool started = QProcess::startDetached(
        QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("start"), QString(), target});
    const QString opener = QStringLiteral("cmd");
#else
    // Browsers refuse to run as root (and xdg-open hands a page to one): nothing would
    // open, and nobody would say so. A folder or a mail address goes to other programs.
    if (userId == 0 && opensInBrowser(target))
        return Failure{
            QStringLiteral("Krallix läuft mit den Rechten des Administrators (root); "
                           "so startet kein Browser.")};
#if defined(Q_OS_MACOS)
    const QString opener = QStringLiteral("open");
#else
    const QString opener = QStringLiteral("xdg-open");
#endif
    const bool started = QProcess::startDetached(opener, {target});
#endif
    if (!started)
        return Failure{QStringLiteral("Das Programm %1 ließ sich nicht starten.").arg(opener)};
    return {};
}

Result<void> ShellOpen(const QString& target, int showMode) {
    if (showMode == 0) showMode = 1;
    if (shellHandler()) return shellHandler()(target, showMode);
    return DesktopOpen(target, processUser());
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

QString ChooseProgramDataFolder(const QString& programFolder) {
    const QString program = AddBackslash(programFolder);
    if (FileExists(program + QLatin1String(kPortableMarker))) return program;
    QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Qt names none only where it knows no home; the home folder is still the user's own.
    if (data.isEmpty()) data = QDir::homePath();
    QDir().mkpath(data);
    return AddBackslash(QDir::toNativeSeparators(data));
}

QString ProgramDataPathSlash() {
    if (!dataOverride().isEmpty()) return AddBackslash(dataOverride());
    static const QString decided = ChooseProgramDataFolder(AppPathSlash());
    return decided;
}

void setProgramDataFolderOverride(const QString& folder) { dataOverride() = folder; }
