#include "util/pageaddress.h"

#include <QStringView>
#include <QUrl>

namespace {
const QLatin1StringView kHttp("http://");
const QLatin1StringView kHttps("https://");
}  // namespace

QString RemoveLeadingHttp(const QString& url) {
    if (url.startsWith(kHttp, Qt::CaseInsensitive)) return url.mid(kHttp.size());
    return url;
}

PageAddress PageAddressOf(const QString& url) {
    QStringView rest = url;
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
    PageAddress out;
    out.host = scheme + rest.left(hostEnd).toString();

    QStringView path = rest.mid(hostEnd);
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (path[i] == QLatin1Char('?') || path[i] == QLatin1Char('#')) {
            path = path.left(i);
            break;
        }
    }
    // Everything up to and including the path's last "/" is the folder.
    const qsizetype lastSlash = path.lastIndexOf(QLatin1Char('/'));
    out.folder = lastSlash <= 0 ? QStringLiteral("/") : path.left(lastSlash + 1).toString();
    return out;
}

AddressLogin SplitLogin(const QString& address) {
    const WebAddress a(address);
    return {a.hasLogin(), a.loginName(), a.loginPassword(), a.withoutLogin()};
}

QString MaskLogin(const QString& address) { return WebAddress(address).masked(); }

QString OriginOf(const QString& address) { return WebAddress(address).origin(); }

QString RefererFor(const WebAddress& picture, const WebAddress& page, ReferrerPolicy policy) {
    if (!picture.isFetchable()) return {};
    const bool https = picture.scheme() == QLatin1String("https");
    QUrl origin;
    if (page.isEmpty() || !page.isFetchable()) {
        // No page known: the picture's own origin, as its own site would send it.
        origin.setScheme(picture.scheme());
        origin.setHost(picture.url().host());
        origin.setPort(picture.url().port());
        origin.setPath(QStringLiteral("/"));
        return QString::fromLatin1(origin.toEncoded());
    }
    QUrl full = page.url();
    full.setFragment(QString());
    if (full.path().isEmpty()) full.setPath(QStringLiteral("/"));
    origin = full.adjusted(QUrl::RemovePath | QUrl::RemoveQuery);
    origin.setPath(QStringLiteral("/"));
    const QString fullText = QString::fromLatin1(full.toEncoded());
    const QString originText = QString::fromLatin1(origin.toEncoded());
    const bool sameOrigin = page.origin() == picture.origin();
    const bool downgrade = page.scheme() == QLatin1String("https") && !https;
    switch (policy) {
        case ReferrerPolicy::NoReferrer: return {};
        case ReferrerPolicy::UnsafeUrl: return fullText;
        case ReferrerPolicy::Origin: return originText;
        case ReferrerPolicy::SameOrigin: return sameOrigin ? fullText : QString();
        case ReferrerPolicy::StrictOrigin: return downgrade ? QString() : originText;
        case ReferrerPolicy::OriginWhenCrossOrigin: return sameOrigin ? fullText : originText;
        case ReferrerPolicy::NoReferrerWhenDowngrade: return downgrade ? QString() : fullText;
        case ReferrerPolicy::Default:
        case ReferrerPolicy::StrictOriginWhenCrossOrigin: break;
    }
    if (sameOrigin) return fullText;
    return downgrade ? QString() : originText;
}
