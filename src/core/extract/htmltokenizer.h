#pragma once

#include <QByteArrayView>

// What the tokenizer reports. Names and values are views into the page, as written (values
// still hold their character references); they stay valid while the page does.
class HtmlTokenSink {
public:
    virtual ~HtmlTokenSink() = default;
    // A start tag ("<img ...") or an end tag ("</picture>") begins.
    virtual void tagBegin(QByteArrayView name, bool endTag) = 0;
    // One attribute of the current tag; a value without "=" is empty.
    virtual void attribute(QByteArrayView name, QByteArrayView value) = 0;
    // The current tag ends: complete with its ">", or cut off by the end of the page (an HTML
    // parser drops such a tag).
    virtual void tagEnd(bool complete) = 0;
    // The text of a style element (CSS), right after its start tag.
    virtual void styleText(QByteArrayView css) = 0;
    // Runs after tokens 0, 32, 64, ... (a token: a tag, a comment, a declaration); false
    // stops the scan.
    virtual bool pause(qsizetype token) = 0;
    // The text between tags (character references not decoded), for sinks that ask for it.
    virtual bool wantsText() const { return false; }
    virtual void text(QByteArrayView) {}
};

// Reads a page as an HTML tokenizer does, byte by byte in any encoding that reads ASCII as
// ASCII: a tag ends at the first ">" outside a quoted attribute value; comments ("<!-- -->"),
// declarations ("<!DOCTYPE ...>", "<?...>", "<!...>"), CDATA sections and the text of
// script, style, textarea, title, xmp, iframe, noembed, noframes and plaintext hold no tags.
// noscript and template contents are read as markup. An unterminated construct runs to the
// end of the page. One pass, no memory beyond the page: linear in the page's length.
// Returns the number of tokens.
qsizetype TokenizeHtml(QByteArrayView page, HtmlTokenSink& sink);
