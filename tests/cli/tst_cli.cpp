/*
 * Tests the command-line tool through runCli, checking exit code, standard output and standard
 * error: picture links taken from a local HTML file against a base address, the log that -v
 * writes, refused calls, and how TerminalSafeText escapes what a terminal would act on.
 */
#include <QtTest>
#include <cstdio>

#include "support/clirun.h"
#include "terminaltext.h"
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
        // The page mixes upper-case tags, a line break inside a tag, quoted and unquoted values,
        // anchors to a picture and to a page, and a repeated picture.
        QVERIFY(writeFileBytes(page,
                               "<html><IMG SRC=\"Pic.JPG\" alt='Peter''s'>\n"
                               "<img\nsrc=plain.gif><a href='big.jpeg'>x</a><a href=page.html>"
                               "<img src=\" ./space.png \"><img src=/root.gif>"
                               "<img src=//cdn/x.jpg><img src=\"http://other/x.jpe\">"
                               "<img src=plain.gif></html>"));
        const CliRun r = run({"links", "http://server/a/b/page.html", "--html", page});
        QCOMPARE(r.rc, 0);
        // Relative links resolve against the page's folder without the http scheme, /root.gif
        // against the server root and //cdn to no scheme, while the absolute link keeps its form;
        // the second plain.gif, page.html and the padding and ./ of space.png are dropped.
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
        // Here the https base keeps its scheme in the result.
        QCOMPARE(r.out, QStringLiteral("https://host/x/a.gif\n"));
        // Only line endings are compared; note the trailing space after the first line and the
        // indent of the resolved address.
        const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith(": ExtractPictureLinks "));
        QVERIFY(lines[1].endsWith(": pic link found: a.gif"));
        QVERIFY(lines[2].endsWith(":     https://host/x/a.gif"));
    }

    void badCalls_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        // Usage errors expect 2 and an unreadable file 1; every case must leave standard output
        // empty and write to standard error.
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

    // Page text shown on a terminal: what a terminal would act on becomes the percent-encoded
    // bytes of its UTF-8 form, the rest (percent escapes, umlauts, other scripts, characters
    // beyond the BMP) stays.
    void terminalSafeText_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("keepBreaks");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << "http://x/a%20b/Ärger-日本-😀.jpg" << false
                               << "http://x/a%20b/Ärger-日本-😀.jpg";
        QTest::newRow("empty") << "" << false << "";
        // A title sequence ended by BEL and a clear-screen sequence: only ESC and BEL are escaped,
        // the printable rest stays.
        QTest::newRow("title and clear")
            << "a\x1b]0;t\x07\x1b[2Jb" << false << "a%1B]0;t%07%1B[2Jb";
        QTest::newRow("C0 ends") << QString(QChar(0)) + "\x01\t\r\n\x1f" << false
                                 << "%00%01%09%0D%0A%1F";
        // DEL gives one byte, each C1 control two UTF-8 bytes, while U+00A0 just past them stays.
        QTest::newRow("DEL and C1")
            << QString("\x7f") + QChar(0x80) + QChar(0x9b) + QChar(0x9f) + QChar(0xa0) << false
            << QString("%7F%C2%80%C2%9B%C2%9F") + QChar(0xa0);
        // The marks U+200E and U+200F are escaped; their neighbours U+200D and U+2010 stay.
        QTest::newRow("marks") << QString(QChar(0x200d)) + QChar(0x200e) + QChar(0x200f) +
                                      QChar(0x2010)
                               << false
                               << QString(QChar(0x200d)) + "%E2%80%8E%E2%80%8F" + QChar(0x2010);
        // U+202A and U+202E are escaped; the neighbours U+2029 and U+202F stay.
        QTest::newRow("embeddings, overrides")
            << QString(QChar(0x2029)) + QChar(0x202a) + QChar(0x202e) + QChar(0x202f) << false
            << QString(QChar(0x2029)) + "%E2%80%AA%E2%80%AE" + QChar(0x202f);
        // U+2066 and U+2069 are escaped; the neighbours U+2065 and U+206A stay.
        QTest::newRow("isolates") << QString(QChar(0x2065)) + QChar(0x2066) + QChar(0x2069) +
                                         QChar(0x206a)
                                  << false
                                  << QString(QChar(0x2065)) + "%E2%81%A6%E2%81%A9" + QChar(0x206a);
        // With Keep a line feed passes through, while ESC and the carriage return before it are
        // still escaped.
        QTest::newRow("line breaks kept") << "eins\x1b\nzwei\r\n" << true << "eins%1B\nzwei%0D\n";
    }
    void terminalSafeText() {
        QFETCH(QString, in);
        QFETCH(bool, keepBreaks);
        QFETCH(QString, out);
        QCOMPARE(TerminalSafeText(in, keepBreaks ? LineBreaks::Keep : LineBreaks::Escape), out);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
