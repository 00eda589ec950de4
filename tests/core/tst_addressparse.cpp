// How often an address is read from its text on the way from a page (or the list file) into
// the download folder: each picture's entry once, whichever way it is fetched, named and
// recorded, and its page's address a fixed number of times however many pictures it holds.
// On the real component against a server on 127.0.0.1.
#include <QDir>
#include <QtTest>

#include "downloads/urllistfile.h"
#include "engine/transferengine.h"
#include "http/inet.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/fileutil.h"
#include "util/webaddress.h"

namespace {

QHash<QString, int> parsed;  // text: how often it was parsed

void countParse(const QString& text) { ++parsed[text]; }

struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet* inet = new Inet;
    TransferEngine* engine = new TransferEngine(session, *inet);
    int stored = 0;
    int batches = 0;

    explicit Fixture(int parallel) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet->setIdleTimeout(3000);
        engine->setParallelDownloads(parallel);
        QObject::connect(engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(engine, &TransferEngine::pictureFinished,
                         [this](const WebAddress&, bool ok, const QString&) { stored += ok; });
    }
    ~Fixture() {
        WebAddress::setParseHook(nullptr);
        engine->Shutdown();
        delete engine;
        delete inet;
    }
    bool runBatch() {
        engine->LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > 0; }, 30000);
    }
};

}  // namespace

class TstAddressParse : public QObject {
    Q_OBJECT

    HttpTestServer server;
    const QStringList pictures = {QStringLiteral("/g/a.png"), QStringLiteral("/g/b.png"),
                                  QStringLiteral("/bilder/c.png")};

    // Every text parsed is one of allowed; each picture's exactly once.
    static void checkPictures(const QStringList& entries, const QStringList& allowed) {
        for (const QString& entry : entries)
            QVERIFY2(
                parsed.value(entry) == 1,
                qPrintable(entry + QStringLiteral(" parsed %1 times").arg(parsed.value(entry))));
        for (auto it = parsed.cbegin(); it != parsed.cend(); ++it)
            QVERIFY2(entries.contains(it.key()) || allowed.contains(it.key()),
                     qPrintable(QStringLiteral("also parsed: ") + it.key()));
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/g/seite.htm", HttpTestServer::ok("<title>Urlaub</title><img src=\"a.png\">"
                                                        "<img src=\"b.png\">"
                                                        "<img src=\"/bilder/c.png\">"));
        for (int i = 0; i < pictures.size(); ++i)
            server.route(pictures[i].toLatin1(),
                         HttpTestServer::ok(testpictures::png(10 + i, 20, 200, i)));
    }
    void cleanup() {
        WebAddress::setParseHook(nullptr);
        parsed.clear();
    }

    void fromPage_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("archive");
        QTest::newRow("one at a time") << 1 << "" << false << false;
        QTest::newRow("parallel") << 3 << "" << false << false;
        QTest::newRow("naming pattern")
            << 1 << "{host}/{seite}/{titel}-{nr}-{breite}-{name}" << false << false;
        QTest::newRow("pattern, parallel") << 2 << "{host}/{seite}/{name}" << false << false;
        QTest::newRow("thorough search") << 1 << "" << true << false;
        QTest::newRow("archive") << 1 << "" << false << true;
        QTest::newRow("archive, parallel") << 3 << "{host}/{name}" << true << true;
    }
    void fromPage() {
        QFETCH(int, parallel);
        QFETCH(QString, pattern);
        QFETCH(bool, thorough);
        QFETCH(bool, archive);
        QTemporaryDir archiveDir;
        Fixture f(parallel);
        f.session.NamePattern = pattern;
        f.session.ThoroughSearch = thorough;
        if (archive)
            QVERIFY(f.engine->setArchivePath(archiveDir.filePath(QStringLiteral("archiv.sqlite"))));
        const QString page = server.url(QStringLiteral("/g/seite.htm"));
        WebAddress::setParseHook(countParse);
        f.engine->LoadUrl(page, TransferMode::Page);
        QVERIFY(QTest::qWaitFor([&] { return !f.engine->StillExecuting(); }, 15000));
        const UrlListe& urls = f.session.urls();
        QCOMPARE(urls.count(), pictures.size());
        const QStringList entries = urls.toStringList();
        QVERIFY(f.runBatch());
        QCOMPARE(f.stored, pictures.size());
        QVERIFY(urls.isEmpty());
        // The page's address: as it was dropped, as the status line shows it (without
        // "http://"), and after its redirects for its pictures; not once more for each.
        const QString shown = page.mid(QStringLiteral("http://").size());
        checkPictures(entries, {page, shown});
        QVERIFY2(parsed.value(page) + parsed.value(shown) <= 3,
                 qPrintable(QString::number(parsed.value(page) + parsed.value(shown))));
    }

    // Entries read from the list file have no page: their own text is all that is parsed.
    void fromListFile_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("parallel") << 3;
    }
    void fromListFile() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        QStringList entries;
        QByteArray file;
        for (const QString& p : pictures) {
            entries << server.host() + p;
            file += (entries.back() + QStringLiteral("\r\n")).toLatin1();
        }
        QVERIFY(writeFileBytes(UrlListFilePath(), file));
        WebAddress::setParseHook(countParse);
        LoadUrlList(f.session);
        QCOMPARE(f.session.urls().toStringList(), entries);
        QVERIFY(f.runBatch());
        QCOMPARE(f.stored, pictures.size());
        checkPictures(entries, {});
    }
};

QTEST_MAIN(TstAddressParse)
#include "tst_addressparse.moc"
