#include "info/help.h"

#include <QDir>
#include <QStandardPaths>

#include "util/fileutil.h"
#include "session/userinterface.h"

namespace {
const QString kHelpPages[] = {QStringLiteral("hilfe.htm"), QStringLiteral("index.htm")};
}

#ifndef KRALLIX_INSTALL_DATADIR
#define KRALLIX_INSTALL_DATADIR "share"
#endif

QStringList HelpFolders() {
    QStringList folders{AppPathSlash()};
    // An installed program finds its pages relative to itself, whatever the prefix.
    const QString beside = QDir::cleanPath(AppPathSlash() + QStringLiteral("../") +
                                           QStringLiteral(KRALLIX_INSTALL_DATADIR) +
                                           QStringLiteral("/krallix/help"));
    if (!QDir::isAbsolutePath(QStringLiteral(KRALLIX_INSTALL_DATADIR)))
        folders << AddBackslash(QDir::toNativeSeparators(beside));
    const QStringList data = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& d : data)
        folders << AddBackslash(QDir::toNativeSeparators(d + QStringLiteral("/krallix/help")));
    return folders;
}

QString FindHelpFile(const QString& helpFile, const QStringList& folders) {
    if (FileExists(helpFile)) return helpFile;
    for (const QString& folder : folders) {
        for (const QString& page : kHelpPages) {
            const QString candidate = AddBackslash(folder) + page;
            if (FileExists(candidate)) return candidate;
        }
    }
    return QString();
}

void ShowOnlineHelp(QString& helpFile, bool showNotice) {
    const QString found = FindHelpFile(helpFile, HelpFolders());
    if (found.isEmpty()) {
        helpFile = AppPathSlash() + kHelpPages[1];
        ui().message(QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ..."),
                     UserInterface::Icon::Information);
        return;
    }
    helpFile = found;
    if (const Result<void> opened = ShellOpen(helpFile, 0); !opened) {
        ui().message(QStringLiteral("Die Hilfe konnte nicht im Browser geöffnet werden: ") +
                         opened.error() + QStringLiteral("\n\nDie Hilfe liegt hier:\n") +
                         QDir::toNativeSeparators(helpFile) +
                         QStringLiteral("\n\nÖffnen Sie diese Datei als normaler Benutzer in "
                                        "einem Browser."),
                     UserInterface::Icon::Critical);
        return;
    }
    if (showNotice)
        ui().message(QStringLiteral("HTML-Hilfetext wurde an den Standard-Browser geschickt ..."),
                     UserInterface::Icon::Information);
}
