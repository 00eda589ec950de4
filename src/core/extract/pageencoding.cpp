/*
 * Chooses how a page's bytes become text and decodes them. detect tries, in order, whether the
 * whole page is valid UTF-8, the charset of the Content-Type value, then the first charset found
 * in a <meta> tag within the first 1024 bytes. An empty, Windows-1252-like or unusable label
 * leaves the default Windows-1252 object. decode then turns any byte range of the page into a
 * QString of the chosen kind.
 */
#include "extract/pageencoding.h"

#include <QStringDecoder>
#include <cstring>

#include "util/asciibytes.h"

namespace {

using Ascii::isAscii;
using Ascii::isSpace;
using Ascii::lower;

// Position of needle (lower case) in hay ignoring case, from 'from'; -1 when absent.
qsizetype indexOfNoCase(QByteArrayView hay, const char* needle, qsizetype from = 0) {
    // Only the hay is lowered, so the needle must already be lower case; a needle longer than what
    // is left of hay gives -1.
    const qsizetype m = static_cast<qsizetype>(std::strlen(needle));
    for (qsizetype i = from; i + m <= hay.size(); ++i) {
        qsizetype k = 0;
        while (k < m && lower(hay[i + k]) == needle[k]) ++k;
        if (k == m) return i;
    }
    return -1;
}

// The value after "charset" at pos: "=", blanks and quotes around it allowed.
QByteArray charsetValueAt(QByteArrayView text, qsizetype pos) {
    // Skips the 7 letters of "charset"; e.g. charset = "Shift_JIS" gives "shift_jis". A closing
    // quote is not needed: the value stops at the first character outside letters, digits and
    // "-_.:", and it is empty without "=".
    qsizetype p = pos + 7;
    while (p < text.size() && isSpace(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') return {};
    ++p;
    while (p < text.size() && isSpace(text[p])) ++p;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    const qsizetype start = p;
    while (p < text.size()) {
        const char c = text[p];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok) break;
        ++p;
    }
    return text.sliced(start, p - start).toByteArray().toLower();
}

bool isUtf8Label(const QByteArray& l) {
    return l == "utf-8" || l == "utf8" || l == "unicode-1-1-utf-8";
}

bool isWindows1252Label(const QByteArray& l) {
    static const char* const labels[] = {
        "windows-1252", "iso-8859-1", "iso8859-1",  "latin1",         "l1",    "cp1252", "x-cp1252",
        "us-ascii",     "ascii",      "iso_8859-1", "ansi_x3.4-1968", "cp819", "ibm819"};
    for (const char* x : labels)
        if (l == x) return true;
    return false;
}

// Indexed by byte minus 0x80 for the 32 bytes 0x80 to 0x9F; FromWindows1252 reads every other byte
// as Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

}  // namespace

QString FromWindows1252(QByteArrayView bytes) {
    QString s = QString::fromLatin1(bytes.data(), bytes.size());
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && u <= 0x9F) c = QChar(kWindows1252High[u - 0x80]);
    }
    return s;
}

bool PageEncoding::isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* const end = p + bytes.size();
    while (p < end) {
        // When none of the next 8 bytes has its high bit set, all 8 are ASCII and are skipped
        // together; memcpy avoids an unaligned load.
        if (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ULL)) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        // The narrower second-byte ranges after E0, ED, F0 and F4 reject overlong forms,
        // surrogates and values above U+10FFFF; lead bytes 80 to C1 and F5 to FF fail outright.
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c == 0xE0) {
            more = 2;
            lo = 0xA0;
        } else if (c == 0xED) {
            more = 2;
            hi = 0x9F;
        } else if (c >= 0xE1 && c <= 0xEF)
            more = 2;
        else if (c == 0xF0) {
            more = 3;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3)
            more = 3;
        else if (c == 0xF4) {
            more = 3;
            hi = 0x8F;
        } else
            return false;
        // A sequence cut off by the end fails: a lone E2 as the last byte has more = 2 but end - p
        // = 1. E2 82 AC passes, with p moving on by 3.
        if (end - p <= more) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= more; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        p += more + 1;
    }
    return true;
}

QByteArray PageEncoding::charsetOfContentType(QByteArrayView contentType) {
    const qsizetype at = indexOfNoCase(contentType, "charset");
    return at < 0 ? QByteArray() : charsetValueAt(contentType, at);
}

QByteArray PageEncoding::charsetOfMeta(QByteArrayView page) {
    // Each "<meta" is cut at its next ">" or at the end of the 1024-byte window, so a charset
    // anywhere in the tag counts, also inside a content value; the first non-empty value wins.
    const QByteArrayView head = page.first(qMin<qsizetype>(page.size(), 1024));
    qsizetype from = 0;
    for (;;) {
        const qsizetype meta = indexOfNoCase(head, "<meta", from);
        if (meta < 0) return {};
        qsizetype close = head.indexOf('>', meta);
        if (close < 0) close = head.size();
        const QByteArrayView tag = head.sliced(meta, close - meta);
        const qsizetype at = indexOfNoCase(tag, "charset");
        if (at >= 0) {
            QByteArray v = charsetValueAt(tag, at);
            if (!v.isEmpty()) return v;
        }
        from = meta + 5;
    }
}

PageEncoding PageEncoding::detect(QByteArrayView page, QByteArrayView contentType) {
    PageEncoding e;
    // Valid UTF-8 is read as UTF-8 whatever the page declares.
    if (isValidUtf8(page)) {
        e.m_kind = Kind::Utf8;
        e.m_name = "UTF-8";
        return e;
    }
    QByteArray label = charsetOfContentType(contentType);
    if (label.isEmpty()) label = charsetOfMeta(page);
    if (label.isEmpty() || isWindows1252Label(label)) return e;
    if (isUtf8Label(label)) {
        e.m_kind = Kind::Utf8;
        e.m_name = "UTF-8";
        return e;
    }
    // Only encodings that read ASCII as ASCII: the markup is scanned as bytes.
    QStringDecoder probe(label.constData(), QStringDecoder::Flag::Stateless);
    // A label the decoder does not know, a UTF-16 or UTF-32 label, or one that does not give back
    // a short ASCII probe unchanged keeps Windows-1252.
    if (probe.isValid() && !label.startsWith("utf-16") && !label.startsWith("utf-32")) {
        const QString ascii = probe.decode(QByteArrayView("<a href=\"x\">"));
        if (ascii == QLatin1String("<a href=\"x\">")) {
            e.m_kind = Kind::Other;
            e.m_name = label;
        }
    }
    return e;
}

QString PageEncoding::decode(QByteArrayView bytes) const {
    if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());
    switch (m_kind) {
        case Kind::Utf8: return QString::fromUtf8(bytes.data(), bytes.size());
        case Kind::Windows1252: return FromWindows1252(bytes);
        case Kind::Other: {
            // A new stateless decoder on each call, so nothing carries over between calls.
            QStringDecoder d(m_name.constData(), QStringDecoder::Flag::Stateless);
            return d.decode(bytes);
        }
    }
    return {};
}
