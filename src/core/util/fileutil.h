#pragma once

#include <QString>
#include <functional>

// Hands a file, folder, web or mail address to the desktop, which opens it with the
// program it chooses. Show mode 0 means 1 (a normal window); 3 asks for a maximised window
// where the platform allows. Failures are not reported.
void ShellOpen(const QString& target, int showMode = 0);
// Who carries out ShellOpen. The window library installs the desktop's handler; tests
// install a recorder. The default uses xdg-open (or the platform's equivalent).
using ShellOpenHandler = std::function<void(const QString& target, int showMode)>;
void setShellOpenHandler(ShellOpenHandler handler);

void Increment(qint32& counter);

// True when the path names an existing file (hidden ones included, folders not).
// The empty path gives false without asking the file system.
bool FileExists(const QString& path);

// True when anything has that path: a file, a folder or a link, also one that points
// nowhere. A name for which this is true must not be written to.
bool NameTaken(const QString& path);

// The folder of the program's executable, with a trailing folder separator.
QString AppPathSlash();

// The path with the platform's folder separator at its end (added when missing).
QString AddBackslash(const QString& path);

const QString& ChooseText(const QString& ifTrue, bool flag, const QString& ifFalse);

// Where the program keeps the files it writes beside itself ("LINKS.CSV", "debug.htm"):
// the program folder when the program may write there (a portable copy), otherwise the
// user's data folder for the program, created when needed. Always ends with the separator.
QString ProgramDataPathSlash();
// For tests and the command-line tool: use this folder instead (empty: decide as above).
void setProgramDataFolderOverride(const QString& folder);
