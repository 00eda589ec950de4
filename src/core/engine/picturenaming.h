#pragma once

#include <QByteArrayView>
#include <QString>

// The file name extension for a response's Content-Type: "image/jpeg" gives ".jpg",
// "image/png; charset=x" ".png", "image/webp" ".webp", ...; empty for anything else.
QString PictureExtensionOfContentType(QByteArrayView contentType);

// True for a Content-Type of text/html (parameters and case ignored).
bool IsHtmlContentType(QByteArrayView contentType);

// "Die Adresse liefert kein Bild.": why an answer that is a web page is not stored.
QString NotAPictureText();

// How many opening bytes of an answer IsWebPageAnswer needs to look at.
constexpr qsizetype kWebPageHeadBytes = 4096;

// True when a picture address answered with a web page (a login page, a wiki's page about
// the file): served as text/html or application/xhtml+xml, and its opening bytes (head;
// whole: they are the whole answer) are no picture format a viewer knows. A picture's bytes
// are a picture whatever type they are served with.
bool IsWebPageAnswer(QByteArrayView contentType, QByteArrayView head, bool whole);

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
