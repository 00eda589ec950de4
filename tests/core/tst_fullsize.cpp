// Full-size pictures behind thumbnails and a gallery's following pages, on sites modelled on
// real markup (tests/fullsize/*.site and *.gallery, served by the test server): per layout
// the exact list, the preview picture of each entry, and what was requested. The readers of
// single values (name guesses, the main picture of a page) are checked on their own too.
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include "engine/transferengine.h"
#include "extract/fullsize.h"
#include "http/inet.h"
#include "session/session.h"
#include "session/statusline.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/fileutil.h"

namespace {

// One layout: its routes, the page to read and the list expected ("entry" or
// "entry < preview"), with paths standing for addresses on the test server.
struct Site {
    QString start;
    QStringList expected;
    int requests = -1;  // how many requests in all; -1: not checked
};

QByteArray pictureBody(const QString& path, int w, int h) {
    if (path.contains(QLatin1String(".png"))) return testpictures::png(w, h, 400);
    if (path.contains(QLatin1String(".gif"))) return testpictures::gif(w, h);
    return testpictures::jpeg(w, h, 0, 600);
}

QByteArray typeOf(const QString& path) {
    if (path.contains(QLatin1String(".png"))) return "image/png";
    if (path.contains(QLatin1String(".gif"))) return "image/gif";
    return "image/jpeg";
}

// Reads a layout file and gives its routes to the server.
// htmlDelayMs: every page but the first answers that much later.
Site loadSite(const QString& file, HttpTestServer& server, int htmlDelayMs = 0) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    Site site;
    QByteArray route;
    QByteArray body;
    bool html = false;
    const auto flush = [&] {
        if (html) {
            HttpTestServer::Reply r = HttpTestServer::ok(body);
            if (route != site.start.toUtf8()) r.delayMs = htmlDelayMs;
            r.headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
            server.route(route, r);
        }
        html = false;
        body.clear();
    };
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('#')) && !html) continue;
        if (line.startsWith(QLatin1String("= "))) {
            site.start = line.mid(2).trimmed();
        } else if (line.startsWith(QLatin1String("@ "))) {
            flush();
            QStringList words = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.value(0) == QLatin1String("POST")) {
                words.removeFirst();
                words[0] = QStringLiteral("POST ") + words[0];
            }
            route = words.value(0).toUtf8();
            const QString path = words.value(0);
            if (words.value(1) == QLatin1String("picture")) {
                const QStringList size = words.value(2).split(QLatin1Char('x'));
                HttpTestServer::Reply r = HttpTestServer::ok(
                    pictureBody(path, size.value(0).toInt(), size.value(1).toInt()));
                r.headers.append(qMakePair(QByteArray("Content-Type"), typeOf(path)));
                r.ranges = true;
                server.route(route, r);
            } else if (words.size() > 1) {
                server.route(route, HttpTestServer::status(words[1].toInt(), "Nicht da"));
            } else {
                html = true;
            }
        } else if (line.startsWith(QLatin1String("> "))) {
            flush();
            site.expected << line.mid(2).trimmed();
        } else if (line.startsWith(QLatin1String("! requests "))) {
            flush();
            site.requests = line.mid(11).trimmed().toInt();
        } else if (html) {
            body += raw + '\n';
        }
    }
    flush();
    return site;
}

struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);

    Fixture() {
        session.setConnectionOptions(&options);
        inet->setIdleTimeout(3000);
        engine->setAllowOwnNetwork(true);  // the test server is the own network
    }
    ~Fixture() {
        engine->Shutdown();
        delete engine;
        delete inet;
    }
    bool read(const QString& page) {
        engine->LoadUrl(page, TransferMode::Page);
        return QTest::qWaitFor([&] { return !engine->StillExecuting(); }, 30000);
    }
    // The list as "entry" or "entry < preview", paths for addresses on host.
    QStringList listed(const QString& host) const {
        QStringList out;
        const UrlListe& list = session.urls();
        for (int i = 0; i < list.count(); ++i) {
            QString line = list.at(i);
            if (!list.previewAt(i).isEmpty()) line += QStringLiteral(" < ") + list.previewAt(i);
            out << line.replace(host, QString());
        }
        return out;
    }
};

QString fixtures() { return QStringLiteral(KRALLIX_FULLSIZE_FIXTURES); }

}  // namespace

class TstFullSize : public QObject {
    Q_OBJECT

private slots:
    void layouts_data() {
        QTest::addColumn<QString>("file");
        for (const QString& name :
             QDir(fixtures()).entryList({QStringLiteral("*.site"), QStringLiteral("*.gallery")}))
            QTest::newRow(qPrintable(name)) << name;
    }
    // Each layout gives exactly its list; pictures named by the markup cost no request.
    void layouts() {
        QFETCH(QString, file);
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QLatin1Char('/') + file, server);
        QVERIFY(!site.start.isEmpty());
        Fixture f;
        TransferEngine::FollowSettings follow;
        follow.fullSize = file.endsWith(QLatin1String(".site"));
        follow.nextPages = file.endsWith(QLatin1String(".gallery")) ? 5 : 0;
        f.engine->setFollowSettings(follow);
        QVERIFY(f.read(server.url(site.start)));
        QCOMPARE(f.listed(server.host()), site.expected);
        if (site.requests >= 0) QCOMPARE(int(server.requests.size()), site.requests);
        QVERIFY(f.ui.messages.isEmpty());
    }

    // With the thorough search (which also lists og:image, srcset's largest, CSS pictures)
    // every full size found is listed in its thumbnail's place, and no such thumbnail is left.
    void layoutsThorough_data() { layouts_data(); }
    void layoutsThorough() {
        QFETCH(QString, file);
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QLatin1Char('/') + file, server);
        Fixture f;
        f.session.ThoroughSearch = true;
        f.engine->setFollowSettings({file.endsWith(QLatin1String(".site")), 100,
                                     file.endsWith(QLatin1String(".gallery")) ? 5 : 0});
        QVERIFY(f.read(server.url(site.start)));
        const QStringList listed = f.listed(server.host());
        for (const QString& line : site.expected) {
            if (line.contains(QLatin1String(" < "))) {
                // The thorough search may list the full size itself (srcset's largest).
                QVERIFY2(
                    listed.contains(line) ||
                        listed.contains(line.section(QStringLiteral(" < "), 0, 0)),
                    qPrintable(line + QStringLiteral(" not in ") + listed.join(QLatin1Char('|'))));
                QVERIFY(!listed.contains(line.section(QStringLiteral(" < "), 1)));
            } else if (file.endsWith(QLatin1String(".gallery"))) {
                QVERIFY2(listed.contains(line), qPrintable(line));
            }
        }
    }

    // With the options off the list is the page's own, and nothing beyond the page is asked.
    void offChangesNothing() {
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QStringLiteral("/linked-grid.site"), server);
        Fixture f;
        QVERIFY(f.read(server.url(site.start)));
        QCOMPARE(f.listed(server.host()),
                 QStringList({"/grid/photos/1.jpg", "/grid/thumbs/1.jpg", "/grid/photos/2.jpg",
                              "/grid/thumbs/2.jpg", "/grid/thumbs/3.jpg", "/grid/thumbs/4.jpg"}));
        QCOMPARE(int(server.requests.size()), 1);
    }

    // A following page that cannot be read ends the gallery; the status line says which and why.
    void failedNextPageIsShown() {
        HttpTestServer server;
        QVERIFY(server.listen());
        server.route("/n/",
                     HttpTestServer::ok("<img src=\"a.jpg\"><a rel=\"next\" href=\"2\">2</a>"));
        Fixture f;
        f.engine->setFollowSettings({false, 100, 5});
        QVERIFY(f.read(server.url(QStringLiteral("/n/"))));
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("0 Folgeseiten gelesen; Folgeseite nicht eingelesen: ") +
                     server.host() +
                     QStringLiteral("/n/2: Die Seite gibt es dort nicht (mehr) (404)."));
        QCOMPARE(f.listed(server.host()), QStringList{"/n/a.jpg"});
    }

    // At most the set number of linked pages is read for one page, and the status line
    // counts them.
    void linkedPagesBounded() {
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QStringLiteral("/news.site"), server);
        Fixture f;
        f.engine->setFollowSettings({true, 2, 0});
        QStringList statuses;
        connect(&f.session.status(), &StatusLine::textChanged,
                [&](const QString& text) { statuses << text; });
        QVERIFY(f.read(server.url(site.start)));
        QCOMPARE(int(server.requests.size()), 1 + 2);
        // Five thumbnails link to pages; three are left out at once.
        QVERIFY2(statuses.contains(QStringLiteral("Vollbild 3 von 5")) &&
                     statuses.contains(QStringLiteral("Vollbild 5 von 5")),
                 qPrintable(statuses.join(QLatin1Char('|'))));
        QStringList log;
        for (int i = 0; i < f.session.log().count(); ++i) log << f.session.log().text(i);
        QVERIFY(log.contains(
            QStringLiteral("Vollbilder: 3 verlinkte Seiten nicht gelesen (höchstens 2 je Seite)")));
        // The outcome and the limit stay in the status line, not only in the log.
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Vollbilder: 2 von 6 Vorschaubildern ersetzt, 3 verlinkte Seiten "
                                "wegen der Grenze von 2 nicht gelesen."));
        const QStringList listed = f.listed(server.host());
        QCOMPARE(listed.value(1), QStringLiteral("/media/1-1200.jpg < /teaser/1-320.jpg"));
        QCOMPARE(listed.value(3), QStringLiteral("/teaser/3-320.jpg"));
    }

    // The full sizes are downloaded as the page's own pictures: named after the page that
    // showed the thumbnails (its title), in a parallel batch too.
    void downloadKeepsThePage_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("parallel") << 3;
    }
    void downloadKeepsThePage() {
        QFETCH(int, parallel);
        HttpTestServer server;
        QVERIFY(server.listen());
        HttpTestServer::Reply page = HttpTestServer::ok(
            "<title>Sommer</title><a href=\"/wp/galerie/a/\"><img src=\"/up/a-150x150.jpg\"></a>"
            "<a href=\"/up/b.png\"><img src=\"/up/b-150x150.png\"></a>");
        server.route("/wp/galerie/", page);
        server.route("/up/a.jpg", HttpTestServer::ok(testpictures::jpeg(800, 600, 0, 900)));
        server.route("/up/b.png", HttpTestServer::ok(testpictures::png(800, 600, 300)));
        Fixture f;
        QTemporaryDir downloads;
        f.session.setDownloadFolder(AddBackslash(downloads.path()));
        f.session.NamePattern = QStringLiteral("{titel}/{nr}-{name}.{ext}");
        f.engine->setParallelDownloads(parallel);
        f.engine->setFollowSettings({true, 100, 0});
        QVERIFY(f.read(server.url(QStringLiteral("/wp/galerie/"))));
        QCOMPARE(f.listed(server.host()),
                 QStringList({"/up/a.jpg < /up/a-150x150.jpg", "/up/b.png < /up/b-150x150.png"}));
        bool done = false;
        connect(f.engine, &TransferEngine::batchFinished, [&] { done = true; });
        f.engine->LoadNextPicture();
        QVERIFY(QTest::qWaitFor([&] { return done; }, 30000));
        QDir sommer(downloads.filePath(QStringLiteral("Sommer")));
        QCOMPARE(sommer.entryList(QDir::Files), QStringList({"1-a.jpg", "2-b.png"}));
        QVERIFY(server.requestsFor("/up/a-150x150.jpg").isEmpty());
    }

    // Closing while linked pages are read: nothing crashes, the thumbnails stay listed.
    void shutdownWhileFollowing() {
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QStringLiteral("/booru.site"), server);
        HttpTestServer::Reply slow = HttpTestServer::ok("<html></html>");
        slow.delayMs = 3000;
        server.route("/posts/42", slow);
        Fixture f;
        f.engine->setFollowSettings({true, 100, 0});
        f.engine->LoadUrl(server.url(site.start), TransferMode::Page);
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() >= 2; }, 10000));
        QVERIFY(f.engine->StillExecuting());
        f.engine->LoadUrl(server.url(QStringLiteral("/posts/43")), TransferMode::Page);
        QCOMPARE(f.ui.beeps, 1);  // no second transfer meanwhile
        f.engine->Shutdown();
        QVERIFY(!f.engine->StillExecuting());
        QCOMPARE(f.listed(server.host()), QStringList({"/thumbs/42.jpg", "/thumbs/43.jpg"}));
    }

    // Reading a large page for its full sizes lets pending events run; a close there ends the
    // run at once and loses no entry.
    void closeWhileThePageIsRead() {
        HttpTestServer server;
        QVERIFY(server.listen());
        QByteArray page;
        for (int i = 0; i < 100; ++i)
            page += "<a href=\"/g/" + QByteArray::number(i) + ".jpg\"><img src=\"/t/" +
                    QByteArray::number(i) + ".jpg\"></a>\n";
        server.route("/g/", HttpTestServer::ok(page));
        Fixture f;
        f.engine->setFollowSettings({true, 100, 0});
        bool closed = false;
        f.ui.onProcessEvents = [&] {
            // The extractor's last pause may come after its last entry too: either way the
            // close comes in the middle of the page's work.
            if (!closed && f.session.urls().count() == 200) {
                closed = true;
                f.engine->Shutdown();
            }
        };
        f.engine->LoadUrl(server.url(QStringLiteral("/g/")), TransferMode::Page);
        QVERIFY(QTest::qWaitFor([&] { return closed && !f.engine->StillExecuting(); }, 10000));
        f.ui.onProcessEvents = nullptr;
        QCOMPARE(f.session.urls().count(), 200);
        QCOMPARE(f.session.urls().at(0), server.host() + QStringLiteral("/g/0.jpg"));
    }

    // The page is read with pauses for pending events, the full-size search too.
    void readingYields() {
        HttpTestServer server;
        QVERIFY(server.listen());
        QByteArray page;
        for (int i = 0; i < 100; ++i) page += "<img src=\"/t/" + QByteArray::number(i) + ".jpg\">";
        server.route("/y/", HttpTestServer::ok(page));
        int plain = 0;
        for (const bool full : {false, true}) {
            Fixture f;
            f.engine->setFollowSettings({full, 100, 0});
            QVERIFY(f.read(server.url(QStringLiteral("/y/"))));
            if (!full)
                plain = f.ui.processEventsCalls;
            else
                QVERIFY2(
                    f.ui.processEventsCalls >= plain + 3,
                    qPrintable(
                        QStringLiteral("%1 against %2").arg(f.ui.processEventsCalls).arg(plain)));
        }
    }

    // Entries the user removes while linked pages are read stay removed; the others get
    // their full size.
    void userEditsWhileFollowing() {
        HttpTestServer server;
        QVERIFY(server.listen());
        const Site site = loadSite(fixtures() + QStringLiteral("/booru.site"), server, 500);
        Fixture f;
        f.engine->setFollowSettings({true, 100, 0});
        f.engine->LoadUrl(server.url(site.start), TransferMode::Page);
        QVERIFY(QTest::qWaitFor([&] { return f.session.urls().count() == 2; }, 10000));
        QVERIFY(f.engine->StillExecuting());
        f.session.urls().removeAt(1);
        QVERIFY(QTest::qWaitFor([&] { return !f.engine->StillExecuting(); }, 10000));
        QCOMPARE(f.listed(server.host()), QStringList({"/images/42.png < /thumbs/42.jpg"}));
    }

    void nameGuesses_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("guesses");
        QTest::newRow("wordpress size") << "h/wp-content/uploads/2024/05/a-150x150.jpg"
                                        << QStringList{"h/wp-content/uploads/2024/05/a.jpg"};
        QTest::newRow("wordpress scaled") << "h/u/a-scaled.jpg" << QStringList{"h/u/a.jpg"};
        QTest::newRow("wordpress scaled and size")
            << "h/u/a-scaled-300x200.jpg" << QStringList{"h/u/a.jpg"};
        QTest::newRow("mediawiki") << "https://w.org/images/thumb/a/ab/Baum.jpg/220px-Baum.jpg"
                                   << QStringList{"https://w.org/images/a/ab/Baum.jpg"};
        QTest::newRow("photo host path")
            << "h/img/AVv/s320/bild.jpg" << QStringList{"h/img/AVv/s0/bild.jpg"};
        QTest::newRow("photo host suffix")
            << "h/img/AVv=w400-h300-c" << QStringList{"h/img/AVv=s0"};
        QTest::newRow("plain name") << "h/u/urlaub-2024.jpg" << QStringList{};
        QTest::newRow("a year in the name") << "h/u/1920x1080.jpg" << QStringList{};
    }
    void nameGuesses() {
        QFETCH(QString, entry);
        QFETCH(QStringList, guesses);
        QCOMPARE(FullSizeNameGuesses(entry), guesses);
    }

    void mainPicture_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("gate");
        QTest::newRow("high resolution link before og:image")
            << QByteArray("<meta property=og:image content=/s.jpg><a id=highres href=/o.png>x</a>")
            << "h/o.png"
            << "";
        QTest::newRow("og:image") << QByteArray("<meta property=\"og:image\" content=\"/m.jpg\">")
                                  << "h/m.jpg"
                                  << "";
        QTest::newRow("marked img")
            << QByteArray("<img src=/logo.png><img id=image src=/i.jpg>") << "h/i.jpg"
            << "";
        QTest::newRow("largest declared") << QByteArray(
                                                 "<img src=/a.jpg width=48 height=48>"
                                                 "<img src=/b.jpg width=800 height=600>")
                                          << "h/b.jpg"
                                          << "";
        QTest::newRow("only small pictures")
            << QByteArray("<img src=/a.jpg width=48 height=48>") << ""
            << "";
        QTest::newRow("gate") << QByteArray(
                                     "<form method=post action=/go><input type=hidden "
                                     "name=imgContinue value=1><input type=submit "
                                     "value='Continue to image'></form>")
                              << ""
                              << "h/go";
        QTest::newRow("login form is no gate")
            << QByteArray(
                   "<form method=post action=/login><input name=u><input type=submit "
                   "value=Anmelden></form>")
            << ""
            << "";
    }
    void mainPicture() {
        QFETCH(QByteArray, html);
        QFETCH(QString, picture);
        QFETCH(QString, gate);
        const MainPicture main = FindMainPicture(html,
                                                 PageContext::forRequest(QStringLiteral("h/p")));
        QCOMPARE(main.picture, picture);
        QCOMPARE(main.gateAction, gate);
    }
};

QTEST_MAIN(TstFullSize)
#include "tst_fullsize.moc"
