// The thorough picture search: tokenizer, character references, candidate choice, the page's
// address and <base> (the address rules themselves: tst_pictureaddress), page encodings, the
// naming of fetched pictures, and its frame (pauses, a session that goes away).
#include <QtTest>

#include <memory>

#include "extract/extractor.h"
#include "extract/htmlentities.h"
#include "extract/htmltokenizer.h"
#include "extract/pageencoding.h"
#include "extract/picturecandidates.h"
#include "engine/picturenaming.h"
#include "session/session.h"
#include "util/pageaddress.h"

namespace {

// Writes what the tokenizer reports as one line: "img(src=a.gif)" for a tag, "/p" for an
// end tag, a trailing "!" for a tag cut off by the end of the page, "{...}" for style text.
class TraceSink : public HtmlTokenSink {
public:
    // Each finished tag and each style text adds one line here, in the order the tokenizer reports
    // them, and tests compare the whole list at once.
    QStringList trace;
    // Starts a new tag: an end tag gets a leading "/", and attributes of the previous tag are
    // dropped so they never leak into this one.
    void tagBegin(QByteArrayView name, bool endTag) override {
        m_current = (endTag ? QStringLiteral("/") : QString()) + QString::fromLatin1(name);
        m_attrs.clear();
        m_end = endTag;
    }
    void attribute(QByteArrayView name, QByteArrayView value) override {
        // Attributes are kept as reported, duplicates and undecoded references included, so the
        // trace shows the tokenizer's raw view.
        m_attrs << QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(value);
    }
    void tagEnd(bool complete) override {
        QString t = m_current;
        // Start tags always get parentheses, even empty ones ("p()"), while end tags get them only
        // when they carry attributes: "</p>" reads "/p", but "</p class=x>" reads "/p(class=x)".
        if (!m_end || !m_attrs.isEmpty())
            t += QLatin1Char('(') + m_attrs.join(QLatin1Char(',')) + QLatin1Char(')');
        // A tag that the end of the input cut off is marked: "<img src=a.gif" traces as
        // "img(src=a.gif)!".
        if (!complete) t += QLatin1Char('!');
        trace << t;
    }
    // Style text arrives as one piece and is wrapped in braces so it stands apart from tag lines.
    void styleText(QByteArrayView css) override {
        trace << QLatin1Char('{') + QString::fromLatin1(css) + QLatin1Char('}');
    }
    // Returns true on every call; the trace tests do not exercise pausing.
    bool pause(qsizetype) override { return true; }

private:
    QString m_current;
    QStringList m_attrs;
    bool m_end = false;
};

// Runs one thorough search over the given bytes and returns the session's entries. The default
// page puts relative addresses under folder /a/b/ of host server.
QStringList thorough(const QByteArray& html, const QString& page = "http://server/a/b/page.html",
                     const QString& finalUrl = QString(), Session* use = nullptr,
                     const QByteArray& contentType = QByteArray()) {
    // A local session serves calls that pass none; passing one lets a test inspect its log, status
    // or earlier entries afterwards.
    Session local;
    Session& s = use ? *use : local;
    // The final address is the one after a redirect; an empty one leaves the requested page as the
    // base.
    PageContext context = PageContext::forRequest(page, finalUrl, PageContext::Search::Thorough);
    // An empty content type leaves the encoding to the bytes and to any charset the page declares.
    context.contentType = contentType;
    ExtractPictureLinks(s, context, html);
    return s.urls().toStringList();
}

}  // namespace

// Each private slot is one test case; a slot ending in "_data" supplies rows to the slot of the
// same name, which runs once per row.
class TestThorough : public QObject {
    Q_OBJECT
private slots:
    void tokenizer_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("trace");
        // Inside either kind of quotes, ">" and "<" neither end nor start a tag.
        QTest::newRow("\">\" in double quotes") << QByteArray("<img alt=\"a>b\" src=\"x.gif\">")
                                                << QStringList{"img(alt=a>b,src=x.gif)"};
        QTest::newRow("\"<\" in apostrophes")
            << QByteArray("<img alt='<p>' src=x.gif>") << QStringList{"img(alt=<p>,src=x.gif)"};
        QTest::newRow("apostrophe in double quotes")
            << QByteArray("<img alt=\"Peter's\" src='x.gif'>")
            << QStringList{"img(alt=Peter's,src=x.gif)"};
        // Unquoted, a "/" before ">" stays in the value ("a.gif/"), while a "/" between name and
        // attribute only separates them ("<img/src=b>").
        QTest::newRow("unquoted, self-closing") << QByteArray("<img src=a.gif/><img/src=b>")
                                                << QStringList{"img(src=a.gif/)", "img(src=b)"};
        QTest::newRow("blanks around =")
            << QByteArray("<IMG\n\tSRC\n=\n'x.gif'\n>") << QStringList{"IMG(SRC=x.gif)"};
        // Both src attributes reach the sink; taking the first is left to the extractor, as the
        // candidates row "first of duplicate attributes" shows.
        QTest::newRow("both duplicates reported")
            << QByteArray("<img src=a src=b>") << QStringList{"img(src=a,src=b)"};
        // Values are handed over undecoded; decoding is done by
        // DecodeAttributeCharacterReferences.
        QTest::newRow("references stay")
            << QByteArray("<img src=\"a&amp;b\">") << QStringList{"img(src=a&amp;b)"};
        QTest::newRow("comment") << QByteArray("<!-- <img src=a.gif> --><img src=b.gif>")
                                 << QStringList{"img(src=b.gif)"};
        // "<!-->" and "<!--->" each close at once, so the img after each is seen.
        QTest::newRow("empty comments") << QByteArray("<!--><img src=a><!---><img src=b>")
                                        << QStringList{"img(src=a)", "img(src=b)"};
        QTest::newRow("comment ends with --!>")
            << QByteArray("<!-- x --!><img src=b>") << QStringList{"img(src=b)"};
        // "--" and "---" inside a comment do not end it, so only the trailing "<p>" is reported.
        QTest::newRow("dashes inside comment")
            << QByteArray("<!-- a -- <img src=x> --- --><p>") << QStringList{"p()"};
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE html><img src=a>")
                                 << QStringList{"img(src=a)"};
        // Doctype, CDATA and processing instructions report nothing, and markup inside CDATA stays
        // hidden until "]]>".
        QTest::newRow("cdata") << QByteArray("<![CDATA[<img src=a>]]><img src=b>")
                               << QStringList{"img(src=b)"};
        QTest::newRow("processing instruction")
            << QByteArray("<?xml x?><img src=a>") << QStringList{"img(src=a)"};
        // Script content is raw text: "<" and quoted markup inside it give no tags, and only the
        // end tag closes it.
        QTest::newRow("script text")
            << QByteArray("<script>if (a<b) w('<img src=x>')</script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // The end tag matches in any case and may have a blank before ">"; the trace keeps its
        // name as written.
        QTest::newRow("script end tag in any case")
            << QByteArray("<SCRIPT>x</ScRiPt ><img src=y>")
            << QStringList{"SCRIPT()", "/ScRiPt", "img(src=y)"};
        // "</scripty>" is no script end tag because the name runs on past "script", so the quoted
        // img stays script text.
        QTest::newRow("longer name does not end script")
            << QByteArray("<script>'</scripty><img src=x>'</script>")
            << QStringList{"script()", "/script"};
        // A script escaped by "<!--" ends only at an end tag outside a nested "<script>".
        QTest::newRow("script escaped, nested script")
            << QByteArray(
                   "<script><!-- w('<script>x</script>'); <img src=a> --></script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // Inside the "<!--" escape, with no nested "<script>" opened, the end tag still ends the
        // script.
        QTest::newRow("script escaped, end tag ends it")
            << QByteArray("<script><!-- x </script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // "-->" closes the escape before the nested "<script>", so that tag opens no double escape
        // and the next end tag ends the script.
        QTest::newRow("script escape closed before the nested script")
            << QByteArray("<script><!-- a --> <script></script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // Here one "-->" closes the escape and the double escape together.
        QTest::newRow("script double escape, dashes end both")
            << QByteArray("<script><!--<script>--></script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // "<!-->" closes at once, so the later "<script>" is plain script text and does not hold
        // back the end tag.
        QTest::newRow("script <!--> is no escape")
            << QByteArray("<script><!--><script></script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // "<scripts>" is a longer name and starts no double escape.
        QTest::newRow("script escaped, longer name")
            << QByteArray("<script><!--<scripts></script><img src=y>")
            << QStringList{"script()", "/script", "img(src=y)"};
        // Title text is raw text as well, but "<!--" has no escaping effect in it, so "</title>"
        // ends it.
        QTest::newRow("escape is for scripts only")
            << QByteArray("<title><!--<script></title><img src=y>")
            << QStringList{"title()", "/title", "img(src=y)"};
        QTest::newRow("style text")
            << QByteArray("<style>p{background:url(a.png)}</style>")
            << QStringList{"style()", "{p{background:url(a.png)}}", "/style"};
        // Textarea, title and xmp content give no tags, so pictures written inside them are never
        // found.
        QTest::newRow("textarea, title, xmp")
            << QByteArray(
                   "<textarea><img src=a></textarea><title><img src=b></title><xmp><img "
                   "src=c></xmp>")
            << QStringList{"textarea()", "/textarea", "title()", "/title", "xmp()", "/xmp"};
        // Noscript and template content is read as markup, so pictures inside them count.
        QTest::newRow("noscript is markup") << QByteArray("<noscript><img src=a></noscript>")
                                            << QStringList{"noscript()", "img(src=a)", "/noscript"};
        QTest::newRow("template is markup") << QByteArray("<template><img src=a></template>")
                                            << QStringList{"template()", "img(src=a)", "/template"};
        // A "<" not followed by a tag name is text: neither "< b" nor "<3" opens a tag.
        QTest::newRow("\"<\" in text")
            << QByteArray("a < b <3 <img src=x>") << QStringList{"img(src=x)"};
        // A quoted ">" in an end tag's attribute does not end that tag.
        QTest::newRow("end tag with quoted >") << QByteArray("</p class=\">\"><img src=x>")
                                               << QStringList{"/p(class=>)", "img(src=x)"};
        // An unclosed double quote swallows the rest of the page into the value, and the tag is
        // marked as cut off.
        QTest::newRow("unterminated quote") << QByteArray("<img src=\"a.gif><img src=b>")
                                            << QStringList{"img(src=a.gif><img src=b>)!"};
        QTest::newRow("unterminated tag")
            << QByteArray("<img src=a.gif") << QStringList{"img(src=a.gif)!"};
        // An unterminated comment hides everything after it.
        QTest::newRow("unterminated comment") << QByteArray("<!-- <img src=a>") << QStringList{};
        QTest::newRow("unterminated script")
            << QByteArray("<script><img src=a>") << QStringList{"script()"};
        // Unterminated raw text still reports its start tag but no end tag; style text read so far
        // is still reported.
        QTest::newRow("unterminated style")
            << QByteArray("<style>a{b:url(x.png)") << QStringList{"style()", "{a{b:url(x.png)}"};
        // Plaintext swallows everything after it, its own end tag included.
        QTest::newRow("plaintext") << QByteArray("<plaintext><img src=a></plaintext><img src=b>")
                                   << QStringList{"plaintext()"};
    }
    void tokenizer() {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, trace);
        TraceSink sink;
        TokenizeHtml(html, sink);
        QCOMPARE(sink.trace, trace);
    }

    void characterReferences_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("amp") << "p.php?a=1&amp;b=2"
                             << "p.php?a=1&b=2";
        // In an attribute, a legacy name without ";" is decoded only when no letter, digit or "="
        // follows: "&ampb" stays, the final "&amp" becomes "&".
        QTest::newRow("legacy name without ;") << "a&ampb&amp"
                                               << "a&ampb&";
        QTest::newRow("legacy before =") << "x?a=1&copy=2"
                                         << "x?a=1&copy=2";
        // With ";" the name is decoded even before "=", unlike the row above.
        QTest::newRow("legacy before ;=") << "x?a=1&copy;=2" << QString("x?a=1\u00A9=2");
        // "&notit;" is no known name and its prefix "&not" has a letter after it, so it stays;
        // "&not;" is decoded and "it" follows.
        QTest::newRow("legacy name before a letter")
            << "&notit;&not;it" << QString("&notit;\u00ACit");
        // The longest matching legacy name wins: "&frac12" decodes as a whole rather than as a
        // shorter prefix.
        QTest::newRow("longest legacy name") << "&frac12 &frac14;" << QString("\u00BD \u00BC");
        QTest::newRow("name with ;") << "&notin;" << QString("\u2209");
        // Some names stand for two code points, appended in order.
        QTest::newRow("two code points") << "&NotNestedGreaterGreater;" << QString("\u2AA2\u0338");
        QTest::newRow("capital legacy") << "&AMP;&COPY" << QString("&\u00A9");
        QTest::newRow("unknown name") << "&bogus;&;&"
                                      << "&bogus;&;&";
        // Numeric references decode without ";" and with leading zeros: "&#0038" gives "&" just as
        // "&#38;" does.
        QTest::newRow("decimal") << "&#38;&#0038"
                                 << "&&";
        QTest::newRow("hex") << "&#x26;&#X2f;"
                             << "&/";
        // Without digits the text is left as written, "&#xg" included, since "g" is no hex digit.
        QTest::newRow("no digits") << "&#;&#x;&#xg"
                                   << "&#;&#x;&#xg";
        // Code points 0x80 to 0x9F map as in Windows-1252: 128 to the euro sign, 0x9F to Y with
        // diaeresis; 0x81 has no mapping there and stays U+0081.
        QTest::newRow("C1 as Windows-1252")
            << "&#128;&#x9f;&#x81;" << QString("\u20AC\u0178\u0081");
        // Zero, a surrogate, a value past U+10FFFF and a value too large for 64 bits each give
        // U+FFFD, so the long digit run must not wrap around to a valid value.
        QTest::newRow("zero, surrogate, too large")
            << "&#0;&#xD800;&#x110000;&#99999999999999999999;"
            << QString("\uFFFD\uFFFD\uFFFD\uFFFD");
        QTest::newRow("astral") << "&#x1F600;" << QString::fromUcs4(U"\U0001F600");
        // Forty letters is longer than any known name, so the reference stays unchanged.
        QTest::newRow("name of 40 letters") << "&" + QString(40, 'a') + ";"
                                            << "&" + QString(40, 'a') + ";";
    }
    void characterReferences() {
        QFETCH(QString, value);
        QFETCH(QString, decoded);
        QCOMPARE(DecodeAttributeCharacterReferences(value), decoded);
    }

    // Names are passed with their trailing ";"; the first code point lands in a and a second one,
    // if any, in b.
    void entityTableIsTheStandards() {
        char32_t a = 0, b = 0;
        QVERIFY(LookUpCharacterReference(u"szlig;", a, b));
        QCOMPARE(a, U'\u00DF');
        QVERIFY(LookUpCharacterReference(u"zwnj;", a, b));
        QCOMPARE(a, U'\u200C');
        // "bne;" stands for two code points, so its second one is checked through b.
        QVERIFY(LookUpCharacterReference(u"bne;", a, b));
        QCOMPARE(b, U'\u20E5');
        QVERIFY(LookUpCharacterReference(u"CounterClockwiseContourIntegral;", a, b));  // longest
        // Text after a full name makes a different, unknown name.
        QVERIFY(!LookUpCharacterReference(u"szlig2;", a, b));
        // "hellip" has no entry without ";", so the lookup fails.
        QVERIFY(!LookUpCharacterReference(u"hellip", a, b));  // only with ";"
    }

    void srcset_data() {
        QTest::addColumn<QString>("srcset");
        QTest::addColumn<QStringList>("candidates");
        QTest::newRow("widths") << "a.jpg 480w, b.jpg 1200w"
                                << QStringList{"a.jpg 480w", "b.jpg 1200w"};
        // A candidate without a descriptor is reported with density 1, printed "1x".
        QTest::newRow("densities and plain")
            << "a.jpg, b.jpg 1.5x,c.jpg 2x" << QStringList{"a.jpg 1x", "b.jpg 1.5x", "c.jpg 2x"};
        // A comma inside the address does not split it.
        QTest::newRow("comma inside url") << "a.jpg?x=1,2 2x" << QStringList{"a.jpg?x=1,2 2x"};
        // Commas trailing an address are stripped, and the empty candidate they leave is skipped.
        QTest::newRow("trailing comma ends url")
            << "a.jpg,, b.jpg 3x" << QStringList{"a.jpg 1x", "b.jpg 3x"};
        // Each dropped candidate breaks a rule: an unknown descriptor, two densities, a leading
        // "+", a non-number before "x", a zero width; only b.jpg survives.
        QTest::newRow("bad descriptor dropped")
            << "a.jpg big, b.jpg 2x, c.jpg 1x 2x, d.jpg +2x, e.jpg infx, f.jpg 0w"
            << QStringList{"b.jpg 2x"};
        // Densities may start with "." and carry an exponent: ".5" reads 0.5 and "1.5e1" reads 15,
        // which QString::number prints as "0.5" and "15".
        QTest::newRow("fractions and exponents")
            << "a.jpg .5x, b.jpg 1.5e1x" << QStringList{"a.jpg 0.5x", "b.jpg 15x"};
        // An "h" descriptor beside a width is accepted and leaves the width as it is.
        QTest::newRow("w with h") << "a.jpg 100w 50h" << QStringList{"a.jpg 100w"};
        QTest::newRow("blanks everywhere") << "\n a.jpg \t 10w ,\n b.jpg\n"
                                           << QStringList{"a.jpg 10w", "b.jpg 1x"};
        // Commas and blanks alone give no candidates.
        QTest::newRow("empty") << " , ," << QStringList{};
    }
    void srcset() {
        QFETCH(QString, srcset);
        QFETCH(QStringList, candidates);
        QStringList got;
        ForEachSrcsetCandidate(srcset, [&](const SrcsetCandidate& c) {
            // A nonzero width is printed with "w", otherwise the density with "x".
            got << c.url.toString() + QLatin1Char(' ') +
                       (c.width ? QString::number(c.width) + QLatin1Char('w')
                                : QString::number(c.density) + QLatin1Char('x'));
        });
        QCOMPARE(got, candidates);
        // The byte form reads the same candidates.
        QStringList fromBytes;
        // Latin-1 holds every character of these rows, so the byte form sees the same text.
        const QByteArray bytes = srcset.toLatin1();
        ForEachSrcsetCandidate(
            QByteArrayView(bytes), [&](const SrcsetCandidateOf<QByteArrayView>& c) {
                fromBytes << QString::fromLatin1(c.url) + QLatin1Char(' ') +
                                 (c.width ? QString::number(c.width) + QLatin1Char('w')
                                          : QString::number(c.density) + QLatin1Char('x'));
            });
        QCOMPARE(fromBytes, candidates);
    }

    void cssUrls_data() {
        QTest::addColumn<QByteArray>("css");
        QTest::addColumn<QStringList>("urls");
        // The function name matches in any case, and blanks around an unquoted address are
        // dropped: "URL( y.gif )" gives "y.gif".
        QTest::newRow("quoted and plain")
            << QByteArray("a{background:url('x.png')} b{background:URL( y.gif )}")
            << QStringList{"x.png", "y.gif"};
        // In a quoted address, ")" does not end the url().
        QTest::newRow("double quotes with )")
            << QByteArray("a{b:url(\"a(1).jpg\")}") << QStringList{"a(1).jpg"};
        QTest::newRow("comment skipped")
            << QByteArray("/* url(no.png) */a{b:url(yes.png)}") << QStringList{"yes.png"};
        // An unterminated comment hides the rest, but addresses before it are still reported.
        QTest::newRow("unterminated comment")
            << QByteArray("a{b:url(x.png)} /* url(no.png)") << QStringList{"x.png"};
        // "url" preceded by more of a name ("myurl", "data-url") is another function and reports
        // nothing.
        QTest::newRow("not a url function")
            << QByteArray("a{b:myurl(x.png); c:data-url(y.png)}") << QStringList{};
        // A string cut off by the end reports nothing.
        QTest::newRow("unterminated string") << QByteArray("a{b:url('x.png") << QStringList{};
    }
    void cssUrls() {
        QFETCH(QByteArray, css);
        QFETCH(QStringList, urls);
        QStringList got;
        // The byte and text forms run on the same CSS and must agree.
        ForEachCssUrl(QByteArrayView(css),
                      [&](QByteArrayView u) { got << QString::fromLatin1(u); });
        QCOMPARE(got, urls);
        QStringList fromText;
        const QString text = QString::fromLatin1(css);
        ForEachCssUrl(QStringView(text), [&](QStringView u) { fromText << u.toString(); });
        QCOMPARE(fromText, urls);
    }

    // Which picture each element gives (page http://server/a/b/page.html).
    void candidates_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("entries");
        const QString d = "server/a/b/";
        // The largest width wins: 1200w over 480w and 100w, and src is left out.
        QTest::newRow("srcset by w")
            << QByteArray("<img src=s.jpg srcset=\"m.jpg 480w, l.jpg 1200w, xs.jpg 100w\">")
            << QStringList{d + "l.jpg"};
        QTest::newRow("srcset by x") << QByteArray("<img src=s.jpg srcset=\"a.jpg 1x, b.jpg 2x\">")
                                     << QStringList{d + "b.jpg"};
        // The src counts as a 1x candidate, so it beats the 0.5x in srcset.
        QTest::newRow("src is 1x")
            << QByteArray("<img src=s.jpg srcset=\"h.jpg 0.5x\">") << QStringList{d + "s.jpg"};
        // A width candidate is preferred to any density, even 3x.
        QTest::newRow("a width beats densities")
            << QByteArray("<img src=s.jpg srcset=\"a.jpg 3x, b.jpg 100w\">")
            << QStringList{d + "b.jpg"};
        // A lazy-load attribute wins over the placeholder in src.
        QTest::newRow("lazy over placeholder src")
            << QByteArray("<img src=\"blank.gif\" data-src=\"real.jpg\">")
            << QStringList{d + "real.jpg"};
        QTest::newRow("each lazy attribute")
            << QByteArray(
                   "<img src=p.gif data-original=a.jpg><img src=p.gif data-lazy-src=b.jpg>"
                   "<img src=p.gif data-lazy=c.jpg><img src=p.gif data-full-src=d.jpg>"
                   "<img src=p.gif data-hi-res-src=e.jpg><img data-lazy-srcset=\"f.jpg 2x\">")
            << QStringList{d + "a.jpg", d + "b.jpg", d + "c.jpg",
                           d + "d.jpg", d + "e.jpg", d + "f.jpg"};
        // References are decoded before srcset is split: "&#32;" becomes a blank, giving
        // "a.jpg?x=1&y=2 2x" and "b.jpg 3x", and 3x wins.
        QTest::newRow("srcset with references")
            << QByteArray("<img srcset=\"a.jpg?x=1&amp;y=2 2x,&#32;b.jpg 3x\">")
            << QStringList{d + "b.jpg"};
        // Both lists offer 800w; the lazy one wins the tie.
        QTest::newRow("lazy srcset wins a tie with srcset")
            << QByteArray("<img srcset=\"a.jpg 800w\" data-srcset=\"b.jpg 800w, c.jpg 300w\">")
            << QStringList{d + "b.jpg"};
        // A data: src is skipped, and without another candidate the img gives nothing, as the next
        // row shows.
        QTest::newRow("data: src skipped")
            << QByteArray("<img src=\"data:image/gif;base64,R0lGOD\" data-original=\"real.png\">")
            << QStringList{d + "real.png"};
        QTest::newRow("data: src alone")
            << QByteArray("<img src=\"data:image/png;base64,AAAA\">") << QStringList{};
        QTest::newRow("javascript: src")
            << QByteArray("<img src=\"javascript:x()\">") << QStringList{};
        QTest::newRow("empty src") << QByteArray("<img src=\"\"><img src=\"  \">") << QStringList{};
        // All sources of a picture and its img are compared together; 1600w wins whatever the type
        // attribute says.
        QTest::newRow("picture with several sources")
            << QByteArray(
                   "<picture><source srcset=\"a.webp 800w, b.webp 1600w\" type=\"image/webp\">"
                   "<source srcset=\"c.jpg 1200w\"><img src=\"d.jpg\"></picture>")
            << QStringList{d + "b.webp"};
        QTest::newRow("picture by density")
            << QByteArray("<picture><source srcset=\"a.avif 2x\"><img src=d.jpg></picture>")
            << QStringList{d + "a.avif"};
        QTest::newRow("picture lazy source") << QByteArray(
                                                    "<picture><source data-srcset=\"x.jpg "
                                                    "2x\"><img src=p.gif data-src=y.jpg></picture>")
                                             << QStringList{d + "x.jpg"};
        // An unclosed picture does not keep the next one from giving its own entry.
        QTest::newRow("picture left open")
            << QByteArray("<picture><img src=a.jpg><picture><img src=b.jpg>")
            << QStringList{d + "a.jpg", d + "b.jpg"};
        // A source element counts only inside a picture.
        QTest::newRow("source outside picture")
            << QByteArray("<video><source srcset=v.jpg></video>") << QStringList{};
        // An img needs no extension, unlike an a href below; "/image/12345" resolves against the
        // host root.
        QTest::newRow("img without extension")
            << QByteArray("<img src=\"/image/12345\">") << QStringList{"server/image/12345"};
        // An input gives a picture only when its type is image, matched in any case.
        QTest::newRow("input type=image")
            << QByteArray("<input type=IMAGE src=go.png><input src=no.png>")
            << QStringList{d + "go.png"};
        // An a href counts only when its path ends in a picture extension, in any case;
        // "page.html?x.jpg" has one only in the query and is skipped.
        QTest::newRow("a href needs an extension")
            << QByteArray(
                   "<a href=big.jpg?size=full>x</a><a href=\"page.html?x.jpg\">y</a><a "
                   "href=x.WEBP>z</a>")
            << QStringList{d + "big.jpg?size=full", d + "x.WEBP"};
        // i.svg is absent from the expected list, so an href ending in .svg is not taken.
        QTest::newRow("every picture extension")
            << QByteArray(
                   "<a href=a.gif><a href=b.PNG><a href=c.jpeg><a href=d.jpe><a href=e.avif>"
                   "<a href=f.bmp><a href=g.tif><a href=h.tiff><a href=i.svg>")
            << QStringList{d + "a.gif",  d + "b.PNG", d + "c.jpeg", d + "d.jpe",
                           d + "e.avif", d + "f.bmp", d + "g.tif",  d + "h.tiff"};
        // Only bg.png is expected; a.css from the p's style attribute is not taken.
        QTest::newRow("style attribute")
            << QByteArray(
                   "<div style=\"background-image: url('bg.png')\"><p style=\"x:url(a.css)\">")
            << QStringList{d + "bg.png"};
        // References in the attribute are decoded before the CSS is read: "&quot;" becomes the
        // quotes around the address and "&amp;" becomes "&".
        QTest::newRow("style attribute with references")
            << QByteArray("<div style=\"background:url(&quot;q.jpg?a=1&amp;b=2&quot;)\">")
            << QStringList{d + "q.jpg?a=1&b=2"};
        QTest::newRow("style element")
            << QByteArray("<style>.a{background:url(\"/i/hero.jpg\")} /* url(no.png) */</style>")
            << QStringList{"server/i/hero.jpg"};
        // Only tile.gif is expected; x.html from the td's background is not taken.
        QTest::newRow("background attribute")
            << QByteArray("<body background=tile.gif><td background=\"x.html\">")
            << QStringList{d + "tile.gif"};
        // A poster needs no extension and keeps its query.
        QTest::newRow("video poster") << QByteArray("<video poster=\"/poster?id=3\"></video>")
                                      << QStringList{"server/poster?id=3"};
        // og:image, og:image:url and twitter:image contents count; a description meta does not.
        QTest::newRow("meta pictures")
            << QByteArray(
                   "<meta property=\"og:image\" content=\"https://cdn.example/og\">"
                   "<meta property=og:image:url content=u.jpg><meta name=twitter:image "
                   "content=t.jpg>"
                   "<meta name=description content=d.jpg>")
            << QStringList{"https://cdn.example/og", d + "u.jpg", d + "t.jpg"};
        // rel matches in any case and as a list of words split by blanks, tab included; rel=icon
        // gives nothing.
        QTest::newRow("link image_src")
            << QByteArray(
                   "<link rel=\"Image_Src\" href=\"thumb.png\"><link rel=icon href=i.png>"
                   "<link rel=\"preload\timage_src\" href=t2.png>")
            << QStringList{d + "thumb.png", d + "t2.png"};
        // The same address from a lazy img, an img in noscript and an a href gives one entry.
        QTest::newRow("one entry for repeated picture")
            << QByteArray(
                   "<img class=lazy data-src=a.jpg><noscript><img src=a.jpg></noscript><a "
                   "href=a.jpg>")
            << QStringList{d + "a.jpg"};
        // "&amp;" is decoded, but "&copy" before "=" stays, following the characterReferences
        // rules.
        QTest::newRow("references in address")
            << QByteArray("<img src=\"p.php?a=1&amp;b=2&copy=3\">")
            << QStringList{d + "p.php?a=1&b=2&copy=3"};
        QTest::newRow("first of duplicate attributes")
            << QByteArray("<img src=a.jpg src=b.jpg>") << QStringList{d + "a.jpg"};
        // Each 2 MiB address is left out, the 2x srcset candidate included, so the 1x ok.jpg is
        // all that remains.
        QTest::newRow("address longer than 2 MiB left out")
            << QByteArray("<img src=\"" + QByteArray(2 * 1024 * 1024, 'x') + ".jpg\" srcset=\"" +
                          QByteArray(2 * 1024 * 1024, 'y') + ".jpg 2x, ok.jpg 1x\"><a href=\"" +
                          QByteArray(2 * 1024 * 1024, 'z') + ".jpg\">")
            << QStringList{d + "ok.jpg"};
        // The tokenizer marks the last img as cut off, and the extractor takes no entry from it.
        QTest::newRow("tag cut off by the end")
            << QByteArray("<img src=a.jpg><img src=b.jpg") << QStringList{d + "a.jpg"};
        QTest::newRow("hidden places")
            << QByteArray(
                   "<!-- <img src=c.jpg> --><script>'<img src=s.jpg>'</script>"
                   "<textarea><img src=t.jpg></textarea><title><img src=u.jpg></title>")
            << QStringList{};
        // The document.write opens a nested script inside the escape, so its end tag does not end
        // the outer script and hidden.jpg stays script text.
        QTest::newRow("tag inside an escaped script")
            << QByteArray(
                   "<script><!-- document.write('<script src=x.js></script>');"
                   "'<img src=hidden.jpg>' --></script><img src=shown.jpg>")
            << QStringList{d + "shown.jpg"};
    }
    void candidates() {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, entries);
        QCOMPARE(thorough(html), entries);
    }

    // The page's address and its <base> elements reach the address rules (tested on their
    // own in tst_pictureaddress).
    void pageAddressAndBase_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("finalUrl");
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("entries");
        const QString p = "http://server/a/b/page.html";
        // An absolute base href replaces host and folder for relative addresses.
        QTest::newRow("base href")
            << p << "" << QByteArray("<base href=\"http://other/x/\"><img src=p.jpg>")
            << QStringList{"other/x/p.jpg"};
        // Only the first base with an href counts; one without href is passed over, as the next
        // row shows.
        QTest::newRow("first base only")
            << p << "" << QByteArray("<base href=/one/><base href=/two/><img src=p.jpg>")
            << QStringList{"server/one/p.jpg"};
        QTest::newRow("base without href")
            << p << "" << QByteArray("<base target=_top><base href=/one/><img src=p.jpg>")
            << QStringList{"server/one/p.jpg"};
        // With a final address, relative addresses resolve against it, and its https scheme stays
        // in the entries.
        QTest::newRow("after a redirect")
            << p << "https://final.example/c/d.html"
            << QByteArray("<img src=p.jpg><img src=/r.jpg>")
            << QStringList{"https://final.example/c/p.jpg", "https://final.example/r.jpg"};
        QTest::newRow("https page, relative")
            << "https://server/a/page.html"
            << "" << QByteArray("<img src=p.jpg>") << QStringList{"https://server/a/p.jpg"};
        // A page address ending in "/" is itself the folder, and the port stays with the host.
        QTest::newRow("port and folder of the page")
            << "http://host:8080/x/y/"
            << "" << QByteArray("<img src=p.jpg>") << QStringList{"host:8080/x/y/p.jpg"};
    }
    void pageAddressAndBase() {
        QFETCH(QString, page);
        QFETCH(QString, finalUrl);
        QFETCH(QByteArray, html);
        QFETCH(QStringList, entries);
        QCOMPARE(thorough(html, page, finalUrl), entries);
    }

    void encodings_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("entry");
        QTest::newRow("valid UTF-8") << QByteArray(
                                            "<img src=\"Gr\xc3\xbc\xc3\x9f"
                                            "e.jpg\">")
                                     << QByteArray() << QString("server/Grüße.jpg");
        // The page is not valid UTF-8, so its bytes are read as Windows-1252: 0xE9 as é, 0x80 as
        // the euro sign.
        QTest::newRow("Windows-1252 when not UTF-8") << QByteArray("<img src=\"caf\xe9\x80.jpg\">")
                                                     << QByteArray() << QString("server/café€.jpg");
        // A meta charset in the page chooses the encoding when no header gives one.
        QTest::newRow("declared by the page")
            << QByteArray("<meta charset=\"ISO-8859-1\"><img src=\"\xe9.jpg\">") << QByteArray()
            << QString("server/é.jpg");
        // A UTF-8 charset in the header is kept despite an invalid byte, which becomes U+FFFD
        // rather than falling back to Windows-1252.
        QTest::newRow("declared UTF-8 with a bad byte") << QByteArray(
                                                               "<img src=\"\xe9"
                                                               "a.jpg\">")
                                                        << QByteArray("text/html; charset=utf-8")
                                                        << QString(
                                                               "server/\uFFFD"
                                                               "a.jpg");
        // An unknown charset name is passed over and the bytes are read as if none were given.
        QTest::newRow("unknown charset")
            << QByteArray("<img src=\"\xe9.jpg\">") << QByteArray("text/html; charset=x-nonsense")
            << QString("server/é.jpg");
    }
    void encodings() {
        QFETCH(QByteArray, html);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, entry);
        Session s;
        // The page is the host root, so each entry is "server/" plus the decoded name.
        QCOMPARE(thorough(html, "http://server/", QString(), &s, contentType), QStringList{entry});
    }

    void utf8Validation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("plain text, longer than eight bytes") << true;
        QTest::newRow("two to four bytes")
            << QByteArray("\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80") << true;
        // An overlong form, an encoded surrogate, a value past U+10FFFF, a cut off sequence and a
        // stray continuation byte must each be rejected.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("cut off") << QByteArray("abc\xe2\x82") << false;
        QTest::newRow("lone continuation") << QByteArray("12345678\x80") << false;
    }
    void utf8Validation() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(PageEncoding::isValidUtf8(bytes), valid);
    }

    void contentTypeNaming_data() {
        QTest::addColumn<QString>("requestName");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("thoroughSearch");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::newRow("no extension, jpeg")
            << "12345" << QByteArray("image/jpeg") << true << true << "12345.jpg";
        // The query and the type's parameters are dropped: "photo?id=7" with image/png gives
        // "photo.png".
        QTest::newRow("query dropped") << "photo?id=7" << QByteArray("image/png; charset=binary")
                                       << true << true << "photo.png";
        // An existing extension is kept even when the type names another format; query and
        // fragment still go.
        QTest::newRow("extension kept")
            << "pic.jpg?w=1200#x" << QByteArray("image/webp") << true << true << "pic.jpg";
        QTest::newRow("webp") << "pic" << QByteArray("image/webp") << true << true << "pic.webp";
        // The type is trimmed and matched in any case.
        QTest::newRow("avif, capitals")
            << "x" << QByteArray(" IMAGE/AVIF ") << true << true << "x.avif";
        QTest::newRow("gif") << "x" << QByteArray("image/gif") << true << true << "x.gif";
        QTest::newRow("bmp") << "x" << QByteArray("image/x-ms-bmp") << true << true << "x.bmp";
        // image/tiff gives the short extension ".tif".
        QTest::newRow("tiff") << "x" << QByteArray("image/tiff") << true << true << "x.tif";
        // ".php" is no picture extension, so ".svg" is appended after it.
        QTest::newRow("svg") << "x.php" << QByteArray("image/svg+xml") << true << true
                             << "x.php.svg";
        // An unknown or missing type leaves the name unchanged.
        QTest::newRow("unknown type")
            << "x" << QByteArray("application/octet-stream") << true << true << "x";
        QTest::newRow("no type") << "x" << QByteArray() << true << true << "x";
        QTest::newRow("empty name") << "" << QByteArray("image/gif") << true << true << "bild.gif";
        QTest::newRow("percent escapes")
            << "my%20photo" << QByteArray("image/jpeg") << true << true << "my photo.jpg";
        // An HTML response fails, whatever extension the name has and in whatever case the type is
        // written.
        QTest::newRow("html page")
            << "page" << QByteArray("text/html; charset=utf-8") << true << false << "";
        QTest::newRow("html despite .jpg")
            << "a.jpg" << QByteArray("Text/HTML") << true << false << "";
        // With the thorough search off, the name stays as it is and nothing fails, not even for
        // HTML.
        QTest::newRow("off: unchanged")
            << "photo?id=7" << QByteArray("text/html") << false << true << "photo?id=7";
        QTest::newRow("off: no extension added")
            << "12345" << QByteArray("image/jpeg") << false << true << "12345";
    }
    void contentTypeNaming() {
        QFETCH(QString, requestName);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, thoroughSearch);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        // A failed result has no value, so valueOr gives the empty default and error carries the
        // fixed message; a success has an empty error.
        const Result<QString> n = NameOfFetchedPicture(requestName, contentType, thoroughSearch);
        QCOMPARE(n.ok(), ok);
        QCOMPARE(n.valueOr(QString()), name);
        QCOMPARE(n.error(), ok ? QString() : QStringLiteral("Die Adresse liefert kein Bild."));
    }

    // Entries of the normal search and of the thorough one are compared as one list.
    void duplicatesAcrossModes() {
        // The normal search runs first, so its two entries are what the thorough run is compared
        // against.
        Session s;
        PageContext page = PageContext::forRequest("http://server/a/page.html");
        ExtractPictureLinks(s, page, "<img src=\"x.gif\"><img src=\"https://s/y.png\">");
        QCOMPARE(s.urls().count(), 2);
        page.search = PageContext::Search::Thorough;
        ExtractPictureLinks(s, page,
                            "<img src=\"./x.gif\"><img src=\"//s/y.png\" srcset=\"https://s/y.png "
                            "2x\"><img src=z.jpg>");
        QCOMPARE(s.urls().toStringList(),
                 (QStringList{"server/a/x.gif", "https://s/y.png", "server/a/z.jpg"}));
    }

    void logShowsEachSource() {
        Session s;
        thorough(
            "<img src=a.jpg><img srcset=\"b.jpg 2x\"><img data-src=c.jpg><a href=d.png>"
            "<picture><img src=e.jpg></picture><div style=\"background:url(f.gif)\">"
            "<body background=g.gif><video poster=h><meta property=og:image content=i>"
            "<link rel=image_src href=j.png><img src=a.jpg>",
            "http://server/", QString(), &s);
        // section(' ', 1) drops the first space-separated field, so the rest must be the function
        // name with a trailing blank.
        QCOMPARE(s.log().line(0).section(QLatin1Char(' '), 1),
                 QStringLiteral("ExtractPictureLinks "));
        // The summary counts finds, not entries: a.jpg is found twice as img src, so the counts
        // add up to 11 while the session holds 10 entries.
        const QString last = s.log().line(s.log().count() - 1);
        QVERIFY2(last.endsWith(QLatin1String(
                     "Gefundene Bilder je Quelle: img src 2, srcset 1, Lazy-Load 1, picture 1, a "
                     "href 1, "
                     "CSS url() 1, background 1, video poster 1, og:image 1, link image_src 1")),
                 qPrintable(last));
        // Each find logs the address as written, then a line with the resolved entry indented by
        // four blanks.
        QVERIFY(s.log().line(1).endsWith(QLatin1String("pic link found: a.jpg")));
        QVERIFY(s.log().line(2).endsWith(QLatin1String("    server/a.jpg")));
        QCOMPARE(s.urls().count(), 10);
        // Once the search ends, the drop target is enabled again.
        QVERIFY(s.dropTargetEnabled());
        QCOMPARE(s.status().text(), QStringLiteral("Alle Bildverweise notiert"));

        // Long addresses are shortened in the log only.
        Session l;
        // 3000 characters is past the 1000 characters the log keeps but far under the 2 MiB
        // address limit.
        const QString longName = QString(3000, 'x') + ".jpg";
        thorough("<img src=" + longName.toLatin1() + ">", "http://server/", QString(), &l);
        // The entry keeps the full address; only its log line is cut to 1000 characters plus
        // "...".
        QCOMPARE(l.urls().at(0), "server/" + longName);
        QVERIFY(l.log().line(1).endsWith(QLatin1String("pic link found: ") + QString(1000, 'x') +
                                         "..."));
    }

    // Pending events run every 32 tokens; entries found before and after a pause all arrive,
    // and a session destroyed during a pause ends the scan without harm.
    void pausesEvery32Tokens() {
        // Each round adds two tags, "<p>" and an img, so the page holds 2000 tokens and 1000
        // pictures.
        QByteArray html;
        for (int i = 0; i < 1000; ++i)
            html += "<p><img src=\"p" + QByteArray::number(i) + ".jpg\">";
        Session s;
        PageContext page = PageContext::forRequest("http://server/");
        page.search = PageContext::Search::Thorough;
        int pauses = 0;
        bool disabledDuringPause = true;
        // The callback runs at each pause, counts it and checks the session while the scan is
        // suspended.
        ExtractPictureLinks(s, page, html, [&] {
            ++pauses;
            // Stays true only if the drop target was disabled at every pause.
            disabledDuringPause = disabledDuringPause && !s.dropTargetEnabled();
            // The list, as a view would see it, holds every entry found so far.
            QCOMPARE(s.urls().rowCount(), s.urls().count());
        });
        // 1984 / 32 gives 62 steps after token 0, so 63 pauses.
        QCOMPARE(pauses, 63);  // tokens 0, 32, ..., 1984 of 2000
        QVERIFY(disabledDuringPause);
        QCOMPARE(s.urls().count(), 1000);
        QCOMPARE(s.urls().at(999), QStringLiteral("server/p999.jpg"));

        // Owned here so the callback can destroy the session in the middle of the scan.
        auto doomed = std::make_unique<Session>();
        // Built by hand rather than through forRequest; host and folder are set directly so
        // relative addresses still resolve.
        PageContext doomedPage;
        doomedPage.search = PageContext::Search::Thorough;
        doomedPage.baseHost = "server";
        doomedPage.baseFolder = "/";
        int calls = 0;
        ExtractPictureLinks(*doomed, doomedPage, html, [&] {
            // Destroys the session at the third pause; the scan has to stop without touching it
            // again.
            if (++calls == 3) doomed.reset();
        });
        // Exactly three calls show that no pause came after the session was gone.
        QCOMPARE(calls, 3);
        QVERIFY(!doomed);
    }

    // Hostile pages give what a browser would find, without choking.
    void hostilePages_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QStringList>("entries");
        // 100000 unclosed div and picture pairs nest the img 200000 elements deep, and it must
        // still be found.
        QByteArray nested;
        for (int i = 0; i < 100000; ++i) nested += "<div><picture>";
        nested += "<img src=deep.jpg>";
        QTest::newRow("deeply nested tags") << nested << QStringList{"server/deep.jpg"};
        // A megabyte of dashes never forms "-->", so the comment hides b.jpg and only the a.jpg
        // before it is found.
        QTest::newRow("unterminated comment")
            << QByteArray("<img src=a.jpg><!--" + QByteArray(1 << 20, '-') + "<img src=b.jpg>")
            << QStringList{"server/a.jpg"};
        // A megabyte of ">" inside a quoted alt does not end the tag, so the src after it is still
        // read.
        QTest::newRow("huge attribute")
            << QByteArray("<img alt=\"" + QByteArray(1 << 20, '>') + "\" src=big.jpg>")
            << QStringList{"server/big.jpg"};
        // Widths run i % 777 + 1, so 777w is the largest; it first comes at i = 776, and later
        // 777w candidates (1553, 2330, ...) do not replace it, so c776.jpg wins.
        QByteArray srcset = "<img srcset=\"";
        for (int i = 1; i <= 100000; ++i)
            srcset += "c" + QByteArray::number(i) + ".jpg " + QByteArray::number(i % 777 + 1) +
                      "w, ";
        srcset += "\">";
        QTest::newRow("srcset of 100000 candidates") << srcset << QStringList{"server/c776.jpg"};
        // No run of ampersands forms a reference, so all 100000 stay in the entry.
        QTest::newRow("many ampersands")
            << QByteArray("<img src=\"x" + QByteArray(100000, '&') + ".jpg\">")
            << QStringList{"server/x" + QString(100000, '&') + ".jpg"};
    }
    void hostilePages() {
        QFETCH(QByteArray, html);
        QFETCH(QStringList, entries);
        QCOMPARE(thorough(html, "http://server/"), entries);
    }
};

QTEST_GUILESS_MAIN(TestThorough)
#include "tst_thorough.moc"
