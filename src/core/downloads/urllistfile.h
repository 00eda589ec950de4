#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <vector>

#include "util/result.h"
#include "session/listfilestate.h"

class QItemSelectionModel;
class Session;
class UrlListe;

// The file that keeps the download list across runs: one address per line, each line ended
// by CR LF, no header. An empty list is an empty file.
//
// Reading accepts LF alone as a line end too, strips leading and trailing spaces (only
// spaces) from each line and skips lines that are then empty. The file is 8-bit text: it is
// read as UTF-8 when the whole file is valid UTF-8, otherwise as Latin-1, and written back in
// the same encoding, so that the entries of a file come back byte for byte and an entry keeps
// its text across a save and a load.
//
// A file that exists but cannot be read is moved aside (see keptAs) before anything else can
// replace it; writing replaces the file atomically, so a failed save leaves the earlier file
// whole.
class UrlListFile {
public:
    explicit UrlListFile(QString path);
    // Goes on where an earlier object for the same file left off (see state()).
    explicit UrlListFile(ListFileState state);

    const QString& path() const { return m_state.path; }
    // What load() found out that save() needs: keep it between the two when they use
    // different objects.
    const ListFileState& state() const { return m_state; }

    // What load() found: whether the file was there, how many entries it gave, and where an
    // unreadable file was moved. read is whether the whole file could be read, or the
    // German reason why not.
    struct LoadReport {
        bool existed = false;
        int entries = 0;
        QString keptAs;
        Result<void> read;
    };

    // Appends the file's entries to the list. A missing file is fine (read whole, nothing
    // added). From a file that cannot be read wholly, whatever could be read is in the list,
    // and the file has been moved aside to keptAs (empty when even that failed; the file is
    // then left alone and save() refuses to replace it).
    LoadReport load(UrlListe& list);
    // Replaces the file with the list's entries, atomically; gives how many it wrote.
    Result<int> save(const UrlListe& list);

    // True when an unreadable file could not be moved aside and must not be replaced.
    bool protectsUnreadableFile() const { return m_state.protectUnreadable; }

    // Moves the file at path to the first free name path + ".defekt", ".defekt-2", ...
    // Gives the new path.
    static Result<QString> moveAside(const QString& path);

private:
    ListFileState m_state;
};

// Where the program's list file lives: ProgramDataPathSlash() + "LINKS.CSV".
QString UrlListFilePath();

// Fills the session's download list from the list file (end of start-up).
// Writes the log line "Kommando: LoadUrlList". A missing file is normal and silent; an
// unreadable one is moved aside and reported through ui(). What the load found out about
// the file stays with the session for SaveUrlList.
void LoadUrlList(Session& session);
// Writes the session's download list to the list file (shutdown). Writes the log
// line "Kommando: SaveUrlList"; a failure is reported through ui(). True when saved.
bool SaveUrlList(Session& session);

// Writes the session's list to the list file again soon after it changed: at most about
// once every delayMs (the changes in between go into one write), atomically like
// SaveUrlList, so that a crash or a kill loses at most the last second of changes. Quiet: no
// log line per write, a failure logged once and not shown (SaveUrlList at shutdown still
// reports it). Made by the owner of the session's list once the list file has been loaded.
class UrlListAutoSave {
public:
    explicit UrlListAutoSave(Session& session, int delayMs = 1000);
    ~UrlListAutoSave();
    UrlListAutoSave(const UrlListAutoSave&) = delete;
    UrlListAutoSave& operator=(const UrlListAutoSave&) = delete;
    // Writes now when the list changed since the last write.
    void flush();

private:
    void changed();
    QPointer<Session> m_session;
    QTimer m_timer;
    quint64 m_saved = 0;  // the list's revision in the file
    bool m_failureLogged = false;
    std::vector<QMetaObject::Connection> m_connections;
};

// Removes the marked rows (any order; rows out of range and repeats are ignored); the other
// entries keep their order.
void RemoveSelectedUrls(UrlListe& list, const std::vector<int>& markedRows);
// The same for the rows selected in a view's selection model over the list.
void RemoveSelectedUrls(UrlListe& list, const QItemSelectionModel& selection);
// The command "&Markierte Namen löschen" on the session's list.
void RemoveSelectedUrls(Session& session, const QItemSelectionModel& selection);
// The command "&Liste komplett löschen": empties the session's list.
void ClearUrlList(Session& session);
