// The naming pattern applied where fetched pictures are stored: through the one-at-a-time
// chain and the parallel batch alike, on the real component against a server on 127.0.0.1.
#include <QDir>
#include <QDirIterator>
#include <QtTest>

#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "transfer/inet.h"
#include "transfer/transferengine.h"
#include "util/fileutil.h"

namespace {

struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir outer;  // the download folder is one level inside, to see escapes
    QString folder = outer.filePath(QStringLiteral("ablage"));
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    QStringList results;  // stored paths or reasons
    int batches = 0;

    explicit Fixture(int parallel) {
        QDir().mkpath(folder);
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(folder));
        inet->setIdleTimeout(3000);
        engine->setParallelDownloads(parallel);
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(engine, &TransferEngine::pictureFinished,
                         [this](const QString&, bool, const QString& r) { results << r; });
    }
    ~Fixture() {
        engine->Shutdown();
        delete engine;
        delete inet;
    }
    bool loadPage(const QString& url) {
        engine->LoadUrl(url, TransferMode::Page);
        return QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 15000);
    }
    bool runBatch() {
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > 0; }, 30000);
    }
    // Every file below the outer folder, relative to it.
    QStringList files() const {
        QStringList all;
        QDirIterator it(outer.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) all << QDir(outer.path()).relativeFilePath(it.next());
        all.sort();
        return all;
    }
};

}  // namespace

class TstStoreNaming : public QObject {
    Q_OBJECT

    HttpTestServer server;

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route(
            "/g/urlaub.htm",
            HttpTestServer::ok("<title>../../etc/<Urlaub>: \"Meer\" *?|</title>"
                               "<img src=\"a.jpg\"><img src=\"b.jpg\"><img src=\"x/a.jpg\">"));
        server.route("/g/.htm", HttpTestServer::ok("<title>  ..  </title><img src=\"a.jpg\">"));
        for (const char* p : {"/g/a.jpg", "/g/b.jpg", "/g/x/a.jpg"})
            server.route(p, HttpTestServer::ok(p));
        // A picture whose size its first bytes tell, and a body that is no picture.
        server.route("/m/masse.htm", HttpTestServer::ok("<img src=\"p.png\"><img src=\"u.png\">"));
        server.route("/m/p.png", HttpTestServer::ok(testpictures::png(12, 34, 5000)));
        server.route("/m/u.png", HttpTestServer::ok("kein Bild"));
    }

    void patternNamesStoredPictures_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("expected");
        const QString dir = QStringLiteral("ablage/127.0.0.1/");
        const QString title = QStringLiteral("_.._etc__Urlaub__ _Meer_ ___/");
        for (int parallel : {1, 3}) {
            const QByteArray way = parallel > 1 ? "batch: " : "chain: ";
            QTest::newRow(way + "no pattern, names as before")
                << parallel << QString() << "/g/urlaub.htm"
                << QStringList{"ablage/a(1).jpg", "ablage/a.jpg", "ablage/b.jpg"};
            QTest::newRow(way + "hostile title stays inside")
                << parallel << "{host}/{titel}/{nr:03}-{name}.{ext}"
                << "/g/urlaub.htm"
                << QStringList{dir + title + "001-a.jpg", dir + title + "002-b.jpg",
                               dir + title + "003-a.jpg"};
            QTest::newRow(way + "collisions numbered as now")
                << parallel << "{seite}/{name}"
                << "/g/urlaub.htm"
                << QStringList{"ablage/urlaub.htm/a(1).jpg", "ablage/urlaub.htm/a.jpg",
                               "ablage/urlaub.htm/b.jpg"};
            QTest::newRow(way + "title of dots: its folder is never \"..\"")
                << parallel << "{titel}/{nr}.{ext}"
                << "/g/.htm" << QStringList{"ablage/127.0.0.1/1.jpg"};
            QTest::newRow(way + "size from the first bytes, empty when unknown")
                << parallel << "{breite}x{hoehe}-{name}"
                << "/m/masse.htm" << QStringList{"ablage/12x34-p.png", "ablage/x-u.png"};
        }
    }
    void patternNamesStoredPictures() {
        QFETCH(int, parallel);
        QFETCH(QString, pattern);
        QFETCH(QString, page);
        QFETCH(QStringList, expected);
        Fixture f(parallel);
        f.session.NamePattern = pattern;
        QVERIFY(f.loadPage(server.url(page)));
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), expected);
        for (const QString& r : f.results)
            QVERIFY2(r.startsWith(f.folder + QLatin1Char('/')), qPrintable(r));
    }
};

QTEST_GUILESS_MAIN(TstStoreNaming)
#include "tst_storenaming.moc"
