#pragma once

#include <QByteArrayView>
#include <QString>

#include "util/result.h"
#include "util/webaddress.h"

// How a picture's file name comes from its address, in one place:
// 1. its request name: the last "/"-separated piece of the address without its login, query
//    and fragment included (PictureNameOf);
// 2. with the thorough search, that name as fetched: query and fragment dropped, escapes
//    decoded, the extension of the answer's Content-Type added (NameOfFetchedPicture);
// 3. the file name: made safe for the download folder (SafePictureName) and, as fetched,
//    cleaned and fitted to the file system (FittedPictureName, util/safename.h)
//    (StoredPictureName gives 2 and 3 together);
// 4. a naming pattern takes the name of step 2 for its {name} and {ext}
//    (downloads/namepattern.h), and the picture writer numbers a name that is taken.
// The temporary file a picture's bytes go to while it arrives is named by step 3 without
// the thorough search (PictureFileNameOf).

// The last "/"-separated piece of a picture's address without its login, with its query and
// fragment ("host/pic.php?id=3" gives "pic.php?id=3"; a "/" in the query does not count:
// "host/p.jpg?t=image/png" gives "p.jpg?t=image/png"); the whole text when its path has no
// "/", the empty text when the path ends with "/" and nothing follows.
QString PictureNameOf(const WebAddress& address);

// A file name that stays inside the download folder and in sight: an empty name becomes
// "bild"; folder separators, control characters and leading dots (".", "..", ".profile") are
// replaced by "_" (and, on Windows, the characters its file names cannot hold). Anything
// else, a query part included, stays. The picture writer fits its length to the folder.
QString SafePictureName(const QString& name);

// The name of a picture by its address alone: its request name made safe.
QString PictureFileNameOf(const WebAddress& address);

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
// no picture, and the reason says so.
Result<QString> NameOfFetchedPicture(const QString& requestName, QByteArrayView contentType,
                                     bool thorough);

// A picture's name once its answer is in: fetched, the name of step 2 (the request name without
// the thorough search), for a naming pattern; file, the name it is stored under without one.
// An answer served as a web page (that still is a picture) gives no extension.
struct StoredPictureName {
    QString fetched;
    QString file;
};
StoredPictureName StoredPictureNameOf(const WebAddress& address, QByteArrayView contentType,
                                      bool thorough);
