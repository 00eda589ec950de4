#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class HostSchedule;
class Inet;

// Runs requests, up to capacity() at once, each on a transfer component (Inet) of its own;
// the rest wait in a queue, in the order they were added unless moved to its front. A
// request names its origin: with an origin limit, no more than that many requests to one
// origin run at once, and the queue's first request that may start is started. The pool
// builds no request itself: each request brings the routine that sets its component up and
// starts it (for the engine's pictures and pages, TransferEngine::preparePictureRequest and
// preparePageRequest), and the routine that reads the end of each response on it.
//
// A request holds its place until its response handler says it is over, so one request may
// ask several times on its component (a range after another, a retry after a server's wait:
// again()). Its end comes as finished(id, outcome); the next queued request starts then.
// Requests that fail to start end the same way, from the event loop, never inside add().
// Runs on the user interface thread and never lets events run itself.
//
// With a host schedule (engine/hostschedule.h) that holds a pause between requests to one
// server, a queued request to a server waits in the queue until the schedule lets it start
// (other servers' requests pass it), and every request on a component (a start, again())
// waits for it too; the schedule hears of each response's end.
//
// It lives beside the engine, whose request builder feeds it and whose batch and page list
// run on it; the probe and the preview, side by side above the engine, each hold one of their
// own. It needs nothing of the engine itself (only http/), so it could move down to a floor of
// its own should anything below the engine need it.
class RequestPool : public QObject {
    Q_OBJECT
public:
    using Id = quint64;

    // How a request ended: its last response complete (state 12) or failed (state 11, with
    // the component's failure text), or cancelled / not started (ok false, cancelled true).
    struct Outcome {
        bool ok = false;
        bool cancelled = false;
        int responseCode = 0;
        QString failure;
    };

    struct Request {
        // The per-origin limit counts by this (empty: not counted).
        QString origin;
        // Sets up the component and starts a request on it (Inet::Execute); false when it
        // could not be started (the request then ends, not ok).
        std::function<bool(Inet& inet)> start;
        // The component ended a response (state Inet::icError or Inet::icResponseCompleted).
        // True: the request is over. False: it goes on on the same component (the handler
        // started another request there, or calls again() or finish() later).
        std::function<bool(Id id, Inet& inet, int state)> onResponse;
        // Wait this long after taking a place before start runs (a server asked for it).
        int delayMs = 0;
    };

    explicit RequestPool(QObject* parent = nullptr);
    ~RequestPool() override;

    // Requests at once (at least 1); a lower number takes effect as requests end.
    void setCapacity(int n);
    int capacity() const { return m_capacity; }
    // Requests at once to one origin; 0: no limit beyond capacity().
    void setOriginLimit(int n);
    int originLimit() const { return m_originLimit; }
    // The pause between requests to one server, shared with whoever else holds the same
    // schedule (null: none). The pool does not own it.
    void setHostSchedule(HostSchedule* schedule);
    // The components' object names: prefix and their number from 1 ("InetCtrl1", ...).
    void setComponentName(const QString& prefix) { m_namePrefix = prefix; }
    // Nothing new starts while the gate says false; resume() looks again.
    void setGate(std::function<bool()> gate) { m_gate = std::move(gate); }
    void resume() { pump(); }

    // Queues a request (front: before every queued one) and starts what may start.
    Id add(Request request, bool front = false);
    // Moves these queued requests to the queue's front, in the order given.
    void prioritize(const QList<Id>& ids);
    // Ends a request: dropped from the queue, or its transfer stopped; no finished comes.
    void cancel(Id id);
    // Cancels every request, queued and running.
    void cancelAll();
    // The response handler of a running request asks once more on its component, after
    // delayMs (start runs again).
    void again(Id id, int delayMs = 0);
    // Ends a running request whose handler kept it (finished comes with this outcome).
    void finish(Id id, const Outcome& outcome);

    bool isQueued(Id id) const;
    bool isRunning(Id id) const;
    // The component of a running request (null otherwise).
    Inet* component(Id id) const;
    int runningCount() const;
    int queuedCount() const { return static_cast<int>(m_queue.size()); }
    bool idle() const { return runningCount() == 0 && m_queue.empty(); }
    // Places free now (capacity minus running requests; the queue not counted).
    int freePlaces() const { return qMax(0, m_capacity - runningCount()); }
    // The running requests' ids.
    QList<Id> runningIds() const;

signals:
    void finished(RequestPool::Id id, const RequestPool::Outcome& outcome);

private:
    struct Queued {
        Id id = 0;
        Request request;
    };
    struct Place {
        std::unique_ptr<Inet> inet;
        Id id = 0;  // 0: free
        Request request;
        QTimer wait;
        bool hostCounted = false;  // its request runs and the host schedule counts it
        bool hostHeld = false;     // its start waits for another request to its server to end
    };
    void pump();
    void schedulePump();
    bool originFull(const QString& origin) const;
    void begin(Place& place, Queued job);
    void runStart(Place& place);
    void onState(Place& place, int state);
    void release(Place& place, const Outcome& outcome, bool signal);
    // The host schedule's wait for a request to origin (0 without a schedule).
    qint64 hostWait(const QString& origin) const;
    // The place's request is no longer counted by the host schedule (sent false: it did not
    // go out).
    void hostEnded(Place& place, bool sent = true);
    // A request to some server ended: held starts look again, and so does the queue.
    void onHostReleased();
    Place* placeOf(Id id) const;
    Place& freePlace();

    int m_capacity = 1;
    int m_originLimit = 0;
    QString m_namePrefix = QStringLiteral("PoolInet");
    std::function<bool()> m_gate;
    QPointer<HostSchedule> m_hosts;
    QTimer m_hostTimer;  // the queue's next request that the host schedule holds back
    Id m_lastId = 0;
    std::deque<Queued> m_queue;
    std::vector<std::unique_ptr<Place>> m_places;
    bool m_pumping = false;
    bool m_pumpAgain = false;
    bool m_pumpScheduled = false;
};
