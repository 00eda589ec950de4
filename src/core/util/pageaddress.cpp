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

QString PictureNameOf(const QString& requestAddress) {
    // The name starts in the path: a "/" in the query or fragment does not count.
    qsizetype end = 0;
    while (end < requestAddress.size() && requestAddress[end] != QLatin1Char('?') &&
           requestAddress[end] != QLatin1Char('#'))
        ++end;
    const qsizetype slash = QStringView(requestAddress).first(end).lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? requestAddress : requestAddress.mid(slash + 1);
}

QString SafePictureName(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("bild");
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return QString(name.size(), QLatin1Char('_'));
    }
    QString out = name;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        bool bad = u < 0x20 || u == 0x7F || u == '/' || u == '\\';
#if defined(Q_OS_WIN)
        bad = bad || u == '<' || u == '>' || u == ':' || u == '"' || u == '|' || u == '?' ||
              u == '*';
#endif
        if (bad) c = QLatin1Char('_');
    }
    // No hidden file: leading dots become "_" (".profile" gives "_profile").
    for (qsizetype i = 0; i < out.size() && out[i] == QLatin1Char('.'); ++i)
        out[i] = QLatin1Char('_');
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
