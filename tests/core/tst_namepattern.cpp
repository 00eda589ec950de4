/*
 * Data-driven QtTest cases for turning page and picture data into a stored file path. Each slot
 * takes rows from its matching _data slot and covers one part of the path: cleaning a single name
 * part, cutting it to a byte limit, expanding a whole pattern into folder and name, reading host
 * and last segment from an address, finding problems in a pattern, creating subfolders without
 * leaving the base folder, and reading a page title from HTML. The expand test checks each result
 * twice. It compares the text with the expected path and runs every part through verifyCleanPart,
 * then writes the file into a temporary folder and checks that its canonical path stays inside
 * that folder.
 */
#include <QtTest>
#include <unistd.h>

#include "downloads/namepattern.h"
#include "extract/pagetitle.h"
#include "support/testsupport.h"
#include "util/safename.h"

namespace {

// The gallery host has mixed case, so the expected paths show that the host is lowercased. Its
// last path segment is what {seite} gives in the rows that use it.
const QString kGallery = QStringLiteral("https://www.Example.org/galerie/urlaub.html");
// The picture address used by every expand row. Its host is what host, title and page fields fall
// back to when a row gives no page address.
const QString kPicture = QStringLiteral("http://cdn.example.net/p/1.jpg");
const QString kStandard = QStringLiteral("{host}/{titel}/{nr:03}-{name}.{ext}");

QString repeated(const QString& piece, int times) { return piece.repeated(times); }
// Counts UTF-8 bytes rather than QChars, because every name limit in these tests is measured in
// bytes.
int bytes(const QString& s) { return static_cast<int>(s.toUtf8().size()); }

// What every stored name must be, whatever a page sends.
void verifyCleanPart(const QString& part, int limit) {
    // Each check names the offending part through qPrintable, so a failing row shows the text it
    // produced.
    QVERIFY2(!part.isEmpty(), "empty part");
    QVERIFY2(bytes(part) <= limit, qPrintable(part));
    // A leading dot would hide the file on Unix. Trailing dots and blanks are also rejected
    // wherever they come from.
    QVERIFY2(!part.startsWith('.') && !part.endsWith('.') && !part.endsWith(' '), qPrintable(part));
    for (const QChar c : part) {
        QVERIFY2(!QStringLiteral("/\\:*?\"<>|").contains(c), qPrintable(part));
        QVERIFY2(c.category() != QChar::Other_Control, qPrintable(part));
    }
    // A trailing high surrogate would mean a cut made in the middle of a four-byte character.
    QVERIFY2(!part.back().isHighSurrogate(), qPrintable(part));
}

}  // namespace

// Every test slot reads its rows with QFETCH, and the column types must match those declared in
// the paired _data slot.
class TestNamePattern : public QObject {
    Q_OBJECT
private slots:
    void cleanNameComponent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "Urlaub 2026"
                               << "Urlaub 2026";
        // Each forbidden character is replaced with "_" rather than dropped, so the number of
        // parts between them stays visible.
        QTest::newRow("every forbidden character") << "a/b\\c:d*e?f\"g<h>i|j"
                                                   << "a_b_c_d_e_f_g_h_i_j";
        // Tab, DEL and U+0085 are dropped entirely, unlike forbidden characters, so the expected
        // text closes up to "abcd".
        QTest::newRow("control characters") << QString(
                                                   "a\x01\tb\x7f"
                                                   "c\u0085d")
                                            << "abcd";
        // Direction overrides and isolates are removed, so a name cannot display reversed around
        // its real extension.
        QTest::newRow("direction marks") << QString("bild\u202Egpj.exe\u2066") << "bildgpj.exe";
        // A lone high surrogate and a lone low surrogate are both dropped, leaving only the two
        // ASCII letters.
        QTest::newRow("half a surrogate pair")
            << QString("a") + QChar(0xD83D) + "b" + QChar(0xDE00) << "ab";
        QTest::newRow("leading and trailing dots and blanks") << " ..a.b.. "
                                                              << "a.b";
        QTest::newRow("dots only") << "..."
                                   << "";
        // Slashes first become "_", giving ".._.._etc". The leading dots are then stripped, giving
        // "_.._etc", so no separator and no leading ".." is left.
        QTest::newRow("dot dot slash") << "../../etc"
                                       << "_.._etc";
        // The reserved check is case-insensitive and looks at the part before the extension. "_"
        // goes after the base name, so the extension is kept.
        QTest::newRow("reserved device") << "nul.txt"
                                         << "nul_.txt";
        QTest::newRow("reserved port") << "COM1"
                                       << "COM1_";
        // Only an exact device name is reserved, so "COM10" stays as it is while "COM1" gets a "_"
        // added.
        QTest::newRow("not reserved") << "COM10"
                                      << "COM10";
        QTest::newRow("non-ASCII") << "Grüße 😀"
                                   << "Grüße 😀";
        QTest::newRow("empty") << ""
                               << "";
    }
    void cleanNameComponent() {
        QFETCH(QString, text);
        QFETCH(QString, clean);
        QCOMPARE(CleanNameComponent(text), clean);
    }

    void fitNameComponent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("fitted");
        QTest::newRow("fits") << "bild.jpg" << 255 << "bild.jpg";
        // The 4-byte ".jpg" is kept, which leaves 251 bytes for the base: 251 + 4 = 255.
        QTest::newRow("ASCII") << repeated("a", 300) + ".jpg" << 255 << repeated("a", 251) + ".jpg";
        QTest::newRow("two-byte characters")
            << repeated("ä", 200) + ".jpg" << 255 << repeated("ä", 125) + ".jpg";
        QTest::newRow("surrogate pairs")
            << repeated("😀", 100) + ".png" << 255 << repeated("😀", 62) + ".png";
        QTest::newRow("overlong extension is no extension")
            << "a." + repeated("b", 300) << 255 << "a." + repeated("b", 253);
        QTest::newRow("blank at the cut")
            << "abcde " + repeated("c", 30) + ".jpg" << 10 << "abcde.jpg";
        QTest::newRow("picture limit") << repeated("x", 400) + ".jpeg" << kPictureNameMaxBytes
                                       << repeated("x", kPictureNameMaxBytes - 5) + ".jpeg";
    }
    void fitNameComponent() {
        QFETCH(QString, name);
        QFETCH(int, limit);
        QFETCH(QString, fitted);
        QCOMPARE(FitNameComponent(name, limit), fitted);
        // This also checks the expected value from the table, so a row cannot ask for a result
        // over its own limit.
        QVERIFY(bytes(fitted) <= limit);
    }

    // Patterns and hostile pages: the names and folders they give, all inside the folder.
    void expand_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString f = kStandard;
        QTest::newRow("standard") << f << kGallery << "Urlaub 2026"
                                  << "bild.jpg"
                                  << "www.example.org/Urlaub 2026/007-bild.jpg";
        QTest::newRow("extension added") << "{seite}/{name}" << kGallery << ""
                                         << "bild.jpg"
                                         << "urlaub.html/bild.jpg";
        QTest::newRow("forbidden characters in the title")
            << f << kGallery << "a/b\\c:d*e?f\"g<h>i|j"
            << "b.jpg"
            << "www.example.org/a_b_c_d_e_f_g_h_i_j/007-b.jpg";
        // Inside a title, a tab becomes a blank while \x01 and the newline are dropped. This
        // differs from CleanNameComponent alone, which drops the tab.
        QTest::newRow("control characters in the title")
            << f << kGallery << QString("Ti\ttel\x01\n") << "b.jpg"
            << "www.example.org/Ti tel/007-b.jpg";
        // ".." cleans to nothing, so the folder falls back to the page host instead of being left
        // empty.
        QTest::newRow("title dot dot") << f << kGallery << ".."
                                       << "b.jpg"
                                       << "www.example.org/www.example.org/007-b.jpg";
        QTest::newRow("title climbing") << f << kGallery << "../../etc"
                                        << "b.jpg"
                                        << "www.example.org/_.._etc/007-b.jpg";
        // Leading dots are stripped from both the title folder and the picture name.
        QTest::newRow("leading dots") << f << kGallery << "...versteckt"
                                      << ".b.jpg"
                                      << "www.example.org/versteckt/007-b.jpg";
        QTest::newRow("trailing dot and blank") << f << kGallery << "ende. "
                                                << "b.jpg"
                                                << "www.example.org/ende/007-b.jpg";
        // 200 "ä" are 400 bytes. 127 of them are 254 bytes, the most whole two-byte characters
        // under the folder limit.
        QTest::newRow("400-byte title as folder")
            << f << kGallery << repeated("ä", 200) << "b.jpg"
            << "www.example.org/" + repeated("ä", 127) + "/007-b.jpg";
        // "-7.jpg" takes 6 bytes of the picture limit, and the rest is shared out in whole
        // two-byte characters.
        QTest::newRow("400-byte title in the name")
            << "{titel}-{nr}" << kGallery << repeated("ä", 200) << "b.jpg"
            << repeated("ä", (kPictureNameMaxBytes - 6) / 2) + "-7.jpg";
        // 63 emoji are 252 bytes. A 64th would need 256 bytes, so it is left out.
        QTest::newRow("400-byte emoji title") << "{titel}/{name}" << kGallery << repeated("😀", 100)
                                              << "b.jpg" << repeated("😀", 63) + "/b.jpg";
        QTest::newRow("400-byte name") << "{name}" << kGallery << "" << repeated("a", 400) + ".jpg"
                                       << repeated("a", kPictureNameMaxBytes - 4) + ".jpg";
        // The three parts come out differently: an empty first folder becomes "_", the middle part
        // keeps its literal "x", and the empty last part ends up as the picture name.
        QTest::newRow("empty fields") << "{breite}/{breite}x{hoehe}/{hoehe}" << kGallery << ""
                                      << "b.jpg"
                                      << "_/x/b.jpg";
        // A title of blanks only counts as empty, so no folder is made from it and the host is
        // used instead.
        QTest::newRow("empty title") << "{titel}/{name}" << kGallery << "  "
                                     << "b.jpg"
                                     << "www.example.org/b.jpg";
        // With no page address, host, title and page all come from the picture address, and the
        // row's title is not used.
        QTest::newRow("entry without page")
            << "{host}/{titel}/{seite}/{name}"
            << ""
            << "ignored"
            << "1.jpg"
            << "cdn.example.net/cdn.example.net/cdn.example.net/1.jpg";
        QTest::newRow("reserved device title") << "{titel}/{name}" << kGallery << "CON"
                                               << "b.jpg"
                                               << "CON_/b.jpg";
        // Stripping the leading dot turns a hidden dot file into a visible name.
        QTest::newRow("name only a dot file") << "{name}" << kGallery << ""
                                              << ".htaccess"
                                              << "htaccess";
        QTest::newRow("non-ASCII host and path") << "{host}/{seite}/{name}"
                                                 << "https://bücher.de/Sommer%20Fotos/"
                                                 << ""
                                                 << "b.jpg"
                                                 << "bücher.de/Sommer Fotos/b.jpg";
        // An escaped slash is decoded into "/" and then replaced with "_", so it never splits the
        // folder. The query is not part of the segment.
        QTest::newRow("escaped slash in the path") << "{seite}/{name}"
                                                   << "http://x.org/a%2F..%2Fb?q=1"
                                                   << ""
                                                   << "b.jpg"
                                                   << "a_.._b/b.jpg";
        // Login and port are dropped, so only the bare host names the folder.
        QTest::newRow("port and login") << "{host}/{name}"
                                        << "http://u:p@127.0.0.1:8080/x"
                                        << ""
                                        << "b.jpg"
                                        << "127.0.0.1/b.jpg";
        // Literal text in the pattern is cleaned like field values, so the colon becomes "_".
        QTest::newRow("literal text cleaned") << "Bilder: {host}/{name}" << kGallery << ""
                                              << "b.jpg"
                                              << "Bilder_ www.example.org/b.jpg";
        // The pattern has no extension, so the picture name's ".png" is appended after the number.
        QTest::newRow("date and number") << "{datum}/{nr}" << kGallery << ""
                                         << "x.png"
                                         << "2026-12-01/7.png";
        // Zero padding to the given width gives 00007. The name has no extension, so ".{ext}"
        // leaves a trailing dot, which is then stripped.
        QTest::newRow("wide number") << "{nr:05}_{name}.{ext}" << kGallery << ""
                                     << "x"
                                     << "00007_x";
        // A backslash in the pattern separates folders just as "/" does.
        QTest::newRow("backslash separates") << "{host}\\{name}" << kGallery << ""
                                             << "b.gif"
                                             << "www.example.org/b.gif";
    }
    void expand() {
        QFETCH(QString, pattern);
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        NamePatternFields fields;
        fields.pageAddress = WebAddress(page);
        fields.pictureAddress = WebAddress(kPicture);
        fields.pageTitle = title;
        fields.date = QDate(2026, 12, 1);
        fields.number = 7;
        fields.name = name;
        const Result<NamePatternPath> expanded = ExpandNamePattern(pattern, fields);
        QVERIFY2(expanded.ok(), qPrintable(expanded.error()));
        const NamePatternPath& r = *expanded;
        QCOMPARE(r.relativePath(), expected);

        // An empty folder means the file goes straight into the base, and splitting an empty
        // string would give one empty part.
        const QStringList folders = r.folder.isEmpty() ? QStringList() : r.folder.split('/');
        for (const QString& part : folders) verifyCleanPart(part, kNameComponentMaxBytes);
        verifyCleanPart(r.name, kPictureNameMaxBytes);

        // Stored for real: inside the download folder, whatever the fields held.
        QTemporaryDir dir;
        QString folder = dir.path() + '/';
        if (!r.folder.isEmpty()) {
            // Folders are made through CreateSubfoldersSafely, so the same check against links
            // applies here as in subfoldersStayInside.
            const Result<QString> made = CreateSubfoldersSafely(dir.path(), r.folder);
            QVERIFY2(made.ok(), qPrintable(made.error()));
            folder = *made;
        }
        QVERIFY(writeFileBytes(folder + r.name, "x"));
        // canonicalFilePath resolves links and "..", so the prefix test sees where the file really
        // landed.
        const QString stored = QFileInfo(folder + r.name).canonicalFilePath();
        // The trailing "/" stops a sibling folder whose name only starts with the base name from
        // passing the test.
        QVERIFY2(stored.startsWith(QFileInfo(dir.path()).canonicalFilePath() + '/'),
                 qPrintable(stored));
    }

    // The host and last path segment of an address as the requests read it, also for a list
    // entry without "http://" whose query names another address.
    void addressParts_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("segment");
        // The host is lowercased, while the segment keeps its case.
        QTest::newRow("plain") << "http://Example.org/a/b.jpg"
                               << "example.org"
                               << "b.jpg";
        // An entry without a scheme is still read as host and path, not as a relative path.
        QTest::newRow("entry without scheme") << "cdn.example.org/img.jpg"
                                              << "cdn.example.org"
                                              << "img.jpg";
        // The address in the query must not be taken as the host or the segment.
        QTest::newRow("address in the query")
            << "cdn.example.org/img.jpg?src=http://other.example/x"
            << "cdn.example.org"
            << "img.jpg";
        // Login and port are stripped, and the percent-encoded UTF-8 segment is decoded.
        QTest::newRow("login prefix") << "u:p@cdn.example.org:8080/%C3%A4.png"
                                      << "cdn.example.org"
                                      << "ä.png";
    }
    void addressParts() {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QString, segment);
        QCOMPARE(HostOfAddress(WebAddress(address)), host);
        QCOMPARE(LastPathSegmentOfAddress(WebAddress(address)), segment);
    }

    void problems_data() {
        QTest::addColumn<QString>("pattern");
        // An empty warning means the pattern must be usable. Otherwise the column holds only a
        // piece of the message, checked with contains.
        QTest::addColumn<QString>("warning");  // a piece of it; empty: usable
        QTest::newRow("empty: own naming") << ""
                                           << "";
        QTest::newRow("standard") << kStandard << "";
        QTest::newRow("unknown field") << "{host}/{foo}"
                                       << "Unbekanntes Feld „{foo}“";
        // A width without a leading zero is not a known form, so the whole brace is reported as an
        // unknown field.
        QTest::newRow("width without zero") << "{nr:3}"
                                            << "Unbekanntes Feld „{nr:3}“";
        QTest::newRow("open brace") << "{host/{name}"
                                    << "nicht geschlossen";
        QTest::newRow("brace never closed") << "{name"
                                            << "nicht geschlossen";
        QTest::newRow("only a separator") << "/"
                                          << "nur aus Trennzeichen";
        QTest::newRow("only separators and blanks") << " / \\ "
                                                    << "nur aus Trennzeichen";
        QTest::newRow("absolute") << "/{host}/{name}"
                                  << "nicht mit „/“";
        QTest::newRow("drive") << "C:{name}"
                               << "Laufwerk";
        QTest::newRow("no file name") << "{host}/"
                                      << "fehlt der Dateiname";
        QTest::newRow("empty folder") << "{host}//{name}"
                                      << "leeren Ordnernamen";
        QTest::newRow("climbing") << "../{name}"
                                  << "„..“";
        // " . " counts as a dot folder once trimmed and gets the same „..“ warning as climbing.
        QTest::newRow("dot folder") << "{host}/ . /{name}"
                                    << "„..“";
        // Nine folder levels fail, while the eight-level row below passes, which fixes the limit
        // exactly.
        QTest::newRow("too deep") << "a/b/c/d/e/f/g/h/i/{name}"
                                  << "mehr als 8 Ordnerebenen";
        QTest::newRow("eight levels") << "a/b/c/d/e/f/g/h/{name}"
                                      << "";
    }
    void problems() {
        QFETCH(QString, pattern);
        QFETCH(QString, warning);
        const Result<void> usable = CheckNamePattern(pattern);
        // The pattern counts as usable exactly when the row expects no warning.
        QCOMPARE(usable.ok(), warning.isEmpty());
        const QString problem = usable.error();
        NamePatternFields fields;
        fields.pageAddress = WebAddress(kGallery);
        fields.name = QStringLiteral("bild.jpg");
        const QString example = NamePatternExample(pattern, fields);
        if (warning.isEmpty()) {
            QCOMPARE(problem, QString());
            // A usable pattern's example must end with the picture name given in the fields.
            if (!pattern.isEmpty()) QVERIFY(example.endsWith(QLatin1String("bild.jpg")));
        } else {
            QVERIFY2(problem.contains(warning), qPrintable(problem));
            // For an unusable pattern the example shows the problem text instead of a path, and
            // expansion must fail too.
            QCOMPARE(example, problem);
            QVERIFY(!ExpandNamePattern(pattern, fields).ok());
        }
    }

    // A link planted in the download folder is never followed out of it.
    void subfoldersStayInside_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("ok");
        QTest::newRow("nested") << "a/b/c" << true;
        // "raus" is a link to a folder outside the base, made in the test body. Passing through it
        // or reaching it fails.
        QTest::newRow("through a link out") << "raus/sub" << false;
        QTest::newRow("the link itself") << "raus" << false;
        // "datei" is a plain file, so it cannot serve as a folder on the way.
        QTest::newRow("through a file") << "datei/sub" << false;
        QTest::newRow("climbing") << "a/../../x" << false;
        QTest::newRow("absolute") << "/tmp/x" << false;
        QTest::newRow("empty part") << "a//b" << false;
        QTest::newRow("dot") << "a/./b" << false;
    }
    void subfoldersStayInside() {
        QFETCH(QString, relative);
        QFETCH(bool, ok);
        QTemporaryDir dir;
        QTemporaryDir outside;
        // QFile::link makes a symbolic link on Unix, so "raus" points out of the temporary folder.
        QVERIFY(QFile::link(outside.path(), dir.filePath("raus")));
        QVERIFY(writeFileBytes(dir.filePath("datei"), "x"));
        for (int round = 0; round < 2; ++round) {  // the second finds the folders made
            const Result<QString> r = CreateSubfoldersSafely(dir.path(), relative);
            QCOMPARE(r.ok(), ok);
            if (ok) {
                // On success the result is the base, the relative path and a trailing "/", ready
                // to prepend to a file name.
                QCOMPARE(*r, dir.path() + '/' + relative + '/');
                QVERIFY(QFileInfo(*r).isDir());
            } else {
                QVERIFY(!r.error().isEmpty());
            }
        }
        // Nothing may be created through the link, whether the row passed or failed.
        QCOMPARE(entriesIn(outside.path()), QStringList());
        // The base holds the link and the file, plus "a" only when the nested row succeeded.
        QCOMPARE(entriesIn(dir.path()).size(), ok ? 3 : 2);
    }

    void pageTitle_data() {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QString>("title");
        // Named and numeric entities are decoded, including the hex form.
        QTest::newRow("entities") << QByteArray(
                                         "<html><head><title>Urlaub &amp; Meer &#x41;"
                                         "&lt;</title>")
                                  << "Urlaub & Meer A<";
        // The tag is matched case-insensitively and may have attributes. Line breaks and runs of
        // blanks collapse to one blank, and the ends are trimmed.
        QTest::newRow("case, attributes, blanks")
            << QByteArray("<TITLE lang=de>\n  Zwei\r\n Zeilen </TITLE>") << "Zwei Zeilen";
        // A tag that only starts with "title" is not a title.
        QTest::newRow("another tag") << QByteArray("<titles>x</titles>") << "";
        QTest::newRow("none") << QByteArray("<html><body>x</body></html>") << "";
        // An unclosed title runs to the end of the input.
        QTest::newRow("never closed") << QByteArray("<title>abc") << "abc";
        // The charset named in the meta tag decides how the bytes decode, instead of UTF-8.
        QTest::newRow("windows-1252") << QByteArray(
                                             "<meta charset=windows-1252><title>"
                                             "Gr\xfc\xdf"
                                             "e</title>")
                                      << "Grüße";
        QTest::newRow("UTF-8") << QString("<title>Grüße 😀</title>").toUtf8() << "Grüße 😀";
        // A title of 100000 characters is cut to 1000 characters.
        QTest::newRow("huge title")
            << "<title>" + QByteArray(100000, 'x') + "</title>" << QString(1000, 'x');
        // A title that starts after 300 KiB of blanks is not found, so the search covers only the
        // start of the page.
        QTest::newRow("title too far down") << QByteArray(300 * 1024, ' ') + "<title>spät</title>"
                                            << "";
    }
    void pageTitle() {
        QFETCH(QByteArray, page);
        QFETCH(QString, title);
        QCOMPARE(PageTitleOfHtml(page), title);
    }
};

// Builds a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestNamePattern)
#include "tst_namepattern.moc"
