/*
 * Implements a scripted HTTP/1.1 test server plus two helpers for proxy tests. listen or listenTls
 * binds loopback port 0, and accept gives each new socket a heap Connection that is freed when the
 * socket is destroyed. serve collects bytes until a whole request (head and Content-Length body)
 * is buffered, then records it in requests. It answers either at once or after the route's delay.
 * respond chooses the Reply by method and path and applies the referer, retry, login and range
 * overrides in that order. It then writes the answer in the way its Body mode demands. closedPort,
 * writeTestCaFile and TinyProxy set up ports, a CA file and a tinyproxy process for the proxy
 * tests.
 */
#include "support/httptestserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include "support/testcert.h"

// buffer holds bytes read but not yet consumed as a complete request. Once done is set, serve
// parses no further requests, because the reply mode has abandoned or closed the connection.
struct HttpTestServer::Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool done = false;  // no more requests are served on this connection
};

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent) {}

// Aborts the sockets that still exist; the QPointer entries of sockets already deleted are null
// and are skipped.
HttpTestServer::~HttpTestServer() {
    for (const QPointer<QTcpSocket>& s : m_sockets)
        if (s) s->abort();
}

// Port 0 lets the system choose a free port, which port() reads back afterwards. Calling listen
// again replaces the earlier server.
bool HttpTestServer::listen() {
    m_server = std::make_unique<QTcpServer>();
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

// Peers are not asked for a certificate. The private key is read as RSA PEM to match the built-in
// test certificate.
bool HttpTestServer::listenTls() {
    auto ssl = std::make_unique<QSslServer>();
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(QByteArray(kTestCertificatePem)));
    conf.setPrivateKey(QSslKey(QByteArray(kTestKeyPem), QSsl::Rsa));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    ssl->setSslConfiguration(conf);
    m_server = std::move(ssl);
    m_tls = true;
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::accept);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

// Returns 0 before listen or listenTls has been called.
quint16 HttpTestServer::port() const { return m_server ? m_server->serverPort() : 0; }

QString HttpTestServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

QString HttpTestServer::url(const QString& path) const {
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host() + path;
}

// msecsSinceReference counts from the clock's fixed reference, not from start(), so values taken
// by any server instance can be compared directly.
qint64 HttpTestServer::now() {
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// A second call with the same key replaces the earlier reply.
void HttpTestServer::route(const QByteArray& path, const Reply& reply) { m_routes[path] = reply; }

HttpTestServer::Reply HttpTestServer::ok(const QByteArray& body, Body mode) {
    Reply r;
    r.body = body;
    r.mode = mode;
    return r;
}

HttpTestServer::Reply HttpTestServer::status(int code, const QByteArray& reason) {
    Reply r;
    r.status = code;
    r.reason = reason;
    r.body = "<html><body>" + reason + "</body></html>";
    return r;
}

HttpTestServer::Reply HttpTestServer::redirect(const QByteArray& location, int code) {
    Reply r;
    r.status = code;
    r.reason = "Found";
    r.headers.append(qMakePair(QByteArray("Location"), location));
    r.body = "moved";
    return r;
}

QList<HttpTestServer::Request> HttpTestServer::requestsFor(const QByteArray& path) const {
    QList<Request> out;
    for (const Request& r : requests)
        if (r.target == path || r.target.endsWith(host().toLatin1() + path)) out.append(r);
    return out;
}

QList<HttpTestServer::Request> HttpTestServer::requestsForPathOnAnyHost(
    const QByteArray& path) const {
    QList<Request> out;
    for (const Request& r : requests)
        if (pathOf(r.target) == path) out.append(r);
    return out;
}

// Drains every pending connection. Each Connection is deleted through the socket's destroyed
// signal, and the socket deletes itself once disconnected. Bytes already buffered when the signals
// are connected are served at once instead of waiting for another readyRead.
void HttpTestServer::accept() {
    while (QTcpSocket* s = m_server->nextPendingConnection()) {
        auto* c = new Connection{s, {}, false};
        m_sockets.append(s);
        connect(s, &QTcpSocket::readyRead, this, [this, c] { serve(c); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QObject::destroyed, this, [c] { delete c; });
        if (s->bytesAvailable()) serve(c);
    }
}

void HttpTestServer::serve(Connection* c) {
    // The socket may already be gone when a delayed call arrives.
    if (!c->socket) return;
    c->buffer += c->socket->readAll();
    // Loops so that several requests arriving in one read are each answered, until the buffer
    // holds no complete request or the connection is done.
    while (!c->done) {
        // The head ends at the blank line. Lines are split on '\n' only, so each keeps a trailing
        // '\r' that trimmed() removes later.
        const qsizetype end = c->buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = c->buffer.left(end);
        const QList<QByteArray> lines = head.split('\n');
        // A request body (a form sent with POST) is read whole before the answer.
        qsizetype bodyLength = 0;
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                bodyLength = line.mid(15).trimmed().toLongLong();
        // Waits for more data until the body is complete. For example, with the head ending at 100
        // and a length of 20, 124 bytes are needed.
        if (c->buffer.size() < end + 4 + bodyLength) return;
        const QByteArray requestBody = c->buffer.mid(end + 4, bodyLength);
        c->buffer.remove(0, end + 4 + bodyLength);
        // "GET /a HTTP/1.1" gives method GET and target /a. Missing parts become empty.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Request req;
        req.method = first.value(0);
        req.target = first.value(1);
        req.body = requestBody;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines without a name before the colon are skipped. A repeated header keeps its last
            // value.
            if (colon > 0)
                req.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
        }
        req.receivedMs = now();
        // The position is remembered so that noteAnswered can stamp this record later.
        const qsizetype index = requests.size();
        requests.append(req);
        // inFlight counts this request until its answer is handed over, and maxInFlight keeps the
        // highest count seen.
        maxInFlight = qMax(maxInFlight, ++inFlight);
        // The delay is looked up by path alone, not by "METHOD /path". A path without a route gets
        // the default Reply, with no delay.
        const int delay = m_routes.value(pathOf(req.target)).delayMs;
        if (delay > 0) {
            // No second request comes on this connection before the answer (no pipelining).
            QPointer<QTcpSocket> guard(c->socket);
            // The timer belongs to the server, so it never fires after the server is destroyed.
            // inFlight drops even when the socket has gone meanwhile.
            QTimer::singleShot(delay, this, [this, guard, c, req, index] {
                --inFlight;
                if (guard) respond(c, req);
                noteAnswered(index, req);
            });
            // Any further request already buffered waits for the next readyRead.
            return;
        }
        --inFlight;
        respond(c, req);
        noteAnswered(index, req);
    }
}

// Checks receivedMs and target as well as the index, so another record that came to sit at the
// same position is not stamped.
void HttpTestServer::noteAnswered(qsizetype index, const Request& req) {
    // The record is gone when a test cleared the list meanwhile.
    if (index < requests.size() && requests[index].receivedMs == req.receivedMs &&
        requests[index].target == req.target)
        requests[index].answeredMs = now();
}

QByteArray HttpTestServer::pathOf(const QByteArray& target) {
    QByteArray path = target;
    if (path.startsWith("http://") || path.startsWith("https://")) {  // through a proxy
        const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    return path;
}

// Each override below replaces r with a fresh status() reply whose retry, login and range fields
// are defaults. So a 403 for a wrong referer also skips the later checks.
void HttpTestServer::respond(Connection* c, const Request& req) {
    QTcpSocket* s = c->socket;
    const QByteArray path = pathOf(req.target);
    // A route for another method than GET is named "METHOD /path".
    const QByteArray methodRoute = req.method + ' ' + path;
    // A non-GET request without its own "METHOD /path" route falls back to the plain path route,
    // and an unknown path gets 404.
    Reply r = req.method != "GET" && m_routes.contains(methodRoute)
                  ? m_routes.value(methodRoute)
                  : m_routes.value(path, status(404, "Not Found"));
    if (!r.requireReferer.isEmpty() && !req.headers.value("referer").startsWith(r.requireReferer))
        r = status(403, "Forbidden");
    // Hits are counted per path for the life of the server, only on routes with retries. With
    // retryTimes 2, the first two requests get retryStatus and the third gets the real reply.
    if (r.retryTimes > 0 && m_hits[path]++ < r.retryTimes) {
        const QByteArray after = r.retryAfter;
        r = status(r.retryStatus,
                   r.retryStatus == 429 ? "Too Many Requests" : "Service Unavailable");
        r.headers.append(qMakePair(QByteArray("Retry-After"), after));
    }
    // The expected header is "Basic " followed by the Base64 of "name:password".
    if (!r.basicAuth.isEmpty() &&
        req.headers.value("authorization") != "Basic " + r.basicAuth.toBase64()) {
        r = status(401, "Unauthorized");
        r.headers.append(
            qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"test\"")));
    }
    const QByteArray range = req.headers.value("range");
    // Only a 200 reply on a route with ranges is cut. "bytes=10-" runs to the end, and
    // "bytes=10-99" on a 50-byte body is clamped to 49.
    if (r.ranges && r.status == 200 && range.startsWith("bytes=")) {
        const QList<QByteArray> ends = range.mid(6).split('-');
        const qint64 size = r.body.size();
        const qint64 first = ends.value(0).toLongLong();
        const qint64 last = ends.value(1).isEmpty() ? size - 1
                                                    : qMin(ends.value(1).toLongLong(), size - 1);
        if (first >= size) {
            r.status = 416;
            r.reason = "Range Not Satisfiable";
            r.body.clear();
            r.headers.append(
                qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
        } else {
            r.status = 206;
            r.reason = "Partial Content";
            r.headers.append(
                qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(first) + '-' +
                                                           QByteArray::number(last) + '/' +
                                                           QByteArray::number(size)));
            // For example, a 100-byte body with "bytes=10-19" gives 206, "bytes 10-19/100" and 10
            // bytes.
            r.body = r.body.mid(first, last - first + 1);
        }
    }
    // half rounds down: a 101-byte body gives 50. The truncating modes below send this many bytes.
    const qsizetype half = r.body.size() / 2;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
    for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";

    switch (r.mode) {
        // Nothing is written and the connection stays open, while done keeps further requests
        // unanswered.
        case Body::StallHeaders: c->done = true; return;
        case Body::CloseNoAnswer:
            c->done = true;
            s->disconnectFromHost();
            return;
        // The body is sent in 1000-byte chunks with hex sizes: 2500 bytes give 3e8, 3e8, 1f4. The
        // malformed mode sends its second chunk with the size "zz" and stops. The truncated mode
        // stops at the first chunk starting at or past half; with 2500 bytes the chunk at 2000 is
        // left out.
        case Body::Chunked:
        case Body::ChunkedTruncated:
        case Body::ChunkedMalformed: {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            s->write(head);
            for (qsizetype at = 0; at < r.body.size(); at += 1000) {
                const QByteArray piece = r.body.mid(at, 1000);
                if (r.mode == Body::ChunkedMalformed && at > 0) {
                    s->write("zz\r\n" + piece + "\r\n");
                    break;
                }
                if (r.mode == Body::ChunkedTruncated && at >= half) break;
                s->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            }
            // Only the complete mode writes the final zero chunk and keeps the connection. The
            // others flush what was written and then close.
            if (r.mode == Body::Chunked) {
                s->write("0\r\n\r\n");
            } else {
                c->done = true;
                s->flush();
                s->disconnectFromHost();
            }
            return;
        }
        // An empty body is replaced by 64 KiB of 'x'. feed is run again on every bytesWritten and
        // stops once the socket is no longer connected. Its connection has the socket as context,
        // so it ends with the socket.
        case Body::Endless:
        case Body::EndlessChunked: {
            const bool chunked = r.mode == Body::EndlessChunked;
            head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
            s->write(head);
            c->done = true;
            const QByteArray body = r.body.isEmpty() ? QByteArray(64 * 1024, 'x') : r.body;
            const QByteArray piece =
                chunked ? QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n" : body;
            // Keeps about a megabyte queued, so that the server's own memory stays small.
            auto feed = [s, piece] {
                while (s->state() == QAbstractSocket::ConnectedState &&
                       s->bytesToWrite() < 1024 * 1024)
                    s->write(piece);
            };
            connect(s, &QTcpSocket::bytesWritten, s, feed);
            feed();
            return;
        }
        // The announced length is written as given, whatever the body's real size.
        case Body::FalseLength:
            s->write(head + "Content-Length: " + QByteArray::number(r.announcedLength) +
                     "\r\nConnection: close\r\n\r\n" + r.body);
            c->done = true;
            s->disconnectFromHost();
            return;
        case Body::UntilClose:
            head += "Connection: close\r\n\r\n";
            s->write(head + r.body);
            c->done = true;
            s->disconnectFromHost();
            return;
        // Normal, ShortClose, ResetMidBody, StallMidBody and Drip go on below with a
        // Content-Length header.
        default: break;
    }
    // Content-Length always announces the full body, even for the modes that send only half.
    head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n";
    switch (r.mode) {
        case Body::ShortClose:
            s->write(head + r.body.left(half));
            c->done = true;
            s->disconnectFromHost();
            return;
        // Setting SO_LINGER with a zero timeout makes the close send a reset instead of an orderly
        // end. The 50 ms wait lets the flushed half leave first.
        case Body::ResetMidBody: {
            s->write(head + r.body.left(half));
            s->flush();
            c->done = true;
            QPointer<QTcpSocket> guard(s);
            QTimer::singleShot(50, s, [guard] {
                if (!guard) return;
                const linger l{1, 0};  // close with a reset
                ::setsockopt(static_cast<int>(guard->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l,
                             sizeof l);
                guard->abort();
            });
            return;
        }
        // The connection stays open and the second half is never sent.
        case Body::StallMidBody:
            s->write(head + r.body.left(half));
            c->done = true;
            return;
        // Connection: close is inserted before Content-Length. Fewer than one piece counts as one,
        // and the piece size rounds up. A 25-byte body in 10 pieces gives pieces of 3 bytes, then
        // 1 byte, then an empty one. Each step's timer is started only after the previous piece
        // was written. The closure holds only a weak reference to itself, and the pending timer's
        // copy keeps it alive. Timers belong to the socket, so they stop with it. bodyBytesSent
        // counts only the pieces actually written.
        case Body::Drip: {
            s->write(head.replace("Content-Length", "Connection: close\r\nContent-Length"));
            const qsizetype n = qMax(1, r.dripPieces);
            const qsizetype size = (r.body.size() + n - 1) / n;
            // Each piece dripMs after the one before was sent, also when the event loop was
            // held up meanwhile (no burst of late pieces).
            QPointer<QTcpSocket> guard(s);
            QPointer<HttpTestServer> server(this);
            auto next = std::make_shared<std::function<void(qsizetype)>>();
            *next = [guard, server, path, body = r.body, size, n, ms = r.dripMs,
                     weak = std::weak_ptr(next)](qsizetype i) {
                if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
                const QByteArray piece = body.mid(i * size, size);
                if (server) server->bodyBytesSent[path] += piece.size();
                guard->write(piece);
                if (i == n - 1) {
                    guard->disconnectFromHost();
                    return;
                }
                if (auto self = weak.lock())
                    QTimer::singleShot(ms, guard, [self, i] { (*self)(i + 1); });
            };
            QTimer::singleShot(r.dripMs, s, [next] { (*next)(0); });
            c->done = true;  // one request per connection
            return;
        }
        // Normal answers count the whole body and keep the connection for further requests.
        default:
            bodyBytesSent[path] += r.body.size();
            s->write(head + r.body);
            return;
    }
}

// Binds port 0 to learn a free port, then closes it again, so connecting there is refused until
// something else takes the port.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A failure to open the file is ignored; the path is returned either way.
QString writeTestCaFile(const QString& dir) {
    const QString path = dir + QStringLiteral("/testca.pem");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(kTestCertificatePem);
    return path;
}

// The proxy's port comes from closedPort. "-d" keeps tinyproxy in the foreground, so it can be
// watched and stopped. After up to 5 s for the start, connections are tried for up to 10 s. Only a
// successful connection sets m_port, so isRunning stays false on any failure and m_error tells
// why. A process that exits ends the wait early, and its merged output goes into the error.
TinyProxy::TinyProxy(const QString& user, const QString& password) {
    const quint16 port = closedPort();
    QByteArray conf = "Port " + QByteArray::number(port) +
                      "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                      "LogLevel Critical\n";
    if (!user.isEmpty()) conf += "BasicAuth " + user.toUtf8() + ' ' + password.toUtf8() + '\n';
    const QString confPath = m_dir.filePath(QStringLiteral("tinyproxy.conf"));
    QFile f(confPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size()) {
        m_error = QStringLiteral("cannot write the configuration");
        return;
    }
    f.close();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("tinyproxy"),
                    {QStringLiteral("-d"), QStringLiteral("-c"), confPath});
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("tinyproxy does not start: ") + m_process.errorString();
        return;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            m_port = port;
            return;
        }
        if (m_process.state() != QProcess::Running) break;
        QThread::msleep(20);
    }
    m_error = QStringLiteral("tinyproxy does not listen: ") +
              QString::fromLocal8Bit(m_process.readAll());
}

// Asks the process to stop, and kills it if it has not ended after 3 s.
TinyProxy::~TinyProxy() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}
