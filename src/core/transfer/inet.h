#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

// An error raised by GetChunk: a number and a description.
struct InetError {
    int number = 0;
    QString description;
    explicit operator bool() const { return number != 0; }
};

// The Internet transfer component: one HTTP(S) GET at a time, driven by the event loop of the
// thread that owns it (libcurl's multi interface on socket notifiers and timers). Progress and
// the end of a request arrive as StateChanged.
//
// - Execute(address) starts a GET and returns at once. An address without a scheme is
//   requested over HTTP. A login reaches the component as the prefix "name:password@" in
//   front of the address (name and password percent-encoded, see LoginPrefix); it answers a
//   proxy's 407 and a server's 401, and is never sent to another host after a redirect.
//   An address that cannot be requested at all ends like a failed transfer (state 11).
// - Redirects are followed (at most kMaxRedirects, never from https to http); https checks
//   the server's certificate.
// - State 12 comes once when the whole body has arrived; GetChunk then hands it out. State 11
//   comes once when the request failed: no connection, a body cut off in the middle, an HTTP
//   status of 400 and above (ResponseCode is the status, ResponseInfo its reason), or no data
//   for idleTimeout() milliseconds. A failed request's bytes are never handed out.
// - StillExecuting is true from Execute until the body has been read to its end, the request
//   failed (before state 11 is raised) or Cancel was called.
class Inet : public QObject {
    Q_OBJECT
public:
    enum StateCode {
        icNone = 0,
        icResolvingHost = 1,
        icHostResolved = 2,
        icConnecting = 3,
        icConnected = 4,
        icRequesting = 5,
        icRequestSent = 6,
        icReceivingResponse = 7,
        icResponseReceived = 8,
        icDisconnecting = 9,
        icDisconnected = 10,
        icError = 11,
        icResponseCompleted = 12,
    };
    enum AccessTypes { icDirect = 1, icNamedProxy = 2 };
    enum DataTypes { icString = 0, icByteArray = 1 };

    static constexpr int kDefaultIdleTimeoutMs = 30000;
    static constexpr int kMaxRedirects = 10;

    explicit Inet(QObject* parent = nullptr);
    ~Inet() override;

    // 1: requests go straight to the host; 2: through the server named in Proxy.
    int AccessType() const;
    void setAccessType(int type);
    // "name:port" of the proxy server, or empty.
    QString Proxy() const;
    void setProxy(const QString& proxy);
    // The port for http addresses that name none (80).
    int RemotePort() const;
    void setRemotePort(int port);

    // Starts a GET of the address. False (and nothing happens) while a request is running.
    bool Execute(const QString& url);
    // The next piece of the body, at most size bytes (text and bytes alike: the body as
    // delivered). Empty when the body is exhausted; sets error when the body is gone because
    // the request was cancelled while it was being read.
    QByteArray GetChunk(qsizetype size, int dataType = icString, InetError* error = nullptr);
    // After state 11: a number identifying the failure (the HTTP status for an error
    // response, otherwise a transport error number) and a text describing it.
    int ResponseCode() const;
    QString ResponseInfo() const;
    // Stops the current request and drops its data; no state follows. Harmless when idle.
    void Cancel();
    bool StillExecuting() const;
    // The address of the last request after redirects, and its response's Content-Type.
    QString FinalUrl() const;
    QByteArray ContentType() const;
    // Bytes of the current response body received so far (for a progress display).
    qint64 BytesReceived() const;

    // How long a request may go without receiving anything before it fails.
    void setIdleTimeout(int msecs);
    int idleTimeout() const;
    // Trusts the certificates in this PEM file in addition to the system's (private servers,
    // tests). Empty: the system's only.
    void setCaCertificatesFile(const QString& path);

    // "name:password@" with both parts percent-encoded, as Execute expects it.
    static QString LoginPrefix(const QString& name, const QString& password);

signals:
    void StateChanged(int State);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
