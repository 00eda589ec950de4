#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "util/webaddress.h"

// The six connection options, read afresh by every transfer, and what a request carries
// beside them. The options window holds the live values of the six and leaves the rest as
// it is by default (the requests stay as they were); the command-line tool and the tests
// provide plain values.
struct ConnectionSettings {
    bool useProxy = false;
    QString proxyName;
    QString proxyPort;  // the port field's text
    bool useLogin = false;
    QString loginName;
    QString password;  // plain; never logged or shown

    // (The members below have initializers, so that the six above may be given alone, as
    // "{useProxy, name, port, useLogin, loginName, password}".)
    // https addresses through a proxy of their own (the environment's https_proxy), with its
    // own login; without it the proxy above serves both schemes.
    bool separateHttpsProxy = false;
    bool useHttpsProxy = false;
    QString httpsProxyName{};
    QString httpsProxyPort{};
    bool useHttpsLogin = false;
    QString httpsLoginName{};
    QString httpsPassword{};
    // Hosts reached without a proxy (the environment's no_proxy): a name or domain covers
    // itself and its subdomains ("example.org", ".example.org"), "*" every host.
    QStringList noProxy{};

    // The User-Agent of every request (empty: the program's own "Krallix/VERSION").
    QString userAgent{};
    // Further header lines, "Name: value", each one Inet::IsUsableHeaderLine accepts.
    QList<QByteArray> extraHeaders{};
    // The most bytes a second one transfer receives (0: as fast as it comes).
    qint64 maxReceiveRate = 0;

    // The settings as a request to address uses them: the https proxy in the place of the
    // other for an https address when it has one of its own, no proxy for a host of noProxy.
    ConnectionSettings forAddress(const WebAddress& address) const;
};

// Whether host is one noProxy names (see ConnectionSettings::noProxy).
bool NoProxyCovers(const QStringList& noProxy, const QString& host);

class ConnectionOptions {
public:
    virtual ~ConnectionOptions() = default;
    virtual ConnectionSettings connectionSettings() const = 0;
};

// Fixed values, for the command-line tool and tests.
class FixedConnectionOptions : public ConnectionOptions {
public:
    FixedConnectionOptions() = default;
    explicit FixedConnectionOptions(ConnectionSettings s) : m_settings(std::move(s)) {}
    ConnectionSettings connectionSettings() const override { return m_settings; }
    void setSettings(ConnectionSettings s) { m_settings = std::move(s); }

private:
    ConnectionSettings m_settings;
};
