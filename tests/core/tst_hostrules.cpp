// The program's manners towards servers, on the real components against servers on 127.0.0.1:
// the pause between requests to one server (engine/hostschedule.h) for every kind of request,
// and the limit of requests at once to one server of the pools. The servers record when each
// request arrived and when its answer left; the tests look at the order of those and at lower
// bounds of the gaps between them, never at how long anything took.
#include <QtTest>

#include "engine/transferengine.h"
#include "http/inet.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"
#include "probe/pictureprobe.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/fileutil.h"

namespace {

// The pause the tests set, and the least gap the servers may see (their clock and the
// engine's read milliseconds apart, each rounding down).
constexpr int kPauseSeconds = 1;
constexpr qint64 kLeastGapMs = kPauseSeconds * 1000 - 10;

// A session with the engine of one main window, n picture transfers at once.
struct Machinery : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet inet;
    TransferEngine engine{session, inet};
    int batches = 0;

    explicit Machinery(int parallel) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet.setIdleTimeout(5000);
        engine.setParallelDownloads(parallel);
        QObject::connect(&engine, &TransferEngine::batchFinished, [this] { ++batches; });
    }
    ~Machinery() { engine.Shutdown(); }
};

// Fetches the addresses the way named: "chain" and "batch" download them, "probe" probes them,
// "preview" fetches them for the preview, "pages" loads them as a page list.
bool fetch(Machinery& m, const QString& way, const QStringList& addresses) {
    constexpr int kTimeoutMs = 60000;
    if (way == QLatin1String("pages")) {
        QSignalSpy done(&m.engine, &TransferEngine::pagesFinished);
        m.engine.LoadPages(addresses);
        return done.wait(kTimeoutMs);
    }
    if (way == QLatin1String("probe")) {
        QList<ProbeTarget> targets;
        for (const QString& a : addresses) targets.append({WebAddress(a), WebAddress()});
        PictureProbe probe(m.engine);
        probe.setParallel(PictureProbe::kMaxParallel);
        QSignalSpy done(&probe, &PictureProbe::finished);
        probe.start(targets);
        return done.wait(kTimeoutMs);
    }
    if (way == QLatin1String("preview")) {
        QTemporaryDir cacheRoot;
        PreviewCache cache(cacheRoot.path());
        PreviewFetcher fetcher(m.engine, cache);
        fetcher.setLanes(PreviewFetcher::kMaxLanes);
        QSignalSpy fetched(&fetcher, &PreviewFetcher::fetched);
        for (const QString& a : addresses) fetcher.enqueue(WebAddress(a), WebAddress());
        return QTest::qWaitFor([&] { return fetched.count() == addresses.size(); }, kTimeoutMs);
    }
    for (const QString& a : addresses) m.session.urls().append(a);
    m.engine.LoadNextPicture();
    return QTest::qWaitFor([&] { return m.batches > 0; }, kTimeoutMs);
}

// The requests a server got for these paths, in the order they arrived.
QList<HttpTestServer::Request> requestsOf(const HttpTestServer& server) {
    QList<HttpTestServer::Request> seen = server.requests;
    std::sort(seen.begin(), seen.end(),
              [](const auto& a, const auto& b) { return a.receivedMs < b.receivedMs; });
    return seen;
}

}  // namespace

class TstHostRules : public QObject {
    Q_OBJECT

    HttpTestServer first;
    HttpTestServer second;

    // Pictures (or pages) "/1.png" ... on both servers; each answer waits a little, so that
    // requests that overlap are seen in flight together.
    void routeAll(HttpTestServer& server, int n, int delayMs) {
        for (int i = 1; i <= n; ++i) {
            const QByteArray path = '/' + QByteArray::number(i) + ".png";
            HttpTestServer::Reply r = HttpTestServer::ok(testpictures::png(20, 20, 64, i));
            r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
            r.delayMs = delayMs;
            server.route(path, r);
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(first.listen());
        QVERIFY(second.listen());
    }
    void init() {
        for (HttpTestServer* s : {&first, &second}) {
            s->requests.clear();
            s->maxInFlight = 0;
        }
    }

    void defaults() {
        Machinery m(1);
        QCOMPARE(m.engine.hostLimit(), TransferEngine::kDefaultHostLimit);
        QCOMPARE(TransferEngine::kDefaultHostLimit, 4);
        QCOMPARE(m.engine.hostWait(), 0);
        QVERIFY(!m.engine.hostSchedule().active());
        m.engine.setHostWait(HostSchedule::kMaxPauseSeconds + 5);
        QCOMPARE(m.engine.hostWait(), HostSchedule::kMaxPauseSeconds);
        m.engine.setHostWait(-1);
        QCOMPARE(m.engine.hostWait(), 0);
    }

    // With the pause set, each server gets one request at a time, each arriving at least the
    // pause after the answer before it left; the other server's requests do not wait for it.
    void pauseBetweenRequests_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("together");  // requests to the two servers may overlap
        QTest::newRow("chain") << "chain" << 1 << false;
        QTest::newRow("batch, 4 lanes") << "batch" << 4 << true;
        QTest::newRow("probe") << "probe" << 1 << true;
        QTest::newRow("preview") << "preview" << 1 << true;
        QTest::newRow("page list") << "pages" << 1 << false;
    }
    void pauseBetweenRequests() {
        QFETCH(QString, way);
        QFETCH(int, parallel);
        QFETCH(bool, together);
        routeAll(first, 3, 100);
        routeAll(second, 2, 100);
        // The second server's addresses after the first server's: where requests may run
        // side by side, its first one goes out before the first server's second.
        const QStringList addresses{first.url("/1.png"), first.url("/2.png"), first.url("/3.png"),
                                    second.url("/1.png"), second.url("/2.png")};
        Machinery m(parallel);
        m.engine.setHostWait(kPauseSeconds);
        QVERIFY(fetch(m, way, addresses));
        QCOMPARE(first.requests.size(), 3);
        QCOMPARE(second.requests.size(), 2);
        for (HttpTestServer* server : {&first, &second}) {
            QCOMPARE(server->maxInFlight, 1);
            const auto seen = requestsOf(*server);
            for (qsizetype i = 1; i < seen.size(); ++i) {
                const qint64 gap = seen[i].receivedMs - seen[i - 1].answeredMs;
                QVERIFY2(seen[i - 1].answeredMs >= 0 && gap >= kLeastGapMs,
                         qPrintable(QStringLiteral("%1 after %2: %3 ms")
                                        .arg(QString::fromLatin1(seen[i].target),
                                             QString::fromLatin1(seen[i - 1].target))
                                        .arg(gap)));
            }
        }
        if (together) {
            // Not held back by the pause of the other server.
            QVERIFY(requestsOf(second).first().receivedMs < requestsOf(first)[1].receivedMs);
        }
        QVERIFY(m.ui.messages.isEmpty());
    }

    // A picture whose size lies beyond the probe's first range: with the pause, each further
    // range is a request of its own and waits for it; the size is still read.
    void pauseBetweenRangesOfOnePicture() {
        HttpTestServer::Reply reply = HttpTestServer::ok(
            testpictures::jpeg(640, 480, 40000, 80000));
        reply.ranges = true;
        first.route("/weit.jpg", reply);
        Machinery m(1);
        m.engine.setHostWait(kPauseSeconds);
        PictureProbe probe(m.engine);
        ProbeResult result;
        QObject::connect(&probe, &PictureProbe::probed,
                         [&](int, const ProbeResult& r) { result = r; });
        QSignalSpy done(&probe, &PictureProbe::finished);
        probe.start({ProbeTarget{WebAddress(first.url("/weit.jpg")), WebAddress()}});
        QVERIFY(done.wait(60000));
        QVERIFY(result.ok);
        QCOMPARE(result.facts.width, 640);
        QCOMPARE(result.facts.height, 480);
        const auto seen = requestsOf(first);
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[1].headers.value("range").startsWith("bytes="));
        QVERIFY(seen[1].headers.value("range") != seen[0].headers.value("range"));
        QVERIFY2(seen[1].receivedMs - seen[0].answeredMs >= kLeastGapMs,
                 qPrintable(QString::number(seen[1].receivedMs - seen[0].answeredMs)));
    }

    // Without a pause, the pools keep to the host limit: 8 requests to one server never run
    // more than 4 at once, while the other server is not held back by them.
    void hostLimit_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("probe") << "probe";
        QTest::newRow("preview") << "preview";
    }
    void hostLimit() {
        QFETCH(QString, way);
        routeAll(first, 8, 300);
        routeAll(second, 1, 300);
        QStringList addresses;
        for (int i = 1; i <= 8; ++i) addresses << first.url(QStringLiteral("/%1.png").arg(i));
        addresses << second.url("/1.png");
        Machinery m(1);
        QVERIFY(fetch(m, way, addresses));
        QCOMPARE(first.requests.size(), 8);
        QVERIFY2(first.maxInFlight <= TransferEngine::kDefaultHostLimit,
                 qPrintable(QString::number(first.maxInFlight)));
        QVERIFY2(first.maxInFlight >= 2, qPrintable(QString::number(first.maxInFlight)));
        // The other server's request went out with the first ones, not after the queue.
        QVERIFY(second.requests.first().receivedMs < requestsOf(first).last().receivedMs);
    }
};

QTEST_GUILESS_MAIN(TstHostRules)
#include "tst_hostrules.moc"
