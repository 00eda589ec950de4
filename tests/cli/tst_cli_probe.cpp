// krallix-cli probe, and grab with --min-size and --skip-duplicates, against the test server
// on 127.0.0.1.
#include <QDir>
#include <QtTest>

#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/picturefacts.h"

namespace tp = testpictures;
using Body = HttpTestServer::Body;

// Runs the command-line tool's probe and grab against one local HttpTestServer whose routes are
// all set up in initTestCase, which QtTest calls before the other slots; the server's request log
// and byte counts live as long as the object, so tests either clear them or take differences.
class TstCliProbe : public QObject {
    Q_OBJECT

    TestEnvironment env;
    // Shared by every test: bodyBytesSent and requestsFor keep what earlier tests caused, which is
    // why probe clears one and takes a difference of the other.
    HttpTestServer server;
    // Only 64×48 pixels but 5 × 1024 × 1024 = 5242880 bytes, the size probe is expected to print;
    // with so much more body than header, the byte count the server sent shows whether the tool
    // stopped after the first bytes.
    const QByteArray big = tp::jpeg(64, 48, 0, 5 * 1024 * 1024);
    // A 640×480 PNG of 20000 bytes, served once under /p and twice under /g, so the second /g copy
    // has the same content as the first.
    const QByteArray photo = tp::png(640, 480, 20000);

    // Expected output lines are host plus path, with no scheme in front.
    QString at(const QString& path) const { return server.host() + path; }
    // ranges tells the server whether to honour Range requests; with false it sends the body from
    // its start, so the client itself must stop reading.
    void route(const QByteArray& path, const QByteArray& body, bool ranges,
               Body mode = Body::Normal) {
        HttpTestServer::Reply r = HttpTestServer::ok(body, mode);
        r.ranges = ranges;
        server.route(path, r);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        // The order of the names is the order of probe's output lines; missing.jpg gets no route,
        // so it answers 404 and shows only on the error output.
        QByteArray page;
        for (const char* name : {"photo.png", "big.jpg", "exif.jpg", "plain.gif", "endless.png",
                                 "empty.gif", "page.gif", "missing.jpg"})
            page += QByteArray("<img src=\"") + name + "\">";
        server.route("/p/page.htm", HttpTestServer::ok(page));
        route("/p/photo.png", photo, true);
        route("/p/big.jpg", big, true);
        // The frame header lies behind 40 KB of metadata: a second, larger range is needed.
        route("/p/exif.jpg", tp::jpeg(300, 200, 40000, 100000), true);
        route("/p/plain.gif", tp::gif(32, 16), false);
        // An endless body has no end and so no known size: probe must take the dimensions from the
        // first bytes and print "-" for the byte count.
        route("/p/endless.png", tp::png(1000, 800, 65536), false, Body::Endless);
        // Zero bytes: neither format nor size can be found, and the byte count printed is 0.
        route("/p/empty.gif", QByteArray(), true);
        // Not a picture: format and size stay "-", and the byte count is the 35 bytes of this
        // text.
        route("/p/page.gif", "<html><body>Kein Bild</body></html>", false);

        // Order tiny, photo, thumb, copy: the stored photo.png comes before copy.png, so copy.png
        // is the duplicate and not the other way round.
        QByteArray grabPage;
        for (const char* name : {"tiny.gif", "photo.png", "thumb.jpg", "copy.png"})
            grabPage += QByteArray("<img src=\"") + name + "\">";
        server.route("/g/page.htm", HttpTestServer::ok(grabPage));
        // A second page for the re-run: photo.png and copy.png match the file already stored, and
        // tiny.gif is stored because that run has no --min-size.
        server.route("/g/again.htm", HttpTestServer::ok("<img src=\"photo.png\"><img "
                                                        "src=\"tiny.gif\"><img src=\"copy.png\">"));
        // 1×1 pixels, below the 100×100 that grabSkips asks for.
        route("/g/tiny.gif", tp::gif(1, 1), false);
        route("/g/photo.png", photo, false);
        // Byte for byte the same as /g/photo.png, so --skip-duplicates leaves it out.
        route("/g/copy.png", photo, false);
        // Sent slowly, as over a real network: what reaches the client before it stops counts.
        HttpTestServer::Reply thumb = HttpTestServer::ok(big, Body::Drip);
        // The 5 MB body goes out in 400 pieces of about 13 KB, 30 ms apart, about 12 s in all;
        // only a client that stops early keeps bodyBytesSent under 64 KB.
        thumb.dripPieces = 400;
        thumb.dripMs = 30;
        server.route("/g/thumb.jpg", thumb);
    }

    // One line per entry in list order: format, size and bytes, "-" where unknown; only the
    // first bytes of each picture are sent.
    void probe_data() {
        // Each row runs the same probe, once with one transfer at a time and once with four, and
        // expects the same list order.
        QTest::addColumn<QString>("parallel");
        QTest::newRow("one at a time") << "1";
        QTest::newRow("parallel") << "4";
    }
    void probe() {
        QFETCH(QString, parallel);
        // Cleared so the 64 KB check counts only what this row caused.
        server.bodyBytesSent.clear();
        // Counted before the run, because both data rows fetch exif.jpg and requestsFor keeps
        // every request.
        const qsizetype exifRequests = server.requestsFor("/p/exif.jpg").size();
        const CliRun r = runCli({"probe", at("/p/page.htm"), "--parallel", parallel});
        // Status 1: one entry (missing.jpg) failed while the others were probed.
        QCOMPARE(r.rc, 1);
        QCOMPARE(r.outLines(),
                 (QStringList{at("/p/photo.png") + "\tpng\t640x480\t20000",
                              at("/p/big.jpg") + "\tjpeg\t64x48\t5242880",
                              at("/p/exif.jpg") + "\tjpeg\t300x200\t100000",
                              at("/p/plain.gif") + "\tgif\t32x16\t14",
                              at("/p/endless.png") + "\tpng\t1000x800\t-",
                              at("/p/empty.gif") + "\t-\t-\t0", at("/p/page.gif") + "\t-\t-\t35"}));
        QCOMPARE(r.err, "Fehler: " + at("/p/missing.jpg") +
                            ": Das Bild gibt es dort nicht (mehr) (404).\n");
        // Of big.jpg's 5242880 bytes, at most 64 KB may have been sent.
        QVERIFY2(server.bodyBytesSent.value("/p/big.jpg") <= 64 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent.value("/p/big.jpg"))));
        // Exactly two requests: the first range ends before the frame header, which lies behind
        // 40000 bytes of metadata, so a second, larger range is needed.
        QCOMPARE(server.requestsFor("/p/exif.jpg").size() - exifRequests, 2);
        // The first range is 16384 bytes long, 0 through 16383 inclusive.
        QCOMPARE(server.requestsFor("/p/big.jpg").last().headers.value("range"),
                 QByteArray("bytes=0-16383"));
    }

    // Metadata of several megabytes before what the facts still need (a PNG's text before its
    // data or animation chunk, a JPEG's EXIF thumbnail, XMP and ICC profile before its frame
    // header) is jumped over: the facts are those of the whole file, from a few small ranges.
    // A server that ignores Range sends the file from its start: read on to the limit, then
    // stopped.
    void probeJumpsOverChunks_data() {
        // Each row gives a body, whether the server honours Range, the expected "format\twidth x
        // height" text, and how many requests the tool may make.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<QString>("facts");
        QTest::addColumn<int>("requests");  // -1: not counted
        // A tEXt chunk of 4 << 20 = 4194304 filler bytes, far past the 64 KB the tool may read,
        // placed ahead of what the facts need.
        const QByteArray text4mb = tp::pngChunk("tEXt", "Comment\0" + tp::filler(4 << 20));
        // An acTL chunk after the 4 MB of text: only when it is found does the format read apng
        // instead of png.
        const QByteArray actl = tp::pngChunk("acTL", tp::be32(3) + tp::be32(0));
        const QByteArray small = tp::pngChunk("tEXt", "Author\0Krallix") +
                                 tp::pngChunk("iCCP", "icc\0\0" + tp::filler(3000));
        // 60000 filler bytes per ICC segment; with three of them plus the EXIF and XMP segments,
        // the frame header lies well beyond the first 64 KB.
        const QByteArray profile = "ICC_PROFILE\0" + tp::filler(60000, 1);
        const QByteArray metadata =
            tp::exifSegment(6, 60000) +
            tp::jpegSegment(1, "http://ns.adobe.com/xap/1.0/\0" + tp::filler(60000, 2)) +
            tp::jpegSegment(2, profile) + tp::jpegSegment(2, profile) + tp::jpegSegment(2, profile);
        // Puts the four columns of one row in order.
        auto row = [](const char* name, const QByteArray& body, bool ranges, const char* facts,
                      int requests) {
            QTest::newRow(name) << body << ranges << QString(facts) << requests;
        };
        row("png, 4 MB of text before its data", tp::pngWith(1000, 800, text4mb, 30000), true,
            "png\t1000x800", 2);
        row("apng, 4 MB of text before its animation", tp::pngWith(640, 480, text4mb + actl, 30000),
            true, "apng\t640x480", 2);
        row("png, small chunks, then 4 MB of text and 3 MB compressed",
            tp::pngWith(320, 200, small + text4mb + tp::pngChunk("zTXt", tp::filler(3 << 20))),
            true, "png\t320x200", 3);
        row("jpeg, EXIF with thumbnail, XMP and ICC before its frame",
            tp::jpegWith(300, 200, metadata, 500000), true, "jpeg\t200x300", 6);
        // Same body as the first row, but the server sends it from its start, so the request count
        // is not checked.
        row("png, 4 MB of text, server without ranges", tp::pngWith(1000, 800, text4mb, 30000),
            false, "png\t1000x800", -1);
    }
    // The expected facts are first checked against ReadPictureFacts on the whole body; then probe
    // must print the same facts and the full body size while reading only a little.
    void probeJumpsOverChunks() {
        QFETCH(QByteArray, body);
        QFETCH(bool, ranges);
        QFETCH(QString, facts);
        QFETCH(int, requests);
        // What reading the whole file tells.
        const PictureFacts all = ReadPictureFacts(body, true);
        QCOMPARE(PictureFormatName(all.format) + '\t' + QString::number(all.width) + 'x' +
                     QString::number(all.height),
                 facts);

        // Each row gets fresh paths (/j/1.htm, /j/2.htm, ...), because routes and request logs
        // stay from earlier rows and would spoil the request count.
        static int n = 0;
        const QByteArray path = "/j/" + QByteArray::number(++n) +
                                (facts.startsWith("jpeg") ? ".jpg" : ".png");
        // path.mid(3) drops "/j/", so the page refers to the picture by a relative name such as
        // "1.png".
        server.route("/j/" + QByteArray::number(n) + ".htm",
                     HttpTestServer::ok("<img src=\"" + path.mid(3) + "\">"));
        route(path, body, ranges);
        const CliRun r = runCli({"probe", at("/j/" + QString::number(n) + ".htm")});
        QVERIFY2(r.rc == 0, qPrintable(r.err));
        // The byte count is that of the whole body, even though the tool jumped over most of it.
        QCOMPARE(r.outLines(), QStringList{at(QString::fromLatin1(path)) + '\t' + facts + '\t' +
                                           QString::number(body.size())});
        // Rows marked -1 still check the facts and size above, but not bytes or requests.
        if (requests < 0) return;
        const qint64 sent = server.bodyBytesSent.value(path);
        // Rows with ranges may send at most 64 KB over all their requests.
        QVERIFY2(sent <= 64 * 1024, qPrintable(QString::number(sent)));
        QCOMPARE(server.requestsFor(path).size(), requests);
    }

    // Small pictures and duplicates are left out, counted apart, and are no failure; the
    // large picture with small dimensions stops after its first bytes.
    void grabSkips() {
        QTemporaryDir dir;
        // The separator at the end lets stored paths be written as folder + name.
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        server.bodyBytesSent.clear();
        const CliRun r = runCli({"grab", at("/g/page.htm"), "--into", dir.path(), "--min-size",
                                 "100x100", "--skip-duplicates"});
        // Status 0: skipped pictures are no failure.
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(),
                 (QStringList{at("/g/tiny.gif") + ": übersprungen: 1×1 Pixel", folder + "photo.png",
                              at("/g/thumb.jpg") + ": übersprungen: 64×48 Pixel",
                              at("/g/copy.png") + ": übersprungen: gleicher Inhalt wie " + folder +
                                  "photo.png"}));
        QCOMPARE(r.err, QStringLiteral("1 Bild gespeichert, 3 übersprungen, 0 fehlgeschlagen.\n"));
        // Only photo.png reaches the folder: tiny.gif and thumb.jpg are too small, and copy.png
        // repeats photo.png.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"photo.png"});
        // thumb.jpg's 5 MB body comes slowly; the tool must decide from its first bytes and stop.
        QVERIFY2(server.bodyBytesSent.value("/g/thumb.jpg") <= 64 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent.value("/g/thumb.jpg"))));

        // A second run finds the picture in the folder.
        const CliRun again = runCli({"grab", at("/g/again.htm"), "--into", dir.path(),
                                     "--skip-duplicates", "--parallel", "3"});
        // Status 0 again: photo.png and copy.png match the file already in the folder, and
        // tiny.gif is stored.
        QCOMPARE(again.rc, 0);
        // Only the last error line is compared: the summary comes last.
        QCOMPARE(again.errLines().last(),
                 QStringLiteral("1 Bild gespeichert, 2 übersprungen, 0 fehlgeschlagen."));
        // The folder now holds the first run's photo.png and the newly stored tiny.gif.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"photo.png", "tiny.gif"}));
    }

    void refusesBadArguments() {
        // Each call must end with status 2: a zero in --min-size, --min-size with no value, and
        // options that belong to another command.
        for (const QStringList& args :
             {QStringList{"grab", at("/g/page.htm"), "--into", env.home(), "--min-size", "0x5"},
              QStringList{"grab", at("/g/page.htm"), "--into", env.home(), "--min-size"},
              QStringList{"links", at("/g/page.htm"), "--skip-duplicates"},
              QStringList{"probe", at("/g/page.htm"), "--into", env.home()},
              QStringList{"probe", at("/g/page.htm"), "--min-size", "10x10"}})
            QCOMPARE(runCli(args).rc, 2);
    }
};

QTEST_GUILESS_MAIN(TstCliProbe)
#include "tst_cli_probe.moc"
