#include "engine/requestpool.h"

#include <QSet>
#include <utility>

#include "engine/hostschedule.h"
#include "http/inet.h"
#include "engine/failurereason.h"

RequestPool::RequestPool(QObject* parent) : QObject(parent) {
    m_hostTimer.setSingleShot(true);
    connect(&m_hostTimer, &QTimer::timeout, this, &RequestPool::pump);
}

RequestPool::~RequestPool() {
    if (m_hosts) disconnect(m_hosts, nullptr, this, nullptr);
    for (auto& place : m_places) {
        hostEnded(*place);  // the schedule outlives the pool when it is shared
        place->wait.stop();
        if (place->inet) place->inet->Cancel();
    }
}

void RequestPool::setCapacity(int n) {
    m_capacity = qMax(1, n);
    schedulePump();
}

void RequestPool::setHostSchedule(HostSchedule* schedule) {
    if (m_hosts == schedule) return;
    if (m_hosts) disconnect(m_hosts, nullptr, this, nullptr);
    m_hosts = schedule;
    if (m_hosts) connect(m_hosts, &HostSchedule::released, this, &RequestPool::onHostReleased);
}

qint64 RequestPool::hostWait(const QString& origin) const {
    return m_hosts ? m_hosts->waitFor(origin) : 0;
}

void RequestPool::hostEnded(Place& place, bool sent) {
    place.hostHeld = false;
    if (!place.hostCounted) return;
    place.hostCounted = false;
    if (m_hosts) m_hosts->ended(place.request.origin, sent);
}

void RequestPool::onHostReleased() {
    // From the event loop: the request that ended may be one of this pool, inside its handler.
    QTimer::singleShot(0, this, [this] {
        for (const auto& place : m_places) {
            if (place->id && place->hostHeld) {
                place->hostHeld = false;
                runStart(*place);
            }
        }
        pump();
    });
}

void RequestPool::setOriginLimit(int n) {
    m_originLimit = qMax(0, n);
    schedulePump();
}

RequestPool::Id RequestPool::add(Request request, bool front) {
    const Id id = ++m_lastId;
    if (front)
        m_queue.push_front({id, std::move(request)});
    else
        m_queue.push_back({id, std::move(request)});
    pump();
    return id;
}

void RequestPool::prioritize(const QList<Id>& ids) {
    if (m_queue.empty() || ids.isEmpty()) return;
    QHash<Id, qsizetype> rank;
    for (qsizetype i = 0; i < ids.size(); ++i) rank.insert(ids[i], i);
    std::vector<Queued> front(static_cast<size_t>(ids.size()));
    std::vector<bool> used(front.size(), false);
    std::deque<Queued> rest;
    for (Queued& job : m_queue) {
        const auto it = rank.constFind(job.id);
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
    for (Queued& job : rest) m_queue.push_back(std::move(job));
    // A request moved to the front may be the one that can start under the origin limit.
    schedulePump();
}

void RequestPool::cancel(Id id) {
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->id == id) {
            m_queue.erase(it);
            return;
        }
    }
    if (Place* place = placeOf(id)) {
        Outcome outcome;
        outcome.cancelled = true;
        release(*place, outcome, false);
    }
}

void RequestPool::cancelAll() {
    m_queue.clear();
    Outcome outcome;
    outcome.cancelled = true;
    for (auto& place : m_places)
        if (place->id) release(*place, outcome, false);
}

void RequestPool::again(Id id, int delayMs) {
    Place* place = placeOf(id);
    if (!place) return;
    place->wait.start(qMax(0, delayMs));  // from the event loop, not inside the handler
}

void RequestPool::finish(Id id, const Outcome& outcome) {
    if (Place* place = placeOf(id)) release(*place, outcome, true);
}

bool RequestPool::isQueued(Id id) const {
    for (const Queued& job : m_queue)
        if (job.id == id) return true;
    return false;
}

bool RequestPool::isRunning(Id id) const { return placeOf(id) != nullptr; }

Inet* RequestPool::component(Id id) const {
    const Place* place = placeOf(id);
    return place ? place->inet.get() : nullptr;
}

int RequestPool::runningCount() const {
    int n = 0;
    for (const auto& place : m_places) n += place->id ? 1 : 0;
    return n;
}

QList<RequestPool::Id> RequestPool::runningIds() const {
    QList<Id> ids;
    for (const auto& place : m_places)
        if (place->id) ids.append(place->id);
    return ids;
}

RequestPool::Place* RequestPool::placeOf(Id id) const {
    if (!id) return nullptr;
    for (const auto& place : m_places)
        if (place->id == id) return place.get();
    return nullptr;
}

bool RequestPool::originFull(const QString& origin) const {
    if (m_originLimit <= 0 || origin.isEmpty()) return false;
    int n = 0;
    for (const auto& place : m_places)
        if (place->id && place->request.origin == origin) ++n;
    return n >= m_originLimit;
}

void RequestPool::schedulePump() {
    if (m_pumpScheduled) return;
    m_pumpScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_pumpScheduled = false;
        pump();
    });
}

void RequestPool::pump() {
    // A request's start or end may add or cancel requests: those run in this loop, not
    // in a nested one.
    if (m_pumping) {
        m_pumpAgain = true;
        return;
    }
    m_pumping = true;
    QPointer<RequestPool> self(this);
    do {
        m_pumpAgain = false;
        while (!m_queue.empty() && runningCount() < m_capacity && (!m_gate || m_gate())) {
            // The first request whose server may take it now; the soonest wait of the
            // others held back by the pause between requests to one server.
            qint64 soonest = -1;
            auto it = m_queue.begin();
            for (; it != m_queue.end(); ++it) {
                if (originFull(it->request.origin)) continue;
                const qint64 wait = hostWait(it->request.origin);
                if (wait == 0) break;
                if (wait > 0 && (soonest < 0 || wait < soonest)) soonest = wait;
            }
            if (it == m_queue.end()) {
                if (soonest > 0) m_hostTimer.start(static_cast<int>(soonest));
                break;
            }
            Queued job = std::move(*it);
            m_queue.erase(it);
            begin(freePlace(), std::move(job));
            if (!self) return;
        }
    } while (m_pumpAgain);
    m_pumping = false;
}

RequestPool::Place& RequestPool::freePlace() {
    for (auto& place : m_places)
        if (!place->id) return *place;
    auto place = std::make_unique<Place>();
    place->inet = std::make_unique<Inet>();
    place->inet->setObjectName(m_namePrefix + QString::number(m_places.size() + 1));
    Place* const p = place.get();
    connect(place->inet.get(), &Inet::StateChanged, this,
            [this, p](int state) { onState(*p, state); });
    place->wait.setSingleShot(true);
    connect(&place->wait, &QTimer::timeout, this, [this, p] {
        if (p->id) runStart(*p);
    });
    m_places.push_back(std::move(place));
    return *m_places.back();
}

void RequestPool::begin(Place& place, Queued job) {
    place.id = job.id;
    place.request = std::move(job.request);
    if (place.request.delayMs > 0)
        place.wait.start(place.request.delayMs);
    else
        runStart(place);
}

void RequestPool::runStart(Place& place) {
    const Id id = place.id;
    if (m_hosts && m_hosts->active()) {
        // The pause between requests to one server holds this start back (a request that
        // waited for a Retry-After, or asks again on its component, as well as a new one).
        const qint64 wait = m_hosts->waitFor(place.request.origin);
        if (wait > 0) {
            place.wait.start(static_cast<int>(wait));
            return;
        }
        if (wait < 0) {
            place.hostHeld = true;
            return;
        }
        if (!place.hostCounted) {
            place.hostCounted = true;
            m_hosts->started(place.request.origin);
        }
    }
    // A copy: the routine may cancel its own request, which drops the request's routines.
    const auto start = place.request.start;
    if (!start || start(*place.inet)) return;
    if (Place* p = placeOf(id)) hostEnded(*p, false);  // nothing went out
    // Not started: it ends from the event loop, so that its owner is not re-entered here.
    QTimer::singleShot(0, this, [this, id] {
        Place* p = placeOf(id);
        if (!p) return;
        Outcome outcome;
        outcome.failure = QStringLiteral("Die Übertragung ließ sich nicht starten");
        release(*p, outcome, true);
    });
}

void RequestPool::onState(Place& place, int state) {
    if (state != 11 && state != 12) return;  // Inet::icError, Inet::icResponseCompleted
    if (!place.id) return;
    const Id id = place.id;
    hostEnded(place);  // before the handler, which may ask again
    QPointer<RequestPool> self(this);
    Inet& inet = *place.inet;
    const auto onResponse = place.request.onResponse;  // a copy, as in runStart
    const bool over = !onResponse || onResponse(id, inet, state);
    if (!self || place.id != id || !over) return;  // cancelled or ended meanwhile
    Outcome outcome;
    outcome.ok = state == 12;
    if (!outcome.ok) {
        outcome.responseCode = inet.ResponseCode();
        outcome.failure = FailureReason(inet, FailedItem::Address);
    }
    release(place, outcome, true);
}

void RequestPool::release(Place& place, const Outcome& outcome, bool signal) {
    const Id id = place.id;
    hostEnded(place);
    place.id = 0;
    place.wait.stop();
    place.request = Request();
    if (place.inet && place.inet->StillExecuting()) place.inet->Cancel();
    if (signal) {
        QPointer<RequestPool> self(this);
        emit finished(id, outcome);
        if (!self) return;
    }
    pump();
}
