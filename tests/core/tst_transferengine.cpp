// The transfer engine on the real component against servers on 127.0.0.1.
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "util/fileutil.h"
#include "downloads/urllistfile.h"
#include "support/httptestserver.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "http/ownnetwork.h"
#include "engine/transferengine.h"

#if !defined(__has_feature)
#define __has_feature(x) 0
#endif

namespace {

using Body = HttpTestServer::Body;

QByteArray pattern(qsizetype n, int seed = 0) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return b;
}

const QString kPageFailed = QStringLiteral("Die Seite konnte nicht eingelesen werden.\n\n");
const QString kPictureFailed = QStringLiteral(
    "Das aktuelle Bild konnte nicht eingelesen werden.\n\n");

// One main window's worth of transfer machinery, without the window.
struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    QStringList statuses;
    int batches = 0;

    Fixture() {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet->setIdleTimeout(3000);
        QObject::connect(&session.status(), &StatusLine::textChanged,
                         [this](const QString& t) { statuses << t; });
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
    }
    ~Fixture() {
        delete engine;
        delete inet;
    }
    // The owner goes away: what the main window does when it closes.
    void close() {
        engine->Shutdown();
        delete engine;
        engine = nullptr;
        delete inet;
        inet = nullptr;
    }
    bool waitIdle(int ms = 15000) {
        return QTest::qWaitFor([this] { return !engine || !engine->StillExecuting(); }, ms);
    }
    bool runBatch(int ms = 30000) {
        const int before = batches;
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > before; }, ms);
    }
    QStringList files() const { return QDir(downloads.path()).entryList(QDir::Files, QDir::Name); }
    QByteArray file(const QString& name) const { return readFileBytes(downloads.filePath(name)); }
    QString debugCopy() const { return env.dataFolder() + QStringLiteral("debug.htm"); }
    QStringList messageTexts() const {
        QStringList out;
        for (const auto& m : ui.messages) out << m.text;
        return out;
    }
};

// A gzip-encoded body, and what it holds: a picture is stored decoded.
const QByteArray kGzipBody(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\x4b\x4f\x2d\x48\x4c\xce"
    "\x2e\xb1\xd1\x07\xf3\x6c\x88\x14\x03\x00\xb3\x1c\x70\x1e\x3c\x00\x00\x00",
    40);
const QByteArray kGzipDecoded = QByteArray("<html>gepackt</html>").repeated(3);

// Caps the address space of this process for a while (not under AddressSanitizer, whose
// shadow memory needs far more): a large allocation then fails as it would on a small system.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(qint64 headroom) {
#if !defined(__SANITIZE_ADDRESS__) && !__has_feature(address_sanitizer)
        getrlimit(RLIMIT_AS, &m_saved);
        QFile f(QStringLiteral("/proc/self/statm"));
        if (!f.open(QIODevice::ReadOnly)) return;
        const qint64 size = f.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
        rlimit l = m_saved;
        l.rlim_cur = static_cast<rlim_t>(size + headroom);
        m_active = setrlimit(RLIMIT_AS, &l) == 0;
#else
        Q_UNUSED(headroom);
#endif
    }
    ~AddressSpaceLimit() {
        if (m_active) setrlimit(RLIMIT_AS, &m_saved);
    }

private:
    rlimit m_saved{};
    bool m_active = false;
};

bool hasTinyproxy() {
    return !QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty();
}

}  // namespace

class TstTransferEngine : public QObject {
    Q_OBJECT

    HttpTestServer server;
    QByteArray page =
        "<html><img src=\"x.gif\"><a href='/p/big.jpg'>b</a><img src=\"http://elsewhere/y.png\">"
        "<a href=\"page2.html\">no picture</a></html>";
    QByteArray big = pattern(5 * 1024 * 1024 + 7, 3);

    QString at(const QString& path) const { return server.host() + path; }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/a/b/page.htm", HttpTestServer::ok(page));
        server.route("/empty", HttpTestServer::ok(QByteArray()));
        server.route("/404.htm", HttpTestServer::status(404, "Not Found"));
        server.route("/reset.htm", HttpTestServer::ok(pattern(300000), Body::ResetMidBody));
        server.route("/stall.htm", HttpTestServer::ok("x", Body::StallHeaders));
        for (const char* name : {"/a.jpg", "/b.jpg", "/c.jpg", "/d.jpg", "/e.jpg"})
            server.route(name, HttpTestServer::ok(pattern(3000, name[1])));
        server.route("/big.jpg", HttpTestServer::ok(big));
        server.route("/chunked.jpg", HttpTestServer::ok(pattern(70000, 5), Body::Chunked));
        server.route("/missing.jpg", HttpTestServer::status(404, "Not Found"));
        server.route("/cut.jpg", HttpTestServer::ok(pattern(300000), Body::ResetMidBody));
        server.route("/chunkcut.jpg", HttpTestServer::ok(pattern(70000), Body::ChunkedTruncated));
        server.route("/stall.jpg", HttpTestServer::ok(pattern(100000), Body::StallMidBody));
        server.route("/pic.php?id=3", HttpTestServer::ok("php"));
        server.route("/empty.jpg", HttpTestServer::ok(QByteArray()));
        server.route("/moved.jpg", HttpTestServer::redirect("/x/real.jpg"));
        server.route("/x/real.jpg", HttpTestServer::ok("echt"));
        server.route("/slow.jpg", [] {
            auto r = HttpTestServer::ok(pattern(4000, 9), Body::Drip);
            r.dripPieces = 4;
            r.dripMs = 30;
            return r;
        }());
        // Hostile answers.
        server.route("/h/endless", HttpTestServer::ok(pattern(64 * 1024, 1), Body::Endless));
        server.route("/h/endless-chunked",
                     HttpTestServer::ok(pattern(64 * 1024, 2), Body::EndlessChunked));
        auto falseLength = HttpTestServer::ok(pattern(100000, 3), Body::FalseLength);
        falseLength.announcedLength = 1000000000;
        server.route("/h/false-length", falseLength);
        server.route("/h/cut-close", HttpTestServer::ok(pattern(400000), Body::ShortClose));
        server.route("/h/cut-reset", HttpTestServer::ok(pattern(400000), Body::ResetMidBody));
        server.route("/h/chunk-cut", HttpTestServer::ok(pattern(70000), Body::ChunkedTruncated));
        server.route("/h/chunk-bad", HttpTestServer::ok(pattern(70000), Body::ChunkedMalformed));
        auto bigHeader = HttpTestServer::ok("x");
        bigHeader.headers.append(qMakePair(QByteArray("X-Pad"), QByteArray(1024 * 1024, 'a')));
        server.route("/h/big-header", bigHeader);
        auto drip = HttpTestServer::ok("0123456789", Body::Drip);
        drip.dripPieces = 10;
        drip.dripMs = 2000;  // half a byte a second
        server.route("/h/drip", drip);
        server.route("/h/loop", HttpTestServer::redirect("/h/loop"));
        auto login = HttpTestServer::ok("nur mit Anmeldung");
        login.basicAuth = "name:geheim";
        server.route("/h/login", login);
        for (const char* ext : {".htm", ".jpg"}) {
            server.route(QByteArray("/stall") + ext, HttpTestServer::ok("x", Body::StallHeaders));
            server.route(QByteArray("/h/loop") + ext, HttpTestServer::redirect("/h/loop"));
            server.route(QByteArray("/h/login") + ext, login);
            server.route(QByteArray("/f/403") + ext, HttpTestServer::status(403, "Forbidden"));
            server.route(QByteArray("/f/404") + ext, HttpTestServer::status(404, "Not Found"));
            server.route(QByteArray("/f/500") + ext,
                         HttpTestServer::status(500, "Internal Server Error"));
        }
        auto gzip = HttpTestServer::ok(kGzipBody);
        gzip.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        server.route("/h/gzip", gzip);

        // Names a hostile page may bring (the path as curl sends it may keep or decode %2e).
        const auto typed = [](const QByteArray& body, const QByteArray& type) {
            HttpTestServer::Reply r = HttpTestServer::ok(body);
            if (!type.isEmpty()) r.headers.append(qMakePair(QByteArray("Content-Type"), type));
            return r;
        };
        for (const char* path : {"/n/%2eprofile", "/n/%2Eprofile", "/n/.profile"})
            server.route(path, typed("dot", ""));
        server.route("/n/..hidden.jpg", typed("dots", "image/jpeg"));
        server.route("/n/photo.jpg?ct=image/png", typed("query", "image/png"));
        server.route("/n/" + QByteArray(300, 'a') + ".jpg", typed("long", "image/jpeg"));

        QByteArray many = "<html>";
        for (int i = 0; i < 200; ++i) many += "<img src=\"m" + QByteArray::number(i) + ".jpg\">";
        server.route("/many.htm", HttpTestServer::ok(many + "</html>"));
    }

    void stateTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Kein zu berichtender Status.";
        QTest::newRow("1") << 1 << "Suche die IP-Adresse des Hosts.";
        QTest::newRow("2") << 2 << "IP-Adresse des Hosts gefunden.";
        QTest::newRow("3") << 3 << "Baue Verbindung mit Host auf.";
        QTest::newRow("4") << 4 << "Verbindung mit Host aufgebaut.";
        QTest::newRow("5") << 5 << "Sende Anforderung an Host.";
        QTest::newRow("6") << 6 << "Anforderung erfolgreich gesendet.";
        QTest::newRow("7") << 7 << "Rufe Antwort vom Host ab.";
        QTest::newRow("8") << 8 << "Antwort vom Host abgerufen.";
        QTest::newRow("9") << 9 << "Beende Verbindung mit Host.";
        QTest::newRow("10") << 10 << "Verbindung mit dem Host beendet.";
        QTest::newRow("11") << 11 << "Fehler bei der Kommunikation mit dem Host.";
        QTest::newRow("12") << 12 << "Anforderung beendet, alle Daten empfangen.";
        QTest::newRow("13") << 13 << "Unbekannt: 13";
        QTest::newRow("-1") << -1 << "Unbekannt: -1";
        QTest::newRow("32767") << 32767 << "Unbekannt: 32767";
    }
    void stateTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(TransferEngine::InetCtrlStateInfoStr(code), text);
    }

    void otherStatesChangeNothing() {
        Fixture f;
        f.session.urls().append(at("/a.jpg"));
        f.session.status().setText(QStringLiteral("vorher"));
        for (int code = 0; code <= 12; ++code)
            f.engine->InetCtrl_StateChanged(code);  // no transfer of ours
        QCOMPARE(f.session.status().text(), QStringLiteral("vorher"));
        QCOMPARE(f.session.urls().count(), 1);
        QVERIFY(f.ui.messages.isEmpty());
        QCOMPARE(f.ui.beeps, 0);
    }

    void pageTransfer() {
        Fixture f;
        f.engine->LoadUrl(QStringLiteral("http://") + at("/a/b/page.htm"), TransferMode::Page);
        QCOMPARE(f.session.TransferMode, 0);
        QCOMPARE(f.engine->lastPage().baseHost, server.host());
        QCOMPARE(f.engine->lastPage().baseFolder, QStringLiteral("/a/b/"));
        QCOMPARE(f.session.status().text(), QStringLiteral("Lade ") + at("/a/b/page.htm"));
        QVERIFY(f.engine->StillExecuting());
        QVERIFY(f.waitIdle());
        QCOMPARE(f.session.urls().toStringList(),
                 (QStringList{at("/a/b/x.gif"), at("/p/big.jpg"),
                              QStringLiteral("http://elsewhere/y.png")}));
        QCOMPARE(readFileBytes(f.debugCopy()), page);
        QCOMPARE(f.statuses.mid(1),
                 (QStringList{QStringLiteral("Verbindung beendet"),
                              QStringLiteral("Seite wird nach Bildern durchsucht"),
                              QStringLiteral("Alle Bildverweise notiert")}));
        QVERIFY(f.ui.messages.isEmpty());
        QCOMPARE(f.ui.beeps, 0);
    }

    void pageAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        const QString h = server.host();
        QTest::newRow("folders") << "http://" + h + "/a/b/page.htm" << h << "/a/b/"
                                 << h + "/a/b/page.htm";
        QTest::newRow("capitals") << "HTTP://" + h + "/a/page.htm" << h << "/a/"
                                  << h + "/a/page.htm";
        QTest::newRow("host and slash") << h + "/" << h << "/" << h + "/";
        QTest::newRow("host only") << h << h << "/" << h;
        QTest::newRow("second http:// stays")
            << h + "/go.htm?to=http://x/y" << h << "/" << h + "/go.htm?to=http://x/y";
        QTest::newRow("login name alone stays") << "http://ich@" + h + "/a/page.htm" << h << "/a/"
                                                << "ich@" + h + "/a/page.htm";
        QTest::newRow("https keeps its scheme") << "https://" + h + "/a/page.htm"
                                                << "https://" + h << "/a/"
                                                << "https://" + h + "/a/page.htm";
    }
    void pageAddress() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        Fixture f;
        f.engine->LoadUrl(url, TransferMode::Page);
        QCOMPARE(f.engine->lastPage().baseHost, host);
        QCOMPARE(f.engine->lastPage().baseFolder, folder);
        QCOMPARE(f.session.status().text(), QStringLiteral("Lade ") + shown);
        QCOMPARE(f.inet->AccessType(), int(Inet::icDirect));
        QCOMPARE(f.inet->Proxy(), QString());
        QCOMPARE(f.inet->RemotePort(), 80);
        QVERIFY(f.waitIdle());
    }

    // The login goes to the proxy only, and the password is never shown or logged.
    void loginNeverShown() {
        Fixture f;
        const quint16 closed = closedPort();
        f.options.setSettings({true, QStringLiteral("127.0.0.1"), QString::number(closed), true,
                               QStringLiteral("ich"), QStringLiteral("Geheim#1")});
        f.session.urls().append(at("/a.jpg"));
        f.engine->LoadUrl(QStringLiteral("http://") + at("/a/page.htm"), TransferMode::Page);
        QCOMPARE(f.inet->AccessType(), int(Inet::icNamedProxy));
        QCOMPARE(f.inet->Proxy(), QStringLiteral("127.0.0.1:%1").arg(closed));
        QCOMPARE(f.engine->lastPage().baseHost, server.host());  // without the login
        QCOMPARE(f.session.status().text(), QStringLiteral("Lade ich:***@") + at("/a/page.htm"));
        QVERIFY(f.waitIdle());
        QVERIFY(f.runBatch());
        QCOMPARE(f.ui.messages.size(), 2);  // the proxy cannot be reached
        QStringList seen = f.statuses + f.session.log().lines() + f.messageTexts();
        seen << QString::fromUtf8(readFileBytes(f.debugCopy()));
        for (const QString& s : seen) QVERIFY2(!s.contains(QLatin1String("Geheim")), qPrintable(s));
        QVERIFY(f.statuses.contains(QStringLiteral("Lade ich:***@") + at("/a.jpg")));

        // Proxy off, login on: no login at all.
        Fixture g;
        g.options.setSettings({false, QStringLiteral("127.0.0.1"), QString::number(closed), true,
                               QStringLiteral("ich"), QStringLiteral("Geheim#1")});
        const qsizetype before = server.requestsFor("/a/b/page.htm").size();
        g.engine->LoadUrl(at("/a/b/page.htm"), TransferMode::Page);
        QCOMPARE(g.inet->AccessType(), int(Inet::icDirect));
        QCOMPARE(g.inet->Proxy(), QString());
        QCOMPARE(g.session.status().text(), QStringLiteral("Lade ") + at("/a/b/page.htm"));
        QVERIFY(g.waitIdle());
        const auto requests = server.requestsFor("/a/b/page.htm").mid(before);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().headers.contains("authorization"));
    }

    // A login written into the page address opens that page and the pictures of the same
    // origin while the engine lives; it is never shown, logged or kept in the list.
    void loginInPageAddress() {
        HttpTestServer other;
        QVERIFY(other.listen());
        other.route("/y.png", HttpTestServer::ok("fremd"));
        const QByteArray html = "<img src=\"a.jpg\"><a href=\"/l/b.jpg\">b</a><img src=\"" +
                                other.url("/y.png").toLatin1() + "\">";
        for (const auto& [path, body] :
             {std::pair{"/l/page.htm", html}, {"/l/a.jpg", "A"}, {"/l/b.jpg", "B"}}) {
            auto r = HttpTestServer::ok(body);
            r.basicAuth = "bob:geheim7";
            server.route(path, r);
        }
        Fixture f;
        f.engine->LoadUrl(QStringLiteral("http://bob:geheim7@") + at("/l/page.htm"),
                          TransferMode::Page);
        QCOMPARE(f.session.status().text(), QStringLiteral("Lade bob:***@") + at("/l/page.htm"));
        QCOMPARE(f.engine->lastPage().baseHost, server.host());
        QVERIFY(f.waitIdle());
        QCOMPARE(f.session.urls().toStringList(),
                 (QStringList{at("/l/a.jpg"), at("/l/b.jpg"), other.url("/y.png")}));
        QVERIFY(SaveUrlList(f.session));
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), (QStringList{"a.jpg", "b.jpg", "y.png"}));
        QCOMPARE(f.file("b.jpg"), QByteArray("B"));
        QVERIFY(!other.requestsFor("/y.png").first().headers.contains("authorization"));
        QStringList seen = f.statuses + f.session.log().lines() + f.messageTexts();
        seen << QString::fromUtf8(readFileBytes(f.debugCopy()))
             << QString::fromUtf8(readFileBytes(UrlListFilePath()));
        for (const QString& s : seen)
            QVERIFY2(!s.contains(QLatin1String("geheim7")), qPrintable(s));
        QVERIFY(readFileBytes(UrlListFilePath()).contains(at("/l/a.jpg").toLatin1()));

        // Another run does not know it.
        Fixture g;
        g.session.urls().append(at("/l/a.jpg"));
        QVERIFY(g.runBatch());
        QCOMPARE(g.messageTexts(),
                 QStringList{
                     kPictureFailed +
                     "Das Bild verlangt eine Anmeldung – Benutzername und Kennwort in der Adresse "
                     "angeben (name:kennwort@server/…)."});
    }

    void pageFailure_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        QTest::newRow("HTTP error")
            << at("/404.htm") << "Die Seite gibt es dort nicht (mehr) (404).";
        QTest::newRow("reset in the body") << at("/reset.htm") << "";
        QTest::newRow("no data") << at("/stall.htm")
                                 << "Der Server antwortet nicht oder zu "
                                    "langsam (Zeitüberschreitung)";
        QTest::newRow("refused address")
            << "ftp://127.0.0.1/x"
            << "Krallix holt nur Adressen mit http:// oder https://, nicht „ftp://127.0.0.1/x“.";
    }
    void pageFailure() {
        QFETCH(QString, url);
        QFETCH(QString, error);
        Fixture f;
        f.inet->setIdleTimeout(300);
        f.session.urls().append(QStringLiteral("vorher.jpg"));
        writeFileBytes(f.debugCopy(), "alte Kopie");
        f.engine->LoadUrl(url, TransferMode::Page);
        QVERIFY(f.waitIdle());
        QCOMPARE(f.ui.messages.size(), 1);
        QCOMPARE(f.ui.messages[0].icon, UserInterface::Icon::Critical);
        QVERIFY2(f.ui.messages[0].text.startsWith(kPageFailed + error),
                 qPrintable(f.ui.messages[0].text));
        // The debug copy holds the error text; the list is as it was.
        QCOMPARE(QString::fromUtf8(readFileBytes(f.debugCopy())),
                 f.ui.messages[0].text.mid(kPageFailed.size()));
        QCOMPARE(f.session.urls().toStringList(), QStringList{QStringLiteral("vorher.jpg")});
        QCOMPARE(f.ui.beeps, 1);
        // The status line tells the connection's end, then the reason stays there.
        QVERIFY(f.statuses.contains(QStringLiteral("Verbindung beendet")));
        QCOMPARE(f.session.status().text(),
                 "Seite nicht eingelesen: " + f.ui.messages[0].text.mid(kPageFailed.size()));
        QVERIFY(!f.ui.messages[0].text.contains(QLatin1String("<html>")));
    }

    // What the box says after a failed page or picture: one German sentence for each kind of
    // failure, never libcurl's English text nor a bare number.
    void failureSentence_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QString>("sentence");
        const QString refused = QStringLiteral("127.0.0.1:%1/").arg(closedPort());
        const QString unknown = QStringLiteral(
            "Der Server „nirgends.example“ wurde nicht gefunden "
            "– die Adresse und die Internetverbindung prüfen.");
        const QString timeout = QStringLiteral(
            "Der Server antwortet nicht oder zu langsam "
            "(Zeitüberschreitung) – später noch einmal "
            "versuchen.");
        const QString fault = QStringLiteral(
            "Der Server hat einen Fehler (500) – später noch "
            "einmal versuchen.");
        for (const bool picture : {false, true}) {
            const char* const kind = picture ? "picture" : "page";
            const QString ext = picture ? QStringLiteral(".jpg") : QStringLiteral(".htm");
            const QString the = picture ? QStringLiteral("das Bild") : QStringLiteral("die Seite");
            const QString The = picture ? QStringLiteral("Das Bild") : QStringLiteral("Die Seite");
            const auto row = [kind](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", kind, name);
            };
            row("refused") << refused + "x" + ext << picture
                           << "Der Server antwortet nicht (Verbindung abgelehnt).";
            row("unknown host") << "http://nirgends.example/x" + ext << picture << unknown;
            row("time-out") << at("/stall" + ext) << picture << timeout;
            row("401") << at("/h/login" + ext) << picture
                       << The +
                              " verlangt eine Anmeldung – Benutzername und Kennwort in der "
                              "Adresse angeben (name:kennwort@server/…).";
            row("401, wrong login") << "name:falsch@" + at("/h/login" + ext) << picture
                                    << "Die Anmeldung wurde abgelehnt (401) – Benutzername und "
                                       "Kennwort in der Adresse prüfen.";
            row("403") << at("/f/403" + ext) << picture
                       << "Der Server verweigert den Zugriff auf " + the + " (403).";
            row("404") << at("/f/404" + ext) << picture
                       << The + " gibt es dort nicht (mehr) (404).";
            row("500") << at("/f/500" + ext) << picture << fault;
            row("not an address") << "Katzen und Hunde" + ext << picture
                                  << "Das ist keine Internet-Adresse: „Katzen und Hunde" + ext +
                                         "“.";
            row("not an address, with a login")
                << "http://name:geheim@Katzen und Hunde/x" + ext << picture
                << "Das ist keine Internet-Adresse: „http://name:***@Katzen und Hunde/x" + ext +
                       "“.";
            row("too many redirects") << at("/h/loop" + ext) << picture
                                      << The +
                                             " wird zu oft weitergeleitet (mehr als 10 "
                                             "Weiterleitungen) – vermutlich eine Schleife auf "
                                             "dem Server.";
        }
    }
    void failureSentence() {
        QFETCH(QString, address);
        QFETCH(bool, picture);
        QFETCH(QString, sentence);
        SetPrivateNameTable({{QStringLiteral("nirgends.example"), QString()}});
        const auto forget = qScopeGuard([] { SetPrivateNameTable({}); });
        Fixture f;
        if (address.contains(QLatin1String("stall"))) f.inet->setIdleTimeout(300);
        if (picture) {
            f.session.urls().append(address);
            QVERIFY(f.runBatch());
        } else {
            f.engine->LoadUrl(address, TransferMode::Page);
            QVERIFY(f.waitIdle());
        }
        QCOMPARE(f.messageTexts(),
                 QStringList{(picture ? kPictureFailed : kPageFailed) + sentence});
    }

    // A page that gave no picture, or only pictures below the skip minimum: the status line
    // and the log say which option may find them, as fits what the page held; nothing
    // changes when the page gave pictures or the fitting option is on.
    void pageHint_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<int>("minimum");   // the skip minimum's sides; 0: skip off
        QTest::addColumn<QString>("hint");  // empty: none, the status as before
        const QString scripts = QStringLiteral(
            "die Seite baut ihren Inhalt mit JavaScript auf: „Seiten mit JavaScript darstellen“ "
            "in den Optionen einschalten.");
        const QString lazy = QStringLiteral(
            "die Seite lädt ihre Bilder nachträglich (Lazy-Load, srcset): „Gründliche "
            "Bildersuche (srcset, Lazy-Load, CSS)“ in den Optionen einschalten.");
        const QString none = QStringLiteral("Keine Bilder gefunden – ");
        const QByteArray shell =
            "<html><head><script src=\"/app.js\"></script></head>"
            "<body><div id=\"root\"></div><script>start()</script></body>"
            "</html>";
        const QByteArray lazyPage =
            "<html><body><h1>Galerie</h1><img data-src=\"a.jpg\" "
            "class=\"lazyload\"><img loading=\"lazy\" "
            "data-lazy-src=\"b.jpg\"></body></html>";
        const QByteArray small =
            "<body><p>Kleine</p><img src=\"a.jpg\" width=\"40\" "
            "height=\"30\" srcset=\"a-gross.jpg 2x\"></body>";
        QTest::newRow("script shell") << shell << false << 0 << none + scripts;
        QTest::newRow("lazy attributes") << lazyPage << false << 0 << none + lazy;
        QTest::newRow("srcset only")
            << QByteArray("<body><p>x</p><img srcset=\"a.jpg 1x, b.jpg 2x\"></body>") << false << 0
            << none + lazy;
        QTest::newRow("lazy, thorough search on") << lazyPage << true << 0 << QString();
        QTest::newRow("pictures found")
            << QByteArray(shell).replace("<div", "<img src=a.jpg><div") << false << 0 << QString();
        QTest::newRow("only small pictures")
            << small << false << 100 << "Nur Bilder unter der Mindestgröße gefunden – " + lazy;
        QTest::newRow("small pictures, skip off") << small << false << 0 << QString();
        QTest::newRow("small pictures, a larger one")
            << QByteArray(small).replace("</body>", "<img src=b.jpg width=400 height=300></body>")
            << false << 100 << QString();
        QTest::newRow("plain text page")
            << QByteArray("<html><body><p>Nur Text</p></body></html>") << false << 0 << QString();
    }
    void pageHint() {
        QFETCH(QByteArray, html);
        QFETCH(bool, thorough);
        QFETCH(int, minimum);
        QFETCH(QString, hint);
        const QByteArray path = "/hint/" + QByteArray(QTest::currentDataTag()).toPercentEncoding();
        server.route(path, HttpTestServer::ok(html));
        Fixture f;
        f.session.ThoroughSearch = thorough;
        SkipSettings skip;
        skip.small = minimum > 0;
        skip.minWidth = skip.minHeight = qMax(1, minimum);
        f.engine->setSkipSettings(skip);
        QStringList hints;
        QObject::connect(f.engine, &TransferEngine::pageHint,
                         [&](const QString& h) { hints << h; });
        f.engine->LoadUrl(at(QString::fromLatin1(path)), TransferMode::Page);
        QVERIFY(f.waitIdle());
        QVERIFY(f.ui.messages.isEmpty());
        QCOMPARE(f.session.status().text(),
                 hint.isEmpty() ? QStringLiteral("Alle Bildverweise notiert") : hint);
        QCOMPARE(hints, hint.isEmpty() ? QStringList() : QStringList{hint});
        const QString logged = f.session.log().lines().join('\n');
        QVERIFY2(hint.isEmpty() ? !logged.contains(QStringLiteral(" gefunden – "))
                                : logged.contains(hint),
                 qPrintable(logged));
    }

    void emptyBodies() {
        Fixture f;
        writeFileBytes(f.debugCopy(), "alte Kopie");
        f.engine->LoadUrl(at("/empty"), TransferMode::Page);
        QVERIFY(f.waitIdle());
        QVERIFY(QFileInfo::exists(f.debugCopy()));
        QCOMPARE(QFileInfo(f.debugCopy()).size(), 0);
        QCOMPARE(f.session.status().text(), QStringLiteral("Alle Bildverweise notiert"));
        QVERIFY(f.session.urls().isEmpty());

        f.session.urls().append(at("/empty.jpg"));
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), QStringList{QStringLiteral("empty.jpg")});
        QCOMPARE(QFileInfo(f.downloads.filePath(QStringLiteral("empty.jpg"))).size(), 0);
        QVERIFY(f.ui.messages.isEmpty());
    }

    void emptyListEndsAtOnce() {
        Fixture f;
        const qsizetype before = server.requests.size();
        f.engine->LoadNextPicture();
        QCOMPARE(f.session.status().text(), QStringLiteral("Fertig."));
        QCOMPARE(f.ui.beeps, 1);
        QCOMPARE(f.batches, 1);
        QCOMPARE(server.requests.size(), before);
    }

    // A batch with failures in the middle runs to its end; only complete bodies are stored.
    void batch() {
        Fixture f;
        f.inet->setIdleTimeout(400);
        const QStringList list = {at("/a.jpg"),        at("/missing.jpg"),
                                  at("/big.jpg"),      at("/cut.jpg"),
                                  at("/chunked.jpg"),  at("/stall.jpg"),
                                  at("/a.jpg"),        at("/chunkcut.jpg"),
                                  at("/pic.php?id=3"), "http://" + at("/moved.jpg"),
                                  at("/slow.jpg")};
        for (const QString& u : list) f.session.urls().append(u);
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), (QStringList{"a(1).jpg", "a.jpg", "big.jpg", "chunked.jpg", "moved.jpg",
                                         "pic.php?id=3", "slow.jpg"}));
        QCOMPARE(f.file("a.jpg"), pattern(3000, 'a'));
        QCOMPARE(f.file("a(1).jpg"), pattern(3000, 'a'));
        QVERIFY(f.file("big.jpg") == big);
        QCOMPARE(f.file("chunked.jpg"), pattern(70000, 5));
        QCOMPARE(f.file("moved.jpg"), QByteArray("echt"));
        QCOMPARE(f.file("pic.php?id=3"), QByteArray("php"));
        QCOMPARE(f.file("slow.jpg"), pattern(4000, 9));

        // The four failures are logged as they come and told in one box at the end.
        const QStringList texts = f.messageTexts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].startsWith(QStringLiteral("4 Bilder konnten nicht geladen werden:\n\n") +
                                     at("/missing.jpg") +
                                     ": Das Bild gibt es dort nicht (mehr) (404).\n"),
                 qPrintable(texts[0]));
        const QStringList failed = f.session.log().lines().filter("Bild nicht geladen: ");
        QCOMPARE(failed.size(), 4);
        QVERIFY2(failed[2].contains(QStringLiteral("Zeitüberschreitung")),
                 qPrintable(failed.join("|")));
        QVERIFY(f.session.urls().isEmpty());
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 7 Bilder gespeichert, 4 fehlgeschlagen."));
        QCOMPARE(f.ui.beeps, 4 + 1);
        QCOMPARE(f.session.CurrentPictureName, QStringLiteral("slow.jpg"));
        // One log line per picture, in list order.
        QStringList loads;
        for (int i = 0; i < f.session.log().count(); ++i)
            if (f.session.log().text(i).startsWith(QLatin1String("Lade ")))
                loads << f.session.log().text(i).mid(5);
        QCOMPARE(loads, list);
    }

    // A picture's name is visible (no leading dot), comes from the path, not the query, and
    // fits the file system (extension and number kept), in both searches and with one or
    // several transfers at once.
    void hostileNames_data() {
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<int>("parallel");
        QTest::addColumn<QStringList>("files");
        for (int parallel : {1, 4}) {
            QTest::addRow("normal search, %d at once", parallel)
                << false << parallel
                << QStringList{"%2eprofile",
                               "__hidden.jpg",
                               "_profile",
                               QString(248, 'a') + "(1).jpg",
                               QString(251, 'a') + ".jpg",
                               "photo.jpg?ct=image_png"};
            QTest::addRow("thorough search, %d at once", parallel)
                << true << parallel
                << QStringList{"__hidden.jpg", "_profile", QString(207, 'a') + "(1).jpg",
                               QString(207, 'a') + ".jpg", "photo.jpg"};
        }
    }
    void hostileNames() {
        QFETCH(bool, thorough);
        QFETCH(int, parallel);
        QFETCH(QStringList, files);
        Fixture f;
        f.session.ThoroughSearch = thorough;
        f.engine->setParallelDownloads(parallel);
        const QString a300 = QString(300, 'a');
        QStringList entries{at("/n/..hidden.jpg"), at("/n/photo.jpg?ct=image/png"),
                            at("/n/" + a300 + ".jpg"), at("/n/" + a300 + ".jpg")};
        entries << (thorough ? at("/n/%2eprofile") : at("/n/.profile"));
        if (!thorough) entries << at("/n/%2eprofile");
        for (const QString& e : entries) f.session.urls().append(e);
        QVERIFY(f.runBatch());
        QStringList stored = QDir(f.downloads.path()).entryList(QDir::Files | QDir::Hidden);
        stored.sort();
        files.sort();
        QCOMPARE(stored, files);
        QCOMPARE(f.messageTexts(), QStringList());
        QCOMPARE(f.file(thorough ? "photo.jpg" : "photo.jpg?ct=image_png"), QByteArray("query"));
        QCOMPARE(f.file("_profile"), QByteArray("dot"));
    }

    void notStored_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("a file in place of the folder") << "file";
        QTest::newRow("disk full") << "full";
        QTest::newRow("no permission") << "readonly";
    }
    void notStored() {
        QFETCH(QString, how);
        Fixture f;
        QString folder = f.downloads.path();
        if (how == QLatin1String("missing")) folder += QStringLiteral("/fehlt");
        if (how == QLatin1String("file")) {
            folder += QStringLiteral("/datei");
            QVERIFY(writeFileBytes(folder, "x"));
        }
        if (how == QLatin1String("readonly")) {
            if (geteuid() == 0) QSKIP("root may write everywhere");
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        }
        f.session.setDownloadFolder(AddBackslash(folder));
        f.session.urls().append(at("/big.jpg"));
        f.session.urls().append(at("/b.jpg"));
        rlimit saved{};
        if (how == QLatin1String("full")) {
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        const bool ended = f.runBatch();
        if (how == QLatin1String("full")) setrlimit(RLIMIT_FSIZE, &saved);
        if (how == QLatin1String("readonly"))
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(ended);
        // The chain went on; both failures in one box at the end, each with its reason.
        const QStringList texts = f.messageTexts();
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts[0].startsWith(QStringLiteral("2 Bilder konnten nicht geladen werden:\n\n")),
                 qPrintable(texts[0]));
        const QStringList failed = f.session.log().lines().filter("Bild nicht gespeichert: ");
        QCOMPARE(failed.size(), 2);
        for (const QString& line : failed)
            QVERIFY2(!line.endsWith(QLatin1String(".jpg: ")), qPrintable(line));  // a reason
        QVERIFY(f.session.urls().isEmpty());
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 0 Bilder gespeichert, 2 fehlgeschlagen."));
        QVERIFY(!QFileInfo::exists(folder + "/big.jpg"));  // nothing partial is left
        QVERIFY(!QFileInfo::exists(folder + "/b.jpg"));
    }

    // The entry in transfer is the one removed when it ends, wherever it is by then.
    void editedList_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("whileReading");  // else: right after the transfer started
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("left");
        for (bool reading : {true, false}) {
            const char* when = reading ? "while reading" : "while fetching";
            QTest::addRow("%s: entry in transfer removed", when)
                << "remove-current" << reading << QStringList{"a.jpg", "b.jpg", "c.jpg"}
                << QStringList{};
            QTest::addRow("%s: next entry removed", when)
                << "remove-next" << reading << QStringList{"a.jpg", "c.jpg"} << QStringList{};
            QTest::addRow("%s: list cleared", when)
                << "clear" << reading << QStringList{"a.jpg"} << QStringList{};
            QTest::addRow("%s: entry appended", when)
                << "append" << reading << QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}
                << QStringList{};
            QTest::addRow("%s: entry in transfer moved to the end", when)
                << "move-current" << reading << QStringList{"a(1).jpg", "a.jpg", "b.jpg", "c.jpg"}
                << QStringList{};
        }
    }
    void editedList() {
        QFETCH(QString, edit);
        QFETCH(bool, whileReading);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, left);
        Fixture f;
        for (const char* p : {"/a.jpg", "/b.jpg", "/c.jpg"})
            f.session.urls().append(at(QString::fromLatin1(p)));
        bool edited = false;
        auto doEdit = [&] {
            edited = true;
            UrlListe& l = f.session.urls();
            if (edit == QLatin1String("remove-current")) l.removeAt(0);
            if (edit == QLatin1String("remove-next")) l.removeAt(1);
            if (edit == QLatin1String("clear")) l.clear();
            if (edit == QLatin1String("append")) l.append(at("/d.jpg"));
            if (edit == QLatin1String("move-current")) {
                l.removeAt(0);
                l.append(at("/a.jpg"));
            }
        };
        if (whileReading) {
            f.ui.onProcessEvents = [&] {
                if (!edited && f.session.TransferMode == 1 && f.engine->StillExecuting() &&
                    !f.inet->StillExecuting())
                    doEdit();  // inside the reading loop of the first picture
            };
        }
        const int before = f.batches;
        f.engine->LoadNextPicture();
        if (!whileReading) doEdit();
        QVERIFY(QTest::qWaitFor([&] { return f.batches > before; }, 20000));
        QVERIFY(edited);
        QCOMPARE(f.files(), stored);
        QCOMPARE(f.session.urls().toStringList(), left);
        QVERIFY(f.ui.messages.isEmpty());
    }

    // While a transfer runs or is processed, no second one starts.
    void oneTransferAtATime() {
        Fixture f;
        f.session.urls().append(at("/a.jpg"));
        f.session.urls().append(at("/b.jpg"));
        const qsizetype pageRequests = server.requestsFor("/a/b/page.htm").size();
        int refusedInLoop = 0;
        f.ui.onProcessEvents = [&] {
            if (f.engine->StillExecuting() && !f.inet->StillExecuting()) {
                const int beeps = f.ui.beeps;
                f.engine->LoadUrl(at("/a/b/page.htm"), TransferMode::Page);
                f.engine->LoadNextPicture();
                if (f.ui.beeps == beeps + 2) ++refusedInLoop;
            }
        };
        f.engine->LoadNextPicture();
        f.engine->LoadUrl(at("/a/b/page.htm"), TransferMode::Page);  // busy: a beep
        QCOMPARE(f.ui.beeps, 1);
        QVERIFY(f.waitIdle(20000));
        QTRY_COMPARE(f.batches, 1);
        QVERIFY(refusedInLoop >= 2);
        QCOMPARE(server.requestsFor("/a/b/page.htm").size(), pageRequests);
        QCOMPARE(f.files(), (QStringList{"a.jpg", "b.jpg"}));
    }

    void waitWhenIdle() {
        Fixture f;
        f.engine->InetCtrlWaitForEndOfExecution();
        QCOMPARE(f.ui.processEventsCalls, 1);
    }

    // Closing the program while a transfer completes: the close request runs inside the
    // engine's event processing, cancels, waits, and the owner goes away.
    void closeDuringCompletion_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("reading loop") << "reading";
        QTest::newRow("failure message") << "message";
        QTest::newRow("page scan") << "scan";
        QTest::newRow("while fetching") << "fetching";
    }
    void closeDuringCompletion() {
        QFETCH(QString, where);
        Fixture f;
        // A single picture's failure is told at once, in the middle of its completion.
        const QStringList list = {at("/missing.jpg")};
        const QStringList readingList = {at("/a.jpg"), at("/b.jpg")};
        for (const QString& u : where == QLatin1String("message") ? list : readingList)
            f.session.urls().append(u);
        bool closed = false;
        auto closeNow = [&] {
            if (closed) return;
            closed = true;
            f.close();
        };
        if (where == QLatin1String("reading")) {
            f.ui.onProcessEvents = [&] {
                if (!closed && f.engine->StillExecuting() && !f.inet->StillExecuting()) closeNow();
            };
        } else if (where == QLatin1String("message")) {
            f.ui.onMessage = [&](const QString&) { closeNow(); };
        } else if (where == QLatin1String("scan")) {
            f.ui.onProcessEvents = [&] {
                if (!closed && !f.session.dropTargetEnabled()) closeNow();
            };
        }
        const qsizetype before = server.requests.size();
        if (where == QLatin1String("scan"))
            f.engine->LoadUrl(at("/many.htm"), TransferMode::Page);
        else
            f.engine->LoadNextPicture();
        if (where == QLatin1String("fetching")) closeNow();
        QVERIFY(QTest::qWaitFor([&] { return closed; }, 15000));
        QTest::qWait(200);  // nothing may happen any more
        if (where != QLatin1String("scan")) {
            // No entry lost; nothing half-done stored; nothing new requested.
            QCOMPARE(f.session.urls().toStringList(),
                     where == QLatin1String("message") ? list : readingList);
            QVERIFY(f.files().isEmpty());
            QVERIFY(server.requests.size() <= before + 1);
        }
        QVERIFY(f.ui.messages.size() <= 1);
    }

    // Shutdown alone: the engine stays, but nothing starts any more.
    void nothingStartsAfterShutdown() {
        Fixture f;
        f.session.urls().append(at("/a.jpg"));
        f.engine->Shutdown();
        const qsizetype before = server.requests.size();
        f.engine->LoadNextPicture();
        f.engine->LoadUrl(at("/a/b/page.htm"), TransferMode::Page);
        QTest::qWait(100);
        QCOMPARE(server.requests.size(), before);
        QCOMPARE(f.session.urls().count(), 1);
    }

    // A hostile server: every answer ends (or is stopped) with its message, memory stays
    // bounded, and no partial file is left in the download folder.
    void hostileServer_data() {
        QTest::addColumn<bool>("isPage");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");  // the start of the one message; empty: none
        QTest::addColumn<QStringList>("stored");
        const QString pageFailed = kPageFailed;
        const QString tooLarge = QStringLiteral("Die Antwort des Servers ist größer als 4 MB");
        const QString cut = kPictureFailed +
                            QStringLiteral(
                                "Die Verbindung zum Server brach mitten in der Übertragung ab");
        QTest::newRow("endless body, page")
            << true << "/h/endless" << pageFailed + tooLarge << QStringList{};
        QTest::newRow("endless chunked body, page")
            << true << "/h/endless-chunked" << pageFailed + tooLarge << QStringList{};
        QTest::newRow("endless body, picture: cancelled")
            << false << "/h/endless" << QString() << QStringList{};
        QTest::newRow("endless chunked body, picture: cancelled")
            << false << "/h/endless-chunked" << QString() << QStringList{};
        // A page announced larger than a page may be is refused at once.
        QTest::newRow("false Content-Length, page")
            << true << "/h/false-length" << pageFailed + tooLarge << QStringList{};
        QTest::newRow("false Content-Length, picture")
            << false << "/h/false-length" << cut << QStringList{};
        QTest::newRow("cut off, connection closed")
            << false << "/h/cut-close" << cut << QStringList{};
        QTest::newRow("cut off, connection reset")
            << false << "/h/cut-reset" << kPictureFailed << QStringList{};
        QTest::newRow("chunked, cut off")
            << false << "/h/chunk-cut" << kPictureFailed << QStringList{};
        QTest::newRow("chunked, malformed")
            << false << "/h/chunk-bad" << kPictureFailed << QStringList{};
        QTest::newRow("1 MB header") << true << "/h/big-header"
                                     << pageFailed + QStringLiteral(
                                                         "Die Kopfzeilen der Antwort des "
                                                         "Servers sind zu groß")
                                     << QStringList{};
        QTest::newRow("slow drip") << false << "/h/drip"
                                   << kPictureFailed + QStringLiteral(
                                                           "Der Server antwortet nicht oder "
                                                           "zu langsam (Zeitüberschreitung)")
                                   << QStringList{};
        QTest::newRow("redirect loop")
            << false << "/h/loop"
            << kPictureFailed + QStringLiteral("Das Bild wird zu oft weitergeleitet")
            << QStringList{};
        QTest::newRow("401 behind a proxy with a login")
            << false << "/h/login"
            << kPictureFailed + QStringLiteral("Das Bild verlangt eine Anmeldung") << QStringList{};
        QTest::newRow("gzip-encoded body, stored decoded")
            << false << "/h/gzip" << QString() << QStringList{"gzip"};
    }
    void hostileServer() {
        QFETCH(bool, isPage);
        QFETCH(QString, path);
        QFETCH(QString, message);
        QFETCH(QStringList, stored);
        const bool viaProxy = path == QLatin1String("/h/login");
        if (viaProxy && !hasTinyproxy()) QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        std::unique_ptr<TinyProxy> proxy;
        Fixture f;
        if (viaProxy) {
            proxy = std::make_unique<TinyProxy>(QStringLiteral("name"), QStringLiteral("geheim"));
            QVERIFY2(proxy->isRunning(), qPrintable(proxy->error()));
            f.options.setSettings({true, QStringLiteral("127.0.0.1"),
                                   QString::number(proxy->port()), true, QStringLiteral("name"),
                                   QStringLiteral("geheim")});
        }
        f.inet->setMaxBodySize(4 * 1024 * 1024);
        f.inet->setIdleTimeout(5000);
        f.inet->setMinSpeedWindow(3000);
        // libcurl and its libraries load with the first transfer: not part of what is measured.
        f.engine->LoadUrl(at("/empty"), TransferMode::Page);
        QVERIFY(f.waitIdle());
        const qsizetype before = server.requestsFor(path.toLatin1()).size();
        const bool endless = !isPage && path.startsWith(QLatin1String("/h/endless"));
        {
            PeakMemory memory;
            AddressSpaceLimit limit(512 * 1024 * 1024);
            if (isPage) {
                f.engine->LoadUrl(at(path), TransferMode::Page);
                QVERIFY(f.waitIdle(30000));
            } else if (endless) {
                // Streams on without end: stopped by the user once 64 MB have arrived.
                f.session.urls().append(at(path));
                f.engine->LoadNextPicture();
                QVERIFY(QTest::qWaitFor([&] { return f.inet->BytesReceived() >= 64 * 1024 * 1024; },
                                        60000));
                f.close();
            } else {
                f.session.urls().append(at(path));
                QVERIFY(f.runBatch());
            }
            qInfo("resident set grew by %.1f MB", double(memory.growth()) / 1048576);
            QVERIFY2(memory.growth() < 32 * 1024 * 1024,
                     qPrintable(QStringLiteral("%1 MB more").arg(memory.growth() / 1048576)));
        }
        if (message.isEmpty()) {
            QVERIFY2(f.ui.messages.isEmpty(), qPrintable(f.messageTexts().join("|")));
        } else {
            QCOMPARE(f.ui.messages.size(), 1);
            QVERIFY2(f.ui.messages[0].text.startsWith(message), qPrintable(f.ui.messages[0].text));
            QVERIFY(!f.ui.messages[0].text.contains(QStringLiteral("Arbeitsspeicher")));
        }
        QCOMPARE(entriesIn(f.downloads.path()), stored);  // hidden files included
        if (!stored.isEmpty()) QCOMPARE(f.file(stored.first()), kGzipDecoded);
        if (viaProxy) {
            const auto seen = server.requestsFor(path.toLatin1()).mid(before);
            QVERIFY(!seen.isEmpty());
            for (const auto& r : seen) QVERIFY(!r.headers.contains("authorization"));
        }
    }

    void throughProxy_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right password") << "geheim" << true;
        QTest::newRow("wrong password") << "falsch" << false;
    }
    void throughProxy() {
        if (!hasTinyproxy()) QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        QFETCH(QString, password);
        QFETCH(bool, ok);
        TinyProxy proxy(QStringLiteral("nutzer"), QStringLiteral("geheim"));
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        Fixture f;
        f.options.setSettings({true, QStringLiteral("127.0.0.1"), QString::number(proxy.port()),
                               true, QStringLiteral("nutzer"), password});
        f.engine->LoadUrl(at("/a/b/page.htm"), TransferMode::Page);
        QVERIFY(f.waitIdle());
        QCOMPARE(f.session.urls().contains(at("/a/b/x.gif")), ok);
        f.session.urls().clear();
        f.session.urls().append(at("/a.jpg"));
        QVERIFY(f.runBatch());
        if (ok) {
            QVERIFY(f.ui.messages.isEmpty());
            QCOMPARE(f.files(), QStringList{"a.jpg"});
        } else {
            // tinyproxy answers a wrong password with 401 rather than 407.
            QCOMPARE(f.ui.messages.size(), 2);
            QVERIFY2(f.ui.messages[0].text.startsWith(kPageFailed + "Die Seite verlangt eine "
                                                                    "Anmeldung"),
                     qPrintable(f.ui.messages[0].text));
            QVERIFY(f.ui.messages[1].text.startsWith(kPictureFailed + "Das Bild verlangt eine "
                                                                      "Anmeldung"));
            QVERIFY(f.files().isEmpty());
        }
        QVERIFY(f.session.urls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstTransferEngine)
#include "tst_transferengine.moc"
