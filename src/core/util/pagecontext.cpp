/*
 * Splits a requested address into base host and base folder by scanning characters, without a URL
 * parser. The host runs to the first "/", "?" or "#"; the folder is the path, cut at "?" or "#",
 * up to its last "/". The three-argument form adds the redirected address and search mode on top.
 */
#include "util/pagecontext.h"

#include <QStringView>

namespace {
const QLatin1StringView kHttp("http://");
const QLatin1StringView kHttps("https://");
}  // namespace

PageContext PageContext::forRequest(const QString& address) {
    QStringView rest = address;
    QString scheme;
    if (rest.startsWith(kHttp, Qt::CaseInsensitive)) {
        rest = rest.mid(kHttp.size());
    } else if (rest.startsWith(kHttps, Qt::CaseInsensitive)) {
        rest = rest.mid(kHttps.size());
        scheme = kHttps;
    }
    qsizetype hostEnd = 0;
    while (hostEnd < rest.size()) {
        const QChar c = rest[hostEnd];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) break;
        ++hostEnd;
    }
    PageContext out;
    out.baseHost = scheme + rest.left(hostEnd).toString();

    QStringView path = rest.mid(hostEnd);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == QLatin1Char('?') || path[i] == QLatin1Char('#')) {
            path = path.left(i);
            break;
        }
    }
    // Everything up to and including the path's last "/" is the folder.
    const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
    // For "h/a?x" the path is "/a", lastSlash 0 gives "/"; with no path lastSlash is -1, also "/".
    out.baseFolder = lastSlash <= 0 ? QStringLiteral("/") : path.left(lastSlash + 1).toString();
    return out;
}

PageContext PageContext::forRequest(const QString& address, const QString& finalAddress,
                                    Search search) {
    PageContext page = forRequest(address);
    page.address = WebAddress(finalAddress);
    page.search = search;
    return page;
}
