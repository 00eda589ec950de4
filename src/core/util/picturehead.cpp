/*
 * Collects the byte ranges a caller fetches into pieces, hands them to the facts reader and picks
 * the range to fetch next. add extends the last piece when new bytes reach its end, or begins a
 * new piece past it; next chooses between the first range, a jump to skipTo and a growing range on
 * from the end, all capped by the bytes held.
 */
#include "util/picturehead.h"

#include <QVarLengthArray>
#include <algorithm>

qint64 PictureHead::end() const {
    return m_pieces.isEmpty() ? 0 : m_pieces.last().offset + m_pieces.last().bytes.size();
}

void PictureHead::add(qint64 offset, QByteArrayView bytes) {
    const qint64 room = kPictureFactsHeadLimit - m_held;
    if (room <= 0 || bytes.isEmpty()) return;
    if (m_pieces.isEmpty() || offset > end()) {
        m_pieces.append({offset, QByteArray()});
    } else {
        // Bytes overlapping what is held are cut off: with end 16384, offset 16000 and 1000 bytes,
        // known is 384 and the last 616 are appended.
        const qint64 known = end() - offset;
        if (known >= bytes.size()) return;
        bytes = bytes.sliced(known);
    }
    const QByteArrayView taken = bytes.first(qMin(bytes.size(), room));
    m_pieces.last().bytes.append(taken);
    m_held += taken.size();
}

PictureFacts PictureHead::facts(bool whole) const {
    QVarLengthArray<PicturePiece, 8> pieces;
    for (const Piece& p : m_pieces) pieces.append({p.offset, p.bytes});
    return ReadPictureFacts(std::span<const PicturePiece>(pieces.data(), size_t(pieces.size())),
                            whole);
}

qint64 PictureHead::readsOnAt(const PictureFacts& facts) const {
    return std::max(end(), facts.skipTo);
}

bool PictureHead::reachesEnd(const PictureFacts& facts, qint64 total) const {
    return total >= 0 && readsOnAt(facts) >= total;
}

PictureHead::Range PictureHead::next(const PictureFacts& facts, qint64 total) const {
    if (isEmpty()) return {0, kFirstRange};
    const qint64 room = kPictureFactsHeadLimit - m_held;
    if (facts.complete || room <= 0 || total < 0 || reachesEnd(facts, total)) return {};
    const qint64 at = readsOnAt(facts);
    // A gap of at most kJumpRange is read through rather than costing a separate request.
    if (at - end() > kJumpRange && jumps() < kMaxJumps) return {at, qMin(kJumpRange, room)};
    // After the first 16384-byte piece this asks 49152, so the piece grows to 65536, fourfold;
    // kJumpRange is the floor for a small piece begun by a jump.
    const qint64 grow = std::max<qint64>(3 * m_pieces.last().bytes.size(), kJumpRange);
    return {end(), qMin(grow, room)};
}
