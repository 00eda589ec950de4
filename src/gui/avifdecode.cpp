#include "gui/avifdecode.h"

#include <limits>

#if defined(KRALLIX_HAVE_AVIF)
#include <avif/avif.h>
#include <memory>

namespace {
struct DecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
}  // namespace

QImage DecodeAvif(const QByteArray& bytes, qint64 maxPixels) {
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder) return {};
    decoder->maxThreads = 1;  // the preview decodes several pictures at once already
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    // Checked before any pixel is decoded, from the picture's own header.
    decoder->imageSizeLimit = uint32_t(
        qBound<qint64>(1, maxPixels, std::numeric_limits<uint32_t>::max()));
    decoder->imageCountLimit = 1;  // an image sequence: its first frame only
    if (avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const uint8_t*>(bytes.constData()),
                               size_t(bytes.size())) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK)
        return {};
    const avifImage* picture = decoder->image;
    if (!picture || picture->width == 0 || picture->height == 0 ||
        qint64(picture->width) * picture->height > maxPixels ||
        picture->width > uint32_t(std::numeric_limits<int>::max() / 4) ||
        picture->height > uint32_t(std::numeric_limits<int>::max()))
        return {};
    QImage image(int(picture->width), int(picture->height), QImage::Format_ARGB32);
    if (image.isNull()) return {};
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, picture);
    // QImage's ARGB32 is B, G, R, A in memory on little-endian machines.
    rgb.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? AVIF_RGB_FORMAT_BGRA
                                                               : AVIF_RGB_FORMAT_ARGB;
    rgb.depth = 8;
    rgb.pixels = image.bits();
    rgb.rowBytes = uint32_t(image.bytesPerLine());
    if (avifImageYUVToRGB(picture, &rgb) != AVIF_RESULT_OK) return {};
    return image;
}

bool AvifDecoderBuiltIn() { return true; }

QByteArray EncodeAvif(const QImage& picture) {
    const QImage source = picture.convertToFormat(QImage::Format_ARGB32);
    if (source.isNull()) return {};
    avifImage* image = avifImageCreate(uint32_t(source.width()), uint32_t(source.height()), 8,
                                       AVIF_PIXEL_FORMAT_YUV444);
    if (!image) return {};
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? AVIF_RGB_FORMAT_BGRA
                                                               : AVIF_RGB_FORMAT_ARGB;
    rgb.depth = 8;
    rgb.pixels = const_cast<uint8_t*>(source.constBits());  // read only
    rgb.rowBytes = uint32_t(source.bytesPerLine());
    QByteArray bytes;
    if (avifImageRGBToYUV(image, &rgb) == AVIF_RESULT_OK) {
        if (avifEncoder* encoder = avifEncoderCreate()) {
            encoder->speed = AVIF_SPEED_FASTEST;
            encoder->maxThreads = 1;  // the same bytes in every run
            avifRWData out = AVIF_DATA_EMPTY;
            if (avifEncoderWrite(encoder, image, &out) == AVIF_RESULT_OK)
                bytes = QByteArray(reinterpret_cast<const char*>(out.data), qsizetype(out.size));
            avifRWDataFree(&out);
            avifEncoderDestroy(encoder);
        }
    }
    avifImageDestroy(image);
    return bytes;
}

#else

QImage DecodeAvif(const QByteArray&, qint64) { return {}; }

bool AvifDecoderBuiltIn() { return false; }

QByteArray EncodeAvif(const QImage&) { return {}; }

#endif
