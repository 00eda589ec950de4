/*
 * Checks the HTML splitter on hand-made rows and on random texts. Split turns a string into
 * parallel lists: each tag, and the text that follows it. Join glues the lists back into one
 * string. The byte walker used by the extractor must report the same tag slots as Split. Both
 * Split and the walker call a yield hook every 32 pieces, and an unknown mode ends the program
 * with a message through the user interface.
 */
#include <QRandomGenerator>
#include <QtTest>

#include "extract/htmlsplit.h"
#include "extract/tagwalk.h"
#include "support/testsupport.h"

class TestSplitter : public QObject {
    Q_OBJECT
private slots:
    void split_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("joined");
        // An empty string gives no pieces; any other string starts with a piece whose tag is empty
        // and which holds the text before the first tag.
        QTest::newRow("empty") << "" << QStringList{} << QStringList{} << "";
        QTest::newRow("no tag") << "abc" << QStringList{""} << QStringList{"abc"} << "abc";
        QTest::newRow("bold") << "<b>x</b>" << QStringList{"", "<b>", "</b>"}
                              << QStringList{"", "x", ""} << "<b>x</b>";
        // Text after a second > within one piece is dropped, so joining loses it.
        QTest::newRow("second > drops rest")
            << "<a>b>c" << QStringList{"", "<a>"} << QStringList{"", "b"} << "<a>b";
        // A > before any < turns the text in front of it into the first piece's tag.
        QTest::newRow("> before first <")
            << "x>y<p>" << QStringList{"<x>", "<p>"} << QStringList{"y", ""} << "<x>y<p>";
        QTest::newRow("empty tag") << "<>" << QStringList{"", "<>"} << QStringList{"", ""} << "<>";
        // A < without a closing > leaves an empty tag, which Join puts back as nothing, so the <
        // is lost.
        QTest::newRow("trailing <")
            << "ab<" << QStringList{"", ""} << QStringList{"ab", ""} << "ab";
        QTest::newRow("double <") << "a<<b" << QStringList{"", "", ""} << QStringList{"a", "", "b"}
                                  << "ab";
    }
    void split() {
        QFETCH(QString, html);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, texts);
        QFETCH(QString, joined);
        // The lists start with a stale entry to show that Split replaces their content instead of
        // appending to it.
        QStringList t{"stale"}, x{"stale"};
        QString in = html;
        SplitUnsplitHtmlString(in, t, x, SplitMode::Split);
        QCOMPARE(t, tags);
        QCOMPARE(x, texts);
        // Join overwrites the string it is given.
        QString out = "stale";
        SplitUnsplitHtmlString(out, t, x, SplitMode::Join);
        QCOMPARE(out, joined);

        // The byte walker the extractor uses sees the same tag slots.
        const QByteArray bytes = html.toLatin1();
        // Slots for pieces without a complete tag stay empty, matching Split's empty tags; the
        // walker hands over only the bytes between < and >.
        QStringList walked(tags.size());
        const qsizetype pieces = ForEachHtmlTag(
            bytes,
            [&](qsizetype i, QByteArrayView inner) {
                walked[i] = "<" + QString::fromLatin1(inner.data(), inner.size()) + ">";
            },
            [](qsizetype) { return true; });
        QCOMPARE(pieces, tags.size());
        QCOMPARE(walked, tags);
    }

    // The byte walker looks at 16 bytes at a time: compare it with the plain split on random
    // texts full of "<" and ">" at every offset.
    void walkerAgreesWithTheSplit() {
        // A fixed seed makes every run test the same texts.
        QRandomGenerator rng(99);
        // < and > appear twice in the alphabet so they come up more often; bounded(8) leaves out
        // the closing null.
        const char alphabet[] = "<<>>ab \n";
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes;
            const int len = static_cast<int>(rng.bounded(80));
            for (int k = 0; k < len; ++k) bytes += alphabet[rng.bounded(8)];
            QString html = QString::fromLatin1(bytes);
            QStringList tags, texts;
            SplitUnsplitHtmlString(html, tags, texts, SplitMode::Split);
            QStringList walked(tags.size());
            QList<qsizetype> yields, expectedYields;
            // The walker's yield hook is expected at piece 0 and at every 32nd piece after it.
            for (qsizetype i = 0; i < tags.size(); i += 32) expectedYields << i;
            const qsizetype pieces = ForEachHtmlTag(
                bytes,
                [&](qsizetype i, QByteArrayView inner) {
                    walked[i] = "<" + QString::fromLatin1(inner.data(), inner.size()) + ">";
                },
                [&](qsizetype i) {
                    yields << i;
                    return true;
                });
            QCOMPARE(pieces, tags.size());
            QCOMPARE(walked, tags);
            QCOMPARE(yields, expectedYields);
        }
    }

    void yieldsEvery32Pieces() {
        QString html;
        // The empty leading piece before the first tag makes one more piece than there are tags.
        for (int i = 0; i < 100; ++i) html += "<i>";  // 101 pieces
        QStringList t, x;
        int yields = 0;
        SplitUnsplitHtmlString(html, t, x, SplitMode::Split, [&] { ++yields; });
        QCOMPARE(yields, 4);  // pieces 0, 32, 64, 96
        QList<qsizetype> at;
        ForEachHtmlTag(
            html.toLatin1(), [](qsizetype, QByteArrayView) {},
            [&](qsizetype i) {
                at.append(i);
                return true;
            });
        QCOMPARE(at, (QList<qsizetype>{0, 32, 64, 96}));
    }

    // Only a cast gets a value outside the enumeration past the compiler; it still ends the
    // program with the documented message.
    void unknownModeEndsTheProgram() {
        RecordingUserInterface ui;
        QString html = "<b>";
        QStringList t, x;
        bool ended = false;
        try {
            // The cast produces a mode that is neither Split nor Join.
            SplitUnsplitHtmlString(html, t, x, static_cast<SplitMode>(2));
        } catch (const TerminateCalled&) {
            ended = true;
        }
        QVERIFY(ended);
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(ui.messages[0].text, QStringLiteral("SplitUnsplitHtmlString: Unknown Mode 2"));
        QCOMPARE(ui.messages[0].icon, UserInterface::Icon::None);
    }
};

QTEST_GUILESS_MAIN(TestSplitter)
#include "tst_splitter.moc"
