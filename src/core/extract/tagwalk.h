#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The split's tag slots without building the arrays: calls onTag(i, inner) for every piece i
// that holds a ">", where inner is the tag slot without its "<" and ">". yield(i) runs after
// pieces 0, 32, 64, ...; when it returns false the walk stops. Returns the number of pieces.
// One pass over the text: it looks at 16 bytes at a time for "<" and ">" where the processor
// allows, since pages hold a tag every few dozen bytes.
template <class OnTag, class Yield>
qsizetype ForEachHtmlTag(QByteArrayView html, OnTag&& onTag, Yield&& yield) {
    const char* const begin = html.data();
    const qsizetype n = html.size();
    if (n == 0) return 0;
    qsizetype piece = 0;  // number of the current piece
    qsizetype start = 0;  // where the current piece begins
    qsizetype gt = -1;    // its first ">", if seen
    // Handles a "<" (ends the piece) or a ">" at position pos; false stops the walk.
    auto event = [&](qsizetype pos, bool isLt) {
        if (!isLt) {
            if (gt < 0) gt = pos;
            return true;
        }
        if (gt >= 0) onTag(piece, QByteArrayView(begin + start, gt - start));
        if ((piece & 31) == 0 && !yield(piece)) return false;
        ++piece;
        start = pos + 1;
        gt = -1;
        return true;
    };
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i lt16 = _mm_set1_epi8('<');
    const __m128i gt16 = _mm_set1_epi8('>');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
        const auto ltMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt16)));
        unsigned gtMask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gt16)));
        // Only the first ">" of a piece matters; skip the rest quickly.
        if (gt >= 0 && ltMask == 0) continue;
        unsigned both = ltMask | gtMask;
        while (both) {
            const int bit = __builtin_ctz(both);
            both &= both - 1;
            if (!event(i + bit, (ltMask >> bit) & 1u)) return piece + 1;
        }
    }
#endif
    for (; i < n; ++i) {
        const char c = begin[i];
        if ((c == '<' || c == '>') && !event(i, c == '<')) return piece + 1;
    }
    // The last piece runs to the end of the text.
    if (gt >= 0) onTag(piece, QByteArrayView(begin + start, gt - start));
    if ((piece & 31) == 0 && !yield(piece)) return piece + 1;
    return piece + 1;
}
