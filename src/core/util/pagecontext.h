#pragma once

#include <QByteArray>
#include <QString>

#include "util/webaddress.h"

// What the readers of a page need to know about it, as one value that travels with the page's
// bytes: from the engine's page transfer to the link extractors and the renderer. Each page
// has its own; several can be alive at once (a list of pages, pages in flight side by side).
struct PageContext {
    enum class Search { Normal, Thorough };

    // The page's address after its redirects (empty: not known; the base below then stands
    // for it).
    WebAddress address;
    // Host (with port, and "https://" for a secure address) and folder (beginning and ending
    // with "/") of the address the page was asked for, against which the normal search makes
    // relative references fetchable: "server/a/b/page.html" gives "server" and "/a/b/".
    QString baseHost;
    QString baseFolder;
    // The Referer policy the page set for itself (its <meta name="referrer">), once a search
    // has read it; the default before.
    ReferrerPolicy referrerPolicy = ReferrerPolicy::Default;
    // The page's title (only read when something needs it: the naming pattern).
    QString title;
    // How the page is read: the plain search or the thorough one.
    Search search = Search::Normal;
    // The response's Content-Type (the thorough search reads the character set from it).
    QByteArray contentType;
    // The page came from outside the user's own network.
    bool outside = false;

    bool thorough() const { return search == Search::Thorough; }

    // A page asked for at this address, given without its login (a leading "http://" or
    // "https://" optional; query and fragment do not count for the base).
    static PageContext forRequest(const QString& address);
    // The same, with the address after redirects and the search.
    static PageContext forRequest(const QString& address, const QString& finalAddress,
                                  Search search);
};
