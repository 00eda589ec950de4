// The thorough search's address rules: the page's address, references resolved against it
// and its <base href>, the entries they give, and the text shortcut for plain references.
#include <QtTest>

#include "extract/pictureaddress.h"

class TestPictureAddress : public QObject {
    Q_OBJECT
private slots:
    void documentUrl_data() {
        QTest::addColumn<QString>("finalUrl");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("document");
        QTest::newRow("host and folder") << ""
                                         << "server"
                                         << "/a/b/"
                                         << "http://server/a/b/";
        QTest::newRow("https host") << ""
                                    << "https://host"
                                    << "/a/"
                                    << "https://host/a/";
        QTest::newRow("host with port") << ""
                                        << "host:8080"
                                        << "/"
                                        << "http://host:8080/";
        QTest::newRow("login dropped") << "http://bob:Geheim-9@server/a/p.htm"
                                       << "x"
                                       << "/"
                                       << "http://server/a/p.htm";
        QTest::newRow("address after redirects") << "https://final.example/c/d.html#top"
                                                 << "server"
                                                 << "/a/"
                                                 << "https://final.example/c/d.html";
    }
    void documentUrl() {
        QFETCH(QString, finalUrl);
        QFETCH(QString, host);
        QFETCH(QString, folder);
        QFETCH(QString, document);
        QCOMPARE(ThoroughDocumentUrl(finalUrl, host, folder).toString(), document);
    }

    void skipped_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks only") << " \t\n" << true;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true;
        QTest::newRow("data after blanks, upper case") << " \x01"
                                                          "DATA:x"
                                                       << true;
        QTest::newRow("javascript") << "JavaScript:void(0)" << true;
        QTest::newRow("picture") << "p.jpg" << false;
        QTest::newRow("name starting with data") << "data.jpg" << false;
    }
    void skipped() {
        QFETCH(QString, reference);
        QFETCH(bool, skipped);
        QCOMPARE(IsSkippedPictureAddress(reference), skipped);
    }

    // bases: the <base href> values the page gives, in order (the first one counts).
    void entries_data() {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("bases");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("needExtension");
        QTest::addColumn<QString>("entry");
        const QString p = "http://server/a/b/page.html";
        const QString s = "https://server/a/page.html";
        const QStringList none;
        QTest::newRow("relative") << p << none << "p.jpg" << true << "server/a/b/p.jpg";
        QTest::newRow("root relative") << p << none << "/p.jpg" << true << "server/p.jpg";
        QTest::newRow("base href")
            << p << QStringList{"http://other/x/"} << "p.jpg" << true << "other/x/p.jpg";
        QTest::newRow("relative base")
            << p << QStringList{"../root/"} << "p.jpg" << true << "server/a/root/p.jpg";
        QTest::newRow("first base only")
            << p << QStringList{"/one/", "/two/"} << "p.jpg" << true << "server/one/p.jpg";
        QTest::newRow("base of another scheme ignored")
            << p << QStringList{"ftp://x/"} << "p.jpg" << true << "server/a/b/p.jpg";
        QTest::newRow("parent folder") << p << none << "../up.jpg" << true << "server/a/up.jpg";
        QTest::newRow("above the root")
            << p << none << "../../../../top.jpg" << true << "server/top.jpg";
        QTest::newRow("dot segments")
            << p << none << "./x/./y/../z.jpg" << true << "server/a/b/x/z.jpg";
        QTest::newRow("https page") << "https://final.example/c/d.html" << none << "/r.jpg" << true
                                    << "https://final.example/r.jpg";
        QTest::newRow("protocol-relative on http")
            << p << none << "//cdn.example/p.jpg" << true << "cdn.example/p.jpg";
        QTest::newRow("protocol-relative on https")
            << s << none << "//cdn.example/p.jpg" << true << "https://cdn.example/p.jpg";
        QTest::newRow("https, relative")
            << s << none << "p.jpg" << true << "https://server/a/p.jpg";
        QTest::newRow("https absolute")
            << p << none << "https://secure/p.jpg" << true << "https://secure/p.jpg";
        QTest::newRow("http default port, case")
            << p << none << "HTTP://Other:80/q.jpg" << true << "other/q.jpg";
        QTest::newRow("https default port")
            << p << none << "https://s:443/r.jpg" << true << "https://s/r.jpg";
        QTest::newRow("other port kept")
            << p << none << "http://h:8080/s.jpg" << true << "h:8080/s.jpg";
        QTest::newRow("fragment dropped, query kept")
            << p << none << "p.jpg?w=1200#top" << true << "server/a/b/p.jpg?w=1200";
        QTest::newRow("query only") << p << none << "?id=5" << false << "server/a/b/page.html?id=5";
        QTest::newRow("backslashes before the query")
            << p << none << "x\\y.jpg?a\\b" << true << "server/a/b/x/y.jpg?a%5Cb";
        QTest::newRow("blanks and line breaks")
            << p << none << " \n p\n.jpg \t" << true << "server/a/b/p.jpg";
        QTest::newRow("space inside")
            << p << none << "my photo.jpg" << true << "server/a/b/my photo.jpg";
        QTest::newRow("port and folder of the page")
            << "http://host:8080/x/y/" << none << "p.jpg" << true << "host:8080/x/y/p.jpg";
        // One address, one entry: IPv4 in any spelling the URL rules allow.
        for (const char* host : {"127.1", "2130706433", "0x7f.1", "0177.0.0.1", "0x7F000001",
                                 "127.0.0.1.", "127.0.0.1"})
            QTest::newRow(host) << p << none << QStringLiteral("http://%1/p.jpg").arg(host) << true
                                << "127.0.0.1/p.jpg";
        QTest::newRow("IPv4 page")
            << "http://127.1:80/a/" << none << "p.jpg" << true << "127.0.0.1/a/p.jpg";
        QTest::newRow("IPv4 base") << p << QStringList{"https://0x7f.1/x/"} << "p.jpg" << true
                                   << "https://127.0.0.1/x/p.jpg";
        for (const char* host : {"1.2.3.4.5", "256.1", "09.1", "4294967296", "0x100.1"})
            QTest::newRow(host) << p << none << QStringLiteral("http://%1/p.jpg").arg(host) << true
                                << "";
        QTest::newRow("0x is a number")
            << p << none << "http://1.0x/p.jpg" << true << "1.0.0.0/p.jpg";
        QTest::newRow("number inside a name")
            << p << none << "http://1.example/p.jpg" << true << "1.example/p.jpg";
        // A first segment with ":" but no scheme before it is a relative path.
        QTest::newRow("no scheme: digit first")
            << p << none << "1x:y.jpg" << true << "server/a/b/1x:y.jpg";
        QTest::newRow("no scheme: JSON value")
            << p << none << "{\"default\":\"//cdn/x.png\"}" << false
            << "server/a/b/%7B%22default%22:%22//cdn/x.png%22%7D";
        QTest::newRow("no scheme: reference")
            << p << none << "&gt;https://x/p.jpg" << true << "server/a/b/&gt;https://x/p.jpg";
        QTest::newRow("no scheme: colon first")
            << p << none << ":x.jpg" << true << "server/a/b/:x.jpg";
        QTest::newRow("no scheme: base")
            << p << QStringList{"1x:/d/"} << "p.jpg" << true << "server/a/b/1x:/d/p.jpg";
        QTest::newRow("scheme with + - .") << p << none << "a+b-c.d:x.jpg" << true << "";
        QTest::newRow("ftp") << p << none << "ftp://x/p.jpg" << true << "";
        QTest::newRow("mailto") << p << none << "mailto:a@b.jpg" << true << "";
        QTest::newRow("data") << p << none << "data:image/gif;base64,R0lG" << false << "";
        QTest::newRow("javascript") << p << none << "javascript:show('p.jpg')" << false << "";
        QTest::newRow("empty") << p << none << "  " << false << "";
        QTest::newRow("no extension needed")
            << p << none << "show.php?id=3" << false << "server/a/b/show.php?id=3";
        QTest::newRow("extension needed, none") << p << none << "show.php?id=3.jpg" << true << "";
        QTest::newRow("extension before the query")
            << p << none << "a.webp?v=2" << true << "server/a/b/a.webp?v=2";
    }
    void entries() {
        QFETCH(QString, document);
        QFETCH(QStringList, bases);
        QFETCH(QString, reference);
        QFETCH(bool, needExtension);
        QFETCH(QString, entry);
        for (const bool shortcuts : {true, false}) {
            PictureAddressResolver resolver{QUrl(document)};
            resolver.setShortcuts(shortcuts);
            for (const QString& b : bases) resolver.setBase(b);
            QCOMPARE(resolver.entryFor(reference, needExtension), entry);
        }
    }

    // The text shortcut for plain references gives exactly what the URL rules give.
    void shortcutsAgreeWithUrlRules_data() {
        QTest::addColumn<QString>("base");
        for (const char* b : {"http://server/a/b/page.html", "https://Host:8443/x/", "http://h/",
                              "http://h:80/a b/", "https://h/Gr\u00fc\u00dfe/seite?x=1",
                              "http://127.1/a/", "http://10.0.0.1:8080/b/"})
            QTest::newRow(b) << QString::fromUtf8(b);
    }
    void shortcutsAgreeWithUrlRules() {
        QFETCH(QString, base);
        const QStringList references{"p.jpg",
                                     "/p.jpg",
                                     "a/b/c.png?x=1&y=2",
                                     "a//b.jpg",
                                     "http://cdn.example/x/1.jpe",
                                     "https://cdn.example:443/x.jpg",
                                     "http://cdn.example:8080/x.jpg",
                                     "http://cdn.example:80/x.jpg",
                                     "HTTP://CDN/x.jpg",
                                     "http://CDN/x.jpg",
                                     "x.jpg?",
                                     "x.jpg#f",
                                     "x.jpg?a=1#f",
                                     "./x.jpg",
                                     "../x.jpg",
                                     "x/./y.jpg",
                                     "x/..",
                                     "x/.",
                                     "~user/p.jpg",
                                     "p.jpg?a=b+c,d",
                                     "p-1_2.JPG",
                                     "http://cdn.example",
                                     "http://a.b-c.d/e.gif",
                                     "page.html",
                                     "?q=1",
                                     "x..jpg",
                                     ".hidden.jpg",
                                     "...jpg",
                                     "..jpg",
                                     "http://h:0080/x.jpg",
                                     "http://h:/x.jpg",
                                     "http://h:99999/x.jpg",
                                     "https://h//x.jpg",
                                     "//cdn/x.jpg",
                                     "x.jpg?a=%41",
                                     "x%41.jpg",
                                     "x.jpg?a=b?c",
                                     "#only",
                                     "x.jpg?a=1&amp;b",
                                     "http://127.1/x.jpg",
                                     "http://0x7f.1/x.jpg",
                                     "http://1.2.3.4.5/x.jpg",
                                     "http://127.0.0.1/x.jpg",
                                     "http://0177.0.0.1/x.jpg",
                                     "http://1.0x/x.jpg",
                                     "1x:y.jpg",
                                     "http://2130706433/x.jpg",
                                     "http://./x.jpg",
                                     "http://a..b/x.jpg",
                                     "http://.a/x.jpg",
                                     "http://a./x.jpg",
                                     "http://-a/x.jpg",
                                     "http://a-/x.jpg",
                                     "http://b.-a.c/x.jpg",
                                     "http://a-.b/x.jpg",
                                     "http://a--b/x.jpg",
                                     "http://-1/x.jpg",
                                     "http://xn--a/x.jpg",
                                     "http://ab--c/x.jpg",
                                     "http://0b1/x.jpg",
                                     "http://1.0b1/x.jpg",
                                     "http://0b1.a/x.jpg"};
        for (const QString& r : references) {
            for (bool needExtension : {false, true}) {
                PictureAddressResolver fast{QUrl(base)};
                PictureAddressResolver rules{QUrl(base)};
                rules.setShortcuts(false);
                QCOMPARE(fast.entryFor(r, needExtension), rules.entryFor(r, needExtension));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPictureAddress)
#include "tst_pictureaddress.moc"
