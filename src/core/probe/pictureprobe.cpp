#include "probe/pictureprobe.h"

#include <QPointer>

#include "http/inet.h"
#include "util/pageaddress.h"
#include "engine/transferengine.h"

// One transfer of the probe, with the first bytes of its picture gathered so far.
struct PictureProbe::Lane {
    std::unique_ptr<Inet> inet;
    bool busy = false;
    int index = -1;
    QByteArray head;  // the picture's first bytes
    PictureFacts facts;
    bool enough = false;       // the facts are final (a whole file is stopped there)
    bool ranged = false;       // the request asked for a range
    qint64 offset = 0;         // where the current response's body starts in the file
    qint64 responseBytes = 0;  // body bytes of the current response
    bool first = true;         // no piece of the current response yet
    bool partial = false;      // the current response is the range asked for (206)
    qint64 received = 0;
    WebAddress request;  // the address asked for, with its origin's login
};

PictureProbe::PictureProbe(TransferEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine) {}

PictureProbe::~PictureProbe() { cancel(); }

void PictureProbe::setParallel(int n) { m_parallel = qBound(1, n, kMaxParallel); }

void PictureProbe::start(const QList<ProbeTarget>& targets) {
    cancel();
    ++m_generation;
    m_targets = targets;
    m_next = 0;
    m_open = 0;
    m_running = true;
    while (static_cast<int>(m_lanes.size()) < m_parallel) {
        auto lane = std::make_unique<Lane>();
        lane->inet = std::make_unique<Inet>();
        lane->inet->setObjectName(QStringLiteral("ProbeInet%1").arg(m_lanes.size() + 1));
        Lane* const l = lane.get();
        connect(lane->inet.get(), &Inet::StateChanged, this,
                [this, l](int state) { onState(*l, state); });
        m_lanes.push_back(std::move(lane));
    }
    fill();
}

void PictureProbe::cancel() {
    m_running = false;
    ++m_generation;
    for (auto& lane : m_lanes) {
        if (lane->inet) lane->inet->Cancel();
        lane->busy = false;
        lane->head = QByteArray();
    }
}

void PictureProbe::fill() {
    const quint64 generation = m_generation;
    for (int i = 0; i < m_parallel && i < static_cast<int>(m_lanes.size()); ++i) {
        Lane& lane = *m_lanes[size_t(i)];
        if (lane.busy) continue;
        if (m_next >= m_targets.size()) break;
        begin(lane, m_next++);
        if (generation != m_generation) return;
    }
    if (m_open == 0 && m_next >= m_targets.size() && m_running) {
        m_running = false;
        emit finished();
    }
}

void PictureProbe::begin(Lane& lane, int index) {
    lane.busy = true;
    lane.index = index;
    lane.head = QByteArray();
    lane.facts = PictureFacts();
    lane.enough = false;
    lane.received = 0;
    ++m_open;
    Inet& inet = *lane.inet;
    const ProbeTarget& t = m_targets[index];
    lane.request = m_engine.preparePictureRequest(inet, t.address, t.page, t.policy, t.pageOutside);
    request(lane, 0, kFirstRange - 1);
}

void PictureProbe::request(Lane& lane, qint64 first, qint64 last) {
    Inet& inet = *lane.inet;
    lane.ranged = last >= first;
    inet.setRange(lane.ranged ? QByteArray::number(first) + '-' + QByteArray::number(last)
                              : QByteArray());
    lane.offset = first;
    lane.responseBytes = 0;
    lane.first = true;
    Lane* const l = &lane;
    inet.Execute(lane.request, [this, l](QByteArrayView piece, QString& error) {
        if (take(*l, piece)) return true;
        error = QStringLiteral("genug gelesen");
        return false;
    });
}

// Adds a piece to the head; false once the facts are final.
bool PictureProbe::take(Lane& lane, QByteArrayView piece) {
    if (lane.first) {
        lane.first = false;
        // A server that ignores the range sends the file from its start.
        lane.partial = lane.inet->HttpStatus() == 206;
        if (!lane.partial) lane.offset = 0;
    }
    if (lane.enough) {
        // The rest of a range is taken in without looking at it: it is short, and the
        // connection stays open for the next picture.
        lane.received += piece.size();
        return true;
    }
    lane.received += piece.size();
    const qint64 at = lane.offset + lane.responseBytes;
    lane.responseBytes += piece.size();
    const qint64 have = lane.head.size();
    if (at > have) {  // a gap: the server sent another part than asked for; no more facts
        lane.enough = true;
        return false;
    }
    const qint64 skip = have - at;
    if (skip < piece.size()) {
        const qint64 room = kPictureFactsHeadLimit - have;
        lane.head.append(piece.sliced(skip).first(qMin(piece.size() - skip, room)));
    }
    lane.facts = ReadPictureFacts(lane.head);
    lane.enough = lane.facts.complete;
    return !lane.enough || lane.partial;
}

void PictureProbe::onState(Lane& lane, int state) {
    if (state != Inet::icError && state != Inet::icResponseCompleted) return;
    if (!lane.busy || !m_running) return;
    Inet& inet = *lane.inet;
    const bool partial = inet.HttpStatus() == 206;
    const qint64 total = partial ? inet.ContentRangeTotal()
                                 : (inet.ContentLength() >= 0 ? inet.ContentLength() : -1);
    ProbeResult r;
    r.contentType = inet.ContentType();
    if (state == Inet::icError && !lane.enough) {
        // An empty file cannot serve a range: ask for it whole.
        if (inet.ResponseCode() == 416 && lane.ranged && lane.head.isEmpty()) {
            request(lane, 0, -1);
            return;
        }
        r.error = Inet::FailureText(inet);
        r.skipped = inet.ResponseCode() == Inet::kErrOwnNetwork;
        end(lane, r);
        return;
    }
    if (state == Inet::icResponseCompleted) {
        // The body went to the sink; this read only ends the request.
        while (!inet.GetChunk(kPictureFactsHeadLimit).isEmpty()) {
        }
    }
    if (state == Inet::icResponseCompleted && !lane.enough) {
        if (partial && total > lane.head.size() && lane.head.size() < kPictureFactsHeadLimit &&
            lane.responseBytes > 0) {
            // The facts need more: the next range, four times as far.
            const qint64 from = lane.head.size();
            request(lane, from, qMin(kPictureFactsHeadLimit, from * 4) - 1);
            return;
        }
        // The whole file is here (or all of it that is read).
        const bool whole = partial ? total >= 0 && lane.head.size() >= total
                                   : lane.head.size() == lane.responseBytes;
        lane.facts = ReadPictureFacts(lane.head, whole);
        r.bytes = total >= 0 ? total : partial ? -1 : lane.responseBytes;
    } else {
        r.bytes = total;
    }
    r.ok = true;
    r.facts = lane.facts;
    end(lane, r);
}

void PictureProbe::end(Lane& lane, ProbeResult result) {
    result.received = lane.received;
    const int index = lane.index;
    lane.busy = false;
    lane.head = QByteArray();
    --m_open;
    const quint64 generation = m_generation;
    QPointer<PictureProbe> self(this);
    emit probed(index, result);
    if (!self || generation != m_generation) return;
    fill();
}
