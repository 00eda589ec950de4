#include "engine/picturenaming.h"

#include <QRegularExpression>
#include <QUrl>

#include "extract/picturecandidates.h"
#include "util/picturefacts.h"

namespace {

// The media type of a Content-Type value: before any ";", blanks dropped, lower case.
QByteArray mediaType(QByteArrayView contentType) {
    const qsizetype semi = contentType.indexOf(';');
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
    const QByteArray t = mediaType(contentType);
    for (const auto& k : kTypes)
        if (t == k.type) return QString::fromLatin1(k.extension);
    return {};
}

bool IsHtmlContentType(QByteArrayView contentType) { return mediaType(contentType) == "text/html"; }

QString NotAPictureText() { return QStringLiteral("Die Adresse liefert kein Bild."); }

bool IsWebPageAnswer(QByteArrayView contentType, QByteArrayView head, bool whole) {
    const QByteArray type = mediaType(contentType);
    if (type != "text/html" && type != "application/xhtml+xml") return false;
    return ReadPictureFacts(head, whole).format == PictureFormat::Unknown;
}

FetchedPictureName NameOfFetchedPicture(const QString& requestName, QByteArrayView contentType,
                                        bool thorough) {
    if (!thorough) return {true, requestName, {}};
    if (IsHtmlContentType(contentType)) return {false, {}, NotAPictureText()};
    QString name = requestName;
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0) name.truncate(cut);
    name = QUrl::fromPercentEncoding(name.toUtf8());
    if (!HasPicturePathExtension(name)) {
        const QString extension = PictureExtensionOfContentType(contentType);
        if (!extension.isEmpty()) {
            if (name.isEmpty()) name = QStringLiteral("bild");
            name += extension;
        }
    }
    return {true, name, {}};
}
