#include "extract/extractor.h"

#include <QPointer>
#include <QStringDecoder>
#include <cstring>
#include <string>

#include "extract/htmlattributes.h"
#include "extract/htmlentities.h"
#include "extract/tagwalk.h"
#include "extract/thoroughextractor.h"
#include "session/activitylog.h"
#include "session/session.h"
#include "session/statusline.h"
#include "session/urlliste.h"
#include "util/asciibytes.h"

namespace {

using Ascii::equalsNoCase;
using Ascii::isAscii;
using Ascii::isSpace;
using Ascii::lower;

QByteArrayView trimSpace(QByteArrayView v) {
    qsizetype b = 0, e = v.size();
    while (b < e && isSpace(v[b])) ++b;
    while (e > b && isSpace(v[e - 1])) --e;
    return v.sliced(b, e - b);
}

bool hasPictureExtension(QByteArrayView ref) {
    static constexpr QByteArrayView kExt[] = {".gif", ".png", ".jpg", ".jpeg", ".jpe"};
    for (const QByteArrayView e : kExt) {
        if (ref.size() >= e.size() && equalsNoCase(ref.last(e.size()), e)) return true;
    }
    return false;
}

bool hasTabOrLineBreak(QByteArrayView v) {
    for (char c : v)
        if (c == '\t' || c == '\n' || c == '\r') return true;
    return false;
}

// "://" anywhere in the reference.
bool hasSchemeSeparator(QByteArrayView v) {
    const char* p = v.data();
    const char* const end = p + v.size();
    while ((p = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(end - p))))) {
        if (end - p >= 3 && p[1] == '/' && p[2] == '/') return true;
        ++p;
    }
    return false;
}

void append(std::string& out, QByteArrayView v) {
    out.append(v.data(), static_cast<size_t>(v.size()));
}

bool isSecure(QByteArrayView host) {
    return host.size() >= 8 && equalsNoCase(host.first(8), "https://");
}

// The fetchable address of a reference: absolute ones stay, "//" ones take the page's scheme
// (none for http), "/" ones go on the host, the rest on host and folder.
void appendResolved(std::string& out, QByteArrayView ref, QByteArrayView host,
                    QByteArrayView folder, bool https) {
    if (hasSchemeSeparator(ref)) {
        append(out, ref);
    } else if (ref.size() >= 2 && ref[0] == '/' && ref[1] == '/') {
        if (https) {
            out.append("https:", 6);
            append(out, ref);
        } else {
            append(out, ref.sliced(2));
        }
    } else if (!ref.isEmpty() && ref[0] == '/') {
        append(out, host);
        append(out, ref);
    } else {
        append(out, host);
        append(out, folder);
        append(out, ref);
    }
}

}  // namespace

bool HasPictureExtension(QByteArrayView ref) { return hasPictureExtension(ref); }

// Page bytes: ASCII and valid UTF-8 as UTF-8, anything else as Latin-1.
static QString DecodePageText(QByteArrayView bytes) {
    if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(bytes);
    if (!utf8.hasError()) return s;
    return QString::fromLatin1(bytes.data(), bytes.size());
}

// An attribute's value as text: decoded as the page's bytes, its character references too.
static QString AttributeText(QByteArrayView value) {
    return DecodeAttributeCharacterReferences(DecodePageText(value));
}

// What an img or a tag says about its picture: its reference and its own Referer policy.
struct TagPicture {
    QByteArrayView reference;
    QByteArrayView policy;
    bool hasPolicy = false;
};

// The reference in a tag's text (the tag without "<" and ">"), read as an HTML tokenizer
// reads attributes (the first of each name counts); empty when the tag is no img/a tag or
// lacks the attribute.
static TagPicture PictureReferenceOfTag(QByteArrayView t) {
    // The tag name, "img" or "a" in any case, followed by white space.
    QByteArrayView want;
    qsizetype pos;
    if (t.size() >= 4 && equalsNoCase(t.first(3), "img") && isSpace(t[3])) {
        want = "src";
        pos = 4;
    } else if (t.size() >= 2 && lower(t[0]) == 'a' && isSpace(t[1])) {
        want = "href";
        pos = 2;
    } else {
        return {};
    }
    // The tag's text holds no ">", so the attributes run to its end.
    TagPicture found;
    bool hasReference = false;
    ScanHtmlAttributes(t, pos, [&](QByteArrayView name, QByteArrayView value) {
        if (!hasReference && equalsNoCase(name, want)) {
            found.reference = value;
            hasReference = true;
        } else if (!found.hasPolicy && equalsNoCase(name, "referrerpolicy")) {
            found.policy = value;
            found.hasPolicy = true;
        }
        return !(hasReference && found.hasPolicy);
    });
    return found;
}

// A <meta> tag's text: its Referer policy taken into pagePolicy when it is
// <meta name="referrer" content="...">.
static void ReadMetaTag(QByteArrayView t, ReferrerPolicy& pagePolicy) {
    if (t.size() < 5 || !equalsNoCase(t.first(4), "meta") || !isSpace(t[4])) return;
    QByteArrayView name, content;
    bool hasName = false, hasContent = false;
    ScanHtmlAttributes(t, 5, [&](QByteArrayView n, QByteArrayView value) {
        if (!hasName && equalsNoCase(n, "name")) {
            name = value;
            hasName = true;
        } else if (!hasContent && equalsNoCase(n, "content")) {
            content = value;
            hasContent = true;
        }
        return !(hasName && hasContent);
    });
    if (hasName && hasContent)
        ReadMetaReferrer(AttributeText(name), AttributeText(content), pagePolicy);
}

static QString ResolvePictureReference(const QString& ref, const QString& pageHost,
                                       const QString& pageFolder) {
    std::string out;
    const QByteArray r = ref.toUtf8(), h = pageHost.toUtf8(), f = pageFolder.toUtf8();
    appendResolved(out, r, h, f, isSecure(h));
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

namespace {

QByteArrayView viewOf(const std::string& s) {
    return QByteArrayView(s.data(), static_cast<qsizetype>(s.size()));
}

// One page's scan: each tag's reference is cleaned, logged, resolved and, when new, added
// to the list.
class PictureLinkScan {
public:
    explicit PictureLinkScan(const PictureLinkTarget& target);

    // One tag's text (without "<" and ">").
    void onTag(QByteArrayView inner);
    // Puts the addresses still waiting into the list.
    void flushPending();

private:
    // The cleaned picture reference of a tag, or the empty view when it has none.
    QByteArrayView pictureReference(QByteArrayView inner);
    // A reference that stays ASCII: the address is built as bytes and put into the list a
    // few references later, when its part of the list's index has reached the cache.
    void noteAsciiReference(QByteArrayView ref);
    // Any other reference: decoded, resolved as text and put into the list at once.
    void noteReference(QByteArrayView ref);
    void flushOne();
    // The list takes the next entries with this Referer policy.
    void usePolicy(ReferrerPolicy policy);

    // Index lookups miss the cache on a large list, so each one is started (prefetched) when
    // its address is found and finished a few addresses later: a small ring of addresses.
    static constexpr int kAhead = 4;

    UrlListe& m_list;
    ActivityLog& m_log;
    const QString m_host;
    const QString m_folder;
    const QByteArray m_hostBytes;
    const QByteArray m_folderBytes;
    const bool m_asciiPrefix;  // ASCII host and folder: the common case builds addresses as bytes
    const bool m_https;
    std::string m_addresses[kAhead];
    quint64 m_hashes[kAhead] = {};
    ReferrerPolicy m_policies[kAhead] = {};
    // The Referer policy the page set so far (<meta name="referrer">), and the one of the
    // reference just read (its element's own, else the page's).
    ReferrerPolicy m_pagePolicy = ReferrerPolicy::Default;
    ReferrerPolicy m_policy = ReferrerPolicy::Default;
    ReferrerPolicy m_listPolicy = ReferrerPolicy::Default;
    int m_first = 0;    // the oldest address not yet in the list
    int m_pending = 0;  // how many are waiting
    std::string m_cleaned;
};

const QLatin1StringView kFoundPrefix("pic link found: ");
const QLatin1StringView kIndent("    ");

PictureLinkScan::PictureLinkScan(const PictureLinkTarget& target)
    : m_list(target.list),
      m_log(target.log),
      m_host(target.page.baseHost),
      m_folder(target.page.baseFolder),
      m_hostBytes(m_host.toLatin1()),
      m_folderBytes(m_folder.toLatin1()),
      m_asciiPrefix(isAscii(m_host) && isAscii(m_folder)),
      m_https(isSecure(m_hostBytes)) {
    m_list.setPolicyOfAppends(m_listPolicy);
}

QByteArrayView PictureLinkScan::pictureReference(QByteArrayView inner) {
    // The tag text: spaces (only spaces) trimmed at both ends.
    qsizetype b = 0, e = inner.size();
    while (b < e && inner[b] == ' ') ++b;
    while (e > b && inner[e - 1] == ' ') --e;
    if (e - b < 2) return {};
    const char c0 = lower(inner[b]);
    if (c0 == 'm') {
        ReadMetaTag(inner.sliced(b, e - b), m_pagePolicy);
        return {};
    }
    if (c0 != 'a' && c0 != 'i') return {};
    const TagPicture tag = PictureReferenceOfTag(inner.sliced(b, e - b));
    m_policy = tag.hasPolicy ? ParseReferrerPolicy(AttributeText(tag.policy), m_pagePolicy)
                             : m_pagePolicy;
    QByteArrayView ref = trimSpace(tag.reference);
    // Tabs and line breaks inside an address are dropped, as browsers do; kept, they would
    // also split the entry in two in the list file.
    if (hasTabOrLineBreak(ref)) {
        m_cleaned.clear();
        for (char c : ref)
            if (c != '\t' && c != '\n' && c != '\r') m_cleaned.push_back(c);
        ref = viewOf(m_cleaned);
    }
    if (ref.size() >= 2 && ref[0] == '.' && ref[1] == '/') ref = ref.sliced(2);
    if (ref.isEmpty() || !hasPictureExtension(ref)) return {};
    return ref;
}

void PictureLinkScan::onTag(QByteArrayView inner) {
    const QByteArrayView ref = pictureReference(inner);
    if (ref.isEmpty()) return;
    if (isAscii(ref) && m_asciiPrefix)
        noteAsciiReference(ref);
    else
        noteReference(ref);
}

void PictureLinkScan::noteAsciiReference(QByteArrayView ref) {
    if (m_pending == kAhead) flushOne();
    const int slot = (m_first + m_pending) % kAhead;
    std::string& address = m_addresses[slot];
    address.clear();
    appendResolved(address, ref, m_hostBytes, m_folderBytes, m_https);
    m_hashes[slot] = UrlListe::hashOfLatin1(viewOf(address));
    m_policies[slot] = m_policy;
    m_list.prefetch(m_hashes[slot]);
    m_log.add(kFoundPrefix, QLatin1StringView(ref.data(), ref.size()));
    m_log.add(kIndent, QLatin1StringView(address.data(), static_cast<qsizetype>(address.size())));
    // It goes into the list when its part of the index has had time to arrive in the
    // cache: a few addresses later, or at the next pause or the end.
    ++m_pending;
}

void PictureLinkScan::noteReference(QByteArrayView ref) {
    flushPending();
    const QString decoded = DecodePageText(ref);
    m_log.add(kFoundPrefix, decoded);
    const QString resolved = ResolvePictureReference(decoded, m_host, m_folder);
    m_log.add(kIndent, resolved);
    usePolicy(m_policy);
    m_list.appendIfNew(resolved);
}

void PictureLinkScan::usePolicy(ReferrerPolicy policy) {
    if (policy == m_listPolicy) return;
    m_listPolicy = policy;
    m_list.setPolicyOfAppends(policy);
}

void PictureLinkScan::flushOne() {
    usePolicy(m_policies[m_first]);
    m_list.appendIfNewLatin1(viewOf(m_addresses[m_first]), m_hashes[m_first]);
    m_first = (m_first + 1) % kAhead;
    --m_pending;
}

void PictureLinkScan::flushPending() {
    while (m_pending > 0) flushOne();
}

}  // namespace

void ExtractPictureLinks(const PictureLinkTarget& target, QByteArrayView html,
                         const std::function<void()>& yield) {
    const QPointer<UrlListe> alive(&target.list);
    target.log.add(QStringLiteral("ExtractPictureLinks "));
    if (target.setDropTargetEnabled) target.setDropTargetEnabled(false);
    target.status.setText(QStringLiteral("Seite wird nach Bildern durchsucht"));

    PictureLinkScan scan(target);
    target.list.beginAppendBatch();
    const auto onTag = [&scan](qsizetype, QByteArrayView inner) { scan.onTag(inner); };
    // The views see what was found so far while pending events run.
    const auto onPause = [&](qsizetype) {
        if (!yield) return true;
        scan.flushPending();
        target.list.flushAppends();
        yield();
        return !alive.isNull();
    };
    ForEachHtmlTag(html, onTag, onPause);
    if (!alive) return;
    scan.flushPending();
    target.list.setPolicyOfAppends(ReferrerPolicy::Default);
    target.list.endAppendBatch();

    if (target.setDropTargetEnabled) target.setDropTargetEnabled(true);
    target.status.setText(QStringLiteral("Alle Bildverweise notiert"));
}

ReferrerPolicy ExtractPictureLinks(Session& session, const PageContext& page, QByteArrayView html,
                                   const std::function<void()>& yield) {
    const PictureLinkTarget target{
        page, session.urls(), session.log(), session.status(),
        [&session](bool enabled) { session.setDropTargetEnabled(enabled); }};
    if (page.thorough()) return ExtractPictureLinksThorough(target, html, yield);
    ExtractPictureLinks(target, html, yield);
    return ReferrerPolicy::Default;
}
