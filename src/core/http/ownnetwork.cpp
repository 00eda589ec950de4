#include "http/ownnetwork.h"

#include <QHostInfo>

namespace {

QHash<QString, QString>& nameTable() {
    static QHash<QString, QString> table;
    return table;
}

}  // namespace

QList<QHostAddress> AddressesHere(const QString& host) {
    QString h = host.trimmed().toLower();
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.endsWith(QLatin1Char('.'))) h.chop(1);
    if (h.isEmpty()) return {};
    if (QHostAddress literal; literal.setAddress(h)) return {literal};
    if (const auto it = nameTable().constFind(h); it != nameTable().cend())
        return it->isEmpty() ? QList<QHostAddress>() : QList<QHostAddress>{QHostAddress(*it)};
    return QHostInfo::fromName(h).addresses();
}

bool LeadsToOwnNetwork(const QString& host) {
    const QList<QHostAddress> addresses = AddressesHere(host);
    for (const QHostAddress& a : addresses)
        if (IsOwnNetworkAddress(a)) return true;
    return false;
}

void SetPrivateNameTable(const QHash<QString, QString>& table) { nameTable() = table; }

const QHash<QString, QString>& PrivateNameTable() { return nameTable(); }

QString OwnNetworkText() { return QStringLiteral("Adresse im eigenen Netz"); }

QString OwnNetworkSkipReason() { return QStringLiteral("übersprungen: ") + OwnNetworkText(); }
