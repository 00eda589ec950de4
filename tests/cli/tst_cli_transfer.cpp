// krallix-cli links / grab against servers on 127.0.0.1.
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>

#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "render/pagerender.h"
#include <fcntl.h>
#include <unistd.h>

namespace {

// Short name for runCli, used by every test in this file.
CliRun cli(const QStringList& args) { return runCli(args); }

// True when line is want, where each "*" of want stands for any text.
bool matches(const QString& line, const QString& want) {
    // Splits want at each "*"; each part must occur in order after the one before. For "*x.htm: *"
    // the parts are "", "x.htm: " and "": the first empty part matches at 0, the middle one
    // anywhere, and the trailing empty one ends the check with true.
    const QStringList parts = want.split('*');
    qsizetype at = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const qsizetype found = line.indexOf(parts[i], at);
        // Only the first part is tied to the start of the line; later parts may come after any
        // text.
        if (found < 0 || (i == 0 && found != 0)) return false;
        at = found + parts[i].size();
    }
    // Without a trailing "*" the last part must also end the line, so a want with no "*" must both
    // start and end the line.
    return parts.last().isEmpty() || line.endsWith(parts.last());
}

// The tool with input on its standard input.
CliRun cliWithInput(const QStringList& args, const QByteArray& input) {
    // The input goes into a temporary file first; if writing fails, an empty CliRun comes back and
    // the test's comparisons fail.
    QTemporaryFile file;
    if (!file.open() || file.write(input) != input.size() || !file.flush()) return {};
    // File descriptor 0 is saved, pointed at the file for the run, and then restored, so the tool
    // reads the input as its standard input and later tests get the old one back.
    const int saved = dup(0);
    const int fd = open(QFile::encodeName(file.fileName()).constData(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
    // stdin's end-of-file flag from an earlier run is cleared, or reads from the new file could
    // stop at once.
    std::clearerr(stdin);
    CliRun r = runCli(args);
    dup2(saved, 0);
    close(saved);
    // Cleared again after restoring, so the end of this input does not carry over to the next user
    // of stdin.
    std::clearerr(stdin);
    return r;
}

}  // namespace

// Runs links and grab against one local HttpTestServer; initTestCase sets up the shared routes,
// and some tests add their own (/fs, /r, /t) to the same server.
class TstCliTransfer : public QObject {
    Q_OBJECT

    TestEnvironment env;
    // Its request log (requests, requestsFor) keeps every request of every test;
    // waitBetweenRequests looks only at what came after its own start.
    HttpTestServer server;

    QString at(const QString& path) const { return server.host() + path; }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        // One picture by img, one root-relative img that answers 404, and one picture linked by a;
        // links lists all three in page order.
        server.route("/s/page.htm",
                     HttpTestServer::ok(
                         "<img src=\"a.jpg\"><img src='/missing.jpg'><a href=\"b.png\">b</a>"));
        server.route("/s/good.htm",
                     HttpTestServer::ok("<img src=\"a.jpg\"><a href=\"b.png\">b</a>"));
        server.route("/s/one.htm",
                     HttpTestServer::ok("<img src=\"a.jpg\"><img src='/missing.jpg'>"));
        server.route("/s/a.jpg", HttpTestServer::ok("AAAA"));
        server.route("/s/b.png", HttpTestServer::ok("BBBB"));
        // The address of every failing picture in page.htm and one.htm.
        server.route("/missing.jpg", HttpTestServer::status(404, "Not Found"));
        server.route("/m/eins.htm", HttpTestServer::ok("<img src=\"e1.jpg\"><img src=\"e2.jpg\">"));
        server.route("/m/zwei.htm", HttpTestServer::ok("<img src=\"z1.jpg\">"));
        for (const char* p : {"/m/e1.jpg", "/m/e2.jpg", "/m/z1.jpg"})
            server.route(p, HttpTestServer::ok(p));
        // Both /l routes ask for Basic authentication; /l/no.jpg gets no route, so one picture of
        // that page fails.
        for (const auto& [path, body] :
             {std::pair{"/l/page.htm", QByteArray("<img src=\"a.jpg\"><img src=\"no.jpg\">")},
              {"/l/a.jpg", "AAAA"}}) {
            auto r = HttpTestServer::ok(body);
            r.basicAuth = "bob:Geheim-9";
            server.route(path, r);
        }
    }

    // --full-size takes the picture behind each thumbnail in its place, --next-pages reads the
    // gallery's following pages; grab stores the full sizes only.
    void fullSizeAndNextPages() {
        // Page 1 has a thumbnail t1.jpg inside a link to big1.jpg, and a link to page 2 built the
        // same way.
        server.route("/fs/1.htm", HttpTestServer::ok("<a href=\"big1.jpg\"><img src=\"t1.jpg\"></a>"
                                                     "<a href=\"2.htm\">weiter</a>"));
        server.route("/fs/2.htm",
                     HttpTestServer::ok("<a href=\"big2.jpg\"><img src=\"t2.jpg\"></a>"));
        for (const char* p : {"/fs/big1.jpg", "/fs/big2.jpg", "/fs/t1.jpg", "/fs/t2.jpg"})
            server.route(p, HttpTestServer::ok(testpictures::png(20, 10, 100)));
        // Without options the link target and the thumbnail are both listed, and page 2 is not
        // read.
        const CliRun plain = cli({"links", at("/fs/1.htm")});
        QCOMPARE(plain.outLines(), (QStringList{at("/fs/big1.jpg"), at("/fs/t1.jpg")}));
        // --next-pages 3 allows more pages than exist; the summary says one following page was
        // read.
        const CliRun r = cli({"links", at("/fs/1.htm"), "--full-size", "--next-pages", "3"});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), (QStringList{at("/fs/big1.jpg"), at("/fs/big2.jpg")}));
        QVERIFY2(r.err.contains(QStringLiteral(
                     "Vollbilder: 2 von 2 Vorschaubildern ersetzt; 1 Folgeseite gelesen.")),
                 qPrintable(r.err));
        QTemporaryDir dir;
        const CliRun grab = cli(
            {"grab", at("/fs/1.htm"), "--into", dir.path(), "--full-size", "--next-pages", "3"});
        QCOMPARE(grab.rc, 0);
        // Only the full sizes are stored, no thumbnail.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"big1.jpg", "big2.jpg"}));
        // Zero following pages is refused with status 2.
        QCOMPARE(cli({"links", at("/fs/1.htm"), "--next-pages", "0"}).rc, 2);
    }

    // A page built by its scripts gives no picture: links says on the error output which
    // option may find them.
    void linksHintsAtTheOption() {
        // The page has only an empty div, an outside script and noscript text: nothing for the
        // plain search to find.
        server.route("/s/app.htm", HttpTestServer::ok("<html><body><div id=\"app\"></div>"
                                                      "<script src=\"app.js\"></script>"
                                                      "<noscript>JavaScript!</noscript></body>"));
        const CliRun r = cli({"links", at("/s/app.htm")});
        // Status 0 with empty output: finding no pictures is no failure, only a hint on the error
        // output.
        QCOMPARE(r.rc, 0);
        QVERIFY(r.outLines().isEmpty());
        QCOMPARE(r.err, QStringLiteral("Keine Bilder gefunden – die Seite baut ihren Inhalt mit "
                                       "JavaScript auf: „Seiten mit JavaScript darstellen“ in den "
                                       "Optionen einschalten.\n"));
    }

    void linksFetchesThePage() {
        const CliRun r = cli({"links", "http://" + at("/s/page.htm")});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), (QStringList{at("/s/a.jpg"), at("/missing.jpg"), at("/s/b.png")}));

        const CliRun failed = cli({"links", at("/nothing.htm")});
        // Status 3 when the page itself cannot be read; then nothing goes to the output.
        QCOMPARE(failed.rc, 3);
        QCOMPARE(failed.err, QStringLiteral("Die Seite konnte nicht eingelesen werden: Die Seite "
                                            "gibt es dort nicht (mehr) (404).\n"));
        QVERIFY(failed.outLines().isEmpty());
    }

    // --render: the page's scripts run in krallix-render; a build without it says so (2). The
    // renderer's temporary folder (the final document) is gone when the command returns.
    void linksRender() {
        // old.jpg is in the HTML; new.jpg exists only after the script has run, so it shows up
        // only with --render.
        auto page = HttpTestServer::ok(
            "<html><body><img src='old.jpg'><script>const i = new Image(); i.src = 'new.jpg';"
            " document.body.appendChild(i);</script></body></html>");
        // Served as text/html explicitly, unlike the other routes of this file.
        page.headers.append({QByteArray("Content-Type"), QByteArray("text/html")});
        server.route("/r/page.htm", page);
        server.route("/r/old.jpg", HttpTestServer::ok("O"));
        server.route("/r/new.jpg", HttpTestServer::ok("N"));
#ifdef KRALLIX_RENDER_PROGRAM
        // Run as root, the renderer's sandbox is switched off through its flags environment
        // variable.
        if (geteuid() == 0) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
        SetRendererProgram(QStringLiteral(KRALLIX_RENDER_PROGRAM));
#endif
        // TMPDIR points at a fresh folder for the run, so anything the renderer leaves behind can
        // be listed afterwards.
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QByteArray savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        const CliRun r = cli({"links", at("/r/page.htm"), "--render"});
        QStringList left =
            QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // Qt's runtime folder ("runtime-USER") where XDG_RUNTIME_DIR is not set is not ours.
        left.removeIf(
            [](const QString& name) { return name.startsWith(QLatin1String("runtime-")); });
        // qgetenv gives an empty array both for unset and for empty, so an empty saved value
        // unsets TMPDIR.
        if (savedTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
        // Cleared so later tests run without the renderer program set here.
        SetRendererProgram(QString());
        // The leftover check comes before the build check, so it holds for builds with and without
        // the renderer.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
        // A build without the renderer refuses --render with status 2 and says why.
        if (!RendererBuilt()) {
            QCOMPARE(r.rc, 2);
            QVERIFY2(r.err.contains(QLatin1String("ohne Qt WebEngine")), qPrintable(r.err));
            return;
        }
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), (QStringList{at("/r/old.jpg"), at("/r/new.jpg")}));
        // Without --render the same page gives only the picture in its HTML.
        QCOMPARE(cli({"links", at("/r/page.htm")}).outLines(), QStringList{at("/r/old.jpg")});
        // Page HTML from standard input (--html -) cannot be combined with --render.
        QCOMPARE(cli({"links", "x", "--html", "-", "--render"}).rc, 2);
        // The memory bound of the renderer: 256 MB at least.
        QCOMPARE(cli({"links", at("/r/page.htm"), "--render", "--render-memory", "255"}).rc, 2);
        // A value that is no number is refused like one that is too small.
        QCOMPARE(cli({"links", at("/r/page.htm"), "--render", "--render-memory", "viel"}).rc, 2);
    }

    // Several PAGE-URLs, -i FILE and -i - (standard input), one page failing (404, or a port
    // nobody listens on): it is said, the rest go on, and the exit status is 3 (4 for the
    // port). grab's summary follows on the error output.
    void severalPages_data() {
        // command is links or grab; args, fileText, out and err hold placeholders that
        // severalPages fills in.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("args");  // "{file}": the address file
        QTest::addColumn<QString>("fileText");  // also the standard input
        QTest::addColumn<int>("rc");
        QTest::addColumn<QStringList>("out");  // "{dir}": the folder of grab
        QTest::addColumn<QStringList>("err");
        const QString list =
            "# Galerie\n{host}/m/eins.htm\n\n{host}/m/fehlt.htm\n"
            "  http://{host}/m/zwei.htm  \n";
        const QStringList links{"{host}/m/e1.jpg", "{host}/m/e2.jpg", "{host}/m/z1.jpg"};
        // The error lines when fehlt.htm answers 404: one line for that page and a count over all
        // pages.
        const QStringList fehlt{
            "Die Seite konnte nicht eingelesen werden: {host}/m/fehlt.htm: "
            "Die Seite gibt es dort nicht (mehr) (404).",
            "1 von 3 Seiten konnte nicht eingelesen werden."};
        QTest::newRow("links, arguments")
            << "links"
            << QStringList{"{host}/m/eins.htm", "{host}/m/fehlt.htm", "http://{host}/m/zwei.htm"}
            << QString() << 3 << links << fehlt;
        QTest::newRow("links, -i file")
            << "links" << QStringList{"-i", "{file}"} << list << 3 << links << fehlt;
        QTest::newRow("links, -i -")
            << "links" << QStringList{"-i", "-"} << list << 3 << links << fehlt;
        QTest::newRow("links, argument and file, all good")
            << "links" << QStringList{"{host}/m/eins.htm", "-i", "{file}"} << "{host}/m/zwei.htm\n"
            << 0 << links << QStringList();
        // Port 1 with nobody listening refuses the connection: status 4; the leading "*" lets any
        // text come before the address.
        QTest::newRow("links, closed port")
            << "links" << QStringList{"127.0.0.1:1/x.htm", "{host}/m/zwei.htm"} << QString() << 4
            << QStringList{"{host}/m/z1.jpg"}
            << QStringList{"*127.0.0.1:1/x.htm: Der Server antwortet nicht (Verbindung abgelehnt).",
                           "1 von 2 Seiten konnte nicht eingelesen werden."};
        // When every page fails, one line per page and a plural count; with one 404 and one
        // refused connection, the status is 4.
        QTest::newRow("links, every page fails")
            << "links" << QStringList{"{host}/m/fehlt.htm", "127.0.0.1:1/x.htm"} << QString() << 4
            << QStringList()
            << QStringList{"*fehlt.htm: Die Seite gibt es dort nicht (mehr) (404).", "*x.htm: *",
                           "2 von 2 Seiten konnten nicht eingelesen werden."};
        // A file with only a comment gives no address: status 1 and one message.
        QTest::newRow("links, empty file")
            << "links" << QStringList{"-i", "{file}"} << "# nichts\n"
            << 1 << QStringList() << QStringList{"Keine Seitenadresse angegeben."};
        // grab adds its summary of pictures after the page errors.
        const QStringList fehltAndSummary = fehlt +
                                            QStringList{"3 Bilder gespeichert, 0 fehlgeschlagen."};
        QTest::newRow("grab, -i -")
            << "grab" << QStringList{"-i", "-", "--into", "{dir}"} << list << 3
            << QStringList{"{dir}e1.jpg", "{dir}e2.jpg", "{dir}z1.jpg"} << fehltAndSummary;
        QTest::newRow("links, -i file, thorough")
            << "links" << QStringList{"-i", "{file}", "--thorough"} << list << 3 << links << fehlt;
        // With --parallel the output order follows finishing, which severalPages handles by
        // sorting.
        QTest::newRow("grab, -i -, thorough, 3 at once")
            << "grab" << QStringList{"-i", "-", "--into", "{dir}", "--thorough", "--parallel", "3"}
            << list << 3 << QStringList{"{dir}e1.jpg", "{dir}e2.jpg", "{dir}z1.jpg"}
            << fehltAndSummary;
    }
    void severalPages() {
        QFETCH(QString, command);
        QFETCH(QStringList, args);
        QFETCH(QString, fileText);
        QFETCH(int, rc);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        // One address file in the test environment, rewritten by each row.
        const QString file = env.path(QStringLiteral("seiten.txt"));
        // Fills {host} with the server and {dir} with the folder and its trailing separator.
        const auto fill = [&](QString t) {
            return t.replace("{host}", server.host()).replace("{dir}", folder);
        };
        // Written for every row, even those that do not use it.
        QVERIFY(writeFileBytes(file, fill(fileText).toUtf8()));
        QStringList all{command};
        for (const QString& a : args)
            all << (a == "{file}" ? file : a == "{dir}" ? dir.path() : fill(a));
        // An "-" among the arguments means the address list comes on standard input.
        const CliRun r = args.contains("-") ? cliWithInput(all, fill(fileText).toUtf8()) : cli(all);
        QCOMPARE(r.rc, rc);
        QStringList outLines = r.outLines();
        // SkipEmptyParts turns an empty expectation into an empty list, matching an empty output.
        QStringList wanted = fill(out.join('\n')).split('\n', Qt::SkipEmptyParts);
        if (args.contains("--parallel")) {  // pictures are told as they finish
            outLines.sort();
            wanted.sort();
        }
        QCOMPARE(outLines, wanted);
        const QStringList errLines = r.err.split('\n', Qt::SkipEmptyParts);
        // Counts must match first; then each line is checked in order against its pattern through
        // matches.
        QCOMPARE(errLines.size(), err.size());
        for (qsizetype i = 0; i < err.size(); ++i) {
            const QString want = fill(err[i]);
            QVERIFY2(matches(errLines[i], want), qPrintable(errLines[i] + " / " + want));
        }
    }

    void linksFromFileUnchanged() {
        const QString file = env.path(QStringLiteral("seite.htm"));
        QVERIFY(writeFileBytes(file, "<img src=\"x.gif\">"));
        // With --html the page comes from the file and is not fetched; the address only resolves
        // x.gif, giving "server/a/x.gif" without its scheme.
        const CliRun r = cli({"links", "http://server/a/page.htm", "--html", file});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), QStringList{"server/a/x.gif"});
    }

    void grab() {
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        const CliRun r = cli({"grab", at("/s/page.htm"), "--into", dir.path()});
        // Status 1: two pictures stored, one failed.
        QCOMPARE(r.rc, 1);
        QCOMPARE(r.outLines(), (QStringList{folder + "a.jpg", folder + "b.png"}));
        QCOMPARE(r.err, "Fehler: " + at("/missing.jpg") +
                            ": Das Bild gibt es dort nicht (mehr) (404).\n"
                            "2 Bilder gespeichert, 1 fehlgeschlagen.\n");
        // The stored file holds the server's body unchanged.
        QCOMPARE(readFileBytes(folder + "a.jpg"), QByteArray("AAAA"));

        // Never overwriting: the second run numbers its files.
        const CliRun again = cli({"grab", at("/s/good.htm"), "--into", dir.path()});
        QCOMPARE(again.rc, 0);
        // a.jpg and b.png exist already, so the new files are named a(1).jpg and b(1).png.
        QCOMPARE(again.outLines(), (QStringList{folder + "a(1).jpg", folder + "b(1).png"}));
        QCOMPARE(again.err, QStringLiteral("2 Bilder gespeichert, 0 fehlgeschlagen.\n"));
        // Two files from each run: nothing was overwritten.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);
    }

    // Counts in the singular: one picture stored, one failed, also with --parallel.
    void grabOne_data() {
        QTest::addColumn<QString>("parallel");
        QTest::newRow("one at a time") << "1";
        QTest::newRow("parallel") << "2";
    }
    // one.htm has one good and one missing picture, so both counts are 1 and the summary must use
    // the singular.
    void grabOne() {
        QFETCH(QString, parallel);
        QTemporaryDir dir;
        const CliRun r = cli(
            {"grab", at("/s/one.htm"), "--into", dir.path(), "--parallel", parallel});
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.endsWith(QStringLiteral("\n1 Bild gespeichert, 1 fehlgeschlagen.\n")),
                 qPrintable(r.err));
    }

    // --parallel N: the same pictures, several at once; the count is checked.
    void grabParallel() {
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        // Three at once, for two pictures and one failure.
        const CliRun r = cli({"grab", at("/s/page.htm"), "--into", dir.path(), "--parallel", "3"});
        QCOMPARE(r.rc, 1);
        QStringList lines = r.outLines();
        // Lines come as pictures finish, so they are sorted before comparing.
        lines.sort();
        QCOMPARE(lines, (QStringList{folder + "a.jpg", folder + "b.png"}));
        QCOMPARE(r.err, "Fehler: " + at("/missing.jpg") +
                            ": Das Bild gibt es dort nicht (mehr) (404).\n"
                            "2 Bilder gespeichert, 1 fehlgeschlagen.\n");
        QCOMPARE(readFileBytes(folder + "b.png"), QByteArray("BBBB"));
        // 0, 9 and a word are all refused with status 2.
        for (const char* n : {"0", "9", "x"})
            QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", dir.path(), "--parallel", n}).rc, 2);
        // --parallel belongs to grab and probe, not to links.
        QCOMPARE(cli({"links", at("/s/good.htm"), "--parallel", "2"}).rc, 2);
    }

    // --wait SECONDS: every command that fetches sends one request to the server at a time,
    // each arriving at least that long after the answer before it left.
    void waitBetweenRequests_data() {
        QTest::addColumn<QStringList>("args");  // DIR: a folder
        QTest::addColumn<int>("requests");
        // links makes one request per page: 2.
        QTest::newRow("links") << QStringList{"links", at("/s/good.htm"), at("/s/one.htm")} << 2;
        // grab asks for good.htm, then a.jpg and b.png: 3 requests, even with --parallel 3.
        QTest::newRow("grab") << QStringList{"grab", at("/s/good.htm"), "--into",
                                             "DIR",  "--parallel",      "3"}
                              << 3;
        // probe asks for the page and its two pictures: 3 requests.
        QTest::newRow("probe") << QStringList{"probe", at("/s/good.htm"), "--parallel", "4"} << 3;
    }
    void waitBetweenRequests() {
        QFETCH(QStringList, args);
        QFETCH(int, requests);
        QTemporaryDir dir;
        args.replaceInStrings(QStringLiteral("DIR"), dir.path());
        // Only requests after this index belong to the run.
        const qsizetype before = server.requests.size();
        QCOMPARE(cli(args + QStringList{"--wait", "1"}).rc, 0);
        const auto seen = server.requests.mid(before);
        QCOMPARE(seen.size(), requests);
        // Each request must arrive at least 990 ms after the answer before it left; with --wait 1
        // that leaves 10 ms for timer rounding.
        for (qsizetype i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i].receivedMs - seen[i - 1].answeredMs >= 990,
                     qPrintable(QString::number(seen[i].receivedMs - seen[i - 1].answeredMs)));
        // A negative value, 61, and a word are refused with status 2.
        for (const char* n : {"-1", "61", "x"})
            QCOMPARE(cli(args + QStringList{"--wait", n}).rc, 2);
    }

    // A login in the page address opens the page and its pictures; no output of any command
    // shows it (entries, stored paths, failures, log lines).
    void loginInPageAddress_data() {
        // PAGE is replaced by the page address with a login; PAGE-missing by a page under that
        // login that is not there.
        QTest::addColumn<QStringList>("args");  // PAGE: the page with the login; DIR: a folder
        QTest::addColumn<int>("rc");
        QTest::addColumn<QStringList>("out");  // HOST: the server; DIR: the folder
        const QStringList entries{"HOST/l/a.jpg", "HOST/l/no.jpg"};
        const QStringList grabbed{"DIR/a.jpg"};
        QTest::newRow("links") << QStringList{"links", "PAGE", "-v"} << 0 << entries;
        QTest::newRow("links thorough")
            << QStringList{"links", "PAGE", "--thorough", "-v"} << 0 << entries;
        QTest::newRow("links from a file")
            << QStringList{"links", "PAGE", "--html", "FILE", "-v"} << 0 << entries;
        QTest::newRow("links from a file, thorough")
            << QStringList{"links", "PAGE", "--html", "FILE", "--thorough", "-v"} << 0 << entries;
        QTest::newRow("grab") << QStringList{"grab", "PAGE", "--into", "DIR", "-v"} << 1 << grabbed;
        QTest::newRow("grab thorough")
            << QStringList{"grab", "PAGE", "--into", "DIR", "--thorough", "-v"} << 1 << grabbed;
        QTest::newRow("grab, 4 at once")
            << QStringList{"grab", "PAGE", "--into", "DIR", "--parallel", "4", "--thorough", "-v"}
            << 1 << grabbed;
        QTest::newRow("page missing")
            << QStringList{"links", "PAGE-missing", "-v"} << 3 << QStringList{};
        QTest::newRow("grab, page missing")
            << QStringList{"grab", "PAGE-missing", "--into", "DIR", "--thorough", "-v"} << 3
            << QStringList{};
    }
    void loginInPageAddress() {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(QStringList, out);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("seite.htm"));
        QVERIFY(writeFileBytes(file, "<img src=\"a.jpg\"><img src=\"no.jpg\">"));
        QTemporaryDir into;
        // User and password before the host of the page address.
        const QString page = "http://bob:Geheim-9@" + at("/l/page.htm");
        for (QString& a : args) {
            // PAGE-missing is replaced before PAGE: PAGE is its prefix, so the other order would
            // leave "-missing" behind.
            a.replace(QLatin1String("PAGE-missing"), "http://bob:Geheim-9@" + at("/l/fehlt.htm"));
            a.replace(QLatin1String("PAGE"), page);
            a.replace(QLatin1String("FILE"), file);
            a.replace(QLatin1String("DIR"), into.path());
        }
        for (QString& line : out) {
            line.replace(QLatin1String("HOST"), server.host());
            // Output shows stored paths with native separators.
            line.replace(QLatin1String("DIR"), QDir::toNativeSeparators(into.path()));
        }
        const CliRun r = cli(args);
        // The password may appear nowhere in the output or the error output.
        QVERIFY2(!(r.out + r.err).contains(QLatin1String("Geheim-9")), qPrintable(r.out + r.err));
        QCOMPARE(r.rc, rc);
        QCOMPARE(r.outLines(), out);
        // For grab with status 1 the failure names no.jpg by host and path only, and the summary
        // counts one of each.
        if (args.first() == QLatin1String("grab") && rc == 1)
            QVERIFY2(r.err.contains("Fehler: " + server.host() +
                                    "/l/no.jpg: Das Bild gibt es dort nicht (mehr) (404).\n") &&
                         r.err.endsWith("\n1 Bild gespeichert, 1 fehlgeschlagen.\n"),
                     qPrintable(r.err));
    }

    // A page that uses every source of the thorough search, reached through a redirect; the
    // pictures come with their Content-Types, one address answers with a page.
    void grabThorough() {
        // Adds a Content-Type header to a plain reply; the types decide the stored file
        // extensions.
        auto typed = [](const QByteArray& body, const QByteArray& type) {
            HttpTestServer::Reply r = HttpTestServer::ok(body);
            r.headers.append(qMakePair(QByteArray("Content-Type"), type));
            return r;
        };
        // The start page redirects, so relative addresses resolve against /t/real/, the page's
        // final address.
        server.route("/t/start.htm", HttpTestServer::redirect("/t/real/page.htm"));
        server.route(
            "/t/real/page.htm",
            typed("<!DOCTYPE html><html><head>\n"
                  "<meta property=\"og:image\" content=\"/pics/og\">\n"
                  "<link rel=\"image_src\" href=\"../pics/thumb.gif\">\n"
                  "<style>.hero{background:url('hero.webp')}</style>\n"
                  "</head><body background=\"tile.bmp\">\n"
                  "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" data-src=\"lazy.jpg\">\n"
                  "<img src=\"small.jpg\" srcset=\"small.jpg 300w, large.jpg?w=1200 1200w\">\n"
                  "<picture><source srcset=\"photo.avif 2x\" type=\"image/avif\"><img "
                  "src=\"photo.jpg\"></picture>\n"
                  "<div style=\"background-image:url(&quot;bg.png&quot;)\"></div>\n"
                  "<video poster=\"poster?id=7#start\"></video>\n"
                  "<a href=\"full.jpeg?size=max&amp;q=1\">x</a> <a href=\"fake.jpg\">y</a>\n"
                  "<noscript><img src=\"lazy.jpg\"></noscript>\n"
                  "<!-- <img src=\"commented.jpg\"> -->\n"
                  "<script>document.write('<img src=\"script.jpg\">')</script>\n"
                  "</body></html>\n",
                  "text/html; charset=utf-8"));
        // "/pics/og" is root-relative, so it lands at the server root.
        server.route("/pics/og", typed("OG", "image/png"));
        // "../pics/thumb.gif" resolves from /t/real/ to /t/pics/.
        server.route("/t/pics/thumb.gif", typed("GIF", "image/gif"));
        server.route("/t/real/hero.webp", typed("WEBP", "image/webp"));
        server.route("/t/real/tile.bmp", typed("BMP", "image/bmp"));
        server.route("/t/real/lazy.jpg", typed("LAZY", "image/jpeg"));
        // The query stays part of the address; the server must match it too.
        server.route("/t/real/large.jpg?w=1200", typed("LARGE", "image/jpeg"));
        server.route("/t/real/photo.avif", typed("AVIF", "image/avif"));
        server.route("/t/real/bg.png", typed("BG", "image/png"));
        // The "#start" fragment is not sent, so the route has only the query.
        server.route("/t/real/poster?id=7", typed("POSTER", "image/jpeg"));
        // The page's "&amp;" is read as "&".
        server.route("/t/real/full.jpeg?size=max&q=1", typed("FULL", "image/jpeg"));
        // Answers with HTML, so grab counts it as a failure.
        server.route("/t/real/fake.jpg", typed("<html>Anmelden</html>", "text/html"));

        const QString r = at("/t/real/");
        // Eleven entries in this order; lazy.jpg appears once although data-src and noscript both
        // name it, and the srcset, picture and commented or written-by-script addresses are left
        // out.
        const QStringList entries{
            at("/pics/og"),    at("/t/pics/thumb.gif"),      r + "hero.webp",  r + "tile.bmp",
            r + "lazy.jpg",    r + "large.jpg?w=1200",       r + "photo.avif", r + "bg.png",
            r + "poster?id=7", r + "full.jpeg?size=max&q=1", r + "fake.jpg"};
        const CliRun links = cli({"links", at("/t/start.htm"), "--thorough", "-v"});
        QCOMPARE(links.rc, 0);
        QCOMPARE(links.outLines(), entries);
        // -v prints how many pictures each source gave.
        QVERIFY2(links.err.contains(QLatin1String(
                     "Gefundene Bilder je Quelle: img src 1, srcset 1, Lazy-Load 1, picture 1, a "
                     "href 2, "
                     "CSS url() 2, background 1, video poster 1, og:image 1, link image_src 1")),
                 qPrintable(links.err));

        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        const CliRun g = cli({"grab", at("/t/start.htm"), "--into", dir.path(), "--thorough"});
        QCOMPARE(g.rc, 1);
        // Extensions come from the Content-Type when the address has none (og.png, poster.jpg);
        // large.jpg loses its query.
        QStringList expected;
        for (const char* name : {"og.png", "thumb.gif", "hero.webp", "tile.bmp", "lazy.jpg",
                                 "large.jpg", "photo.avif", "bg.png", "poster.jpg", "full.jpeg"})
            expected << folder + QLatin1String(name);
        QCOMPARE(g.outLines(), expected);
        QCOMPARE(g.err, "Fehler: " + r +
                            "fake.jpg: Die Adresse liefert kein Bild.\n"
                            "10 Bilder gespeichert, 1 fehlgeschlagen.\n");
        // The stored file holds the poster's body.
        QCOMPARE(readFileBytes(folder + "poster.jpg"), QByteArray("POSTER"));
        QCOMPARE(readFileBytes(folder + "large.jpg"), QByteArray("LARGE"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 10);
        // The small srcset candidate, the img replaced by its source, and the commented and
        // written-by-script addresses are never requested.
        for (const char* never : {"/t/real/commented.jpg", "/t/real/script.jpg",
                                  "/t/real/small.jpg", "/t/real/photo.jpg"})
            QVERIFY2(server.requestsFor(never).isEmpty(), never);

        // Without the switch the same page gives what the normal search finds, against the
        // address asked for.
        const CliRun normal = cli({"links", at("/t/start.htm")});
        QCOMPARE(normal.outLines(),
                 (QStringList{at("/t/small.jpg"), at("/t/photo.jpg"), at("/t/fake.jpg"),
                              at("/t/lazy.jpg"), at("/t/commented.jpg"), at("/t/script.jpg")}));
    }

    void grabRefusesBadArguments() {
        // grab without --into: status 2.
        QCOMPARE(cli({"grab", at("/s/good.htm")}).rc, 2);
        // A folder that does not exist: status 5.
        QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", env.path("fehlt")}).rc, 5);
        // --password is refused with status 2.
        QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", env.home(), "--password", "x"}).rc, 2);
    }

    void throughProxy_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("rc");
        QTest::newRow("right password") << QByteArray("geheim") << 0;
        // tinyproxy refuses a wrong login with 401, as a web server would: the page's answer
        // (3); a proxy's 407 would count as a network failure (4).
        QTest::newRow("wrong password") << QByteArray("Falsch-123") << 3;
    }
    // Skipped when the proxy program is not installed.
    void throughProxy() {
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        QFETCH(QByteArray, password);
        QFETCH(int, rc);
        // A proxy on a local port that asks for user "nutzer" and password "geheim".
        TinyProxy proxy(QStringLiteral("nutzer"), QStringLiteral("geheim"));
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        QTemporaryDir dir;
        // The password comes from KRALLIX_PASSWORD.
        qputenv("KRALLIX_PASSWORD", password);
        const CliRun r = cli({"grab", at("/s/good.htm"), "--into", dir.path(), "--proxy",
                              QStringLiteral("127.0.0.1:%1").arg(proxy.port()), "--login",
                              "nutzer"});
        // Unset right after the run so later tests do not send it.
        qunsetenv("KRALLIX_PASSWORD");
        QCOMPARE(r.rc, rc);
        // good.htm has two pictures: both are stored on success, none after the refused login.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), rc == 0 ? 2 : 0);
        // Neither password may appear in the output or the error output.
        QVERIFY(!(r.out + r.err).contains(QString::fromLatin1(password)));
    }
};

QTEST_GUILESS_MAIN(TstCliTransfer)
#include "tst_cli_transfer.moc"
