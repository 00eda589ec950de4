#pragma once

#include <QString>
#include <QStringList>

// The help pages, handed to the desktop's browser (ShellOpen). The maker's web links are
// in info/weblinks.h.

// Opens the help in the browser. Tries the given file when it is not empty and exists,
// then "hilfe.htm" and "index.htm" in the program folder, then the same two in the help
// folder of an installed program: <prefix>/share/krallix/help beside the program's bin
// folder, then krallix/help in the user's and the system's data folders (XDG, e.g.
// /usr/share/krallix/help). When none exists: the message "Die Online-Hilfe konnte leider
// nicht gefunden werden ..." and nothing is opened. With showNotice, the message
// "HTML-Hilfetext wurde an den Standard-Browser geschickt ..." follows the opening.
// helpFile holds the path finally opened, or the program folder's "index.htm" when none
// was found. When the page cannot be handed to a browser (ShellOpen's failure, e.g. as root)
// a warning says why and where the page lies, instead of the notice.
void ShowOnlineHelp(QString& helpFile, bool showNotice);

// The folders searched for the help pages, in order, each with a trailing separator.
QStringList HelpFolders();
// The first existing help file: the given one, else "hilfe.htm", then "index.htm" in each
// folder in turn. Empty when there is none.
QString FindHelpFile(const QString& helpFile, const QStringList& folders);
