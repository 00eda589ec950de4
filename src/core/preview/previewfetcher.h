#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <map>

#include "util/webaddress.h"
#include "engine/requestpool.h"

class Inet;
class PreviewCache;
class TransferEngine;

// Fetches pictures for the preview into the preview cache, several at once (at least
// kMinLanes, whatever the download option says), each on a transfer component of its own
// (a request pool),
// asked for as the transfer engine asks for a picture (connection options, login, Referer,
// Accept). Addresses wait in a queue; prioritize() moves some to its front (the ones on the
// screen). An address whose bytes the cache holds is reported at once without a request.
// The bytes go to the cache's folder as they arrive; memory stays small for any size. No more
// than the engine's host limit go to one server at once, and the engine's pause between
// requests to one server holds them too.
// Runs on the user interface thread; never lets events run itself.
class PreviewFetcher : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinLanes = 4;
    static constexpr int kMaxLanes = 8;
    // A larger picture is not kept for the preview (its tile says so).
    static constexpr qint64 kMaxPictureBytes = qint64(64) * 1024 * 1024;

    PreviewFetcher(TransferEngine& engine, PreviewCache& cache, QObject* parent = nullptr);
    ~PreviewFetcher() override;

    // Transfers at once (kMinLanes to kMaxLanes); takes effect as lanes become free.
    void setLanes(int n);

    // Queues the address (with the page it was found on and the Referer policy it asked
    // for) unless it is queued, in transfer or already reported; the earlier queued come
    // first.
    // pageOutside: that page came from outside the user's own network.
    void enqueue(const WebAddress& address, const WebAddress& page,
                 ReferrerPolicy policy = ReferrerPolicy::Default, bool pageOutside = false);
    // Moves these queued addresses to the front, in the order given.
    void prioritize(const QStringList& addresses);
    // Drops the queue and stops every transfer.
    void cancel();
    // No transfer starts while the gate says false (the reader of the pictures is behind);
    // resume() looks again.
    void setGate(std::function<bool()> gate) { m_gate = std::move(gate); }
    void resume() { m_pool.resume(); }

signals:
    // ok: the bytes are in the cache at path; otherwise reason says why (German).
    void fetched(const QString& address, bool ok, const QString& pathOrReason);

private:
    struct Item;
    // Starts the item's request on inet; false when it is not fetched (the cache holds it,
    // or it cannot start: the reason is in the item).
    bool start(Item& item, Inet& inet);
    void onState(Item& item, Inet& inet, int State);
    void onFinished(RequestPool::Id id, const RequestPool::Outcome& outcome);

    QPointer<TransferEngine> m_engine;
    QPointer<PreviewCache> m_cache;
    RequestPool m_pool;
    std::map<RequestPool::Id, std::unique_ptr<Item>> m_items;
    QHash<QString, RequestPool::Id> m_queued;  // the addresses waiting in the pool's queue
    QSet<QString> m_known;                     // queued, in transfer or reported
    bool m_held = false;  // addresses are being queued: nothing starts before the event loop
    bool m_pumpScheduled = false;
    std::function<bool()> m_gate;
};
