#pragma once

#include <QString>

// The six connection options, read afresh by every transfer. The options window holds
// the live values; the command-line tool and the tests provide plain values.
struct ConnectionSettings {
    bool useProxy = false;
    QString proxyName;
    QString proxyPort;  // the port field's text
    bool useLogin = false;
    QString loginName;
    QString password;  // plain; never logged or shown
};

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
