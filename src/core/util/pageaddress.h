#pragma once

#include <QString>

#include "util/webaddress.h"

// Removes a leading "http://" (any case); nothing else.
QString RemoveLeadingHttp(const QString& url);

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
