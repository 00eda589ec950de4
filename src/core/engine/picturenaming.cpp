/*
 * Derives picture file names and answer checks from addresses and Content-Type values. mediaType
 * normalises the type for the lookups, PictureNameOf takes the last path piece, and
 * SafePictureName makes it harmless. NameOfFetchedPicture adds the thorough-search cleanup, and
 * StoredPictureNameOf chains these steps into the fetched name and the file name.
 */
#include "engine/picturenaming.h"

#include <QRegularExpression>
#include <QUrl>

#include "extract/picturecandidates.h"
#include "util/picturefacts.h"
#include "util/safename.h"

namespace {

// The media type of a Content-Type value: before any ";", blanks dropped, lower case.
QByteArray mediaType(QByteArrayView contentType) {
    const qsizetype semi = contentType.indexOf(';');
    // For example, "image/PNG ; charset=x" gives "image/png".
    const QByteArrayView t = semi < 0 ? contentType : contentType.first(semi);
    return t.trimmed().toByteArray().toLower();
}

}  // namespace

QString PictureExtensionOfContentType(QByteArrayView contentType) {
    static const struct {
        const char* type;
        const char* extension;
    } kTypes[] = {
        {"image/jpeg", ".jpg"},     {"image/jpg", ".jpg"},
        {"image/pjpeg", ".jpg"},    {"image/png", ".png"},
        {"image/apng", ".png"},     {"image/x-png", ".png"},
        {"image/gif", ".gif"},      {"image/webp", ".webp"},
        {"image/avif", ".avif"},    {"image/bmp", ".bmp"},
        {"image/x-ms-bmp", ".bmp"}, {"image/x-bmp", ".bmp"},
        {"image/tiff", ".tif"},     {"image/svg+xml", ".svg"},
        {"image/x-icon", ".ico"},   {"image/vnd.microsoft.icon", ".ico"},
        {"image/heic", ".heic"},    {"image/heif", ".heif"},
        {"image/jxl", ".jxl"},
    };
    // A linear search of the table; a type not listed, or an empty one, gives the empty text.
    const QByteArray t = mediaType(contentType);
    for (const auto& k : kTypes)
        if (t == k.type) return QString::fromLatin1(k.extension);
    return {};
}

bool IsHtmlContentType(QByteArrayView contentType) { return mediaType(contentType) == "text/html"; }

QString NotAPictureText() { return QStringLiteral("Die Adresse liefert kein Bild."); }

bool IsWebPageAnswer(QByteArrayView contentType, QByteArrayView head, bool whole) {
    const QByteArray type = mediaType(contentType);
    // Only HTML or XHTML types can be a web page; even then, opening bytes that ReadPictureFacts
    // recognises as a picture format make it a picture.
    if (type != "text/html" && type != "application/xhtml+xml") return false;
    return ReadPictureFacts(head, whole).format == PictureFormat::Unknown;
}

Result<QString> NameOfFetchedPicture(const QString& requestName, QByteArrayView contentType,
                                     bool thorough) {
    // Normal search keeps the name untouched and does not check for a web page.
    if (!thorough) return requestName;
    if (IsHtmlContentType(contentType)) return Failure{NotAPictureText()};
    QString name = requestName;
    // For example, "12%203?x=1" with image/png is cut to "12%203", decoded to "12 3" and, having
    // no extension, becomes "12 3.png".
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0) name.truncate(cut);
    name = QUrl::fromPercentEncoding(name.toUtf8());
    if (!HasPicturePathExtension(name)) {
        const QString extension = PictureExtensionOfContentType(contentType);
        if (!extension.isEmpty()) {
            // A name left empty, as for an address ending in "/" with only a query, still gets
            // "bild" before the extension.
            if (name.isEmpty()) name = QStringLiteral("bild");
            name += extension;
        }
    }
    return name;
}

QString PictureNameOf(const WebAddress& address) {
    const QString text = address.withoutLogin();
    // The name starts in the path: a "/" in the query or fragment does not count.
    qsizetype end = 0;
    // The scan stops at the first "?" or "#", so only the path is searched for the last "/".
    while (end < text.size() && text[end] != QLatin1Char('?') && text[end] != QLatin1Char('#'))
        ++end;
    const qsizetype slash = QStringView(text).first(end).lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

QString SafePictureName(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("bild");
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        // "." becomes "_" and ".." becomes "__", so the name keeps its length but can name no
        // folder.
        return QString(name.size(), QLatin1Char('_'));
    }
    QString out = name;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        bool bad = u < 0x20 || u == 0x7F || u == '/' || u == '\\';
#if defined(Q_OS_WIN)
        bad = bad || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' || u == '?' ||
              u == '*';
#endif
        if (bad) c = QLatin1Char('_');
    }
    // No hidden file: leading dots become "_" (".profile" gives "_profile").
    for (qsizetype i = 0; i < out.size() && out[i] == QLatin1Char('.'); ++i)
        out[i] = QLatin1Char('_');
    return out;
}

QString PictureFileNameOf(const WebAddress& address) {
    return SafePictureName(PictureNameOf(address));
}

StoredPictureName StoredPictureNameOf(const WebAddress& address, QByteArrayView contentType,
                                      bool thorough) {
    const QString requestName = PictureNameOf(address);
    if (!thorough) return {requestName, SafePictureName(requestName)};
    // A picture served as a page has no type to be named after.
    const QString fetched =
        NameOfFetchedPicture(requestName,
                             IsHtmlContentType(contentType) ? QByteArrayView() : contentType, true)
            .valueOr(requestName);
    // Its name, cleaned of what file systems refuse or hide, and fitted.
    QString file = FittedPictureName(SafePictureName(fetched));
    // If fitting leaves nothing, the file still gets a name.
    if (file.isEmpty()) file = QStringLiteral("bild");
    return {fetched, file};
}
