// The naming pattern applied where fetched pictures are stored: through the one-at-a-time
// chain and the parallel batch alike, on the real component against a server on 127.0.0.1.
#include <QDir>
#include <QDirIterator>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "downloads/picturewriter.h"
#include "engine/transferengine.h"
#include "util/fileutil.h"

namespace {

// Members are built in declaration order: outer before folder, which is derived from it, and inet
// before engine, which keeps a reference to *inet and to the session.
struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir outer;  // the download folder is one level inside, to see escapes
    QString folder = outer.filePath(QStringLiteral("ablage"));
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    // Gets one entry per finished picture: the stored path, or the reason it was not stored.
    QStringList results;  // stored paths or reasons
    int batches = 0;

    explicit Fixture(int parallel) {
        QDir().mkpath(folder);
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(folder));
        inet->setIdleTimeout(3000);
        engine->setParallelDownloads(parallel);
        // The count is never reset, so after the first batch any later runBatch on the same
        // fixture returns at once.
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(engine, &TransferEngine::pictureFinished,
                         [this](const WebAddress&, bool, const QString& r) { results << r; });
    }
    // The engine is shut down and deleted before the Inet it refers to.
    ~Fixture() {
        engine->Shutdown();
        delete engine;
        delete inet;
    }
    // One page, or several as a page list.
    bool loadPages(const QStringList& urls) {
        // A single address is loaded as a page; several go through LoadPages. The wait ends when
        // the engine stops executing and returns false after 15 seconds.
        if (urls.size() == 1)
            engine->LoadUrl(urls.first(), TransferMode::Page);
        else
            engine->LoadPages(urls);
        return QTest::qWaitFor([this] { return !engine->StillExecuting(); }, 15000);
    }
    bool runBatch() {
        // Starts the batch and waits up to 30 seconds for batchFinished.
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > 0; }, 30000);
    }
    // Every file below the outer folder, relative to it.
    QStringList files() const {
        QStringList all;
        // Walks the outer folder recursively, hidden files included. Temporary files and anything
        // that escaped the download folder, such as files under "draussen", therefore show up. The
        // sorted relative paths can be compared directly with expected lists.
        QDirIterator it(outer.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) all << QDir(outer.path()).relativeFilePath(it.next());
        all.sort();
        return all;
    }
};

// Exchanges the folder at path for a link to target and back, as fast as it can, on a
// thread of its own, until it is destroyed (or for two minutes at most). Each exchange is
// atomic: the real folder and the link trade names, so the real folder stays inside its
// parent and the name is never missing.
class FolderSwapper {
public:
    FolderSwapper(const QString& path, const QString& target)
        : m_path(QFile::encodeName(path)), m_aside(m_path + ".weg") {
        // The link is created under the aside name; the thread starts only if that worked, so
        // isReady tells whether swapping runs.
        m_ready = ::symlink(QFile::encodeName(target).constData(), m_aside.constData()) == 0;
        if (m_ready) m_thread = std::thread([this] { run(); });
    }
    // Setting the flag ends the loop, and join waits for the thread before the members go away.
    ~FolderSwapper() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    bool isReady() const { return m_ready; }
    int swaps() const { return m_swaps; }

private:
    void run() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            // RENAME_EXCHANGE trades the two names in one step, so path is either the real folder
            // or the link, never absent. Only successful exchanges are counted.
            if (::renameat2(AT_FDCWD, m_path.constData(), AT_FDCWD, m_aside.constData(),
                            RENAME_EXCHANGE) == 0)
                ++m_swaps;
            std::this_thread::yield();
        }
    }

    const QByteArray m_path;
    const QByteArray m_aside;
    // m_ready is set before the thread starts and is read only by the test thread; stop and the
    // swap count are atomic because both threads use them.
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

}  // namespace

class TstStoreNaming : public QObject {
    Q_OBJECT

    HttpTestServer server;
    static constexpr int kManyPictures = 400;

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        // The title holds path parts, slashes and characters reserved in file names. There are
        // three pictures, two of them named a.jpg under different paths.
        server.route(
            "/g/urlaub.htm",
            HttpTestServer::ok("<title>../../etc/<Urlaub>: \"Meer\" *?|</title>"
                               "<img src=\"a.jpg\"><img src=\"b.jpg\"><img src=\"x/a.jpg\">"));
        // A title made only of spaces and dots.
        server.route("/g/.htm", HttpTestServer::ok("<title>  ..  </title><img src=\"a.jpg\">"));
        for (const char* p : {"/g/a.jpg", "/g/b.jpg", "/g/x/a.jpg"})
            server.route(p, HttpTestServer::ok(p));
        // A picture whose size its first bytes tell, and a body that is no picture.
        server.route("/m/masse.htm", HttpTestServer::ok("<img src=\"p.png\"><img src=\"u.png\">"));
        // The PNG header tells a size of 12 by 34; u.png's body is no picture at all.
        server.route("/m/p.png", HttpTestServer::ok(testpictures::png(12, 34, 5000)));
        server.route("/m/u.png", HttpTestServer::ok("kein Bild"));
        // Addresses without a picture name, named after their Content-Type by the thorough
        // search; and a second page for a page list.
        server.route("/t/typen.htm",
                     HttpTestServer::ok("<title>Typen</title><img src=\"bild?id=7\">"
                                        "<img src=\"foto.php?id=8\">"));
        // These addresses have no picture name; the added image/png Content-Type lets the thorough
        // search name them.
        for (const char* p : {"/t/bild?id=7", "/t/foto.php?id=8"}) {
            HttpTestServer::Reply png = HttpTestServer::ok(testpictures::png(3, 4, 100));
            png.headers.append({QByteArray("Content-Type"), QByteArray("image/png")});
            server.route(p, png);
        }
        QByteArray many;
        // Each of the 400 pictures is served with its own path as its body and referenced once
        // from viele.htm.
        for (int i = 1; i <= kManyPictures; ++i) {
            const QByteArray name = "/v/p" + QByteArray::number(i) + ".jpg";
            many += "<img src=\"" + name + "\">";
            server.route(name, HttpTestServer::ok(name));
        }
        server.route("/v/viele.htm", HttpTestServer::ok(many));
        // Points to the same a.jpg as urlaub.htm, but from another page.
        server.route("/h/meer.htm",
                     HttpTestServer::ok("<title>Meer</title><img src=\"../g/a.jpg\">"));
    }

    void patternNamesStoredPictures_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<QStringList>("expected");
        const QString dir = QStringLiteral("ablage/127.0.0.1/");
        // The whole hostile title becomes one folder name, with its slashes and reserved
        // characters turned into underscores.
        const QString title = QStringLiteral("_.._etc__Urlaub__ _Meer_ ___/");
        for (int parallel : {1, 3}) {
            const QByteArray way = parallel > 1 ? "batch: " : "chain: ";
            // Without a pattern, x/a.jpg collides with a.jpg and is stored as a(1).jpg.
            QTest::newRow(way + "no pattern, names as before")
                << parallel << QString() << QStringList{"/g/urlaub.htm"} << false
                << QStringList{"ablage/a(1).jpg", "ablage/a.jpg", "ablage/b.jpg"};
            QTest::newRow(way + "hostile title stays inside")
                << parallel << "{host}/{titel}/{nr:03}-{name}.{ext}" << QStringList{"/g/urlaub.htm"}
                << false
                << QStringList{dir + title + "001-a.jpg", dir + title + "002-b.jpg",
                               dir + title + "003-a.jpg"};
            QTest::newRow(way + "collisions numbered as now")
                << parallel << "{seite}/{name}" << QStringList{"/g/urlaub.htm"} << false
                << QStringList{"ablage/urlaub.htm/a(1).jpg", "ablage/urlaub.htm/a.jpg",
                               "ablage/urlaub.htm/b.jpg"};
            // A title of dots and spaces gives no folder of its own; the picture lands under the
            // host folder instead.
            QTest::newRow(way + "title of dots: its folder is never \"..\"")
                << parallel << "{titel}/{nr}.{ext}" << QStringList{"/g/.htm"} << false
                << QStringList{"ablage/127.0.0.1/1.jpg"};
            // The unknown size of u.png leaves both fields empty, giving "x-u.png".
            QTest::newRow(way + "size from the first bytes, empty when unknown")
                << parallel << "{breite}x{hoehe}-{name}" << QStringList{"/m/masse.htm"} << false
                << QStringList{"ablage/12x34-p.png", "ablage/x-u.png"};
            // The name comes from the address and the extension from the Content-Type: "foto.php"
            // keeps its dot and gets ".png".
            QTest::newRow(way + "thorough: name and type from the answer")
                << parallel << "{titel}/{nr}-{name}.{ext}" << QStringList{"/t/typen.htm"} << true
                << QStringList{"ablage/Typen/1-bild.png", "ablage/Typen/2-foto.php.png"};
            // Numbering starts again for each page: Meer's only picture is its number 1.
            QTest::newRow(way + "page list: each picture under its own page")
                << parallel << "{titel}/{nr}-{name}" << QStringList{"/g/urlaub.htm", "/h/meer.htm"}
                << false
                << QStringList{"ablage/Meer/1-a.jpg", "ablage/" + title + "1-a.jpg",
                               "ablage/" + title + "2-b.jpg", "ablage/" + title + "3-a.jpg"};
        }
    }
    void patternNamesStoredPictures() {
        QFETCH(int, parallel);
        QFETCH(QString, pattern);
        QFETCH(QStringList, pages);
        QFETCH(bool, thorough);
        QFETCH(QStringList, expected);
        Fixture f(parallel);
        f.session.NamePattern = pattern;
        f.session.ThoroughSearch = thorough;
        QStringList urls;
        for (const QString& page : pages) urls << server.url(page);
        QVERIFY(f.loadPages(urls));
        QVERIFY(f.runBatch());
        QCOMPARE(f.files(), expected);
        // No picture may fail here; every result must be a path inside the download folder.
        for (const QString& r : f.results)
            QVERIFY2(r.startsWith(f.folder + QLatin1Char('/')), qPrintable(r));
    }

    // Someone else who may write into the download folder exchanges a subfolder of the pattern
    // for a link to a folder outside, over and over, while a batch runs: no picture lands
    // outside; each is stored inside or refused with a reason.
    void swappedSubfolderNeverLeadsOutside_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("unnamed");  // temporary files without a name, or hidden names
        QTest::newRow("chain") << 1 << true;
        QTest::newRow("batch") << 4 << true;
        QTest::newRow("batch, hidden temporary names") << 4 << false;
    }
    void swappedSubfolderNeverLeadsOutside() {
        QFETCH(int, parallel);
        QFETCH(bool, unnamed);
        // The setting is static, so the scope guard sets it back to true for the tests that
        // follow.
        PictureFile::setUnnamedFilesAllowed(unnamed);
        const auto restore = qScopeGuard([] { PictureFile::setUnnamedFilesAllowed(true); });
        Fixture f(parallel);
        // Every picture goes under the host subfolder, which is the one being swapped.
        f.session.NamePattern = QStringLiteral("{host}/{nr:03}-{name}.{ext}");
        const QString outside = f.outer.filePath(QStringLiteral("draussen"));
        const QString swapped = f.folder + QStringLiteral("/127.0.0.1");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(swapped));
        QVERIFY(f.loadPages({server.url("/v/viele.htm")}));
        QCOMPARE(f.session.urls().count(), kManyPictures);
        int stored = 0;
        {
            // The swapper lives only through the batch; its destructor joins the thread before the
            // files are listed, so the folder names no longer change.
            FolderSwapper swapper(swapped, outside);
            QVERIFY(swapper.isReady());
            // At least one exchange must have happened before the batch starts, so the race is
            // already running.
            QVERIFY(QTest::qWaitFor([&] { return swapper.swaps() > 0; }, 10000));
            QVERIFY(f.runBatch());
            qInfo("%d swaps during the batch", swapper.swaps());
        }
        const QStringList all = f.files();
        // Any file under "draussen" was written through the link.
        const QStringList out = all.filter(QRegularExpression(QStringLiteral("^draussen/")));
        qInfo("%lld of %d pictures outside, %lld inside", static_cast<long long>(out.size()),
              kManyPictures, static_cast<long long>(all.size() - out.size()));
        QVERIFY2(out.isEmpty(), qPrintable(out.mid(0, 5).join(' ')));
        QCOMPARE(f.results.size(), kManyPictures);
        QMap<QString, int> reasons;
        for (const QString& r : f.results) {
            QVERIFY(!r.isEmpty());
            // Paths inside count as stored. Any other result is a reason, grouped with the outer
            // path replaced so that equal reasons collapse.
            if (r.startsWith(f.folder + QLatin1Char('/')))
                ++stored;
            else
                ++reasons[QString(r).replace(f.outer.path(), QStringLiteral("…"))];
        }
        for (auto it = reasons.begin(); it != reasons.end(); ++it)
            qInfo("%d× %s", it.value(), qPrintable(it.key()));
        // The number of files equals the number of stored pictures, so refusals left no files,
        // temporary or otherwise.
        QCOMPARE(all.size(), stored);
        // Every entry leaves the list, whether it was stored or refused.
        QVERIFY(f.session.urls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstStoreNaming)
#include "tst_storenaming.moc"
