// The preview's AVIF decoder on any bytes: a picture within the limit or nothing, never a
// crash, and never a picture larger than the limit.
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <cstdlib>

#include "gui/avifdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                                     qsizetype(size));
    constexpr qint64 kLimit = qint64(2048) * 2048;
    const QImage image = DecodeAvif(bytes, kLimit);
    if (!image.isNull() && (image.width() <= 0 || image.height() <= 0 ||
                            qint64(image.width()) * image.height() > kLimit))
        std::abort();
    return 0;
}
