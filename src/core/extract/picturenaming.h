#pragma once

#include <QByteArrayView>
#include <QString>

// The file name extension for a response's Content-Type: "image/jpeg" gives ".jpg",
// "image/png; charset=x" ".png", "image/webp" ".webp", ...; empty for anything else.
QString PictureExtensionOfContentType(QByteArrayView contentType);

// True for a Content-Type of text/html (parameters and case ignored).
bool IsHtmlContentType(QByteArrayView contentType);

// The name under which a fetched picture is stored, from the last piece of its address.
// Normal search: that piece as it is. Thorough search: query and fragment dropped and
// percent escapes decoded; when the name then ends in no picture extension, the one of the
// Content-Type is added ("12345" and image/jpeg give "12345.jpg"); a text/html response is
// no picture: ok is false and error says so.
struct FetchedPictureName {
    bool ok = true;
    QString name;
    QString error;
};
FetchedPictureName NameOfFetchedPicture(const QString& requestName, QByteArrayView contentType,
                                        bool thorough);
