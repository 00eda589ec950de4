/*
 * Both setters signal only on a real change, so listeners never get a repeated value, and two
 * helpers route text into a session's status line and activity log.
 */
#include "session/session.h"

Session::Session(QObject* parent) : QObject(parent) {}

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

void SetStatusText(Session& session, const QString& text) { session.status().setText(text); }

void AddLogLine(Session& session, const QString& text) { session.log().add(text); }
