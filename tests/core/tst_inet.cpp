// The transfer component against real servers on 127.0.0.1: the test HTTP server and tinyproxy.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "util/textutil.h"
#include "http/ownnetwork.h"
#include "engine/failurereason.h"

namespace {

using Body = HttpTestServer::Body;

// Deterministic bytes that change from position to position, so a body that loses, repeats or
// reorders a piece fails the byte comparison. For example, i = 7 gives 7*131 + 1 = 918, kept to
// its low byte, 150.
QByteArray pattern(qsizetype n) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return b;
}

// Records one request as fetch() sees it: every state in the order emitted, and the code, text and
// StillExecuting() value read when icError arrives. It also keeps the body and the size of each
// piece read. stillExecutingAt11 starts true, so a run that never reached icError cannot pass a
// check for false. done stays false if Execute refused or neither end came before the timeout.
struct Run {
    QList<int> states;
    bool done = false;
    int code = 0;
    QString info;
    QByteArray body;
    QList<qsizetype> pieces;
    bool stillExecutingAt11 = true;
};

// Executes address and waits for its end; on 12 the body is read in pieces of 2048.
Run fetch(Inet& inet, const QString& address, int timeoutMs = 15000) {
    // The lambda writes into r by reference, so it is disconnected before r is returned; otherwise
    // a later request on the same Inet would emit into a dead local. On icResponseCompleted the
    // body is drained with GetChunk(2048) until an empty piece. On icError only the code, text and
    // busy state are kept.
    Run r;
    const auto c = QObject::connect(&inet, &Inet::StateChanged, [&](int state) {
        r.states << state;
        if (state == Inet::icResponseCompleted) {
            for (;;) {
                const QByteArray piece = inet.GetChunk(2048);
                if (piece.isEmpty()) break;
                r.pieces << piece.size();
                r.body += piece;
            }
            r.done = true;
        } else if (state == Inet::icError) {
            r.code = inet.ResponseCode();
            r.info = inet.ResponseInfo();
            r.stillExecutingAt11 = inet.StillExecuting();
            r.done = true;
        }
    });
    // If Execute refuses, nothing is awaited and done stays false. A timeout is likewise left to
    // the callers' checks on done instead of failing here.
    if (inet.Execute(address)) (void)QTest::qWaitFor([&] { return r.done; }, timeoutMs);
    QObject::disconnect(c);
    return r;
}

// Looks tinyproxy up on the search path; the proxy tests skip when it is absent instead of
// failing.
bool hasTinyproxy() {
    return !QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty();
}

}  // namespace

class TstInet : public QObject {
    Q_OBJECT

    HttpTestServer server;
    // A second server on its own port, so a redirect to it changes host.
    HttpTestServer other;  // another host for redirects
    // 6 MiB is exactly 3072 pieces of 2048. The extra 123 bytes leave a short last piece, so a
    // body whose size is not a multiple of the piece size is read.
    QByteArray big = pattern(6 * 1024 * 1024 + 123);

private slots:
    // Sets up the routes shared by all tests. The redirect chain mixes forms. /r1 gives the
    // relative "/r2" with 301, and /r2 gives the absolute address of /r3 with 303. /r3 gives
    // "final" without a slash with 307, which resolves against /r3 to /final. The credentials for
    // /secure and /login contain ':', '@', '/' and '%'. serverLogin passes them through
    // Inet::LoginPrefix and compares them in the Authorization header.
    void initTestCase() {
        QVERIFY(server.listen());
        QVERIFY(other.listen());
        server.route("/page.htm", HttpTestServer::ok("<html>hallo</html>"));
        server.route("/empty", HttpTestServer::ok(QByteArray()));
        server.route("/big", HttpTestServer::ok(big));
        server.route("/chunked", HttpTestServer::ok(pattern(50000), Body::Chunked));
        server.route("/untilclose", HttpTestServer::ok(pattern(30000), Body::UntilClose));
        auto drip = HttpTestServer::ok(pattern(20000), Body::Drip);
        // 12 pieces 50 ms apart make 11 gaps, 550 ms in all, more than the 400 ms idle timeout
        // completeResponse sets. No single gap comes near it, so the row passes only if that
        // timeout measures silence rather than total time.
        drip.dripPieces = 12;
        drip.dripMs = 50;
        server.route("/drip", drip);
        server.route("/five", HttpTestServer::ok(pattern(5000)));
        server.route("/404", HttpTestServer::status(404, "Not Found"));
        server.route("/500", HttpTestServer::status(500, "Internal Server Error"));
        server.route("/403", HttpTestServer::status(403, "Verboten"));
        server.route("/short", HttpTestServer::ok(pattern(100000), Body::ShortClose));
        server.route("/reset", HttpTestServer::ok(pattern(400000), Body::ResetMidBody));
        server.route("/chunkcut", HttpTestServer::ok(pattern(50000), Body::ChunkedTruncated));
        server.route("/chunkbad", HttpTestServer::ok(pattern(50000), Body::ChunkedMalformed));
        server.route("/noanswer", HttpTestServer::ok("x", Body::CloseNoAnswer));
        server.route("/stall", HttpTestServer::ok("x", Body::StallHeaders));
        server.route("/stallbody", HttpTestServer::ok(pattern(100000), Body::StallMidBody));
        // Redirects: relative, absolute, to another host, a loop.
        server.route("/r1", HttpTestServer::redirect("/r2", 301));
        server.route("/r2", HttpTestServer::redirect(server.url("/r3").toLatin1(), 303));
        server.route("/r3", HttpTestServer::redirect("final", 307));
        server.route("/final", HttpTestServer::ok("angekommen"));
        server.route("/loop", HttpTestServer::redirect("/loop"));
        server.route("/away", HttpTestServer::redirect(other.url("/there").toLatin1()));
        other.route("/there", HttpTestServer::ok("drüben"));
        auto secure = HttpTestServer::redirect(other.url("/there").toLatin1());
        secure.basicAuth = "name:p@ss:w/rd%";
        server.route("/secure", secure);
        auto login = HttpTestServer::ok("geschützt");
        login.basicAuth = "name:p@ss:w/rd%";
        server.route("/login", login);
        login.basicAuth = "name:geheim";
        server.route("/proxylogin", login);
    }

    // The own network: loopback, private, link-local and unspecified addresses, also inside
    // IPv6; public addresses (documentation ranges included) are not.
    void ownNetworkAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("own");
        for (const char* a :
             {"127.0.0.1", "127.8.9.10", "10.1.2.3", "172.16.0.1", "172.31.255.254", "192.168.1.1",
              "169.254.3.4", "100.64.0.1", "0.0.0.0", "::1", "::", "fc00::1", "fd12:3456::1",
              "fe80::1", "::ffff:127.0.0.1", "::ffff:192.168.0.7"})
            QTest::newRow(a) << QString::fromLatin1(a) << true;
        for (const char* a :
             {"8.8.8.8", "172.32.0.1", "172.15.255.255", "192.169.0.1", "203.0.113.7",
              "100.128.0.1", "2001:db8::1", "2a00:1450::1", "::ffff:8.8.8.8"})
            QTest::newRow(a) << QString::fromLatin1(a) << false;
    }
    void ownNetworkAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, own);
        // The same expectation holds for the address form and for the host text. An IPv6 literal
        // is put in brackets, as it appears in a web address.
        QCOMPARE(IsOwnNetworkAddress(QHostAddress(address)), own);
        QCOMPARE(LeadsToOwnNetwork(address.contains(QLatin1Char(':'))
                                       ? QLatin1Char('[') + address + QLatin1Char(']')
                                       : address),
                 own);
    }

    // A component that refuses the own network sends nothing there: an address written as
    // one, "localhost", a name the private name table points at 127.0.0.1, and a redirect
    // into it, directly and through a proxy (the test server, answering absolute addresses
    // as a proxy does, under a public-looking name). Without the refusal each is fetched.
    void refusesOwnNetwork_data() {
        // Each row blocks a path of its own, so the before and after counts of that path see only
        // this row's requests.
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("blockedPath");
        const QString port = QString::number(server.port());
        for (const bool proxy : {false, true}) {
            const char* how = proxy ? "proxy: " : "direct: ";
            QTest::newRow(QByteArray(how).append("literal").constData())
                << proxy << "http://127.0.0.1:" + port + "/own/a" << QByteArray("/own/a");
            QTest::newRow(QByteArray(how).append("localhost").constData())
                << proxy << "http://localhost:" + port + "/own/b" << QByteArray("/own/b");
            QTest::newRow(QByteArray(how).append("name table").constData())
                << proxy << "http://intern.example:" + port + "/own/c" << QByteArray("/own/c");
        }
        // Through the proxy a public-looking page may redirect into the own network; directly
        // every hop goes through the same check on the connection's address.
        QTest::newRow("proxy: redirect")
            << true << QStringLiteral("http://bilder.example/own/redirect") << QByteArray("/own/d");
    }
    void refusesOwnNetwork() {
        QFETCH(bool, proxy);
        QFETCH(QString, address);
        QFETCH(QByteArray, blockedPath);
        SetPrivateNameTable({{QStringLiteral("intern.example"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("bilder.example"), QStringLiteral("203.0.113.7")}});
        const QByteArray body = "<own>";
        for (const char* path : {"/own/a", "/own/b", "/own/c", "/own/d"})
            server.route(path, HttpTestServer::ok(body));
        // /own/redirect points at the loopback address of /own/d. The proxy row therefore starts
        // at a public-looking name, and only the redirect leads into the own network.
        server.route("/own/redirect",
                     HttpTestServer::redirect(server.url(QStringLiteral("/own/d")).toUtf8()));
        // In the proxy rows the test server itself is the named proxy, answering the absolute
        // addresses sent to it.
        const auto setUp = [&](Inet& inet) {
            if (!proxy) return;
            inet.setAccessType(Inet::icNamedProxy);
            inet.setProxy(server.host());
        };
        // The count taken before the refused fetch. It must be unchanged after that fetch, showing
        // no request arrived, and must grow by exactly one after the allowing fetch.
        const qsizetype before = server.requestsForPathOnAnyHost(blockedPath).size();
        Inet refusing;
        setUp(refusing);
        refusing.setRefuseOwnNetwork(true);
        const Run refused = fetch(refusing, address);
        QVERIFY(refused.done);
        QCOMPARE(refused.code, Inet::kErrOwnNetwork);
        QCOMPARE(refused.info, QStringLiteral("Adresse im eigenen Netz"));
        // For a picture the component's text is reported with the prefix "übersprungen: ", so a
        // refusal shows as a skipped item.
        QCOMPARE(FailureReason(refusing, FailedItem::Picture),
                 QStringLiteral("übersprungen: Adresse im eigenen Netz"));
        QCOMPARE(server.requestsForPathOnAnyHost(blockedPath).size(), before);

        Inet allowing;
        setUp(allowing);
        const Run fetched = fetch(allowing, address);
        // Read before the name table is emptied, while names still resolve as they did during the
        // fetch.
        const bool fromOwn = allowing.FromOwnNetwork();
        SetPrivateNameTable({});
        QVERIFY(fetched.done);
        QCOMPARE(fetched.body, body);
        QCOMPARE(server.requestsForPathOnAnyHost(blockedPath).size(), before + 1);
        QVERIFY(fromOwn);
    }

    // A connection kept open from an earlier request opens no new socket: the refusal holds
    // for it as well.
    void refusesKeptConnection() {
        // The refusal is switched on only after a first fetch to the same server succeeded and
        // counted as own. The unchanged count of /own/kept then shows the second request never
        // reached the server.
        server.route("/own/kept", HttpTestServer::ok("kept"));
        Inet inet;
        QCOMPARE(fetch(inet, server.url(QStringLiteral("/page.htm"))).body,
                 QByteArray("<html>hallo</html>"));
        QVERIFY(inet.FromOwnNetwork());
        inet.setRefuseOwnNetwork(true);
        const qsizetype before = server.requestsForPathOnAnyHost("/own/kept").size();
        const Run r = fetch(inet, server.url(QStringLiteral("/own/kept")));
        QCOMPARE(r.code, Inet::kErrOwnNetwork);
        QCOMPARE(server.requestsForPathOnAnyHost("/own/kept").size(), before);
    }

    // Through a proxy, a page under a name that resolves here to a public address counts as
    // from outside; the name table's loopback name and a literal loopback address do not.
    void pageOriginThroughProxy_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("own");
        QTest::newRow("public name") << "http://bilder.example/page.htm" << false;
        QTest::newRow("loopback name") << "http://intern.example/page.htm" << true;
        QTest::newRow("literal") << server.url(QStringLiteral("/page.htm")) << true;
    }
    void pageOriginThroughProxy() {
        QFETCH(QString, address);
        QFETCH(bool, own);
        SetPrivateNameTable({{QStringLiteral("intern.example"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("bilder.example"), QStringLiteral("203.0.113.7")}});
        Inet inet;
        inet.setAccessType(Inet::icNamedProxy);
        inet.setProxy(server.host());
        const Run r = fetch(inet, address);
        const bool fromOwn = inet.FromOwnNetwork();
        SetPrivateNameTable({});
        QCOMPARE(r.body, QByteArray("<html>hallo</html>"));
        QCOMPARE(fromOwn, own);
    }

    void completeResponse_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain") << "/page.htm" << QByteArray("<html>hallo</html>");
        QTest::newRow("empty body") << "/empty" << QByteArray();
        QTest::newRow("several megabytes") << "/big" << big;
        QTest::newRow("chunked") << "/chunked" << pattern(50000);
        QTest::newRow("ends with the connection") << "/untilclose" << pattern(30000);
        QTest::newRow("slow, longer than the idle timeout") << "/drip" << pattern(20000);
        QTest::newRow("redirect chain") << "/r1" << QByteArray("angekommen");
        QTest::newRow("redirect to another host") << "/away" << QByteArray("drüben");
    }
    // The address has no scheme. The 400 ms idle timeout matters only for a body that falls silent
    // for longer.
    void completeResponse() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        Inet inet;
        inet.setIdleTimeout(400);  // the slow body pauses 50 ms between pieces: fine
        const Run r = fetch(inet, server.host() + path);  // no scheme: http
        QVERIFY(r.done);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.body.size(), body.size());
        QVERIFY(r.body == body);
        for (qsizetype p : r.pieces) QVERIFY(p <= 2048);
        QCOMPARE(r.states.count(Inet::icResponseCompleted), 1);
        QCOMPARE(r.states.last(), int(Inet::icResponseCompleted));
        QVERIFY(!r.states.contains(Inet::icError));
        // The intermediate codes that can be told, in their order.
        const QList<int> expected = {Inet::icConnected, Inet::icRequesting,
                                     Inet::icReceivingResponse, Inet::icResponseReceived,
                                     Inet::icResponseCompleted};
        // Checks the expected states as a subsequence: they must appear in this order, while other
        // states may come between them or repeat.
        qsizetype at = 0;
        for (int s : r.states)
            if (at < expected.size() && s == expected[at]) ++at;
        QCOMPARE(at, expected.size());
        // Once GetChunk has returned the empty piece that ends fetch()'s loop, the component is no
        // longer busy.
        QVERIFY(!inet.StillExecuting());  // read to its end
    }

    // A negative code means any transport code from 1 to 99, for failures whose number may vary;
    // the other codes must match exactly. HTTP statuses pass through as the code, and the text is
    // matched as a substring of the component's.
    void failure_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("info");
        const QString h = server.host();
        QTest::newRow("404") << h + "/404" << 404 << "Not Found";
        QTest::newRow("500") << h + "/500" << 500 << "Internal Server Error";
        QTest::newRow("reason as sent") << h + "/403" << 403 << "Verboten";
        QTest::newRow("body shorter than announced") << h + "/short" << 18 << "vor dem Ende";
        QTest::newRow("reset in the body") << h + "/reset" << -1 << "";
        QTest::newRow("chunked, cut off") << h + "/chunkcut" << -1 << "";
        QTest::newRow("chunked, malformed") << h + "/chunkbad" << -1 << "";
        QTest::newRow("closed without answer") << h + "/noanswer" << 52 << "ohne Antwort";
        QTest::newRow("no data at all") << h + "/stall" << 28 << "Zeitüberschreitung";
        QTest::newRow("body stalls") << h + "/stallbody" << 28 << "Zeitüberschreitung";
        QTest::newRow("connection refused")
            << QStringLiteral("127.0.0.1:%1/x").arg(closedPort()) << 7 << "Keine Verbindung";
        QTest::newRow("redirect loop") << h + "/loop" << 47 << "Zu viele Weiterleitungen";
        QTest::newRow("unsupported scheme")
            << "ftp://127.0.0.1/x" << 1 << "Nicht unterstütztes Protokoll";
        QTest::newRow("no host") << "http:///x" << 3 << "Ungültige Adresse";
        QTest::newRow("empty address") << "" << 3 << "Ungültige Adresse";
    }
    // A 300 ms idle timeout makes the stalling rows end quickly. Every failure must end with
    // exactly one icError and no completion. The component must no longer be busy when the error
    // is emitted, and no body bytes may be collected or left to read.
    void failure() {
        QFETCH(QString, address);
        QFETCH(int, code);
        QFETCH(QString, info);
        Inet inet;
        inet.setIdleTimeout(300);
        const Run r = fetch(inet, address);
        QVERIFY(r.done);
        QCOMPARE(r.states.count(Inet::icError), 1);
        QCOMPARE(r.states.last(), int(Inet::icError));
        QVERIFY(!r.states.contains(Inet::icResponseCompleted));
        QVERIFY(!r.stillExecutingAt11);
        if (code >= 0)
            QCOMPARE(r.code, code);
        else
            QVERIFY(r.code > 0 && r.code < 100);  // a transport error, whichever libcurl names
        QVERIFY2(r.info.contains(info), qPrintable(r.info));
        QVERIFY(!r.info.isEmpty());
        // Nothing of a failed body is handed out.
        QVERIFY(r.body.isEmpty());
        QVERIFY(inet.GetChunk(2048).isEmpty());
        QVERIFY(!inet.StillExecuting());
    }

    // An address the component cannot use is still accepted by Execute. The failure arrives later
    // as a signal, and until then StillExecuting reports true.
    void refusedAddressEndsLater() {
        Inet inet;
        QList<int> states;
        connect(&inet, &Inet::StateChanged, this, [&](int s) { states << s; });
        QVERIFY(inet.Execute(QStringLiteral("gopher://127.0.0.1/")));
        QVERIFY(states.isEmpty());  // never inside Execute
        QVERIFY(inet.StillExecuting());
        QTRY_COMPARE(states, QList<int>{Inet::icError});
        QVERIFY(!inet.StillExecuting());
    }

    // 5000 bytes come as 2048 + 2048 + 904, then an empty piece. StillExecuting stays true even
    // after the last 904 bytes are read and turns false only with the empty read, so the end is
    // learned from the empty piece.
    void piecesOf2048() {
        Inet inet;
        QList<qsizetype> sizes;
        QList<bool> busy;
        bool done = false;
        connect(&inet, &Inet::StateChanged, this, [&](int s) {
            if (s != Inet::icResponseCompleted) return;
            for (;;) {
                const QByteArray p = inet.GetChunk(2048);
                busy << inet.StillExecuting();
                sizes << p.size();
                if (p.isEmpty()) break;
            }
            done = true;
        });
        inet.Execute(server.url(QStringLiteral("/five")));
        QTRY_VERIFY(done);
        QCOMPARE(sizes, (QList<qsizetype>{2048, 2048, 904, 0}));
        QCOMPARE(busy, (QList<bool>{true, true, true, false}));
    }

    // The stalled request keeps the component busy, so a second Execute is refused. Waiting until
    // the server has seen /stall makes Cancel end a request already on the wire. Cancel emits
    // neither icError nor icResponseCompleted, which is checked after 100 ms so queued signals
    // would have arrived.
    void busyAndCancel() {
        Inet inet;
        inet.setIdleTimeout(60000);
        QList<int> states;
        connect(&inet, &Inet::StateChanged, this, [&](int s) { states << s; });
        QVERIFY(inet.Execute(server.host() + "/stall"));
        QVERIFY(!inet.Execute(server.host() + "/page.htm"));  // one request at a time
        QTRY_VERIFY(server.requestsFor("/stall").size() >= 1);
        inet.Cancel();
        QVERIFY(!inet.StillExecuting());
        inet.Cancel();  // harmless when idle
        QTest::qWait(100);
        QVERIFY(!states.contains(Inet::icError));
        QVERIFY(!states.contains(Inet::icResponseCompleted));
        // The component is usable again.
        const Run r = fetch(inet, server.host() + "/page.htm");
        QCOMPARE(r.body, QByteArray("<html>hallo</html>"));
    }

    // Cancel runs inside the completion handler, after one piece of the 5000 bytes was read
    // without error. The read after Cancel returns nothing. InetError tests false without an error
    // and true with one, as the checks after the wait rely on.
    void cancelWhileReading() {
        Inet inet;
        InetError first, after;
        bool done = false;
        connect(&inet, &Inet::StateChanged, this, [&](int s) {
            if (s != Inet::icResponseCompleted) return;
            inet.GetChunk(2048, &first);
            inet.Cancel();
            const QByteArray rest = inet.GetChunk(2048, &after);
            QVERIFY(rest.isEmpty());
            done = true;
        });
        inet.Execute(server.host() + "/five");
        QTRY_VERIFY(done);
        QVERIFY(!first);
        QVERIFY(after);  // the body is gone: an error, not an empty (complete) read
        QVERIFY(!after.description.isEmpty());
    }

    // The login prefix answers a server's 401 and stays with its host after a redirect.
    void serverLogin() {
        // LoginPrefix is put in front of the whole address. Only the last request for /login is
        // checked, as the one that got through. Its Authorization header must hold the name and
        // password exactly, Base64 encoded.
        Inet inet;
        const QString prefix = Inet::LoginPrefix(QStringLiteral("name"),
                                                 QStringLiteral("p@ss:w/rd%"));
        const qsizetype loginBefore = server.requestsFor("/login").size();
        const Run ok = fetch(inet, prefix + server.url(QStringLiteral("/login")));
        QCOMPARE(ok.body, QByteArray("geschützt"));
        const auto logins = server.requestsFor("/login").mid(loginBefore);
        QVERIFY(logins.size() >= 1);
        QCOMPARE(logins.last().headers.value("authorization"),
                 "Basic " + QByteArray("name:p@ss:w/rd%").toBase64());

        // /secure needs the login and redirects to the other server. That server gets exactly one
        // request and no Authorization header, so the login does not follow a change of host.
        const qsizetype secureBefore = server.requestsFor("/secure").size();
        const qsizetype thereBefore = other.requestsFor("/there").size();
        const Run moved = fetch(inet, prefix + server.host() + "/secure");
        QCOMPARE(moved.body, QByteArray("drüben"));
        QVERIFY(server.requestsFor("/secure").size() > secureBefore);
        const auto there = other.requestsFor("/there").mid(thereBefore);
        QCOMPARE(there.size(), 1);
        QVERIFY(!there.first().headers.contains("authorization"));

        // Without the login the server's 401 is the failure.
        const Run denied = fetch(inet, server.host() + "/login");
        QCOMPARE(denied.code, 401);
        QVERIFY(denied.body.isEmpty());
    }

    // The test CA file is written into a temporary directory, and only the component given that
    // file accepts the server. The refused handshake leaves the server without any request for
    // /bild.jpg. The error text passes if it names the certificate or TLS.
    void https() {
        HttpTestServer tls;
        QVERIFY(tls.listenTls());
        tls.route("/bild.jpg", HttpTestServer::ok("sicher"));
        tls.route("/down", HttpTestServer::redirect(server.url("/page.htm").toLatin1()));
        QTemporaryDir dir;
        const QString ca = writeTestCaFile(dir.path());

        Inet strict;  // the system's certificates only: the test certificate is not trusted
        const Run refused = fetch(strict, tls.url("/bild.jpg"));
        QCOMPARE(refused.states.last(), int(Inet::icError));
        QVERIFY2(refused.info.contains("Zertifikat") || refused.info.contains("TLS"),
                 qPrintable(refused.info));
        QVERIFY(tls.requestsFor("/bild.jpg").isEmpty());

        Inet trusting;
        trusting.setCaCertificatesFile(ca);
        const Run ok = fetch(trusting, tls.url("/bild.jpg"));
        QCOMPARE(ok.body, QByteArray("sicher"));

        // Never from https to http.
        const qsizetype before = server.requestsFor("/page.htm").size();
        // /down redirects from https to the plain server. The error text must mention https, and
        // the plain server sees no request.
        const Run down = fetch(trusting, tls.url("/down"));
        QCOMPARE(down.states.last(), int(Inet::icError));
        QVERIFY2(down.info.contains("https"), qPrintable(down.info));
        QCOMPARE(server.requestsFor("/page.htm").size(), before);
    }

    // http_proxy points at a closed port, so the page arrives only if direct access ignores the
    // variable. The variable is unset right after the fetch, before the check.
    void proxyIgnoredFromEnvironmentWhenDirect() {
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closedPort()).toLatin1());
        Inet inet;
        const Run r = fetch(inet, server.host() + "/page.htm");
        qunsetenv("http_proxy");
        QCOMPARE(r.body, QByteArray("<html>hallo</html>"));
    }

    // What a request may carry beyond the defaults: another User-Agent and further header
    // lines; a line that would break the request apart or names Host is left out. Without
    // them the request carries the program's own User-Agent and nothing more.
    void requestExtras() {
        // The first fetch checks the defaults: the User-Agent built from AppVersionStr and no
        // extra line. Among the extras, "Host: anderer" is dropped and Host keeps the server's own
        // value. The line holding a CRLF is dropped whole, so neither X-Zwei nor X-Drei arrive.
        // "X-Vier" arrives with the tab trimmed from its value. The receive rate limit is set
        // without changing the body that arrives.
        Inet inet;
        QVERIFY(fetch(inet, server.host() + "/page.htm").code == 0);
        QCOMPARE(server.requests.last().headers.value("user-agent"),
                 "Krallix/" + AppVersionStr(1).toUtf8());
        QVERIFY(!server.requests.last().headers.contains("x-eins"));
        inet.setUserAgent("Sammler/2.0");
        inet.setExtraHeaders(
            {"X-Eins: 1", "Host: anderer", "X-Zwei: a\r\nX-Drei: b", ": leer", "X-Vier:\tvier"});
        inet.setMaxReceiveRate(1024 * 1024);
        const Run r = fetch(inet, server.host() + "/page.htm");
        QCOMPARE(r.body, QByteArray("<html>hallo</html>"));
        const auto& headers = server.requests.last().headers;
        QCOMPARE(headers.value("user-agent"), QByteArray("Sammler/2.0"));
        QCOMPARE(headers.value("x-eins"), QByteArray("1"));
        QCOMPARE(headers.value("x-vier"), QByteArray("vier"));
        QCOMPARE(headers.value("host"), server.host().toUtf8());
        QVERIFY(!headers.contains("x-zwei") && !headers.contains("x-drei"));
    }

    // proxyLogin decides whether tinyproxy demands a login. An empty password means setProxyLogin
    // is never called, which is the "login missing" row. A code of 0 means the page must arrive.
    void proxy_data() {
        QTest::addColumn<bool>("proxyLogin");
        QTest::addColumn<QString>("password");  // given to setProxyLogin; empty: none
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("code");
        QTest::newRow("without login") << false << QString() << false << 0;
        QTest::newRow("with login") << true << "geheim" << false << 0;
        QTest::newRow("wrong password") << true << "falsch" << false << 407;
        QTest::newRow("login missing") << true << QString() << false << 407;
        QTest::newRow("https, with login") << true << "geheim" << true << 0;
        QTest::newRow("https, wrong password") << true << "falsch" << true << 407;
    }
    // The TLS server is created in every row but listens only in the https rows. There the
    // component reaches it through the proxy and trusts it through the test CA file. target is
    // whichever server the address names, and its count before the fetch isolates this row's
    // requests.
    void proxy() {
        if (!hasTinyproxy()) QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        QFETCH(bool, proxyLogin);
        QFETCH(QString, password);
        QFETCH(bool, https);
        QFETCH(int, code);
        TinyProxy proxy(proxyLogin ? QStringLiteral("proxyuser") : QString(),
                        QStringLiteral("geheim"));
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        HttpTestServer tls;
        QTemporaryDir dir;
        Inet inet;
        inet.setAccessType(Inet::icNamedProxy);
        inet.setProxy(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
        if (!password.isEmpty()) inet.setProxyLogin(QStringLiteral("proxyuser"), password);
        QString address = server.host() + "/page.htm";
        if (https) {
            QVERIFY(tls.listenTls());
            tls.route("/page.htm", HttpTestServer::ok("<html>hallo</html>"));
            inet.setCaCertificatesFile(writeTestCaFile(dir.path()));
            address = tls.url("/page.htm");
        }
        HttpTestServer& target = https ? tls : server;
        const qsizetype before = target.requestsFor("/page.htm").size();
        const Run r = fetch(inet, address);
        QVERIFY(r.done);
        if (code == 0) {
            QCOMPARE(r.body, QByteArray("<html>hallo</html>"));
            const auto seen = target.requestsFor("/page.htm").mid(before);
            QCOMPARE(seen.size(), 1);
            // Via is checked only for plain http, because an https request passes through the
            // proxy as a tunnel whose inner headers the proxy does not change.
            if (!https) QVERIFY(seen.first().headers.value("via").contains("tinyproxy"));
            // Neither the server's nor the proxy's login header may reach the web server.
            QVERIFY(!seen.first().headers.contains("authorization"));
            QVERIFY(!seen.first().headers.contains("proxy-authorization"));
        } else {
            // tinyproxy answers a wrong password with 401 instead of 407.
            QVERIFY2(r.code == code || r.code == 401, qPrintable(QString::number(r.code)));
            QVERIFY(r.body.isEmpty());
            // A failed proxy login leaves the target server without a request.
            QCOMPARE(target.requestsFor("/page.htm").size(), before);
        }
    }

    // The proxy's login never goes to a web server: a server's 401 is a failure, and the
    // server never sees the proxy's password. A login in the address is the server's own.
    void proxyLoginStaysWithTheProxy() {
        // The proxy and /proxylogin share the same name and password, so a 401 from the server
        // shows the proxy's credentials were not forwarded. The same credentials given through
        // LoginPrefix, as the server's own login, then get the page.
        if (!hasTinyproxy()) QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        TinyProxy proxy(QStringLiteral("name"), QStringLiteral("geheim"));
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        Inet inet;
        inet.setAccessType(Inet::icNamedProxy);
        inet.setProxy(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
        inet.setProxyLogin(QStringLiteral("name"), QStringLiteral("geheim"));
        const qsizetype before = server.requestsFor("/proxylogin").size();
        const Run denied = fetch(inet, server.host() + "/proxylogin");
        QCOMPARE(denied.code, 401);
        QCOMPARE(denied.info, QStringLiteral("Unauthorized"));
        QVERIFY(denied.body.isEmpty());
        // No request that reached the server carries either login header.
        for (const auto& r : server.requestsFor("/proxylogin").mid(before)) {
            QVERIFY(!r.headers.contains("authorization"));
            QVERIFY(!r.headers.contains("proxy-authorization"));
        }
        const Run ok = fetch(inet,
                             Inet::LoginPrefix(QStringLiteral("name"), QStringLiteral("geheim")) +
                                 server.host() + "/proxylogin");
        QCOMPARE(ok.body, QByteArray("geschützt"));
    }
};

QTEST_GUILESS_MAIN(TstInet)
#include "tst_inet.moc"
