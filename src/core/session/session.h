#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "settings/connectionoptions.h"
#include "session/urlliste.h"
#include "session/activitylog.h"
#include "session/listfilestate.h"
#include "session/statusline.h"

// What the main window owns for the whole run, without the widgets: the status line, the
// activity log, the download list, the drop target's enabled state, the download folder
// field's text and the transfer engine's shared variables. The windows show these; the
// command-line tool and the tests use them directly. Whoever owns a session hands it to the
// routines that work on it; several sessions can live side by side.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);

    StatusLine& status() { return m_status; }
    const StatusLine& status() const { return m_status; }
    ActivityLog& log() { return m_log; }
    const ActivityLog& log() const { return m_log; }
    UrlListe& urls() { return m_urls; }
    const UrlListe& urls() const { return m_urls; }

    // The drop target is disabled while a page is scanned for pictures.
    bool dropTargetEnabled() const { return m_dropTargetEnabled; }
    void setDropTargetEnabled(bool enabled);

    // The download folder field (always ends with the folder separator).
    const QString& downloadFolder() const { return m_downloadFolder; }
    void setDownloadFolder(const QString& folder);

    // The live connection options (not owned); null means a direct connection.
    ConnectionOptions* connectionOptions() const { return m_connectionOptions; }
    void setConnectionOptions(ConnectionOptions* options) { m_connectionOptions = options; }

    // What the list file's load found out, for its save (LoadUrlList, SaveUrlList).
    ListFileState& listFileState() { return m_listFileState; }
    // The journal of stored entries of the list file (downloads/storedjournal.h) while the
    // list file follows the list (UrlListAutoSave); empty: none is kept.
    const QString& storedJournalPath() const { return m_storedJournalPath; }
    void setStoredJournalPath(const QString& path) { m_storedJournalPath = path; }

    // Shared variables of the transfer engine; their names are the program's documented ones.
    // What a page's readers need of it travels with the page (util/pagecontext.h).
    int TransferMode = 0;  // 0 page, 1 picture
    QString CurrentPictureName;

    // The thorough picture search (an option, off by default): the search of the next pages.
    bool ThoroughSearch = false;

    // The naming pattern of stored pictures (an option; empty: the program's own naming).
    QString NamePattern;

    // False during start-up until the stored settings are in the controls.
    bool SettingsReady = false;

signals:
    void dropTargetEnabledChanged(bool enabled);
    void downloadFolderChanged(const QString& folder);

private:
    StatusLine m_status;
    ActivityLog m_log;
    UrlListe m_urls;
    bool m_dropTargetEnabled = true;
    QString m_downloadFolder;
    ConnectionOptions* m_connectionOptions = nullptr;
    ListFileState m_listFileState;
    QString m_storedJournalPath;
};

// Shows the text in the session's status line.
void SetStatusText(Session& session, const QString& text);
// Appends a time-stamped line to the session's activity log.
void AddLogLine(Session& session, const QString& text);
