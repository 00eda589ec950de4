#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "http/httpresponse.h"
#include "util/webaddress.h"
#include <memory>

// An error raised by GetChunk: a number and a description.
struct InetError {
    int number = 0;
    QString description;
    explicit operator bool() const { return number != 0; }
};

// What a failed request (state 11) leaves for a sentence about it (see LastFailure).
struct InetFailure {
    int code = 0;               // ResponseCode
    QString info;               // ResponseInfo
    int osError = 0;            // the system's error number of a failed connection (0: none)
    bool throughProxy = false;  // the request went through the named proxy
    bool proxyLogin = false;    // with a login for the proxy
    bool serverLogin = false;   // the address carried a login for its server
    QString proxy;              // "name:port" of the proxy
    QString address;            // the address asked for, as shown (its password hidden)
    QString host;               // the host of the last hop (after redirects)
};

// The Internet transfer component: one HTTP(S) GET at a time, driven by the event loop of the
// thread that owns it (libcurl's multi interface on socket notifiers and timers). Progress and
// the end of a request arrive as StateChanged.
//
// - Execute(address) starts a GET and returns at once. An address without a scheme is
//   requested over HTTP. A login for the web server is written into the address, as the
//   prefix "name:password@" (percent-encoded, see LoginPrefix) or inside it
//   ("http://name:password@host/..."); it answers that server's 401 and is never sent to
//   another origin after a redirect. The proxy's login (setProxyLogin) goes only to the proxy,
//   in answer to its 407. A 401 without a login in the address is a failure like any other.
//   An address that cannot be requested at all ends like a failed transfer (state 11).
// - Redirects are followed (at most kMaxRedirects, never from https to http); https checks
//   the server's certificate.
// - The body is held in memory, at most maxBodySize() bytes, and handed out by GetChunk after
//   state 12; or, when Execute was given a sink, handed to the sink piece by piece as it
//   arrives and held nowhere.
// - State 12 comes once when the whole body has arrived. State 11 comes once when the request
//   failed: no connection, a body cut off in the middle, an HTTP status of 400 and above
//   (ResponseCode is the status, ResponseInfo its reason), no data for idleTimeout()
//   milliseconds, less than one byte a second over minSpeedWindow(), headers or a held body
//   too large, or a sink that refused a piece. A failed request's bytes are never handed out.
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

    static constexpr int kDefaultIdleTimeoutMs = 30000;
    static constexpr int kDefaultMinSpeedWindowMs = 60000;
    static constexpr qint64 kDefaultMaxBodySize = qint64(256) * 1024 * 1024;
    // All header lines of one response together.
    static constexpr qint64 kMaxHeaderSize = 256 * 1024;
    static constexpr int kMaxRedirects = 10;
    // The failure number of a request refused because it would reach the user's own network
    // (setRefuseOwnNetwork).
    static constexpr int kErrOwnNetwork = 1000;

    // Takes each piece of a body as it arrives (see httpresponse.h).
    using BodySink = ::BodySink;

    explicit Inet(QObject* parent = nullptr);
    ~Inet() override;

    // 1: requests go straight to the host; 2: through the server named in Proxy.
    int AccessType() const;
    void setAccessType(int type);
    // "name:port" of the proxy server, or empty.
    QString Proxy() const;
    void setProxy(const QString& proxy);
    // The login the proxy asks for with 407 (empty name: none). Never sent to a web server.
    void setProxyLogin(const QString& name, const QString& password);
    // The port for http addresses that name none (80).
    int RemotePort() const;
    void setRemotePort(int port);
    // The Referer sent with the next requests (empty: none). It is sent on every hop of a
    // request except from an https address to an http one; a hop to another origin than the
    // Referer's gets its origin alone.
    QString Referer() const;
    void setReferer(const QString& referer);
    // The Accept header of the next requests (empty: libcurl's "*/*").
    QByteArray Accept() const;
    void setAccept(const QByteArray& accept);
    // The User-Agent of the next requests (empty: "Krallix/VERSION", the default).
    QByteArray UserAgent() const;
    void setUserAgent(const QByteArray& userAgent);
    // Further header lines of the next requests ("Name: value"), sent to the web server on
    // every hop, never to a proxy. A line with a control character or naming Host is left out.
    QList<QByteArray> ExtraHeaders() const;
    void setExtraHeaders(const QList<QByteArray>& lines);
    // The most bytes a second the next requests receive (0: no limit, the default).
    qint64 MaxReceiveRate() const;
    void setMaxReceiveRate(qint64 bytesPerSecond);

    // Starts a GET of the address. False (and nothing happens) while a request is running.
    // With a sink, the body of the final response goes to it as it arrives.
    bool Execute(const WebAddress& address, BodySink sink = {});
    // The same for an address given as text (parsed once, as WebAddress).
    bool Execute(const QString& url, BodySink sink = {});
    // The next piece of a held body, at most size bytes, as delivered (the caller decides
    // whether it is text). Empty when the body is exhausted (or went to a sink); sets error
    // when the body is gone because the request was cancelled while it was being read.
    QByteArray GetChunk(qsizetype size, InetError* error = nullptr);
    // After state 11: a number identifying the failure (the HTTP status for an error
    // response, otherwise a transport error number) and a text describing it.
    int ResponseCode() const;
    QString ResponseInfo() const;
    // After state 11: the failure with what else is known of it (for the user's sentence,
    // made by the engine's FailureReason).
    InetFailure LastFailure() const;
    // After state 11 for a 429 or 503 answer with a usable Retry-After header: the wait the
    // server asked for, in milliseconds (0 or more). -1 otherwise.
    qint64 RetryAfter() const;
    // Stops the current request and drops its data; no state follows. Harmless when idle.
    void Cancel();
    bool StillExecuting() const;
    // The address of the last request after redirects, and its response's Content-Type.
    QString FinalUrl() const;
    QByteArray ContentType() const;
    // Bytes of the current response body received so far (for a progress display).
    qint64 BytesReceived() const;
    // Only the start of a file: the Range of the next requests, "first-last" as in
    // "Range: bytes=first-last" (empty: the whole body, the default). A server may ignore it.
    void setRange(const QByteArray& range);
    // The next requests send a form with POST ("application/x-www-form-urlencoded" fields,
    // "a=1&b=2"); a redirect's target is then fetched with GET, as browsers do. setGet()
    // goes back to GET, the default.
    void setPostForm(const QByteArray& fields);
    void setGet();
    // The last response's HTTP status (206 when a range was honoured), its Content-Length and
    // the file's whole size its Content-Range names (-1 when absent).
    int HttpStatus() const;
    qint64 ContentLength() const;
    qint64 ContentRangeTotal() const;

    // Refuses to connect to an address of the user's own network (IsOwnNetworkAddress; off by
    // default): the request fails with kErrOwnNetwork before anything is sent. Directly, the
    // check is on the address of every connection, after name resolution and on every hop of
    // a redirect, also for a connection kept open from an earlier request. Through a proxy,
    // which resolves names itself, it is on each hop's host: a literal address, or a name as it
    // resolves here (a name that does not resolve here goes to the proxy unchecked).
    void setRefuseOwnNetwork(bool refuse);
    bool refusesOwnNetwork() const;
    // After state 12: whether the response came from the user's own network: directly, the
    // address of the last connection; through a proxy, the last hop's host as it resolves here
    // (a name that does not resolve here counts as from elsewhere).
    bool FromOwnNetwork() const;

    // How long a request may go without receiving anything before it fails.
    void setIdleTimeout(int msecs);
    int idleTimeout() const;
    // A request that receives less than one byte a second on average over this time fails
    // as too slow.
    void setMinSpeedWindow(int msecs);
    int minSpeedWindow() const;
    // The largest body held in memory (bodies given to a sink have no limit).
    void setMaxBodySize(qint64 bytes);
    qint64 maxBodySize() const;
    // Trusts the certificates in this PEM file in addition to the system's (private servers,
    // tests). Empty: the system's only.
    void setCaCertificatesFile(const QString& path);
    QString caCertificatesFile() const;

    // Whether line is a header line a request may carry: "Name: value" with a name of token
    // characters, no line break or other control character, and not one the transfer itself
    // decides (Host, Content-Length, Transfer-Encoding, Connection).
    static bool IsUsableHeaderLine(QByteArrayView line);
    // "name:password@" with both parts percent-encoded, as Execute expects a server login.
    static QString LoginPrefix(const QString& name, const QString& password);
    // The wait a Retry-After value asks for, in milliseconds: a number of seconds or an HTTP
    // date (its distance from now, 0 when it has passed). -1 when the value is neither.
    static qint64 ParseRetryAfter(QByteArrayView value, const QDateTime& now);

signals:
    void StateChanged(int State);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
