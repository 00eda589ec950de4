#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstring>
#include <functional>

// Cuts an HTML text at every "<" into pieces; for each piece the tag slot holds "<", the
// piece up to its first ">" and ">" (empty when the piece has no ">"), and the text slot the
// piece between its first and second ">" (the whole piece when it has no ">").
// Mode 0 splits html into tags and texts, mode 1 joins them back into html. Any other mode
// is an internal fault: a message, then the program ends at once.
// yield, when given, runs after pieces 0, 32, 64, ... (the windows let events run there).
void SplitUnsplitHtmlString(QString& html, QStringList& tags, QStringList& texts, qint32 mode,
                            const std::function<void()>& yield = {});

// The split's tag slots without building the arrays: calls onTag(i, inner) for every piece i
// that holds a ">", where inner is the tag slot without its "<" and ">". yield(i) runs after
// pieces 0, 32, 64, ...; when it returns false the walk stops. Returns the number of pieces.
template <class OnTag, class Yield>
qsizetype ForEachHtmlTag(QByteArrayView html, OnTag&& onTag, Yield&& yield) {
    const char* p = html.data();
    const char* const end = p + html.size();
    if (p == end) return 0;
    qsizetype i = 0;
    for (;;) {
        const auto* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        const char* pieceEnd = lt ? lt : end;
        const auto* gt =
            static_cast<const char*>(std::memchr(p, '>', static_cast<size_t>(pieceEnd - p)));
        if (gt) onTag(i, QByteArrayView(p, gt - p));
        if ((i & 31) == 0 && !yield(i)) return i + 1;
        ++i;
        if (!lt) return i;
        p = lt + 1;
    }
}
