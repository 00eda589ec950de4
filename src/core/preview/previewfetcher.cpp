/*
 * Fetches preview pictures through a request pool and reports each one once through fetched.
 * enqueue wraps an address in an Item that m_items owns under its pool id. start either reports a
 * cached address at once or opens the part file and streams the body into it through a sink.
 * onState ends the response and commits the part file to the cache. onFinished takes the item out
 * of the table and emits its outcome. m_known keeps an address from being queued again until
 * cancel clears it, and m_queued holds only the addresses still waiting, so that prioritize can
 * find their ids.
 */
#include "preview/previewfetcher.h"

#include <QFile>
#include <QTimer>
#include <limits>

#include "http/inet.h"
#include "preview/previewcache.h"
#include "engine/transferengine.h"
#include "engine/failurereason.h"

// One address of the fetcher, a request of its pool.
struct PreviewFetcher::Item {
    QString address;  // its text, the cache's key
    WebAddress parsed;
    WebAddress page;
    ReferrerPolicy policy = ReferrerPolicy::Default;
    bool pageOutside = false;
    // The file the body is written to as it arrives. It is closed in onState and removed in
    // onFinished when the item did not succeed.
    std::unique_ptr<QFile> part;
    // Body bytes counted by the sink, including the piece that pushed the total over
    // kMaxPictureBytes.
    qint64 size = 0;
    QString refusal;      // why the sink stopped the transfer, or why it could not start
    bool cached = false;  // the cache held it when its turn came
    bool ok = false;
    // The cache path when ok, otherwise the reason. Filled by onState, or by onFinished for items
    // that were cached or never started.
    QString pathOrReason;
};

PreviewFetcher::PreviewFetcher(TransferEngine& engine, PreviewCache& cache, QObject* parent)
    : QObject(parent), m_engine(&engine), m_cache(&cache) {
    m_pool.setComponentName(QStringLiteral("VorschauInet"));
    // The pool starts with kMinLanes. setLanes can raise this later but never lower it below
    // kMinLanes.
    m_pool.setCapacity(kMinLanes);
    m_pool.setOriginLimit(engine.hostLimit());
    m_pool.setHostSchedule(&engine.hostSchedule());
    // Held while addresses are being queued; the first ones start from the event loop.
    m_pool.setGate([this] { return !m_held && (!m_gate || m_gate()); });
    connect(&m_pool, &RequestPool::finished, this, &PreviewFetcher::onFinished);
}

PreviewFetcher::~PreviewFetcher() { cancel(); }

// The value is clamped: for example setLanes(2) gives 4 lanes and setLanes(12) gives 8.
void PreviewFetcher::setLanes(int n) { m_pool.setCapacity(qBound(kMinLanes, n, kMaxLanes)); }

void PreviewFetcher::enqueue(const WebAddress& parsed, const WebAddress& page,
                             ReferrerPolicy policy, bool pageOutside) {
    const QString& address = parsed.text();
    // An address that is queued, in transfer or already reported is ignored. Only cancel makes it
    // possible to queue it again.
    if (m_known.contains(address)) return;
    m_known.insert(address);
    auto item = std::make_unique<Item>();
    item->address = address;
    item->parsed = parsed;
    item->page = page;
    item->policy = policy;
    item->pageOutside = pageOutside;
    // The pool's callbacks capture this raw pointer. It stays valid because the Item stays in
    // m_items until onFinished moves it out or cancel clears the table.
    Item* const it = item.get();
    RequestPool::Request request;
    request.origin = parsed.origin();
    request.start = [this, it](Inet& inet) { return start(*it, inet); };
    request.onResponse = [this, it](RequestPool::Id, Inet& inet, int state) {
        onState(*it, inet, state);
        return true;
    };
    // Started from the event loop: the caller may queue many before the first starts.
    m_held = true;
    const RequestPool::Id id = m_pool.add(std::move(request));
    m_queued.insert(address, id);
    m_items.emplace(id, std::move(item));
    // Only one zero-delay timer is pending, however many addresses are queued in the same pass.
    // When it fires, the hold is lifted and the pool looks at its queue again.
    if (!m_pumpScheduled) {
        m_pumpScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_pumpScheduled = false;
            m_held = false;
            m_pool.resume();
        });
    }
}

void PreviewFetcher::prioritize(const QStringList& addresses) {
    QList<RequestPool::Id> ids;
    for (const QString& address : addresses)
        if (const auto it = m_queued.constFind(address); it != m_queued.cend()) ids.append(*it);
    m_pool.prioritize(ids);
}

void PreviewFetcher::cancel() {
    m_pool.cancelAll();
    // The pool is cancelled before the part files are removed. Because the items are erased here,
    // an onFinished for their ids finds nothing and emits nothing.
    for (auto& [id, item] : m_items)
        if (item->part) item->part->remove();
    m_items.clear();
    m_queued.clear();
    m_known.clear();
}

bool PreviewFetcher::start(Item& item, Inet& inet) {
    // The address leaves m_queued as soon as its turn comes, so prioritize no longer sees it.
    m_queued.remove(item.address);
    // Kept from an earlier look: reported without a request.
    if (!m_engine || !m_cache || m_cache->contains(item.address)) {
        item.cached = true;
        return false;
    }
    item.part = std::make_unique<QFile>(m_cache->partPathFor(item.address));
    if (!m_cache->isUsable() || !item.part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        item.refusal = QStringLiteral("Kein Platz für die Vorschau im Zwischenspeicher");
        return false;
    }
    Item* const it = &item;
    // The sink counts the bytes of each piece, then writes it. Returning a Failure stops the
    // transfer, and the reason kept in refusal is reported by onState instead of the component's
    // own failure text.
    Inet::BodySink sink = [it](QByteArrayView piece) {
        it->size += piece.size();
        // The size is counted before the write. With the 64 MiB limit, a piece that brings the
        // total to 64 MiB plus one byte is never written.
        if (it->size > kMaxPictureBytes) {
            it->refusal = QStringLiteral("Zu groß für die Vorschau");
            return Result<void>(Failure{it->refusal});
        }
        // A short write is treated like a failed one.
        if (it->part && it->part->write(piece.data(), piece.size()) == piece.size())
            return Result<void>();
        it->refusal = QStringLiteral("Zwischenspeicher: ") +
                      (it->part ? it->part->errorString() : QString());
        return Result<void>(Failure{it->refusal});
    };
    const WebAddress request = m_engine->preparePictureRequest(inet, item.parsed, item.page,
                                                               item.policy, item.pageOutside);
    if (inet.Execute(request, std::move(sink))) return true;
    item.refusal = QStringLiteral("Die Übertragung ließ sich nicht starten");
    return false;
}

void PreviewFetcher::onState(Item& item, Inet& inet, int State) {
    if (State == Inet::icError) {
        // An error that the sink caused itself is reported with the sink's own reason.
        item.pathOrReason = item.refusal.isEmpty() ? FailureReason(inet, FailedItem::Picture)
                                                   : item.refusal;
        return;
    }
    // Reads until nothing is left so the request ends. The body has already gone through the sink
    // into the part file.
    while (!inet.GetChunk(std::numeric_limits<qsizetype>::max()).isEmpty()) {
    }
    // The file is closed, and so flushed, before commit moves it into place.
    item.part->close();
    // commit fails when the file is larger than the cache's limit or cannot be moved, and the file
    // is removed in that case.
    if (!m_cache || !m_cache->commit(item.address, item.size, inet.ContentType())) {
        item.pathOrReason = QStringLiteral("Nicht im Zwischenspeicher abgelegt");
        return;
    }
    item.ok = true;
    item.pathOrReason = m_cache->pathFor(item.address);
}

void PreviewFetcher::onFinished(RequestPool::Id id, const RequestPool::Outcome&) {
    const auto found = m_items.find(id);
    if (found == m_items.end()) return;
    // The item is moved out of the table before the signal is emitted, so a slot that calls
    // enqueue or cancel cannot touch it.
    const std::unique_ptr<Item> item = std::move(found->second);
    m_items.erase(found);
    if (item->cached && m_cache) {
        item->ok = true;
        item->pathOrReason = m_cache->pathFor(item->address);
    } else if (item->pathOrReason.isEmpty() && !item->ok) {
        item->pathOrReason = item->refusal;  // it did not start
    }
    if (item->part) {
        // On success commit has already moved the file away, so resetting only drops the handle.
        if (!item->ok) item->part->remove();
        item->part.reset();
    }
    emit fetched(item->address, item->ok, item->pathOrReason);
}
