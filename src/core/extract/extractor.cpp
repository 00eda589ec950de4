#include "extract/extractor.h"

#include <QPointer>
#include <QStringDecoder>
#include <cstring>
#include <string>

#include "extract/tagwalk.h"
#include "extract/thoroughextractor.h"
#include "session/session.h"

namespace {

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool equalsNoCase(QByteArrayView a, const char* lowerB, qsizetype n) {
    if (a.size() != n) return false;
    for (qsizetype i = 0; i < n; ++i)
        if (lower(a[i]) != lowerB[i]) return false;
    return true;
}

QByteArrayView trimSpace(QByteArrayView v) {
    qsizetype b = 0, e = v.size();
    while (b < e && isSpace(v[b])) ++b;
    while (e > b && isSpace(v[e - 1])) --e;
    return v.sliced(b, e - b);
}

bool hasPictureExtension(QByteArrayView ref) {
    static constexpr struct {
        const char* ext;
        qsizetype len;
    } kExt[] = {{".gif", 4}, {".png", 4}, {".jpg", 4}, {".jpeg", 5}, {".jpe", 4}};
    for (const auto& e : kExt) {
        if (ref.size() >= e.len && equalsNoCase(ref.last(e.len), e.ext, e.len)) return true;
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
    return host.size() >= 8 && equalsNoCase(host.first(8), "https://", 8);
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

bool isAscii(QByteArrayView v) {
    for (char c : v)
        if (static_cast<signed char>(c) < 0) return false;
    return true;
}

}  // namespace

// Page bytes: ASCII and valid UTF-8 as UTF-8, anything else as Latin-1.
static QString DecodePageText(QByteArrayView bytes) {
    if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(bytes);
    if (!utf8.hasError()) return s;
    return QString::fromLatin1(bytes.data(), bytes.size());
}

// The reference in a tag's text (the tag without "<" and ">"), read as an HTML tokenizer
// reads attributes; empty when the tag is no img/a tag or lacks the attribute.
static QByteArrayView PictureReferenceOfTag(QByteArrayView t) {
    // The tag name, "img" or "a" in any case, followed by white space.
    const char* want;
    qsizetype wantLen;
    qsizetype pos;
    if (t.size() >= 4 && equalsNoCase(t.first(3), "img", 3) && isSpace(t[3])) {
        want = "src";
        wantLen = 3;
        pos = 4;
    } else if (t.size() >= 2 && lower(t[0]) == 'a' && isSpace(t[1])) {
        want = "href";
        wantLen = 4;
        pos = 2;
    } else {
        return {};
    }
    const qsizetype n = t.size();
    while (pos < n) {
        while (pos < n && (isSpace(t[pos]) || t[pos] == '/')) ++pos;
        if (pos >= n) break;
        // Attribute name: up to white space, "/" or "=" (a leading "=" belongs to the name).
        const qsizetype nameStart = pos;
        ++pos;
        while (pos < n && !isSpace(t[pos]) && t[pos] != '/' && t[pos] != '=') ++pos;
        const QByteArrayView name = t.sliced(nameStart, pos - nameStart);
        const bool wanted = equalsNoCase(name, want, wantLen);
        while (pos < n && isSpace(t[pos])) ++pos;
        QByteArrayView value;
        if (pos < n && t[pos] == '=') {
            ++pos;
            while (pos < n && isSpace(t[pos])) ++pos;
            if (pos < n && (t[pos] == '"' || t[pos] == '\'')) {
                const char quote = t[pos++];
                const auto* q = static_cast<const char*>(
                    std::memchr(t.data() + pos, quote, static_cast<size_t>(n - pos)));
                const qsizetype close = q ? q - t.data() : n;
                value = t.sliced(pos, close - pos);
                pos = close + 1;
            } else {
                const qsizetype start = pos;
                while (pos < n && !isSpace(t[pos])) ++pos;
                value = t.sliced(start, pos - start);
            }
        }
        if (wanted) return value;
    }
    return {};
}

static QString ResolvePictureReference(const QString& ref, const QString& pageHost,
                                       const QString& pageFolder) {
    std::string out;
    const QByteArray r = ref.toUtf8(), h = pageHost.toUtf8(), f = pageFolder.toUtf8();
    appendResolved(out, r, h, f, isSecure(h));
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

void ExtractPictureLinks(Session& session, QByteArrayView html,
                         const std::function<void()>& yield) {
    if (session.ThoroughSearch) return ExtractPictureLinksThorough(session, html, yield);
    QPointer<Session> alive(&session);
    session.log.add(QStringLiteral("ExtractPictureLinks "));
    session.setDropTargetEnabled(false);
    session.status.setText(QStringLiteral("Seite wird nach Bildern durchsucht"));

    const QString host = session.PageHost;
    const QString folder = session.PageFolder;
    // ASCII host and folder let the common case build addresses as bytes.
    auto asciiText = [](const QString& s) {
        for (QChar c : s)
            if (c.unicode() >= 0x80) return false;
        return true;
    };
    const bool asciiPrefix = asciiText(host) && asciiText(folder);
    const QByteArray hostBytes = host.toLatin1();
    const QByteArray folderBytes = folder.toLatin1();
    const bool https = isSecure(hostBytes);
    // Index lookups miss the cache on a large list, so each one is started (prefetched) when
    // its address is found and finished a few addresses later: a small ring of addresses.
    constexpr int kAhead = 4;
    std::string addresses[kAhead];
    std::string cleaned;
    quint64 hashes[kAhead] = {};
    int first = 0;    // the oldest address not yet in the list
    int pending = 0;  // how many are waiting
    auto viewOf = [](const std::string& a) {
        return QByteArrayView(a.data(), static_cast<qsizetype>(a.size()));
    };
    const QLatin1StringView foundPrefix("pic link found: ");
    const QLatin1StringView indent("    ");

    UrlListe& list = session.urls;
    ActivityLog& log = session.log;
    list.beginAppendBatch();
    auto flushOne = [&] {
        list.appendIfNewLatin1(viewOf(addresses[first]), hashes[first]);
        first = (first + 1) % kAhead;
        --pending;
    };
    auto flushPending = [&] {
        while (pending > 0) flushOne();
    };

    auto onTag = [&](qsizetype, QByteArrayView inner) {
        // The tag text: without "<" and ">", spaces (only spaces) trimmed at both ends.
        qsizetype b = 0, e = inner.size();
        while (b < e && inner[b] == ' ') ++b;
        while (e > b && inner[e - 1] == ' ') --e;
        if (e - b < 2) return;
        const char c0 = lower(inner[b]);
        if (c0 != 'a' && c0 != 'i') return;
        QByteArrayView ref = PictureReferenceOfTag(inner.sliced(b, e - b));
        ref = trimSpace(ref);
        // Tabs and line breaks inside an address are dropped, as browsers do; kept, they
        // would also split the entry in two in the list file.
        if (hasTabOrLineBreak(ref)) {
            cleaned.clear();
            for (char c : ref)
                if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
            ref = QByteArrayView(cleaned.data(), static_cast<qsizetype>(cleaned.size()));
        }
        if (ref.size() >= 2 && ref[0] == '.' && ref[1] == '/') ref = ref.sliced(2);
        if (ref.isEmpty() || !hasPictureExtension(ref)) return;

        if (isAscii(ref) && asciiPrefix) {
            if (pending == kAhead) flushOne();
            const int slot = (first + pending) % kAhead;
            std::string& address = addresses[slot];
            address.clear();
            appendResolved(address, ref, hostBytes, folderBytes, https);
            hashes[slot] = UrlListe::hashOfLatin1(viewOf(address));
            list.prefetch(hashes[slot]);
            log.add(foundPrefix, QLatin1StringView(ref.data(), ref.size()));
            log.add(indent, QLatin1StringView(address.data(), static_cast<qsizetype>(address.size())));
            // It goes into the list when its part of the index has had time to arrive in the
            // cache: a few addresses later, or at the next pause or the end.
            ++pending;
        } else {
            flushPending();
            const QString decoded = DecodePageText(ref);
            log.add(foundPrefix, decoded);
            const QString resolved = ResolvePictureReference(decoded, host, folder);
            log.add(indent, resolved);
            list.appendIfNew(resolved);
        }
    };
    auto onYield = [&](qsizetype) {
        if (!yield) return true;
        flushPending();
        list.flushAppends();
        yield();
        return !alive.isNull();
    };
    ForEachHtmlTag(html, onTag, onYield);
    if (!alive) return;
    flushPending();

    list.endAppendBatch();
    session.setDropTargetEnabled(true);
    session.status.setText(QStringLiteral("Alle Bildverweise notiert"));
}
