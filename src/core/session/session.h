#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "session/urlliste.h"
#include "session/activitylog.h"
#include "session/statusline.h"

class ConnectionOptions;

// What the main window owns for the whole run, without the widgets: the status line, the
// activity log, the download list, the drop target's enabled state, the download folder
// field's text and the transfer engine's shared variables. The windows show these; the
// command-line tool and the tests use them directly.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // The session the free routines (SetStatusText, AddLogLine, ...) work on: the one made
    // current last, or a built-in one when none exists.
    static Session& current();
    void makeCurrent();

    StatusLine status;
    ActivityLog log;
    UrlListe urls;

    // The drop target is disabled while a page is scanned for pictures.
    bool dropTargetEnabled() const { return m_dropTargetEnabled; }
    void setDropTargetEnabled(bool enabled);

    // The download folder field (always ends with the folder separator).
    const QString& downloadFolder() const { return m_downloadFolder; }
    void setDownloadFolder(const QString& folder);

    // Shared variables of the transfer engine.
    int TransferMode = 0;  // 0 page, 1 picture
    QString CurrentPictureName;
    QString PageHost;
    QString PageFolder;

    // The thorough picture search (an option, off by default), and what it reads of a page's
    // transfer: the address after redirects and the response's Content-Type.
    bool ThoroughSearch = false;
    QString PageUrl;
    QByteArray PageContentType;

    // False during start-up until the stored settings are in the controls.
    bool SettingsReady = false;

    // The live connection options (not owned); may be null (direct connection).
    ConnectionOptions* connectionOptions = nullptr;

signals:
    void dropTargetEnabledChanged(bool enabled);
    void downloadFolderChanged(const QString& folder);

private:
    bool m_dropTargetEnabled = true;
    QString m_downloadFolder;
};
