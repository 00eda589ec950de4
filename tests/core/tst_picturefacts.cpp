/*
 * Checks how format and pixel size are read from a file's first bytes with ReadPictureFacts, and
 * how PictureHead fetches those bytes range by range. Real pictures come from ImageMagick's
 * convert, and ImageMagick's identify provides the expected size; those rows are skipped when the
 * tools are absent. Hand-made byte strings cover truncated, hostile and SVG inputs. Built files
 * check how many ranges and bytes a ranged read costs and where skipTo points. The helpers at the
 * top write big- and little-endian integers, checksummed PNG chunks and EXIF orientation segments.
 */
#include <QtTest>
#include <QProcess>
#include <QStandardPaths>

#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/picturefacts.h"
#include "util/picturehead.h"

namespace {

// Returns the first of the names found on the executable search path, in the order given, or an
// empty string when none is found.
QString tool(const QStringList& names) {
    for (const QString& n : names) {
        const QString path = QStandardPaths::findExecutable(n);
        if (!path.isEmpty()) return path;
    }
    return QString();
}

// Tries the versioned ImageMagick 6 name first, then magick, then plain convert.
QString convertTool() { return tool({"convert-im6.q16", "magick", "convert"}); }
QString identifyTool() { return tool({"identify-im6.q16", "identify"}); }

QByteArray bytesOf(std::initializer_list<char> list) {
    return QByteArray(list.begin(), qsizetype(list.size()));
}
// Most significant byte first: be16(0x1234) gives 12 34, while le16 gives 34 12. The 32-bit
// helpers join two 16-bit halves in the matching order.
QByteArray be16(quint16 v) { return bytesOf({char(v >> 8), char(v)}); }
QByteArray be32(quint32 v) { return be16(quint16(v >> 16)) + be16(quint16(v)); }
QByteArray le16(quint16 v) { return bytesOf({char(v), char(v >> 8)}); }
QByteArray le32(quint32 v) { return le16(quint16(v)) + le16(quint16(v >> 16)); }

// Bitwise CRC-32 with the reflected polynomial, all-ones start and final inversion, the checksum
// PNG puts after every chunk.
quint32 crc32(const QByteArray& data) {
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= quint8(ch);
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for set bits, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The length field counts only the data, while the CRC covers type and data. An empty chunk is
// therefore 12 bytes: zero length, type and CRC.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray body = QByteArray(type) + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// A moving PNG: the animation control chunk right after the header.
QByteArray withAnimationControl(const QByteArray& png) {
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC),
    // so acTL lands directly after the header. Its data gives one frame and zero plays.
    return png.left(33) + pngChunk("acTL", be32(1) + be32(0)) + png.mid(33);
}

// An EXIF segment holding only an orientation, placed after the JFIF segment.
QByteArray withOrientation(const QByteArray& jpeg, int orientation, bool littleEndian) {
    const auto u16 = littleEndian ? le16 : be16;
    const auto u32 = littleEndian ? le32 : be32;
    // TIFF header with the first directory at offset 8. The directory has one entry: tag 0x0112,
    // type 3 (short), count 1, the value padded to four bytes, then a zero next-directory offset.
    QByteArray tiff = QByteArray(littleEndian ? "II" : "MM") + u16(42) + u32(8) + u16(1) +
                      u16(0x0112) + u16(3) + u32(1) + u16(quint16(orientation)) + u16(0) + u32(0);
    const QByteArray data = QByteArray("Exif\0\0", 6) + tiff;
    // APP1 marker followed by a length that counts its own two bytes and the data, but not the
    // marker.
    const QByteArray segment = QByteArray("\xFF\xE1", 2) + be16(quint16(data.size() + 2)) + data;
    int at = 2;
    // When an APP0 segment follows the start marker, at moves past it: 2 marker bytes plus 2
    // segment-marker bytes plus the segment's length, e.g. 4 + 16 = 20 for a 16-byte JFIF length.
    // Otherwise the segment goes right after the start marker.
    if (quint8(jpeg[2]) == 0xFF && quint8(jpeg[3]) == 0xE0)
        at = 4 + (quint8(jpeg[4]) << 8 | quint8(jpeg[5]));
    return jpeg.left(at) + segment + jpeg.mid(at);
}

// What the tool itself reads: the largest of an icon's pictures, a turned picture as shown.
QSize identifySize(const QString& path) {
    QProcess p;
    p.start(identifyTool(), {"-format", "%w %h %[orientation]\n", path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return QSize();
    QSize best;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3) continue;
        QSize s(f[0].toInt(), f[1].toInt());
        if (f[2] == "LeftTop" || f[2] == "RightTop" || f[2] == "RightBottom" ||
            f[2] == "LeftBottom")
            s.transpose();
        if (!best.isValid() || s.width() * s.height() > best.width() * best.height()) best = s;
    }
    return best;
}

// What a reader that may ask for any range of the file gathers, as the probe does of a server:
// the facts once final, the ranges asked for, the bytes they brought and the most bytes held.
struct Gathered {
    PictureFacts facts;
    int requests = 0;
    // Sum of the bytes actually served, which the data rows bound with maxReceived.
    qint64 received = 0;
    // Largest number of bytes PictureHead kept at any time, which must stay within
    // kPictureFactsHeadLimit.
    qint64 held = 0;
};

// Serves whatever range PictureHead asks for, slicing it from the file, until next returns a zero
// length. The facts are refreshed after each piece and fed into the next request.
Gathered gatherByRanges(const QByteArray& file) {
    Gathered g;
    PictureHead head;
    for (PictureHead::Range r = head.next(g.facts, file.size()); r.length > 0;
         r = head.next(g.facts, file.size())) {
        const QByteArray answer = file.mid(r.first, r.length);
        if (answer.isEmpty()) break;  // an empty file: no range to serve
        ++g.requests;
        g.received += answer.size();
        head.add(r.first, answer);
        g.facts = head.facts();
        g.held = qMax(g.held, head.held());
    }
    // When the ranges stop without final facts, the facts are read once more with reachesEnd's
    // answer for this file size as the argument.
    if (!g.facts.complete) g.facts = head.facts(head.reachesEnd(g.facts, file.size()));
    return g;
}

// A minimal SVG root with the given attributes and one rectangle; before allows a BOM, prologue,
// comment or doctype in front.
QByteArray svg(const char* rootAttributes, const char* before = "") {
    return QByteArray(before) + "<svg xmlns=\"http://www.w3.org/2000/svg\" " + rootAttributes +
           "><rect width=\"4\" height=\"4\"/></svg>\n";
}

}  // namespace

// Lets PictureFormat be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(PictureFormat)

class TestPictureFacts : public QObject {
    Q_OBJECT
private slots:
    // Pictures written by ImageMagick; their size against ImageMagick's own reading. Every
    // prefix of the file either asks for more or tells the truth, and the size is known by the
    // byte the format puts it in (sizeBy; 0: within the first 4 KB, -1: anywhere).
    void toolPictures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("change");
        QTest::addColumn<PictureFormat>("format");
        QTest::addColumn<int>("sizeBy");
        const QStringList wide{"-size", "91x53", "gradient:red-blue"};
        // A fixed seed makes the plasma picture the same on every run.
        const QStringList tall{"-size", "40x110", "plasma:fractal", "-seed", "3"};
        auto row = [](const char* name, QStringList args, const char* file, PictureFormat f,
                      int sizeBy, const char* change = "") {
            QTest::newRow(name) << args << QString(file) << QString(change) << f << sizeBy;
        };
        row("jpeg", wide, "a.jpg", PictureFormat::Jpeg, 0);
        row("jpeg progressive", wide + QStringList{"-interlace", "Plane"}, "a.jpg",
            PictureFormat::Jpeg, 0);
        row("jpeg grey", tall + QStringList{"-colorspace", "Gray"}, "a.jpg", PictureFormat::Jpeg,
            0);
        // Orientations 1 to 8; odd ones are written little-endian and even ones big-endian, so
        // both EXIF byte orders are covered. The change string looks like "exif-le-3".
        for (int o = 1; o <= 8; ++o) {
            const QByteArray name = "jpeg orientation " + QByteArray::number(o);
            const QByteArray change = (o % 2 ? "exif-le-" : "exif-be-") + QByteArray::number(o);
            row(name.constData(), wide, "a.jpg", PictureFormat::Jpeg, 0, change.constData());
        }
        // 24 bytes: 8 signature, 4 length, 4 type, then 4 for width and 4 for height.
        row("png", wide, "a.png", PictureFormat::Png, 24);
        row("png palette", tall + QStringList{"-colors", "16"}, "PNG8:a.png", PictureFormat::Png,
            24);
        row("png 16 bit", wide + QStringList{"-depth", "16"}, "PNG48:a.png", PictureFormat::Png,
            24);
        row("apng", tall, "a.png", PictureFormat::Apng, 24, "actl");
        // 10 bytes: the 6-byte signature, then 2 for width and 2 for height.
        row("gif", tall, "a.gif", PictureFormat::Gif, 10);
        // 30 bytes: the 12-byte RIFF header, the 8-byte chunk header, 3 frame-tag bytes, 3
        // start-code bytes and 4 bytes of dimensions.
        row("webp lossy", wide, "a.webp", PictureFormat::Webp, 30);
        // 25 bytes: RIFF and chunk headers (20), one signature byte and 4 bytes that pack both
        // dimensions.
        row("webp lossless", tall + QStringList{"-define", "webp:lossless=true"}, "a.webp",
            PictureFormat::Webp, 25);
        row("webp extended",
            wide + QStringList{"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"},
            "a.webp", PictureFormat::Webp, 30);
        row("avif", wide, "a.avif", PictureFormat::Avif, 0);
        row("heif", tall, "a.heic", PictureFormat::Heif, 0);
        // 26 bytes: the 14-byte file header, the 4-byte header size and 4 bytes each for width and
        // height. The OS/2 header's 2-byte fields end sooner still.
        row("bmp os2", tall, "BMP2:a.bmp", PictureFormat::Bmp, 26);
        row("bmp v3", wide, "BMP3:a.bmp", PictureFormat::Bmp, 26);
        row("bmp v5", wide + QStringList{"-alpha", "set"}, "BMP:a.bmp", PictureFormat::Bmp, 26);
        // The 6-byte icon header plus three 16-byte directory entries, because the largest picture
        // may be described by any entry.
        row("ico", wide + QStringList{"-define", "icon:auto-resize=16,48,32"}, "a.ico",
            PictureFormat::Ico, 6 + 3 * 16);
        // -1: a TIFF's directory offset may point anywhere in the file, so no byte bound is
        // checked.
        row("tiff", wide, "a.tif", PictureFormat::Tiff, -1);
        row("tiff big endian", tall + QStringList{"-endian", "MSB"}, "a.tif", PictureFormat::Tiff,
            -1);
        row("tiff 64", tall, "TIFF64:a.tif", PictureFormat::Tiff, -1);
        row("tiff turned", wide + QStringList{"-orient", "RightTop"}, "a.tif", PictureFormat::Tiff,
            -1);
        row("tiff mirrored", wide + QStringList{"-orient", "TopRight"}, "a.tif",
            PictureFormat::Tiff, -1);
    }
    void toolPictures() {
        QFETCH(QStringList, args);
        QFETCH(QString, file);
        QFETCH(QString, change);
        QFETCH(PictureFormat, format);
        QFETCH(int, sizeBy);
        if (convertTool().isEmpty() || identifyTool().isEmpty()) QSKIP("ImageMagick is missing");
        QTemporaryDir dir;
        // A name like "PNG48:a.png" selects ImageMagick's writer. The file on disk is named by the
        // part after the colon, and the prefix is put back in front of the target path for
        // convert.
        const QString target = dir.filePath(file.section(':', -1));
        QProcess convert;
        convert.start(convertTool(),
                      args + QStringList{file.contains(':') ? file.section(':', 0, 0) + ':' + target
                                                            : target});
        QVERIFY(convert.waitForFinished(60000));
        // A build without a writer for this format skips the row instead of failing it.
        if (convert.exitCode() != 0)
            QSKIP(qPrintable("ImageMagick cannot write " + file + convert.readAllStandardError()));
        QByteArray bytes = readFileBytes(target);
        if (change == "actl") bytes = withAnimationControl(bytes);
        if (change.startsWith("exif"))
            bytes = withOrientation(bytes, change.section('-', 2).toInt(),
                                    change.section('-', 1, 1) == "le");
        // Written back so identify measures the changed bytes, including the added orientation or
        // animation chunk.
        QVERIFY(writeFileBytes(target, bytes));
        const QSize expected = identifySize(target);
        QVERIFY(expected.isValid());

        const PictureFacts whole = ReadPictureFacts(bytes, true);
        QCOMPARE(whole.format, format);
        QCOMPARE(QSize(whole.width, whole.height), expected);
        QVERIFY(whole.complete);

        int sizeKnownAt = -1;
        // Every prefix length from 0 up, each read as not the whole file. A size, once known, must
        // already be right, and the first complete reading ends the loop.
        for (int n = 0; n <= bytes.size(); ++n) {
            const PictureFacts f = ReadPictureFacts(QByteArrayView(bytes).first(n));
            if (f.sizeKnown()) {
                QCOMPARE(QSize(f.width, f.height), expected);
                if (sizeKnownAt < 0) sizeKnownAt = n;
            }
            // A moving PNG reads as a still one until its animation chunk is seen.
            if (f.format != PictureFormat::Unknown && f.format != format)
                QCOMPARE(f.format, format == PictureFormat::Apng ? PictureFormat::Png : format);
            if (f.complete) {
                QCOMPARE(f.format, format);
                QCOMPARE(QSize(f.width, f.height), expected);
                break;
            }
        }
        // The size must become known at some prefix. A positive sizeBy bounds the first such
        // length exactly, and 0 bounds it by 4096.
        QVERIFY(sizeKnownAt >= 0);
        if (sizeBy > 0) QVERIFY2(sizeKnownAt <= sizeBy, qPrintable(QString::number(sizeKnownAt)));
        if (sizeBy == 0) QVERIFY2(sizeKnownAt <= 4096, qPrintable(QString::number(sizeKnownAt)));
    }

    // Written by hand: SVG, truncated and hostile headers. Claimed sizes are reported as they
    // stand; anything that cannot be read is unknown, and final once the head says so.
    void handMade_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<PictureFormat>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("vector");
        // -1 by -1 is how an unknown size shows when width and height are put into a QSize.
        const QSize none(-1, -1);
        const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) +
                               pngChunk("IHDR", be32(100000) + be32(100000) +
                                                    QByteArray("\x08\x02\0\0\0", 5));
        // A frame whose height is left to the scan, as the row name says: the format is known, the
        // size is not, and the reading is final.
        const QByteArray jpegDnl("\xFF\xD8\xFF\xC0\0\x0B\x08\0\0\0\x40\x01\x01\x11\0", 15);
        // A 20-byte ftyp box with brand avif, minor version 0 and one compatible brand.
        const QByteArray ftyp = be32(20) + "ftypavif" + be32(0) + "mif1";
        // A property box that claims fewer bytes than its own header: the walk must stop,
        // not go round.
        const QByteArray loopMeta = be32(8 + 4 + 8 + 8 + 8) + "meta" + be32(0) + be32(24) + "iprp" +
                                    be32(16) + "ipco" + be32(4) + "ispe";
        // Declares 65535 icon entries, followed by as many zero bytes as the head limit. The
        // reading is final with no size.
        const QByteArray hugeIco = QByteArray("\0\0\1\0\xFF\xFF", 6) +
                                   QByteArray(kPictureFactsHeadLimit, '\0');
        // One entry says 32 wide and 16 high, while its data size and offset both claim 0x40000000
        // bytes. The size comes from the entry alone.
        const QByteArray bigEntryIco = QByteArray("\0\0\1\0\1\0", 6) +
                                       QByteArray("\x20\x10\0\0\1\0\x20\0", 8) + le32(0x40000000) +
                                       le32(0x40000000);
        // The first directory offset lies near 4 GiB. Read as a head, it may still lie ahead, so
        // the reading is not final; read as the whole file, it is past the end, so it is.
        const QByteArray farTiff = QByteArray("II*\0", 4) + le32(0xFFFFFFF0u);
        // Big-endian TIFF whose directory at offset 8 claims 65535 entries, padded with zeros up
        // to the head limit.
        const QByteArray longDirTiff = QByteArray("MM\0*", 4) + be32(8) + be16(0xFFFF);
        auto row = [](const char* name, const QByteArray& b, bool whole, PictureFormat f, QSize s,
                      bool complete, bool vector = false) {
            QTest::newRow(name) << b << whole << f << s << complete << vector;
        };
        // No bytes: not final while more may come, but final when these are the whole file.
        row("empty", {}, false, PictureFormat::Unknown, none, false);
        row("empty file", {}, true, PictureFormat::Unknown, none, true);
        row("html page", "<!DOCTYPE html><html><body>Nicht gefunden", false, PictureFormat::Unknown,
            none, true);
        row("text", "Not found", false, PictureFormat::Unknown, none, true);
        row("png claims 100000 square", png, false, PictureFormat::Png, QSize(100000, 100000),
            false);
        // 23 bytes end inside the IHDR data, before both dimensions are complete.
        row("png header cut", png.left(23), false, PictureFormat::Png, none, false);
        row("png header cut, whole file", png.left(23), true, PictureFormat::Png, none, true);
        row("png without header",
            QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IDAT", "xxxxxxxxxxxx"), false,
            PictureFormat::Png, none, true);
        row("jpeg height in scan", jpegDnl, false, PictureFormat::Jpeg, none, true);
        row("jpeg scan before frame", QByteArray("\xFF\xD8\xFF\xDA\0\x02", 6), false,
            PictureFormat::Jpeg, none, true);
        row("jpeg segment past head",
            QByteArray("\xFF\xD8\xFF\xE1\xFF\xF0"
                       "Exif",
                       10),
            false, PictureFormat::Jpeg, none, false);
        row("jpeg EXIF cut before its TIFF header",
            QByteArray("\xFF\xD8\xFF\xE1\0\x10"
                       "Exif\0\0",
                       12),
            false, PictureFormat::Jpeg, none, false);
        // The width is present, but the bytes stop after the first byte of the height.
        row("gif cut", QByteArray("GIF89a\x10\0\x20", 9), false, PictureFormat::Gif, none, false);
        row("webp extended 16384 square",
            QByteArray("RIFF\0\0\0\0WEBPVP8X\x0A\0\0\0\x10\0\0\0", 24) +
                QByteArray("\xFF\x3F\0\xFF\x3F\0", 6),
            false, PictureFormat::Webp, QSize(16384, 16384), true);
        row("webp unknown chunk", QByteArray("RIFF\0\0\0\0WEBPXXXX", 16), false,
            PictureFormat::Webp, none, true);
        row("riff not webp", QByteArray("RIFF\0\0\0\0WAVEfmt ", 16), false, PictureFormat::Unknown,
            none, true);
        row("bmp top down",
            QByteArray("BM", 2) + QByteArray(12, '\0') + le32(40) + le32(7) + le32(quint32(-9)),
            false, PictureFormat::Bmp, QSize(7, 9), true);
        row("avif box loop", ftyp + loopMeta, false, PictureFormat::Avif, none, true);
        row("avif meta past head", ftyp + be32(0x7FFFFFF0) + "meta", false, PictureFormat::Avif,
            none, false);
        row("mp4 film", be32(20) + "ftypisom" + be32(0) + "mp41", false, PictureFormat::Unknown,
            none, true);
        row("ico 65535 entries", hugeIco, false, PictureFormat::Ico, none, true);
        row("ico entry of 1 GB", bigEntryIco, false, PictureFormat::Ico, QSize(32, 16), true);
        row("tiff directory past head", farTiff, false, PictureFormat::Tiff, none, false);
        row("tiff directory past end", farTiff, true, PictureFormat::Tiff, none, true);
        row("tiff 65535 entries", longDirTiff + QByteArray(kPictureFactsHeadLimit, '\0'), false,
            PictureFormat::Tiff, none, true);
        // After the signature and version come six reserved bytes and a two-byte channel count
        // (the 8 zeros), then height 30 and width 40, so the size reads 40 by 30.
        row("psd", QByteArray("8BPS\0\1", 6) + QByteArray(8, '\0') + be32(30) + be32(40), false,
            PictureFormat::Other, QSize(40, 30), true);
        row("svg size", svg("width=\"120\" height='80px'"), false, PictureFormat::Svg,
            QSize(120, 80), true, true);
        row("svg view box",
            svg("viewBox=\"0 0 64,32\"",
                "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
                "<!-- <svg width='1'> -->\n"),
            false, PictureFormat::Svg, QSize(64, 32), true, true);
        // Only the width is given, so the height follows the viewBox ratio: 120 × 30 / 60 = 60.
        row("svg one side", svg("width=\"120\" viewBox=\"0 0 60 30\""), false, PictureFormat::Svg,
            QSize(120, 60), true, true);
        // At 96 pixels per inch, 1in is 96 and 72pt is 96 (a point is 1/72 inch).
        row("svg units", svg("width=\"1in\" height=\"72pt\""), false, PictureFormat::Svg,
            QSize(96, 96), true, true);
        row("svg relative size",
            svg("width=\"100%\" height=\"100%\"", "<!DOCTYPE svg [ <!ENTITY x \"<svg>\"> ]>"),
            false, PictureFormat::Svg, none, true, true);
        row("svg prefixed",
            "<s:svg xmlns:s=\"http://www.w3.org/2000/svg\" width=\"5\" "
            "height=\"6\"/>",
            false, PictureFormat::Svg, QSize(5, 6), true, true);
        row("svg tag cut", "<svg width=\"5\" hei", false, PictureFormat::Svg, none, false, false);
    }
    void handMade() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, whole);
        QFETCH(PictureFormat, format);
        QFETCH(QSize, size);
        QFETCH(bool, complete);
        QFETCH(bool, vector);
        const PictureFacts f = ReadPictureFacts(bytes, whole);
        QCOMPARE(f.format, format);
        QCOMPARE(QSize(f.width, f.height), size);
        QCOMPARE(f.complete, complete);
        QCOMPARE(f.vector, vector);
    }

    // Read by ranges, a file gives the facts the whole file gives; a chunk's or segment's body
    // larger than a jump's range is jumped over, smaller ones are read through, and after
    // kMaxJumps jumps the ranges follow on as without them. requests and maxReceived: what
    // the ranges cost (-1: not bounded).
    void gatheredByRanges_data() {
        namespace tp = testpictures;
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("requests");
        QTest::addColumn<qint64>("maxReceived");
        // A 4 MiB text chunk, far past the head limit; only a jump can get past it cheaply.
        const QByteArray text4mb = tp::pngChunk("tEXt", tp::filler(4 << 20));
        const QByteArray actl = tp::pngChunk("acTL", be32(1) + be32(0));
        QByteArray smallChunks;
        // Thirty 3000-byte text chunks with differing fillers, each small enough to be read
        // through rather than jumped.
        for (int i = 0; i < 30; ++i) smallChunks += tp::pngChunk("tEXt", tp::filler(3000, i));
        const QByteArray segment = tp::jpegSegment(2, tp::filler(60000));
        QByteArray tenSegments;
        for (int i = 0; i < 10; ++i) tenSegments += segment;
        // The first directory lies 20000 bytes into a segment of 60000, behind the thumbnail.
        const QByteArray lateDirectory = tp::jpegSegment(
            1, QByteArray("Exif\0\0MM\0*", 10) + be32(20000) + tp::filler(20000 - 8) + be16(1) +
                   be16(0x0112) + be16(3) + be32(1) + be16(8) + be16(0) + be32(0) +
                   tp::filler(60000 - 20000 - 18));
        auto row = [](const char* name, const QByteArray& file, int requests, qint64 received) {
            QTest::newRow(name) << file << requests << received;
        };
        row("empty", {}, 0, 0);
        row("gif", tp::gif(3, 4), 1, 64);
        // The whole picture fits in the first range, so one request of at most kFirstRange bytes
        // settles it.
        row("png", tp::png(64, 48, 100000), 1, PictureHead::kFirstRange);
        row("png, 4 MB of text before its data", tp::pngWith(64, 48, text4mb, 30000), 2, 20 * 1024);
        row("apng, 4 MB of text before its animation", tp::pngWith(64, 48, text4mb + actl, 30000),
            2, 20 * 1024);
        // Cut 50000 bytes into the text chunk: the first range already reaches the file's end, so
        // no second request is made.
        row("png, 4 MB of text and the file ends in it", tp::pngWith(64, 48, text4mb).left(50000),
            1, PictureHead::kFirstRange);
        row("png, text chunks of 3000 bytes read through", tp::pngWith(64, 48, smallChunks, 1000),
            3, -1);
        row("jpeg, EXIF with thumbnail, XMP and profile before its frame",
            tp::jpegWith(30, 20,
                         tp::exifSegment(8, 60000) + tp::jpegSegment(1, tp::filler(60000)) +
                             segment + segment + segment),
            6, 40 * 1024);
        row("jpeg, EXIF directory behind its thumbnail",
            tp::jpegWith(30, 20, lateDirectory + segment), 3, 68 * 1024);
        // Ten segments of 60 KB: once the jumps are used up, the remaining ranges follow on one
        // after another, for twelve requests in all.
        row("jpeg, more segments of 60 KB than jumps", tp::jpegWith(30, 20, tenSegments), 12, -1);
    }
    void gatheredByRanges() {
        QFETCH(QByteArray, file);
        QFETCH(int, requests);
        QFETCH(qint64, maxReceived);
        const PictureFacts whole = ReadPictureFacts(file, true);
        const Gathered g = gatherByRanges(file);
        // A ranged read must reach the same format and size as reading the whole file at once, and
        // must end final.
        QCOMPARE(g.facts.format, whole.format);
        QCOMPARE(QSize(g.facts.width, g.facts.height), QSize(whole.width, whole.height));
        QVERIFY(g.facts.complete);
        QCOMPARE(g.requests, requests);
        if (maxReceived >= 0)
            QVERIFY2(g.received <= maxReceived, qPrintable(QString::number(g.received)));
        QVERIFY(g.held <= kPictureFactsHeadLimit);
    }

    // Where a reader skips to: past a chunk's or segment's body that lies beyond the bytes at
    // hand, and nowhere while the body is at hand or the facts are final. The facts are those
    // of the same bytes read without jumps.
    void skipsTo_data() {
        namespace tp = testpictures;
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("skipTo");
        const QByteArray png = tp::pngWith(64, 48, tp::pngChunk("tEXt", tp::filler(100000)));
        const QByteArray jpeg = tp::jpegWith(
            30, 20, tp::exifSegment(3, 30000) + tp::jpegSegment(2, tp::filler(50000)));
        // The EXIF segment takes 30036 bytes from 2, the profile's 50004 from 30038.
        QTest::newRow("png text beyond the head") << png.left(4096) << qint64(33 + 12 + 100000);
        // 40 bytes hold only part of the text chunk's 8-byte length and type, so its size is
        // unknown and no jump is offered.
        QTest::newRow("png text header cut") << png.left(40) << qint64(-1);
        QTest::newRow("png whole") << png << qint64(-1);
        // The head already fills kPictureFactsHeadLimit, and no jump is offered.
        QTest::newRow("png at the limit")
            << tp::pngWith(64, 48, tp::pngChunk("tEXt", tp::filler(1 << 20)))
                   .left(kPictureFactsHeadLimit)
            << qint64(-1);
        // The segment after the EXIF segment begins at 2 + 30036 = 30038.
        QTest::newRow("jpeg EXIF beyond the head") << jpeg.left(4096) << qint64(30038);
        QTest::newRow("jpeg EXIF directory cut") << jpeg.left(30) << qint64(-1);
        // 30100 bytes hold the whole EXIF segment but only the start of the profile, so the jump
        // goes to 30038 + 50004 = 80042.
        QTest::newRow("jpeg profile beyond the head") << jpeg.left(30100) << qint64(80042);
        QTest::newRow("jpeg whole") << jpeg << qint64(-1);
    }
    void skipsTo() {
        QFETCH(QByteArray, head);
        QFETCH(qint64, skipTo);
        const PictureFacts f = ReadPictureFacts(head);
        QCOMPARE(f.skipTo, skipTo);
        // The same bytes given as one piece at offset 0 to the span overload must agree with the
        // plain read on skipTo, format and completeness.
        const PicturePiece piece{0, head};
        const PictureFacts pieces = ReadPictureFacts(std::span(&piece, 1));
        QCOMPARE(pieces.skipTo, skipTo);
        QCOMPARE(pieces.format, f.format);
        QCOMPARE(pieces.complete, f.complete);
    }

    void formatNames() {
        // Unknown has no name. The loop relies on Jpeg through Other being contiguous enum values
        // in the order of the expected list.
        QCOMPARE(PictureFormatName(PictureFormat::Unknown), QString());
        QStringList names;
        for (int i = int(PictureFormat::Jpeg); i <= int(PictureFormat::Other); ++i)
            names << PictureFormatName(PictureFormat(i));
        QCOMPARE(names.join(' '),
                 QString("jpeg png apng gif webp avif heif bmp ico tiff svg other"));
    }
};

// No widget application is needed; QTest gets a core application and runs every slot.
QTEST_GUILESS_MAIN(TestPictureFacts)
#include "tst_picturefacts.moc"
