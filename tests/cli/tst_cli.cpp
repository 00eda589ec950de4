#include <QtTest>
#include <cstdio>

#include "support/clirun.h"
#include "support/testsupport.h"

namespace {
CliRun run(const QStringList& args) { return runCli(args); }
}  // namespace

class TestCli : public QObject {
    Q_OBJECT
private slots:
    void linksFromAFile() {
        TestEnvironment env;
        const QString page = env.path("seite.htm");
        QVERIFY(writeFileBytes(page,
                               "<html><IMG SRC=\"Pic.JPG\" alt='Peter''s'>\n"
                               "<img\nsrc=plain.gif><a href='big.jpeg'>x</a><a href=page.html>"
                               "<img src=\" ./space.png \"><img src=/root.gif>"
                               "<img src=//cdn/x.jpg><img src=\"http://other/x.jpe\">"
                               "<img src=plain.gif></html>"));
        const CliRun r = run({"links", "http://server/a/b/page.html", "--html", page});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.out, QStringLiteral("server/a/b/Pic.JPG\nserver/a/b/plain.gif\n"
                                       "server/a/b/big.jpeg\nserver/a/b/space.png\n"
                                       "server/root.gif\ncdn/x.jpg\nhttp://other/x.jpe\n"));
        QCOMPARE(r.err, QString());
    }

    void verboseWritesTheLogToStandardError() {
        TestEnvironment env;
        const QString page = env.path("seite.htm");
        QVERIFY(writeFileBytes(page, "<img src=a.gif>"));
        const CliRun r = run({"links", "https://host/x/", "--html", page, "-v"});
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.out, QStringLiteral("https://host/x/a.gif\n"));
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(": ExtractPictureLinks "));
        QVERIFY(lines[1].endsWith(": pic link found: a.gif"));
        QVERIFY(lines[2].endsWith(":     https://host/x/a.gif"));
    }

    void badCalls_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        QTest::newRow("nothing") << QStringList{} << 2;
        QTest::newRow("unknown command") << QStringList{"fetch"} << 2;
        QTest::newRow("missing file")
            << QStringList{"links", "h/", "--html", "/nonexistent/x"} << 1;
    }
    void badCalls() {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        const CliRun r = run(args);
        QCOMPARE(r.rc, rc);
        QCOMPARE(r.out, QString());
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
