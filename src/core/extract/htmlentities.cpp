#include "extract/htmlentities.h"

#include <algorithm>
#include <cstring>

namespace {

struct NamedReference {
    const char* name;
    char32_t first;
    char32_t second;
};

constexpr NamedReference kNamed[] = {
#include "extract/htmlentities_table.inc"
};

// The longest name in the table, ";" included.
constexpr qsizetype kLongestName = 32;
// The longest legacy name (one that may stand without ";").
constexpr qsizetype kLongestLegacyName = 6;

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

const NamedReference* find(const char* key) {
    const auto* end = std::end(kNamed);
    const auto* it = std::lower_bound(
        std::begin(kNamed), end, key,
        [](const NamedReference& r, const char* k) { return std::strcmp(r.name, k) < 0; });
    return it != end && std::strcmp(it->name, key) == 0 ? it : nullptr;
}

void appendCodePoint(QString& out, char32_t cp) {
    if (cp >= 0x10000) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(static_cast<char16_t>(cp));
    }
}

// The characters that Windows-1252 puts at 0x80 to 0x9F; 0 where it has none.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t numericReferenceValue(char32_t v) {
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    if (v >= 0x80 && v <= 0x9F && kC1Replacements[v - 0x80]) return kC1Replacements[v - 0x80];
    return v;
}

// Reads a reference that starts at s[i] == '&'. Appends its characters and returns the
// position after it, or returns i when there is no reference there.
qsizetype decodeOne(QStringView s, qsizetype i, QString& out) {
    const qsizetype n = s.size();
    qsizetype p = i + 1;
    if (p < n && s[p] == QLatin1Char('#')) {
        ++p;
        bool hex = false;
        if (p < n && (s[p] == QLatin1Char('x') || s[p] == QLatin1Char('X'))) {
            hex = true;
            ++p;
        }
        char32_t value = 0;
        const qsizetype digitsStart = p;
        for (; p < n; ++p) {
            const char16_t c = s[p].unicode();
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            // Beyond the last code point the value no longer matters; it must not overflow.
            if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
        }
        if (p == digitsStart) return i;
        if (p < n && s[p] == QLatin1Char(';')) ++p;
        appendCodePoint(out, numericReferenceValue(value));
        return p;
    }
    // A name: letters and digits, perhaps followed by ";". Only the first characters can
    // belong to a name of the table.
    qsizetype end = p;
    while (end < n && end - p < kLongestName && isAsciiAlnum(s[end])) ++end;
    if (end == p) return i;
    char key[kLongestName + 2];
    const qsizetype len = end - p;
    for (qsizetype k = 0; k < len; ++k) key[k] = static_cast<char>(s[p + k].unicode());
    if (end < n && s[end] == QLatin1Char(';')) {
        key[len] = ';';
        key[len + 1] = 0;
        if (const NamedReference* r = find(key)) {
            appendCodePoint(out, r->first);
            if (r->second) appendCodePoint(out, r->second);
            return end + 1;
        }
    }
    // The longest legacy name that the characters begin with.
    for (qsizetype l = qMin(len, kLongestLegacyName); l >= 2; --l) {
        key[l] = 0;
        const NamedReference* r = find(key);
        if (!r) continue;
        const qsizetype after = p + l;
        // In an attribute, "&copy=" and "&copyx" stay as written.
        if (after < n && (s[after] == QLatin1Char('=') || isAsciiAlnum(s[after]))) return i;
        appendCodePoint(out, r->first);
        if (r->second) appendCodePoint(out, r->second);
        return after;
    }
    return i;
}

}  // namespace

bool LookUpCharacterReference(QStringView name, char32_t& first, char32_t& second) {
    if (name.isEmpty() || name.size() > kLongestName) return false;
    char key[kLongestName + 1];
    for (qsizetype k = 0; k < name.size(); ++k) {
        const char16_t c = name[k].unicode();
        if (c >= 0x80) return false;
        key[k] = static_cast<char>(c);
    }
    key[name.size()] = 0;
    const NamedReference* r = find(key);
    if (!r) return false;
    first = r->first;
    second = r->second;
    return true;
}

QString DecodeAttributeCharacterReferences(const QString& text) {
    qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0) return text;
    const QStringView value(text);
    QString out;
    out.reserve(value.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        out += value.sliced(copied, amp - copied);
        const qsizetype next = decodeOne(value, amp, out);
        if (next == amp) {
            out += QLatin1Char('&');
            copied = amp + 1;
        } else {
            copied = next;
        }
        amp = value.indexOf(QLatin1Char('&'), copied);
    }
    out += value.sliced(copied);
    return out;
}
