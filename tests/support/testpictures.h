#pragma once

// Picture files made by hand for the transfer tests: the opening bytes of a format with a
// chosen size, padded with filler to any length (the readers under test look only at the
// header; nothing decodes the pictures).
#include <QByteArray>

namespace testpictures {

inline QByteArray be32(quint32 v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}

inline QByteArray filler(qsizetype n, int seed = 0) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = char((i * 131 + i / 7 + seed) & 0xFF);
    return b;
}

// A PNG of width x height, total bytes long (at least 45): header, then one IDAT of filler.
inline QByteArray png(int width, int height, qsizetype total = 64, int seed = 0) {
    QByteArray b = QByteArray("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(quint32(width)) +
                   be32(quint32(height)) + QByteArray("\x08\x02\0\0\0", 5) + be32(0);
    const qsizetype data = qMax<qsizetype>(0, total - b.size() - 12);
    return b + be32(quint32(data)) + "IDAT" + filler(data, seed) + be32(0);
}

// A GIF of width x height.
inline QByteArray gif(int width, int height) {
    const char size[4] = {char(width), char(width >> 8), char(height), char(height >> 8)};
    return QByteArray("GIF89a") + QByteArray(size, 4) + QByteArray("\0\0\0;", 4);
}

// A baseline JPEG of width x height whose frame header follows an application segment of
// about `before` bytes (several of at most 64 KB), then total - ... bytes of scan filler.
inline QByteArray jpeg(int width, int height, qsizetype before = 0, qsizetype total = 0) {
    QByteArray b("\xFF\xD8", 2);
    for (qsizetype left = before; left > 0; left -= 60000) {
        const qsizetype n = qMin<qsizetype>(left, 60000);
        b += QByteArray("\xFF\xE2", 2) + char((n + 2) >> 8) + char(n + 2) + filler(n);
    }
    b += QByteArray("\xFF\xC0\0\x11\x08", 5) + char(height >> 8) + char(height) + char(width >> 8) +
         char(width) + QByteArray("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    b += QByteArray("\xFF\xDA\0\x0C\x03\x01\0\x02\x11\x03\x11\0\x3F\0", 14);
    if (total > b.size() + 2) b += filler(total - b.size() - 2, 5).replace('\xFF', '\x00');
    return b + QByteArray("\xFF\xD9", 2);
}

// A PNG chunk; its check sum is left 0 (no reader under test looks at it).
inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(0);
}

// A PNG of width x height, total bytes long, with these chunks between its header and its data.
inline QByteArray pngWith(int width, int height, const QByteArray& chunks, qsizetype total = 64) {
    const QByteArray plain = png(width, height, total);
    return plain.left(33) + chunks + plain.mid(33);
}

// A JPEG application segment (marker 0xE0 + n) with this body; at most 65533 bytes.
inline QByteArray jpegSegment(int n, const QByteArray& body) {
    const int length = int(body.size()) + 2;
    return QByteArray("\xFF", 1) + char(0xE0 + n) + char(length >> 8) + char(length) + body;
}

// An EXIF segment (big-endian) with an orientation and a thumbnail of `thumbnail` bytes
// behind its first directory, as cameras write it.
inline QByteArray exifSegment(int orientation, qsizetype thumbnail) {
    const QByteArray tiff = QByteArray("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18) +
                            char(0) + char(orientation) + QByteArray(6, '\0');
    return jpegSegment(1, QByteArray("Exif\0\0", 6) + tiff + filler(thumbnail, 3));
}

// A JPEG like jpeg(width, height, 0, total) with these segments before its frame header.
inline QByteArray jpegWith(int width, int height, const QByteArray& segments, qsizetype total = 0) {
    return QByteArray("\xFF\xD8", 2) + segments + jpeg(width, height, 0, total).mid(2);
}

}  // namespace testpictures
