#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for the network tests. Each path gets a scripted
// reply: any status, a chunked or plain body, a body that stalls, drips, is reset or cut off
// in the middle, a redirect, a login demand. Keeps connections alive like a real server and
// records every request.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    enum class Body {
        Normal,            // Content-Length and the whole body
        Chunked,           // chunked transfer encoding, complete
        ChunkedTruncated,  // chunked, the connection closes before the last chunk
        ChunkedMalformed,  // chunked, a chunk size that is no number
        UntilClose,        // no length: the body ends when the connection closes
        ShortClose,        // Content-Length, half the body, then the connection closes
        ResetMidBody,      // Content-Length, half the body, then a reset (RST)
        StallHeaders,      // nothing at all is sent back
        StallMidBody,      // headers and half the body, then nothing
        Drip,              // the body in dripPieces pieces, one every dripMs
        CloseNoAnswer,     // the connection closes without a byte of answer
        Endless,           // no length, body repeated without end (until the client leaves)
        EndlessChunked,    // chunked, body repeated without end
        FalseLength,       // Content-Length announcedLength, the body, then the connection closes
    };
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Body mode = Body::Normal;
        int dripPieces = 10;
        int dripMs = 20;
        QByteArray basicAuth;  // "name:password": 401 until a request carries it
        int delayMs = 0;       // the answer waits this long after the request
        // Hotlink protection: 403 unless the request's Referer begins with this.
        QByteArray requireReferer;
        // The first retryTimes requests get retryStatus with "Retry-After: retryAfter".
        int retryTimes = 0;
        int retryStatus = 503;
        QByteArray retryAfter;
        qint64 announcedLength = 0;  // FalseLength
        // Honours "Range: bytes=first-last" (Normal and Drip bodies) with 206 and
        // Content-Range, as file servers do.
        bool ranges = false;
    };
    struct Request {
        QByteArray method;
        QByteArray target;  // as sent: a path, or an absolute address through a proxy
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;                        // a form sent with POST
        // When its head was read and when its answer was handed to the connection, in
        // milliseconds on one monotonic clock for every server (HttpTestServer::now()).
        qint64 receivedMs = -1;
        qint64 answeredMs = -1;
    };
    // The clock of receivedMs and answeredMs.
    static qint64 now();

    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    bool listen();
    // https with the test certificate (tests/testcert.h).
    bool listenTls();
    quint16 port() const;
    // "127.0.0.1:port" (no scheme).
    QString host() const;
    // "http://127.0.0.1:port/path" (https for a TLS server).
    QString url(const QString& path) const;

    // A path ("/a?b=1", as requested) answers with reply; "POST /a" answers a POST to /a.
    void route(const QByteArray& path, const Reply& reply);
    static Reply ok(const QByteArray& body, Body mode = Body::Normal);
    static Reply status(int code, const QByteArray& reason);
    static Reply redirect(const QByteArray& location, int code = 302);

    QList<Request> requests;
    // Body bytes handed to the connections, by path (Normal and Drip bodies).
    QHash<QByteArray, qint64> bodyBytesSent;
    // Requests received and not yet answered: now, and the most at any time.
    int inFlight = 0;
    int maxInFlight = 0;
    // Requests for this path (also when asked through a proxy with an absolute address).
    QList<Request> requestsFor(const QByteArray& path) const;
    // Requests for this path under any host name (through a proxy an address may name this
    // server by any name).
    QList<Request> requestsForPathOnAnyHost(const QByteArray& path) const;

private:
    struct Connection;
    void accept();
    void serve(Connection* c);
    void respond(Connection* c, const Request& req);
    static QByteArray pathOf(const QByteArray& target);
    void noteAnswered(qsizetype index, const Request& req);

    std::unique_ptr<QTcpServer> m_server;
    bool m_tls = false;
    QHash<QByteArray, Reply> m_routes;
    QHash<QByteArray, int> m_hits;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// tinyproxy, started on a free port of 127.0.0.1 for the life of the object.
class TinyProxy {
public:
    // With a login when user is not empty.
    explicit TinyProxy(const QString& user = QString(), const QString& password = QString());
    ~TinyProxy();
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

// A port of 127.0.0.1 that nobody listens on (connections are refused).
quint16 closedPort();
// The test certificate as a PEM file in dir; returns its path.
QString writeTestCaFile(const QString& dir);
