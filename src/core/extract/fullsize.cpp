/*
 * Reads a page's HTML through the tokenizer into one of two scanners built on PageReader, which
 * decodes attribute values in the page's detected encoding and resolves them against the page
 * address and its first base tag. ShownScan collects every shown picture (its thumbnail candidates
 * and declared size) and, once the page is read, gives it the best-ranked full size from its own
 * attributes or its enclosing link, along with ranked links to the next page. MainScan picks the
 * page's single main picture: an original-marked link, then a named meta picture, a marked img, a
 * gate form and finally the largest declared area. The tokenizer calls tagBegin, attribute and
 * tagEnd for each tag, and text and pause in between.
 */
#include "extract/fullsize.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <array>
#include <utility>
#include <vector>

#include "extract/htmlentities.h"
#include "extract/htmltokenizer.h"
#include "extract/pageencoding.h"
#include "extract/pictureaddress.h"
#include "extract/picturecandidates.h"
#include "util/asciibytes.h"

namespace {

using Ascii::equalsNoCase;

// Longer values are not addresses a browser would ask for.
constexpr qsizetype kMaxValue = 64 * 1024;
// The text of a link that is read (its words decide whether it leads to the next page).
constexpr qsizetype kMaxLinkText = 200;

// The attributes of the current tag; the first of each name counts, as in HTML.
class TagAttributes {
public:
    // Called at each tagBegin, so the stored views only describe the current tag; they point into
    // the page bytes and are valid only while those bytes live.
    void clear() { m_items.clear(); }
    void add(QByteArrayView name, QByteArrayView value) {
        // Names longer than 32 bytes, values over 64 KiB and any repeat of a name already seen are
        // dropped, so find() always returns the first occurrence.
        if (name.size() > 32 || value.size() > kMaxValue || find(name)) return;
        m_items.push_back({name, value});
    }
    // Linear, case-insensitive search; tags carry few attributes.
    const QByteArrayView* find(QByteArrayView name) const {
        for (const auto& [n, v] : m_items)
            if (equalsNoCase(n, name)) return &v;
        return nullptr;
    }
    bool has(QByteArrayView name) const { return find(name) != nullptr; }

private:
    std::vector<std::pair<QByteArrayView, QByteArrayView>> m_items;
};

bool isSpace(QChar c) { return Ascii::isSpace(c.unicode()); }

// True when a list of words separated by blanks (class, rel) has one of the words.
bool hasWord(QStringView list, std::initializer_list<const char*> words) {
    // Splits on ASCII blanks and compares whole words without regard to case, so "lightbox-item"
    // does not match "lightbox" while "x LightBox" does.
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        while (i < n && isSpace(list[i])) ++i;
        const qsizetype start = i;
        while (i < n && !isSpace(list[i])) ++i;
        const QStringView word = list.sliced(start, i - start);
        for (const char* w : words)
            if (!word.isEmpty() && word.compare(QLatin1StringView(w), Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

// Substring match, unlike hasWord: "download" is found inside "btn-download-now".
bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
        if (text.contains(QLatin1StringView(p), Qt::CaseInsensitive)) return true;
    return false;
}

// A declared width or height, or -1 when it is not a plain positive integer below one million: "
// 300 " gives 300, while "0", "100%" and "1000000" give -1.
int toSize(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok && v > 0 && v < 1000000 ? v : -1;
}

// What the readers below share: the page's encoding, its addresses, the current tag.
class PageReader : public HtmlTokenSink {
public:
    // Detects the encoding once from the page bytes and its Content-Type; the resolver starts from
    // the page address, and a later base tag can change that.
    PageReader(QByteArrayView html, const PageContext& page)
        : m_encoding(PageEncoding::detect(html, page.contentType)),
          m_resolver(ThoroughDocumentUrl(page.address.text(), page.baseHost, page.baseFolder)) {}

    void tagBegin(QByteArrayView name, bool endTag) override {
        m_name = name;
        m_endTag = endTag;
        m_attrs.clear();
    }
    void attribute(QByteArrayView name, QByteArrayView value) override {
        // End tags keep no attributes, so value() and has() see nothing while an end tag is
        // handled.
        if (!m_endTag) m_attrs.add(name, value);
    }
    void styleText(QByteArrayView) override {}
    // Returns the yield's answer, or true when no yield is set; the pointed-to function must
    // outlive the scan, as it does in ScanShownPictures.
    bool pause(qsizetype) override { return !m_yield || (*m_yield)(); }
    void setYield(const std::function<bool()>* yield) { m_yield = yield; }

protected:
    bool is(const char* tag) const { return equalsNoCase(m_name, QByteArrayView(tag)); }
    bool has(const char* attr) const { return m_attrs.has(QByteArrayView(attr)); }
    // Bytes decoded in the page's encoding, then character references; an absent attribute gives
    // the empty string.
    QString value(const char* attr) const {
        const QByteArrayView* v = m_attrs.find(QByteArrayView(attr));
        return v ? DecodeAttributeCharacterReferences(m_encoding.decode(*v)) : QString();
    }
    QString entry(const QString& reference, bool needExtension = false) const {
        return m_resolver.entryFor(reference, needExtension);
    }
    QString entryOf(const char* attr, bool needExtension = false) const {
        return has(attr) ? entry(value(attr), needExtension) : QString();
    }
    // The largest candidate of a srcset attribute (by width, else density), and how many it has.
    QString largestOf(const char* attr, int* count = nullptr, int* width = nullptr) const {
        CandidateChooser chooser;
        int n = 0;
        const QString srcset = value(attr);
        ForEachSrcsetCandidate(QStringView(srcset), [&](const SrcsetCandidate& c) {
            ++n;
            chooser.offer(c.url, c.width, c.density, CandidateChooser::Srcset, c.width);
        });
        if (count) *count = n;
        if (width) *width = chooser.isEmpty() ? 0 : chooser.tag();
        return chooser.isEmpty() ? QString() : entry(chooser.url());
    }
    // Every candidate of a srcset attribute.
    void allOf(const char* attr, QStringList& out) const {
        if (!has(attr)) return;
        const QString srcset = value(attr);
        ForEachSrcsetCandidate(QStringView(srcset), [&](const SrcsetCandidate& c) {
            const QString e = entry(c.url.toString());
            if (!e.isEmpty()) out.append(e);
        });
    }
    // Only the first base href takes effect; entries already resolved before it keep their old
    // base.
    void baseTag() {
        if (is("base") && has("href") && !m_baseSeen) {
            m_baseSeen = true;
            m_resolver.setBase(value("href"));
        }
    }
    // og:image, twitter:image (meta) and link rel=image_src: the picture the page names.
    QString namedPicture() const {
        if (is("meta") && has("content")) {
            // property wins over name when both are present; the key is trimmed and compared
            // without regard to case.
            const QString key = (has("property") ? value("property") : value("name")).trimmed();
            for (const char* k : {"og:image", "og:image:url", "og:image:secure_url",
                                  "twitter:image", "twitter:image:src"})
                if (key.compare(QLatin1StringView(k), Qt::CaseInsensitive) == 0)
                    return entry(value("content"));
        }
        if (is("link") && hasWord(value("rel"), {"image_src"})) return entryOf("href");
        return {};
    }

    PageEncoding m_encoding;
    PictureAddressResolver m_resolver;
    bool m_baseSeen = false;
    const std::function<bool()>* m_yield = nullptr;
    QByteArrayView m_name;
    bool m_endTag = false;
    TagAttributes m_attrs;
};

// The attributes that name a full size, best first, and where they count.
struct FullAttr {
    const char* name;
    bool onImg;
    bool onLink;
};
// Order matters: a full size's rank is its index here, so data-orig-file (0) beats data-highres
// (11). Only entries with onImg set are read on an img, while every entry is read on a link.
constexpr FullAttr kFullAttrs[] = {
    {"data-orig-file", true, true},  {"data-large_image", true, true},
    {"data-pswp-src", true, true},   {"data-zoom-image", true, true},
    {"data-full", true, true},       {"data-full-url", true, true},
    {"data-large-file", true, true}, {"data-large", true, true},
    {"data-original", false, true},  {"data-src", false, true},
    {"data-image", false, true},     {"data-highres", true, true},
};
constexpr int kFullAttrCount = int(sizeof kFullAttrs / sizeof kFullAttrs[0]);

// Ranks of a full size: the attributes above by their place; a link to a picture file just
// after the two that name the original; srcset's largest last.
constexpr int kRankPictureLink = 2;
// With 12 attributes this gives a lightbox link rank 13 and srcset's largest rank 14. A
// picture-file link shares rank 2 with data-pswp-src; the stable sort keeps the one added first.
constexpr int kRankLightbox = kFullAttrCount + 1;
constexpr int kRankSrcset = kFullAttrCount + 2;

class ShownScan : public PageReader {
public:
    ShownScan(QByteArrayView html, const PageContext& page)
        : PageReader(html, page), m_pageEntry(entry(page.address.text())) {
        readPageNumber(page.address.text());
    }

    bool wantsText() const override { return true; }
    // Collects a link's text up to 200 bytes: at 190 bytes, a further 30 add only 10.
    void text(QByteArrayView t) override {
        if (m_link.open && m_link.text.size() < kMaxLinkText)
            m_link.text += t.first(qMin(t.size(), kMaxLinkText - m_link.text.size()));
    }

    void tagEnd(bool complete) override {
        // Incomplete tags are ignored; among end tags only a matters, and it closes the open link.
        if (!complete) return;
        if (m_endTag) {
            if (is("a")) closeLink();
            return;
        }
        baseTag();
        // The first named picture on the page stays the ownPicture.
        if (const QString named = namedPicture(); !named.isEmpty() && m_result.ownPicture.isEmpty())
            m_result.ownPicture = named;
        if (is("link") && hasWord(value("rel"), {"next"})) offerNext(entryOf("href"), 0);
        if (is("a")) openLink();
        if (is("img") || (is("input") && value("type").trimmed().compare(QLatin1StringView("image"),
                                                                         Qt::CaseInsensitive) == 0))
            image();
    }

    // Closes a link the page left open. Each picture takes its lowest-ranked non-empty full size;
    // ties keep insertion order, which puts the img's own attributes first, then its link's
    // attributes, then the link itself. A found full size drops the picture's plain link. Next
    // pages are listed by rank, with duplicates removed.
    ShownPictures finish() {
        closeLink();
        for (Pending& p : m_pending) {
            ShownPicture& shown = m_result.pictures[p.index];
            std::stable_sort(p.fulls.begin(), p.fulls.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // A full size may be one of the picture's own candidates (srcset's largest): the
            // search that listed a smaller one replaces it.
            for (const auto& [rank, full] : p.fulls) {
                if (full.isEmpty()) continue;
                shown.full = full;
                break;
            }
            if (!shown.full.isEmpty()) shown.link.clear();
        }
        std::stable_sort(m_next.begin(), m_next.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [rank, next] : m_next)
            if (!m_result.nextPages.contains(next)) m_result.nextPages.append(next);
        return std::move(m_result);
    }

private:
    struct Pending {
        int index = 0;
        std::vector<std::pair<int, QString>> fulls;  // rank, entry
    };
    struct Link {
        bool open = false;
        QString href;                                // as an entry
        bool pictureFile = false;                    // href ends in a picture extension
        bool lightbox = false;                       // data-lightbox, data-fancybox, ...
        std::vector<std::pair<int, QString>> fulls;  // what its attributes name
        QByteArray text;
        QString label;  // aria-label, title
        bool relNext = false;
        QList<int> pictures;  // indices into m_pending
    };

    void openLink() {
        // Opening an a while another is open closes the first one, with all its effects, before
        // the new one starts.
        closeLink();  // links do not nest
        m_link.open = true;
        m_link.href = entryOf("href");
        // A wiki's file page ("/wiki/File:Name.jpg") ends like a picture but is a page.
        const QString last =
            m_link.href.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0);
        // A picture file only when the href also resolves with an extension required and its last
        // path segment, before any query, holds no colon.
        m_link.pictureFile = !entryOf("href", true).isEmpty() && !last.contains(QLatin1Char(':'));
        m_link.lightbox = has("data-lightbox") || has("data-fancybox") || has("data-pswp-width") ||
                          has("data-size") || hasWord(value("rel"), {"lightbox"}) ||
                          hasWord(value("class"), {"lightbox", "fancybox", "glightbox"});
        for (int i = 0; i < kFullAttrCount; ++i)
            if (kFullAttrs[i].onLink && has(kFullAttrs[i].name))
                m_link.fulls.emplace_back(i, entryOf(kFullAttrs[i].name));
        // aria-label and title are joined with a blank; nextRankOfWords reads them as a second
        // text.
        m_link.label = value("aria-label") + QLatin1Char(' ') + value("title");
        m_link.relNext = hasWord(value("rel"), {"next"});
    }

    void closeLink() {
        // Next-page ranks: rel=next gives 0, words 1, an arrow alone 3, a link to the following
        // page number 2. Only one offer is made per link.
        if (!m_link.open) return;
        Link link = std::move(m_link);
        m_link = Link();
        if (link.href.isEmpty()) return;
        if (link.relNext)
            offerNext(link.href, 0);
        else if (const int rank = nextRankOfWords(link); rank >= 0)
            offerNext(link.href, rank);
        else if (isFollowingNumber(link.href))
            offerNext(link.href, 2);
        // Every picture found inside the link gets the link's attribute full sizes. A picture-file
        // href is added at rank 2 and a lightbox href at 13; otherwise a same-site link to another
        // page becomes the picture's link rather than a full size.
        for (int p : link.pictures) {
            Pending& pending = m_pending[p];
            pending.fulls.insert(pending.fulls.end(), link.fulls.begin(), link.fulls.end());
            if (link.pictureFile)
                pending.fulls.emplace_back(kRankPictureLink, link.href);
            else if (link.lightbox)
                pending.fulls.emplace_back(kRankLightbox, link.href);
            else if (link.href != m_pageEntry && SameSite(link.href, m_pageEntry))
                m_result.pictures[pending.index].link = link.href;
        }
    }

    void image() {
        ShownPicture shown;
        Pending pending;
        // Thumbnails come from the lazy-loading attributes and both srcset forms, in that order,
        // without repeats from the attributes here.
        for (const char* a : {"src", "data-src", "data-lazy-src", "data-original", "data-lazy"}) {
            const QString e = entryOf(a);
            if (!e.isEmpty() && !shown.thumbs.contains(e)) shown.thumbs.append(e);
        }
        allOf("srcset", shown.thumbs);
        allOf("data-srcset", shown.thumbs);
        shown.width = toSize(value("width"));
        shown.height = toSize(value("height"));
        for (int i = 0; i < kFullAttrCount; ++i)
            if (kFullAttrs[i].onImg && has(kFullAttrs[i].name))
                pending.fulls.emplace_back(i, entryOf(kFullAttrs[i].name));
        int count = 0;
        const QString largest = largestOf(has("srcset") ? "srcset" : "data-srcset", &count);
        // srcset's largest counts as a full size only when there are at least two candidates; with
        // one, it is just the thumbnail itself.
        if (count > 1) pending.fulls.emplace_back(kRankSrcset, largest);
        // An img with no usable address is not listed, and its collected full sizes are discarded
        // with it.
        if (shown.thumbs.isEmpty()) return;
        pending.index = int(m_result.pictures.size());
        m_result.pictures.append(shown);
        // The picture's index into m_pending is stored on the open link, so closeLink can hand the
        // link's full sizes to it.
        if (m_link.open) m_link.pictures.append(int(m_pending.size()));
        m_pending.push_back(std::move(pending));
    }

    // 1 for a link whose words say "next", 3 for one that is only an arrow; -1 otherwise.
    static int nextRankOfWords(const Link& link) {
        for (const QString& raw :
             {DecodeAttributeCharacterReferences(QString::fromUtf8(link.text)), link.label}) {
            // The link text and then the label are each tried: "Next »" loses its arrow and gives
            // "next", rank 1; "»" alone gives rank 3.
            QString t = raw.simplified().toLower();
            bool arrow = false;
            for (const QChar c : {QChar(0x00BB), QChar(0x203A), QChar(0x2192), QChar('>')}) {
                if (t.contains(c)) arrow = true;
                t.remove(c);
            }
            t = t.simplified();
            for (const char* w : {"weiter", "nächste", "nächste seite", "nächstes", "next",
                                  "next page", "vor", "vorwärts"})
                if (t == QString::fromUtf8(w)) return 1;
            if (t.isEmpty() && arrow) return 3;
        }
        return -1;
    }

    void readPageNumber(const QString& address) {
        static const QRegularExpression pathNumber(QStringLiteral("/page/(\\d{1,6})/?$"));
        const QUrl url(
            address.contains(QLatin1String("://")) ? address : QStringLiteral("http://") + address);
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("page")))
            m_pageNumber = qMax(1, query.queryItemValue(QStringLiteral("page")).toInt());
        else if (const auto m = pathNumber.match(url.path()); m.hasMatch())
            m_pageNumber = m.captured(1).toInt();
    }

    // With the page at 3, only "?page=4" or a path ending "/page/4" counts; a page query item,
    // when present, decides the result on its own.
    bool isFollowingNumber(const QString& href) const {
        static const QRegularExpression pathNumber(QStringLiteral("/page/(\\d{1,6})/?$"));
        const QUrl url(href.contains(QLatin1String("://")) ? href
                                                           : QStringLiteral("http://") + href);
        const QUrlQuery query(url);
        const int wanted = m_pageNumber + 1;
        if (query.hasQueryItem(QStringLiteral("page")))
            return query.queryItemValue(QStringLiteral("page")).toInt() == wanted;
        const auto m = pathNumber.match(url.path());
        return m.hasMatch() && m.captured(1).toInt() == wanted;
    }

    void offerNext(const QString& href, int rank) {
        if (href.isEmpty() || href == m_pageEntry) return;
        m_next.emplace_back(rank, href);
    }

    QString m_pageEntry;
    int m_pageNumber = 1;
    ShownPictures m_result;
    std::vector<Pending> m_pending;
    Link m_link;
    std::vector<std::pair<int, QString>> m_next;
};

class MainScan : public PageReader {
public:
    using PageReader::PageReader;

    bool wantsText() const override { return true; }
    void text(QByteArrayView t) override {
        if (m_linkOpen && m_linkText.size() < kMaxLinkText)
            m_linkText += t.first(qMin(t.size(), kMaxLinkText - m_linkText.size()));
    }

    void tagEnd(bool complete) override {
        if (!complete) return;
        if (m_endTag) {
            if (is("a")) closeLink();
            // Leaving a form stops further controls from being added to it.
            if (is("form")) m_inForm = false;
            return;
        }
        baseTag();
        if (const QString named = namedPicture(); !named.isEmpty() && m_meta.isEmpty())
            m_meta = named;
        if (is("a")) {
            closeLink();
            m_linkOpen = true;
            // A link can only become the original when its href resolves with a picture extension.
            m_linkHref = entryOf("href", true);
            m_linkMarked = marksOriginal(value("id") + QLatin1Char(' ') + value("class") +
                                         QLatin1Char(' ') + value("title"));
        }
        if (is("img")) image();
        if (is("form")) {
            m_inForm = true;
            m_form = Form();
            // Controls write into the copy stored in m_forms, through m_forms.last(); the form
            // without an action falls back to the page address in finish.
            m_form.action = has("action") ? entryOf("action") : QString();
            m_form.post = value("method").trimmed().compare(QLatin1StringView("post"),
                                                            Qt::CaseInsensitive) == 0;
            m_forms.append(m_form);
        }
        if (m_inForm && !m_forms.isEmpty() && (is("input") || is("button"))) formControl();
    }

    // The first match in a fixed order wins: original link, named meta picture, marked img, then
    // the first gate form, then the largest picture of at least 200×200.
    MainPicture finish(const PageContext& page) {
        closeLink();
        MainPicture main;
        using By = MainPicture::By;
        if (!m_original.isEmpty())
            main = {m_original, By::Original, {}, {}, false};
        else if (!m_meta.isEmpty())
            main = {m_meta, By::Meta, {}, {}, false};
        else if (!m_marked.isEmpty())
            main = {m_marked, By::Marked, {}, {}, false};
        if (main.by != By::None) return main;
        for (const Form& form : m_forms) {
            if (!form.gate) continue;
            main.gateAction = form.action.isEmpty() ? entry(page.address.text()) : form.action;
            main.gateFields = form.fields;
            main.gatePost = form.post;
            return main;
        }
        // The largest picture by its declared size; a small one is no page's main picture.
        constexpr qint64 kMinArea = 200 * 200;
        if (m_largestArea >= kMinArea) main = {m_largest, By::Size, {}, {}, false};
        return main;
    }

private:
    struct Form {
        QString action;
        QByteArray fields;
        bool post = false;
        bool gate = false;
    };

    static bool marksOriginal(const QString& words) {
        return containsAny(words, {"highres", "hi-res", "hires", "original", "fullsize",
                                   "full-size", "full_size", "download"});
    }

    void closeLink() {
        if (!m_linkOpen) return;
        m_linkOpen = false;
        const QString text = DecodeAttributeCharacterReferences(QString::fromUtf8(m_linkText));
        m_linkText.clear();
        // Only the first qualifying link becomes the original; after that, later links are only
        // closed.
        if (m_linkHref.isEmpty() || !m_original.isEmpty()) return;
        if (m_linkMarked ||
            containsAny(text, {"original", "download", "herunterladen", "full size", "full-size",
                               "volle größe", "originalgröße", "high res", "view full"}))
            m_original = m_linkHref;
    }

    void image() {
        int srcsetWidth = 0;
        // srcset's largest is preferred over src, and its width also feeds the size below.
        const QString best = has("srcset") ? largestOf("srcset", nullptr, &srcsetWidth) : QString();
        const QString src = best.isEmpty() ? entryOf("src") : best;
        if (src.isEmpty()) return;
        const QString marks = value("id") + QLatin1Char(' ') + value("class");
        if (m_marked.isEmpty() &&
            hasWord(marks, {"image", "main-image", "mainimage", "main_image", "img-preview",
                            "image-preview", "full-image", "main-photo", "photo", "attachment",
                            "wp-post-image", "fileimage"}))
            m_marked = src;
        const int w = qMax(toSize(value("width")), srcsetWidth);
        const int h = toSize(value("height"));
        // A missing height counts the picture as square: width 300 alone gives 90000, above the
        // 40000 minimum, while 150×150 gives 22500 and never becomes main.
        const qint64 area = qint64(w) * (h > 0 ? h : w);
        if (w > 0 && area > m_largestArea) {
            m_largestArea = area;
            m_largest = src;
        }
    }

    void formControl() {
        Form& form = m_forms.last();
        const QString type = value("type").trimmed().toLower();
        const QString name = value("name");
        const QString val = value("value");
        // A button without a type submits, while an input only does with type submit.
        const bool submit = is("button") ? type.isEmpty() || type == QLatin1String("submit")
                                         : type == QLatin1String("submit");
        if (submit && containsAny(name + QLatin1Char(' ') + val,
                                  {"continue", "weiter", "fortfahren", "proceed", "zum bild",
                                   "to image", "show image", "bild anzeigen"}))
            form.gate = true;
        // Sent fields are named submit, hidden, untyped and text controls. The 4096-byte check
        // runs before appending, so the last pair can go past it.
        const bool sent = !name.isEmpty() && (submit || type == QLatin1String("hidden") ||
                                              type.isEmpty() || type == QLatin1String("text"));
        if (!sent || form.fields.size() > 4096) return;
        if (!form.fields.isEmpty()) form.fields += '&';
        // Pairs are percent-encoded and joined with "&", as in a form body or query.
        form.fields += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(val);
    }

    QString m_meta, m_original, m_marked, m_largest;
    qint64 m_largestArea = 0;
    bool m_linkOpen = false;
    QString m_linkHref;
    bool m_linkMarked = false;
    QByteArray m_linkText;
    bool m_inForm = false;
    Form m_form;
    QList<Form> m_forms;
};

QString hostOf(const QString& entry) {
    QString rest = entry;
    if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        rest.remove(0, 8);
    else if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        rest.remove(0, 7);
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    QString host = (end < 0 ? rest : rest.left(end)).toLower();
    if (const qsizetype at = host.lastIndexOf(QLatin1Char('@')); at >= 0) host.remove(0, at + 1);
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    return host;
}

}  // namespace

ShownPictures ScanShownPictures(QByteArrayView html, const PageContext& page,
                                const std::function<bool()>& yield) {
    ShownScan scan(html, page);
    // The yield is held by pointer and stays valid, since it lives for the whole call.
    if (yield) scan.setYield(&yield);
    TokenizeHtml(html, scan);
    return scan.finish();
}

MainPicture FindMainPicture(QByteArrayView html, const PageContext& page) {
    MainScan scan(html, page);
    TokenizeHtml(html, scan);
    return scan.finish(page);
}

// An empty host never matches, so two entries without a host are not the same site.
bool SameSite(const QString& entryA, const QString& entryB) {
    const QString a = hostOf(entryA);
    return !a.isEmpty() && a == hostOf(entryB);
}

// Each rule that matches adds its rewrite unless that rewrite equals the entry or is already
// listed. "…/photo-scaled-150x150.jpg" gives "…/photo.jpg", "…/thumb/a/ab/Name.jpg/220px-Name.jpg"
// gives "…/a/ab/Name.jpg", and "/s320/" becomes "/s0/". A query or fragment caught in the third
// group is dropped.
QStringList FullSizeNameGuesses(const QString& entry) {
    struct Rule {
        QRegularExpression pattern;
        QString replacement;
    };
    static const std::array<Rule, 6> rules = {{
        // WordPress: name-150x150.jpg, name-scaled.jpg, name-scaled-150x150.jpg
        {QRegularExpression(QStringLiteral(
             "^(.*/[^/?#]+?)(?:-scaled)?-\\d{2,5}x\\d{2,5}(\\.[A-Za-z]{3,4})([?#].*)?$")),
         QStringLiteral("\\1\\2")},
        {QRegularExpression(QStringLiteral("^(.*/[^/?#]+?)-scaled(\\.[A-Za-z]{3,4})([?#].*)?$")),
         QStringLiteral("\\1\\2")},
        // MediaWiki: /images/thumb/a/ab/Name.jpg/220px-Name.jpg
        {QRegularExpression(
             QStringLiteral("^(.*/)thumb/([0-9a-f]/[0-9a-f]{2}/[^/]+)/\\d{1,5}px-[^/]+$")),
         QStringLiteral("\\1\\2")},
        // Photo hosts: /s320/, /s320-c/, /w400-h300/ and =s320, =w400-h300-c at the end.
        {QRegularExpression(QStringLiteral(
             "^(.*/)(?:s\\d{2,5}(?:-[a-z]+)*|w\\d{2,5}-h\\d{2,5}(?:-[a-z]+)*)(/[^/]+)$")),
         QStringLiteral("\\1s0\\2")},
        {QRegularExpression(QStringLiteral("^(.*=)(?:s\\d{2,5}|w\\d{2,5}-h\\d{2,5})(?:-[a-z]+)*$")),
         QStringLiteral("\\1s0")},
        {QRegularExpression(), QString()},
    }};
    QStringList guesses;
    for (const Rule& rule : rules) {
        // Entries without a valid, non-empty pattern are passed over.
        if (!rule.pattern.isValid() || rule.pattern.pattern().isEmpty()) continue;
        const QRegularExpressionMatch m = rule.pattern.match(entry);
        if (!m.hasMatch()) continue;
        QString guess = rule.replacement;
        // \1, \2 and so on in the replacement are filled from the captured groups of the match.
        for (int g = 1; g <= m.lastCapturedIndex(); ++g)
            guess.replace(QStringLiteral("\\%1").arg(g), m.captured(g));
        if (guess != entry && !guesses.contains(guess)) guesses.append(guess);
    }
    return guesses;
}
