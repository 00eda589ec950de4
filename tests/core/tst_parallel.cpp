// Picture requests as a browser makes them (Referer, Accept, Retry-After) and the parallel
// batch, on the real component against servers on 127.0.0.1.
#include <QDir>
#include <QtTest>

#include "downloads/urllistfile.h"
#include "extract/extractor.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "util/pageaddress.h"
#include "util/pagecontext.h"
#include "probe/pictureprobe.h"
#include "downloads/picturewriter.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"
#include "engine/transferengine.h"
#include "util/fileutil.h"

namespace {

// Builds n bytes from each position and a seed, so every picture has its own checkable content.
// The i / 7 term keeps the bytes from repeating every 256 positions.
QByteArray pattern(qsizetype n, int seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return b;
}

// The Accept header sent with picture requests, against which every picture request below is
// compared.
const QByteArray kAccept = TransferEngine::kPictureAccept;

// A body as a server sends it with Content-Encoding: gzip (by Debian's gzip) or deflate.
QByteArray encoded(const QByteArray& body, const QByteArray& encoding) {
    // qCompress puts four bytes of uncompressed length in front of the zlib stream; dropping them
    // leaves the deflate body. Any other encoding is piped through gzip, and -n keeps name and
    // time out of its header.
    if (encoding == "deflate") return qCompress(body, 9).mid(4);  // the zlib stream alone
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    gzip.write(body);
    gzip.closeWriteChannel();
    gzip.waitForFinished(60000);
    return gzip.readAllStandardOutput();
}

// The Retry-After waits the engine logged for the server at host, in seconds, added up.
double secondsWaitedFor(const QStringList& log, const QString& host) {
    // The first group is the logged number of seconds with a decimal comma, and the third is the
    // rest of the line, which must name the host. For example, two waits of 0,15 seconds logged
    // for one host add up to 0.3.
    static const QRegularExpression waited("Krallix wartet ([0-9]+(,[0-9]+)?) Sekunde.*: (.*)$");
    double total = 0;
    for (const QString& line : log) {
        const auto m = waited.match(line);
        if (m.hasMatch() && m.captured(3).contains(host))
            total += m.captured(1).replace(',', '.').toDouble();
    }
    return total;
}

// The transfer machinery of one main window, with n transfers at once.
struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    // Connection and engine are on the heap so close() can destroy them in a test's middle. The
    // engine takes the connection by reference, so it is declared after it and deleted before it.
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    // Filled from pictureFinished, so it holds the order in which transfers ended, not the order
    // of the list.
    QStringList finished;  // addresses, in the order their transfers were processed
    int batches = 0;

    explicit Fixture(int parallel = 1) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet->setIdleTimeout(3000);
        engine->setParallelDownloads(parallel);
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(
            engine, &TransferEngine::pictureFinished,
            [this](const WebAddress& a, bool, const QString&) { finished << a.text(); });
    }
    ~Fixture() { close(); }
    // Shuts the engine down and deletes it before the connection it refers to. Nulling both
    // pointers makes a later call, such as the destructor after a test already called close(), do
    // nothing; it also lets waits check for a closed engine.
    void close() {
        if (engine) engine->Shutdown();
        delete engine;
        engine = nullptr;
        delete inet;
        inet = nullptr;
    }
    // Starts reading a page in Page mode and waits up to 15 seconds for the engine to be idle. The
    // page's picture links are then in the session's list.
    bool loadPage(const QString& url) {
        engine->LoadUrl(url, TransferMode::Page);
        return QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 15000);
    }
    // Counts from the batches seen so far, so one fixture can run several batches in turn.
    bool runBatch(int ms = 30000) {
        const int before = batches;
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > before; }, ms);
    }
    // Lists only the top level of the download folder, hidden temporary names included, sorted by
    // name.
    QStringList files() const {
        return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QByteArray file(const QString& name) const { return readFileBytes(downloads.filePath(name)); }
};

}  // namespace

// One plain and one TLS test server serve every slot. Routes and recorded requests stay from one
// slot and row to the next, so slots mark where their own requests start, or give paths a serial
// or a lane-count prefix.
class TstParallel : public QObject {
    Q_OBJECT

    HttpTestServer server;
    // Served over TLS. A connection trusts it once it is given the CA file written into caDir.
    HttpTestServer tls;
    QTemporaryDir caDir;

    QString at(const QString& path) const { return server.host() + path; }
    QByteArray atBytes(const QString& path) const { return at(path).toLatin1(); }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        QVERIFY(tls.listenTls());
        // The page links one picture relative to itself and one from the server root.
        server.route("/r/page.htm",
                     HttpTestServer::ok("<img src=\"p1.jpg\"><a href=\"/p2.png\">x</a>"));
        // Redirects to a second page with a fragment; that page's picture must get the redirected
        // page, without fragment, as Referer.
        server.route("/go.htm", HttpTestServer::redirect("/r2/page.htm#oben"));
        server.route("/r2/page.htm", HttpTestServer::ok("<img src=\"/r2/p1.jpg\">"));
        // Each picture is seeded with the third character of its path: 'r' for "/r/p1.jpg", '2'
        // for "/p2.png", and '/' for both pictures under "/l/".
        for (const char* p : {"/r/p1.jpg", "/p2.png", "/r2/p1.jpg", "/l/a.jpg", "/l/b.jpg"})
            server.route(p, HttpTestServer::ok(pattern(500, p[2])));
        // The https page links a picture on the plain server by its full http address, and one
        // relative picture on itself.
        tls.route("/s/page.htm",
                  HttpTestServer::ok("<img src=\"" + server.url("/l/a.jpg").toLatin1() +
                                     "\"><img src=\"t.jpg\">"));
        tls.route("/s/t.jpg", HttpTestServer::ok("tls"));

        // A picture host with hotlink protection: 403 without its page as Referer.
        QByteArray hot = "<html>";
        // Twelve pictures that the server answers only when the Referer is exactly the hot page's
        // http address; the page links them all.
        for (int i = 0; i < 12; ++i) {
            const QByteArray name = "/hot/h" + QByteArray::number(i) + ".jpg";
            hot += "<img src=\"" + name + "\">";
            auto r = HttpTestServer::ok(pattern(2000, i));
            r.requireReferer = "http://" + atBytes("/hot/page.htm");
            server.route(name, r);
        }
        server.route("/hot/page.htm", HttpTestServer::ok(hot + "</html>"));
    }

    // Each row gives the picture, the page it was found on, the Referer expected and a policy
    // word. An empty page stands for an entry from the list file, an empty Referer for none sent,
    // and an empty word for the default.
    void refererFor_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("referer");
        QTest::addColumn<QString>("policy");
        QTest::newRow("same origin: the page") << "http://p/a/b.jpg"
                                               << "http://p/x/page.htm?q=1"
                                               << "http://p/x/page.htm?q=1"
                                               << "";
        // Default policy: another host gets only the page's origin, with path "/" and without
        // query.
        QTest::newRow("other origin: its origin") << "http://h/a/b.jpg"
                                                  << "http://p/x/page.htm?q=1"
                                                  << "http://p/"
                                                  << "";
        // Another port is another origin as well.
        QTest::newRow("other port: its origin") << "http://p:81/b.jpg"
                                                << "http://p/x.htm?s=1"
                                                << "http://p/"
                                                << "";
        // The page's login and fragment never go out, not even to its own origin.
        QTest::newRow("no login, no fragment") << "http://p/b.jpg"
                                               << "http://ich:geheim@p/page.htm#teil"
                                               << "http://p/page.htm"
                                               << "";
        QTest::newRow("other origin, login") << "http://h/b.jpg"
                                             << "http://ich:geheim@p:8080/a?x#t"
                                             << "http://p:8080/"
                                             << "";
        // A page of host alone gives its origin with "/" as path.
        QTest::newRow("page host alone") << "http://h/b.jpg"
                                         << "http://p"
                                         << "http://p/"
                                         << "";
        // Without a page the picture's own origin is sent, with http assumed for an address
        // without scheme.
        QTest::newRow("no page: own origin") << "h:8080/a/b.jpg"
                                             << ""
                                             << "http://h:8080/"
                                             << "";
        QTest::newRow("no page, https") << "https://h/a/b.jpg"
                                        << ""
                                        << "https://h/"
                                        << "";
        // A login in the picture address itself is not sent either.
        QTest::newRow("no page, login not sent") << "ich:geheim@h/a/b.jpg"
                                                 << ""
                                                 << "http://h/"
                                                 << "";
        // From an https page to an http picture nothing is sent by default, even when the host is
        // the same.
        QTest::newRow("https page, http picture") << "http://h/b.jpg"
                                                  << "https://p/page.htm"
                                                  << ""
                                                  << "";
        QTest::newRow("https page, http same host") << "http://p/b.jpg"
                                                    << "https://p/page.htm"
                                                    << ""
                                                    << "";
        // From http to https is no downgrade, so another origin still gets the page origin.
        QTest::newRow("http page, https picture") << "https://h/b.jpg"
                                                  << "http://p/page.htm?s=1"
                                                  << "http://p/"
                                                  << "";
        QTest::newRow("https to other https") << "https://h/b.jpg"
                                              << "https://p/page.htm?s=1"
                                              << "https://p/"
                                              << "";
        QTest::newRow("https same origin") << "https://p/b.jpg"
                                           << "https://p/page.htm?s=1"
                                           << "https://p/page.htm?s=1"
                                           << "";
        // An address with a scheme the engine does not fetch gets no Referer.
        QTest::newRow("unusable picture") << "ftp://h/b.jpg"
                                          << "http://p/"
                                          << ""
                                          << "";
        // The policies a page or an element may ask for: same origin, other origin, https
        // page to http picture.
        const QString page = "https://ich:pw@p/a.htm?s=1#t", full = "https://p/a.htm?s=1",
                      origin = "https://p/";
        // Each policy word with the Referer it gives for the same origin, another https origin and
        // an http picture. Case and surrounding blanks do not count. A list whose only known word
        // is no-referrer acts as no-referrer, and an unknown word gives the same values as the
        // default.
        const struct {
            const char* word;
            QString same, other, down;
        } policies[] = {
            {"no-referrer", "", "", ""},
            {"no-referrer-when-downgrade", full, full, ""},
            {"same-origin", full, "", ""},
            {"origin", origin, origin, origin},
            {"strict-origin", origin, origin, ""},
            {"origin-when-cross-origin", full, origin, origin},
            {"strict-origin-when-cross-origin", full, origin, ""},
            {"unsafe-url", full, full, full},
            {" Unsafe-URL ", full, full, full},
            {"no-referrer, bogus", "", "", ""},
            {"bogus", full, origin, ""},
        };
        for (const auto& p : policies) {
            QTest::addRow("%s, same", p.word) << "https://p/b.jpg" << page << p.same << p.word;
            QTest::addRow("%s, other", p.word) << "https://h/b.jpg" << page << p.other << p.word;
            QTest::addRow("%s, to http", p.word) << "http://h/b.jpg" << page << p.down << p.word;
            QTest::addRow("%s, list file", p.word) << "https://h/b.jpg"
                                                   << ""
                                                   << "https://h/" << p.word;
        }
    }
    void refererFor() {
        QFETCH(QString, picture);
        QFETCH(QString, page);
        QFETCH(QString, referer);
        QFETCH(QString, policy);
        // An empty or unknown word gives the default passed in, so the empty rows above test the
        // default policy.
        const ReferrerPolicy asked = ParseReferrerPolicy(policy, ReferrerPolicy::Default);
        QCOMPARE(RefererFor(WebAddress(picture), WebAddress(page), asked), referer);
    }

    // Both searches follow the page's <meta name="referrer"> and an element's referrerpolicy;
    // what the servers of the same and of another origin then see, from the download, the
    // probe and the preview's fetcher alike.
    void refererPolicyOfPage_data() {
        // The html contains placeholders: S for the own server's picture and O for the other
        // server's.
        QTest::addColumn<QByteArray>("html");
        // "full" is the whole page address, "origin" the page's origin, and empty means no
        // Referer.
        QTest::addColumn<QByteArray>("same");   // own server: "full", "origin" or ""
        QTest::addColumn<QByteArray>("other");  // the other server
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("thorough");
        // The row "attribute over meta" has an element's referrerpolicy win over the page's meta.
        // The row "picture element" has the img's policy apply, though a source in the same
        // picture element names the same address.
        const struct {
            const char* name;
            QByteArray html, same, other;
        } rows[] = {
            {"none", "<img src=S><img src=O>", "full", "origin"},
            {"meta no-referrer", "<meta name=referrer content=no-referrer><img src=S><img src=O>",
             "", ""},
            {"meta unsafe-url", "<META NAME=Referrer CONTENT=unsafe-url><img src=S><img src=O>",
             "full", "full"},
            {"meta origin", "<meta name=referrer content=origin><img src=S><img src=O>", "origin",
             "origin"},
            {"meta same-origin", "<meta name=referrer content=same-origin><img src=S><img src=O>",
             "full", ""},
            {"attribute no-referrer",
             "<img src=S referrerpolicy=no-referrer><img src=O referrerpolicy=no-referrer>", "",
             ""},
            {"attribute over meta",
             "<meta name=referrer content=no-referrer><img src=S><a href=O "
             "referrerpolicy=unsafe-url>o</a>",
             "", "full"},
            {"picture element",
             "<img src=S><picture><source srcset=O><img src=O "
             "referrerpolicy=no-referrer></picture>",
             "full", ""},
        };
        // Every row runs for each of the three ways of fetching and each search, 48 rows in all.
        for (const bool thorough : {true, false})
            for (const QString& way :
                 {QStringLiteral("download"), QStringLiteral("probe"), QStringLiteral("preview")})
                for (const auto& r : rows)
                    QTest::addRow("%s, %s, %s", r.name, qPrintable(way),
                                  thorough ? "thorough" : "normal")
                        << r.html << r.same << r.other << way << thorough;
    }
    void refererPolicyOfPage() {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, same);
        QFETCH(QByteArray, other);
        QFETCH(QString, way);
        QFETCH(bool, thorough);
        HttpTestServer second;
        QVERIFY(second.listen());
        second.route("/o.jpg", HttpTestServer::ok("o"));
        server.route("/pol/s.jpg", HttpTestServer::ok("s"));
        // "=S" becomes the relative s.jpg and "=O" the second server's full address. The page's
        // query holds a secret that only a "full" Referer may carry.
        server.route(
            "/pol/page.htm?s=GEHEIM",
            HttpTestServer::ok(
                html.replace("=S", "=s.jpg").replace("=O", "=" + second.url("/o.jpg").toLatin1())));
        Fixture f;
        f.session.ThoroughSearch = thorough;
        const QByteArray page = "http://" + atBytes("/pol/page.htm?s=GEHEIM");
        QVERIFY(f.loadPage(QString::fromLatin1(page)));
        const UrlListe& urls = f.session.urls();
        // Both searches must give exactly two entries; in the picture-element row the address
        // named twice still makes one entry.
        QCOMPARE(urls.count(), 2);
        if (way == QLatin1String("download")) {
            QVERIFY(f.runBatch());
        } else if (way == QLatin1String("probe")) {
            // Probe and preview get each entry's address, page and policy from the list, as the
            // download does, so all three ways must send the same Referer.
            QList<ProbeTarget> targets;
            for (int i = 0; i < urls.count(); ++i)
                targets.append({urls.addressAt(i), urls.pageAddressAt(i), urls.policyAt(i)});
            PictureProbe probe(*f.engine);
            QSignalSpy done(&probe, &PictureProbe::finished);
            probe.start(targets);
            QVERIFY(done.wait(15000));
        } else {
            QTemporaryDir cacheRoot;
            PreviewCache cache(cacheRoot.path());
            PreviewFetcher fetcher(*f.engine, cache);
            QSignalSpy fetched(&fetcher, &PreviewFetcher::fetched);
            for (int i = 0; i < urls.count(); ++i)
                fetcher.enqueue(urls.addressAt(i), urls.pageAddressAt(i), urls.policyAt(i));
            // Waits until both entries were fetched, in whichever order.
            QVERIFY(QTest::qWaitFor([&] { return fetched.count() == 2; }, 15000));
        }
        const QByteArray origin = "http://" + atBytes("/");
        // "full" expects the whole page address with its secret query; any other non-empty value
        // expects the page's origin.
        const auto expect = [&](const QByteArray& what) { return what == "full" ? page : origin; };
        // last() takes the newest request, as these routes and their requests stay from row to
        // row.
        const auto own = server.requestsFor("/pol/s.jpg").last().headers;
        QCOMPARE(own.contains("referer"), !same.isEmpty());
        if (!same.isEmpty()) QCOMPARE(own.value("referer"), expect(same));
        const auto seen = second.requestsFor("/o.jpg").last().headers;
        QCOMPARE(seen.contains("referer"), !other.isEmpty());
        if (!other.isEmpty()) QCOMPARE(seen.value("referer"), expect(other));
    }

    // Values are read against a fixed now, and the result is a wait in ms, or -1 when the value is
    // unusable. Seconds are taken as they are, an HTTP date as its distance from now, and a date
    // already past as 0. A huge number is capped at one day, 86400000 ms.
    void retryAfterValues_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("seconds") << QByteArray("5") << qint64(5000);
        QTest::newRow("zero") << QByteArray(" 0 ") << qint64(0);
        // A date twelve seconds after now gives 12000; the next row, a date an hour before now,
        // gives 0.
        QTest::newRow("date ahead") << QByteArray("Sun, 13 Dec 2026 03:00:12 GMT") << qint64(12000);
        QTest::newRow("date passed") << QByteArray("Sun, 13 Dec 2026 02:00:00 GMT") << qint64(0);
        QTest::newRow("huge") << QByteArray("99999999999999") << qint64(86400000);
        // A negative number, a word and an empty value are all unusable.
        QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
        QTest::newRow("words") << QByteArray("bald") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
    }
    void retryAfterValues() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, ms);
        // now is fixed in UTC, so the date rows depend on neither the clock nor the time zone.
        const QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(3, 0, 0), Qt::UTC);
        QCOMPARE(Inet::ParseRetryAfter(value, now), ms);
    }

    // What the server sees: the page (after its redirects) as Referer and the picture types
    // as Accept; the page itself is asked for without either.
    void headersSeenByServer_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("parallel") << 3;
    }
    void headersSeenByServer() {
        QFETCH(int, parallel);
        // Earlier slots' requests stay on the shared server; seen() looks only at those from this
        // index on.
        const qsizetype from = server.requests.size();
        Fixture f(parallel);
        QVERIFY(f.loadPage("http://" + at("/r/page.htm")));
        // Given without scheme, this page redirects to /r2/page.htm, whose picture joins the two
        // of /r/page.htm.
        QVERIFY(f.loadPage(at("/go.htm")));  // redirected to /r2/page.htm
        QCOMPARE(f.session.urls().toStringList(),
                 (QStringList{at("/r/p1.jpg"), at("/p2.png"), at("/r2/p1.jpg")}));
        QVERIFY(f.runBatch());
        // The two pictures named p1.jpg come from different folders and are stored as p1.jpg and
        // p1(1).jpg.
        QCOMPARE(f.files(), (QStringList{"p1(1).jpg", "p1.jpg", "p2.png"}));

        // Returns this slot's first request for path, or an empty Request whose headers hold
        // nothing.
        const auto seen = [&](const QString& path) {
            for (qsizetype i = from; i < server.requests.size(); ++i)
                if (server.requests[i].target == path.toLatin1()) return server.requests[i];
            return HttpTestServer::Request{};
        };
        // Each picture gets the page it was found on; the redirected one gets /r2/page.htm, not
        // go.htm.
        QCOMPARE(seen("/r/p1.jpg").headers.value("referer"), "http://" + atBytes("/r/page.htm"));
        QCOMPARE(seen("/p2.png").headers.value("referer"), "http://" + atBytes("/r/page.htm"));
        QCOMPARE(seen("/r2/p1.jpg").headers.value("referer"), "http://" + atBytes("/r2/page.htm"));
        for (const char* p : {"/r/p1.jpg", "/p2.png", "/r2/p1.jpg"})
            QCOMPARE(seen(QString::fromLatin1(p)).headers.value("accept"), kAccept);
        // Page requests, the redirecting one included, carry no Referer and accept any type.
        for (const char* p : {"/r/page.htm", "/go.htm", "/r2/page.htm"}) {
            QVERIFY(!seen(QString::fromLatin1(p)).headers.contains("referer"));
            QCOMPARE(seen(QString::fromLatin1(p)).headers.value("accept"), QByteArray("*/*"));
        }

        // Entries from the list file: their own origin.
        const qsizetype listFrom = server.requests.size();
        // The list file holds one entry without scheme and one with, separated by CR LF, and
        // LoadUrlList reads it into the list. Entries without a page get the server's origin as
        // Referer.
        QVERIFY(
            writeFileBytes(UrlListFilePath(),
                           (at("/l/a.jpg") + "\r\nhttp://" + at("/l/b.jpg") + "\r\n").toLatin1()));
        LoadUrlList(f.session);
        QVERIFY(f.runBatch());
        const auto listed = server.requests.mid(listFrom);
        QCOMPARE(listed.size(), 2);
        for (const auto& r : listed) {
            QCOMPARE(r.headers.value("referer"), "http://" + atBytes("/"));
            QCOMPARE(r.headers.value("accept"), kAccept);
        }
        // No box was shown for any of it.
        QVERIFY(f.ui.messages.isEmpty());
    }

    // A picture on an http server found on an https page goes without Referer; one on the
    // https server itself gets the page.
    void noRefererFromHttpsToHttp_data() { headersSeenByServer_data(); }
    void noRefererFromHttpsToHttp() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        // The connection is given the test CA, so the TLS page can be read.
        f.inet->setCaCertificatesFile(writeTestCaFile(caDir.path()));
        const qsizetype from = server.requests.size();
        QVERIFY(f.loadPage(tls.url("/s/page.htm")));
        QCOMPARE(f.session.urls().count(), 2);
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), (QStringList{"a.jpg", "t.jpg"}));
        const auto plain = server.requests.mid(from);
        // The plain server saw only the picture linked from the https page, and without Referer.
        QCOMPARE(plain.size(), 1);
        QVERIFY(!plain[0].headers.contains("referer"));
        QCOMPARE(plain[0].headers.value("accept"), kAccept);
        // The TLS server's own picture gets the whole https page.
        QCOMPARE(tls.requestsFor("/s/t.jpg").last().headers.value("referer"),
                 tls.url("/s/page.htm").toLatin1());
    }

    // A page with a secret in its query: its own server gets the whole address, another
    // server only the page's origin, also when a picture of its own server redirects there.
    void refererToOtherOrigins_data() { headersSeenByServer_data(); }
    void refererToOtherOrigins() {
        QFETCH(int, parallel);
        HttpTestServer other;
        QVERIFY(other.listen());
        other.route("/x.jpg", HttpTestServer::ok("x"));
        other.route("/y.jpg", HttpTestServer::ok("y"));
        // The page links own.jpg, then hop.jpg, which redirects to the other server, and then a
        // picture on the other server directly.
        server.route("/q/page.htm?s=GEHEIM",
                     HttpTestServer::ok("<img src=\"own.jpg\"><img src=\"hop.jpg\"><img src=\"" +
                                        other.url("/y.jpg").toLatin1() + "\">"));
        server.route("/q/own.jpg", HttpTestServer::ok("own"));
        server.route("/q/hop.jpg", HttpTestServer::redirect(other.url("/x.jpg").toLatin1()));
        Fixture f(parallel);
        const QByteArray page = "http://" + atBytes("/q/page.htm?s=GEHEIM");
        QVERIFY(f.loadPage(QString::fromLatin1(page)));
        QVERIFY(f.runBatch());
        QCOMPARE(server.requestsFor("/q/own.jpg").last().headers.value("referer"), page);
        // After the redirect, the other server sees only the page's origin, never the secret
        // query.
        QCOMPARE(other.requestsFor("/x.jpg").last().headers.value("referer"),
                 "http://" + atBytes("/"));
        QCOMPARE(other.requestsFor("/y.jpg").last().headers.value("referer"),
                 "http://" + atBytes("/"));
    }

    // Compressed bodies are read decoded: a page's links, a picture's bytes; the size limit
    // counts decoded bytes, so a bomb ends with the size message.
    void compressedBodies_data() {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<bool>("bomb");
        QTest::addColumn<int>("parallel");
        for (const char* e : {"gzip", "deflate"}) {
            QTest::addRow("%s", e) << QByteArray(e) << false << 1;
            QTest::addRow("%s, parallel", e) << QByteArray(e) << false << 2;
            QTest::addRow("%s bomb", e) << QByteArray(e) << true << 1;
        }
        QTest::addRow("gzip bomb, parallel") << QByteArray("gzip") << true << 2;
    }
    void compressedBodies() {
        QFETCH(QByteArray, encoding);
        QFETCH(bool, bomb);
        QFETCH(int, parallel);
        // The limit is 1 MiB. The bomb rows pad the page with 8 MiB of blanks and serve 8 MiB of
        // 'x' as the picture; both compress to far below the limit, so only counting decoded bytes
        // stops them.
        constexpr qint64 kLimit = 1 << 20;
        const QByteArray picture = pattern(300000, 7);
        const QByteArray html = "<html><img src=\"zip.jpg\"></html>" +
                                QByteArray(bomb ? 8 * kLimit : 0, ' ');
        auto reply = [&](const QByteArray& body) {
            auto r = HttpTestServer::ok(encoded(body, encoding));
            // The reply's headers are replaced by Content-Encoding alone, so no Content-Type is
            // sent.
            r.headers = {{"Content-Encoding", encoding}};
            return r;
        };
        server.route("/z/page.htm", reply(html));
        server.route("/z/zip.jpg", reply(bomb ? QByteArray(8 * kLimit, 'x') : picture));
        Fixture f(parallel);
        f.inet->setMaxBodySize(kLimit);
        bool pageOk = false;
        QString pageError;
        // Keeps whether the page was read and, if not, its error text.
        QObject::connect(f.engine, &TransferEngine::pageFinished, [&](bool ok, const QString& e) {
            pageOk = ok;
            pageError = e;
        });
        QVERIFY(f.loadPage(at("/z/page.htm")));
        QCOMPARE(pageOk, !bomb);
        if (bomb) {
            QVERIFY2(pageError.contains("größer als 1 MB"), qPrintable(pageError));
            // The failed page's box is cleared and the picture appended by hand, so the batch
            // below also checks the limit on a picture.
            f.ui.messages.clear();
            f.session.urls().append(at("/z/zip.jpg"));
        } else {
            QCOMPARE(f.session.urls().toStringList(), QStringList{at("/z/zip.jpg")});
        }
        // In the bomb rows this batch must end with no file and one box about the size; otherwise
        // the picture's bytes must come out as sent.
        QVERIFY(f.runBatch());
        if (bomb) {
            QCOMPARE(f.files(), QStringList());
            QCOMPARE(f.ui.messages.size(), 1);
            QVERIFY2(f.ui.messages[0].text.contains("größer als 1 MB"),
                     qPrintable(f.ui.messages[0].text));
        } else {
            QCOMPARE(f.files(), QStringList{"zip.jpg"});
            QVERIFY(f.file("zip.jpg") == picture);
        }
    }

    // Without unnamed files the writer's hidden names tell their owner (process id and start
    // time); a batch removes those of processes no longer running (a killed run) and nothing
    // else: not a live writer's, not a name of another form, no link, no folder.
    void staleTemporaryFiles_data() { headersSeenByServer_data(); }
    void staleTemporaryFiles() {
        QFETCH(int, parallel);
        // Reads a process's start time from /proc/<pid>/stat. Fields are counted after the last
        // ')', since the command name may hold blanks and parentheses. Index 19 there is the stat
        // file's 22nd field, the start time. A process that is gone gives an empty array.
        const auto startOf = [](qint64 pid) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly)) return QByteArray();
            const QByteArray line = stat.readAll();
            return line.mid(line.lastIndexOf(')') + 2).split(' ').value(19);
        };
        Fixture f(parallel);
        const QString dir = f.downloads.path() + '/';
        // With unnamed files forbidden the writer must create a named hidden temporary file whose
        // name can be checked. The switch is static, so it is set back right after opening.
        PictureFile::setUnnamedFilesAllowed(false);
        PictureFile live;
        QVERIFY(live.open(dir + "live.jpg"));
        PictureFile::setUnnamedFilesAllowed(true);
        const QByteArray liveName = live.temporaryName().mid(live.temporaryName().lastIndexOf('/') +
                                                             1);
        // The expected start of the writer's temporary name: a fixed prefix, the process id, its
        // start time and a dash; the name ends in ".part".
        const QByteArray own = ".krallix-" +
                               QByteArray::number(QCoreApplication::applicationPid()) + '-' +
                               startOf(QCoreApplication::applicationPid()) + '-';
        QVERIFY2(liveName.startsWith(own) && liveName.endsWith(".part"), liveName);

        // Two sleep processes give real process ids: one is killed before the batch, the other
        // runs through it.
        QProcess killed, running;
        for (QProcess* p : {&killed, &running}) {
            p->start("sleep", {"30"});
            QVERIFY(p->waitForStarted());
        }
        // Names of the writer's form owned by the process that is killed below, and by the one
        // still running.
        const QByteArray dead = ".krallix-" + QByteArray::number(killed.processId()) + '-' +
                                startOf(killed.processId()) + "-k1.part";
        const QByteArray alive = ".krallix-" + QByteArray::number(running.processId()) + '-' +
                                 startOf(running.processId()) + "-r1.part";
        // A process id alone does not keep a file. The test's own id with start time 9, and the
        // running process's id with start time 1, name processes that have ended, so both files
        // go.
        const QByteArray reused =  // our id, started at another time
            ".krallix-" + QByteArray::number(QCoreApplication::applicationPid()) + "-9-x.part";
        const QByteArray otherStart = ".krallix-" + QByteArray::number(running.processId()) +
                                      "-1-o.part";
        for (const QByteArray& n :
             {dead, alive, otherStart, reused, QByteArray(".krallix-abc.part"),
              QByteArray(".krallix-1-2-x.part.jpg"), QByteArray("krallix-1-2-x.part")})
            QVERIFY(writeFileBytes(dir + n, "teil"));
        // A link and a folder with names of the right form and an id no process here holds must
        // stay: only regular files are removed.
        QVERIFY(QFile::link(dir + "krallix-1-2-x.part", dir + ".krallix-999999-1-l.part"));
        QVERIFY(QDir(dir).mkdir(".krallix-999999-1-d.part"));
        killed.kill();
        QVERIFY(killed.waitForFinished());
        // The killed process left its file; nothing removes it before the batch.
        QVERIFY(f.files().contains(dead));  // a killed program leaves its file

        server.route("/t/a.jpg", HttpTestServer::ok("a"));
        f.session.urls().append(at("/t/a.jpg"));
        QVERIFY(f.runBatch());
        running.kill();
        running.waitForFinished();
        // Left after the batch: the live writer's file, the running process's file, the names of
        // other forms, the link and the stored picture. The dead, otherStart and reused files are
        // the three that the log line counts.
        QStringList expected{QString::fromLatin1(liveName),
                             alive,
                             ".krallix-abc.part",
                             ".krallix-1-2-x.part.jpg",
                             "krallix-1-2-x.part",
                             ".krallix-999999-1-l.part",
                             "a.jpg"};
        expected.sort();
        QVERIFY2(f.files() == expected, qPrintable(f.files().join(' ')));
        QVERIFY(QFileInfo(dir + ".krallix-999999-1-d.part").isDir());
        QCOMPARE(f.session.log().lines().filter("3 verwaiste temporäre Dateien").size(), 1);
    }

    // During a batch the list file follows the list within about a second: what a kill
    // at that moment leaves holds no stored picture's entry and every new entry.
    void listFileFollowsBatch_data() { headersSeenByServer_data(); }
    void listFileFollowsBatch() {
        QFETCH(int, parallel);
        // The body comes in 40 pieces 100 ms apart, so the slow picture stays in transfer while
        // the checks below run.
        auto slow = HttpTestServer::ok(pattern(4000, 3), HttpTestServer::Body::Drip);
        slow.dripPieces = 40;
        slow.dripMs = 100;  // four seconds
        server.route("/k/slow.jpg", slow);
        server.route("/k/a.jpg", HttpTestServer::ok("a"));
        server.route("/k/b.jpg", HttpTestServer::ok("b"));
        server.route("/k/page.htm", HttpTestServer::ok("<img src=\"n1.jpg\"><img src=\"n2.jpg\">"));
        Fixture f(parallel);
        const QStringList listed{at("/k/a.jpg"), at("/k/slow.jpg"), at("/k/b.jpg")};
        QVERIFY(writeFileBytes(UrlListFilePath(), (listed.join("\r\n") + "\r\n").toLatin1()));
        LoadUrlList(f.session);
        UrlListAutoSave autoSave(f.session, 300);
        f.engine->LoadNextPicture();
        // a.jpg stored means its entry has left the list, while the slow picture is still in
        // transfer.
        QVERIFY(QTest::qWaitFor([&] { return f.files().contains("a.jpg"); }, 5000));
        QVERIFY(f.session.urls().contains(at("/k/slow.jpg")));
        // A page read meanwhile (its entries come in while the batch runs).
        ExtractPictureLinks(f.session, PageContext(),
                            "<img src=\"http://" + atBytes("/k/n1.jpg") + "\">");
        // Waits up to three seconds for the file to equal the list: without a.jpg, with the slow
        // picture and with the new entry.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList inFile = QString::fromLatin1(readFileBytes(UrlListFilePath()))
                                               .split("\r\n", Qt::SkipEmptyParts);
                return inFile == f.session.urls().toStringList();
            },
            3000));
        const QStringList inFile =
            QString::fromLatin1(readFileBytes(UrlListFilePath())).split("\r\n", Qt::SkipEmptyParts);
        QVERIFY(!inFile.contains(at("/k/a.jpg")));
        QVERIFY(inFile.contains(at("/k/slow.jpg")));
        QVERIFY(!inFile.filter("/k/n1.jpg").isEmpty());
        // The file already matched while the batch still ran, so it was not written at the batch's
        // end.
        QVERIFY(f.engine->StillExecuting());  // still in the middle of the batch
        QVERIFY(f.session.log().lines().filter("SaveUrlList").isEmpty());
        // Shuts the engine down while the slow transfer still runs.
        f.close();
    }

    // Hotlink protection lets every picture through.
    void hotlinkProtectedHost_data() { headersSeenByServer_data(); }
    void hotlinkProtectedHost() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        // Every picture request must carry the hot page as Referer; otherwise the server answers
        // 403, and a box and a missing file follow.
        QVERIFY(f.loadPage(at("/hot/page.htm")));
        QCOMPARE(f.session.urls().count(), 12);
        QVERIFY(f.runBatch());
        QVERIFY2(f.ui.messages.isEmpty(), qPrintable(f.ui.messages.value(0).text));
        QCOMPARE(f.files().size(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(f.file(QStringLiteral("h%1.jpg").arg(i)), pattern(2000, i));
    }

    // 429 and 503 with Retry-After: one wait (capped), one more request.
    void retryAfter_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("capped");
        // Rows give lanes, refusal status, Retry-After value, refusals before the server answers,
        // whether the picture is stored, requests expected and whether the wait is capped. A
        // usable value is honoured once: one wait, one more request. A second refusal fails the
        // picture, and an unusable value fails it at once. 3600 seconds is cut to the limit set
        // below.
        for (int n : {1, 3}) {
            const QByteArray p = n == 1 ? "one: " : "parallel: ";
            QTest::newRow(p + "429, then the picture")
                << n << 429 << QByteArray("0") << 1 << true << 2 << false;
            QTest::newRow(p + "503, wait capped")
                << n << 503 << QByteArray("3600") << 1 << true << 2 << true;
            QTest::newRow(p + "refused twice: honoured once")
                << n << 429 << QByteArray("0") << 2 << false << 2 << false;
            QTest::newRow(p + "no usable Retry-After")
                << n << 503 << QByteArray("bald") << 1 << false << 1 << false;
        }
    }
    void retryAfter() {
        QFETCH(int, parallel);
        QFETCH(int, status);
        QFETCH(QByteArray, after);
        QFETCH(int, refusals);
        QFETCH(bool, stored);
        QFETCH(int, requests);
        QFETCH(bool, capped);
        // Each row gets its own path, as routes and request counts on the shared server remain
        // from earlier rows.
        static int serial = 0;
        const QByteArray path = "/busy" + QByteArray::number(++serial) + ".jpg";
        auto r = HttpTestServer::ok("endlich");
        r.retryTimes = refusals;
        r.retryStatus = status;
        r.retryAfter = after;
        server.route(path, r);

        Fixture f(parallel);
        // The wait limit in ms: a capped wait lasts 0.3 s and is logged as 0,3 seconds.
        f.engine->setRetryWaitLimit(300);
        f.session.urls().append(at(QString::fromLatin1(path)));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f.runBatch());
        QCOMPARE(server.requestsFor(path).size(), requests);
        // A stored picture is named after the path without its leading slash, such as "busy1.jpg".
        QCOMPARE(f.files(), stored ? QStringList{QString::fromLatin1(path.mid(1))} : QStringList());
        QCOMPARE(f.ui.messages.size(), stored ? 0 : 1);
        // The entry leaves the list whether stored or failed.
        QVERIFY(f.session.urls().isEmpty());
        const QString waitLine =
            f.session.log().lines().filter(QStringLiteral("Der Server bittet")).value(0);
        // A wait line is logged exactly when a second request was made.
        QCOMPARE(!waitLine.isEmpty(), requests == 2);
        QCOMPARE(waitLine.contains(QStringLiteral("Krallix wartet 0,3 Sekunden")), capped);
        // The capped wait is really waited; 280 ms leaves room for timer slack.
        if (capped) QVERIFY(clock.elapsed() >= 280);
    }

    // A storm of 503 answers with "Retry-After: 86400" from one or two servers: one wait per
    // server for all its transfers, bounded for the whole batch and logged as it is done;
    // every picture asked for twice and stored, never more than n requests at once.
    void retryAfterStorm_data() {
        QTest::addColumn<int>("hosts");
        QTest::addColumn<int>("parallel");
        for (int hosts : {1, 2})
            for (int n : {1, 8}) QTest::addRow("%d host(s), %d at once", hosts, n) << hosts << n;
    }
    void retryAfterStorm() {
        QFETCH(int, hosts);
        QFETCH(int, parallel);
        // Each server refuses every picture once with "Retry-After: 86400", as set below, and
        // answers the second request.
        constexpr int kPictures = 10;  // per host
        std::vector<std::unique_ptr<HttpTestServer>> servers;
        Fixture f(parallel);
        f.engine->setRetryWaitLimit(300);
        for (int h = 0; h < hosts; ++h) {
            auto& srv = servers.emplace_back(std::make_unique<HttpTestServer>());
            QVERIFY(srv->listen());
            for (int i = 0; i < kPictures; ++i) {
                const QByteArray path = "/storm" + QByteArray::number(i) + ".jpg";
                auto r = HttpTestServer::ok(pattern(1000, i));
                r.retryTimes = 1;
                r.retryAfter = "86400";
                srv->route(path, r);
                f.session.urls().append(srv->url(QString::fromLatin1(path)));
            }
        }
        QVERIFY(f.runBatch(60000));
        QVERIFY(f.ui.messages.isEmpty());
        QCOMPARE(f.files().size(), hosts * kPictures);
        const QStringList lines = f.session.log().lines();
        // The day-long value never shows in the log; only the capped waits do.
        QVERIFY(lines.filter("86400").isEmpty());
        for (const auto& srv : servers) {
            for (int i = 0; i < kPictures; ++i)
                QCOMPARE(srv->requestsFor("/storm" + QByteArray::number(i) + ".jpg").size(), 2);
            // maxInFlight is the most requests the server had open at one time.
            QVERIFY2(srv->maxInFlight <= parallel, qPrintable(QString::number(srv->maxInFlight)));
            const double total = secondsWaitedFor(lines, srv->host());
            // One server's logged waits add up to more than zero and at most the 0.3 s limit,
            // though all ten of its pictures were refused.
            QVERIFY2(total > 0 && total <= 0.3, qPrintable(QString::number(total)));
        }
    }

    // Pictures refused again after their wait: the server's allowance is not given anew
    // for each of them, in the chain as in the batch.
    void retryAfterRefusedAgain_data() { headersSeenByServer_data(); }
    void retryAfterRefusedAgain() {
        QFETCH(int, parallel);
        constexpr int kPictures = 4;
        HttpTestServer busy;
        QVERIFY(busy.listen());
        Fixture f(parallel);
        f.engine->setRetryWaitLimit(300);
        for (int i = 0; i < kPictures; ++i) {
            const QByteArray path = "/again" + QByteArray::number(i) + ".jpg";
            auto r = HttpTestServer::ok("nie");
            // Every picture is refused twice with "Retry-After: 30", so it fails after its second
            // request.
            r.retryTimes = 2;
            r.retryAfter = "30";
            busy.route(path, r);
            f.session.urls().append(busy.url(QString::fromLatin1(path)));
        }
        QVERIFY(f.runBatch(60000));
        for (int i = 0; i < kPictures; ++i)
            QCOMPARE(busy.requestsFor("/again" + QByteArray::number(i) + ".jpg").size(), 2);
        QVERIFY(f.files().isEmpty());
        // Failed entries leave the list too.
        QVERIFY(f.session.urls().isEmpty());
        const double total = secondsWaitedFor(f.session.log().lines(), busy.host());
        // After four pictures refused again, the server's waits still add up to at most the 0.3 s
        // limit.
        QVERIFY2(total > 0 && total <= 0.3, qPrintable(QString::number(total)));
    }

    // A page answered with 503 and Retry-After is asked for once more as well.
    void retryAfterForAPage() {
        // Refused once with "0": the first request gets the refusal, and the second reads the
        // page.
        auto r = HttpTestServer::ok("<img src=\"p1.jpg\">");
        r.retryTimes = 1;
        r.retryAfter = "0";
        server.route("/busy/page.htm", r);
        Fixture f;
        QVERIFY(f.loadPage(at("/busy/page.htm")));
        QCOMPARE(server.requestsFor("/busy/page.htm").size(), 2);
        QCOMPARE(f.session.urls().toStringList(), QStringList{at("/busy/p1.jpg")});
        QVERIFY(f.ui.messages.isEmpty());
    }

    // Closing while waiting for a retry: nothing more is asked for, the entry stays.
    void cancelDuringRetryWait_data() { headersSeenByServer_data(); }
    void cancelDuringRetryWait() {
        QFETCH(int, parallel);
        static int serial = 0;
        const QByteArray path = "/wait" + QByteArray::number(++serial) + ".jpg";
        auto r = HttpTestServer::ok("x");
        r.retryTimes = 1;
        r.retryAfter = "1";
        server.route(path, r);
        Fixture f(parallel);
        f.session.urls().append(at(QString::fromLatin1(path)));
        f.engine->LoadNextPicture();
        // The wait line is logged, so the engine is now inside its Retry-After wait.
        QVERIFY(QTest::qWaitFor(
            [&] { return !f.session.log().lines().filter("Der Server bittet").isEmpty(); }, 5000));
        QVERIFY(f.engine->StillExecuting());
        // A start while the engine is busy is refused with a beep.
        f.engine->LoadNextPicture();  // busy: a beep
        QCOMPARE(f.ui.beeps, 1);
        // Ends the execution during the wait; the engine is idle afterwards.
        f.engine->InetCtrlWaitForEndOfExecution();
        QVERIFY(!f.engine->StillExecuting());
        // 1.3 s outlasts the one-second Retry-After, so a retry still pending would have been made
        // by now.
        QTest::qWait(1300);
        QCOMPARE(server.requestsFor(path).size(), 1);
        // The entry stays in the list, and nothing is stored.
        QCOMPARE(f.session.urls().toStringList(), QStringList{at(QString::fromLatin1(path))});
        QVERIFY(f.files().isEmpty());
    }

    // 50 entries, failures mixed in: every good picture stored once, every entry removed
    // once, one summary, never more than n requests at once, nothing else starts meanwhile.
    void parallelBatch_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("2") << 2;
        QTest::newRow("4") << 4;
        QTest::newRow("8") << 8;
    }
    void parallelBatch() {
        QFETCH(int, parallel);
        QStringList list;
        QStringList failing;
        // Entries with i % 5 == 3 are 404s, and those with i % 7 == 6 send 300000 bytes and reset
        // midway; the reset wins where both hold (13, 48). That makes 10 + 7 - 2 = 15 failures,
        // each answer delayed 20 ms.
        for (int i = 0; i < 50; ++i) {
            const QByteArray path = "/b/" + QByteArray::number(parallel) + "-" +
                                    QByteArray::number(i) + ".jpg";
            HttpTestServer::Reply r = HttpTestServer::ok(pattern(4000 + i, i));
            if (i % 5 == 3) r = HttpTestServer::status(404, "Not Found");
            if (i % 7 == 6)
                r = HttpTestServer::ok(pattern(300000, i), HttpTestServer::Body::ResetMidBody);
            r.delayMs = 20;
            server.route(path, r);
            list << at(QString::fromLatin1(path));
            if (i % 5 == 3 || i % 7 == 6) failing << list.last();
        }
        Fixture f(parallel);
        for (const QString& u : list) f.session.urls().append(u);
        // The shared server's count of requests open at once is reset, since earlier slots raised
        // it.
        server.maxInFlight = 0;
        int refusedStarts = 0;
        // After each picture the handler tries a new batch and a page while the batch runs; both
        // must be refused, one beep each. The lane count changed here must leave the running batch
        // alone.
        QObject::connect(f.engine, &TransferEngine::pictureFinished, [&] {
            const int beeps = f.ui.beeps;
            f.engine->setParallelDownloads(parallel == 8 ? 2 : 8);  // counts from the next batch
            f.engine->LoadNextPicture();
            f.engine->LoadUrl(at("/r/page.htm"), TransferMode::Page);
            if (f.ui.beeps == beeps + 2) ++refusedStarts;
        });
        // The summary box still belongs to the batch, so a start from it is refused as well.
        f.ui.onMessage = [&](const QString&) {
            QVERIFY(f.engine->StillExecuting());  // the summary still belongs to the batch
            f.engine->LoadNextPicture();
        };
        const qsizetype pageRequests = server.requestsFor("/r/page.htm").size();
        QVERIFY(f.runBatch());

        QVERIFY(server.maxInFlight <= parallel);
        // At least two requests were open at once, so the lanes ran side by side.
        QVERIFY2(server.maxInFlight >= 2, qPrintable(QString::number(server.maxInFlight)));
        // The refused page starts sent nothing to the server.
        QCOMPARE(server.requestsFor("/r/page.htm").size(), pageRequests);
        // All 50 finished pictures saw both starts refused.
        QCOMPARE(refusedStarts, 50);
        QCOMPARE(f.batches, 1);
        QVERIFY(f.session.urls().isEmpty());
        QStringList sortedFinished = f.finished;
        sortedFinished.sort();
        QStringList sortedList = list;
        sortedList.sort();
        // Every entry finished exactly once, failures included.
        QCOMPARE(sortedFinished, sortedList);  // each entry once
        QCOMPARE(f.files().size(), 50 - failing.size());
        for (int i = 0; i < 50; ++i) {
            const QString name = QString::number(parallel) + "-" + QString::number(i) + ".jpg";
            if (!failing.contains(list[i])) QCOMPARE(f.file(name), pattern(4000 + i, i));
        }
        QCOMPARE(f.ui.messages.size(), 1);
        const QString summary = f.ui.messages[0].text;
        QVERIFY2(
            summary.startsWith(
                QStringLiteral("%1 Bilder konnten nicht geladen werden:\n\n").arg(failing.size())),
            qPrintable(summary));
        // The summary holds the heading and an empty line (2), five failures (4 breaks between
        // them) and one break before the "... und" line. With 15 failures that line says 10 more.
        QCOMPARE(summary.count(QLatin1Char('\n')), 2 + 4 + 1);  // five of them and "... und"
        QVERIFY(summary.contains(QStringLiteral("Das Bild gibt es dort nicht (mehr) (404).")));
        QVERIFY(summary.endsWith(
            QStringLiteral("... und %1 weitere (siehe Protokoll)").arg(failing.size() - 5)));
        QCOMPARE(f.session.log().lines().filter(QStringLiteral("Bild nicht geladen: ")).size(),
                 failing.size());
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. %1 Bilder gespeichert, %2 fehlgeschlagen.")
                     .arg(50 - failing.size())
                     .arg(failing.size()));
        // 2 × 50 refused starts, one from the summary handler, and one at the batch's end.
        QCOMPARE(f.ui.beeps, 2 * 50 + 1 + 1);  // refused starts, the one in the summary, the end
    }

    // Two entries that want the same name get name and name(1), whichever finishes first.
    void sameNameEitherOrder_data() {
        QTest::addColumn<int>("firstDelay");
        QTest::addColumn<int>("secondDelay");
        QTest::addColumn<bool>("existing");
        QTest::newRow("first finishes first") << 0 << 150 << false;
        QTest::newRow("second finishes first") << 150 << 0 << false;
        QTest::newRow("name taken already") << 150 << 0 << true;
    }
    // Two entries name the same file from different folders and run in two lanes, with the delays
    // deciding which ends first. The first to end takes the free name and the other the next
    // numbered one. With bild.jpg already there they get (1) and (2), and the old file keeps its
    // content.
    void sameNameEitherOrder() {
        QFETCH(int, firstDelay);
        QFETCH(int, secondDelay);
        QFETCH(bool, existing);
        static int serial = 0;
        const QByteArray dir = "/same" + QByteArray::number(++serial);
        auto one = HttpTestServer::ok("erstes");
        one.delayMs = firstDelay;
        auto two = HttpTestServer::ok("zweites");
        two.delayMs = secondDelay;
        server.route(dir + "/1/bild.jpg", one);
        server.route(dir + "/2/bild.jpg", two);
        Fixture f(2);
        if (existing) QVERIFY(writeFileBytes(f.downloads.filePath("bild.jpg"), "alt"));
        f.session.urls().append(at(QString::fromLatin1(dir + "/1/bild.jpg")));
        f.session.urls().append(at(QString::fromLatin1(dir + "/2/bild.jpg")));
        QVERIFY(f.runBatch());
        const QString firstDone = f.finished.value(0);
        // The first finished entry is the one with the shorter delay.
        QCOMPARE(firstDone.contains(QLatin1String("/1/")), firstDelay < secondDelay);
        const QByteArray early = firstDelay < secondDelay ? "erstes" : "zweites";
        const QByteArray late = firstDelay < secondDelay ? "zweites" : "erstes";
        if (existing) {
            QCOMPARE(f.files(), (QStringList{"bild(1).jpg", "bild(2).jpg", "bild.jpg"}));
            QCOMPARE(f.file("bild.jpg"), QByteArray("alt"));
            QCOMPARE(f.file("bild(1).jpg"), early);
            QCOMPARE(f.file("bild(2).jpg"), late);
        } else {
            QCOMPARE(f.files(), (QStringList{"bild(1).jpg", "bild.jpg"}));
            QCOMPARE(f.file("bild.jpg"), early);
            QCOMPARE(f.file("bild(1).jpg"), late);
        }
    }

    // The thorough search stores the same files with one transfer at a time and with several:
    // named after the Content-Type where the address has no picture name, a web page behind
    // a picture address refused, never overwriting.
    void thoroughStoresAlike_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("2 at once") << 2;
        QTest::newRow("4 at once") << 4;
    }
    void thoroughStoresAlike() {
        QFETCH(int, parallel);
        // A reply with the given body and Content-Type.
        const auto typed = [](const QByteArray& body, const QByteArray& type) {
            auto r = HttpTestServer::ok(body);
            r.headers.append({"Content-Type", type});
            return r;
        };
        const QByteArray html = "<html><form>Anmelden</form></html>";
        const QByteArray dir = "/th" + QByteArray::number(parallel);
        // The second foto.jpg is numbered. A login page served under a picture address is refused.
        // Addresses without a picture name are named after the Content-Type ("bild.php" becomes
        // "bild.php.png", "12345" becomes "12345.webp"). A percent-encoded name is decoded to
        // "grün.gif".
        const struct {
            const char* path;
            HttpTestServer::Reply reply;
        } routes[] = {
            {"/a/foto.jpg", typed("jpeg", "image/jpeg")},
            {"/b/foto.jpg", typed("jpeg", "image/jpeg")},
            {"/login/photo.jpg", typed(html, "text/html; charset=utf-8")},
            {"/bild.php?id=7", typed("png", "image/png")},
            {"/12345", typed("webp", "image/webp")},
            {"/gr%C3%BCn.gif", typed("gif", "image/gif")},
        };
        Fixture f(parallel);
        f.session.ThoroughSearch = true;
        // Collects one line per finished entry, sorted before comparing, since lanes end in any
        // order.
        QStringList outcomes;  // "address: stored name" or "address: reason"
        QObject::connect(f.engine, &TransferEngine::pictureFinished,
                         [&](const WebAddress& address, bool stored, const QString& result) {
                             const QString& a = address.text();
                             outcomes << a.mid(a.indexOf(dir)) + ": " +
                                             (stored ? QFileInfo(result).fileName() : result);
                         });
        for (const auto& r : routes) {
            server.route(dir + r.path, r.reply);
            f.session.urls().append(at(QString::fromLatin1(dir + r.path)));
        }
        QVERIFY(f.runBatch());

        outcomes.sort();
        const QString d = QString::fromLatin1(dir);
        const QStringList expected = {
            d + "/12345: 12345.webp",       d + "/a/foto.jpg: foto.jpg",
            d + "/b/foto.jpg: foto(1).jpg", d + "/bild.php?id=7: bild.php.png",
            d + "/gr%C3%BCn.gif: grün.gif", d + "/login/photo.jpg: Die Adresse liefert kein Bild."};
        // The expected lines give /b/foto.jpg the numbered name at every lane count.
        QCOMPARE(outcomes.join(" | "), expected.join(" | "));
        QCOMPARE(f.files(), (QStringList{"12345.webp", "bild.php.png", "foto(1).jpg", "foto.jpg",
                                         "grün.gif"}));
        QCOMPARE(f.file("bild.php.png"), QByteArray("png"));
        QCOMPARE(f.file("foto(1).jpg"), QByteArray("jpeg"));
        // One box at the end, in the chain as in the batch.
        const QString refused = at(d + "/login/photo.jpg") + ": Die Adresse liefert kein Bild.";
        QCOMPARE(f.ui.messages.size(), 1);
        // The single failure is told once, in one box, with its address and reason.
        QCOMPARE(f.ui.messages[0].text, "1 Bild konnte nicht geladen werden:\n\n" + refused);
        QVERIFY(f.session.urls().isEmpty());
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 5 Bilder gespeichert, 1 fehlgeschlagen."));
    }

    // A web page behind a picture address (a login page, a wiki's page about the file) is
    // refused and reported in either search, with the chain, the batch and the preview's
    // store alike; a picture served with a wrong type is stored.
    void webPageIsNoPicture_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("preview");
        for (const bool thorough : {false, true}) {
            const char* search = thorough ? "thorough" : "normal";
            QTest::addRow("%s, one at a time", search) << 1 << thorough << false;
            QTest::addRow("%s, 3 at once", search) << 3 << thorough << false;
            QTest::addRow("%s, from the preview", search) << 1 << thorough << true;
        }
    }
    // Three web pages under picture addresses are refused: a login form typed text/html, a page
    // with leading blanks typed Text/HTML, and one typed as XHTML. A JPEG typed text/html, a PNG
    // typed octet-stream and a JPEG without type are stored, so the type alone decides neither
    // way.
    void webPageIsNoPicture() {
        QFETCH(int, parallel);
        QFETCH(bool, thorough);
        QFETCH(bool, preview);
        const auto typed = [](const QByteArray& body, const QByteArray& type) {
            auto r = HttpTestServer::ok(body);
            // An empty type leaves the reply without Content-Type.
            if (!type.isEmpty()) r.headers.append({"Content-Type", type});
            return r;
        };
        const QByteArray login = "<html><form>Anmelden</form></html>";
        const QByteArray wiki = "\n  <!DOCTYPE html>\n<html><body><img src=Name.jpg></body></html>";
        const QByteArray jpeg = testpictures::jpeg(40, 30, 0, 300);
        const QByteArray png = testpictures::png(20, 10, 200);
        static int serial = 0;
        const QByteArray dir = "/wp" + QByteArray::number(++serial);
        const struct {
            const char* path;
            HttpTestServer::Reply reply;
            bool stored;
        } routes[] = {
            {"/login/photo.jpg", typed(login, "text/html; charset=utf-8"), false},
            {"/wiki/File:Name.jpg", typed(wiki, "Text/HTML"), false},
            {"/x/page.jpg", typed(wiki, "application/xhtml+xml"), false},
            {"/typed/html.jpg", typed(jpeg, "text/html"), true},
            {"/typed/bin.png", typed(png, "application/octet-stream"), true},
            {"/typed/none.jpg", typed(jpeg, ""), true},
        };
        Fixture f(parallel);
        f.session.ThoroughSearch = thorough;
        QStringList outcomes;  // "path: stored name" or "path: reason"
        QObject::connect(f.engine, &TransferEngine::pictureFinished,
                         [&](const WebAddress& address, bool stored, const QString& result) {
                             const QString& a = address.text();
                             // Everything up to and including the directory is cut off, so lines
                             // compare with the row paths.
                             outcomes << a.mid(a.indexOf(dir) + dir.size()) + ": " +
                                             (stored ? QFileInfo(result).fileName() : result);
                         });
        for (const auto& r : routes) {
            server.route(dir + r.path, r.reply);
            f.session.urls().append(at(QString::fromLatin1(dir + r.path)));
        }
        QTemporaryDir cacheRoot;
        PreviewCache cache(cacheRoot.path());
        if (preview) {
            // The preview holds every answer already: its store hook tries them before the
            // transfers; what it refuses is left to the transfer.
            for (const auto& r : routes) {
                const QString address = at(QString::fromLatin1(dir + r.path));
                QVERIFY(writeFileBytes(cache.partPathFor(address), r.reply.body));
                const auto type = r.reply.headers.isEmpty() ? QByteArray()
                                                            : r.reply.headers.first().second;
                QVERIFY(cache.commit(address, r.reply.body.size(), type));
            }
            // The cache's store hook takes the three pictures and leaves the three web pages in
            // the list, for the batch to fetch and refuse.
            QCOMPARE(StoreCachedPictures(f.session, *f.engine, cache), 3);
            QCOMPARE(f.files().size(), 3);
            QCOMPARE(f.session.urls().count(), 3);
        }
        QVERIFY(f.runBatch());

        QStringList stored, expected;
        for (const auto& r : routes) {
            const QString path = QString::fromLatin1(r.path);
            const QString name = path.mid(path.lastIndexOf('/') + 1);
            if (r.stored) stored << name;
            // Stored from the preview or by a transfer, each picture is told the same way.
            expected << path + ": " +
                            (r.stored ? name : QStringLiteral("Die Adresse liefert kein Bild."));
        }
        stored.sort();
        outcomes.sort();
        expected.sort();
        QCOMPARE(outcomes, expected);
        QCOMPARE(f.files(), stored);
        QCOMPARE(f.file("html.jpg"), jpeg);
        QCOMPARE(f.file("bin.png"), png);
        // Reported: one summary at the end, in the chain as in the batch; each in the log.
        QCOMPARE(f.ui.messages.size(), 1);
        // The one summary names all three refused addresses.
        QVERIFY2(f.ui.messages[0].text.count(QStringLiteral("Die Adresse liefert kein Bild.")) == 3,
                 qPrintable(f.ui.messages[0].text));
        QCOMPARE(f.session.log().lines().filter("liefert kein Bild").size(), 3);
        QVERIFY(f.session.urls().isEmpty());
    }

    // Cancel (closing the window, Yes): every transfer stops, every entry not stored stays in
    // its order, no partial file, nothing more is asked for.
    void cancelKeepsWhatIsNotStored_data() {
        // The ways of stopping: ending the execution, deleting the engine through close(),
        // clearing the list, and close() from inside the summary box.
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel after ten") << "cancel";
        QTest::newRow("owner goes away after ten") << "close";
        QTest::newRow("list cleared after ten") << "clear";
        QTest::newRow("close in the summary") << "summary";
    }
    void cancelKeepsWhatIsNotStored() {
        QFETCH(QString, how);
        static int serial = 0;
        ++serial;
        QStringList list;
        // 50 entries of 200000 bytes, each delayed 30 ms; each one with i % 10 == 9 is a 404, five
        // in all, so a run to its end stores 45.
        for (int i = 0; i < 50; ++i) {
            const QByteArray path = "/c" + QByteArray::number(serial) + "/" +
                                    QByteArray::number(i) + ".jpg";
            auto r = i % 10 == 9 ? HttpTestServer::status(404, "Not Found")
                                 : HttpTestServer::ok(pattern(200000, i));
            r.delayMs = 30;
            server.route(path, r);
            list << at(QString::fromLatin1(path));
        }
        Fixture f(4);
        for (const QString& u : list) f.session.urls().append(u);
        bool acted = false;
        qsizetype startsThen = 0;
        // Counts the log lines for started transfers.
        const auto starts = [&] {
            return f.session.log().lines().filter(QStringLiteral("Lade ")).size();
        };
        // Runs once: it notes the starts so far, then stops in the way the row names. After
        // close() the engine pointer is null, which the wait below allows.
        const auto act = [&] {
            if (acted) return;
            acted = true;
            startsThen = starts();
            if (how == QLatin1String("cancel")) f.engine->InetCtrlWaitForEndOfExecution();
            if (how == QLatin1String("close") || how == QLatin1String("summary")) f.close();
            if (how == QLatin1String("clear")) f.session.urls().clear();
        };
        if (how == QLatin1String("summary"))
            f.ui.onMessage = [&](const QString&) { act(); };
        else
            QObject::connect(f.engine, &TransferEngine::pictureFinished, [&] {
                // Acts on the tenth finished picture, while other lanes are still in transfer.
                if (f.finished.size() == 10) act();
            });
        f.engine->LoadNextPicture();
        QVERIFY(QTest::qWaitFor([&] { return acted && (!f.engine || !f.engine->StillExecuting()); },
                                30000));
        QTest::qWait(200);  // nothing may happen any more

        // Closing inside the summary comes after every transfer: 45 pictures stored and the list
        // empty.
        if (how == QLatin1String("summary")) {
            QCOMPARE(f.files().size(), 45);
            QVERIFY(f.session.urls().isEmpty());
            return;
        }
        // Nothing started after the stop.
        QCOMPARE(starts(), startsThen);  // nothing new started
        const auto storedCount = [&] {
            qsizetype n = 0;
            // A finished entry counts as stored unless its place in the list is one of the 404s.
            for (const QString& done : f.finished) n += list.indexOf(done) % 10 == 9 ? 0 : 1;
            return n;
        };
        QCOMPARE(f.files().size(), storedCount());
        // Clearing the list does not stop running transfers: they still end and are counted, and
        // then the batch ends normally.
        if (how == QLatin1String("clear")) {
            // What was in transfer still arrives; nothing new starts; the batch ends.
            QVERIFY(f.session.urls().isEmpty());
            QCOMPARE(f.batches, 1);
            QVERIFY(f.finished.size() > 10);  // the transfers running at the time
            return;
        }
        // Exactly the entries whose pictures were not stored (nor failed) are left, in order.
        QStringList left = list;
        for (const QString& done : f.finished) left.removeOne(done);
        QCOMPARE(f.session.urls().toStringList(), left);
        // Cancel and close end the running transfers without a finish signal, so exactly ten
        // finished.
        QCOMPARE(f.finished.size(), 10);
        for (const QString& name : f.files())
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        QVERIFY(f.ui.messages.isEmpty());
        // Cancel and close end without batchFinished.
        QCOMPARE(f.batches, 0);
    }
};

QTEST_GUILESS_MAIN(TstParallel)
#include "tst_parallel.moc"
