#pragma once

#include <functional>

class MainForm;
class QApplication;
class WidgetUserInterface;

// Points of the program's run where a caller (the start-up benchmark) may look in.
struct ProgramHooks {
    std::function<void()> afterLook;            // font, icon and translations are set
    std::function<void(MainForm&)> beforeLoad;  // the main window exists, not yet loaded
    std::function<void()> afterLoad;            // start-up done, before the event loop
};

// The program: its look, the main window's start-up, the event loop and the shutdown.
// widgets answers the core's questions and shows its messages.
int RunKrallix(QApplication& app, WidgetUserInterface& widgets, const ProgramHooks& hooks = {});
