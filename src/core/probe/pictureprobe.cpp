#include "probe/pictureprobe.h"

#include <QPointer>

#include "http/inet.h"
#include "util/pageaddress.h"
#include "util/picturehead.h"
#include "engine/transferengine.h"
#include "engine/failurereason.h"

// One picture of the probe, a request of its pool, with the first bytes of its picture
// gathered so far.
struct PictureProbe::Item {
    Inet* inet = nullptr;  // its component, while it runs
    int index = -1;
    PictureHead head;  // the parts of the picture read so far
    PictureFacts facts;
    bool enough = false;       // the facts are final (a whole file is stopped there)
    bool ranged = false;       // the request asked for a range
    qint64 offset = 0;         // where the current response's body starts in the file
    qint64 responseBytes = 0;  // body bytes of the current response
    bool first = true;         // no piece of the current response yet
    bool partial = false;      // the current response is the range asked for (206)
    qint64 received = 0;
    qint64 nextFirst = 0;  // the range its next request on the component asks for
    qint64 nextLast = PictureHead::kFirstRange - 1;
    WebAddress request;  // the address asked for, with its origin's login
    ProbeResult result;  // how it ended
};

PictureProbe::PictureProbe(TransferEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine) {
    m_pool.setComponentName(QStringLiteral("ProbeInet"));
    m_pool.setHostSchedule(&engine.hostSchedule());
    connect(&m_pool, &RequestPool::finished, this, &PictureProbe::onFinished);
}

PictureProbe::~PictureProbe() { cancel(); }

void PictureProbe::setParallel(int n) { m_parallel = qBound(1, n, kMaxParallel); }

void PictureProbe::start(const QList<ProbeTarget>& targets) {
    cancel();
    ++m_generation;
    m_running = true;
    m_pool.setCapacity(m_parallel);
    m_pool.setOriginLimit(m_engine.hostLimit());
    for (int index = 0; index < targets.size(); ++index) {
        auto item = std::make_unique<Item>();
        item->index = index;
        Item* const it = item.get();
        RequestPool::Request request;
        request.origin = targets[index].address.origin();
        request.start = [this, it, t = targets[index]](Inet& inet) {
            it->inet = &inet;
            it->request = m_engine.preparePictureRequest(inet, t.address, t.page, t.policy,
                                                         t.pageOutside);
            this->request(*it, it->nextFirst, it->nextLast);
            return true;
        };
        request.onResponse = [this, it](RequestPool::Id id, Inet&, int state) {
            return onState(id, *it, state);
        };
        // The component reports from the event loop, after the item is in the table.
        m_items.emplace(m_pool.add(std::move(request)), std::move(item));
    }
    if (m_items.empty()) finishIfDone();
}

void PictureProbe::cancel() {
    m_running = false;
    ++m_generation;
    m_pool.cancelAll();
    m_items.clear();
}

void PictureProbe::finishIfDone() {
    if (m_items.empty() && m_running) {
        m_running = false;
        emit finished();
    }
}

void PictureProbe::request(Item& item, qint64 first, qint64 last) {
    Inet& inet = *item.inet;
    item.ranged = last >= first;
    inet.setRange(item.ranged ? QByteArray::number(first) + '-' + QByteArray::number(last)
                              : QByteArray());
    item.offset = first;
    item.responseBytes = 0;
    item.first = true;
    Item* const it = &item;
    inet.Execute(item.request, [this, it](QByteArrayView piece) {
        if (take(*it, piece)) return Result<void>();
        return Result<void>(Failure{QStringLiteral("genug gelesen")});
    });
}

// Adds a piece to the head; false once the facts are final.
bool PictureProbe::take(Item& item, QByteArrayView piece) {
    if (item.first) {
        item.first = false;
        // A server that ignores the range sends the file from its start.
        item.partial = item.inet->HttpStatus() == 206;
        if (!item.partial) item.offset = 0;
    }
    item.received += piece.size();
    if (item.enough) {
        // The rest of a range is taken in without looking at it: it is short, and the
        // connection stays open for the next picture.
        return true;
    }
    // Where the piece lies in the file: the head passes over what it holds already, and
    // starts a new part where a jump's range begins.
    item.head.add(item.offset + item.responseBytes, piece);
    item.responseBytes += piece.size();
    item.facts = item.head.facts();
    item.enough = item.facts.complete;
    return !item.enough || item.partial;
}

void PictureProbe::requestMore(RequestPool::Id id, Item& item, qint64 first, qint64 last) {
    if (!m_engine.hostSchedule().active()) {
        request(item, first, last);
        return;
    }
    // With a pause between requests to one server, the next range is a request of its own:
    // the pool starts it again when the pause allows.
    item.nextFirst = first;
    item.nextLast = last;
    m_pool.again(id);
}

bool PictureProbe::onState(RequestPool::Id id, Item& item, int state) {
    if (!m_running) return true;
    Inet& inet = *item.inet;
    const bool partial = inet.HttpStatus() == 206;
    const qint64 total = partial ? inet.ContentRangeTotal()
                                 : (inet.ContentLength() >= 0 ? inet.ContentLength() : -1);
    ProbeResult& r = item.result;
    r.contentType = inet.ContentType();
    if (state == Inet::icError && !item.enough) {
        // An empty file cannot serve a range: ask for it whole.
        if (inet.ResponseCode() == 416 && item.ranged && item.head.isEmpty()) {
            requestMore(id, item, 0, -1);
            return false;
        }
        r.error = FailureReason(inet, FailedItem::Picture);
        r.cause = CauseOf(inet.LastFailure());
        r.skipped = inet.ResponseCode() == Inet::kErrOwnNetwork;
        return true;
    }
    if (state == Inet::icResponseCompleted) {
        // The body went to the sink; this read only ends the request.
        while (!inet.GetChunk(kPictureFactsHeadLimit).isEmpty()) {
        }
    }
    if (state == Inet::icResponseCompleted && !item.enough) {
        // The next range: on from the bytes held, or past a chunk the facts need not see.
        const PictureHead::Range next = item.head.next(item.facts, partial ? total : -1);
        if (next.length > 0 && item.responseBytes > 0) {
            requestMore(id, item, next.first, next.first + next.length - 1);
            return false;
        }
        // The whole file is here (or all of it that is read), or it ends before the place the
        // reader would read on.
        const bool whole = partial ? item.head.reachesEnd(item.facts, total)
                                   : item.head.end() == item.responseBytes;
        item.facts = item.head.facts(whole);
        r.bytes = total >= 0 ? total : partial ? -1 : item.responseBytes;
    } else {
        r.bytes = total;
    }
    r.ok = true;
    r.facts = item.facts;
    return true;
}

void PictureProbe::onFinished(RequestPool::Id id, const RequestPool::Outcome&) {
    const auto found = m_items.find(id);
    if (found == m_items.end()) return;
    const std::unique_ptr<Item> item = std::move(found->second);
    m_items.erase(found);
    ProbeResult result = item->result;
    result.received = item->received;
    const quint64 generation = m_generation;
    QPointer<PictureProbe> self(this);
    emit probed(item->index, result);
    if (!self || generation != m_generation) return;
    finishIfDone();
}
