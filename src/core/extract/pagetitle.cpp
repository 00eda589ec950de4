/*
 * Finds the first <title> in a page's first 256 KiB by a byte search, decodes up to 16 KiB of its
 * raw text in the page's encoding, resolves character references and collapses blanks. The
 * session's list gets that title only when a naming pattern is set.
 */
#include "extract/pagetitle.h"

#include "extract/htmlentities.h"
#include "extract/pageencoding.h"
#include "session/session.h"

namespace {

constexpr qsizetype kSearchedBytes = 256 * 1024;
constexpr qsizetype kLongestRawTitle = 16 * 1024;
constexpr qsizetype kLongestTitle = 1000;

bool isTagEnd(char c) {
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Where "<name" starts a tag of that name (any case) at or after from; -1 when none.
qsizetype findTag(QByteArrayView text, QByteArrayView name, qsizetype from) {
    while (true) {
        const qsizetype lt = text.indexOf('<', from);
        // One byte after the name must exist to test the tag end, so a "<title" right at the end
        // of the window is not found.
        if (lt < 0 || lt + 1 + name.size() >= text.size()) return -1;
        if (qstrnicmp(text.data() + lt + 1, name.size(), name.data(), name.size()) == 0 &&
            isTagEnd(text[lt + 1 + name.size()]))
            return lt;
        from = lt + 1;
    }
}

}  // namespace

QString PageTitleOfHtml(QByteArrayView page, QByteArrayView contentType) {
    const QByteArrayView head = page.first(qMin(page.size(), kSearchedBytes));
    const qsizetype open = findTag(head, "title", 0);
    if (open < 0) return {};
    const qsizetype start = head.indexOf('>', open);
    if (start < 0) return {};
    qsizetype end = findTag(head, "/title", start + 1);
    // Without "</title" the title runs to the end of the searched window.
    if (end < 0) end = head.size();
    const QByteArrayView raw = head.sliced(start + 1, qMin(end - start - 1, kLongestRawTitle));
    const QString text = DecodeAttributeCharacterReferences(
        PageEncoding::detect(page, contentType).decode(raw));
    QString title = text.simplified();
    if (title.size() > kLongestTitle) {
        title.truncate(kLongestTitle);
        // Cutting at 1000 may split a surrogate pair, so a lone high half is dropped.
        if (title.back().isHighSurrogate()) title.chop(1);
    }
    return title;
}

void SetPageOfAppends(Session& session, const WebAddress& address, QByteArrayView page,
                      QByteArrayView contentType, bool outside) {
    session.urls().setPageOfAppends(
        address, session.NamePattern.isEmpty() ? QString() : PageTitleOfHtml(page, contentType),
        outside);
}
