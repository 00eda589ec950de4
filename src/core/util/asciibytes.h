#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <cstring>

// Small routines on ASCII bytes, for the readers of pages, headers and stored texts. They
// look at ASCII only: every other byte (or code unit) is left as it is and is no space.
namespace Ascii {

// "A" to "Z" made lower case.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char16_t lower(char16_t c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
}

// The white space of HTML and CSS: space, tab, line feed, carriage return, form feed.
constexpr bool isSpace(char16_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
constexpr bool isSpace(char c) { return isSpace(static_cast<char16_t>(c)); }

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when a equals lowerB, a text in lower case, with the case of a ignored.
inline bool equalsNoCase(QByteArrayView a, QByteArrayView lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lowerB[i]) return false;
    return true;
}

// True when every byte (code unit) is below 0x80. The bytes are read eight at a time.
inline bool isAscii(QByteArrayView v) {
    const char* p = v.data();
    qsizetype n = v.size();
    while (n >= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) return false;
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}
inline bool isAscii(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x80) return false;
    return true;
}

}  // namespace Ascii
