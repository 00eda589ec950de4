#include "transfer/pageaddress.h"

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

QString PictureNameOf(const QString& requestAddress) {
    const qsizetype slash = requestAddress.lastIndexOf(QLatin1Char('/'));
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
    return out;
}

namespace {

// The end of the host part that starts at start: the first "/", "?" or "#", or the end.
qsizetype authorityEnd(const QString& a, qsizetype start) {
    qsizetype end = start;
    while (end < a.size() && a[end] != QLatin1Char('/') && a[end] != QLatin1Char('?') &&
           a[end] != QLatin1Char('#'))
        ++end;
    return end;
}

QString decoded(QStringView part) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
}

// Where the login lies in the address: [begin, at) is "name:password", at the "@"; the
// login is a prefix when begin is 0. False when the address carries none.
bool findLogin(const QString& a, qsizetype& begin, qsizetype& at) {
    const qsizetype firstAt = a.indexOf(QLatin1Char('@'));
    if (firstAt < 0) return false;
    // "name:password@address": nothing that ends a host before the "@", and a ":".
    if (authorityEnd(a, 0) > firstAt) {
        const qsizetype colon = a.indexOf(QLatin1Char(':'));
        const qsizetype sep = a.indexOf(QLatin1String("://"));
        if (colon >= 0 && colon < firstAt && !(sep >= 0 && sep < firstAt)) {
            begin = 0;
            at = firstAt;
            return true;
        }
    }
    // "scheme://name:password@host/...": the last "@" of the host part.
    const qsizetype sep = a.indexOf(QLatin1String("://"));
    if (sep <= 0) return false;
    const qsizetype start = sep + 3;
    const qsizetype end = authorityEnd(a, start);
    const qsizetype last = a.lastIndexOf(QLatin1Char('@'), end - 1);
    if (last < start) return false;
    begin = start;
    at = last;
    return true;
}

}  // namespace

AddressLogin SplitLogin(const QString& address) {
    AddressLogin out;
    qsizetype begin = 0, at = 0;
    if (!findLogin(address, begin, at)) {
        out.address = address;
        return out;
    }
    const QStringView info = QStringView(address).mid(begin, at - begin);
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    out.present = true;
    out.name = decoded(colon < 0 ? info : info.left(colon));
    if (colon >= 0) out.password = decoded(info.mid(colon + 1));
    out.address = address.left(begin) + address.mid(at + 1);
    return out;
}

QString MaskLogin(const QString& address) {
    qsizetype begin = 0, at = 0;
    if (!findLogin(address, begin, at)) return address;
    const qsizetype colon = address.indexOf(QLatin1Char(':'), begin);
    const qsizetype nameEnd = colon >= 0 && colon < at ? colon : at;
    return address.left(nameEnd) + QStringLiteral(":***") + address.mid(at);
}

QString OriginOf(const QString& address) {
    QString a = SplitLogin(address.trimmed()).address;
    if (!a.contains(QLatin1String("://"))) a.prepend(QLatin1String("http://"));
    const QUrl u(a, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty()) return {};
    const QString scheme = u.scheme().toLower();
    return scheme + QLatin1String("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(scheme == QLatin1String("https") ? 443 : 80));
}

namespace {

// The address as a browser would request it: a login split off, http when it names no scheme.
QUrl requestUrlOf(const QString& address) {
    QString a = SplitLogin(address.trimmed()).address;
    if (!a.contains(QLatin1String("://"))) a.prepend(QLatin1String("http://"));
    QUrl u(a, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty()) return {};
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return {};
    return u;
}

}  // namespace

QString RefererFor(const QString& pictureAddress, const QString& pageAddress) {
    const QUrl picture = requestUrlOf(pictureAddress);
    if (!picture.isValid()) return {};
    QUrl from;
    if (!pageAddress.isEmpty()) {
        from = requestUrlOf(pageAddress);
        from.setUserInfo(QString());
        from.setFragment(QString());
    }
    if (!from.isValid()) {
        // No page known: the picture's own origin, as its own site would send it.
        from = QUrl();
        from.setScheme(picture.scheme().toLower());
        from.setHost(picture.host());
        from.setPort(picture.port());
        from.setPath(QStringLiteral("/"));
    }
    if (from.path().isEmpty()) from.setPath(QStringLiteral("/"));
    if (from.scheme().toLower() == QLatin1String("https") &&
        picture.scheme().toLower() == QLatin1String("http"))
        return {};  // never from a secure page to an insecure picture
    return QString::fromLatin1(from.toEncoded());
}
