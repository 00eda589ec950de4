// Skipping small pictures, duplicates and pictures the archive knows in the chain and in the
// parallel batch, on the real component against the test server on 127.0.0.1, which counts the
// requests.
#include <QDir>
#include <QtTest>

#include "downloads/picturearchive.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/connectionoptions.h"
#include "settings/skipsettings.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "skip/pictureskip.h"
#include "engine/transferengine.h"
#include "util/fileutil.h"

namespace tp = testpictures;

namespace {

// The transfer machinery of one main window with the skip options and the archive given.
struct Fixture {
    TestEnvironment env;
    RecordingUserInterface ui;
    Session session;
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet inet;
    TransferEngine engine{session, inet};
    QStringList skipped;  // "address: reason"
    int stored = 0;
    int failed = 0;
    int batches = 0;

    Fixture(int parallel, const SkipSettings& skip, const QString& archive = QString()) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet.setIdleTimeout(5000);
        engine.setParallelDownloads(parallel);
        engine.setSkipSettings(skip);
        if (!engine.setArchivePath(archive)) qFatal("the archive cannot be opened");
        QObject::connect(&engine, &TransferEngine::batchFinished, [this] { ++batches; });
        QObject::connect(
            &engine, &TransferEngine::pictureFinished,
            [this](const WebAddress&, bool ok, const QString&) { ++(ok ? stored : failed); });
        QObject::connect(
            &engine, &TransferEngine::pictureSkipped,
            [this](const WebAddress& a, const QString& why) { skipped << a.text() + ": " + why; });
    }
    ~Fixture() { engine.Shutdown(); }
    bool grab(const QString& page) {
        batches = 0;
        engine.LoadUrl(page, TransferMode::Page);
        if (!QTest::qWaitFor([this] { return !engine.StillExecuting(); }, 15000)) return false;
        engine.LoadNextPicture();
        return QTest::qWaitFor([this] { return batches > 0; }, 30000);
    }
    QStringList files() const { return QDir(downloads.path()).entryList(QDir::Files, QDir::Name); }
    QString path(const QString& name) const {
        return QDir::toNativeSeparators(downloads.filePath(name));
    }
};

QString today() { return QDate::currentDate().toString(Qt::ISODate); }

}  // namespace

class TstPictureSkip : public QObject {
    Q_OBJECT

    HttpTestServer server;
    QString at(const QString& path) const { return server.host() + path; }
    int requests(const QStringList& paths) const {
        int n = 0;
        for (const QString& path : paths)
            n += static_cast<int>(server.requestsFor(path.toUtf8()).size());
        return n;
    }
    const QByteArray a = tp::filler(3000, 1);

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/k/page.htm",
                     HttpTestServer::ok("<img src=\"pixel.gif\"><img src=\"missing.gif\">"
                                        "<img src=\"big.png\">"
                                        "<img src=\"thumb.jpg\"><img src=\"text.gif\">"
                                        "<img src=\"narrow.png\">"));
        server.route("/k/pixel.gif", HttpTestServer::ok(tp::gif(1, 1)));
        server.route("/k/big.png", HttpTestServer::ok(tp::png(800, 600, 3000)));
        // 5 MB with 64 x 48 pixels, sent slowly as a real network would.
        auto thumb = HttpTestServer::ok(tp::jpeg(64, 48, 0, 5 * 1024 * 1024),
                                        HttpTestServer::Body::Drip);
        thumb.dripPieces = 400;
        thumb.dripMs = 30;
        server.route("/k/thumb.jpg", thumb);
        server.route("/k/text.gif", HttpTestServer::ok("keine Bilddaten"));
        server.route("/k/narrow.png", HttpTestServer::ok(tp::png(99, 4000, 500)));

        server.route("/d/page.htm",
                     HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"b.jpg\"><img src=\"c.jpg\">"
                                        "<img src=\"d.jpg\">"));
        server.route("/d/a.jpg", HttpTestServer::ok(tp::filler(4000, 1)));
        server.route("/d/b.jpg", HttpTestServer::ok(tp::filler(3000, 2)));
        server.route("/d/c.jpg", HttpTestServer::ok(tp::filler(3000, 2)));
        server.route("/d/d.jpg", HttpTestServer::ok(tp::filler(4000, 3)));

        server.route("/a/page.htm", HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"b.jpg\">"
                                                       "<img src=\"c.jpg\">"));
        server.route("/a/a.jpg", HttpTestServer::ok(a));
        server.route("/a/b.jpg", HttpTestServer::ok(tp::filler(3000, 2)));
        server.route("/a/c.jpg", HttpTestServer::ok(tp::filler(500, 3)));
        // The same bytes as a.jpg under another address, and a new picture.
        server.route("/a/other.htm",
                     HttpTestServer::ok("<img src=\"copy.jpg\"><img src=\"new.jpg\">"));
        server.route("/a/copy.jpg", HttpTestServer::ok(a));
        server.route("/a/new.jpg", HttpTestServer::ok(tp::filler(700, 4)));
    }

    // Too small: stopped once the size is known, not stored, not a failure (the one failure
    // of the batch, a missing picture, is reported alone); a picture whose size cannot be read
    // is stored.
    void skipSmall_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("chain") << 1;
        QTest::newRow("parallel") << 3;
    }
    void skipSmall() {
        QFETCH(int, parallel);
        SkipSettings skip;
        skip.small = true;
        Fixture f(parallel, skip);
        server.bodyBytesSent.clear();
        QVERIFY(f.grab(at("/k/page.htm")));
        QCOMPARE(f.files(), (QStringList{"big.png", "text.gif"}));
        QCOMPARE(f.ui.messages.size(), 1);
        QVERIFY2(f.ui.messages[0].text.contains(QLatin1String("404")),
                 qPrintable(f.ui.messages[0].text));
        QCOMPARE(f.stored, 2);
        QCOMPARE(f.failed, 1);
        f.skipped.sort();
        QCOMPARE(f.skipped, (QStringList{at("/k/narrow.png") + ": übersprungen: 99×4000 Pixel",
                                         at("/k/pixel.gif") + ": übersprungen: 1×1 Pixel",
                                         at("/k/thumb.jpg") + ": übersprungen: 64×48 Pixel"}));
        QVERIFY(f.session.urls().isEmpty());
        QVERIFY(f.session.log().lines().contains(
            QRegularExpression(QStringLiteral(".*pixel.gif: übersprungen: 1×1 Pixel$"))));
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 2 Bilder gespeichert, 3 übersprungen, 1 fehlgeschlagen."));
        QVERIFY2(server.bodyBytesSent.value("/k/thumb.jpg") <= 64 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent.value("/k/thumb.jpg"))));
    }

    // Duplicates: of a file in the folder (of the same size only by content), and of a
    // picture stored earlier in the batch; the log names the file that is there.
    void skipDuplicates_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("chain") << 1;
        QTest::newRow("parallel") << 4;
    }
    void skipDuplicates() {
        QFETCH(int, parallel);
        SkipSettings skip;
        skip.duplicates = true;
        Fixture f(parallel, skip);
        QVERIFY(writeFileBytes(f.downloads.filePath("alt.jpg"), tp::filler(4000, 1)));
        QVERIFY(writeFileBytes(f.downloads.filePath("gleich groß.jpg"), tp::filler(4000, 9)));
        QVERIFY(writeFileBytes(f.downloads.filePath("anders.jpg"), tp::filler(3001, 2)));
        QVERIFY(f.grab(at("/d/page.htm")));
        QCOMPARE(f.stored, 2);
        QCOMPARE(f.failed, 0);
        QCOMPARE(f.skipped.size(), 2);
        QVERIFY(f.skipped.contains(at("/d/a.jpg") + ": übersprungen: gleicher Inhalt wie " +
                                   f.path("alt.jpg")));
        // b and c are equal: whichever came first is stored, the other names it.
        const QStringList files = f.files();
        QVERIFY(files.contains("d.jpg"));
        const QString kept = files.contains("b.jpg") ? "b.jpg" : "c.jpg";
        const QString dropped = kept == "b.jpg" ? "/d/c.jpg" : "/d/b.jpg";
        QVERIFY2(
            f.skipped.contains(at(dropped) + ": übersprungen: gleicher Inhalt wie " + f.path(kept)),
            qPrintable(f.skipped.join('\n')));
        QCOMPARE(files.size(), 5);
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 2 Bilder gespeichert, 2 übersprungen, 0 fehlgeschlagen."));
    }

    // The archive: runs one after the other on the same archive file, each a fresh start.
    // What was stored is skipped without a request, also once its file is gone; the same
    // bytes under another address are fetched and not stored; after "Archiv leeren"
    // everything comes again.
    void skipArchived_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("chain") << 1;
        QTest::newRow("parallel") << 3;
    }
    void skipArchived() {
        QFETCH(int, parallel);
        QTemporaryDir keep;
        const QString archive = keep.filePath("ARCHIV.SQLITE");
        const QStringList pictures{"/a/a.jpg", "/a/b.jpg", "/a/c.jpg"};
        server.requests.clear();
        QString fileOfA;
        {
            Fixture first(parallel, SkipSettings(), archive);
            QVERIFY(first.grab(at("/a/page.htm")));
            QCOMPARE(first.stored, 3);
            QVERIFY(first.skipped.isEmpty());
            QCOMPARE(
                first.session.status().text(),
                QStringLiteral("Fertig. 3 Bilder gespeichert, 0 übersprungen, 0 fehlgeschlagen."));
            PictureArchive check;
            QVERIFY(check.open(archive));
            QCOMPARE(check.count(), 3);
            const auto row = check.findByAddress("http://" + at("/a/a.jpg"));
            QVERIFY(row);
            QCOMPARE(row->file, first.path("a.jpg"));
            QCOMPARE(row->hash, PictureArchive::contentHash(a));
            fileOfA = row->file;
        }
        QVERIFY(!QFileInfo::exists(fileOfA));  // went with the first run's folder
        QCOMPARE(requests(pictures), 3);

        {
            Fixture again(parallel, SkipSettings(), archive);
            QVERIFY(again.grab(at("/a/page.htm")));
            QCOMPARE(again.stored, 0);
            QCOMPARE(again.skipped.size(), 3);
            QVERIFY2(again.skipped.contains(at("/a/a.jpg") + ": übersprungen: schon am " + today() +
                                            " geladen als " + fileOfA),
                     qPrintable(again.skipped.join('\n')));
            QCOMPARE(requests(pictures), 3);  // not one more
            QVERIFY(again.session.urls().isEmpty());
            QVERIFY(again.session.log().lines().contains(
                QRegularExpression(".*/a/b.jpg: übersprungen: schon am .*b.jpg$")));
            QCOMPARE(
                again.session.status().text(),
                QStringLiteral("Fertig. 0 Bilder gespeichert, 3 übersprungen, 0 fehlgeschlagen."));

            QVERIFY(again.grab(at("/a/other.htm")));
            QCOMPARE(again.files(), QStringList{"new.jpg"});
            QCOMPARE(again.skipped.last(), at("/a/copy.jpg") +
                                               ": übersprungen: gleicher Inhalt schon am " +
                                               today() + " geladen als " + fileOfA);
            QCOMPARE(requests({"/a/copy.jpg"}), 1);
        }

        const Result<void> forgotten = ForgetPictureArchive(archive);
        QVERIFY2(forgotten.ok(), qPrintable(forgotten.error()));
        Fixture afresh(parallel, SkipSettings(), archive);
        QVERIFY(afresh.grab(at("/a/page.htm")));
        QCOMPARE(afresh.stored, 3);
        QVERIFY(afresh.skipped.isEmpty());
        QCOMPARE(requests(pictures), 6);
    }

    // Without the archive nothing of it happens: no file, nothing skipped.
    void archiveOffMakesNoFile() {
        Fixture f(2, SkipSettings());
        QVERIFY(f.grab(at("/a/page.htm")));
        QCOMPARE(f.stored, 3);
        QVERIFY(f.engine.archive() == nullptr);
        QVERIFY(!QFileInfo::exists(PictureArchive::defaultPath()));
        QVERIFY(QDir(f.env.dataFolder()).entryList({"*.SQLITE*", "*.sqlite*"}).isEmpty());
    }

    // The preview's pictures: recorded when stored; what the archive knows, by address or by
    // content, is reported skipped for the caller to drop.
    void previewPicturesUseTheArchive() {
        QTemporaryDir keep;
        Fixture f(1, SkipSettings(), keep.filePath("ARCHIV.SQLITE"));
        UrlListe& urls = f.session.urls();
        const UrlListe::Id first = urls.append("http://bilder.test/eins.jpg");
        const UrlListe::Id same = urls.append("http://bilder.test/eins.jpg?gross");
        bool skipped = false;
        const Result<QString> stored = f.engine.storeFetchedPicture(first, a, "image/jpeg",
                                                                    &skipped);
        QVERIFY(stored.ok());
        QVERIFY(!skipped);
        QCOMPARE(*stored, f.path("eins.jpg"));
        QVERIFY(f.engine.archive()->findByAddress("http://bilder.test/eins.jpg"));

        for (const UrlListe::Id id : {first, same}) {
            skipped = false;
            const Result<QString> result = f.engine.storeFetchedPicture(id, a, "image/jpeg",
                                                                        &skipped);
            QVERIFY(!result.ok());
            QVERIFY(skipped);
            QVERIFY2(result.error().startsWith("übersprungen: "), qPrintable(result.error()));
        }
        QCOMPARE(f.skipped.size(), 2);
        QCOMPARE(urls.count(), 2);  // the caller removes them
        QCOMPARE(f.files(), QStringList{"eins.jpg"});
    }

    // A naming pattern that gives each picture a subfolder of its own: a copy is found in
    // any subfolder, whether it was stored before the batch or earlier in it.
    void duplicatesAcrossPatternSubfolders_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("three at once") << 3;
    }
    void duplicatesAcrossPatternSubfolders() {
        QFETCH(int, parallel);
        SkipSettings skip;
        skip.duplicates = true;
        Fixture f(parallel, skip);
        f.session.NamePattern = QStringLiteral("{name}/{name}.{ext}");
        QVERIFY(QDir().mkpath(f.downloads.filePath("alt/tiefer")));
        QVERIFY(writeFileBytes(f.downloads.filePath("alt/tiefer/vorher.jpg"), tp::filler(4000, 3)));
        QVERIFY(f.grab(at("/d/page.htm")));
        QCOMPARE(f.stored, 2);  // a, and b or c (the other one is its copy)
        QCOMPARE(f.skipped.size(), 2);
        QCOMPARE(f.skipped.filter(f.path(QStringLiteral("alt/tiefer/vorher.jpg"))).size(), 1);
        const bool bFirst = QFileInfo::exists(f.downloads.filePath("b/b.jpg"));
        QVERIFY(bFirst != QFileInfo::exists(f.downloads.filePath("c")));
        const QString kept = bFirst ? QStringLiteral("b/b.jpg") : QStringLiteral("c/c.jpg");
        QVERIFY2(
            f.skipped.filter(QStringLiteral("gleicher Inhalt wie ") + f.path(kept)).size() == 1,
            qPrintable(f.skipped.join('\n')));
        QVERIFY(!QFileInfo::exists(f.downloads.filePath("d")));
    }

    // The folder is read once per batch and only files of a matching size are read at all.
    void duplicateIndexReadsOnlyMatchingSizes() {
        QTemporaryDir dir;
        for (int i = 0; i < 50; ++i)
            QVERIFY(
                writeFileBytes(dir.filePath(QString("f%1.jpg").arg(i)), tp::filler(100 + i, i)));
        DuplicateIndex index;
        const QByteArray same = tp::filler(120, 20);
        QCOMPARE(index.find(dir.path(), 120, PictureArchive::contentHash(same)),
                 dir.filePath("f20.jpg"));
        QCOMPARE(index.find(dir.path(), 120, PictureArchive::contentHash(tp::filler(120, 3))),
                 QString());
        // A file added meanwhile by someone else is not seen within the batch; one stored by
        // the batch is.
        QVERIFY(writeFileBytes(dir.filePath("neu.jpg"), tp::filler(90, 1)));
        QCOMPARE(index.find(dir.path(), 90, PictureArchive::contentHash(tp::filler(90, 1))),
                 QString());
        index.add(dir.path(), dir.filePath("neu.jpg"), 90,
                  PictureArchive::contentHash(tp::filler(90, 1)));
        QCOMPARE(index.find(dir.path() + "/", 90, PictureArchive::contentHash(tp::filler(90, 1))),
                 dir.filePath("neu.jpg"));
    }

    void settingsAndMinimumSize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QSize>("size");
        QTest::newRow("x") << "200x150" << true << QSize(200, 150);
        QTest::newRow("times sign") << "1×1" << true << QSize(1, 1);
        QTest::newRow("zero") << "0x10" << false << QSize();
        QTest::newRow("too large") << "100001x1" << false << QSize();
        QTest::newRow("one side") << "200" << false << QSize();
        QTest::newRow("words") << "breit" << false << QSize();
    }
    void settingsAndMinimumSize() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QSize, size);
        int w = -1, h = -1;
        QCOMPARE(ParseMinimumSize(text, w, h), ok);
        if (ok) QCOMPARE(QSize(w, h), size);
    }

    void storedSettings() {
        TestEnvironment env;
        SkipSettings s = StoredSkipSettings();
        QVERIFY(!s.small && !s.duplicates);
        QCOMPARE(QSize(s.minWidth, s.minHeight), QSize(100, 100));
        SaveAppSetting(SettingKey::SkipSmallPictures, 1);
        SaveAppSetting(SettingKey::MinPictureWidth, 320);
        SaveAppSetting(SettingKey::MinPictureHeight, "0");
        SaveAppSetting(SettingKey::SkipDuplicates, 1);
        s = StoredSkipSettings();
        QVERIFY(s.small && s.duplicates);
        QCOMPARE(QSize(s.minWidth, s.minHeight), QSize(320, 100));
    }
};

QTEST_GUILESS_MAIN(TstPictureSkip)
#include "tst_pictureskip.moc"
