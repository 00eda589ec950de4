#pragma once

#include <QString>
#include <functional>

class MainForm;
class QApplication;
class WidgetUserInterface;

// Points of the program's run where a caller (the start-up benchmark) may look in.
struct ProgramHooks {
    std::function<void()> afterLook;            // font, icon and translations are set
    std::function<void(MainForm&)> beforeLoad;  // the main window exists, not yet loaded
    std::function<void()> afterLoad;            // start-up done, before the event loop
    // Where the lock and the socket of the one window live; empty: the user's runtime folder.
    QString instanceFolder;
};

// The program: its look, the main window's start-up, the event loop and the shutdown.
// widgets answers the core's questions and shows its messages. The page addresses among the
// program's arguments are taken as a drop would be; when the program runs already, they go
// to its window and this start ends at once.
int RunKrallix(QApplication& app, WidgetUserInterface& widgets, const ProgramHooks& hooks = {});
