#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <map>

#include "util/picturefacts.h"
#include "util/webaddress.h"
#include "engine/failurereason.h"
#include "engine/requestpool.h"

class Inet;
class TransferEngine;

// A picture to probe: its list entry's address, the page it was found on and the Referer
// policy the page asked for (together they give the Referer), and whether that page came
// from outside the user's own network (then the picture is not asked for there).
struct ProbeTarget {
    WebAddress address;
    WebAddress page;
    ReferrerPolicy policy = ReferrerPolicy::Default;
    bool pageOutside = false;
};

struct ProbeResult {
    bool ok = false;
    QString error;  // why it failed (German), as a failed download says it
    FailureCause cause = FailureCause::Answer;  // where the failure came from
    bool skipped = false;  // not asked for: it leads into the own network (error says so)
    PictureFacts facts;
    qint64 bytes = -1;    // the whole file's size: Content-Length, Content-Range or the body
    qint64 received = 0;  // body bytes that came in for the probe
    QByteArray contentType;
};

// Reads the format and pixel size of pictures from their first bytes, several at a time, each
// on a component of its own (a request pool) with the engine's connection options and logins. A
// picture is asked for in ranges ("Range: bytes=0-16383", then larger ones while the facts need
// more, or a short one past the body of a chunk they need not see: PictureHead); from a server
// that sends the whole file instead, the transfer is stopped as soon as the facts are known.
// Never more than kPictureFactsHeadLimit bytes of a picture are kept. No more than the engine's
// host limit go to one server at once, and the engine's pause between requests to one server
// holds every request of the probe, each further range included.
class PictureProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxParallel = 8;

    explicit PictureProbe(TransferEngine& engine, QObject* parent = nullptr);
    ~PictureProbe() override;

    // How many pictures are probed at once (1 to kMaxParallel); counts from the next start.
    void setParallel(int n);
    // Probes the targets in order; probed comes for each as it ends (in any order), finished
    // after the last. A running probe is cancelled first.
    void start(const QList<ProbeTarget>& targets);
    // Stops every transfer; no further signal comes.
    void cancel();
    bool running() const { return m_running; }

signals:
    void probed(int index, const ProbeResult& result);
    void finished();

private:
    struct Item;
    void request(Item& item, qint64 first, qint64 last);
    bool take(Item& item, QByteArrayView piece);
    // A response of the item's request ended: false while the probe asks again.
    bool onState(RequestPool::Id id, Item& item, int state);
    // Asks for another range of the item's picture on its component.
    void requestMore(RequestPool::Id id, Item& item, qint64 first, qint64 last);
    void onFinished(RequestPool::Id id, const RequestPool::Outcome& outcome);
    void finishIfDone();

    TransferEngine& m_engine;
    RequestPool m_pool;
    std::map<RequestPool::Id, std::unique_ptr<Item>> m_items;
    int m_parallel = 1;
    bool m_running = false;
    quint64 m_generation = 0;
};
