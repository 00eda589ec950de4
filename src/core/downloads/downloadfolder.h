#pragma once

#include <QString>

class Session;

// The download folder: where fetched pictures go, shown in the main window's field TBPfad
// (Session::downloadFolder(), always with a trailing folder separator).

// Makes the proposed folder the session's download folder. When it does not
// exist, tells the user and falls back to the first of the user's folders that exists: the
// picture folder, the documents folder, the download folder (XDG_DOWNLOAD_DIR), and the home
// folder last. The result always ends with the folder separator.
void SetDownloadFolder(Session& session, const QString& proposedFolder);

// True when a folder of that path exists (a file of that name does not count). Errors of the
// probe count as a missing folder; the empty path does not exist.
bool FolderExists(const QString& path);

// The path of a per-user shell folder with a trailing separator, or the empty text when the
// system has none. Names: "my pictures" (the picture folder), "personal" (the documents
// folder), matched regardless of case. On Windows the path comes from the registry's
// "Shell Folders" key (all users: the value "common " + name under HKEY_LOCAL_MACHINE); on
// other systems from the user's XDG folders, taken only when they exist, and there are no
// all-users folders.
QString GetShellFolder(const QString& folderName, bool allUsers);

#if defined(Q_OS_WIN)
// Reads a registry value as text through the 8-bit functions; the empty text when the key or
// value is missing or cannot be read. root is a HKEY.
QString RegReadString(void* root, const QString& keyPath, const QString& valueName);
#endif

// The command "Dort einen neuen &Ordner anlegen": asks for a name (today's date proposed),
// creates that sub-folder of the session's download folder and makes it the download folder. A name
// that is not a plain folder name, or a folder that cannot be created, gives the message
// "Der Ordner '<name>' konnte nicht erstellt werden." and leaves the download folder alone.
// Cancel or an empty answer end it silently.
void CreateNewDownloadFolder(Session& session);

// True when the text can name a new folder right inside another one: not blank, not "." or
// "..", no folder separator, no control character and none of < > : " / \ | ? *.
bool IsPlainFolderName(const QString& name);

// The command "Ordner im Explorer öffnen": hands the download folder to the desktop.
void OpenDownloadFolder(const Session& session);

// The part of the text before its first character of code 0 (the whole text without one).
QString CutAtNull(const QString& text);
