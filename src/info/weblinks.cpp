/*
 * Gives the maker's host name, home page, capitalised address and support mail, and hands the help
 * file or the home page to the shell.
 */
#include "info/weblinks.h"

#include "common/fileutil.h"
#include "common/userinterface.h"

QString MakerHostName() { return QStringLiteral("www.tervano.de"); }

QString MakerHomePage() { return QStringLiteral("https://") + MakerHostName() + QLatin1Char('/'); }

QString MakerWebAddress() { return MakerHostName().toUpper(); }

QString MakerSupportMail() { return QStringLiteral("support@tervano.de"); }

// helpFile is in and out: if it is empty or missing, hilfe.htm and then index.htm in the program
// folder are tried and the path found is written back; if none exists the user is told, nothing
// opens, and helpFile keeps the last path tried.
void ShowOnlineHelp(QString& helpFile, bool showNotice) {
    if (helpFile.isEmpty() || !FileExists(helpFile)) {
        helpFile = AppPathSlash() + QStringLiteral("hilfe.htm");
        if (!FileExists(helpFile)) {
            helpFile = AppPathSlash() + QStringLiteral("index.htm");
            if (!FileExists(helpFile)) {
                ui().message(
                    QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ..."),
                    UserInterface::Icon::Information);
                return;
            }
        }
    }
    ShellOpen(helpFile, 0);
    // The notice appears only after the file went to the shell.
    if (showNotice) {
        ui().message(QStringLiteral("HTML-Hilfetext wurde an den Standard-Browser geschickt ..."),
                     UserInterface::Icon::Information);
    }
}

void OpenMakerHomePage() { ShellOpen(MakerHomePage(), 3); }
