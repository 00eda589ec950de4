/*
 * Finds a page's picture references for the thorough search. TokenizeHtml walks the bytes and
 * calls ThoroughScan, which keeps the first value of each known attribute of a start tag. When the
 * tag closes complete, ThoroughScan turns img, srcset, lazy-loading, picture, a, link, meta,
 * video, style and background references into entries through PictureAddressResolver. New entries
 * go to the list with the Referer policy their request is to follow, and every find is logged and
 * counted per source. The candidates inside one <picture> compete in one chooser until the element
 * ends, and QPointer checks stop all list access once the list is destroyed during a pause.
 */
#include "extract/thoroughextractor.h"

#include <QPointer>
#include <array>
#include <cstring>
#include <utility>

#include "extract/htmlentities.h"
#include "extract/htmltokenizer.h"
#include "extract/pageencoding.h"
#include "extract/pictureaddress.h"
#include "extract/picturecandidates.h"
#include "extract/extractor.h"
#include "session/activitylog.h"
#include "session/statusline.h"
#include "session/urlliste.h"
#include "util/asciibytes.h"

namespace {

using Ascii::equalsNoCase;
using Ascii::lower;

// Longer addresses are left out, as browsers refuse them (2 MiB, the limit of the widest
// spread browser engine); it also keeps the work per tag small.
constexpr qsizetype kMaxAddressLength = 2 * 1024 * 1024;

// Where a picture came from, for the summary line at the end.
enum Source {
    FromImgSrc,
    FromSrcset,
    FromLazy,
    FromPicture,
    FromLink,
    FromCss,
    FromBackground,
    FromPoster,
    FromMeta,
    FromImageSrc,
    SourceCount
};
// In Source's order and indexed by it for the summary line; a new source needs its name at the
// same place.
const char* const kSourceNames[SourceCount] = {
    "img src",   "srcset",     "Lazy-Load",    "picture",  "a href",
    "CSS url()", "background", "video poster", "og:image", "link image_src"};

// The attributes the search reads; the first of each name counts, as in HTML.
enum Attr {
    AttrSrc,
    AttrSrcset,
    AttrDataSrc,
    AttrDataSrcset,
    AttrDataOriginal,
    AttrDataLazySrc,
    AttrDataLazySrcset,
    AttrDataLazy,
    AttrDataFullSrc,
    AttrDataHiResSrc,
    AttrHref,
    AttrStyle,
    AttrBackground,
    AttrPoster,
    AttrProperty,
    AttrName,
    AttrContent,
    AttrRel,
    AttrType,
    AttrReferrerPolicy,
    AttrCount
};
// In Attr's order. Each Attr is one bit of the 32-bit seen mask, so there can be at most 32;
// attribute() compares only names of 3 to 16 characters, the range these names span.
constexpr QByteArrayView kAttrNames[AttrCount] = {"src",
                                                  "srcset",
                                                  "data-src",
                                                  "data-srcset",
                                                  "data-original",
                                                  "data-lazy-src",
                                                  "data-lazy-srcset",
                                                  "data-lazy",
                                                  "data-full-src",
                                                  "data-hi-res-src",
                                                  "href",
                                                  "style",
                                                  "background",
                                                  "poster",
                                                  "property",
                                                  "name",
                                                  "content",
                                                  "rel",
                                                  "type",
                                                  "referrerpolicy"};

// Lazy-loading attributes holding one address, and those holding a srcset.
constexpr Attr kLazySingle[] = {AttrDataSrc,  AttrDataOriginal, AttrDataLazySrc,
                                AttrDataLazy, AttrDataFullSrc,  AttrDataHiResSrc};
constexpr Attr kLazySrcset[] = {AttrDataSrcset, AttrDataLazySrcset};

enum class Tag { Other, Img, Input, Source, Picture, A, Video, Meta, Link, Base };

// Switches on the length first, so a name is compared only with the tag names of that length, case
// ignored.
Tag tagOf(QByteArrayView n) {
    switch (n.size()) {
        case 1: return lower(n[0]) == 'a' ? Tag::A : Tag::Other;
        case 3: return equalsNoCase(n, "img") ? Tag::Img : Tag::Other;
        case 4:
            if (equalsNoCase(n, "meta")) return Tag::Meta;
            if (equalsNoCase(n, "link")) return Tag::Link;
            if (equalsNoCase(n, "base")) return Tag::Base;
            return Tag::Other;
        case 5:
            if (equalsNoCase(n, "input")) return Tag::Input;
            if (equalsNoCase(n, "video")) return Tag::Video;
            return Tag::Other;
        case 6: return equalsNoCase(n, "source") ? Tag::Source : Tag::Other;
        case 7: return equalsNoCase(n, "picture") ? Tag::Picture : Tag::Other;
        default: return Tag::Other;
    }
}

bool isHtmlSpace(QChar c) { return Ascii::isSpace(c.unicode()); }

// True when a list of words separated by ASCII white space (as rel holds) has the word.
bool hasToken(QStringView list, QLatin1StringView token) {
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        while (i < n && isHtmlSpace(list[i])) ++i;
        const qsizetype start = i;
        while (i < n && !isHtmlSpace(list[i])) ++i;
        // Whole words only, case ignored: "icon image_src" has image_src, "image_srcx" does not;
        // an empty list has no word.
        if (i > start && list.sliced(start, i - start).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The tokenizer announces each tag with tagBegin, its attributes and tagEnd. The kept attribute
// values are views into the page bytes, so the page must outlive their use.
class ThoroughScan : public HtmlTokenSink {
public:
    // m_yield holds a reference to the caller's function, which has to outlive the scan; the
    // encoding is detected once from the page bytes and the Content-Type.
    ThoroughScan(const PictureLinkTarget& target, const PageContext& info, QByteArrayView page,
                 const std::function<void()>& yield)
        : m_list(&target.list),
          m_log(target.log),
          m_yield(yield),
          m_encoding(PageEncoding::detect(page, info.contentType)),
          m_resolver(ThoroughDocumentUrl(info.address.text(), info.baseHost, info.baseFolder)) {}

    // The policy the page set for itself.
    ReferrerPolicy pagePolicy() const { return m_pagePolicy; }

    void finish() {
        // A <picture> still open at the page's end gives its winner before the counts are written,
        // so it is counted.
        if (m_inPicture) emitPicture();
        // Appends after the scan fall back to the default Referer policy instead of the last one
        // set here.
        if (m_list) m_list->setPolicyOfAppends(ReferrerPolicy::Default);
        QString line = QStringLiteral("Gefundene Bilder je Quelle:");
        for (int s = 0; s < SourceCount; ++s) {
            line += QLatin1Char(' ') + QLatin1StringView(kSourceNames[s]) + QLatin1Char(' ') +
                    QString::number(m_counts[s]);
            if (s + 1 < SourceCount) line += QLatin1Char(',');
        }
        m_log.add(line);
    }

    void tagBegin(QByteArrayView name, bool endTag) override {
        m_tag = tagOf(name);
        m_endTag = endTag;
        // Reset per tag so no value of the previous tag counts; stale views left in m_values are
        // guarded by has().
        m_seen = 0;
    }

    void attribute(QByteArrayView name, QByteArrayView value) override {
        // End tags bring no useful attributes; the length window skips names that cannot match any
        // of kAttrNames.
        if (m_endTag || name.size() < 3 || name.size() > 16) return;
        for (int a = 0; a < AttrCount; ++a) {
            if (!equalsNoCase(name, kAttrNames[a])) continue;
            const quint32 bit = 1u << a;
            // The first attribute of a name wins, as HTML treats duplicates: with src="a" src="b",
            // a counts.
            if (!(m_seen & bit)) {
                m_seen |= bit;
                m_values[a] = value;
            }
            return;
        }
    }

    void tagEnd(bool complete) override {
        if (!complete) return;  // cut off by the end of the page: no tag
        if (m_endTag) {
            if (m_tag == Tag::Picture && m_inPicture) emitPicture();
            return;
        }
        // style and background are read on every start tag, whatever its name, before the tag's
        // own references.
        if (has(AttrStyle)) styleAttribute();
        if (usable(AttrBackground)) add(value(AttrBackground), true, FromBackground);
        switch (m_tag) {
            // Inside a <picture> the img feeds the picture's chooser, whose entry is made only
            // when the picture ends.
            case Tag::Img: image(m_inPicture ? m_picture : m_image, m_inPicture); break;
            case Tag::Input:
                // input counts only with type=image (blanks and case ignored) and is always
                // handled as a lone image, even inside a picture.
                if (has(AttrType) && value(AttrType).trimmed().compare(QLatin1StringView("image"),
                                                                       Qt::CaseInsensitive) == 0)
                    image(m_image, false);
                break;
            case Tag::Source:
                if (m_inPicture) {
                    // A source's srcset ranks as srcset, its data-srcset as lazy; a source outside
                    // a picture is ignored.
                    offerSrcset(m_picture, AttrSrcset, CandidateChooser::Srcset, FromPicture);
                    offerSrcset(m_picture, AttrDataSrcset, CandidateChooser::Lazy, FromPicture);
                }
                break;
            case Tag::Picture:
                if (m_inPicture) emitPicture();  // one left open
                m_inPicture = true;
                m_picture.clear();
                break;
            case Tag::A:
                // Links must end in a picture extension; posters and meta images are taken without
                // one.
                if (usable(AttrHref)) add(value(AttrHref), true, FromLink, elementPolicy());
                break;
            case Tag::Video:
                if (usable(AttrPoster)) add(value(AttrPoster), false, FromPoster);
                break;
            case Tag::Meta: meta(); break;
            case Tag::Link:
                if (has(AttrRel) && usable(AttrHref) &&
                    hasToken(value(AttrRel), QLatin1StringView("image_src")))
                    add(value(AttrHref), true, FromImageSrc, elementPolicy());
                break;
            case Tag::Base:
                // Only the first <base> with an href sets the resolver's base.
                if (has(AttrHref) && !m_baseSeen) {
                    m_baseSeen = true;
                    m_resolver.setBase(value(AttrHref));
                }
                break;
            case Tag::Other: break;
        }
    }

    void styleText(QByteArrayView css) override {
        ForEachCssUrl(css, [this](QByteArrayView url) {
            // Bytes are decoded in the page's encoding only for an address short enough to keep,
            // and each must end in a picture extension.
            if (url.size() <= kMaxAddressLength) add(m_encoding.decode(url), true, FromCss);
        });
    }

    bool pause(qsizetype) override {
        // Without a yield the tokenizer goes on at once. Otherwise pending appends are flushed,
        // control goes out, and false stops the tokenizer when the list was destroyed meanwhile.
        if (!m_yield) return true;
        m_list->flushAppends();
        m_yield();
        return !m_list.isNull();
    }

private:
    bool has(Attr a) const { return (m_seen >> a) & 1u; }
    // An attribute that holds one address of at most kMaxAddressLength bytes.
    bool usable(Attr a) const { return has(a) && m_values[a].size() <= kMaxAddressLength; }

    // An attribute's value as text, its character references decoded.
    QString value(Attr a) const {
        // Bytes are decoded first, then character references, so "a.jpg?x=1&amp;y=2" becomes
        // "a.jpg?x=1&y=2".
        return DecodeAttributeCharacterReferences(m_encoding.decode(m_values[a]));
    }

    // The candidates of a srcset attribute. Without character references it is read as
    // bytes, and only a candidate that would win is made into text.
    void offerSrcset(CandidateChooser& chooser, Attr a, int rank, int source) {
        if (!has(a)) return;
        const QByteArrayView raw = m_values[a];
        // Without "&" the bytes hold no reference and mean what the text would. wouldTake rejects
        // losers before any decoding, and data: or javascript: candidates are never taken, so they
        // cannot displace a real one.
        if (raw.indexOf('&') < 0) {
            ForEachSrcsetCandidate(raw, [&](const SrcsetCandidateOf<QByteArrayView>& c) {
                if (c.url.size() > kMaxAddressLength ||
                    !chooser.wouldTake(c.width, c.density, rank))
                    return;
                QString url = m_encoding.decode(c.url);
                if (!IsSkippedPictureAddress(url))
                    chooser.take(std::move(url), c.width, c.density, rank, source);
            });
            return;
        }
        const QString srcset = value(a);
        // With references the whole value is decoded first, and offer does the comparing.
        ForEachSrcsetCandidate(QStringView(srcset), [&](const SrcsetCandidate& c) {
            if (c.url.size() <= kMaxAddressLength && !IsSkippedPictureAddress(c.url))
                chooser.offer(c.url, c.width, c.density, rank, source);
        });
    }

    void offerSingle(CandidateChooser& chooser, Attr a, int rank, int source) {
        if (!usable(a)) return;
        const QString url = value(a);
        // A single address counts as 1x with no width, so any w candidate of the same element
        // outranks it.
        if (!IsSkippedPictureAddress(url)) chooser.offer(url, 0, 1.0, rank, source);
    }

    // The candidates of an img (or input type=image); outside a picture it gives its entry.
    void image(CandidateChooser& chooser, bool inPicture) {
        // A lone img starts from an empty chooser; inside a picture the candidates of earlier
        // sources stay and compete.
        if (!inPicture) chooser.clear();
        const int src = inPicture ? FromPicture : FromImgSrc;
        // On equal size the rank decides: with src="a.jpg" and data-src="b.jpg", both 1x, b.jpg
        // wins; "c.jpg 800w" in srcset beats both, since a width winner is preferred.
        offerSingle(chooser, AttrSrc, CandidateChooser::Src, src);
        offerSrcset(chooser, AttrSrcset, CandidateChooser::Srcset,
                    inPicture ? FromPicture : FromSrcset);
        for (Attr a : kLazySingle)
            offerSingle(chooser, a, CandidateChooser::Lazy, inPicture ? FromPicture : FromLazy);
        for (Attr a : kLazySrcset)
            offerSrcset(chooser, a, CandidateChooser::Lazy, inPicture ? FromPicture : FromLazy);
        // The picture's entry takes the Referer policy of its img.
        if (inPicture) m_picturePolicy = elementPolicy();
        if (!inPicture && !chooser.isEmpty())
            add(chooser.url(), false, chooser.tag(), elementPolicy());
    }

    void emitPicture() {
        m_inPicture = false;
        if (!m_picture.isEmpty()) add(m_picture.url(), false, FromPicture, m_picturePolicy);
        // Back to the page's policy so a later picture without an img does not inherit this one's.
        m_picturePolicy = m_pagePolicy;
        m_picture.clear();
    }

    void meta() {
        if (!usable(AttrContent)) return;
        // The page's Referer policy, for the references after it.
        if (has(AttrName) && ReadMetaReferrer(value(AttrName), value(AttrContent), m_pagePolicy))
            return;
        QString key;
        if (has(AttrProperty)) key = value(AttrProperty).trimmed();
        // property is read first, name only when property gives no picture key: <meta
        // name="twitter:image" content="x.jpg"> is found through name.
        if (!isMetaPicture(key) && has(AttrName)) key = value(AttrName).trimmed();
        if (isMetaPicture(key)) add(value(AttrContent), false, FromMeta);
    }

    static bool isMetaPicture(const QString& key) {
        for (const char* k : {"og:image", "og:image:url", "twitter:image"})
            if (key.compare(QLatin1StringView(k), Qt::CaseInsensitive) == 0) return true;
        return false;
    }

    void styleAttribute() {
        const QByteArrayView raw = m_values[AttrStyle];
        if (raw.indexOf('&') < 0) {  // nothing to decode: read the bytes as they are
            styleText(raw);
            return;
        }
        // With references the whole attribute is decoded and its text scanned, so the addresses
        // are already text.
        const QString css = value(AttrStyle);
        ForEachCssUrl(QStringView(css), [this](QStringView url) {
            if (url.size() <= kMaxAddressLength) add(url.toString(), true, FromCss);
        });
    }

    // The Referer policy an element with its own attribute asks for (img, a, link), else the
    // page's.
    ReferrerPolicy elementPolicy() const {
        // Only img, a and link use their own referrerpolicy; every other element, and one whose
        // attribute is missing or too long, follows the page's policy.
        const bool own = m_tag == Tag::Img || m_tag == Tag::A || m_tag == Tag::Link;
        if (!own || !usable(AttrReferrerPolicy)) return m_pagePolicy;
        return ParseReferrerPolicy(value(AttrReferrerPolicy), m_pagePolicy);
    }

    // One found reference: the two log lines and, when new, a list entry (with the Referer
    // policy its request is to follow).
    void add(const QString& reference, bool needExtension, int source) {
        add(reference, needExtension, source, m_pagePolicy);
    }
    void add(const QString& reference, bool needExtension, int source, ReferrerPolicy policy) {
        const QString entry = m_resolver.entryFor(reference, needExtension);
        // An empty entry means no http(s) address, or no picture extension where one is needed:
        // neither counted nor logged.
        if (entry.isEmpty()) return;
        // Counted and logged even when the list already holds the entry; appendIfNew then leaves
        // the list unchanged.
        ++m_counts[source];
        m_log.add(QLatin1StringView("pic link found: "), shortened(reference));
        m_log.add(QLatin1StringView("    "), shortened(entry));
        // Set before the append so the entry is stored with this policy.
        m_list->setPolicyOfAppends(policy);
        m_list->appendIfNew(entry);
    }

    // The log keeps its lines short; the list keeps the whole address.
    static QString shortened(const QString& text) {
        constexpr qsizetype kLogged = 1000;
        // A 1500-character address is logged as its first 1000 characters followed by "...".
        return text.size() <= kLogged ? text : text.left(kLogged) + QStringLiteral("...");
    }

    // The list goes away with its owner (during a pause): then nothing is touched any more.
    QPointer<UrlListe> m_list;
    ActivityLog& m_log;
    const std::function<void()>& m_yield;
    PageEncoding m_encoding;
    PictureAddressResolver m_resolver;
    bool m_baseSeen = false;

    Tag m_tag = Tag::Other;
    bool m_endTag = false;
    // Bit a is set once attribute a has been seen on the current tag.
    quint32 m_seen = 0;
    std::array<QByteArrayView, AttrCount> m_values;

    CandidateChooser m_image;
    CandidateChooser m_picture;
    bool m_inPicture = false;
    ReferrerPolicy m_pagePolicy = ReferrerPolicy::Default;
    // The Referer policy of the open picture's img, reset to the page's after each picture.
    ReferrerPolicy m_picturePolicy = ReferrerPolicy::Default;
    // Indexed by Source.
    std::array<int, SourceCount> m_counts{};
};

}  // namespace

ReferrerPolicy ExtractPictureLinksThorough(const PictureLinkTarget& target, QByteArrayView html,
                                           const std::function<void()>& yield) {
    // Watches the list across the scan, since a yield may destroy it.
    const QPointer<UrlListe> alive(&target.list);
    target.log.add(QStringLiteral("ExtractPictureLinks "));
    // Dropping onto the list is off during the scan and back on after it.
    if (target.setDropTargetEnabled) target.setDropTargetEnabled(false);
    target.status.setText(QStringLiteral("Seite wird nach Bildern durchsucht"));
    // Appends are batched from here until endAppendBatch below.
    target.list.beginAppendBatch();

    ThoroughScan scan(target, target.page, html, yield);
    TokenizeHtml(html, scan);
    // When the list went away during a pause, nothing more is touched: no summary, no end of
    // batch, no status text, and the drop target stays off.
    if (!alive) return ReferrerPolicy::Default;
    scan.finish();

    target.list.endAppendBatch();
    if (target.setDropTargetEnabled) target.setDropTargetEnabled(true);
    target.status.setText(QStringLiteral("Alle Bildverweise notiert"));
    // The policy set by the page's referrer meta tags, or the default when none set one.
    return scan.pagePolicy();
}
