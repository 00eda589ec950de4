#include "extract/pictureaddress.h"

#include "extract/picturecandidates.h"

namespace {

// A reference as the URL parser reads it: blanks and control characters at both ends
// dropped, tabs and line breaks inside removed, "\" before the query read as "/".
QString cleanReference(const QString& reference) {
    qsizetype b = 0, e = reference.size();
    while (b < e && reference[b].unicode() <= ' ') ++b;
    while (e > b && reference[e - 1].unicode() <= ' ') --e;
    QString r = reference.sliced(b, e - b);
    if (r.contains(QLatin1Char('\t')) || r.contains(QLatin1Char('\n')) ||
        r.contains(QLatin1Char('\r'))) {
        r.remove(QLatin1Char('\t'));
        r.remove(QLatin1Char('\n'));
        r.remove(QLatin1Char('\r'));
    }
    qsizetype q = r.indexOf(QLatin1Char('?'));
    const qsizetype h = r.indexOf(QLatin1Char('#'));
    if (q < 0 || (h >= 0 && h < q)) q = h;
    const qsizetype end = q < 0 ? r.size() : q;
    for (qsizetype i = 0; i < end; ++i)
        if (r[i] == QLatin1Char('\\')) r[i] = QLatin1Char('/');
    return r;
}

bool isWebScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

inline bool isSafePathChar(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

inline bool isSafeQueryChar(char16_t c) {
    return isSafePathChar(c) || c == '=' || c == '&' || c == ',' || c == '+';
}

// A path of safe characters without "." or ".." segments.
bool isSimplePath(QStringView path) {
    for (QChar ch : path)
        if (!isSafePathChar(ch.unicode())) return false;
    qsizetype segment = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != QLatin1Char('/')) continue;
        const QStringView s = path.sliced(segment, i - segment);
        if (s == QLatin1StringView(".") || s == QLatin1StringView("..")) return false;
        segment = i + 1;
    }
    return true;
}

// A lower-case host name of letters, digits, "-" and ".", perhaps with a port that is not
// the scheme's default.
bool isSimpleAuthority(QStringView a, bool https) {
    if (a.isEmpty()) return false;
    const qsizetype colon = a.indexOf(QLatin1Char(':'));
    const QStringView host = colon < 0 ? a : a.first(colon);
    if (host.isEmpty()) return false;
    for (QChar ch : host) {
        const char16_t c = ch.unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    if (colon < 0) return true;
    const QStringView port = a.sliced(colon + 1);
    if (port.isEmpty() || port.size() > 5 || port[0] == QLatin1Char('0')) return false;
    for (QChar ch : port)
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9')) return false;
    const int n = port.toInt();
    return n <= 65535 && n != (https ? 443 : 80);
}

}  // namespace

bool IsSkippedPictureAddress(QStringView url) {
    qsizetype b = 0;
    while (b < url.size() && url[b].unicode() <= ' ') ++b;
    const QStringView u = url.sliced(b);
    return u.isEmpty() || u.startsWith(QLatin1StringView("data:"), Qt::CaseInsensitive) ||
           u.startsWith(QLatin1StringView("javascript:"), Qt::CaseInsensitive);
}

QUrl ThoroughDocumentUrl(const QString& finalUrl, const QString& pageHost,
                         const QString& pageFolder) {
    QString address = finalUrl;
    if (address.isEmpty()) {
        address = pageHost + pageFolder;
    }
    if (!address.contains(QLatin1String("://"))) address.prepend(QLatin1String("http://"));
    return QUrl(address, QUrl::TolerantMode).adjusted(QUrl::RemoveFragment);
}

PictureAddressResolver::PictureAddressResolver(const QUrl& document) : m_base(document) {
    prepareShortcut();
}

void PictureAddressResolver::setBase(const QString& href) {
    if (m_baseSet) return;
    m_baseSet = true;
    const QUrl base = m_base.resolved(QUrl(cleanReference(href), QUrl::TolerantMode));
    if (base.isValid() && isWebScheme(base.scheme()) && !base.host().isEmpty()) m_base = base;
    prepareShortcut();
}

void PictureAddressResolver::prepareShortcut() {
    m_baseSimple = false;
    const QString scheme = m_base.scheme();
    if (!m_base.isValid() || !isWebScheme(scheme) || !m_base.userInfo().isEmpty()) return;
    const bool https = scheme == QLatin1String("https");
    QString authority = m_base.host(QUrl::FullyEncoded);
    const int port = m_base.port();
    if (port >= 0 && port != (https ? 443 : 80))
        authority += QLatin1Char(':') + QString::number(port);
    const QString path = m_base.path(QUrl::FullyEncoded);
    if (!isSimpleAuthority(authority, https) || !path.startsWith(QLatin1Char('/')) ||
        !isSimplePath(path))
        return;
    m_origin = https ? QStringLiteral("https://") + authority : authority;
    m_folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    m_baseSimple = true;
}

// The entry for a cleaned reference when it is a plain one; false to take the URL rules.
bool PictureAddressResolver::shortcut(const QString& r, bool needExtension, QString& entry) const {
    if (!m_shortcuts) return false;
    QStringView ref(r);
    const qsizetype hash = ref.indexOf(QLatin1Char('#'));
    if (hash >= 0) ref = ref.first(hash);
    const qsizetype q = ref.indexOf(QLatin1Char('?'));
    const QStringView query = q < 0 ? QStringView() : ref.sliced(q + 1);
    if (q >= 0) {
        if (query.isEmpty()) return false;
        for (QChar ch : query)
            if (!isSafeQueryChar(ch.unicode())) return false;
    }
    QStringView path = q < 0 ? ref : ref.first(q);
    QString origin;
    bool absolute = false;
    for (const char* scheme : {"http://", "https://"}) {
        const QLatin1StringView s(scheme);
        if (!path.startsWith(s)) continue;
        const QStringView rest = path.sliced(s.size());
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) return false;
        const bool https = s.size() == 8;
        if (!isSimpleAuthority(rest.first(slash), https)) return false;
        origin = https ? QString(s) : QString();
        origin += rest.first(slash);
        path = rest.sliced(slash);
        absolute = true;
        break;
    }
    if (!absolute && !m_baseSimple) return false;
    if (path.isEmpty() || path.startsWith(QLatin1StringView("//")) || !isSimplePath(path))
        return false;
    if (needExtension && !HasPicturePathExtension(path)) {
        entry.clear();
        return true;
    }
    entry.clear();
    entry.reserve(m_origin.size() + m_folder.size() + ref.size() + 1);
    entry += absolute ? origin : m_origin;
    if (!absolute && !path.startsWith(QLatin1Char('/'))) entry += m_folder;
    entry += path;
    if (q >= 0) {
        entry += QLatin1Char('?');
        entry += query;
    }
    return true;
}

QString PictureAddressResolver::entryFor(const QString& reference, bool needExtension) const {
    const QString r = cleanReference(reference);
    if (r.isEmpty() || IsSkippedPictureAddress(r)) return {};
    QString fast;
    if (shortcut(r, needExtension, fast)) return fast;
    const QUrl relative(r, QUrl::TolerantMode);
    if (!relative.isValid()) return {};
    QUrl u = m_base.resolved(relative);
    const QString scheme = u.scheme();
    if (!u.isValid() || !isWebScheme(scheme) || u.host().isEmpty()) return {};
    if ((scheme == QLatin1String("http") && u.port() == 80) ||
        (scheme == QLatin1String("https") && u.port() == 443))
        u.setPort(-1);
    if (needExtension && !HasPicturePathExtension(u.path())) return {};
    QString entry = u.toString(QUrl::RemoveFragment);
    if (entry.startsWith(QLatin1String("http://"))) entry.remove(0, 7);
    return entry;
}
