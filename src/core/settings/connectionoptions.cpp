/*
 * Chooses the proxy settings one request uses. forAddress copies the settings and, for an https
 * address when separateHttpsProxy is set, swaps in the https fields. It then drops the proxy when
 * NoProxyCovers names the host.
 */
#include "settings/connectionoptions.h"

ConnectionSettings ConnectionSettings::forAddress(const WebAddress& address) const {
    ConnectionSettings s = *this;
    if (separateHttpsProxy && address.scheme() == QLatin1String("https")) {
        s.useProxy = useHttpsProxy;
        s.proxyName = httpsProxyName;
        s.proxyPort = httpsProxyPort;
        s.useLogin = useHttpsLogin;
        s.loginName = httpsLoginName;
        s.password = httpsPassword;
    }
    if (s.useProxy && NoProxyCovers(noProxy, address.host())) s.useProxy = false;
    return s;
}

bool NoProxyCovers(const QStringList& noProxy, const QString& host) {
    QString h = host.toLower();
    // The brackets around an IPv6 literal and a trailing root dot are removed before matching.
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.endsWith(QLatin1Char('.'))) h.chop(1);
    if (h.isEmpty()) return false;
    for (QString entry : noProxy) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*")) return true;
        if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('.'))) entry.chop(1);
        if (entry.isEmpty()) continue;
        // A match must end at a label boundary: "img.example.org" matches "example.org" but
        // "badexample.org" does not. A suffix match that is not equal implies h is longer, so the
        // index is valid.
        if (h == entry || (h.endsWith(entry) && h[h.size() - entry.size() - 1] == QLatin1Char('.')))
            return true;
    }
    return false;
}
