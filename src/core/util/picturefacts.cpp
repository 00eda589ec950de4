#include "util/picturefacts.h"

#include <QList>
#include <QVarLengthArray>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Each reader walks the bytes it was given once, front to back, and only ever looks at what
// lies inside them: a length, offset or count the file claims is checked against the bytes
// at hand before it is used, and nothing is allocated by it. Every loop moves forward by at
// least one byte, so the work is bounded by the length of the head. Given pieces of a file, a
// walk may pass over the bytes between them, but each of its steps reads a header among the
// bytes given, so the work stays bounded by their length.

namespace {

using Pos = qint64;

// Bounds-checked reading of big- and little-endian numbers from pieces of a file (usually
// one, from its start). A run of bytes is there when one piece holds all of it.
class Bytes {
public:
    explicit Bytes(QByteArrayView d) : m_one{0, d}, m_pieces(&m_one, 1) {}
    explicit Bytes(std::span<const PicturePiece> pieces) : m_pieces(pieces) {}
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    // One past the last byte held.
    Pos end() const {
        return m_pieces.empty() ? 0 : m_pieces.back().offset + m_pieces.back().bytes.size();
    }
    // How many bytes from pos on are held without a break; 0 when pos is not held.
    Pos run(Pos pos) const {
        const PicturePiece* p = pieceAt(pos);
        return p ? p->offset + p->bytes.size() - pos : 0;
    }
    bool has(Pos pos, Pos n) const {
        return n > 0 ? run(pos) >= n : n == 0 && pos >= 0 && pos <= end();
    }
    quint8 u8(Pos p) const { return static_cast<quint8>(ch(p)); }
    quint32 be16(Pos p) const { return quint32(u8(p)) << 8 | u8(p + 1); }
    quint32 le16(Pos p) const { return quint32(u8(p + 1)) << 8 | u8(p); }
    quint32 le24(Pos p) const { return quint32(u8(p + 2)) << 16 | le16(p); }
    quint32 be32(Pos p) const { return be16(p) << 16 | be16(p + 2); }
    quint32 le32(Pos p) const { return le16(p + 2) << 16 | le16(p); }
    quint64 be64(Pos p) const { return quint64(be32(p)) << 32 | be32(p + 4); }
    quint64 le64(Pos p) const { return quint64(le32(p + 4)) << 32 | le32(p); }
    bool at(Pos p, const char* text) const {
        const Pos n = Pos(std::strlen(text));
        return has(p, n) && std::memcmp(data(p), text, size_t(n)) == 0;
    }
    char ch(Pos p) const { return *data(p); }
    // The bytes from p on; only where has() said they are there.
    const char* data(Pos p) const {
        const PicturePiece* piece = pieceAt(p);
        return piece->bytes.data() + (p - piece->offset);
    }
    QByteArrayView mid(Pos p, Pos n) const {
        return n > 0 ? QByteArrayView(data(p), n) : QByteArrayView();
    }
    // Position of text at or after from in the same run of bytes, -1 when it does not occur.
    Pos find(Pos from, const char* text) const {
        const PicturePiece* p = pieceAt(from);
        if (!p) return -1;
        const qsizetype i = p->bytes.indexOf(QByteArrayView(text), from - p->offset);
        return i < 0 ? -1 : p->offset + i;
    }

private:
    // The piece that holds pos, or null. The last one found is tried first: readers walk on.
    const PicturePiece* pieceAt(Pos pos) const {
        auto holds = [pos](const PicturePiece& p) {
            return pos >= p.offset && pos - p.offset < p.bytes.size();
        };
        if (m_last < m_pieces.size() && holds(m_pieces[m_last])) return &m_pieces[m_last];
        const auto after = std::upper_bound(
            m_pieces.begin(), m_pieces.end(), pos,
            [](Pos value, const PicturePiece& p) { return value < p.offset; });
        if (after == m_pieces.begin() || !holds(*(after - 1))) return nullptr;
        m_last = size_t(after - 1 - m_pieces.begin());
        return &m_pieces[m_last];
    }

    PicturePiece m_one;
    std::span<const PicturePiece> m_pieces;
    mutable size_t m_last = 0;
};

constexpr quint32 fourCc(const char (&s)[5]) {
    return quint32(quint8(s[0])) << 24 | quint32(quint8(s[1])) << 16 | quint32(quint8(s[2])) << 8 |
           quint32(quint8(s[3]));
}

PictureFacts needMore(PictureFormat format) {
    PictureFacts f;
    f.format = format;
    return f;
}

PictureFacts done(PictureFormat format) {
    PictureFacts f;
    f.format = format;
    f.complete = true;
    return f;
}

// Final facts with a size; a side of 0 or beyond int stays unknown.
PictureFacts sized(PictureFormat format, quint64 width, quint64 height, bool complete = true) {
    PictureFacts f;
    f.format = format;
    f.complete = complete;
    constexpr quint64 kMax = quint64(std::numeric_limits<int>::max());
    if (width > 0 && height > 0 && width <= kMax && height <= kMax) {
        f.width = int(width);
        f.height = int(height);
    }
    return f;
}

// Orientations 5 to 8 turn the picture by a quarter: the viewer shows it with sides swapped.
PictureFacts oriented(PictureFacts f, int orientation) {
    if (orientation >= 5 && orientation <= 8) std::swap(f.width, f.height);
    return f;
}

// Facts that need more, read on at pos: past the bytes at hand, the reader skips to there.
PictureFacts readOnAt(const Bytes& b, Pos pos, PictureFacts f) {
    if (pos > b.end()) f.skipTo = pos;
    return f;
}

// ---- TIFF and EXIF -------------------------------------------------------------------------

enum class Step { Ok, NeedMore, Broken };

struct TiffTags {
    quint64 width = 0;
    quint64 height = 0;
    int orientation = 1;
};

// Reads the first directory of a TIFF structure that starts at base: width, height and
// orientation. BigTIFF (version 43) has 8-byte counts and offsets.
Step readTiffDirectory(const Bytes& b, Pos base, TiffTags& tags) {
    if (!b.has(base, 8)) return Step::NeedMore;
    const bool le = b.at(base, "II");
    if (!le && !b.at(base, "MM")) return Step::Broken;
    auto u16 = [&](Pos p) { return le ? b.le16(p) : b.be16(p); };
    auto u32 = [&](Pos p) { return le ? b.le32(p) : b.be32(p); };
    auto u64 = [&](Pos p) { return le ? b.le64(p) : b.be64(p); };
    const quint32 version = u16(base + 2);
    const bool big = version == 43;
    if (version != 42 && !big) return Step::Broken;
    quint64 dir;
    if (big) {
        if (!b.has(base, 16)) return Step::NeedMore;
        if (u16(base + 4) != 8) return Step::Broken;
        dir = u64(base + 8);
    } else {
        dir = u32(base + 4);
    }
    if (dir < 8 || dir > quint64(std::numeric_limits<Pos>::max() / 2)) return Step::Broken;
    const Pos at = base + Pos(dir);
    const Pos countSize = big ? 8 : 2;
    const Pos entrySize = big ? 20 : 12;
    if (!b.has(at, countSize)) return Step::NeedMore;
    const quint64 count = big ? u64(at) : u16(at);
    if (count > quint64(kPictureFactsHeadLimit)) return Step::Broken;
    if (!b.has(at + countSize, Pos(count) * entrySize)) return Step::NeedMore;
    for (Pos i = 0; i < Pos(count); ++i) {
        const Pos e = at + countSize + i * entrySize;
        const quint32 tag = u16(e);
        const quint32 type = u16(e + 2);
        const Pos value = e + (big ? 12 : 8);
        quint64 v;
        if (type == 3)
            v = u16(value);  // SHORT
        else if (type == 4)
            v = u32(value);  // LONG
        else if (type == 16)
            v = u64(value);  // LONG8
        else
            continue;
        if (tag == 256)
            tags.width = v;
        else if (tag == 257)
            tags.height = v;
        else if (tag == 274)
            tags.orientation = v <= 8 ? int(v) : 1;
    }
    return Step::Ok;
}

PictureFacts readTiff(const Bytes& b) {
    TiffTags tags;
    switch (readTiffDirectory(b, 0, tags)) {
        case Step::NeedMore: return needMore(PictureFormat::Tiff);
        case Step::Broken: return done(PictureFormat::Tiff);
        case Step::Ok: break;
    }
    return oriented(sized(PictureFormat::Tiff, tags.width, tags.height), tags.orientation);
}

// ---- JPEG ----------------------------------------------------------------------------------

bool isStartOfFrame(quint8 m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

PictureFacts readJpeg(const Bytes& b) {
    int orientation = 1;
    bool exifSeen = false;
    Pos pos = 2;
    for (;;) {
        if (!b.has(pos, 1)) return readOnAt(b, pos, needMore(PictureFormat::Jpeg));
        if (b.u8(pos) != 0xFF) return done(PictureFormat::Jpeg);
        while (b.has(pos, 1) && b.u8(pos) == 0xFF) ++pos;  // fill bytes
        if (!b.has(pos, 1)) return needMore(PictureFormat::Jpeg);
        const quint8 marker = b.u8(pos++);
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return done(PictureFormat::Jpeg);  // no frame
        if (!b.has(pos, 2)) return needMore(PictureFormat::Jpeg);
        const Pos length = b.be16(pos);
        if (length < 2) return done(PictureFormat::Jpeg);
        if (isStartOfFrame(marker)) {
            if (length < 7) return done(PictureFormat::Jpeg);
            if (!b.has(pos, 7)) return needMore(PictureFormat::Jpeg);
            // A height of 0 is given later in the scan (DNL): not from the header.
            return oriented(sized(PictureFormat::Jpeg, b.be16(pos + 5), b.be16(pos + 3)),
                            orientation);
        }
        if (marker == 0xE1 && !exifSeen && length >= 16) {
            // The TIFF structure starts the segment's body (offsets count from its start); its
            // first directory comes before a thumbnail, so the segment's opening is enough.
            const Pos held = qMin(b.run(pos), length);
            if (held < 8) return needMore(PictureFormat::Jpeg);
            if (b.at(pos + 2, "Exif")) {
                const Bytes exif(b.mid(pos + 8, held - 8));
                TiffTags tags;
                const Step step = readTiffDirectory(exif, 0, tags);
                if (step == Step::NeedMore && held < length) return needMore(PictureFormat::Jpeg);
                exifSeen = true;
                if (step == Step::Ok) orientation = tags.orientation;
            }
        }
        // Any other segment's body is passed over, held or not.
        pos += length;
    }
}

// ---- PNG and APNG --------------------------------------------------------------------------

PictureFacts readPng(const Bytes& b) {
    if (!b.has(0, 24)) return needMore(PictureFormat::Png);
    if (b.be32(8) != 13 || !b.at(12, "IHDR")) return done(PictureFormat::Png);
    const quint32 w = b.be32(16);
    const quint32 h = b.be32(20);
    // The size is known now; whether the picture moves shows in a chunk before the first IDAT.
    Pos pos = 8;
    for (;;) {
        if (!b.has(pos, 8)) return readOnAt(b, pos, sized(PictureFormat::Png, w, h, false));
        const quint32 length = b.be32(pos);
        const quint32 type = b.be32(pos + 4);
        if (type == fourCc("acTL")) return sized(PictureFormat::Apng, w, h);
        if (type == fourCc("IDAT") || type == fourCc("IEND") || length > 0x7FFFFFFFu)
            return sized(PictureFormat::Png, w, h);
        pos += 12 + Pos(length);
    }
}

// ---- GIF, WebP, BMP, ICO -------------------------------------------------------------------

PictureFacts readGif(const Bytes& b) {
    if (!b.has(0, 10)) return needMore(PictureFormat::Gif);
    return sized(PictureFormat::Gif, b.le16(6), b.le16(8));
}

PictureFacts readWebp(const Bytes& b) {
    if (!b.has(0, 16)) return needMore(PictureFormat::Webp);
    if (b.at(12, "VP8 ")) {
        if (!b.has(0, 30)) return needMore(PictureFormat::Webp);
        // A key frame (bit 0 clear) with its start code, then 14-bit sides.
        if ((b.u8(20) & 1) != 0 || b.u8(23) != 0x9D || b.u8(24) != 0x01 || b.u8(25) != 0x2A)
            return done(PictureFormat::Webp);
        return sized(PictureFormat::Webp, b.le16(26) & 0x3FFF, b.le16(28) & 0x3FFF);
    }
    if (b.at(12, "VP8L")) {
        if (!b.has(0, 25)) return needMore(PictureFormat::Webp);
        if (b.u8(20) != 0x2F) return done(PictureFormat::Webp);
        const quint32 bits = b.le32(21);
        return sized(PictureFormat::Webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (b.at(12, "VP8X")) {
        if (!b.has(0, 30)) return needMore(PictureFormat::Webp);
        return sized(PictureFormat::Webp, quint64(b.le24(24)) + 1, quint64(b.le24(27)) + 1);
    }
    return done(PictureFormat::Webp);
}

PictureFacts readBmp(const Bytes& b) {
    if (!b.has(0, 18)) return needMore(PictureFormat::Bmp);
    const quint32 header = b.le32(14);
    if (!b.has(0, 26)) return needMore(PictureFormat::Bmp);
    if (header == 12) return sized(PictureFormat::Bmp, b.le16(18), b.le16(20));
    // A negative height stores the rows top down.
    const qint64 w = qint32(b.le32(18));
    const qint64 h = qint32(b.le32(22));
    return sized(PictureFormat::Bmp, w > 0 ? quint64(w) : 0, quint64(h < 0 ? -h : h));
}

bool isBmp(const Bytes& b) {
    if (!b.at(0, "BM")) return false;
    if (!b.has(0, 18)) return true;  // not yet decidable; the reader asks for more
    switch (b.le32(14)) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124: return true;
        default: return false;
    }
}

// Icons hold several pictures; the facts name the largest. The directory must be whole.
PictureFacts readIco(const Bytes& b) {
    if (!b.has(0, 6)) return needMore(PictureFormat::Ico);
    const Pos count = b.le16(4);
    if (!b.has(6, count * 16)) return needMore(PictureFormat::Ico);
    quint64 bestW = 0, bestH = 0;
    for (Pos i = 0; i < count; ++i) {
        const Pos e = 6 + i * 16;
        const quint64 w = b.u8(e) ? b.u8(e) : 256;
        const quint64 h = b.u8(e + 1) ? b.u8(e + 1) : 256;
        if (w * h > bestW * bestH) bestW = w, bestH = h;
    }
    return sized(PictureFormat::Ico, bestW, bestH);
}

// The signature alone is weak: the count is not 0 and each entry's reserved byte is 0.
bool isIco(const Bytes& b) {
    if (!b.has(0, 4) || b.u8(0) || b.u8(1) || b.u8(2) != 1 || b.u8(3)) return false;
    if (!b.has(0, 6)) return true;
    const Pos count = b.le16(4);
    if (count == 0) return false;
    for (Pos i = 0; i < count && b.has(6 + i * 16, 16); ++i)
        if (b.u8(6 + i * 16 + 3) != 0) return false;
    return true;
}

// ---- AVIF and HEIF -------------------------------------------------------------------------

struct Box {
    Pos start = 0;
    Pos body = 0;
    Pos end = 0;
    quint32 type = 0;
};

// Reads the box header at pos inside a parent that ends at parentEnd (-1: the file's end is
// not known). A box of size 0 reaches to its parent's end.
Step readBox(const Bytes& b, Pos pos, Pos parentEnd, Box& box) {
    if (!b.has(pos, 8)) return Step::NeedMore;
    quint64 size = b.be32(pos);
    box.type = b.be32(pos + 4);
    Pos header = 8;
    if (size == 1) {
        if (!b.has(pos, 16)) return Step::NeedMore;
        size = b.be64(pos + 8);
        header = 16;
    } else if (size == 0) {
        if (parentEnd < 0) return Step::Broken;
        size = quint64(parentEnd - pos);
    }
    if (size < quint64(header) || size > quint64(std::numeric_limits<Pos>::max() / 4))
        return Step::Broken;
    box.start = pos;
    box.body = pos + header;
    box.end = pos + Pos(size);
    if (parentEnd >= 0 && box.end > parentEnd) return Step::Broken;
    return Step::Ok;
}

struct Property {
    quint32 type = 0;
    quint32 width = 0;
    quint32 height = 0;
    int angle = 0;
};

// Properties are kept up to this many; an item refers to them by number.
constexpr int kMaxProperties = 4096;

struct HeifMeta {
    quint32 primary = 0;
    bool hasPrimary = false;
    QList<Property> properties;
    QList<quint32> primaryProperties;  // 1-based numbers into properties
};

void readIpco(const Bytes& b, const Box& ipco, HeifMeta& meta) {
    Box p;
    for (Pos pos = ipco.body; pos < ipco.end && meta.properties.size() < kMaxProperties;
         pos = p.end) {
        if (readBox(b, pos, ipco.end, p) != Step::Ok) return;
        Property prop;
        prop.type = p.type;
        if (p.type == fourCc("ispe") && p.body + 12 <= p.end) {
            prop.width = b.be32(p.body + 4);
            prop.height = b.be32(p.body + 8);
        } else if (p.type == fourCc("irot") && p.body + 1 <= p.end) {
            prop.angle = b.u8(p.body) & 3;
        }
        meta.properties.append(prop);
    }
}

void readIpma(const Bytes& b, const Box& ipma, HeifMeta& meta) {
    if (ipma.body + 8 > ipma.end) return;
    const quint32 version = b.u8(ipma.body);
    const bool wideIndex = b.u8(ipma.body + 3) & 1;
    const quint64 entries = b.be32(ipma.body + 4);
    Pos pos = ipma.body + 8;
    for (quint64 i = 0; i < entries && pos < ipma.end; ++i) {
        const Pos idSize = version < 1 ? 2 : 4;
        if (pos + idSize + 1 > ipma.end) return;
        const quint32 item = version < 1 ? b.be16(pos) : b.be32(pos);
        pos += idSize;
        const Pos count = b.u8(pos++);
        const Pos indexSize = wideIndex ? 2 : 1;
        if (pos + count * indexSize > ipma.end) return;
        if (meta.hasPrimary && item == meta.primary) {
            for (Pos k = 0; k < count; ++k) {
                const quint32 v = wideIndex ? b.be16(pos + k * 2) : b.u8(pos + k);
                meta.primaryProperties.append(v & (wideIndex ? 0x7FFF : 0x7F));
            }
        }
        pos += count * indexSize;
    }
}

PictureFacts heifFacts(PictureFormat format, const HeifMeta& meta) {
    const Property* size = nullptr;
    int angle = 0;
    for (quint32 index : meta.primaryProperties) {
        if (index < 1 || index > quint32(meta.properties.size())) continue;
        const Property& p = meta.properties[index - 1];
        if (p.type == fourCc("ispe") && !size) size = &p;
        if (p.type == fourCc("irot")) angle = p.angle;
    }
    if (!size) {
        // Without a primary item only a picture with one size property is certain.
        for (const Property& p : meta.properties) {
            if (p.type != fourCc("ispe")) continue;
            if (size) return done(format);
            size = &p;
        }
        if (!size) return done(format);
    }
    PictureFacts f = sized(format, size->width, size->height);
    if (angle == 1 || angle == 3) std::swap(f.width, f.height);
    return f;
}

PictureFacts readMeta(const Bytes& b, PictureFormat format, const Box& metaBox) {
    HeifMeta meta;
    Box child;
    // meta is a full box: version and flags come first.
    for (Pos pos = metaBox.body + 4; pos < metaBox.end; pos = child.end) {
        if (readBox(b, pos, metaBox.end, child) != Step::Ok) break;
        if (child.type == fourCc("pitm") && child.body + 6 <= child.end) {
            meta.hasPrimary = true;
            meta.primary = b.u8(child.body) == 0         ? b.be16(child.body + 4)
                           : child.body + 8 <= child.end ? b.be32(child.body + 4)
                                                         : 0;
        } else if (child.type == fourCc("iprp")) {
            Box grand;
            for (Pos q = child.body; q < child.end; q = grand.end) {
                if (readBox(b, q, child.end, grand) != Step::Ok) break;
                if (grand.type == fourCc("ipco"))
                    readIpco(b, grand, meta);
                else if (grand.type == fourCc("ipma"))
                    readIpma(b, grand, meta);
            }
        }
    }
    return heifFacts(format, meta);
}

PictureFormat brandFormat(const Bytes& b, const Box& ftyp) {
    static const char* const avif[] = {"avif", "avis"};
    static const char* const heif[] = {"heic", "heix", "heim", "heis", "hevc",
                                       "hevx", "mif1", "msf1", "mif2"};
    auto among = [&](Pos p, const auto& list) {
        for (const char* brand : list)
            if (b.at(p, brand)) return true;
        return false;
    };
    if (among(ftyp.body, avif)) return PictureFormat::Avif;
    const bool heifMajor = among(ftyp.body, heif);
    bool heifCompatible = false;
    for (Pos p = ftyp.body + 8; p + 4 <= ftyp.end; p += 4) {
        if (among(p, avif)) return PictureFormat::Avif;
        heifCompatible = heifCompatible || among(p, heif);
    }
    return heifMajor || heifCompatible ? PictureFormat::Heif : PictureFormat::Unknown;
}

PictureFacts readIsoBox(const Bytes& b) {
    Box ftyp;
    switch (readBox(b, 0, -1, ftyp)) {
        case Step::NeedMore: return needMore(PictureFormat::Unknown);
        case Step::Broken: return done(PictureFormat::Unknown);
        case Step::Ok: break;
    }
    if (ftyp.end - ftyp.body < 8 || ftyp.end > 4096) return done(PictureFormat::Unknown);
    if (!b.has(0, ftyp.end)) return needMore(PictureFormat::Unknown);
    const PictureFormat format = brandFormat(b, ftyp);
    if (format == PictureFormat::Unknown) return done(format);  // a film, not a picture
    Box box;
    for (Pos pos = ftyp.end;; pos = box.end) {
        switch (readBox(b, pos, -1, box)) {
            case Step::NeedMore: return needMore(format);
            case Step::Broken: return done(format);
            case Step::Ok: break;
        }
        if (box.type == fourCc("meta")) {
            if (!b.has(box.start, box.end - box.start)) return needMore(format);
            return readMeta(b, format, box);
        }
    }
}

// ---- SVG -----------------------------------------------------------------------------------

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A length in CSS pixels at 96 per inch; false for relative units and nonsense.
bool svgLength(QByteArrayView text, double& px) {
    QByteArray t = text.toByteArray().trimmed();
    static const struct {
        const char* unit;
        double factor;
    } units[] = {{"px", 1.0},  {"pt", 96.0 / 72},   {"pc", 16.0},
                 {"in", 96.0}, {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4}};
    double factor = 1.0;
    for (const auto& u : units) {
        if (t.endsWith(u.unit)) {
            factor = u.factor;
            t.chop(2);
            break;
        }
    }
    bool ok = false;
    const double v = t.trimmed().toDouble(&ok) * factor;
    if (!ok || !std::isfinite(v) || v <= 0 || v > 1e9) return false;
    px = v;
    return true;
}

bool svgViewBox(QByteArrayView text, double& w, double& h) {
    QByteArray t = text.toByteArray();
    t.replace(',', ' ');
    const QList<QByteArray> parts = t.simplified().split(' ');
    if (parts.size() != 4) return false;
    bool okW = false, okH = false;
    w = parts[2].toDouble(&okW);
    h = parts[3].toDouble(&okH);
    return okW && okH && std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0 && w <= 1e9 &&
           h <= 1e9;
}

// The root element's attributes run from pos to its closing ">".
PictureFacts readSvgAttributes(const Bytes& b, Pos pos) {
    QByteArrayView width, height, viewBox;
    for (;;) {
        while (b.has(pos, 1) && isSpace(b.ch(pos))) ++pos;
        if (!b.has(pos, 1)) return needMore(PictureFormat::Svg);
        if (b.ch(pos) == '>' || b.ch(pos) == '/') break;
        const Pos nameStart = pos;
        while (b.has(pos, 1) && !isSpace(b.ch(pos)) && b.ch(pos) != '=' && b.ch(pos) != '>') ++pos;
        const QByteArrayView name = b.mid(nameStart, pos - nameStart);
        while (b.has(pos, 1) && isSpace(b.ch(pos))) ++pos;
        if (!b.has(pos, 1)) return needMore(PictureFormat::Svg);
        if (b.ch(pos) != '=') continue;  // an attribute without value: not XML, read on
        ++pos;
        while (b.has(pos, 1) && isSpace(b.ch(pos))) ++pos;
        if (!b.has(pos, 1)) return needMore(PictureFormat::Svg);
        const char quote = b.ch(pos);
        if (quote != '"' && quote != '\'') return done(PictureFormat::Svg);
        const Pos valueStart = ++pos;
        while (b.has(pos, 1) && b.ch(pos) != quote) ++pos;
        if (!b.has(pos, 1)) return needMore(PictureFormat::Svg);
        const QByteArrayView value = b.mid(valueStart, pos - valueStart);
        ++pos;
        if (name == "width")
            width = value;
        else if (name == "height")
            height = value;
        else if (name == "viewBox")
            viewBox = value;
    }
    double w = 0, h = 0, vw = 0, vh = 0;
    const bool hasW = svgLength(width, w);
    const bool hasH = svgLength(height, h);
    const bool hasBox = svgViewBox(viewBox, vw, vh);
    if (!hasW && !hasH) {
        if (!hasBox) {
            PictureFacts f = done(PictureFormat::Svg);
            f.vector = true;
            return f;
        }
        w = vw;
        h = vh;
    } else if (!hasW || !hasH) {
        // One side given: the other follows from the view box's proportions.
        if (!hasBox) {
            PictureFacts f = done(PictureFormat::Svg);
            f.vector = true;
            return f;
        }
        if (hasW)
            h = w * vh / vw;
        else
            w = h * vw / vh;
    }
    PictureFacts f = sized(PictureFormat::Svg, quint64(std::max(1.0, std::round(w))),
                           quint64(std::max(1.0, std::round(h))));
    f.vector = true;
    return f;
}

// XML before the root element: a byte order mark, white space, the declaration, comments,
// processing instructions and a document type. The root must be svg (any prefix).
PictureFacts readSvg(const Bytes& b) {
    Pos pos = b.at(0, "\xEF\xBB\xBF") ? 3 : 0;
    for (;;) {
        while (b.has(pos, 1) && isSpace(b.ch(pos))) ++pos;
        if (!b.has(pos, 2)) return needMore(PictureFormat::Unknown);
        if (b.ch(pos) != '<') return done(PictureFormat::Unknown);
        Pos end;
        if (b.at(pos, "<?")) {
            end = b.find(pos, "?>");
            if (end >= 0) end += 2;
        } else if (b.at(pos, "<!--")) {
            end = b.find(pos, "-->");
            if (end >= 0) end += 3;
        } else if (b.has(pos, 4) && !b.at(pos, "<!--") && b.at(pos, "<!")) {
            end = b.find(pos, ">");
            const Pos subset = b.find(pos, "[");
            if (end >= 0 && subset >= 0 && subset < end) {
                end = b.find(subset, "]");
                if (end >= 0) end = b.find(end, ">");
            }
            if (end >= 0) end += 1;
        } else if (b.at(pos, "<!")) {
            return needMore(PictureFormat::Unknown);
        } else {
            Pos n = pos + 1;
            while (b.has(n, 1) && !isSpace(b.ch(n)) && b.ch(n) != '>' && b.ch(n) != '/') ++n;
            if (!b.has(n, 1)) return needMore(PictureFormat::Unknown);
            const QByteArrayView name = b.mid(pos + 1, n - pos - 1);
            if (name != "svg" && !name.endsWith(":svg")) return done(PictureFormat::Unknown);
            return readSvgAttributes(b, n);
        }
        if (end < 0) return needMore(PictureFormat::Unknown);
        pos = end;
    }
}

// ---- Other picture formats -----------------------------------------------------------------

PictureFacts readOther(const Bytes& b) {
    if (b.at(0, "8BPS")) {  // Photoshop
        if (!b.has(0, 22)) return needMore(PictureFormat::Other);
        return sized(PictureFormat::Other, b.be32(18), b.be32(14));
    }
    if (b.at(0, "qoif")) {
        if (!b.has(0, 12)) return needMore(PictureFormat::Other);
        return sized(PictureFormat::Other, b.be32(4), b.be32(8));
    }
    return done(PictureFormat::Other);  // JPEG XL, JPEG 2000: no size from the header
}

struct Signature {
    Pos offset;
    const char* bytes;
    int length;
    PictureFacts (*read)(const Bytes&);
};

const Signature kSignatures[] = {
    {0, "\xFF\xD8\xFF", 3, readJpeg},
    {0, "\x89PNG\r\n\x1A\n", 8, readPng},
    {0, "GIF87a", 6, readGif},
    {0, "GIF89a", 6, readGif},
    {0, "RIFF", 4, nullptr},  // WebP: "WEBP" at 8, checked below
    {4, "ftyp", 4, readIsoBox},
    {0, "II*\0", 4, readTiff},
    {0, "MM\0*", 4, readTiff},
    {0, "II+\0", 4, readTiff},
    {0, "MM\0+", 4, readTiff},
    {0, "8BPS", 4, readOther},
    {0, "qoif", 4, readOther},
    {0, "\xFF\x0A", 2, readOther},
    {0, "\0\0\0\x0CJXL \r\n\x87\n", 12, readOther},
    {0, "\0\0\0\x0CjP  \r\n\x87\n", 12, readOther},
};

PictureFacts readAny(const Bytes& b) {
    // True when the head is too short to rule a signature out.
    auto startOf = [&](Pos offset, const char* bytes, Pos length) {
        const Pos have = std::clamp<Pos>(b.run(offset), 0, length);
        return have < length &&
               (have == 0 || std::memcmp(b.data(offset), bytes, size_t(have)) == 0);
    };
    bool maybe = false;
    for (const Signature& s : kSignatures) {
        if (startOf(s.offset, s.bytes, s.length)) {
            maybe = true;
            continue;
        }
        if (!b.has(s.offset, s.length) || std::memcmp(b.data(s.offset), s.bytes, size_t(s.length)))
            continue;
        // A reader that finds the bytes are not its kind after all ("ftyp" of a film) lets
        // the others try.
        const PictureFacts f = s.read            ? s.read(b)
                               : !b.has(0, 12)   ? needMore(PictureFormat::Unknown)
                               : b.at(8, "WEBP") ? readWebp(b)
                                                 : done(PictureFormat::Unknown);
        if (f.format != PictureFormat::Unknown || !f.complete) return f;
    }
    if (isBmp(b)) return readBmp(b);
    if (isIco(b)) return readIco(b);
    maybe = maybe || startOf(0, "BM", 2) || startOf(0, "\0\0\x01\0", 4);
    const PictureFacts svg = readSvg(b);
    if (svg.format != PictureFormat::Unknown || !svg.complete) return svg;
    return maybe ? needMore(PictureFormat::Unknown) : done(PictureFormat::Unknown);
}

}  // namespace

PictureFacts ReadPictureFacts(QByteArrayView head, bool whole) {
    const PicturePiece piece{0, head};
    return ReadPictureFacts(std::span(&piece, 1), whole);
}

PictureFacts ReadPictureFacts(std::span<const PicturePiece> pieces, bool whole) {
    // Pieces past the limit are cut off there, and the facts are final as they stand.
    QVarLengthArray<PicturePiece, 8> cut;
    qint64 total = 0;
    for (size_t i = 0; i < pieces.size() && !whole; ++i) {
        const qint64 room = kPictureFactsHeadLimit - total;
        if (pieces[i].bytes.size() >= room) {
            cut.append(pieces.data(), qsizetype(i));
            cut.append({pieces[i].offset, pieces[i].bytes.first(room)});
            break;
        }
        total += pieces[i].bytes.size();
    }
    const bool capped = !cut.isEmpty();
    const std::span<const PicturePiece> used =
        capped ? std::span<const PicturePiece>(cut.data(), size_t(cut.size())) : pieces;
    PictureFacts f = readAny(Bytes(used));
    if (whole || capped) {
        f.complete = true;
        f.skipTo = -1;
    }
    return f;
}

QString PictureFormatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Unknown: return QString();
        case PictureFormat::Jpeg: return QStringLiteral("jpeg");
        case PictureFormat::Png: return QStringLiteral("png");
        case PictureFormat::Apng: return QStringLiteral("apng");
        case PictureFormat::Gif: return QStringLiteral("gif");
        case PictureFormat::Webp: return QStringLiteral("webp");
        case PictureFormat::Avif: return QStringLiteral("avif");
        case PictureFormat::Heif: return QStringLiteral("heif");
        case PictureFormat::Bmp: return QStringLiteral("bmp");
        case PictureFormat::Ico: return QStringLiteral("ico");
        case PictureFormat::Tiff: return QStringLiteral("tiff");
        case PictureFormat::Svg: return QStringLiteral("svg");
        case PictureFormat::Other: return QStringLiteral("other");
    }
    return QString();
}
