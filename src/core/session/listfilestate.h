#pragma once

#include <QString>

// What reading the list file found out that writing it back must know: the file's path,
// whether it was read as Latin-1 (it was not valid UTF-8), and whether an unreadable file
// could not be moved aside and must not be replaced. The session keeps it from the load at
// start-up to the save at shutdown.
struct ListFileState {
    QString path;
    bool latin1 = false;
    bool protectUnreadable = false;
};
