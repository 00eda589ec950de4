#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

class QLockFile;
class QTemporaryDir;
class Session;
class TransferEngine;
class UrlListe;

// The pictures the preview fetched, kept whole in a folder of their own below the user's
// cache folder (QStandardPaths::CacheLocation + "/vorschau"), one file per address, named
// after the address's SHA-256 (an address never becomes a path). Each run of the program
// has its own subfolder, locked while it runs and removed at its end; a subfolder left by a
// run that ended abnormally is removed by the next one.
//
// The cache is bounded: past limit() bytes the pictures used least recently go first. It
// is emptied when the download list is emptied, and a picture leaves it when it has been
// stored in the download folder. Used on the user interface thread only (workers read the
// files by their path; a file removed meanwhile simply cannot be read any more).
class PreviewCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultLimit = qint64(200) * 1024 * 1024;

    // root: the folder that holds the runs' subfolders (empty: the user's cache folder).
    explicit PreviewCache(const QString& root = QString(), QObject* parent = nullptr);
    ~PreviewCache() override;

    // False when no folder could be made: nothing is kept then.
    bool isUsable() const;
    // This run's folder (with a trailing separator), or empty.
    QString folder() const;

    void setLimit(qint64 bytes);
    qint64 limit() const { return m_limit; }
    qint64 totalBytes() const { return m_total; }
    int count() const { return static_cast<int>(m_entries.size()); }

    // Where the bytes of an address lie once complete, and a private name to write them to
    // meanwhile (both inside folder()).
    QString pathFor(const QString& address) const;
    QString partPathFor(const QString& address) const;
    // Takes a complete picture written to partPathFor(address): it gets its place (replacing
    // an earlier copy) and older pictures go while the cache is over its limit. False when
    // the file is larger than the limit or could not be moved (it is removed then).
    bool commit(const QString& address, qint64 size, const QByteArray& contentType);

    // True when the complete bytes of the address are kept; marks them as used.
    bool contains(const QString& address);
    // The response's Content-Type the bytes came with.
    QByteArray contentType(const QString& address) const;
    // The addresses whose bytes are kept.
    QStringList addresses() const { return m_entries.keys(); }
    void remove(const QString& address);
    void clear();
    // Empties the cache whenever the list becomes empty.
    void watch(UrlListe& list);

signals:
    // An address's bytes went (evicted, removed, cleared).
    void removed(const QString& address);

private:
    struct Entry {
        qint64 size = 0;
        quint64 used = 0;
        QByteArray contentType;
    };
    void evict();
    static void removeStaleRuns(const QString& root);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QLockFile> m_lock;
    QHash<QString, Entry> m_entries;
    qint64 m_total = 0;
    qint64 m_limit = kDefaultLimit;
    quint64 m_clock = 0;
};

// Stores every listed picture the download fetches (TransferEngine::fetchesEntry) whose
// complete bytes the cache holds into the session's download folder, as the engine's transfer
// of it would (the skip checks and the archive, the same name or naming pattern, never
// overwriting), without asking the server again; its entry leaves the list and its bytes the
// cache, and the engine tells of it as of a fetched picture (pictureFinished, or
// pictureSkipped with its log line and its count in "Fertig. … übersprungen."). A picture that
// cannot be stored so stays listed for a transfer, which reports it, and its bytes leave the
// cache. Returns how many were stored. Runs before every picture of a download: when no
// cached address is listed it costs a look-up per cached picture, not a pass over the list.
int StoreCachedPictures(Session& session, TransferEngine& engine, PreviewCache& cache);
