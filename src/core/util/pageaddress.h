#pragma once

#include <QString>

#include "util/webaddress.h"

// Host and folder of a page address, against which the page's relative picture references
// are made fetchable. "server/a/b/page.html" gives host "server" and folder "/a/b/";
// "https://server/a/page.htm" gives host "https://server" and folder "/a/".
struct PageAddress {
    QString host;
    QString folder;
};

// Removes a leading "http://" (any case); nothing else.
QString RemoveLeadingHttp(const QString& url);

// Host (with port, and with "https://" for a secure address) up to the first "/", "?" or
// "#", and the folder of the path alone (query and fragment ignored), beginning and ending
// with "/".
PageAddress PageAddressOf(const QString& url);

// For callers that hold an address only as text (the command-line tool): the login written
// into it (see WebAddress), and what remains without it.
struct AddressLogin {
    bool present = false;
    QString name;
    QString password;
    QString address;
};
AddressLogin SplitLogin(const QString& address);

// A text that is not an address as a whole (an error text of the transfer library, a line
// that quotes an address) with the password of a login in it hidden: "name:***@...". An
// address held as a WebAddress is shown by WebAddress::masked().
QString MaskLogin(const QString& text);

// WebAddress::origin() of an address given as text.
QString OriginOf(const QString& address);

// The Referer for a picture request, as a browser sends it: by default
// (strict-origin-when-cross-origin) the address of the page the picture was found on
// (without login and fragment) to the page's own origin, the page's origin alone
// ("https://host/") to any other, and nothing from an https page to an http picture; a
// policy the page or the picture's element asked for instead as a browser follows it. When no
// page is known (or it cannot be requested), the picture's own origin. Empty when the
// picture cannot be requested.
QString RefererFor(const WebAddress& picture, const WebAddress& page,
                   ReferrerPolicy policy = ReferrerPolicy::Default);
