#pragma once

#include <QString>
#include <functional>

#include "util/result.h"

// Hands a file, folder, web or mail address to the desktop, which opens it with the
// program it chooses. Show mode 0 means 1 (a normal window); 3 asks for a maximised window
// where the platform allows. A failure is the German reason nothing was opened: the opener
// could not be started, or the program runs as root, where browsers refuse to start (what
// the opener does after it started is not known here).
Result<void> ShellOpen(const QString& target, int showMode = 0);
// Who carries out ShellOpen. Tests install a recorder. The default is DesktopOpen for the
// process's user.
using ShellOpenHandler = std::function<Result<void>(const QString& target, int showMode)>;
void setShellOpenHandler(ShellOpenHandler handler);
// The default opener for a process of user userId: xdg-open (or the platform's equivalent);
// for root (0) a web address or an HTML file starts nothing (browsers refuse to run as root)
// and the reason says why.
Result<void> DesktopOpen(const QString& target, unsigned userId);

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

// Where the program keeps the files it writes ("LINKS.CSV", its journal and pages file,
// "debug.htm", the archive): ChooseProgramDataFolder for the program's own folder, decided
// once per run. Always ends with the separator.
QString ProgramDataPathSlash();
// The data folder for a program in programFolder: that folder itself when a file named
// "portable" (kPortableMarker) lies in it (a portable copy, such as the build tree),
// otherwise the user's data folder for the program (~/.local/share/<maker>/<program>/,
// $XDG_DATA_HOME when set), created when needed, whatever the program folder's permissions.
// Ends with the separator.
QString ChooseProgramDataFolder(const QString& programFolder);
inline constexpr char kPortableMarker[] = "portable";
// For tests and the command-line tool: use this folder instead (empty: decide as above).
void setProgramDataFolderOverride(const QString& folder);
