/*
 * Scrambles the login password. The password is first turned into bytes, and each byte is XORed
 * with a mask taken from a random 16-bit key and the byte's position. Each result is packed
 * between two random filler digits into a group of four hex digits, and the key follows as the
 * last four digits. Decoding reads the key from the end, extracts the middle two digits of each
 * group, applies the same mask and turns the bytes back into text. PositionMask and HexPad are
 * also public for other callers.
 */
#include "settings/scramble.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringDecoder>

#include "util/asciibytes.h"

namespace {

constexpr auto kUtf8Flags = QStringConverter::Flag::Stateless |
                            QStringConverter::Flag::ConvertInitialBom;

bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, kUtf8Flags);
    // The decoded text is thrown away; only hasError is used.
    const QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

// The bytes a password is scrambled as (see the header).
QByteArray passwordBytes(const QString& password) {
    bool oneByte = true;
    for (const QChar c : password)
        if (c.unicode() > 0xFF) oneByte = false;
    if (oneByte) {
        const QByteArray latin1 = password.toLatin1();
        // An ASCII password, or one whose Latin-1 bytes are not valid UTF-8 (a lone "é" as E9),
        // stays one byte per character. "Ã©" as C3 A9 would read back as "é", so it goes the UTF-8
        // path.
        if (Ascii::isAscii(latin1) || !isValidUtf8(latin1)) return latin1;
    }
    return password.toUtf8();
}

QString passwordFromBytes(const QByteArray& bytes) {
    // This mirrors passwordBytes: valid UTF-8 is decoded as UTF-8, anything else one character per
    // byte.
    if (isValidUtf8(bytes)) {
        QStringDecoder decoder(QStringConverter::Utf8, kUtf8Flags);
        return decoder.decode(bytes);
    }
    return QString::fromLatin1(bytes);
}

// The value of the leading hexadecimal digits of a group (0 when there are none).
quint32 leadingHex(QStringView digits) {
    quint32 value = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        quint32 d = 0;
        // Scanning stops at the first non-hex character, so "1G2F" gives 1.
        if (u >= u'0' && u <= u'9')
            d = u - u'0';
        else if (u >= u'a' && u <= u'f')
            d = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            d = u - u'A' + 10;
        else
            break;
        value = value * 16 + d;
    }
    return value;
}

QString encode(const QString& password) {
    QRandomGenerator* random = QRandomGenerator::global();
    const auto key = static_cast<quint16>(random->bounded(65536));
    const QByteArray bytes = passwordBytes(password);
    QString out;
    out.reserve(4 * (bytes.size() + 1));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<quint8>(bytes[i]);
        const int e = c ^ PositionMask(key, static_cast<int>(i + 1));
        const int first = random->bounded(16);
        const int second = random->bounded(16);
        // The filler digits go into the top and bottom nibbles: first 3, e 0x5A and second 7 give
        // 0x35A7, written "35A7".
        out += HexPad(first * 4096 + e * 16 + second, 4);
    }
    out += HexPad(key, 4);
    return out;
}

QString decode(const QString& scrambled) {
    const qsizetype length = scrambled.size();
    // The key is read from the last four characters, and a shorter text is read whole.
    const auto key = static_cast<quint16>(leadingHex(QStringView(scrambled).right(4)));
    QByteArray bytes;
    // Groups start at 0, 4, 8, ... as long as four more characters follow the group start.
    for (qsizetype p = 0; p + 5 <= length; p += 4) {
        const quint32 v = leadingHex(QStringView(scrambled).mid(p, 4));
        // The mask 4080 is 0xFF0, so dividing by 16 keeps the middle two hex digits.
        const auto e = static_cast<quint8>((v & 4080) / 16);
        const int position = static_cast<int>(bytes.size() + 1);
        bytes.append(static_cast<char>(e ^ PositionMask(key, position)));
    }
    return passwordFromBytes(bytes);
}

}  // namespace

quint8 PositionMask(quint16 key, int position) {
    // Example: key 1000 at position 3 gives 1000 >> 3 = 125. Key 1004 at position 3 leaves
    // remainder 4, which is exactly the half, and the odd 125 becomes 126. Position 8 gives shift
    // 0, so the mask is 1000 & 0xFF = 232.
    const int shift = position % 8;
    quint32 quotient = key >> shift;
    if (shift > 0) {
        const quint32 remainder = key & ((1u << shift) - 1);
        const quint32 half = 1u << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1u))) ++quotient;
    }
    return static_cast<quint8>(quotient & 0xFF);
}

QString HexPad(qint32 value, qint32 width) {
    // The unsigned cast makes a negative value print as eight digits instead of with a minus sign.
    QString digits = QString::number(static_cast<quint32>(value), 16).toUpper();
    if (digits.size() < width) digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return digits;
}

QString ScramblePassword(const QString& text, bool encodeIt) {
    return encodeIt ? encode(text) : decode(text);
}
