#pragma once

#include <QByteArrayView>
#include <cstring>

#include "util/asciibytes.h"

// Where the attributes of a tag end: the position after the tag's ">" (complete) or the end
// of the text (not complete).
struct HtmlAttributesEnd {
    qsizetype pos;
    bool complete;
};

// Reads the attributes of a tag from position pos of text (just after the tag's name) as an
// HTML tokenizer does, in any encoding that reads ASCII as ASCII: blanks and "/" between
// attributes are skipped; a name runs to a blank, "/", ">" or "=" (a leading "=" belongs to
// it); blanks may stand around "="; a value is quoted (with " or ', to the same quote, ">"
// included) or runs to a blank or ">"; an attribute without "=" has the empty value. The
// tag ends at the first ">" outside a quoted value, or at the end of the text (an unclosed
// quote runs to it). Calls onAttribute(name, value) for each attribute, as views into text;
// when it returns false, the reading stops there (the result is then not complete).
template <class OnAttribute>
HtmlAttributesEnd ScanHtmlAttributes(QByteArrayView text, qsizetype pos,
                                     OnAttribute&& onAttribute) {
    const char* const t = text.data();
    const qsizetype n = text.size();
    while (pos < n) {
        const char c = t[pos];
        if (Ascii::isSpace(c) || c == '/') {
            ++pos;
            continue;
        }
        if (c == '>') return {pos + 1, true};
        const qsizetype nameStart = pos++;
        while (pos < n && !Ascii::isSpace(t[pos]) && t[pos] != '/' && t[pos] != '>' &&
               t[pos] != '=')
            ++pos;
        const QByteArrayView name(t + nameStart, pos - nameStart);
        qsizetype q = pos;
        while (q < n && Ascii::isSpace(t[q])) ++q;
        QByteArrayView value;
        if (q < n && t[q] == '=') {
            ++q;
            while (q < n && Ascii::isSpace(t[q])) ++q;
            if (q < n && (t[q] == '"' || t[q] == '\'')) {
                const char quote = t[q++];
                const auto* e = static_cast<const char*>(
                    std::memchr(t + q, quote, static_cast<size_t>(n - q)));
                const qsizetype close = e ? e - t : n;
                value = QByteArrayView(t + q, close - q);
                pos = close < n ? close + 1 : n;
            } else {
                const qsizetype start = q;
                while (q < n && !Ascii::isSpace(t[q]) && t[q] != '>') ++q;
                value = QByteArrayView(t + start, q - start);
                pos = q;
            }
        }
        // Without "=" the blanks after the name are skipped by the loop.
        if (!onAttribute(name, value)) return {pos, false};
    }
    return {n, false};
}
