#include "preview/previewfetcher.h"

#include <QFile>
#include <QTimer>
#include <limits>

#include "http/inet.h"
#include "preview/previewcache.h"
#include "engine/transferengine.h"

struct PreviewFetcher::Lane {
    std::unique_ptr<Inet> inet;
    bool busy = false;
    QString address;
    std::unique_ptr<QFile> part;
    qint64 size = 0;
    QString refusal;  // why the sink stopped the transfer
};

PreviewFetcher::PreviewFetcher(TransferEngine& engine, PreviewCache& cache, QObject* parent)
    : QObject(parent), m_engine(&engine), m_cache(&cache) {}

PreviewFetcher::~PreviewFetcher() { cancel(); }

void PreviewFetcher::setLanes(int n) {
    m_laneCount = qBound(kMinLanes, n, kMaxLanes);
    pump();
}

void PreviewFetcher::enqueue(const WebAddress& address, const WebAddress& page,
                             ReferrerPolicy policy, bool pageOutside) {
    if (m_known.contains(address.text())) return;
    m_known.insert(address.text());
    m_queue.push_back({address, page, policy, pageOutside});
    // Started from the event loop: the caller may queue many before the first starts.
    if (!m_pumpScheduled) {
        m_pumpScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_pumpScheduled = false;
            pump();
        });
    }
}

void PreviewFetcher::prioritize(const QStringList& addresses) {
    if (m_queue.empty() || addresses.isEmpty()) return;
    QHash<QString, int> rank;
    for (int i = 0; i < addresses.size(); ++i) rank.insert(addresses[i], i);
    std::deque<Job> front(addresses.size());
    std::vector<bool> used(static_cast<size_t>(addresses.size()), false);
    std::deque<Job> rest;
    for (Job& job : m_queue) {
        const auto it = rank.constFind(job.address.text());
        if (it == rank.cend()) {
            rest.push_back(std::move(job));
        } else {
            front[static_cast<size_t>(*it)] = std::move(job);
            used[static_cast<size_t>(*it)] = true;
        }
    }
    m_queue.clear();
    for (size_t i = 0; i < front.size(); ++i)
        if (used[i]) m_queue.push_back(std::move(front[i]));
    for (Job& job : rest) m_queue.push_back(std::move(job));
}

void PreviewFetcher::cancel() {
    m_queue.clear();
    for (auto& lane : m_lanes) {
        if (lane->inet) lane->inet->Cancel();
        if (lane->part) lane->part->remove();
        lane->part.reset();
        if (lane->busy) m_known.remove(lane->address);
        lane->busy = false;
    }
    m_known.clear();
}

void PreviewFetcher::pump() {
    if (!m_engine || !m_cache) return;
    while (!m_queue.empty()) {
        const Job job = m_queue.front();
        // Kept from an earlier look: reported without a request.
        if (m_cache->contains(job.address.text())) {
            m_queue.pop_front();
            emit fetched(job.address.text(), true, m_cache->pathFor(job.address.text()));
            continue;
        }
        Lane* free = nullptr;
        int busyLanes = 0;
        for (const auto& lane : m_lanes) {
            if (lane->busy)
                ++busyLanes;
            else if (!free)
                free = lane.get();
        }
        if (busyLanes >= m_laneCount || (m_gate && !m_gate())) return;
        if (!free) {
            auto lane = std::make_unique<Lane>();
            lane->inet = std::make_unique<Inet>();
            lane->inet->setObjectName(QStringLiteral("VorschauInet%1").arg(m_lanes.size() + 1));
            Lane* const l = lane.get();
            connect(lane->inet.get(), &Inet::StateChanged, this,
                    [this, l](int State) { onState(l, State); });
            free = l;
            m_lanes.push_back(std::move(lane));
        }
        m_queue.pop_front();
        start(*free, job);
    }
}

void PreviewFetcher::start(Lane& lane, const Job& job) {
    lane.busy = true;
    lane.address = job.address.text();
    lane.size = 0;
    lane.refusal.clear();
    lane.part = std::make_unique<QFile>(m_cache->partPathFor(job.address.text()));
    if (!m_cache->isUsable() || !lane.part->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        finish(lane, false, QStringLiteral("Kein Platz für die Vorschau im Zwischenspeicher"));
        return;
    }
    Lane* const l = &lane;
    Inet::BodySink sink = [l](QByteArrayView piece, QString& error) {
        l->size += piece.size();
        if (l->size > kMaxPictureBytes) {
            error = l->refusal = QStringLiteral("Zu groß für die Vorschau");
            return false;
        }
        if (l->part && l->part->write(piece.data(), piece.size()) == piece.size()) return true;
        error = l->refusal = QStringLiteral("Zwischenspeicher: ") +
                             (l->part ? l->part->errorString() : QString());
        return false;
    };
    const WebAddress request = m_engine->preparePictureRequest(*lane.inet, job.address, job.page,
                                                               job.policy, job.pageOutside);
    if (!lane.inet->Execute(request, std::move(sink)))
        finish(lane, false, QStringLiteral("Die Übertragung ließ sich nicht starten"));
}

void PreviewFetcher::onState(Lane* lane, int State) {
    if (State != Inet::icError && State != Inet::icResponseCompleted) return;
    if (!lane->busy) return;
    Inet& inet = *lane->inet;
    if (State == Inet::icError) {
        finish(*lane, false, lane->refusal.isEmpty() ? Inet::FailureText(inet) : lane->refusal);
        return;
    }
    while (!inet.GetChunk(std::numeric_limits<qsizetype>::max()).isEmpty()) {
    }
    lane->part->close();
    if (!m_cache || !m_cache->commit(lane->address, lane->size, inet.ContentType())) {
        finish(*lane, false, QStringLiteral("Nicht im Zwischenspeicher abgelegt"));
        return;
    }
    finish(*lane, true, m_cache->pathFor(lane->address));
}

void PreviewFetcher::finish(Lane& lane, bool ok, const QString& pathOrReason) {
    QPointer<PreviewFetcher> self(this);
    if (lane.part) {
        if (!ok) lane.part->remove();
        lane.part.reset();
    }
    const QString address = lane.address;
    lane.busy = false;
    lane.address.clear();
    emit fetched(address, ok, pathOrReason);
    if (!self) return;
    // Further starts from the event loop: a failure at start must not recurse.
    QTimer::singleShot(0, this, &PreviewFetcher::pump);
}
