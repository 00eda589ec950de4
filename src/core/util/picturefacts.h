#pragma once

#include <QByteArrayView>
#include <QString>
#include <span>

// Format and pixel size of a picture, read from its opening bytes without decoding it.

enum class PictureFormat {
    Unknown,
    Jpeg,
    Png,
    Apng,
    Gif,
    Webp,
    Avif,
    Heif,
    Bmp,
    Ico,
    Tiff,
    Svg,
    Other
};

struct PictureFacts {
    PictureFormat format = PictureFormat::Unknown;
    // Pixels as a viewer shows the picture (a JPEG or TIFF turned by its orientation tag has
    // width and height swapped); -1 while unknown. Reported as the file claims, however large.
    int width = -1;
    int height = -1;
    // A drawing that scales to any size (SVG); width and height are then its stated size, if any.
    bool vector = false;
    // True when more bytes would tell nothing more: the facts are final, whether or not a size
    // was found. False means "give me more of the file" (the answer may still be Unknown).
    bool complete = false;
    // While not complete: the offset at which the reader reads on when that lies past the
    // bytes it was given, because what comes first is the body of a chunk (PNG) or segment
    // (JPEG) it need not see; -1 when it reads on right after the last byte it was given.
    qint64 skipTo = -1;

    bool sizeKnown() const { return width >= 0 && height >= 0; }
};

// A reader never looks at more than this many bytes of a file: past them, the facts are final
// as they stand. A caller holding more than this many bytes may stop reading.
constexpr qsizetype kPictureFactsHeadLimit = 256 * 1024;

// Reads the facts from the first bytes of a picture file. `whole` says that head is the whole
// file, so a missing size is final rather than "need more"; only then is more than
// kPictureFactsHeadLimit looked at. Never allocates by a size the file claims; its work is
// bounded by the length of head.
PictureFacts ReadPictureFacts(QByteArrayView head, bool whole = false);

// Bytes of a picture file that start at offset.
struct PicturePiece {
    qint64 offset = 0;
    QByteArrayView bytes;
};

// The same from pieces of the file in rising order that do not overlap, the first at offset 0:
// the first bytes, and what follows each place a reader said it skips to (PictureHead gathers
// them). The bytes between the pieces are never looked at. `whole` says the file ends with the
// last piece or where the reader would read on; without it, more than kPictureFactsHeadLimit
// bytes of pieces make the facts final, as with one head.
PictureFacts ReadPictureFacts(std::span<const PicturePiece> pieces, bool whole = false);

// "jpeg", "png", "apng", "gif", "webp", "avif", "heif", "bmp", "ico", "tiff", "svg", "other";
// the empty text for Unknown.
QString PictureFormatName(PictureFormat format);
