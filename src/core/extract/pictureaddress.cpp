#include "extract/pictureaddress.h"

#include <QList>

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
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

inline bool isSafeQueryChar(char16_t c) {
    return isSafePathChar(c) || c == '=' || c == '&' || c == ',' || c == '+';
}

// A reference whose first segment holds ":" is an absolute address only when a scheme
// starts it (a letter, then letters, digits, "+", "-" or "."); "1x:y.jpg" or "{"a":"//b"}"
// are paths relative to the page.
bool startsWithNonScheme(QStringView r) {
    for (qsizetype i = 0; i < r.size(); ++i) {
        const char16_t c = r[i].unicode();
        if (c == ':') {
            if (i == 0) return true;
            const char16_t f = r[0].unicode();
            if (!((f >= 'a' && f <= 'z') || (f >= 'A' && f <= 'Z'))) return true;
            for (qsizetype k = 1; k < i; ++k) {
                const char16_t s = r[k].unicode();
                if (!((s >= 'a' && s <= 'z') || (s >= 'A' && s <= 'Z') || (s >= '0' && s <= '9') ||
                      s == '+' || s == '-' || s == '.'))
                    return true;
            }
            return false;
        }
        if (c == '/' || c == '?' || c == '#') return false;
    }
    return false;
}

inline bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }
inline bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The host's labels, a last empty one (a trailing ".") dropped.
QList<QStringView> hostLabels(QStringView host) {
    QList<QStringView> labels = host.split(QLatin1Char('.'));
    if (labels.size() > 1 && labels.last().isEmpty()) labels.removeLast();
    return labels;
}

// A host whose last label is a number ("1", "0x1f", "0x") is an IPv4 address or no host.
bool endsInNumber(QStringView host) {
    const QList<QStringView> labels = hostLabels(host);
    QStringView last = labels.last();
    if (last.isEmpty()) return false;
    if (last.size() >= 2 && last[0] == QLatin1Char('0') &&
        (last[1] == QLatin1Char('x') || last[1] == QLatin1Char('X'))) {
        for (QChar c : last.sliced(2))
            if (!isHexDigit(c.unicode())) return false;
        return true;
    }
    for (QChar c : last)
        if (!isDigit(c.unicode())) return false;
    return true;
}

// One part of an IPv4 address: decimal, octal after "0", hex after "0x"; -1 when it is
// none or exceeds 2^32.
qint64 ipv4Number(QStringView part) {
    if (part.isEmpty()) return -1;
    int radix = 10;
    if (part.size() >= 2 && part[0] == QLatin1Char('0') &&
        (part[1] == QLatin1Char('x') || part[1] == QLatin1Char('X'))) {
        radix = 16;
        part = part.sliced(2);
    } else if (part.size() >= 2 && part[0] == QLatin1Char('0')) {
        radix = 8;
        part = part.sliced(1);
    }
    qint64 n = 0;
    for (QChar ch : part) {
        const char16_t c = ch.unicode();
        int d;
        if (isDigit(c))
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        if (d >= radix) return -1;
        n = n * radix + d;
        if (n > (qint64(1) << 32)) return -1;
    }
    return n;
}

// The IPv4 address a host ending in a number stands for, in dotted decimal ("127.1",
// "2130706433", "0x7f.1" and "0177.0.0.1" all give "127.0.0.1"); empty when it is none.
QString ipv4Host(QStringView host) {
    const QList<QStringView> labels = hostLabels(host);
    if (labels.size() > 4) return {};
    quint64 address = 0;
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const qint64 n = ipv4Number(labels[i]);
        const bool last = i == labels.size() - 1;
        if (n < 0 || (!last && n > 255)) return {};
        if (last) {
            if (quint64(n) >= (quint64(1) << (8 * (5 - labels.size())))) return {};
            address += quint64(n);
        } else {
            address += quint64(n) << (8 * (3 - i));
        }
    }
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 255)
        .arg((address >> 8) & 255)
        .arg(address & 255);
}

// The URL rules for the host of a resolved address: a host ending in a number becomes its
// IPv4 address in dotted decimal, or makes the address unusable (false).
bool normalizeHost(QUrl& u) {
    const QString host = u.host();
    if (!endsInNumber(host)) return true;
    const QString ip = ipv4Host(host);
    if (ip.isEmpty()) return false;
    if (ip != host) u.setHost(ip);
    return true;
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

// A lower-case host name of plain DNS labels, or an IPv4 address in dotted decimal, perhaps
// with a port that is not the scheme's default.
bool isSimpleAuthority(QStringView a, bool https) {
    if (a.isEmpty()) return false;
    const qsizetype colon = a.indexOf(QLatin1Char(':'));
    const QStringView host = colon < 0 ? a : a.first(colon);
    // Labels of 1 to 63 letters, digits and "-", without "-" at either end and without "--"
    // (which the international name rules read). A label that starts with a digit is allowed
    // only in a dotted-decimal IPv4 address: whatever the URL rules might read as a number,
    // in any spelling, goes through them.
    if (host.isEmpty() || host.size() > 253) return false;
    bool digitFirst = false;
    for (QStringView label : host.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')) || label.contains(QLatin1StringView("--")))
            return false;
        digitFirst = digitFirst || isDigit(label[0].unicode());
    }
    for (QChar ch : host) {
        const char16_t c = ch.unicode();
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    }
    if (digitFirst && !(endsInNumber(host) && ipv4Host(host) == host)) return false;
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
    // A login written into the page's address opens the page; it is never part of an entry.
    return QUrl(address, QUrl::TolerantMode).adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

PictureAddressResolver::PictureAddressResolver(const QUrl& document) : m_base(document) {
    if (m_base.isValid() && !normalizeHost(m_base)) m_base = QUrl();
    prepareShortcut();
}

void PictureAddressResolver::setBase(const QString& href) {
    if (m_baseSet) return;
    m_baseSet = true;
    QString r = cleanReference(href);
    if (startsWithNonScheme(r)) r.prepend(QLatin1String("./"));
    QUrl base = m_base.resolved(QUrl(r, QUrl::TolerantMode));
    if (base.isValid() && isWebScheme(base.scheme()) && !base.host().isEmpty() &&
        normalizeHost(base))
        m_base = base;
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
    const QUrl relative(startsWithNonScheme(r) ? QString(QLatin1String("./") + r) : r,
                        QUrl::TolerantMode);
    if (!relative.isValid()) return {};
    QUrl u = m_base.resolved(relative);
    const QString scheme = u.scheme();
    if (!u.isValid() || !isWebScheme(scheme) || u.host().isEmpty() || !normalizeHost(u)) return {};
    if ((scheme == QLatin1String("http") && u.port() == 80) ||
        (scheme == QLatin1String("https") && u.port() == 443))
        u.setPort(-1);
    if (needExtension && !HasPicturePathExtension(u.path())) return {};
    QString entry = u.toString(QUrl::RemoveFragment);
    if (entry.startsWith(QLatin1String("http://"))) entry.remove(0, 7);
    return entry;
}
