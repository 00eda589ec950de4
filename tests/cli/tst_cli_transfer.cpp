// krallix-cli links / grab against servers on 127.0.0.1.
#include <QDir>
#include <QStandardPaths>
#include <QtTest>

#include <cstdio>

#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"

namespace {

CliRun cli(const QStringList& args) { return runCli(args); }

}  // namespace

class TstCliTransfer : public QObject {
    Q_OBJECT

    TestEnvironment env;
    HttpTestServer server;

    QString at(const QString& path) const { return server.host() + path; }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/s/page.htm", HttpTestServer::ok("<img src=\"a.jpg\"><img src='/missing.jpg'><a href=\"b.png\">b</a>"));
        server.route("/s/good.htm", HttpTestServer::ok("<img src=\"a.jpg\"><a href=\"b.png\">b</a>"));
        server.route("/s/a.jpg", HttpTestServer::ok("AAAA"));
        server.route("/s/b.png", HttpTestServer::ok("BBBB"));
        server.route("/missing.jpg", HttpTestServer::status(404, "Not Found"));
        for (const auto& [path, body] : {std::pair{"/l/page.htm", QByteArray("<img src=\"a.jpg\"><img src=\"no.jpg\">")},
                                         {"/l/a.jpg", "AAAA"}}) {
            auto r = HttpTestServer::ok(body);
            r.basicAuth = "bob:Geheim-9";
            server.route(path, r);
        }
    }

    void linksFetchesThePage() {
        const CliRun r = cli({"links", "http://" + at("/s/page.htm")});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), (QStringList{at("/s/a.jpg"), at("/missing.jpg"), at("/s/b.png")}));

        const CliRun failed = cli({"links", at("/nothing.htm")});
        QCOMPARE(failed.rc, 1);
        QVERIFY2(failed.err.contains(QLatin1String("404: Not Found")), qPrintable(failed.err));
        QVERIFY(failed.outLines().isEmpty());
    }

    void linksFromFileUnchanged() {
        const QString file = env.path(QStringLiteral("seite.htm"));
        QVERIFY(writeFileBytes(file, "<img src=\"x.gif\">"));
        const CliRun r = cli({"links", "http://server/a/page.htm", "--html", file});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.outLines(), QStringList{"server/a/x.gif"});
    }

    void grab() {
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        const CliRun r = cli({"grab", at("/s/page.htm"), "--into", dir.path()});
        QCOMPARE(r.rc, 1);
        QCOMPARE(r.outLines(), (QStringList{folder + "a.jpg", "Fehler: " + at("/missing.jpg") + ": 404: Not Found",
                                     folder + "b.png", "2 Bilder gespeichert, 1 fehlgeschlagen."}));
        QCOMPARE(readFileBytes(folder + "a.jpg"), QByteArray("AAAA"));

        // Never overwriting: the second run numbers its files.
        const CliRun again = cli({"grab", at("/s/good.htm"), "--into", dir.path()});
        QCOMPARE(again.rc, 0);
        QCOMPARE(again.outLines(), (QStringList{folder + "a(1).jpg", folder + "b(1).png",
                                         "2 Bilder gespeichert, 0 fehlgeschlagen."}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);
    }

    // --parallel N: the same pictures, several at once; the count is checked.
    void grabParallel() {
        QTemporaryDir dir;
        const QString folder = QDir::toNativeSeparators(dir.path()) + QDir::separator();
        const CliRun r = cli({"grab", at("/s/page.htm"), "--into", dir.path(), "--parallel", "3"});
        QCOMPARE(r.rc, 1);
        QStringList lines = r.outLines();
        QCOMPARE(lines.takeLast(), QStringLiteral("2 Bilder gespeichert, 1 fehlgeschlagen."));
        lines.sort();
        QCOMPARE(lines, (QStringList{folder + "a.jpg", folder + "b.png",
                                     "Fehler: " + at("/missing.jpg") + ": 404: Not Found"}));
        QCOMPARE(readFileBytes(folder + "b.png"), QByteArray("BBBB"));
        for (const char* n : {"0", "9", "x"})
            QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", dir.path(), "--parallel", n}).rc, 2);
        QCOMPARE(cli({"links", at("/s/good.htm"), "--parallel", "2"}).rc, 2);
    }

    // A login in the page address opens the page and its pictures; the output never shows it.
    void loginInPageAddress() {
        QTemporaryDir dir;
        const QString page = "http://bob:Geheim-9@" + at("/l/page.htm");
        const CliRun links = cli({"links", page, "-v"});
        QCOMPARE(links.rc, 0);
        QCOMPARE(links.outLines(), (QStringList{at("/l/a.jpg"), at("/l/no.jpg")}));
        const CliRun r = cli({"grab", page, "--into", dir.path(), "-v"});
        QCOMPARE(r.rc, 1);  // no.jpg is missing
        QCOMPARE(readFileBytes(dir.filePath("a.jpg")), QByteArray("AAAA"));
        for (const CliRun& run : {links, r})
            QVERIFY2(!(run.out + run.err).contains(QLatin1String("Geheim-9")), qPrintable(run.out + run.err));
    }

    void grabRefusesBadArguments() {
        QCOMPARE(cli({"grab", at("/s/good.htm")}).rc, 2);
        QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", env.path("fehlt")}).rc, 1);
        QCOMPARE(cli({"grab", at("/s/good.htm"), "--into", env.home(), "--password", "x"}).rc, 2);
    }

    void throughProxy_data() {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("rc");
        QTest::newRow("right password") << QByteArray("geheim") << 0;
        QTest::newRow("wrong password") << QByteArray("Falsch-123") << 1;
    }
    void throughProxy() {
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        QFETCH(QByteArray, password);
        QFETCH(int, rc);
        TinyProxy proxy(QStringLiteral("nutzer"), QStringLiteral("geheim"));
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        QTemporaryDir dir;
        qputenv("KRALLIX_PASSWORD", password);
        const CliRun r = cli({"grab", at("/s/good.htm"), "--into", dir.path(), "--proxy",
                              QStringLiteral("127.0.0.1:%1").arg(proxy.port()), "--login", "nutzer"});
        qunsetenv("KRALLIX_PASSWORD");
        QCOMPARE(r.rc, rc);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), rc == 0 ? 2 : 0);
        QVERIFY(!(r.out + r.err).contains(QString::fromLatin1(password)));
    }
};

QTEST_GUILESS_MAIN(TstCliTransfer)
#include "tst_cli_transfer.moc"
