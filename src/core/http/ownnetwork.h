#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include "util/ownnetwork.h"

// Where a host name leads from this computer, for the rule that a page from elsewhere may not
// make the program reach the user's own network (IsOwnNetworkAddress).

// The addresses host stands for here: a literal address as written ("[::1]" too), a name
// from the private name table when it holds one, else what the system's resolver answers
// (blocking; empty when the name does not resolve here).
QList<QHostAddress> AddressesHere(const QString& host);
// True when one of those addresses belongs to the own network.
bool LeadsToOwnNetwork(const QString& host);

// For tests: names (lower case) and the address each stands for, in this process (empty:
// none). The transfer component connects to that address (libcurl's CURLOPT_RESOLVE) and the
// rule judges by it, so that a test can give a name any address without the system's resolver.
// A name with an empty address does not exist: its request fails as a host not found.
void SetPrivateNameTable(const QHash<QString, QString>& table);
const QHash<QString, QString>& PrivateNameTable();

// "Adresse im eigenen Netz", what a refused request failed with, and "übersprungen: Adresse im
// eigenen Netz", the reason logged for a picture left out by the rule.
QString OwnNetworkText();
QString OwnNetworkSkipReason();
