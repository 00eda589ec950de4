#include "extract/htmltokenizer.h"

#include <cstring>

#include "extract/htmlattributes.h"
#include "util/asciibytes.h"

namespace {

using Ascii::equalsNoCase;
using Ascii::isAlpha;
using Ascii::isSpace;
using Ascii::lower;

// Elements whose text holds no tags, up to their end tag.
enum class TextKind { Markup, Style, Raw, Plain };

TextKind textKindOf(QByteArrayView name) {
    if (name.size() < 3 || name.size() > 9) return TextKind::Markup;
    if (equalsNoCase(name, "style")) return TextKind::Style;
    static const char* const raw[] = {"script", "textarea", "title",   "xmp",
                                      "iframe", "noembed",  "noframes"};
    for (const char* r : raw)
        if (equalsNoCase(name, r)) return TextKind::Raw;
    if (equalsNoCase(name, "plaintext")) return TextKind::Plain;
    return TextKind::Markup;
}

class Tokenizer {
public:
    Tokenizer(QByteArrayView page, HtmlTokenSink& sink)
        : m_p(page.data()), m_n(page.size()), m_sink(sink), m_text(sink.wantsText()) {}

    qsizetype run() {
        qsizetype i = 0;
        while (i < m_n) {
            const auto* lt = static_cast<const char*>(
                std::memchr(m_p + i, '<', static_cast<size_t>(m_n - i)));
            if (!lt) break;
            if (m_text && lt - m_p > i) m_sink.text(QByteArrayView(m_p + i, lt - m_p - i));
            i = lt - m_p;
            const qsizetype next = token(i);
            if (next < 0) return m_tokens;  // stopped
            i = next;
        }
        if (m_text && i < m_n) m_sink.text(QByteArrayView(m_p + i, m_n - i));
        return m_tokens;
    }

private:
    // Counts a token and pauses every 32; false when the scan must stop.
    bool counted() {
        const qsizetype t = m_tokens++;
        return (t & 31) != 0 || m_sink.pause(t);
    }

    // The token at "<" (position i); returns where scanning goes on, -1 to stop.
    qsizetype token(qsizetype i) {
        const qsizetype a = i + 1;
        if (a >= m_n) return m_n;
        const char c = m_p[a];
        if (isAlpha(c)) return tag(a, false);
        if (c == '/') {
            if (a + 1 < m_n && isAlpha(m_p[a + 1])) return tag(a + 1, true);
            if (a + 1 < m_n && m_p[a + 1] == '>') return counted() ? a + 2 : -1;  // "</>"
            return bogusComment(a + 1);
        }
        if (c == '!') {
            if (startsWith(a + 1, "--")) return comment(a + 3);
            if (startsWith(a + 1, "[CDATA[")) return untilAfter(a + 8, "]]>");
            return bogusComment(a + 1);  // <!DOCTYPE ...> and other declarations
        }
        if (c == '?') return bogusComment(a + 1);
        return a;  // a "<" in the text
    }

    bool startsWith(qsizetype at, const char* s) const {
        const qsizetype k = static_cast<qsizetype>(std::strlen(s));
        return at + k <= m_n && std::memcmp(m_p + at, s, static_cast<size_t>(k)) == 0;
    }

    qsizetype bogusComment(qsizetype from) {
        const auto* gt = static_cast<const char*>(
            std::memchr(m_p + from, '>', static_cast<size_t>(m_n - from)));
        const qsizetype next = gt ? gt - m_p + 1 : m_n;
        return counted() ? next : -1;
    }

    qsizetype untilAfter(qsizetype from, const char* end) {
        const QByteArrayView rest(m_p + from, m_n - from);
        const qsizetype at = rest.indexOf(QByteArrayView(end));
        const qsizetype next = at < 0 ? m_n : from + at + static_cast<qsizetype>(std::strlen(end));
        return counted() ? next : -1;
    }

    // After "<!--": "<!-->" and "<!--->" end at once; otherwise at "-->" or "--!>".
    qsizetype comment(qsizetype from) {
        qsizetype next = m_n;
        if (startsWith(from, ">"))
            next = from + 1;
        else if (startsWith(from, "->"))
            next = from + 2;
        else {
            qsizetype at = from;
            for (;;) {
                const QByteArrayView rest(m_p + at, m_n - at);
                const qsizetype dd = rest.indexOf(QByteArrayView("--"));
                if (dd < 0) break;
                const qsizetype d = at + dd;
                if (startsWith(d + 2, ">")) {
                    next = d + 3;
                    break;
                }
                if (startsWith(d + 2, "!>")) {
                    next = d + 4;
                    break;
                }
                at = d + 1;
            }
        }
        return counted() ? next : -1;
    }

    // A tag whose name starts at position from.
    qsizetype tag(qsizetype from, bool endTag) {
        qsizetype p = from;
        while (p < m_n && !isSpace(m_p[p]) && m_p[p] != '/' && m_p[p] != '>') ++p;
        const QByteArrayView name(m_p + from, p - from);
        m_sink.tagBegin(name, endTag);
        const auto report = [this](QByteArrayView attrName, QByteArrayView value) {
            m_sink.attribute(attrName, value);
            return true;
        };
        const HtmlAttributesEnd attributes = ScanHtmlAttributes(QByteArrayView(m_p, m_n), p,
                                                                report);
        p = attributes.pos;
        const bool complete = attributes.complete;
        m_sink.tagEnd(complete);
        if (!counted()) return -1;
        if (!complete || endTag) return p;
        switch (textKindOf(name)) {
            case TextKind::Markup: return p;
            case TextKind::Plain: return m_n;
            case TextKind::Style:
            case TextKind::Raw: {
                const qsizetype end = equalsNoCase(name, "script") ? endOfScript(p)
                                                                   : endOfText(p, name);
                if (textKindOf(name) == TextKind::Style)
                    m_sink.styleText(QByteArrayView(m_p + p, end - p));
                return end;  // the end tag is read as a token of its own
            }
        }
        return p;
    }

    // True when "<" at position at opens the tag name (an end tag with endTag): the name in
    // any case, followed by a blank, "/", ">" or the end of the page.
    bool opensTag(qsizetype at, QByteArrayView name, bool endTag) const {
        const qsizetype from = at + (endTag ? 2 : 1);
        const qsizetype after = from + name.size();
        if (after > m_n || (endTag && m_p[at + 1] != '/')) return false;
        for (qsizetype k = 0; k < name.size(); ++k)
            if (lower(m_p[from + k]) != lower(name[k])) return false;
        return after == m_n || isSpace(m_p[after]) || m_p[after] == '/' || m_p[after] == '>';
    }

    // Where the text of the element name ends: at its end tag ("</name" followed by a blank,
    // "/" or ">", any case), or at the end of the page.
    qsizetype endOfText(qsizetype from, QByteArrayView name) const {
        qsizetype i = from;
        while (i < m_n) {
            const auto* lt = static_cast<const char*>(
                std::memchr(m_p + i, '<', static_cast<size_t>(m_n - i)));
            if (!lt) return m_n;
            const qsizetype at = lt - m_p;
            if (opensTag(at, name, true)) return at;
            i = at + 1;
        }
        return m_n;
    }

    // Where a script's text ends, as browsers read it: "<!--" escapes the text, and inside
    // the escape a "<script" opens a nested part in which "</script" does not end the
    // script but only the nested part; "-->" ends the escape.
    qsizetype endOfScript(qsizetype from) const {
        static constexpr QByteArrayView kScript("script");
        enum class State { Data, Escaped, DoubleEscaped } state = State::Data;
        qsizetype i = from;
        while (i < m_n) {
            const char c = m_p[i];
            if (c != '<' && c != '-') {
                ++i;
                continue;
            }
            if (state == State::Data) {
                if (startsWith(i, "<!--")) {
                    state = State::Escaped;
                    i += 2;  // its dashes may end the escape at once ("<!-->")
                } else if (c == '<' && opensTag(i, kScript, true)) {
                    return i;
                } else {
                    ++i;
                }
            } else if (startsWith(i, "-->")) {
                state = State::Data;
                i += 3;
            } else if (c == '<' && opensTag(i, kScript, true)) {
                if (state == State::Escaped) return i;
                state = State::Escaped;
                i += 8;
            } else if (state == State::Escaped && c == '<' && opensTag(i, kScript, false)) {
                state = State::DoubleEscaped;
                i += 7;
            } else {
                ++i;
            }
        }
        return m_n;
    }

    const char* m_p;
    qsizetype m_n;
    HtmlTokenSink& m_sink;
    const bool m_text;  // the sink reads the text between tags
    qsizetype m_tokens = 0;
};

}  // namespace

qsizetype TokenizeHtml(QByteArrayView page, HtmlTokenSink& sink) {
    return Tokenizer(page, sink).run();
}
