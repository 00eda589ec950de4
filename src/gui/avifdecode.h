#pragma once

#include <QByteArray>
#include <QImage>

// Decodes an AVIF picture (its first frame) with libavif, for builds whose Qt reads no AVIF.
// A null image for anything it cannot read, for a picture of more than maxPixels pixels, and
// where the program was built without libavif.
QImage DecodeAvif(const QByteArray& bytes, qint64 maxPixels);
// Whether this build decodes AVIF itself.
bool AvifDecoderBuiltIn();
// The picture as AVIF (lossless colors as far as 4:4:4 keeps them, the encoder's fastest
// speed), for the screenshots and the tests; empty where libavif has no encoder or is missing.
QByteArray EncodeAvif(const QImage& picture);
