/*
 * Holds the process-wide interface choice and its console fallback: ui() hands out the installed
 * implementation or a static console one, which answers every question negatively without waiting
 * for input.
 */
#include "session/userinterface.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "util/names.h"

namespace {
ConsoleUserInterface g_console;
UserInterface* g_current = nullptr;
}  // namespace

void UserInterface::terminate(int code) {
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, so flushing first is the only chance for
    // buffered output to reach its stream.
    std::_Exit(code);
}

UserInterface& ui() { return g_current ? *g_current : g_console; }

void setUserInterface(UserInterface* iface) { g_current = iface; }

void ConsoleUserInterface::message(const QString& text, Icon) {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(ProgramName()), qUtf8Printable(text));
}

bool ConsoleUserInterface::askYesNo(const QString& text) {
    std::fprintf(stderr, "%s: %s (Nein)\n", qUtf8Printable(ProgramName()), qUtf8Printable(text));
    return false;
}

void ConsoleUserInterface::beep() {}

void ConsoleUserInterface::processEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

bool ConsoleUserInterface::inputBox(const QString&, const QString&, QString&) { return false; }
