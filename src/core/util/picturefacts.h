#pragma once

#include <QByteArrayView>
#include <QString>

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

    bool sizeKnown() const { return width >= 0 && height >= 0; }
};

// A reader never looks further than this into a file: past it, the facts are final as they
// stand. A caller holding more than this many bytes may stop reading.
constexpr qsizetype kPictureFactsHeadLimit = 256 * 1024;

// Reads the facts from the first bytes of a picture file. `whole` says that head is the whole
// file, so a missing size is final rather than "need more"; only then is more than
// kPictureFactsHeadLimit looked at. Never allocates by a size the file claims; its work is
// bounded by the length of head.
PictureFacts ReadPictureFacts(QByteArrayView head, bool whole = false);

// "jpeg", "png", "apng", "gif", "webp", "avif", "heif", "bmp", "ico", "tiff", "svg", "other";
// the empty text for Unknown.
QString PictureFormatName(PictureFormat format);
