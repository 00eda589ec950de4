#pragma once

#include <QString>

// The maker's addresses. The home page and the update search carry the scheme so that
// every desktop recognises them as web addresses.
QString MakerHostName();     // "www.tervano.de"
QString MakerHomePage();     // "https://www.tervano.de/"
QString MakerWebAddress();   // the home page as the about text shows it, "WWW.TERVANO.DE"
QString MakerSupportMail();  // "support@tervano.de"

// Opens the first help page found in the program folder ("hilfe.htm", then "index.htm")
// in the browser, unless helpFile names an existing file, which is then opened instead.
// helpFile returns the path that was used or last tried. Shows a message when no help
// page exists; with showNotice, also tells the user that the browser got the page.
void ShowOnlineHelp(QString& helpFile, bool showNotice);

// Opens the maker's home page in a maximised browser window.
void OpenMakerHomePage();
// ShellOpen, and when nothing could be opened a message that says why ("„…“ konnte nicht
// geöffnet werden: …").
void OpenOrSay(const QString& target, int showMode = 0);
