// The request pool on real components against servers on 127.0.0.1: how many run at once, in
// all and per origin, the order of its queue, cancelling, and how a request ends. Requests
// that must stay running meet a server that never answers; nothing here depends on timing.
#include <QtTest>

#include "engine/requestpool.h"
#include "engine/transferengine.h"
#include "http/inet.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"

namespace {

using Body = HttpTestServer::Body;

// A pool whose requests fetch whole bodies; what ended, in order.
struct PoolRun {
    RequestPool pool;
    QList<RequestPool::Id> ended;
    QHash<RequestPool::Id, RequestPool::Outcome> outcomes;

    PoolRun() {
        QObject::connect(&pool, &RequestPool::finished,
                         [this](RequestPool::Id id, const RequestPool::Outcome& outcome) {
                             ended.append(id);
                             outcomes.insert(id, outcome);
                         });
    }
    RequestPool::Id get(const QString& url, bool front = false) {
        RequestPool::Request r;
        r.origin = WebAddress(url).origin();
        r.start = [url](Inet& inet) { return inet.Execute(url); };
        r.onResponse = [](RequestPool::Id, Inet& inet, int state) {
            if (state == Inet::icResponseCompleted)
                while (!inet.GetChunk(1 << 20).isEmpty()) {
                }
            return true;
        };
        return pool.add(std::move(r), front);
    }
    bool waitEnded(int n) {
        return QTest::qWaitFor([&] { return ended.size() >= n; }, 15000);
    }
};

QStringList pathsAsked(const HttpTestServer& server) {
    QStringList paths;
    for (const auto& r : server.requests) paths << QString::fromLatin1(r.target);
    return paths;
}

}  // namespace

class TestRequestPool : public QObject {
    Q_OBJECT
    HttpTestServer first;
    HttpTestServer second;

private slots:
    void initTestCase() {
        QVERIFY(first.listen());
        QVERIFY(second.listen());
        for (HttpTestServer* s : {&first, &second}) {
            s->route("/never", [] {
                HttpTestServer::Reply r = HttpTestServer::ok("x");
                r.mode = Body::StallHeaders;
                return r;
            }());
            for (const char* p : {"/a", "/b", "/c", "/d", "/e"})
                s->route(p, HttpTestServer::ok(QByteArray(p) + " body"));
            s->route("/missing", HttpTestServer::status(404, "Not Found"));
        }
    }
    void init() {
        for (HttpTestServer* s : {&first, &second}) s->requests.clear();
    }

    // Requests that never end fill the places: no more than capacity at once, and no more
    // than the origin limit to one origin; a request to another origin further back in the
    // queue starts in a place the first origin may not take.
    void placesAndOriginLimit_data() {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("originLimit");
        QTest::addColumn<int>("toFirst");   // requests to the first server, added first
        QTest::addColumn<int>("toSecond");  // then to the second
        QTest::addColumn<int>("runFirst");  // running to each at once
        QTest::addColumn<int>("runSecond");
        QTest::newRow("capacity alone") << 3 << 0 << 8 << 0 << 3 << 0;
        QTest::newRow("capacity over both") << 3 << 0 << 4 << 4 << 3 << 0;
        QTest::newRow("one per origin") << 4 << 1 << 4 << 4 << 1 << 1;
        QTest::newRow("two per origin, second behind") << 4 << 2 << 6 << 2 << 2 << 2;
        QTest::newRow("limit above capacity") << 2 << 5 << 3 << 3 << 2 << 0;
    }
    void placesAndOriginLimit() {
        QFETCH(int, capacity);
        QFETCH(int, originLimit);
        QFETCH(int, toFirst);
        QFETCH(int, toSecond);
        QFETCH(int, runFirst);
        QFETCH(int, runSecond);
        PoolRun run;
        run.pool.setCapacity(capacity);
        run.pool.setOriginLimit(originLimit);
        for (int i = 0; i < toFirst; ++i) run.get(first.url("/never"));
        for (int i = 0; i < toSecond; ++i) run.get(second.url("/never"));
        QCOMPARE(run.pool.runningCount(), runFirst + runSecond);
        QCOMPARE(run.pool.queuedCount(), toFirst + toSecond - runFirst - runSecond);
        // They reach their servers (the rest wait in the queue, where they stay).
        QVERIFY(QTest::qWaitFor(
            [&] {
                return first.requestsFor("/never").size() == runFirst &&
                       second.requestsFor("/never").size() == runSecond;
            },
            10000));
        QCOMPARE(run.pool.runningCount(), runFirst + runSecond);
        run.pool.cancelAll();
        QVERIFY(run.pool.idle());
        QVERIFY(run.ended.isEmpty());  // cancelled requests do not end with a signal
    }

    // One place: the queue runs in the order added, except what was put to its front or
    // moved there (in the order given); each ends with its outcome.
    void queueOrderAndPriority() {
        PoolRun run;
        const RequestPool::Id a = run.get(first.url("/a"));
        const RequestPool::Id b = run.get(first.url("/b"));
        const RequestPool::Id c = run.get(first.url("/c"));
        const RequestPool::Id d = run.get(first.url("/d"));
        const RequestPool::Id e = run.get(first.url("/e"), true);
        QVERIFY(run.pool.isRunning(a));
        run.pool.prioritize({d, c, a});  // a runs already: not moved, not doubled
        QVERIFY(run.waitEnded(5));
        QCOMPARE(pathsAsked(first), (QStringList{"/a", "/d", "/c", "/e", "/b"}));
        QCOMPARE(run.ended, (QList<RequestPool::Id>{a, d, c, e, b}));
        for (const auto& outcome : std::as_const(run.outcomes)) QVERIFY(outcome.ok);
        QVERIFY(run.pool.idle());
    }

    // Cancelling one request: from the queue it is never asked; running, its place goes to
    // the next one; neither ends with a signal.
    void cancelOne() {
        PoolRun run;
        run.pool.setCapacity(1);
        const RequestPool::Id stuck = run.get(first.url("/never"));
        const RequestPool::Id dropped = run.get(first.url("/a"));
        const RequestPool::Id kept = run.get(first.url("/b"));
        run.pool.cancel(dropped);
        QVERIFY(!run.pool.isQueued(dropped));
        QVERIFY(QTest::qWaitFor([&] { return first.requestsFor("/never").size() == 1; }, 10000));
        run.pool.cancel(stuck);
        QVERIFY(run.waitEnded(1));
        QCOMPARE(run.ended, QList<RequestPool::Id>{kept});
        QCOMPARE(pathsAsked(first), (QStringList{"/never", "/b"}));
    }

    // How a request ends: ok with the body read, or failed with the component's number and
    // text; a handler that asks again keeps its place and its component.
    void outcomes() {
        PoolRun run;
        run.pool.setCapacity(2);
        const RequestPool::Id good = run.get(first.url("/a"));
        const RequestPool::Id missing = run.get(first.url("/missing"));
        QVERIFY(run.waitEnded(2));
        QVERIFY(run.outcomes[good].ok);
        QVERIFY(!run.outcomes[missing].ok);
        QVERIFY(!run.outcomes[missing].cancelled);
        QCOMPARE(run.outcomes[missing].responseCode, 404);
        QVERIFY2(run.outcomes[missing].failure.contains(QLatin1String("404")),
                 qPrintable(run.outcomes[missing].failure));

        // Two responses on one component: "/missing", then "/b".
        QList<Inet*> components;
        RequestPool::Request r;
        auto asked = std::make_shared<int>(0);
        r.start = [&, asked](Inet& inet) {
            components << &inet;
            return inet.Execute(first.url(++*asked == 1 ? "/missing" : "/b"));
        };
        r.onResponse = [&](RequestPool::Id id, Inet& inet, int state) {
            if (state == Inet::icError) {
                run.pool.again(id);
                return false;
            }
            while (!inet.GetChunk(1 << 20).isEmpty()) {
            }
            return true;
        };
        const RequestPool::Id twice = run.pool.add(std::move(r));
        QVERIFY(run.waitEnded(3));
        QCOMPARE(run.ended.last(), twice);
        QVERIFY(run.outcomes[twice].ok);
        QCOMPARE(*asked, 2);
        QCOMPARE(components.size(), 2);
        QCOMPARE(components[0], components[1]);
    }

    // A request that cannot start ends from the event loop, not inside add; the next queued
    // one takes its place.
    void startFailureEndsLater() {
        PoolRun run;
        RequestPool::Request refused;
        refused.start = [](Inet&) { return false; };
        const RequestPool::Id id = run.pool.add(std::move(refused));
        const RequestPool::Id next = run.get(first.url("/a"));
        QVERIFY(run.ended.isEmpty());
        QVERIFY(run.waitEnded(2));
        QCOMPARE(run.ended, (QList<RequestPool::Id>{id, next}));
        QVERIFY(!run.outcomes[id].ok);
        QVERIFY(!run.outcomes[id].failure.isEmpty());
    }

    // A page request set up on a component of the pool is the one LoadUrl makes on the
    // engine's own: connection options, limits, no Referer, no picture Accept, no own-network
    // rule, and the login of the address.
    void pageRequestAsLoadUrl() {
        SessionFixture f;
        FixedConnectionOptions options;
        const quint16 closed = closedPort();
        options.setSettings({true, QStringLiteral("127.0.0.1"), QString::number(closed), true,
                             QStringLiteral("ich"), QStringLiteral("Geheim#1")});
        f.session.setConnectionOptions(&options);
        Inet main;
        main.setIdleTimeout(1234);
        main.setMaxBodySize(4321);
        main.setMinSpeedWindow(5678);
        TransferEngine engine(f.session, main);
        const WebAddress page(QStringLiteral("http://bob:pw@") + first.host() + "/p.htm");
        // A component that served a picture before: a Referer, an Accept and the own-network
        // rule are left on it.
        Inet spare;
        spare.setReferer(first.url("/p.htm"));
        spare.setAccept(TransferEngine::kPictureAccept);
        spare.setRefuseOwnNetwork(true);
        QString shown;
        const WebAddress asked = engine.preparePageRequest(spare, page, &shown);
        engine.LoadUrl(page.text(), TransferMode::Page);
        QCOMPARE(asked.text(), page.text());
        QCOMPARE(shown, QStringLiteral("ich:***@"));
        QCOMPARE(spare.AccessType(), main.AccessType());
        QCOMPARE(spare.Proxy(), main.Proxy());
        QCOMPARE(spare.Referer(), main.Referer());
        QVERIFY(spare.Referer().isEmpty());
        QCOMPARE(spare.Accept(), main.Accept());
        QCOMPARE(spare.refusesOwnNetwork(), main.refusesOwnNetwork());
        QVERIFY(!spare.refusesOwnNetwork());
        QCOMPARE(spare.idleTimeout(), 1234);
        QCOMPARE(spare.maxBodySize(), 4321);
        QCOMPARE(spare.minSpeedWindow(), 5678);
        engine.Shutdown();
    }
};

QTEST_GUILESS_MAIN(TestRequestPool)
#include "tst_requestpool.moc"
