#include "preview/previewcache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "engine/picturenaming.h"
#include "session/session.h"
#include "downloads/picturewriter.h"
#include "engine/transferengine.h"
#include "util/folderhandle.h"

namespace {

const QString kRunPrefix = QStringLiteral("lauf-");

QString hashName(const QString& address) {
    return QString::fromLatin1(
        QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

PreviewCache::PreviewCache(const QString& root, QObject* parent) : QObject(parent) {
    const QString base = root.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                   QStringLiteral("/vorschau")
                             : root;
    if (base.isEmpty() || !QDir().mkpath(base)) return;
    removeStaleRuns(base);
    auto dir = std::make_unique<QTemporaryDir>(base + QLatin1Char('/') + kRunPrefix +
                                               QStringLiteral("XXXXXX"));
    if (!dir->isValid()) return;
    auto lock = std::make_unique<QLockFile>(dir->filePath(QStringLiteral(".lock")));
    if (!lock->tryLock(0)) return;
    m_dir = std::move(dir);
    m_lock = std::move(lock);
}

PreviewCache::~PreviewCache() {
    // The lock goes first, so that the folder can go with nothing in it held open.
    if (m_lock) m_lock->unlock();
}

void PreviewCache::removeStaleRuns(const QString& root) {
    // Everything through folders held open, never through a link: a link named like a run
    // folder is left alone, and so is whatever it points to.
    const Result<FolderHandle> opened = FolderHandle::open(root);
    if (!opened) return;
    const FolderHandle& cache = *opened;
    const QStringList names = cache.entryNames();
    for (const QString& name : names) {
        if (!name.startsWith(kRunPrefix)) continue;
        const FolderHandle::Entry entry = cache.entry(name);
        if (entry.kind != FolderHandle::Kind::Folder || !entry.own) continue;
        const Result<FolderHandle> runOpened = cache.subfolder(name, false);
        if (!runOpened || !runOpened->isOwn()) continue;
        const FolderHandle& run = *runOpened;
        QLockFile lock(run.entryPath(QStringLiteral(".lock")));
        // Held by a running program: leave it. A lock of a program that ended is stale.
        if (!lock.tryLock(0)) continue;
        lock.unlock();
        // A run keeps only files there (a link goes as a link); the folder goes when nothing
        // else is left in it.
        const QStringList files = run.entryNames();
        for (const QString& file : files)
            if (run.entry(file).kind != FolderHandle::Kind::Folder) run.removeEntry(file);
        cache.removeEmptyFolder(name);
    }
}

bool PreviewCache::isUsable() const { return m_dir != nullptr; }

QString PreviewCache::folder() const {
    return m_dir ? m_dir->path() + QLatin1Char('/') : QString();
}

void PreviewCache::setLimit(qint64 bytes) {
    m_limit = qMax<qint64>(0, bytes);
    evict();
}

QString PreviewCache::pathFor(const QString& address) const {
    return m_dir ? folder() + hashName(address) : QString();
}

QString PreviewCache::partPathFor(const QString& address) const {
    return m_dir ? folder() + hashName(address) + QStringLiteral(".part") : QString();
}

bool PreviewCache::commit(const QString& address, qint64 size, const QByteArray& contentType) {
    if (!m_dir) return false;
    const QString part = partPathFor(address);
    const QString path = pathFor(address);
    remove(address);
    // A picture larger than the whole cache is not kept, and pushes out nothing.
    if (size > m_limit || !QFile::rename(part, path)) {
        QFile::remove(part);
        return false;
    }
    m_entries.insert(address, Entry{size, ++m_clock, contentType});
    m_total += size;
    evict();
    return m_entries.contains(address);
}

bool PreviewCache::contains(const QString& address) {
    const auto it = m_entries.find(address);
    if (it == m_entries.end()) return false;
    it->used = ++m_clock;
    return true;
}

QByteArray PreviewCache::contentType(const QString& address) const {
    return m_entries.value(address).contentType;
}

void PreviewCache::remove(const QString& address) {
    const auto it = m_entries.find(address);
    if (it == m_entries.end()) return;
    m_total -= it->size;
    m_entries.erase(it);
    QFile::remove(pathFor(address));
    emit removed(address);
}

void PreviewCache::clear() {
    const QStringList addresses = m_entries.keys();
    for (const QString& address : addresses) remove(address);
}

void PreviewCache::evict() {
    // The least recently used first; a scan per eviction is cheap next to the file's removal.
    while (m_total > m_limit && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->used < oldest->used) oldest = it;
        remove(oldest.key());
    }
}

void PreviewCache::watch(UrlListe& list) {
    auto emptied = [this, &list] {
        if (list.isEmpty()) clear();
    };
    connect(&list, &QAbstractItemModel::modelReset, this, emptied);
    connect(&list, &QAbstractItemModel::rowsRemoved, this, emptied);
}

int StoreCachedPictures(Session& session, TransferEngine& engine, PreviewCache& cache) {
    if (cache.count() == 0) return 0;
    UrlListe& urls = session.urls();
    const QStringList cached = cache.addresses();
    if (std::none_of(cached.begin(), cached.end(),
                     [&urls](const QString& address) { return urls.contains(address); }))
        return 0;
    struct Stored {
        UrlListe::Id id;
        QString entry;
        WebAddress address;
        QString path;  // empty: skipped
    };
    std::vector<Stored> stored;  // and skipped
    QStringList refused;
    for (int row = 0; row < urls.count(); ++row) {
        const QString& entry = urls.at(row);
        const UrlListe::Id id = urls.idAt(row);
        // An entry the download passes over stays as it is, cached or not.
        if (!engine.fetchesEntry(id) || !cache.contains(entry)) continue;
        QFile file(cache.pathFor(entry));
        if (!file.open(QIODevice::ReadOnly)) {
            refused << entry;
            continue;
        }
        bool skipped = false;
        // The engine checks the bytes as a transfer's (too small, a copy, the archive): what it
        // skips leaves the list as skipped; what cannot be stored so is left to the transfer,
        // which reports it.
        const Result<QString> path = engine.storeFetchedPicture(id, file.readAll(),
                                                                cache.contentType(entry), &skipped);
        if (!path) {
            if (skipped)
                stored.push_back({id, entry, urls.addressAt(row), QString()});
            else
                refused << entry;
            continue;
        }
        session.log().add(QStringLiteral("Aus der Vorschau gespeichert: ") +
                          urls.addressAt(row).masked() + QStringLiteral(" → ") + *path);
        stored.push_back({id, entry, urls.addressAt(row), *path});
    }
    int count = 0;
    for (const Stored& done : stored) {
        urls.removeId(done.id);
        cache.remove(done.entry);
        if (done.path.isEmpty()) continue;
        ++count;
        engine.announceStoredPicture(done.address, done.path);
    }
    for (const QString& address : refused) cache.remove(address);
    return count;
}
