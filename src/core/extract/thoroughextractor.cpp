#include "extract/thoroughextractor.h"

#include <QPointer>
#include <array>
#include <cstring>
#include <utility>

#include "extract/htmlentities.h"
#include "extract/htmltokenizer.h"
#include "extract/pageencoding.h"
#include "extract/picturecandidates.h"
#include "extract/extractor.h"
#include "session/activitylog.h"
#include "session/statusline.h"
#include "session/urlliste.h"

namespace {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equalsNoCase(QByteArrayView a, const char* lowerB, qsizetype n) {
    if (a.size() != n) return false;
    for (qsizetype i = 0; i < n; ++i)
        if (lower(a[i]) != lowerB[i]) return false;
    return true;
}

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
const char* const kSourceNames[SourceCount] = {"img src",    "srcset",       "Lazy-Load",
                                               "picture",    "a href",       "CSS url()",
                                               "background", "video poster", "og:image",
                                               "link image_src"};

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
    AttrCount
};
struct KnownAttr {
    const char* name;
    qsizetype len;
};
constexpr KnownAttr kAttrNames[AttrCount] = {
    {"src", 3},           {"srcset", 6},           {"data-src", 8},
    {"data-srcset", 11},  {"data-original", 13},   {"data-lazy-src", 13},
    {"data-lazy-srcset", 16}, {"data-lazy", 9},    {"data-full-src", 13},
    {"data-hi-res-src", 15}, {"href", 4},          {"style", 5},
    {"background", 10},   {"poster", 6},           {"property", 8},
    {"name", 4},          {"content", 7},          {"rel", 3},
    {"type", 4}};

// Lazy-loading attributes holding one address, and those holding a srcset.
constexpr Attr kLazySingle[] = {AttrDataSrc,     AttrDataOriginal, AttrDataLazySrc,
                                AttrDataLazy,    AttrDataFullSrc,  AttrDataHiResSrc};
constexpr Attr kLazySrcset[] = {AttrDataSrcset, AttrDataLazySrcset};

enum class Tag { Other, Img, Input, Source, Picture, A, Video, Meta, Link, Base };

Tag tagOf(QByteArrayView n) {
    switch (n.size()) {
        case 1: return lower(n[0]) == 'a' ? Tag::A : Tag::Other;
        case 3: return equalsNoCase(n, "img", 3) ? Tag::Img : Tag::Other;
        case 4:
            if (equalsNoCase(n, "meta", 4)) return Tag::Meta;
            if (equalsNoCase(n, "link", 4)) return Tag::Link;
            if (equalsNoCase(n, "base", 4)) return Tag::Base;
            return Tag::Other;
        case 5:
            if (equalsNoCase(n, "input", 5)) return Tag::Input;
            if (equalsNoCase(n, "video", 5)) return Tag::Video;
            return Tag::Other;
        case 6: return equalsNoCase(n, "source", 6) ? Tag::Source : Tag::Other;
        case 7: return equalsNoCase(n, "picture", 7) ? Tag::Picture : Tag::Other;
        default: return Tag::Other;
    }
}

bool isHtmlSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f';
}

// An address that can never be a picture to fetch.
bool isSkippedAddress(QStringView url) {
    qsizetype b = 0;
    while (b < url.size() && url[b].unicode() <= ' ') ++b;
    const QStringView u = url.sliced(b);
    return u.isEmpty() || u.startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive) ||
           u.startsWith(QLatin1StringView("javascript:"), Qt::CaseInsensitive);
}

// True when a list of words separated by ASCII white space (as rel holds) has the word.
bool hasToken(QStringView list, QLatin1StringView token) {
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        while (i < n && isHtmlSpace(list[i])) ++i;
        const qsizetype start = i;
        while (i < n && !isHtmlSpace(list[i])) ++i;
        if (i > start && list.sliced(start, i - start).compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

class ThoroughScan : public HtmlTokenSink {
public:
    ThoroughScan(const PictureLinkTarget& target, const ThoroughPageInfo& info,
                 QByteArrayView page, const std::function<void()>& yield)
        : m_list(&target.list),
          m_log(target.log),
          m_yield(yield),
          m_encoding(PageEncoding::detect(page, info.contentType)),
          m_resolver(ThoroughDocumentUrl(info.pageUrl, target.pageHost, target.pageFolder)) {}

    void finish() {
        if (m_inPicture) emitPicture();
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
        m_seen = 0;
    }

    void attribute(QByteArrayView name, QByteArrayView value) override {
        if (m_endTag || name.size() < 3 || name.size() > 16) return;
        for (int a = 0; a < AttrCount; ++a) {
            if (name.size() != kAttrNames[a].len) continue;
            if (!equalsNoCase(name, kAttrNames[a].name, kAttrNames[a].len)) continue;
            const quint32 bit = 1u << a;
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
        if (has(AttrStyle)) styleAttribute();
        if (usable(AttrBackground)) add(value(AttrBackground), true, FromBackground);
        switch (m_tag) {
            case Tag::Img: image(m_inPicture ? m_picture : m_image, m_inPicture); break;
            case Tag::Input:
                if (has(AttrType) &&
                    value(AttrType).trimmed().compare(QLatin1StringView("image"), Qt::CaseInsensitive) == 0)
                    image(m_image, false);
                break;
            case Tag::Source:
                if (m_inPicture) {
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
                if (usable(AttrHref)) add(value(AttrHref), true, FromLink);
                break;
            case Tag::Video:
                if (usable(AttrPoster)) add(value(AttrPoster), false, FromPoster);
                break;
            case Tag::Meta: meta(); break;
            case Tag::Link:
                if (has(AttrRel) && usable(AttrHref) && hasToken(value(AttrRel), QLatin1StringView("image_src")))
                    add(value(AttrHref), true, FromImageSrc);
                break;
            case Tag::Base:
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
            if (url.size() <= kMaxAddressLength) add(m_encoding.decode(url), true, FromCss);
        });
    }

    bool pause(qsizetype) override {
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
        return DecodeAttributeCharacterReferences(m_encoding.decode(m_values[a]));
    }

    // The candidates of a srcset attribute. Without character references it is read as
    // bytes, and only a candidate that would win is made into text.
    void offerSrcset(CandidateChooser& chooser, Attr a, int rank, int source) {
        if (!has(a)) return;
        const QByteArrayView raw = m_values[a];
        if (raw.indexOf('&') < 0) {
            ForEachSrcsetCandidate(raw, [&](const SrcsetCandidateOf<QByteArrayView>& c) {
                if (c.url.size() > kMaxAddressLength || !chooser.wouldTake(c.width, c.density, rank)) return;
                QString url = m_encoding.decode(c.url);
                if (!isSkippedAddress(url)) chooser.take(std::move(url), c.width, c.density, rank, source);
            });
            return;
        }
        const QString srcset = value(a);
        ForEachSrcsetCandidate(QStringView(srcset), [&](const SrcsetCandidate& c) {
            if (c.url.size() <= kMaxAddressLength && !isSkippedAddress(c.url))
                chooser.offer(c.url, c.width, c.density, rank, source);
        });
    }

    void offerSingle(CandidateChooser& chooser, Attr a, int rank, int source) {
        if (!usable(a)) return;
        const QString url = value(a);
        if (!isSkippedAddress(url)) chooser.offer(url, 0, 1.0, rank, source);
    }

    // The candidates of an img (or input type=image); outside a picture it gives its entry.
    void image(CandidateChooser& chooser, bool inPicture) {
        if (!inPicture) chooser.clear();
        const int src = inPicture ? FromPicture : FromImgSrc;
        offerSingle(chooser, AttrSrc, CandidateChooser::Src, src);
        offerSrcset(chooser, AttrSrcset, CandidateChooser::Srcset, inPicture ? FromPicture : FromSrcset);
        for (Attr a : kLazySingle)
            offerSingle(chooser, a, CandidateChooser::Lazy, inPicture ? FromPicture : FromLazy);
        for (Attr a : kLazySrcset)
            offerSrcset(chooser, a, CandidateChooser::Lazy, inPicture ? FromPicture : FromLazy);
        if (!inPicture && !chooser.isEmpty()) add(chooser.url(), false, chooser.tag());
    }

    void emitPicture() {
        m_inPicture = false;
        if (!m_picture.isEmpty()) add(m_picture.url(), false, FromPicture);
        m_picture.clear();
    }

    void meta() {
        if (!usable(AttrContent)) return;
        QString key;
        if (has(AttrProperty)) key = value(AttrProperty).trimmed();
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
        const QString css = value(AttrStyle);
        ForEachCssUrl(QStringView(css), [this](QStringView url) {
            if (url.size() <= kMaxAddressLength) add(url.toString(), true, FromCss);
        });
    }

    // One found reference: the two log lines and, when new, a list entry.
    void add(const QString& reference, bool needExtension, int source) {
        const QString entry = m_resolver.entryFor(reference, needExtension);
        if (entry.isEmpty()) return;
        ++m_counts[source];
        m_log.add(QLatin1StringView("pic link found: "), shortened(reference));
        m_log.add(QLatin1StringView("    "), shortened(entry));
        m_list->appendIfNew(entry);
    }

    // The log keeps its lines short; the list keeps the whole address.
    static QString shortened(const QString& text) {
        constexpr qsizetype kLogged = 1000;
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
    quint32 m_seen = 0;
    std::array<QByteArrayView, AttrCount> m_values;

    CandidateChooser m_image;
    CandidateChooser m_picture;
    bool m_inPicture = false;
    std::array<int, SourceCount> m_counts{};
};

// A reference as the URL parser reads it: blanks and control characters at both ends
// dropped, tabs and line breaks inside removed, "\" before the query read as "/".
QString cleanReference(const QString& reference) {
    qsizetype b = 0, e = reference.size();
    while (b < e && reference[b].unicode() <= ' ') ++b;
    while (e > b && reference[e - 1].unicode() <= ' ') --e;
    QString r = reference.sliced(b, e - b);
    if (r.contains(QLatin1Char('\t')) || r.contains(QLatin1Char('\n')) || r.contains(QLatin1Char('\r'))) {
        r.remove(QLatin1Char('\t'));
        r.remove(QLatin1Char('\n'));
        r.remove(QLatin1Char('\r'));
    }
    qsizetype q = r.indexOf(QLatin1Char('?'));
    const qsizetype h = r.indexOf(QLatin1Char('#'));
    if (q < 0 || (h >= 0 && h < q)) q = h;
    const qsizetype end = q < 0 ? r.size() : q;
    for (qsizetype i = 0; i < end; ++i)
        if (r[i] == QLatin1Char('\\')) r[i] = QLatin1Char('/');
    return r;
}

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

QUrl ThoroughDocumentUrl(const QString& finalUrl, const QString& pageHost,
                         const QString& pageFolder) {
    QString address = finalUrl;
    if (address.isEmpty()) {
        address = pageHost + pageFolder;
    }
    if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
    return QUrl(address, QUrl::TolerantMode).adjusted(QUrl::RemoveFragment);
}

namespace {

inline bool isSafePathChar(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

inline bool isSafeQueryChar(char16_t c) {
    return isSafePathChar(c) || c == '=' || c == '&' || c == ',' || c == '+';
}

// A path of safe characters without "." or ".." segments.
bool isSimplePath(QStringView path) {
    for (QChar ch : path)
        if (!isSafePathChar(ch.unicode())) return false;
    qsizetype segment = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != QLatin1Char('/')) continue;
        const QStringView s = path.sliced(segment, i - segment);
        if (s == QLatin1StringView(".") || s == QLatin1StringView("..")) return false;
        segment = i + 1;
    }
    return true;
}

// A lower-case host name of letters, digits, "-" and ".", perhaps with a port that is not
// the scheme's default.
bool isSimpleAuthority(QStringView a, bool https) {
    if (a.isEmpty()) return false;
    const qsizetype colon = a.indexOf(QLatin1Char(':'));
    const QStringView host = colon < 0 ? a : a.first(colon);
    if (host.isEmpty()) return false;
    for (QChar ch : host) {
        const char16_t c = ch.unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
    }
    if (colon < 0) return true;
    const QStringView port = a.sliced(colon + 1);
    if (port.isEmpty() || port.size() > 5 || port[0] == QLatin1Char('0')) return false;
    for (QChar ch : port)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return false;
    const int n = port.toInt();
    return n <= 65535 && n != (https ? 443 : 80);
}

}  // namespace

PictureAddressResolver::PictureAddressResolver(const QUrl& document) : m_base(document) {
    prepareShortcut();
}

void PictureAddressResolver::setBase(const QString& href) {
    if (m_baseSet) return;
    m_baseSet = true;
    const QUrl base = m_base.resolved(QUrl(cleanReference(href), QUrl::TolerantMode));
    if (base.isValid() && isWebScheme(base.scheme()) && !base.host().isEmpty()) m_base = base;
    prepareShortcut();
}

void PictureAddressResolver::prepareShortcut() {
    m_baseSimple = false;
    const QString scheme = m_base.scheme();
    if (!m_base.isValid() || !isWebScheme(scheme) || !m_base.userInfo().isEmpty()) return;
    const bool https = scheme == QLatin1String("https");
    QString authority = m_base.host(QUrl::FullyEncoded);
    const int port = m_base.port();
    if (port >= 0 && port != (https ? 443 : 80)) authority += QLatin1Char(':') + QString::number(port);
    const QString path = m_base.path(QUrl::FullyEncoded);
    if (!isSimpleAuthority(authority, https) || !path.startsWith(QLatin1Char('/')) || !isSimplePath(path))
        return;
    m_origin = https ? QStringLiteral("https://") + authority : authority;
    m_folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    m_baseSimple = true;
}

// The entry for a cleaned reference when it is a plain one; false to take the URL rules.
bool PictureAddressResolver::shortcut(const QString& r, bool needExtension, QString& entry) const {
    if (!m_shortcuts) return false;
    QStringView ref(r);
    const qsizetype hash = ref.indexOf(QLatin1Char('#'));
    if (hash >= 0) ref = ref.first(hash);
    const qsizetype q = ref.indexOf(QLatin1Char('?'));
    const QStringView query = q < 0 ? QStringView() : ref.sliced(q + 1);
    if (q >= 0) {
        if (query.isEmpty()) return false;
        for (QChar ch : query)
            if (!isSafeQueryChar(ch.unicode())) return false;
    }
    QStringView path = q < 0 ? ref : ref.first(q);
    QString origin;
    bool absolute = false;
    for (const char* scheme : {"http://", "https://"}) {
        const QLatin1StringView s(scheme);
        if (!path.startsWith(s)) continue;
        const QStringView rest = path.sliced(s.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) return false;
        const bool https = s.size() == 8;
        if (!isSimpleAuthority(rest.first(slash), https)) return false;
        origin = https ? QString(s) : QString();
        origin += rest.first(slash);
        path = rest.sliced(slash);
        absolute = true;
        break;
    }
    if (!absolute && !m_baseSimple) return false;
    if (path.isEmpty() || path.startsWith(QLatin1StringView("//")) || !isSimplePath(path)) return false;
    if (needExtension && !HasPicturePathExtension(path)) {
        entry.clear();
        return true;
    }
    entry.clear();
    entry.reserve(m_origin.size() + m_folder.size() + ref.size() + 1);
    entry += absolute ? origin : m_origin;
    if (!absolute && !path.startsWith(QLatin1Char('/'))) entry += m_folder;
    entry += path;
    if (q >= 0) {
        entry += QLatin1Char('?');
        entry += query;
    }
    return true;
}

QString PictureAddressResolver::entryFor(const QString& reference, bool needExtension) const {
    const QString r = cleanReference(reference);
    if (r.isEmpty() || isSkippedAddress(r)) return {};
    QString fast;
    if (shortcut(r, needExtension, fast)) return fast;
    const QUrl relative(r, QUrl::TolerantMode);
    if (!relative.isValid()) return {};
    QUrl u = m_base.resolved(relative);
    const QString scheme = u.scheme();
    if (!u.isValid() || !isWebScheme(scheme) || u.host().isEmpty()) return {};
    if ((scheme == QLatin1String("http") && u.port() == 80) ||
        (scheme == QLatin1String("https") && u.port() == 443))
        u.setPort(-1);
    if (needExtension && !HasPicturePathExtension(u.path())) return {};
    QString entry = u.toString(QUrl::RemoveFragment);
    if (entry.startsWith(QLatin1String("http://"))) entry.remove(0, 7);
    return entry;
}

void ExtractPictureLinksThorough(const PictureLinkTarget& target, const ThoroughPageInfo& page,
                                 QByteArrayView html, const std::function<void()>& yield) {
    const QPointer<UrlListe> alive(&target.list);
    target.log.add(QStringLiteral("ExtractPictureLinks "));
    if (target.setDropTargetEnabled) target.setDropTargetEnabled(false);
    target.status.setText(QStringLiteral("Seite wird nach Bildern durchsucht"));
    target.list.beginAppendBatch();

    ThoroughScan scan(target, page, html, yield);
    TokenizeHtml(html, scan);
    if (!alive) return;
    scan.finish();

    target.list.endAppendBatch();
    if (target.setDropTargetEnabled) target.setDropTargetEnabled(true);
    target.status.setText(QStringLiteral("Alle Bildverweise notiert"));
}
