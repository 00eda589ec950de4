#pragma once

#include <QString>

#include "util/webaddress.h"

// Removes a leading "http://" (any case); nothing else.
QString RemoveLeadingHttp(const QString& url);

// The last "/"-separated piece of a picture's request address, with its query and fragment
// ("host/pic.php?id=3" gives "pic.php?id=3"; a "/" in the query does not count: "host/p.jpg?
// t=image/png" gives "p.jpg?t=image/png"); the whole address when its path has no "/", the
// empty text when the path ends with "/" and nothing follows.
QString PictureNameOf(const QString& requestAddress);

// For callers that hold an address only as text (the command-line tool): the login written
// into it (see WebAddress), and what remains without it.
struct AddressLogin {
    bool present = false;
    QString name;
    QString password;
    QString address;
};
AddressLogin SplitLogin(const QString& address);

// Any text with the password of a login in it hidden: "name:***@..." (unchanged without one).
QString MaskLogin(const QString& text);

// WebAddress::origin() of an address given as text.
QString OriginOf(const QString& address);

// A file name that stays inside the download folder and in sight: an empty name becomes
// "bild"; folder separators, control characters and leading dots (".", "..", ".profile") are
// replaced by "_" (and, on Windows, the characters its file names cannot hold). Anything
// else, a query part included, stays. The picture writer fits its length to the folder.
QString SafePictureName(const QString& name);

// The Referer for a picture request, as a browser sends it: by default
// (strict-origin-when-cross-origin) the address of the page the picture was found on
// (without login and fragment) to the page's own origin, the page's origin alone
// ("https://host/") to any other, and nothing from an https page to an http picture; a
// policy the page or the picture's element asked for instead as a browser follows it. When no
// page is known (or it cannot be requested), the picture's own origin. Empty when the
// picture cannot be requested.
QString RefererFor(const WebAddress& picture, const WebAddress& page,
                   ReferrerPolicy policy = ReferrerPolicy::Default);
