/*
 * Checks how text holding page addresses is split into single addresses, and how a file of page
 * addresses is read. SplitPageAddresses gets text in several clipboard and list forms.
 * ReadPageAddressFile gets a temporary file, and its Result is checked for success, error text and
 * list. For standard input the test binary starts itself again as a child, with an environment
 * variable set; of the two input slots, only stdinChild does any work in that child.
 */
#include <QtTest>

#include "downloads/pagelist.h"
#include "support/testsupport.h"

class TestPageList : public QObject {
    Q_OBJECT
private slots:
    // A text that holds one address is passed on exactly as it came, with line break, comment line
    // or title. Only a text with several addresses is split into one trimmed address a line,
    // without comments, titles, empty lines or repeats.
    void split_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pages");
        const QString a = QStringLiteral("https://a.example/galerie/");
        const QString b = QStringLiteral("http://b.example/x.html");
        // One address, whatever surrounds it, goes on exactly as it came.
        QTest::newRow("one address") << a << QStringList{a};
        QTest::newRow("one with line break") << a + "\r\n" << QStringList{a + "\r\n"};
        QTest::newRow("blanks only") << "   " << QStringList{"   "};
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("no scheme") << "www.example.org" << QStringList{"www.example.org"};
        QTest::newRow("uri-list with one address") << "# Seite\r\n" + a + "\r\n"
                                                   << QStringList{"# Seite\r\n" + a + "\r\n"};
        // A link dragged with its title, one address and one title line, still counts as one
        // address and stays whole.
        QTest::newRow("address and its title")  // text/x-moz-url
            << a + "\nGalerie der Woche" << QStringList{a + "\nGalerie der Woche"};
        // Several: one a line.
        QTest::newRow("two lines") << a + "\n" + b << QStringList{a, b};
        QTest::newRow("CR LF, blanks, empty lines") << "  " + a + " \r\n\r\n\t" + b + "\r\n"
                                                    << QStringList{a, b};
        QTest::newRow("old Mac line ends") << a + "\r" + b << QStringList{a, b};
        QTest::newRow("uri-list with comments")
            << "# Lesezeichen\r\n" + a + "\r\n# zweite\r\n" + b + "\r\n"
            << QStringList{a, b};
        QTest::newRow("moz-url pairs") << a + "\nGalerie\n" + b + "\nSeite B" << QStringList{a, b};
        // A repeated address is kept once, at its first place.
        QTest::newRow("repeats once") << a + "\n" + b + "\n" + a << QStringList{a, b};
        QTest::newRow("without scheme")
            << "a.example/x\nb.example/y" << QStringList{"a.example/x", "b.example/y"};
    }
    void split() {
        QFETCH(QString, text);
        QFETCH(QStringList, pages);
        QCOMPARE(SplitPageAddresses(text), pages);
    }

    // Each row gives the file's bytes, the addresses expected and whether reading succeeds.
    // Comment lines, empty lines and surrounding blanks are dropped.
    void readFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<bool>("ok");
        QTest::newRow("lines") << QByteArray("http://a/\n\n# Kommentar\r\n  b.example/x  \n")
                               << QStringList{"http://a/", "b.example/x"} << true;
        QTest::newRow("no end of line")
            << QByteArray("http://a/") << QStringList{"http://a/"} << true;
        QTest::newRow("empty") << QByteArray() << QStringList{} << true;
        QTest::newRow("UTF-8") << QString("http://bücher.de/\n").toUtf8()
                               << QStringList{"http://bücher.de/"} << true;
        // The same address as the UTF-8 row, with the umlaut written as a single Latin-1 byte;
        // both rows must give the same address.
        QTest::newRow("Latin-1") << QByteArray(
                                        "http://b\xfc"
                                        "cher.de/\n")
                                 << QStringList{"http://bücher.de/"} << true;
        // A single 200 KiB line without a line end, and one line more than kMostListedPages, both
        // make the whole read fail; nothing is cut short and returned.
        QTest::newRow("endless line") << QByteArray(200 * 1024, 'x') << QStringList{} << false;
        QTest::newRow("too many") << QByteArray("a.b\n").repeated(kMostListedPages + 1)
                                  << QStringList{} << false;
    }
    void readFile() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, pages);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        const QString path = dir.filePath("seiten.txt");
        QVERIFY(writeFileBytes(path, content));
        const Result<QStringList> r = ReadPageAddressFile(path);
        // A success must come without error text and a failure with one. The list is compared only
        // on success.
        QCOMPARE(r.ok(), ok);
        QCOMPARE(r.error().isEmpty(), ok);
        if (ok) QCOMPARE(*r, pages);
    }

    // The error for a file that cannot be opened names its path.
    void missingFile() {
        const Result<QStringList> r = ReadPageAddressFile("/nonexistent/seiten.txt");
        QVERIFY(!r.ok());
        QVERIFY2(r.error().contains("/nonexistent/seiten.txt"), qPrintable(r.error()));
    }

    // "-" reads standard input: a child reads what the test writes into its input.
    void standardInput() {
        // In the child the variable is set, so this slot returns there at once and starts no child
        // of its own.
        if (qEnvironmentVariableIsSet("KRALLIX_READ_STDIN")) return;
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("KRALLIX_READ_STDIN", "1");
        child.setProcessEnvironment(e);
        // The child runs only the stdinChild slot of this same binary. "-silent" keeps the test
        // framework's own output down.
        child.start(QCoreApplication::applicationFilePath(), {"-silent", "stdinChild"});
        QVERIFY(child.waitForStarted());
        child.write("http://a/\n# x\nb.example/y\n");
        // Closing the write channel gives the child end of input; reading "-" only finishes after
        // that.
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // The joined line shows both addresses in order with the comment line dropped. On a
        // mismatch the child's standard error is shown.
        QVERIFY2(child.readAllStandardOutput().contains("http://a/|b.example/y"),
                 child.readAllStandardError().constData());
    }
    // Does its work only in the child; in a normal run the variable is unset and the slot passes
    // without reading anything.
    void stdinChild() {
        if (!qEnvironmentVariableIsSet("KRALLIX_READ_STDIN")) return;
        const Result<QStringList> r = ReadPageAddressFile("-");
        QVERIFY(r.ok());
        // The flush puts the line into the pipe before the child's test run ends.
        std::printf("%s\n", qPrintable(r->join('|')));
        std::fflush(stdout);
    }
};

QTEST_GUILESS_MAIN(TestPageList)
#include "tst_pagelist.moc"
