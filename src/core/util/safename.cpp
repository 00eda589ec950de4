/*
 * Turns any text into one file or folder name. CleanNameComponent drops or replaces characters and
 * trims, and FitNameComponent cuts by UTF-8 bytes through cutToBytes, which measures each
 * character with Utf8ByteCount. FittedPictureName chains them and cleans once more.
 * CreateSubfoldersSafely only wraps FolderHandle and passes its reasons on.
 */
#include "util/safename.h"

#include <QStringList>

#include "util/folderhandle.h"

namespace {

// An extension longer than this is not one: the name is cut as a whole.
constexpr int kLongestExtensionBytes = 20;

bool isForbidden(QChar c) {
    switch (c.unicode()) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|': return true;
        default: return false;
    }
}

bool isReservedStem(const QString& stem) {
    static const QStringList plain = {"CON", "PRN", "AUX", "NUL"};
    if (plain.contains(stem, Qt::CaseInsensitive)) return true;
    // isDigit also accepts decimal digits of other scripts; the bound against '9' keeps only the
    // ASCII ones, so "COM1" counts but not COM with another script's digit.
    if (stem.size() != 4 || !stem.at(3).isDigit() || stem.at(3).unicode() > '9') return false;
    const QString head = stem.left(3);
    return head.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0 ||
           head.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0;
}

// The invisible marks that turn the direction of text ("bild\u202Egpj.exe" shows as
// "bildexe.jpg").
bool isDirectionMark(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

bool isBlankOrDot(QChar c) { return c == QLatin1Char('.') || c.isSpace(); }

}  // namespace

int Utf8ByteCount(QStringView text) {
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // "a" counts 1, "é" 2, "€" 3 and a surrogate pair such as an emoji 4; a lone surrogate
        // falls to the last branch and counts 3.
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                 QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

namespace {

// The longest start of text that takes at most maxBytes in UTF-8, ending on a whole character.
QString cutToBytes(const QString& text, int maxBytes) {
    int bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() &&
                          text[i + 1].isLowSurrogate();
        // A pair is measured as one character of 4 bytes. For "ab" followed by an emoji with
        // maxBytes 4, a and b give 2, the emoji would give 6, so "ab" is returned.
        const int len = Utf8ByteCount(QStringView(text).mid(i, pair ? 2 : 1));
        if (bytes + len > maxBytes) break;
        bytes += len;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

}  // namespace

QString CleanNameComponent(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Other_Control covers tabs, line breaks and the other C0/C1 codes.
        if (c.category() == QChar::Other_Control || isDirectionMark(c)) continue;
        if (c.isSurrogate()) {
            // Only whole pairs: half a pair has no UTF-8 form.
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += c;
                out += text[++i];
            }
            continue;
        }
        out += isForbidden(c) ? QChar(u'_') : c;
    }
    // Trimming runs after replacement, so "..foo. " becomes "foo".
    qsizetype from = 0;
    while (from < out.size() && isBlankOrDot(out[from])) ++from;
    qsizetype to = out.size();
    while (to > from && isBlankOrDot(out[to - 1])) --to;
    out = out.mid(from, to - from);
    const qsizetype dot = out.indexOf(QLatin1Char('.'));
    // The stem ends at the first dot: "nul.txt" becomes "nul_.txt", and "COM1" without a dot
    // becomes "COM1_".
    if (isReservedStem(dot < 0 ? out : out.left(dot))) out.insert(dot < 0 ? out.size() : dot, u'_');
    return out;
}

QString FitNameComponent(const QString& name, int maxBytes) {
    if (Utf8ByteCount(name) <= maxBytes) return name;
    QString extension;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 gives no extension. An extension is kept only up to 20 bytes and half of
    // maxBytes, so ".jpeg" (5 bytes) stays under the default 211.
    if (dot > 0) {
        const QString candidate = name.mid(dot);
        const int size = Utf8ByteCount(candidate);
        if (size <= kLongestExtensionBytes && size <= maxBytes / 2) extension = candidate;
    }
    // The base gets the bytes the extension leaves: 211 - 5 = 206 for ".jpeg".
    QString base = cutToBytes(name.left(name.size() - extension.size()),
                              maxBytes - Utf8ByteCount(extension));
    while (!base.isEmpty() && isBlankOrDot(base.back())) base.chop(1);
    return base + extension;
}

// Uses the default limit kPictureNameMaxBytes, 255 - 12 - 32 = 211 bytes.
QString FittedPictureName(const QString& text) {
    QString name = FitNameComponent(CleanNameComponent(text));
    // The cut may have left a name that is only an extension: start it without the dot.
    return CleanNameComponent(name);
}

Result<QString> CreateSubfoldersSafely(const QString& base, const QString& relative) {
    const Result<FolderHandle> root = FolderHandle::open(base);
    if (!root) return Failure{root.error()};
    const Result<FolderHandle> folder = root->subfolder(relative, true);
    if (!folder) return Failure{folder.error()};
    return folder->path();
}
