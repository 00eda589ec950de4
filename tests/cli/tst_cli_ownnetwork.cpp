// A page from outside the user's own network may not make krallix-cli reach it: grab and
// probe leave such pictures out (skipped, with the reason), --allow-local lets them through.
// The "public" page comes through a proxy (the test server, which answers absolute addresses
// as a proxy does) under a name the private name table gives a public address, so nothing
// leaves the loopback.
#include <QDir>
#include <QtTest>

#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "http/ownnetwork.h"

namespace tp = testpictures;

class TstCliOwnNetwork : public QObject {
    Q_OBJECT

    TestEnvironment env;
    HttpTestServer server;
    // The pictures that lead into the own network, and the one that does not.
    const QList<QByteArray> ownPaths{"/o/a.gif", "/o/b.gif", "/o/c.gif", "/o/d.gif", "/o/e.gif"};
    const QByteArray publicPath = "/o/fine.gif";

    qsizetype requestsOf(const QList<QByteArray>& paths) const {
        qsizetype n = 0;
        for (const QByteArray& p : paths) n += server.requestsForPathOnAnyHost(p).size();
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        const QByteArray port = QByteArray::number(server.port());
        QByteArray page;
        for (const QByteArray& src :
             {"http://127.0.0.1:" + port + "/o/a.gif", "http://localhost:" + port + "/o/b.gif",
              "http://intern.example:" + port + "/o/c.gif",
              QByteArray("http://bilder.example/o/jump.gif"), "http://[::1]:" + port + "/o/e.gif",
              QByteArray("http://bilder.example/o/fine.gif")})
            page += "<img src=\"" + src + "\">\n";
        server.route("/o/page.htm", HttpTestServer::ok(page));
        for (const QByteArray& p : ownPaths) server.route(p, HttpTestServer::ok(tp::gif(2, 2)));
        server.route(publicPath, HttpTestServer::ok(tp::gif(3, 3)));
        server.route("/o/jump.gif",
                     HttpTestServer::redirect("http://127.0.0.1:" + port + "/o/d.gif"));
        SetPrivateNameTable({{QStringLiteral("intern.example"), QStringLiteral("127.0.0.1")},
                             {QStringLiteral("bilder.example"), QStringLiteral("203.0.113.7")}});
    }
    void cleanupTestCase() { SetPrivateNameTable({}); }

    // From the public page nothing in the own network is requested (named as an address,
    // as localhost, [::1], through a name resolving to 127.0.0.1, through a redirect); each
    // is reported as skipped and counted so. The same page from 127.0.0.1, or with
    // --allow-local, gets every picture.
    void grab_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("refused");
        const QString publicPage = QStringLiteral("http://bilder.example/o/page.htm");
        const QString ownPage = server.url(QStringLiteral("/o/page.htm"));
        QTest::newRow("public page") << publicPage << QStringList() << true;
        QTest::newRow("public page, parallel")
            << publicPage << QStringList{"--parallel", "3"} << true;
        QTest::newRow("public page, --allow-local")
            << publicPage << QStringList{"--allow-local"} << false;
        QTest::newRow("own page") << ownPage << QStringList() << false;
    }
    void grab() {
        QFETCH(QString, page);
        QFETCH(QStringList, extra);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        const qsizetype ownBefore = requestsOf(ownPaths);
        const qsizetype publicBefore = server.requestsForPathOnAnyHost(publicPath).size();
        const CliRun r = runCli(
            QStringList{"grab", page, "--into", dir.path(), "--proxy", server.host()} + extra);
        QCOMPARE(r.rc, 0);
        QCOMPARE(server.requestsForPathOnAnyHost(publicPath).size(), publicBefore + 1);
        const QStringList lines = r.outLines();
        const QStringList skipped = lines.filter(
            QStringLiteral(": übersprungen: Adresse im eigenen Netz"));
        if (refused) {
            QCOMPARE(requestsOf(ownPaths), ownBefore);
            QCOMPARE(skipped.size(), 5);
            QCOMPARE(r.errLines().last(), QStringLiteral("1 Bild gespeichert, 5 übersprungen, 0 "
                                                         "fehlgeschlagen."));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"fine.gif"});
        } else {
            QCOMPARE(requestsOf(ownPaths), ownBefore + 5);
            QVERIFY(skipped.isEmpty());
            QCOMPARE(r.errLines().last(),
                     QStringLiteral("6 Bilder gespeichert, 0 fehlgeschlagen."));
        }
    }

    // probe asks for nothing in the own network either: such a picture gets a line of its
    // own and is no failure.
    void probe_data() {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("refused");
        QTest::newRow("public page") << QStringList() << true;
        QTest::newRow("--allow-local") << QStringList{"--allow-local"} << false;
    }
    void probe() {
        QFETCH(QStringList, extra);
        QFETCH(bool, refused);
        const qsizetype ownBefore = requestsOf(ownPaths);
        const CliRun r = runCli(
            QStringList{"probe", "http://bilder.example/o/page.htm", "--proxy", server.host()} +
            extra);
        QCOMPARE(r.rc, 0);
        const QStringList lines = r.outLines();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.filter(QStringLiteral(": übersprungen: Adresse im eigenen Netz")).size(),
                 refused ? 5 : 0);
        QCOMPARE(requestsOf(ownPaths), refused ? ownBefore : ownBefore + 5);
        QVERIFY(lines.last().startsWith(QStringLiteral("http://bilder.example/o/fine.gif\tgif")));
    }
};

QTEST_GUILESS_MAIN(TstCliOwnNetwork)
#include "tst_cli_ownnetwork.moc"
