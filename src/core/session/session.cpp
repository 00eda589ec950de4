#include "session/session.h"

#include <QtGlobal>

#include "util/names.h"

namespace {
Session* g_current = nullptr;
}

Session::Session(QObject* parent) : QObject(parent) {}

Session::~Session() {
    if (g_current == this) g_current = nullptr;
}

Session& Session::current() {
    // No stand-in: a routine that runs before its session exists or after it has gone would
    // otherwise fill a list nobody sees. qFatal ends the program in release builds as well.
    if (!g_current)
        qFatal("%s: no current session (Session::makeCurrent was not called)",
               qPrintable(ProgramName()));
    return *g_current;
}

void Session::makeCurrent() { g_current = this; }

void Session::setDropTargetEnabled(bool enabled) {
    if (m_dropTargetEnabled == enabled) return;
    m_dropTargetEnabled = enabled;
    emit dropTargetEnabledChanged(enabled);
}

void Session::setDownloadFolder(const QString& folder) {
    if (m_downloadFolder == folder) return;
    m_downloadFolder = folder;
    emit downloadFolderChanged(folder);
}
