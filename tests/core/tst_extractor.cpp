#include <QtTest>

#include "extract/extractor.h"
#include "extract/pagehints.h"
#include "session/session.h"
#include "engine/picturenaming.h"
#include "util/pageaddress.h"
#include "util/pagecontext.h"

namespace {

QStringList extract(const QByteArray& html, const QString& page = "http://server/a/b/page.html",
                    Session* sessionOut = nullptr) {
    Session local;
    Session& s = sessionOut ? *sessionOut : local;
    ExtractPictureLinks(s, PageContext::forRequest(page), html);
    return s.urls().toStringList();
}

}  // namespace

class TestExtractor : public QObject {
    Q_OBJECT
private slots:
    void pageAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("folder");
        QTest::newRow("deep") << "host/a/b/page.htm"
                              << "host"
                              << "/a/b/";
        QTest::newRow("with http") << "http://server/a/b/page.html"
                                   << "server"
                                   << "/a/b/";
        QTest::newRow("HTTP capitals") << "HTTP://server/a/p.htm"
                                       << "server"
                                       << "/a/";
        QTest::newRow("flat page") << "host/page.htm"
                                   << "host"
                                   << "/";
        QTest::newRow("host slash") << "host/"
                                    << "host"
                                    << "/";
        QTest::newRow("host only") << "http://server"
                                   << "server"
                                   << "/";
        QTest::newRow("port") << "host:8080/x/y.htm"
                              << "host:8080"
                              << "/x/";
        QTest::newRow("https keeps scheme") << "https://host/a/page.htm"
                                            << "https://host"
                                            << "/a/";
        QTest::newRow("query with slashes") << "host/a/page.php?u=x/y"
                                            << "host"
                                            << "/a/";
        QTest::newRow("http inside query stays") << "http://host/r.php?to=http://other/x/y"
                                                 << "host"
                                                 << "/";
        QTest::newRow("query right after host") << "host?a=/b/c"
                                                << "host"
                                                << "/";
        QTest::newRow("fragment") << "host/a/#x/y"
                                  << "host"
                                  << "/a/";
        QTest::newRow("folder ends in slash") << "host/a/b/"
                                              << "host"
                                              << "/a/b/";
    }
    void pageAddress() {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QFETCH(QString, folder);
        const PageContext a = PageContext::forRequest(url);
        QCOMPARE(a.baseHost, host);
        QCOMPARE(a.baseFolder, folder);
    }

    void pictureName_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "server/a/pic.gif"
                               << "pic.gif"
                               << "pic.gif";
        QTest::newRow("no slash") << "pic.gif"
                                  << "pic.gif"
                                  << "pic.gif";
        QTest::newRow("query stays") << "host/pic.php?id=3"
                                     << "pic.php?id=3"
                                     << "pic.php?id=3";
        QTest::newRow("ends in slash") << "host/a/"
                                       << ""
                                       << "bild";
        QTest::newRow("dot") << "host/a/."
                             << "."
                             << "_";
        QTest::newRow("dot dot") << "host/a/.."
                                 << ".."
                                 << "__";
        QTest::newRow("backslash") << "host/..\\..\\x.jpg"
                                   << "..\\..\\x.jpg"
                                   << "___.._x.jpg";
        QTest::newRow("leading dot") << "host/x/.profile"
                                     << ".profile"
                                     << "_profile";
        QTest::newRow("leading dots") << "host/...jpg"
                                      << "...jpg"
                                      << "___jpg";
        QTest::newRow("slash in the query") << "host/p.jpg?t=image/png"
                                            << "p.jpg?t=image/png"
                                            << "p.jpg?t=image_png";
        QTest::newRow("slash in the fragment") << "host/x.php#a/b.jpg"
                                               << "x.php#a/b.jpg"
                                               << "x.php#a_b.jpg";
        QTest::newRow("query, no path") << "host?u=a/b"
                                        << "host?u=a/b"
                                        << "host?u=a_b";
        QTest::newRow("control char")
            << QString("host/a\tb\x01.gif") << QString("a\tb\x01.gif") << "a_b_.gif";
    }
    void pictureName() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(PictureNameOf(WebAddress(address)), name);
        QCOMPARE(SafePictureName(name), safe);
    }

    // A login in an address: split off (decoded), masked for display, and the origin it
    // belongs to.
    void addressLogin_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");  // empty: no login
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("origin");
        QTest::newRow("none") << "http://host/a.jpg"
                              << ""
                              << ""
                              << "http://host/a.jpg"
                              << "http://host/a.jpg"
                              << "http://host:80";
        QTest::newRow("inside") << "http://bob:pw@Host:8080/a/p.htm"
                                << "bob"
                                << "pw"
                                << "http://Host:8080/a/p.htm"
                                << "http://bob:***@Host:8080/a/p.htm"
                                << "http://host:8080";
        QTest::newRow("prefix, encoded") << "bob:p%40ss%3Aw@host/p.htm"
                                         << "bob"
                                         << "p@ss:w"
                                         << "host/p.htm"
                                         << "bob:***@host/p.htm"
                                         << "http://host:80";
        QTest::newRow("prefix before a scheme") << "bob:pw@https://host/x"
                                                << "bob"
                                                << "pw"
                                                << "https://host/x"
                                                << "bob:***@https://host/x"
                                                << "https://host:443";
        QTest::newRow("@ in the path only") << "host/a@b:c/d.jpg"
                                            << ""
                                            << ""
                                            << "host/a@b:c/d.jpg"
                                            << "host/a@b:c/d.jpg"
                                            << "http://host:80";
        QTest::newRow("@ in the password") << "http://bob:p@w@host/x"
                                           << "bob"
                                           << "p@w"
                                           << "http://host/x"
                                           << "http://bob:***@host/x"
                                           << "http://host:80";
    }
    void addressLogin() {
        QFETCH(QString, address);
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, rest);
        QFETCH(QString, masked);
        QFETCH(QString, origin);
        const AddressLogin login = SplitLogin(address);
        QCOMPARE(login.present, !name.isEmpty());
        QCOMPARE(login.name, name);
        QCOMPARE(login.password, password);
        QCOMPARE(login.address, rest);
        QCOMPARE(MaskLogin(address), masked);
        QCOMPARE(OriginOf(address), origin);
    }

    void references_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QStringList>("entries");
        const QString p = "http://server/a/b/page.html";
        QTest::newRow("img src") << QByteArray("<img src=\"pic.gif\">") << p
                                 << QStringList{"server/a/b/pic.gif"};
        QTest::newRow("upper case")
            << QByteArray("<IMG SRC=\"Pic.JPG\">") << p << QStringList{"server/a/b/Pic.JPG"};
        QTest::newRow("root relative")
            << QByteArray("<img src=\"/p/x.png\">") << p << QStringList{"server/p/x.png"};
        QTest::newRow("dot slash")
            << QByteArray("<img src=\"./x.jpe\">") << p << QStringList{"server/a/b/x.jpe"};
        QTest::newRow("absolute") << QByteArray("<img src=\"http://other/x.jpeg\">") << p
                                  << QStringList{"http://other/x.jpeg"};
        QTest::newRow("a href apostrophes")
            << QByteArray("<a href='big.jpg'>x</a>") << p << QStringList{"server/a/b/big.jpg"};
        QTest::newRow("a href page")
            << QByteArray("<a href=\"page.html\">x</a>") << p << QStringList{};
        QTest::newRow("unquoted") << QByteArray("<img src=x.gif>") << p
                                  << QStringList{"server/a/b/x.gif"};
        QTest::newRow("apostrophe in later attribute")
            << QByteArray("<img src=\"x.gif\" alt='y'>") << p << QStringList{"server/a/b/x.gif"};
        QTest::newRow("apostrophe in alt text")
            << QByteArray("<img alt=\"Peter's Bild\" src=\"x.gif\">") << p
            << QStringList{"server/a/b/x.gif"};
        QTest::newRow("> in alt cuts the tag")
            << QByteArray("<img alt=\"a>b\" src=\"x.gif\">") << p << QStringList{};
        QTest::newRow("space before >")
            << QByteArray("<img src=\"x.gif\" >") << p << QStringList{"server/a/b/x.gif"};
        QTest::newRow("line break after name")
            << QByteArray("<img\nsrc=\"x.gif\">") << p << QStringList{"server/a/b/x.gif"};
        QTest::newRow("attributes across lines")
            << QByteArray("<img\r\n\talt=\"a\"\r\n\tsrc\n=\n'x.gif'/>") << p
            << QStringList{"server/a/b/x.gif"};
        QTest::newRow("space inside quotes dropped")
            << QByteArray("<img src=\" pic.gif \">") << p << QStringList{"server/a/b/pic.gif"};
        QTest::newRow("data-src does not count")
            << QByteArray("<img data-src=\"a.gif\" src=\"b.gif\">") << p
            << QStringList{"server/a/b/b.gif"};
        QTest::newRow("first src counts")
            << QByteArray("<img src=\"a.html\" src=\"b.gif\">") << p << QStringList{};
        QTest::newRow("src without value")
            << QByteArray("<img src alt=\"a.gif\">") << p << QStringList{};
        QTest::newRow("unclosed quote runs to end")
            << QByteArray("<img src=\"x.gif alt='y'>") << p << QStringList{};
        QTest::newRow("line breaks inside dropped")
            << QByteArray("<img src=\"bilder/\r\n  gross.\tjpg\">") << p
            << QStringList{"server/a/b/bilder/  gross.jpg"};
        QTest::newRow("slash separated") << QByteArray("<img/src=\"x.gif\">") << p << QStringList{};
        QTest::newRow("self closing") << QByteArray("<img src=x.gif/>") << p << QStringList{};
        QTest::newRow("self closing with space")
            << QByteArray("<img src=x.gif />") << p << QStringList{"server/a/b/x.gif"};
        QTest::newRow("xhref is no href")
            << QByteArray("<a xhref=\"a.gif\">") << p << QStringList{};
        QTest::newRow("abbr tag") << QByteArray("<abbr href=\"a.gif\">") << p << QStringList{};
        QTest::newRow("query not a picture")
            << QByteArray("<img src=\"pic.jpg?w=1\">") << p << QStringList{};
        QTest::newRow("parent folder kept")
            << QByteArray("<img src=\"../x.gif\">") << p << QStringList{"server/a/b/../x.gif"};
        QTest::newRow("entities undecoded") << QByteArray("<img src=\"a&amp;b.gif\">") << p
                                            << QStringList{"server/a/b/a&amp;b.gif"};
        QTest::newRow("duplicates once") << QByteArray("<img src=a.gif><a href='a.gif'>") << p
                                         << QStringList{"server/a/b/a.gif"};
        QTest::newRow("case differs") << QByteArray("<img src=X.gif><img src=x.gif>") << p
                                      << QStringList{"server/a/b/X.gif", "server/a/b/x.gif"};
        QTest::newRow("host page")
            << QByteArray("<img src=pic.gif>") << "http://server" << QStringList{"server/pic.gif"};
        QTest::newRow("https relative")
            << QByteArray("<img src=p.png><img src=/q.png>") << "https://host/a/page.htm"
            << QStringList{"https://host/a/p.png", "https://host/q.png"};
        QTest::newRow("scheme relative on https")
            << QByteArray("<img src=//cdn/x.jpg>") << "https://host/a/"
            << QStringList{"https://cdn/x.jpg"};
        QTest::newRow("scheme relative on http")
            << QByteArray("<img src=//cdn/x.jpg>") << p << QStringList{"cdn/x.jpg"};
        QTest::newRow("text before first <")
            << QByteArray("img src=a.gif><p>") << p << QStringList{"server/a/b/a.gif"};
        QTest::newRow("comment text is still tags")
            << QByteArray("<!-- <img src=c.gif> --><script>x='<img src=s.png>'</script>") << p
            << QStringList{"server/a/b/c.gif", "server/a/b/s.png"};
        QTest::newRow("utf-8 name") << QByteArray("<img src=\"b\xc3\xa4r.gif\">") << p
                                    << QStringList{QString::fromUtf8("server/a/b/b\xc3\xa4r.gif")};
        QTest::newRow("latin-1 name") << QByteArray("<img src=\"b\xe4r.gif\">") << p
                                      << QStringList{QString::fromLatin1("server/a/b/b\xe4r.gif")};
        QTest::newRow("empty page") << QByteArray() << p << QStringList{};
    }
    void references() {
        QFETCH(QByteArray, html);
        QFETCH(QString, page);
        QFETCH(QStringList, entries);
        QCOMPARE(extract(html, page), entries);
    }

    // Each entry keeps the Referer policy that held where its element stood: the page's
    // <meta name="referrer"> from there on, an element's own referrerpolicy for it alone;
    // also for entries still on their way into the list when the meta element comes, and
    // for those that are not ASCII.
    void refererPolicies_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("policies");  // one letter per entry
        // d: default, n: no-referrer, o: origin, u: unsafe-url
        QTest::newRow("none") << QByteArray("<img src=a.gif><a href=b.jpg>b</a>") << "dd";
        QTest::newRow("meta in the middle")
            << QByteArray(
                   "<img src=a.gif><img src=b.gif><meta name=referrer "
                   "content=no-referrer><img src=c.gif><img src=\"d\xc3\xa4.gif\">")
            << "ddnn";
        QTest::newRow("meta, any case, references")
            << QByteArray("<META Content=\"&#111;rigin\" NAME=\" Referrer \"><img src=a.gif>")
            << "o";
        QTest::newRow("other meta") << QByteArray(
                                           "<meta name=robots content=no-referrer>"
                                           "<meta name=referrer content=bald><img src=a.gif>")
                                    << "d";
        QTest::newRow("element over page")
            << QByteArray(
                   "<meta name=referrer content=origin><img src=a.gif "
                   "referrerpolicy=unsafe-url><a referrerpolicy=no-referrer href=b.png>b</a>"
                   "<img src=c.gif>")
            << "uno";
    }
    void refererPolicies() {
        QFETCH(QByteArray, html);
        QFETCH(QString, policies);
        Session s;
        extract(html, "http://server/a/b/page.html", &s);
        QString seen;
        for (int i = 0; i < s.urls().count(); ++i) {
            switch (s.urls().policyAt(i)) {
                case ReferrerPolicy::Default: seen += 'd'; break;
                case ReferrerPolicy::NoReferrer: seen += 'n'; break;
                case ReferrerPolicy::Origin: seen += 'o'; break;
                case ReferrerPolicy::UnsafeUrl: seen += 'u'; break;
                default: seen += '?';
            }
        }
        QCOMPARE(seen, policies);
        s.urls().append("server/later.gif");  // a later entry of another kind: the default
        QCOMPARE(s.urls().policyAt(s.urls().count() - 1), ReferrerPolicy::Default);
    }

    void logStatusAndDropTarget() {
        Session s;
        s.urls().append("server/a/b/old.gif");
        QSignalSpy drop(&s, &Session::dropTargetEnabledChanged);
        extract("<img src=\"./old.gif\"><p><a href=x.png>", "http://server/a/b/page.html", &s);
        QCOMPARE(s.urls().toStringList(), (QStringList{"server/a/b/old.gif", "server/a/b/x.png"}));
        QStringList texts;
        for (int i = 0; i < s.log().count(); ++i) texts << s.log().text(i);
        QCOMPARE(texts, (QStringList{"ExtractPictureLinks ", "pic link found: old.gif",
                                     "    server/a/b/old.gif", "pic link found: x.png",
                                     "    server/a/b/x.png"}));
        QCOMPARE(s.status().text(), QStringLiteral("Alle Bildverweise notiert"));
        QCOMPARE(drop.count(), 2);
        QCOMPARE(drop[0][0].toBool(), false);
        QCOMPARE(drop[1][0].toBool(), true);
        QVERIFY(s.dropTargetEnabled());
    }

    void yieldSeesDisabledDropTargetAndAnnouncedRows() {
        Session s;
        PageContext page;
        page.baseHost = "h";
        page.baseFolder = "/";
        QByteArray html;
        for (int i = 0; i < 200; ++i) html += "<img src=p" + QByteArray::number(i) + ".gif>";
        QSignalSpy inserted(&s.urls(), &QAbstractItemModel::rowsInserted);
        int yields = 0;
        ExtractPictureLinks(s, page, html, [&] {
            ++yields;
            QVERIFY(!s.dropTargetEnabled());
            QCOMPARE(s.status().text(), QStringLiteral("Seite wird nach Bildern durchsucht"));
            // Everything found so far is visible to views while events run.
            QCOMPARE(s.urls().rowCount(), s.urls().count());
            // The user may clear the list meanwhile; the scan goes on with the rest.
            if (yields == 3) s.urls().clear();
        });
        QCOMPARE(yields, 7);  // pieces 0, 32, ..., 192 of 201
        QVERIFY(s.dropTargetEnabled());
        QCOMPARE(s.urls().rowCount(), s.urls().count());
        QCOMPARE(s.urls().at(0), QStringLiteral("h/p64.gif"));
        QCOMPARE(s.urls().count(), 200 - 64);
        QVERIFY(inserted.count() <= 8);  // announced in batches, not row by row
    }

    // Without a session: the extractor touches only what it is given.
    void worksOnItsTargetAlone() {
        UrlListe list;
        ActivityLog log;
        StatusLine status;
        QList<bool> drop;
        list.append("h/f/old.gif");
        PageContext page;
        page.baseHost = "h";
        page.baseFolder = "/f/";
        const PictureLinkTarget target{page, list, log, status,
                                       [&](bool enabled) { drop << enabled; }};
        ExtractPictureLinks(target, "<img src=old.gif><a href='//cdn/n.png'><img src=neu.jpg>");
        QCOMPARE(list.toStringList(), (QStringList{"h/f/old.gif", "cdn/n.png", "h/f/neu.jpg"}));
        QCOMPARE(log.count(), 7);
        QCOMPARE(status.text(), QStringLiteral("Alle Bildverweise notiert"));
        QCOMPARE(drop, (QList<bool>{false, true}));
    }

    void sessionGoneDuringYieldStopsTheScan() {
        auto* s = new Session;
        PageContext page;
        page.baseHost = "h";
        QByteArray html;
        for (int i = 0; i < 100; ++i) html += "<img src=p" + QByteArray::number(i) + ".gif>";
        int yields = 0;
        ExtractPictureLinks(*s, page, html, [&] {
            if (++yields == 2) delete s;
        });
        QCOMPARE(yields, 2);
    }

    // Which hint a page's markup leads to, with the options as they are: scripts only when
    // there are many or the body shows nothing, a tip only for an option that is off, both
    // tips when both fit, a size only as the markup declares it.
    void pageHintFromMarkup_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("entries");  // what the page added to the list
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("javaScript");
        QTest::addColumn<int>("minimum");  // 0: skip off
        QTest::addColumn<QString>("hint");
        const QString scripts = QStringLiteral(
            "die Seite baut ihren Inhalt mit JavaScript auf: „Seiten mit JavaScript darstellen“ "
            "in den Optionen einschalten");
        const QString lazy = QStringLiteral(
            "die Seite lädt ihre Bilder nachträglich (Lazy-Load, srcset): „Gründliche "
            "Bildersuche (srcset, Lazy-Load, CSS)“ in den Optionen einschalten");
        const QString none = QStringLiteral("Keine Bilder gefunden – ");
        const QByteArray shell = "<body><div id=app></div><script src=app.js></script></body>";
        const QByteArray both =
            "<body><script src=a.js></script><noscript>Bitte JavaScript "
            "einschalten</noscript><img data-src=a.jpg></body>";
        QTest::newRow("shell, JavaScript on") << shell << 0 << false << true << 0 << QString();
        QTest::newRow("shell and lazy, both off")
            << both << 0 << false << false << 0 << none + lazy + "; " + scripts + ".";
        QTest::newRow("shell and lazy, JavaScript on")
            << both << 0 << false << true << 0 << none + lazy + ".";
        QTest::newRow("shell and lazy, thorough on")
            << both << 0 << true << false << 0 << none + scripts + ".";
        QTest::newRow("many scripts beside text")
            << QByteArray("<body><p>Text</p>").append(QByteArray("<script></script>").repeated(5))
            << 0 << false << false << 0 << none + scripts + ".";
        QTest::newRow("two scripts beside text")
            << QByteArray("<body><p>Text</p><script></script><script></script></body>") << 0
            << false << false << 0 << QString();
        QTest::newRow("noscript") << QByteArray(
                                         "<body><p>Text</p><script></script><noscript>"
                                         "JavaScript einschalten</noscript></body>")
                                  << 0 << false << false << 0 << none + scripts + ".";
        QTest::newRow("a linked picture already listed")
            << QByteArray("<body><a href=gross.JPG>x</a><img data-src=a.jpg></body>") << 0 << false
            << false << 0 << QString();
        QTest::newRow("declared in pixels, below")
            << QByteArray("<img src=a.gif width=\"99px\" height=500 loading=lazy>") << 1 << false
            << false << 100 << "Nur Bilder unter der Mindestgröße gefunden – " + lazy + ".";
        QTest::newRow("no declared size") << QByteArray("<img src=a.gif loading=lazy>") << 1
                                          << false << false << 100 << QString();
        QTest::newRow("search found more than the markup")
            << QByteArray("<img src=a.gif width=9 height=9 srcset=\"b.gif 2x\">") << 2 << false
            << false << 100 << QString();
    }
    void pageHintFromMarkup() {
        QFETCH(QByteArray, html);
        QFETCH(int, entries);
        QFETCH(bool, thorough);
        QFETCH(bool, javaScript);
        QFETCH(int, minimum);
        QFETCH(QString, hint);
        PageHintContext context;
        context.newEntries = entries;
        context.thoroughSearch = thorough;
        context.javaScript = javaScript;
        context.skipSmall = minimum > 0;
        QCOMPARE(PageHint(ReadPageHintFacts(html, minimum, minimum), context), hint);
    }
};

QTEST_GUILESS_MAIN(TestExtractor)
#include "tst_extractor.moc"
