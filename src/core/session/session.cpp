#include "session/session.h"

namespace {
Session* g_current = nullptr;
}

Session::Session(QObject* parent) : QObject(parent) {
    if (!g_current) g_current = this;
}

Session::~Session() {
    if (g_current == this) g_current = nullptr;
}

Session& Session::current() {
    if (!g_current) {
        static Session fallback;
        g_current = &fallback;
    }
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
