// Picture requests as a browser makes them (Referer, Accept, Retry-After) and the parallel
// batch, on the real component against servers on 127.0.0.1.
#include <QDir>
#include <QtTest>

#include "downloads/urllistfile.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "transfer/inet.h"
#include "transfer/pageaddress.h"
#include "transfer/transferengine.h"
#include "util/fileutil.h"

namespace {

QByteArray pattern(qsizetype n, int seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return b;
}

const QByteArray kAccept = TransferEngine::kPictureAccept;

// The transfer machinery of one main window, with n transfers at once.
struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    QStringList finished;  // addresses, in the order their transfers were processed
    int batches = 0;

    explicit Fixture(int parallel = 1) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet->setIdleTimeout(3000);
        engine->setParallelDownloads(parallel);
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(engine, &TransferEngine::pictureFinished,
                         [this](const QString& a, bool, const QString&) { finished << a; });
    }
    ~Fixture() { close(); }
    void close() {
        if (engine) engine->Shutdown();
        delete engine;
        engine = nullptr;
        delete inet;
        inet = nullptr;
    }
    bool loadPage(const QString& url) {
        engine->LoadUrl(url, TransferMode::Page);
        return QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 15000);
    }
    bool runBatch(int ms = 30000) {
        const int before = batches;
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > before; }, ms);
    }
    QStringList files() const { return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QByteArray file(const QString& name) const { return readFileBytes(downloads.filePath(name)); }
};

}  // namespace

class TstParallel : public QObject {
    Q_OBJECT

    HttpTestServer server;
    HttpTestServer tls;
    QTemporaryDir caDir;

    QString at(const QString& path) const { return server.host() + path; }
    QByteArray atBytes(const QString& path) const { return at(path).toLatin1(); }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        QVERIFY(tls.listenTls());
        server.route("/r/page.htm", HttpTestServer::ok("<img src=\"p1.jpg\"><a href=\"/p2.png\">x</a>"));
        server.route("/go.htm", HttpTestServer::redirect("/r2/page.htm#oben"));
        server.route("/r2/page.htm", HttpTestServer::ok("<img src=\"/r2/p1.jpg\">"));
        for (const char* p : {"/r/p1.jpg", "/p2.png", "/r2/p1.jpg", "/l/a.jpg", "/l/b.jpg"})
            server.route(p, HttpTestServer::ok(pattern(500, p[2])));
        tls.route("/s/page.htm",
                  HttpTestServer::ok("<img src=\"" + server.url("/l/a.jpg").toLatin1() + "\"><img src=\"t.jpg\">"));
        tls.route("/s/t.jpg", HttpTestServer::ok("tls"));

        // A picture host with hotlink protection: 403 without its page as Referer.
        QByteArray hot = "<html>";
        for (int i = 0; i < 12; ++i) {
            const QByteArray name = "/hot/h" + QByteArray::number(i) + ".jpg";
            hot += "<img src=\"" + name + "\">";
            auto r = HttpTestServer::ok(pattern(2000, i));
            r.requireReferer = "http://" + atBytes("/hot/page.htm");
            server.route(name, r);
        }
        server.route("/hot/page.htm", HttpTestServer::ok(hot + "</html>"));
    }

    void refererFor_data() {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("referer");
        QTest::newRow("the page") << "http://h/a/b.jpg" << "http://p/x/page.htm?q=1" << "http://p/x/page.htm?q=1";
        QTest::newRow("no login, no fragment")
            << "http://h/b.jpg" << "http://ich:geheim@p/page.htm#teil" << "http://p/page.htm";
        QTest::newRow("page host alone") << "http://h/b.jpg" << "http://p" << "http://p/";
        QTest::newRow("no page: own origin") << "h:8080/a/b.jpg" << "" << "http://h:8080/";
        QTest::newRow("no page, https") << "https://h/a/b.jpg" << "" << "https://h/";
        QTest::newRow("no page, login not sent") << "ich:geheim@h/a/b.jpg" << "" << "http://h/";
        QTest::newRow("https page, http picture") << "http://h/b.jpg" << "https://p/page.htm" << "";
        QTest::newRow("http page, https picture") << "https://h/b.jpg" << "http://p/page.htm" << "http://p/page.htm";
        QTest::newRow("https to https") << "https://h/b.jpg" << "https://p/page.htm" << "https://p/page.htm";
        QTest::newRow("unusable picture") << "ftp://h/b.jpg" << "http://p/" << "";
    }
    void refererFor() {
        QFETCH(QString, picture);
        QFETCH(QString, page);
        QFETCH(QString, referer);
        QCOMPARE(RefererFor(WebAddress(picture), WebAddress(page)), referer);
    }

    void retryAfterValues_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("seconds") << QByteArray("5") << qint64(5000);
        QTest::newRow("zero") << QByteArray(" 0 ") << qint64(0);
        QTest::newRow("date ahead") << QByteArray("Sun, 13 Dec 2026 03:00:12 GMT") << qint64(12000);
        QTest::newRow("date passed") << QByteArray("Sun, 13 Dec 2026 02:00:00 GMT") << qint64(0);
        QTest::newRow("huge") << QByteArray("99999999999999") << qint64(86400000);
        QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
        QTest::newRow("words") << QByteArray("bald") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
    }
    void retryAfterValues() {
        QFETCH(QByteArray, value);
        QFETCH(qint64, ms);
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
        const qsizetype from = server.requests.size();
        Fixture f(parallel);
        QVERIFY(f.loadPage("http://" + at("/r/page.htm")));
        QVERIFY(f.loadPage(at("/go.htm")));  // redirected to /r2/page.htm
        QCOMPARE(f.session.urls().toStringList(), (QStringList{at("/r/p1.jpg"), at("/p2.png"), at("/r2/p1.jpg")}));
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), (QStringList{"p1(1).jpg", "p1.jpg", "p2.png"}));

        const auto seen = [&](const QString& path) {
            for (qsizetype i = from; i < server.requests.size(); ++i)
                if (server.requests[i].target == path.toLatin1()) return server.requests[i];
            return HttpTestServer::Request{};
        };
        QCOMPARE(seen("/r/p1.jpg").headers.value("referer"), "http://" + atBytes("/r/page.htm"));
        QCOMPARE(seen("/p2.png").headers.value("referer"), "http://" + atBytes("/r/page.htm"));
        QCOMPARE(seen("/r2/p1.jpg").headers.value("referer"), "http://" + atBytes("/r2/page.htm"));
        for (const char* p : {"/r/p1.jpg", "/p2.png", "/r2/p1.jpg"})
            QCOMPARE(seen(QString::fromLatin1(p)).headers.value("accept"), kAccept);
        for (const char* p : {"/r/page.htm", "/go.htm", "/r2/page.htm"}) {
            QVERIFY(!seen(QString::fromLatin1(p)).headers.contains("referer"));
            QCOMPARE(seen(QString::fromLatin1(p)).headers.value("accept"), QByteArray("*/*"));
        }

        // Entries from the list file: their own origin.
        const qsizetype listFrom = server.requests.size();
        QVERIFY(writeFileBytes(UrlListFilePath(), (at("/l/a.jpg") + "\r\nhttp://" + at("/l/b.jpg") + "\r\n").toLatin1()));
        LoadUrlList(f.session);
        QVERIFY(f.runBatch());
        const auto listed = server.requests.mid(listFrom);
        QCOMPARE(listed.size(), 2);
        for (const auto& r : listed) {
            QCOMPARE(r.headers.value("referer"), "http://" + atBytes("/"));
            QCOMPARE(r.headers.value("accept"), kAccept);
        }
        QVERIFY(f.ui.messages.isEmpty());
    }

    // A picture on an http server found on an https page goes without Referer; one on the
    // https server itself gets the page.
    void noRefererFromHttpsToHttp_data() { headersSeenByServer_data(); }
    void noRefererFromHttpsToHttp() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        f.inet->setCaCertificatesFile(writeTestCaFile(caDir.path()));
        const qsizetype from = server.requests.size();
        QVERIFY(f.loadPage(tls.url("/s/page.htm")));
        QCOMPARE(f.session.urls().count(), 2);
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), (QStringList{"a.jpg", "t.jpg"}));
        const auto plain = server.requests.mid(from);
        QCOMPARE(plain.size(), 1);
        QVERIFY(!plain[0].headers.contains("referer"));
        QCOMPARE(plain[0].headers.value("accept"), kAccept);
        QCOMPARE(tls.requestsFor("/s/t.jpg").last().headers.value("referer"), tls.url("/s/page.htm").toLatin1());
    }

    // Hotlink protection lets every picture through.
    void hotlinkProtectedHost_data() { headersSeenByServer_data(); }
    void hotlinkProtectedHost() {
        QFETCH(int, parallel);
        Fixture f(parallel);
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
        for (int n : {1, 3}) {
            const QByteArray p = n == 1 ? "one: " : "parallel: ";
            QTest::newRow(p + "429, then the picture") << n << 429 << QByteArray("0") << 1 << true << 2 << false;
            QTest::newRow(p + "503, wait capped") << n << 503 << QByteArray("3600") << 1 << true << 2 << true;
            QTest::newRow(p + "refused twice: honoured once") << n << 429 << QByteArray("0") << 2 << false << 2 << false;
            QTest::newRow(p + "no usable Retry-After") << n << 503 << QByteArray("bald") << 1 << false << 1 << false;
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
        static int serial = 0;
        const QByteArray path = "/busy" + QByteArray::number(++serial) + ".jpg";
        auto r = HttpTestServer::ok("endlich");
        r.retryTimes = refusals;
        r.retryStatus = status;
        r.retryAfter = after;
        server.route(path, r);

        Fixture f(parallel);
        f.engine->setRetryWaitLimit(300);
        f.session.urls().append(at(QString::fromLatin1(path)));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f.runBatch());
        QCOMPARE(server.requestsFor(path).size(), requests);
        QCOMPARE(f.files(), stored ? QStringList{QString::fromLatin1(path.mid(1))} : QStringList());
        QCOMPARE(f.ui.messages.size(), stored ? 0 : 1);
        QVERIFY(f.session.urls().isEmpty());
        const QString waitLine = f.session.log().lines().filter(QStringLiteral("Der Server bittet")).value(0);
        QCOMPARE(!waitLine.isEmpty(), requests == 2);
        QCOMPARE(waitLine.contains(QStringLiteral("wartet höchstens 0,3 Sekunden")), capped);
        if (capped) QVERIFY(clock.elapsed() >= 280);
    }

    // A page answered with 503 and Retry-After is asked for once more as well.
    void retryAfterForAPage() {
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
        QVERIFY(QTest::qWaitFor([&] { return !f.session.log().lines().filter("Der Server bittet").isEmpty(); }, 5000));
        QVERIFY(f.engine->StillExecuting());
        f.engine->LoadNextPicture();  // busy: a beep
        QCOMPARE(f.ui.beeps, 1);
        f.engine->InetCtrlWaitForEndOfExecution();
        QVERIFY(!f.engine->StillExecuting());
        QTest::qWait(1300);
        QCOMPARE(server.requestsFor(path).size(), 1);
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
        for (int i = 0; i < 50; ++i) {
            const QByteArray path = "/b/" + QByteArray::number(parallel) + "-" + QByteArray::number(i) + ".jpg";
            HttpTestServer::Reply r = HttpTestServer::ok(pattern(4000 + i, i));
            if (i % 5 == 3) r = HttpTestServer::status(404, "Not Found");
            if (i % 7 == 6) r = HttpTestServer::ok(pattern(300000, i), HttpTestServer::Body::ResetMidBody);
            r.delayMs = 20;
            server.route(path, r);
            list << at(QString::fromLatin1(path));
            if (i % 5 == 3 || i % 7 == 6) failing << list.last();
        }
        Fixture f(parallel);
        for (const QString& u : list) f.session.urls().append(u);
        server.maxInFlight = 0;
        int refusedStarts = 0;
        QObject::connect(f.engine, &TransferEngine::pictureFinished, [&] {
            const int beeps = f.ui.beeps;
            f.engine->setParallelDownloads(parallel == 8 ? 2 : 8);  // counts from the next batch
            f.engine->LoadNextPicture();
            f.engine->LoadUrl(at("/r/page.htm"), TransferMode::Page);
            if (f.ui.beeps == beeps + 2) ++refusedStarts;
        });
        f.ui.onMessage = [&](const QString&) {
            QVERIFY(f.engine->StillExecuting());  // the summary still belongs to the batch
            f.engine->LoadNextPicture();
        };
        const qsizetype pageRequests = server.requestsFor("/r/page.htm").size();
        QVERIFY(f.runBatch());

        QVERIFY(server.maxInFlight <= parallel);
        QVERIFY2(server.maxInFlight >= 2, qPrintable(QString::number(server.maxInFlight)));
        QCOMPARE(server.requestsFor("/r/page.htm").size(), pageRequests);
        QCOMPARE(refusedStarts, 50);
        QCOMPARE(f.batches, 1);
        QVERIFY(f.session.urls().isEmpty());
        QStringList sortedFinished = f.finished;
        sortedFinished.sort();
        QStringList sortedList = list;
        sortedList.sort();
        QCOMPARE(sortedFinished, sortedList);  // each entry once
        QCOMPARE(f.files().size(), 50 - failing.size());
        for (int i = 0; i < 50; ++i) {
            const QString name = QString::number(parallel) + "-" + QString::number(i) + ".jpg";
            if (!failing.contains(list[i])) QCOMPARE(f.file(name), pattern(4000 + i, i));
        }
        QCOMPARE(f.ui.messages.size(), 1);
        const QString summary = f.ui.messages[0].text;
        QVERIFY2(summary.startsWith(QStringLiteral("%1 Bilder konnten nicht geladen werden:\n\n").arg(failing.size())),
                 qPrintable(summary));
        QCOMPARE(summary.count(QLatin1Char('\n')), 2 + 4 + 1);  // five of them and "... und"
        QVERIFY(summary.contains(QStringLiteral("404: Not Found")));
        QVERIFY(summary.endsWith(QStringLiteral("... und %1 weitere (siehe Protokoll)").arg(failing.size() - 5)));
        QCOMPARE(f.session.log().lines().filter(QStringLiteral("Bild nicht geladen: ")).size(), failing.size());
        QCOMPARE(f.session.status().text(), QStringLiteral("Fertig."));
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
        const auto typed = [](const QByteArray& body, const QByteArray& type) {
            auto r = HttpTestServer::ok(body);
            r.headers.append({"Content-Type", type});
            return r;
        };
        const QByteArray html = "<html><form>Anmelden</form></html>";
        const QByteArray dir = "/th" + QByteArray::number(parallel);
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
        QStringList outcomes;  // "address: stored name" or "address: reason"
        QObject::connect(f.engine, &TransferEngine::pictureFinished,
                         [&](const QString& a, bool stored, const QString& result) {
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
        const QStringList expected = {d + "/12345: 12345.webp", d + "/a/foto.jpg: foto.jpg",
                                      d + "/b/foto.jpg: foto(1).jpg",
                                      d + "/bild.php?id=7: bild.php.png",
                                      d + "/gr%C3%BCn.gif: grün.gif",
                                      d + "/login/photo.jpg: Die Adresse liefert kein Bild."};
        QCOMPARE(outcomes.join(" | "), expected.join(" | "));
        QCOMPARE(f.files(), (QStringList{"12345.webp", "bild.php.png", "foto(1).jpg", "foto.jpg",
                                         "grün.gif"}));
        QCOMPARE(f.file("bild.php.png"), QByteArray("png"));
        QCOMPARE(f.file("foto(1).jpg"), QByteArray("jpeg"));
        // One box: the chain's for its one failure, the batch's summary.
        const QString refused = at(d + "/login/photo.jpg") + ": Die Adresse liefert kein Bild.";
        QCOMPARE(f.ui.messages.size(), 1);
        QCOMPARE(f.ui.messages[0].text,
                 parallel == 1 ? QStringLiteral("Das aktuelle Bild konnte nicht eingelesen werden."
                                                "\n\nDie Adresse liefert kein Bild.")
                               : "1 Bild konnte nicht geladen werden:\n\n" + refused);
        QVERIFY(f.session.urls().isEmpty());
        QCOMPARE(f.session.status().text(), QStringLiteral("Fertig."));
    }

    // Cancel (closing the window, Yes): every transfer stops, every entry not stored stays in
    // its order, no partial file, nothing more is asked for.
    void cancelKeepsWhatIsNotStored_data() {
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
        for (int i = 0; i < 50; ++i) {
            const QByteArray path = "/c" + QByteArray::number(serial) + "/" + QByteArray::number(i) + ".jpg";
            auto r = i % 10 == 9 ? HttpTestServer::status(404, "Not Found") : HttpTestServer::ok(pattern(200000, i));
            r.delayMs = 30;
            server.route(path, r);
            list << at(QString::fromLatin1(path));
        }
        Fixture f(4);
        for (const QString& u : list) f.session.urls().append(u);
        bool acted = false;
        qsizetype startsThen = 0;
        const auto starts = [&] { return f.session.log().lines().filter(QStringLiteral("Lade ")).size(); };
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
                if (f.finished.size() == 10) act();
            });
        f.engine->LoadNextPicture();
        QVERIFY(QTest::qWaitFor([&] { return acted && (!f.engine || !f.engine->StillExecuting()); }, 30000));
        QTest::qWait(200);  // nothing may happen any more

        if (how == QLatin1String("summary")) {
            QCOMPARE(f.files().size(), 45);
            QVERIFY(f.session.urls().isEmpty());
            return;
        }
        QCOMPARE(starts(), startsThen);  // nothing new started
        const auto storedCount = [&] {
            qsizetype n = 0;
            for (const QString& done : f.finished) n += list.indexOf(done) % 10 == 9 ? 0 : 1;
            return n;
        };
        QCOMPARE(f.files().size(), storedCount());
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
        QCOMPARE(f.finished.size(), 10);
        for (const QString& name : f.files()) QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
        QVERIFY(f.ui.messages.isEmpty());
        QCOMPARE(f.batches, 0);
    }
};

QTEST_GUILESS_MAIN(TstParallel)
#include "tst_parallel.moc"
