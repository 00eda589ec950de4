#pragma once

#include <QHostAddress>

// The addresses of the user's own network: loopback (127.0.0.0/8, ::1), private (10/8,
// 172.16/12, 192.168/16, 100.64/10 of carrier networks, fc00::/7 and the old fec0::/10),
// link-local (169.254/16, fe80::/10) and unspecified (0.0.0.0/8, ::), also written as an
// IPv4 address inside IPv6 (::ffff:127.0.0.1). A page from elsewhere may not make the program
// reach them. Header only: krallix-render, which links Qt alone, uses it too.
inline bool IsOwnNetworkAddress(const QHostAddress& address) {
    if (address.isNull()) return false;
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);  // also an IPv4-mapped IPv6 address
    if (v4) {
        const auto in = [ip](quint32 net, int bits) {
            return (ip >> (32 - bits)) == (net >> (32 - bits));
        };
        return in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
               in(0xA9FE0000, 16) || in(0x64400000, 10) || in(0x00000000, 8);
    }
    return address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast() ||
           address.isSiteLocal() || address == QHostAddress(QHostAddress::AnyIPv6);
}
