// Pages shown with JavaScript: the transfer engine hands each page to krallix-render, a real
// browser engine in a process of its own, on pages the test server serves on 127.0.0.1.
#include <unistd.h>
#include <QtTest>
#include <algorithm>
#include <csignal>

#include "extract/extractor.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "http/ownnetwork.h"
#include "util/pageaddress.h"
#include "util/pagecontext.h"
#include "render/pagerender.h"
#include "engine/transferengine.h"

namespace {

const QByteArray kPicture = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg"
    "==");

// The pages, by path. Pictures are every other path ending in a picture extension.
const QList<QPair<QByteArray, QByteArray>> kPages = {
    {"/gallery.html",
     "<html><body><div id=g></div><script>"
     "fetch('gallery.json').then(r => r.json()).then(l => { for (const n of l) {"
     " const i = document.createElement('img'); i.src = n;"
     " document.getElementById('g').appendChild(i); } });"
     "</script></body></html>"},
    {"/gallery.json", "[\"g/one.jpg\", \"g/two.png\"]"},
    // Each batch is taller than the screen; the next comes when the reader reaches the end.
    {"/endless.html",
     "<html><body style='margin:0'><div id=list></div><script>"
     "let page = 0, busy = false;"
     "function more() { if (busy || page >= 3) return; busy = true; page++;"
     " fetch('more' + page + '.json').then(r => r.json()).then(l => {"
     "  for (const n of l) { const i = document.createElement('img'); i.src = n;"
     "   i.style = 'display:block;height:700px;width:10px';"
     "   document.getElementById('list').appendChild(i); } busy = false; }); }"
     "addEventListener('scroll', () => {"
     " if (innerHeight + scrollY >= document.body.scrollHeight - 20) more(); });"
     "more();</script></body></html>"},
    {"/more1.json", "[\"e/1a.jpg\", \"e/1b.jpg\"]"},
    {"/more2.json", "[\"e/2a.jpg\", \"e/2b.jpg\"]"},
    {"/more3.json", "[\"e/3a.jpg\", \"e/3b.jpg\"]"},
    {"/more4.json", "[\"e/4a.jpg\"]"},
    // The addresses live in the script only: a picture is known once it came into view.
    {"/lazy.html",
     "<html><body style='margin:0'><script>"
     "for (let k = 0; k < 12; k++) document.write("
     " '<div style=\"height:500px\"><img class=lazy data-n=' + k + ' width=10 height=10></div>');"
     "const io = new IntersectionObserver(es => { for (const e of es) if (e.isIntersecting) {"
     " e.target.src = 'lazy/p' + e.target.dataset.n + '.jpg'; io.unobserve(e.target); } });"
     "document.querySelectorAll('img.lazy').forEach(i => io.observe(i));"
     "</script></body></html>"},
    {"/timer.html",
     "<html><body><script>setTimeout(() => { const i = new Image(); i.src = 'timer/late.jpg';"
     " document.body.appendChild(i); }, 2000);</script></body></html>"},
    {"/styles.html",
     "<html><head><link rel=stylesheet href='css/main.css'></head>"
     "<body><div class=hero></div><div class=box></div></body></html>"},
    {"/css/main.css",
     "@import url(\"more.css\");\n.hero { height: 10px; background-image: url(../bg/hero.jpg) }\n"
     ".unused { background: url('../bg/unused.png') }\n"
     "@font-face { font-family: x; src: url(../f/font.woff2) }\n"},
    {"/css/more.css", ".box { height: 10px; background: url(\"../bg/box.gif\") no-repeat }\n"},
    {"/shadow.html",
     "<html><body><div id=host></div><iframe src='frame.html'></iframe><script>"
     "document.getElementById('host').attachShadow({mode: 'open'}).innerHTML ="
     " '<img src=\"sh/shadow.jpg\">';</script></body></html>"},
    {"/frame.html", "<html><body><img src='fr/frame.jpg'></body></html>"},
    {"/srcset.html",
     "<html><body><img src='ss/small.jpg' srcset='ss/w480.jpg 480w, ss/w1600.jpg 1600w'"
     " sizes='100px'></body></html>"},
    {"/loop.html",
     "<html><body><img src='lp/before.jpg'><script>for (;;) {}</script></body></html>"},
    // Each page sends the reader on to the next one.
    {"/nav0.html",
     "<html><body><img src='nav/0.jpg'><script>setTimeout(() => location.href = 'nav1.html', "
     "50)</script></body></html>"},
    {"/nav1.html",
     "<html><body><img src='nav/1.jpg'><script>setTimeout(() => location.href = 'nav2.html', "
     "50)</script></body></html>"},
    {"/nav2.html",
     "<html><body><img src='nav/2.jpg'><script>setTimeout(() => location.href = 'nav3.html', "
     "50)</script></body></html>"},
    {"/nav3.html",
     "<html><body><img src='nav/3.jpg'><script>setTimeout(() => location.href = 'nav4.html', "
     "50)</script></body></html>"},
    {"/nav4.html",
     "<html><body><img src='nav/4.jpg'><script>setTimeout(() => location.href = 'nav5.html', "
     "50)</script></body></html>"},
    {"/popup.html",
     "<html><body><img src='pp/page.jpg'><script>"
     "function add(n) { const i = new Image(); i.src = 'pp/' + n + '.jpg'; "
     "document.body.appendChild(i); }"
     "window.open('pp/window.html'); window.open('pp/window2.html', '_blank', 'popup');"
     "Notification.requestPermission().then(p => add('notify-' + p));"
     "navigator.geolocation.getCurrentPosition(() => add('geo-granted'), () => add('geo-denied'));"
     "</script></body></html>"},
    {"/pp/window.html", "<html><body><img src='window.jpg'></body></html>"},
    {"/crash.html", "<html><body><img src='cr/first.jpg'><img src='cr/slow.jpg'></body></html>"},
    {"/policy.html",
     "<html><head><meta name='referrer' content='no-referrer'><title>Vorher</title></head><body>"
     "<script>document.title = 'Richtlinie';</script>"
     "<img src='rp/static.jpg'><script>new Image().src = 'rp/scripted.jpg';</script>"
     "</body></html>"},
    // 200,000 pictures added by script, 2,000 at a time, and then a script that never ends:
    // the renderer's collection at the end cannot come back before the time limit.
    {"/big.html?token=geheim-77",
     "<html><body><div id=g></div><script>"
     "let n = 0; const g = document.getElementById('g');"
     "function more() { for (const end = n + 2000; n < end; n++) {"
     " const i = document.createElement('img'); i.src = 'big/' + n + '.jpg';"
     " i.width = 4; i.height = 4; g.appendChild(i); }"
     " setTimeout(n < 200000 ? more : () => { for (;;) {} }, n < 200000 ? 0 : 3000); }"
     "more();</script></body></html>"},
    // Takes 64 MB at a time in array buffers, beside the script heap, as fast as it can (up
    // to 3 GB, to spare the machine where nothing ends it), and changes its title each time.
    {"/grow.html",
     "<html><body><script>const i = new Image(); i.src = 'gr/seen.jpg';"
     " document.body.appendChild(i); const keep = [];"
     " function more() { keep.push(new Uint8Array(64 << 20).fill(7));"
     " document.title = 'MB ' + 64 * keep.length; if (keep.length < 48) setTimeout(more, 0); }"
     " setTimeout(more, 0);</script></body></html>"},
};

QStringList entries(const QString& host, const QStringList& paths) {
    QStringList out;
    for (const QString& p : paths) out << host + QLatin1Char('/') + p;
    return out;
}

}  // namespace

class TestRender : public SessionTestCase {
    Q_OBJECT

    HttpTestServer server;
    FixedConnectionOptions options;
    Inet* inet = nullptr;
    TransferEngine* engine = nullptr;
    const QString kOld = QStringLiteral("keep.example/old.jpg");

    void renderOn(bool on, int limit = RenderSettings::kDefaultTimeLimit) {
        RenderSettings rs;
        rs.enabled = on;
        rs.timeLimitSec = limit;
        rs.program = QStringLiteral(KRALLIX_RENDER_PROGRAM);
        engine->setRenderSettings(rs);
    }
    // Loads the page (rendered or not) and waits until the engine is idle.
    bool load(const QString& path, bool render, int limit = RenderSettings::kDefaultTimeLimit) {
        renderOn(render, limit);
        engine->LoadUrl(server.url(path), TransferMode::Page);
        return QTest::qWaitFor([this] { return !engine->StillExecuting(); },
                               (limit + PageRenderJob::kGraceMs / 1000 + 10) * 1000);
    }
    QStringList list() const { return session->urls().toStringList(); }
    static QByteArray commandLineOf(qint64 pid) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
    }
    // Where the test switched Chromium's sandbox off, the log says so once.
    void sandboxNotedOnce() const {
        if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return;
        QCOMPARE(logText().count(QStringLiteral("ohne seine Schutzumgebung (Sandbox)")), 1);
    }
    QString logText() const {
        QStringList l;
        for (int i = 0; i < session->log().count(); ++i) l << session->log().line(i);
        return l.join(QLatin1Char('\n'));
    }
    // What the program finds in the page's HTML without the option.
    QStringList todaysList(const QByteArray& path) {
        Session plain;
        const PageContext page = PageContext::forRequest(
            RemoveLeadingHttp(server.url(QString::fromLatin1(path))));
        plain.urls().append(kOld);
        for (const auto& p : kPages)
            if (p.first == path) ExtractPictureLinks(plain, page, p.second);
        return plain.urls().toStringList();
    }

private slots:
    void initTestCase() {
        // Chromium's sandbox cannot run as root; for this test run only, it is switched off.
        if (geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        QVERIFY(server.listen());
        for (const auto& p : kPages) {
            HttpTestServer::Reply r = HttpTestServer::ok(p.second);
            const QByteArray type = p.first.endsWith(".css")    ? "text/css"
                                    : p.first.endsWith(".json") ? "application/json"
                                                                : "text/html";
            r.headers.append({"Content-Type", type});
            server.route(p.first, r);
        }
        const QStringList pictures = {
            "g/one.jpg",     "g/two.png",     "e/1a.jpg",      "e/1b.jpg",        "e/2a.jpg",
            "e/2b.jpg",      "e/3a.jpg",      "e/3b.jpg",      "e/4a.jpg",        "timer/late.jpg",
            "bg/hero.jpg",   "bg/unused.png", "bg/box.gif",    "sh/shadow.jpg",   "fr/frame.jpg",
            "ss/small.jpg",  "ss/w480.jpg",   "ss/w1600.jpg",  "lp/before.jpg",   "nav/0.jpg",
            "nav/1.jpg",     "nav/2.jpg",     "nav/3.jpg",     "nav/4.jpg",       "pp/page.jpg",
            "pp/window.jpg", "cr/first.jpg",  "rp/static.jpg", "rp/scripted.jpg", "gr/seen.jpg"};
        QStringList all = pictures;
        for (int k = 0; k < 12; ++k) all << QStringLiteral("lazy/p%1.jpg").arg(k);
        for (const char* n :
             {"notify-granted", "notify-denied", "notify-default", "geo-granted", "geo-denied"})
            all << QStringLiteral("pp/%1.jpg").arg(QLatin1String(n));
        for (const QString& p : all) {
            HttpTestServer::Reply r = HttpTestServer::ok(kPicture);
            r.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
            server.route("/" + p.toLatin1(), r);
        }
        HttpTestServer::Reply slow = HttpTestServer::ok(kPicture);
        slow.delayMs = 15000;
        server.route("/cr/slow.jpg", slow);
    }
    void init() {
        makeFixture();
        session->setConnectionOptions(&options);
        inet = new Inet;
        inet->setIdleTimeout(30000);
        engine = new TransferEngine(*session, *inet);
        session->urls().append(kOld);
        server.requests.clear();
    }
    void cleanup() {
        engine->Shutdown();
        delete engine;
        delete inet;
        dropFixture();
    }

    // Each page shown with JavaScript: the pictures it must give, those it must not, and the
    // message (none, or a part of it); the list keeps what it had, ahead of the new entries.
    void rendersScriptedPictures_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("limit");
        const QStringList none;
        QTest::newRow("gallery from JSON")
            << "/gallery.html" << QStringList{"g/one.jpg", "g/two.png"} << none << ""
            << "" << 20;
        QTest::newRow("endless page, three screens")
            << "/endless.html"
            << QStringList{"e/1a.jpg", "e/1b.jpg", "e/2a.jpg", "e/2b.jpg", "e/3a.jpg", "e/3b.jpg"}
            << QStringList{"e/4a.jpg"} << ""
            << "" << 20;
        QStringList lazy;
        for (int k = 0; k < 12; ++k) lazy << QStringLiteral("lazy/p%1.jpg").arg(k);
        QTest::newRow("IntersectionObserver") << "/lazy.html" << lazy << none << ""
                                              << "" << 20;
        QTest::newRow("timer after 2 s")
            << "/timer.html" << QStringList{"timer/late.jpg"} << none << ""
            << "" << 20;
        QTest::newRow("stylesheet and @import")
            << "/styles.html" << QStringList{"bg/hero.jpg", "bg/box.gif", "bg/unused.png"}
            << QStringList{"f/font.woff2"} << ""
            << "" << 20;
        QTest::newRow("shadow root and frame")
            << "/shadow.html" << QStringList{"sh/shadow.jpg", "fr/frame.jpg"} << none << ""
            << "" << 20;
        QTest::newRow("srcset: the largest") << "/srcset.html" << QStringList{"ss/w1600.jpg"}
                                             << QStringList{"ss/w480.jpg", "ss/small.jpg"} << ""
                                             << "" << 20;
        QTest::newRow("script loops forever")
            << "/loop.html" << QStringList{"lp/before.jpg"} << none << "antworten nicht"
            << "" << 6;
        QTest::newRow("navigates away repeatedly")
            << "/nav0.html" << QStringList{"nav/3.jpg"}
            << QStringList{"nav/0.jpg", "nav/1.jpg", "nav/2.jpg", "nav/4.jpg"} << ""
            << "Weitere Navigationen" << 20;
        QTest::newRow("windows and permissions")
            << "/popup.html"
            << QStringList{"pp/page.jpg", "pp/notify-denied.jpg", "pp/geo-denied.jpg"}
            << QStringList{"pp/window.jpg", "pp/notify-granted.jpg", "pp/geo-granted.jpg"} << ""
            << "Fenster" << 20;
    }
    void rendersScriptedPictures() {
        QFETCH(QString, page);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QFETCH(int, limit);
        QVERIFY(load(page, true, limit));
        const QStringList l = list();
        QCOMPARE(l.value(0), kOld);
        QCOMPARE(l.size(), QSet<QString>(l.begin(), l.end()).size());  // no duplicates
        for (const QString& e : entries(server.host(), present))
            QVERIFY2(l.contains(e), qPrintable(e + QStringLiteral(" missing from ") + l.join(' ')));
        for (const QString& e : entries(server.host(), absent))
            QVERIFY2(!l.contains(e), qPrintable(e + QStringLiteral(" listed")));
        if (message.isEmpty()) {
            QVERIFY2(rui->messages.isEmpty(), qPrintable(rui->messages.value(0).text));
        } else {
            QCOMPARE(rui->messages.size(), 1);
            QVERIFY2(rui->messages[0].text.contains(message), qPrintable(rui->messages[0].text));
        }
        if (!logged.isEmpty()) QVERIFY2(logText().contains(logged), qPrintable(logText()));
        QVERIFY(session->dropTargetEnabled());
        // What the engine asked for and where it ended.
        if (page == QLatin1String("/nav0.html"))
            QVERIFY(server.requestsFor("/nav5.html").isEmpty());
        if (page == QLatin1String("/popup.html")) {
            QVERIFY(server.requestsFor("/pp/window.html").isEmpty());
            QVERIFY(server.requestsFor("/pp/window2.html").isEmpty());
        }
        if (page == QLatin1String("/srcset.html")) {
            QVERIFY(!server.requestsFor("/ss/w480.jpg").isEmpty());
            QVERIFY(server.requestsFor("/ss/w1600.jpg").isEmpty());
        }
        if (page == QLatin1String("/lazy.html"))
            for (int k = 0; k < 12; ++k)
                QVERIFY(!server.requestsFor(QStringLiteral("/lazy/p%1.jpg").arg(k).toLatin1())
                             .isEmpty());
    }

    // A page from outside the own network (through a proxy, the test server, under a name
    // with a public address) whose script asks for a picture under a name the private name
    // table points at 127.0.0.1: the renderer does not request it, and says so in the log;
    // with the option "Adressen im eigenen Netz erlauben" it does.
    void scriptCannotReachOwnNetwork_data() {
        QTest::addColumn<bool>("allow");
        QTest::newRow("refused") << false;
        QTest::newRow("allowed") << true;
    }
    void scriptCannotReachOwnNetwork() {
        QFETCH(bool, allow);
        const QByteArray port = QByteArray::number(server.port());
        HttpTestServer::Reply page = HttpTestServer::ok(
            "<html><body><script>new Image().src = 'http://intern.example:" + port +
            "/own/scripted.jpg';</script><img src='static.jpg'></body></html>");
        page.headers.append({QByteArray("Content-Type"), QByteArray("text/html")});
        server.route("/pub/page.html", page);
        server.route("/pub/static.jpg", HttpTestServer::ok(kPicture));
        server.route("/own/scripted.jpg", HttpTestServer::ok(kPicture));
        SetPrivateNameTable({{QStringLiteral("intern.example"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("bilder.example"), QStringLiteral("203.0.113.7")}});
        ConnectionSettings cs;
        cs.useProxy = true;
        cs.proxyName = QStringLiteral("127.0.0.1");
        cs.proxyPort = QString::number(server.port());
        options.setSettings(cs);
        engine->setAllowOwnNetwork(allow);
        renderOn(true);
        engine->LoadUrl(QStringLiteral("http://bilder.example/pub/page.html"), TransferMode::Page);
        const bool idle = QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 60000);
        SetPrivateNameTable({});
        options.setSettings(ConnectionSettings());
        QVERIFY(idle);
        QVERIFY2(rui->messages.isEmpty(), qPrintable(rui->messages.value(0).text));
        QVERIFY2(!server.requestsForPathOnAnyHost("/pub/static.jpg").isEmpty(),
                 qPrintable(logText()));
        QCOMPARE(!server.requestsForPathOnAnyHost("/own/scripted.jpg").isEmpty(), allow);
        QCOMPARE(logText().contains(QStringLiteral("Übersprungen, Adresse im eigenen Netz: 1")),
                 !allow);
    }

    // The renderer's pictures are fetched with the final page address as Referer.
    void renderedPicturesCarryTheFinalPage() {
        QVERIFY(load("/nav0.html", true));
        const int row = static_cast<int>(
            session->urls().toStringList().indexOf(server.host() + "/nav/3.jpg"));
        QVERIFY(row > 0);
        QCOMPARE(session->urls().pageAt(row), server.url("/nav3.html"));
    }

    // The page's own Referer policy holds for its pictures, also for one only its script asked
    // for; in a page list each page keeps its own (the default where it sets none), and each
    // entry knows its page and that page's title.
    void pagePolicyAndPageList_data() {
        QTest::addColumn<bool>("pageList");
        QTest::newRow("one page") << false;
        QTest::newRow("page list") << true;
    }
    void pagePolicyAndPageList() {
        QFETCH(bool, pageList);
        session->NamePattern = QStringLiteral("{titel}/{name}");
        renderOn(true);
        QSignalSpy pagesDone(engine, &TransferEngine::pagesFinished);
        if (pageList)
            engine->LoadPages({server.url("/gallery.html"), server.url("/policy.html")});
        else
            engine->LoadUrl(server.url("/policy.html"), TransferMode::Page);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->StillExecuting(), 60000);
        QVERIFY2(rui->messages.isEmpty(), qPrintable(rui->messages.value(0).text));
        if (pageList) {
            QCOMPARE(pagesDone.size(), 1);
            QCOMPARE(pagesDone.at(0).at(0).toInt(), 2);
        }
        sandboxNotedOnce();
        // The title a naming pattern sees: the document's as its script left it.
        struct Expected {
            const char* picture;
            const char* page;
            const char* title;
            ReferrerPolicy policy;
        };
        QList<Expected> expected = {
            {"rp/static.jpg", "/policy.html", "Richtlinie", ReferrerPolicy::NoReferrer},
            {"rp/scripted.jpg", "/policy.html", "Richtlinie", ReferrerPolicy::NoReferrer}};
        if (pageList) expected.append({"g/one.jpg", "/gallery.html", "", ReferrerPolicy::Default});
        for (const Expected& e : expected) {
            const int row = static_cast<int>(
                list().indexOf(server.host() + QLatin1Char('/') + QLatin1String(e.picture)));
            QVERIFY2(row > 0, e.picture);
            QCOMPARE(session->urls().policyAt(row), e.policy);
            QCOMPARE(session->urls().pageAt(row), server.url(QLatin1String(e.page)));
            QCOMPARE(session->urls().pageTitleAt(row), QString::fromUtf8(e.title));
        }
    }

    // A page whose script builds 200,000 pictures and then never ends is cut off by its time
    // limit: the list keeps what the renderer reported while the page ran, after the page's
    // HTML, and the log (and the message, when the run had to be ended) says that it was cut
    // off. The page's address, with the
    // token in its query, never shows on the renderer's command line.
    void cutOffPageKeepsWhatWasSeen() {
        renderOn(true, 30);
        // Every line as it comes: the extractor's lines for tens of thousands of pictures push
        // the run's own lines out of the log's last thousand.
        QStringList logged;
        ActivityLog& log = session->log();
        const QObject listening;  // the connection ends with this test, also on a failure
        connect(&log, &ActivityLog::lineAdded, &listening,
                [&logged, &log] { logged << log.line(log.count() - 1); });
        engine->LoadUrl(server.url("/big.html?token=geheim-77"), TransferMode::Page);
        // The job exists before its process has started (its id is 0 until then).
        QByteArray args;
        QTRY_VERIFY_WITH_TIMEOUT(
            engine->renderJob() && engine->renderJob()->processId() > 0 &&
                !(args = commandLineOf(engine->renderJob()->processId())).isEmpty(),
            10000);
        QVERIFY2(!args.contains("big.html") && !args.contains("geheim-77"), args.constData());
        QVERIFY(QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 120000));
        const QStringList l = list();
        QCOMPARE(l.value(0), kOld);
        QCOMPARE(l.size(), QSet<QString>(l.begin(), l.end()).size());
        const QString big = server.host() + QStringLiteral("/big/");
        const auto seen = std::count_if(l.begin(), l.end(),
                                        [&big](const QString& e) { return e.startsWith(big); });
        qInfo("%lld of 200000 pictures kept", static_cast<long long>(seen));
        QVERIFY2(l.contains(big + QStringLiteral("0.jpg")), qPrintable(l.mid(0, 5).join(' ')));
        // Ended by the time limit either way: the page's scripts answer no more and the run is
        // cut off (a message says so), or its last collection still got through between two
        // of the page's script tasks (the log says the pictures were gathered at the limit).
        const QString all = logged.join(QLatin1Char('\n'));
        if (rui->messages.isEmpty()) {
            QVERIFY2(all.contains(QStringLiteral("beim Zeitlimit gesammelt")), qPrintable(all));
        } else {
            QCOMPARE(rui->messages.size(), 1);
            QVERIFY2(rui->messages[0].text.contains(QStringLiteral("bis zum Abbruch gemeldet")),
                     qPrintable(rui->messages[0].text));
            QVERIFY2(all.contains(QStringLiteral("abgeschnitten")), qPrintable(all));
        }
        QVERIFY(session->dropTargetEnabled());
        if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"))
            QCOMPARE(all.count(QStringLiteral("ohne seine Schutzumgebung (Sandbox)")), 1);
    }

    // A page that takes memory without end is ended at the bound (set low here), with a
    // message; what the renderer reported until then is kept.
    void memoryBoundEndsTheRenderer() {
        RenderSettings rs;
        rs.enabled = true;
        rs.timeLimitSec = 20;
        rs.memoryLimitMb = 900;
        rs.program = QStringLiteral(KRALLIX_RENDER_PROGRAM);
        engine->setRenderSettings(rs);
        engine->LoadUrl(server.url("/grow.html"), TransferMode::Page);
        QVERIFY(QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 60000));
        QVERIFY2(rui->messages.size() == 1, qPrintable(logText()));
        QVERIFY2(rui->messages[0].text.contains(QStringLiteral("mehr als 900 MB Speicher")),
                 qPrintable(rui->messages[0].text));
        QVERIFY2(list().contains(server.host() + QStringLiteral("/gr/seen.jpg")),
                 qPrintable(list().join(' ')));
        QVERIFY2(logText().contains(QStringLiteral("abgeschnitten")), qPrintable(logText()));
    }

    // Killed in the middle of its work: a clear message, the page read as without the option,
    // and the list keeps everything it had.
    void crashKeepsTheList() {
        renderOn(true);
        engine->LoadUrl(server.url("/crash.html"), TransferMode::Page);
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/cr/first.jpg").isEmpty(), 20000);
        QVERIFY(engine->renderJob());
        QVERIFY(!session->dropTargetEnabled());
        ::kill(static_cast<pid_t>(engine->renderJob()->processId()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->StillExecuting(), 10000);
        QCOMPARE(rui->messages.size(), 1);
        QVERIFY2(rui->messages[0].text.contains(QStringLiteral("abgestürzt")),
                 qPrintable(rui->messages[0].text));
        QCOMPARE(list(), todaysList("/crash.html"));
        QVERIFY(session->dropTargetEnabled());
    }

    // While the renderer works the window's events flow, and a second page is refused.
    void busyWhileRendering() {
        bool ticked = false;
        QTimer::singleShot(300, [&ticked] { ticked = true; });
        renderOn(true);
        engine->LoadUrl(server.url("/timer.html"), TransferMode::Page);
        QTRY_VERIFY_WITH_TIMEOUT(engine->renderJob(), 10000);
        QTRY_VERIFY(ticked);
        QVERIFY(engine->StillExecuting());
        const int beeps = rui->beeps;
        engine->LoadUrl(server.url("/gallery.html"), TransferMode::Page);
        QCOMPARE(rui->beeps, beeps + 1);
        // Closing ends the renderer at once and leaves the list as it was.
        engine->InetCtrlWaitForEndOfExecution();
        QVERIFY(!engine->renderJob());
        QVERIFY(!engine->StillExecuting());
        QCOMPARE(list(), QStringList{kOld});
        QVERIFY(session->dropTargetEnabled());
        QVERIFY(server.requestsFor("/gallery.html").isEmpty());
    }

    // The page's login reaches the renderer on its standard input, never on its command line.
    void loginNotOnCommandLine() {
        // A slow picture keeps the renderer at work while its command line is read.
        HttpTestServer::Reply r = HttpTestServer::ok(
            "<html><body><img src='sec/in.jpg'><img src='sec/slow.jpg'></body></html>");
        r.basicAuth = "anna:geheim-42";
        r.headers.append({QByteArray("Content-Type"), QByteArray("text/html")});
        server.route("/secret.html", r);
        HttpTestServer::Reply pic = HttpTestServer::ok(kPicture);
        pic.basicAuth = "anna:geheim-42";
        server.route("/sec/in.jpg", pic);
        pic.delayMs = 3000;
        server.route("/sec/slow.jpg", pic);
        renderOn(true);
        QString address = server.url("/secret.html");
        address.insert(7, QStringLiteral("anna:geheim-42@"));
        engine->LoadUrl(address, TransferMode::Page);
        QTRY_VERIFY_WITH_TIMEOUT(engine->renderJob(), 10000);
        const QByteArray args = commandLineOf(engine->renderJob()->processId());
        QVERIFY(!args.isEmpty());
        QVERIFY(!args.contains("geheim"));
        QVERIFY2(!args.contains("secret.html") && !args.contains(server.host().toUtf8()),
                 args.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!engine->StillExecuting(), 30000);
        QVERIFY2(rui->messages.isEmpty(), qPrintable(rui->messages.value(0).text));
        // Asked with the login by the engine, not only by the program's own transfer.
        int withLogin = 0;
        for (const auto& rq : server.requestsFor("/secret.html"))
            withLogin += rq.headers.contains("authorization") ? 1 : 0;
        QCOMPARE(withLogin, 2);
        QVERIFY(list().contains(server.host() + "/sec/in.jpg"));
    }

    // With the option off, every page gives exactly the list it gives without the renderer.
    void optionOffKeepsTodaysList_data() {
        QTest::addColumn<QByteArray>("page");
        for (const auto& p : kPages)
            if (p.first.endsWith(".html")) QTest::newRow(p.first.constData()) << p.first;
    }
    void optionOffKeepsTodaysList() {
        QFETCH(QByteArray, page);
        QVERIFY(load(QString::fromLatin1(page), false));
        QCOMPARE(list(), todaysList(page));
        QVERIFY(rui->messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
