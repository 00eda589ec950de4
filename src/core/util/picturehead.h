#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include "util/picturefacts.h"

// The parts of a picture file gathered for its facts by a caller that asks for ranges of it
// (the picture probe): the first bytes, then on from there, or from where the reader skips to
// when the body of a chunk it need not see lies between (PictureFacts::skipTo). Holds at most
// kPictureFactsHeadLimit bytes, however far into the file they lie.
class PictureHead {
public:
    // The first range: most pictures tell their facts within it.
    static constexpr qint64 kFirstRange = 16 * 1024;
    // A jump asks for this much from where the reader skips to; a body no longer than this is
    // read through instead, together with what lies around it.
    static constexpr qint64 kJumpRange = 4 * 1024;
    // Jumps per file at most (each costs a request); past them the ranges follow on from the
    // bytes held, as without jumps, until the limit.
    static constexpr int kMaxJumps = 8;

    struct Range {
        qint64 first = 0;
        qint64 length = 0;  // 0: there is nothing more to ask for
    };

    // Takes bytes of the file that start at offset. What lies before the end of the bytes held
    // is passed over (held already, or not needed); bytes that start past that end begin a new
    // piece there, the answer to a jump. Past kPictureFactsHeadLimit bytes held, the rest is
    // dropped.
    void add(qint64 offset, QByteArrayView bytes);
    // The facts from the bytes held; whole: the file ends with them, or before the place the
    // reader would read on.
    PictureFacts facts(bool whole = false) const;
    // Where the reader reads on after these facts: the end of the bytes held, or the place it
    // skips to.
    qint64 readsOnAt(const PictureFacts& facts) const;
    // Whether a file of total bytes (-1: not known) has nothing more for the reader after these
    // facts: it ends within the bytes held, or before the place the reader skips to. The facts
    // are then read as those of the whole file.
    bool reachesEnd(const PictureFacts& facts, qint64 total) const;
    // The range to ask for next, after these facts, of a file of total bytes (-1: not known):
    // the first one while nothing is held; a jump when the reader skips more than kJumpRange
    // past the bytes held; else the next range on from them, three times as long as the last
    // piece (so it grows fourfold). Empty once the facts are complete, the limit is held, the
    // file has nothing more for the reader or its size is not known.
    Range next(const PictureFacts& facts, qint64 total) const;

    bool isEmpty() const { return m_pieces.isEmpty(); }
    // One past the last byte held.
    qint64 end() const;
    // Bytes held, in all pieces.
    qint64 held() const { return m_held; }
    // Pieces begun by a jump.
    int jumps() const { return int(m_pieces.size()) - 1; }

private:
    struct Piece {
        qint64 offset = 0;
        QByteArray bytes;
    };
    QList<Piece> m_pieces;
    qint64 m_held = 0;
};
