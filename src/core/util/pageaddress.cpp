/*
 * Thin helpers over WebAddress for callers holding an address as text, plus the Referer a picture
 * request carries. RefererFor first handles a missing page by sending the picture's own origin.
 * Otherwise it builds two candidate texts from the page, its full address and its origin, and
 * picks one or nothing by policy, same-origin test and https-to-http downgrade.
 */
#include "util/pageaddress.h"

#include <QStringView>
#include <QUrl>

namespace {
const QLatin1StringView kHttp("http://");
}  // namespace

QString RemoveLeadingHttp(const QString& url) {
    if (url.startsWith(kHttp, Qt::CaseInsensitive)) return url.mid(kHttp.size());
    return url;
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
    // Only an https page with a non-https picture is a downgrade; an http page never is.
    const bool downgrade = page.scheme() == QLatin1String("https") && !https;
    switch (policy) {
        case ReferrerPolicy::NoReferrer: return {};
        case ReferrerPolicy::UnsafeUrl: return fullText;
        case ReferrerPolicy::Origin: return originText;
        case ReferrerPolicy::SameOrigin: return sameOrigin ? fullText : QString();
        case ReferrerPolicy::StrictOrigin: return downgrade ? QString() : originText;
        case ReferrerPolicy::OriginWhenCrossOrigin: return sameOrigin ? fullText : originText;
        case ReferrerPolicy::NoReferrerWhenDowngrade: return downgrade ? QString() : fullText;
        // Default means strict-origin-when-cross-origin: both fall through to the rule after the
        // switch.
        case ReferrerPolicy::Default:
        case ReferrerPolicy::StrictOriginWhenCrossOrigin: break;
    }
    if (sameOrigin) return fullText;
    return downgrade ? QString() : originText;
}
