/*
 * Reads the single values the thorough picture search meets. Templates walk srcset lists and CSS
 * url() functions once over a char16_t view of each unit, and are built for text and for bytes.
 * Each candidate or address goes to a callback as a slice of the input. Parsed descriptors give a
 * width or a density, which CandidateChooser compares to keep one winner per element, with width
 * winners and density winners kept apart.
 */
#include "extract/picturecandidates.h"

#include <QByteArrayView>
#include <charconv>
#include <cmath>
#include <utility>

#include "util/asciibytes.h"

namespace {

// Gives a code unit as a number: a byte is read as unsigned, so bytes 0x80 to 0xFF become 128 to
// 255 rather than negative, and a QChar gives its UTF-16 unit.
template <class Ch>
inline char16_t unit(Ch c) {
    if constexpr (sizeof(Ch) == 1)
        return static_cast<unsigned char>(c);
    else
        return c.unicode();
}

using Ascii::isSpace;
using Ascii::lower;

// A descriptor such as "480w" or "1.5x": its kind and value; false when it is not one.
template <class View>
bool parseDescriptor(View d, char16_t& kind, double& value) {
    // At least one unit before the letter; the cap of 64 lets the number part, at most 63 units,
    // fit the buffer below.
    if (d.size() < 2 || d.size() > 64) return false;
    kind = lower(unit(d[d.size() - 1]));
    if (kind != 'w' && kind != 'x' && kind != 'h') return false;
    char number[64];
    const qsizetype n = d.size() - 1;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = unit(d[i]);
        if (c >= 0x80) return false;
        number[i] = static_cast<char>(c);
    }
    // w and h take decimal digits only and must be above zero: "480w" gives 480, while "0w", "-5w"
    // and "4.5w" are refused.
    if (kind == 'w' || kind == 'h') {
        value = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (number[i] < '0' || number[i] > '9') return false;
            value = value * 10 + (number[i] - '0');
        }
        return value > 0;
    }
    // x takes a decimal number that must use every unit, be finite and not negative: "1.5x" gives
    // 1.5, "+2x", "2ax" and "-1x" are refused, "0x" passes.
    const char* first = number;
    if (*first == '+') return false;
    const auto [end, ec] = std::from_chars(first, number + n, value);
    return ec == std::errc() && end == number + n && std::isfinite(value) && value >= 0;
}

// An address ending in "," has no descriptors and loses its trailing commas ("a.jpg, b.jpg" gives
// a.jpg then b.jpg, both 1x). A bad descriptor drops its candidate, but its descriptors are still
// consumed so the next candidate starts at the right place.
template <class View>
void forEachSrcsetCandidate(View s, const std::function<void(const SrcsetCandidateOf<View>&)>& f) {
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (isSpace(unit(s[i])) || unit(s[i]) == ',')) ++i;
        if (i >= n) break;
        const qsizetype urlStart = i;
        while (i < n && !isSpace(unit(s[i]))) ++i;
        View url = s.sliced(urlStart, i - urlStart);
        SrcsetCandidateOf<View> c;
        bool valid = true;
        if (unit(url[url.size() - 1]) == ',') {
            while (!url.isEmpty() && unit(url[url.size() - 1]) == ',') url.chop(1);
        } else {
            // Descriptors up to the next "," outside parentheses.
            bool seenW = false, seenX = false, seenH = false;
            // Stays set across the descriptors of one candidate, so a comma inside "(...)" does
            // not end it.
            bool inParens = false;
            while (i < n) {
                while (i < n && isSpace(unit(s[i]))) ++i;
                if (i >= n) break;
                if (unit(s[i]) == ',') {
                    ++i;
                    break;
                }
                const qsizetype dStart = i;
                while (i < n) {
                    const char16_t ch = unit(s[i]);
                    if (ch == '(')
                        inParens = true;
                    else if (ch == ')')
                        inParens = false;
                    else if (!inParens && (isSpace(ch) || ch == ','))
                        break;
                    ++i;
                }
                char16_t kind = 0;
                double value = 0;
                if (!parseDescriptor(s.sliced(dStart, i - dStart), kind, value)) {
                    valid = false;
                } else if (kind == 'w') {
                    // w after w or x, x after any descriptor, or h after h or x makes the
                    // candidate invalid. Widths above 2e9 are held at 2000000000 so the int cannot
                    // overflow.
                    valid = valid && !seenW && !seenX;
                    seenW = true;
                    c.width = value > 2e9 ? 2000000000 : static_cast<int>(value);
                } else if (kind == 'x') {
                    valid = valid && !seenW && !seenX && !seenH;
                    seenX = true;
                    c.density = value;
                } else {
                    valid = valid && !seenH && !seenX;
                    seenH = true;
                }
            }
            // An h counts only beside a w, and its value is not kept.
            if (seenH && !seenW) valid = false;
        }
        if (valid && !url.isEmpty()) {
            c.url = url;
            f(c);
        }
    }
}

// Escapes stay undecoded in each slice. An unclosed comment or an unclosed quoted address ends the
// scan, with nothing more handed out.
template <class View, class F>
void forEachCssUrl(View css, const F& f) {
    const qsizetype n = css.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = unit(css[i]);
        if (c == '/' && i + 1 < n && unit(css[i + 1]) == '*') {
            qsizetype end;
            if constexpr (sizeof(css[0]) == 1)
                end = css.indexOf(QByteArrayView("*/"), i + 2);
            else
                end = css.indexOf(QStringView(u"*/"), i + 2);
            if (end < 0) return;
            i = end + 2;
            continue;
        }
        // "url(" not preceded by a letter or "-" (as in "myurl(").
        const char16_t before = i > 0 ? lower(unit(css[i - 1])) : u' ';
        // "myurl(" or "-url(" belongs to another name and is passed over; at the very start a
        // blank is assumed before.
        const bool wordGoesOn = (before >= 'a' && before <= 'z') || before == '-';
        if ((c == 'u' || c == 'U') && i + 3 < n && lower(unit(css[i + 1])) == 'r' &&
            lower(unit(css[i + 2])) == 'l' && unit(css[i + 3]) == '(' && !wordGoesOn) {
            qsizetype p = i + 4;
            while (p < n && isSpace(unit(css[p]))) ++p;
            if (p < n && (unit(css[p]) == '"' || unit(css[p]) == '\'')) {
                const char16_t quote = unit(css[p]);
                const qsizetype start = ++p;
                // A newline also ends a quoted address, and the text before it is still handed
                // out; a backslash takes the next unit into the address, so \" does not close it.
                while (p < n && unit(css[p]) != quote && unit(css[p]) != '\n') {
                    if (unit(css[p]) == '\\') ++p;
                    ++p;
                }
                if (p >= n) return;
                f(css.sliced(start, p - start));
                i = p + 1;
            } else {
                const qsizetype start = p;
                while (p < n && unit(css[p]) != ')' && !isSpace(unit(css[p]))) ++p;
                f(css.sliced(start, p - start));
                i = p;
            }
            continue;
        }
        ++i;
    }
}

}  // namespace

bool HasPicturePathExtension(QStringView path) {
    static const char* const kExtensions[] = {".gif",  ".png",  ".jpg", ".jpeg", ".jpe",
                                              ".webp", ".avif", ".bmp", ".tif",  ".tiff"};
    // A plain suffix test: "A.JPEG" passes, "a.jpg.txt" and "ajpg" do not.
    for (const char* e : kExtensions)
        if (path.endsWith(QLatin1StringView(e), Qt::CaseInsensitive)) return true;
    return false;
}

void ForEachSrcsetCandidate(QStringView s, const std::function<void(const SrcsetCandidate&)>& f) {
    forEachSrcsetCandidate(s, f);
}

void ForEachSrcsetCandidate(
    QByteArrayView s, const std::function<void(const SrcsetCandidateOf<QByteArrayView>&)>& f) {
    forEachSrcsetCandidate(s, f);
}

void ForEachCssUrl(QStringView css, const std::function<void(QStringView)>& f) {
    forEachCssUrl(css, f);
}

void ForEachCssUrl(QByteArrayView css, const std::function<void(QByteArrayView)>& f) {
    forEachCssUrl(css, f);
}

// Width candidates compete only with the best width, others only with the best density. A larger
// size wins, and an equal one wins only with a higher rank, so of two equal candidates the earlier
// stays.
bool CandidateChooser::wouldTake(int width, double density, int rank) const {
    return width > 0 ? beats(m_width, m_hasWidth, width, rank)
                     : beats(m_density, m_hasDensity, density, rank);
}

// Overwrites the best of its kind without comparing, so callers ask wouldTake first, as offer
// does.
void CandidateChooser::take(QString url, int width, double density, int rank, int tag) {
    Best& best = width > 0 ? m_width : m_density;
    (width > 0 ? m_hasWidth : m_hasDensity) = true;
    best.url = std::move(url);
    best.size = width > 0 ? width : density;
    best.rank = rank;
    best.tag = tag;
}
