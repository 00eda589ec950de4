/*
 * Implements Inet: one HTTP or HTTPS request at a time on a reused libcurl handle, driven by
 * CurlLoop on the Qt event loop. Execute calls Private::begin, which checks the address, opens
 * libcurl, sets the handle's options and starts the first hop. libcurl's callbacks only record
 * progress, in StateQueue and HttpResponse. After each drive, collect takes finished transfers,
 * and finish decides between done, a redirect (a new hop through startHop) and failure. flush then
 * raises the queued states through StateChanged in order. A completed body is read with GetChunk.
 * A watchdog timer ends transfers that go idle or run too slowly.
 */
#include "http/inet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <sys/socket.h>
#include <climits>
#include <unordered_map>
#include <vector>

#include "util/asciibytes.h"
#include "util/textutil.h"
#include "util/version.h"
#include "http/curlapi.h"
#include "http/curlloop.h"
#include "http/httpresponse.h"
#include "http/ownnetwork.h"
#include "util/pageaddress.h"

namespace {

// libcurl's receive buffer: large pieces keep big pictures fast.
constexpr long kReceiveBuffer = 512 * 1024;

// Failure numbers of the component beyond the HTTP status (libcurl's numbers).
constexpr const char* kUserAgent = "Krallix/" KRALLIX_VERSION_STRING;
constexpr int kErrUnsupported = CURLE_UNSUPPORTED_PROTOCOL;
constexpr int kErrBadAddress = CURLE_URL_MALFORMAT;
constexpr int kErrTimeout = CURLE_OPERATION_TIMEDOUT;
constexpr int kErrTooManyRedirects = CURLE_TOO_MANY_REDIRECTS;
constexpr int kErrNoMemory = CURLE_OUT_OF_MEMORY;
constexpr int kErrCancelled = CURLE_ABORTED_BY_CALLBACK;
// Both the header limit and the body limit report this code; only their texts tell them apart.
constexpr int kErrTooLarge = CURLE_FILESIZE_EXCEEDED;
constexpr int kErrWrite = CURLE_WRITE_ERROR;

// Uses the German decimal comma and four significant digits: 10485760 gives "10 MB" and 1572864
// gives "1,5 MB".
QString megabytes(qint64 bytes) {
    const QLocale german(QLocale::German, QLocale::Germany);
    return german.toString(double(bytes) / (1024 * 1024), 'g', 4) + QStringLiteral(" MB");
}

// Whole kilobytes, rounded down: 65536 gives "64 KB".
QString kilobytes(qint64 bytes) { return QString::number(bytes / 1024) + QStringLiteral(" KB"); }

QString bodyTooLarge(qint64 limit) {
    return QStringLiteral("Die Antwort des Servers ist größer als %1 und wird nicht eingelesen")
        .arg(megabytes(limit));
}

QString headersTooLarge() {
    return QStringLiteral("Die Kopfzeilen der Antwort des Servers sind zu groß (mehr als %1)")
        .arg(kilobytes(Inet::kMaxHeaderSize));
}

struct ParsedAddress {
    QByteArray url;  // encoded, with scheme, without login
    QString scheme;  // lower case
    QString origin;
    // 0 when the address can be requested; otherwise the code and text are passed on to fail.
    int errorCode = 0;
    QString error;
};

// What is requested for an address: only http and https, a plain http address that names no
// port on the remote port.
ParsedAddress parseAddress(const WebAddress& address, int remotePort) {
    ParsedAddress p;
    QUrl u = address.url();
    p.scheme = u.scheme().toLower();
    // The scheme is tested only for a valid URL, so an invalid address falls to the bad-address
    // case. An ftp address gets the unsupported-protocol code with its scheme in the text.
    if (u.isValid() && p.scheme != QLatin1String("http") && p.scheme != QLatin1String("https")) {
        p.errorCode = kErrUnsupported;
        p.error = QStringLiteral("Nicht unterstütztes Protokoll: %1").arg(u.scheme());
        return p;
    }
    if (!u.isValid() || u.host().isEmpty()) {
        p.errorCode = kErrBadAddress;
        p.error = QStringLiteral("Ungültige Adresse");
        return p;
    }
    if (p.scheme == QLatin1String("http") && u.port() < 0 && remotePort > 0 && remotePort != 80)
        u.setPort(remotePort);
    p.url = u.toEncoded();
    p.origin = WebAddress::originOf(u);
    return p;
}

// Used when a failed response has no reason phrase of its own; unlisted codes get a generic German
// text.
QString standardReason(long code) {
    switch (code) {
        case 400: return QStringLiteral("Bad Request");
        case 401: return QStringLiteral("Unauthorized");
        case 403: return QStringLiteral("Forbidden");
        case 404: return QStringLiteral("Not Found");
        case 405: return QStringLiteral("Method Not Allowed");
        case 407: return QStringLiteral("Proxy Authentication Required");
        case 408: return QStringLiteral("Request Timeout");
        case 410: return QStringLiteral("Gone");
        case 429: return QStringLiteral("Too Many Requests");
        case 500: return QStringLiteral("Internal Server Error");
        case 502: return QStringLiteral("Bad Gateway");
        case 503: return QStringLiteral("Service Unavailable");
        case 504: return QStringLiteral("Gateway Timeout");
        default: return QStringLiteral("HTTP-Fehler");
    }
}

}  // namespace

// --- The pieces of the component ------------------------------------------------------------

namespace {

// What the owner set: where requests go, how long they may take, how much is held.
struct ConnectionSetup {
    int accessType = Inet::icDirect;
    QString proxy;
    QByteArray proxyUser;
    QByteArray proxyPassword;
    int remotePort = 80;
    QString referer;
    QByteArray accept;
    QByteArray userAgent;
    QList<QByteArray> extraHeaders;
    // Bytes per second, passed to libcurl's receive limit; 0 leaves the rate unlimited.
    qint64 maxReceiveRate = 0;
    int idleTimeoutMs = Inet::kDefaultIdleTimeoutMs;
    int minSpeedWindowMs = Inet::kDefaultMinSpeedWindowMs;
    qint64 maxBodySize = Inet::kDefaultMaxBodySize;
    QByteArray caFile;
    QByteArray range;  // "first-last" of "Range: bytes=", empty: the whole body
    QByteArray form;   // the fields of a form sent with POST (empty: GET)
    bool post = false;
    // Checked on every connection when going direct, and on each hop's host name when going
    // through a named proxy.
    bool refuseOwnNetwork = false;
};

// The state codes waiting to be raised: each of 0 to 10 once per request, in order of arrival.
struct StateQueue {
    std::vector<int> pending;
    quint32 seen = 0;
    quint64 generation = 0;  // grows with every Execute and Cancel

    // States below icError are queued at most once per request, because a second add finds the bit
    // already set. icError and higher codes are always queued.
    void add(int state) {
        const quint32 bit = 1u << state;
        if (state < Inet::icError && (seen & bit)) return;
        seen |= bit;
        pending.push_back(state);
    }
    void restart() {
        ++generation;
        pending.clear();
        seen = 0;
    }
    // A new hop of the same request reports its request and response codes again.
    void nextHop() {
        // Keeps only the resolving, resolved and connecting bits. Every other state, connected
        // included, can be raised again on the next hop.
        seen &= (1u << Inet::icResolvingHost) | (1u << Inet::icHostResolved) |
                (1u << Inet::icConnecting);
    }
};

}  // namespace

// The component's request: its steps from Execute to state 11 or 12.
struct Inet::Private {
    // Idle: nothing is running or waiting to be read. Running: the handle is in the multi handle.
    // BodyReady: the held body waits for GetChunk. Failing: icError is queued but not yet raised;
    // flush sets Idle just before raising it.
    enum class Phase { Idle, Running, BodyReady, Failing };

    Inet* q;
    ConnectionSetup setup;
    CurlLoop curl;
    StateQueue states;
    HttpResponse response;
    QTimer watchdog;
    QTimer emitTimer;

    Phase phase = Phase::Idle;
    // Set when Cancel drops a body that was not fully read, so GetChunk can report the cancel
    // instead of a plain end.
    bool bodyCancelled = false;

    // The request.
    QByteArray url;
    QString scheme;
    bool hasLogin = false;
    QByteArray user, password;
    QString loginOrigin;
    // Hops redirected so far in this request; the hop after kMaxRedirects fails.
    int redirects = 0;
    bool posting = false;  // this hop sends the form of setPostForm
    BodySink sink;

    int responseCode = 0;
    QString responseInfo;
    int osError = 0;    // errno of a failed connection
    QString requested;  // the address of this request, as shown
    // Milliseconds taken from the Retry-After header of a 429 or 503 answer, -1 when there is
    // none.
    qint64 retryAfterMs = -1;
    QByteArray refererBytes;        // the request's Referer (empty: none)
    curl_slist* headers = nullptr;  // the request's own header lines
    curl_slist* resolve = nullptr;  // the private name table's entry for this hop's host
    bool refusedOwn = false;        // a connection to the own network was refused
    QByteArray primaryIp;           // where the last response came from (direct)

    // Activity, for the idle and the speed checks.
    QElapsedTimer clock;
    qint64 lastActivity = 0;
    qint64 received = 0;  // bytes of any kind in this request
    // Start of the current speed window, and the value of received at that moment. onWatchdog
    // compares the bytes received since then with the window's length.
    qint64 windowStart = 0;
    qint64 windowReceived = 0;
    // libcurl writes its detail message here. startHop clears it, so only the current hop's text
    // is shown.
    char errbuf[CURL_ERROR_SIZE] = {};

    // After every libcurl round, finished transfers are collected and states are raised outside
    // libcurl's callbacks.
    explicit Private(Inet* owner) : q(owner), curl(owner) {
        curl.afterDrive = [this] {
            collect();
            flush();
        };
    }

    // Header and body bytes both count as activity; a call with zero bytes only restarts the idle
    // clock.
    void touch(size_t bytes) {
        lastActivity = clock.elapsed();
        received += static_cast<qint64>(bytes);
    }

    // --- libcurl's callbacks (no state may be raised from here) -----------------------------

    static size_t headerCallback(char* buf, size_t size, size_t n, void* userp) {
        auto* d = static_cast<Private*>(userp);
        const size_t len = size * n;
        d->touch(len);
        const QByteArrayView line(buf, static_cast<qsizetype>(len));
        // A status line marks both "request sent" and "response arriving". Returning 0 for
        // oversized headers makes libcurl stop the transfer; finish then reads the reason from
        // response.refusal.
        if (line.startsWith("HTTP/")) {
            d->states.add(icRequestSent);
            d->states.add(icReceivingResponse);
        }
        return d->response.takeHeaderLine(line, kMaxHeaderSize) ? len : 0;
    }

    static size_t writeCallback(char* p, size_t size, size_t n, void* userp) {
        auto* d = static_cast<Private*>(userp);
        const size_t len = size * n;
        d->touch(len);
        const bool ok = d->response.takeBody(QByteArrayView(p, static_cast<qsizetype>(len)),
                                             d->sink, d->setup.maxBodySize);
        // Stops the transfer. finish then replaces libcurl's write error with the refusal that
        // takeBody recorded.
        return ok ? len : CURL_WRITEFUNC_ERROR;
    }

    static int resolverStartCallback(void*, void*, void* userp) {
        static_cast<Private*>(userp)->states.add(icResolvingHost);
        return 0;
    }

    // Directly, the own network is refused on the address of each connection libcurl makes.
    bool guardsConnections() const {
        // Through a named proxy, every connection goes to the proxy, so the check moves to host
        // names in refusedThroughProxy.
        return setup.refuseOwnNetwork && setup.accessType != icNamedProxy;
    }

    static curl_socket_t openSocketCallback(void* userp, curlsocktype purpose,
                                            curl_sockaddr* address) {
        auto* d = static_cast<Private*>(userp);
        // Only sockets for the actual connection are checked. A refused one sets refusedOwn, so
        // finish reports the own-network reason rather than libcurl's connect failure.
        if (purpose == CURLSOCKTYPE_IPCXN && d->guardsConnections() &&
            IsOwnNetworkAddress(QHostAddress(&address->addr))) {
            d->refusedOwn = true;
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype, address->protocol);
    }

    // Called once a socket exists, which means the name has been resolved. The socket options
    // themselves are left as they are.
    static int sockoptCallback(void* userp, curl_socket_t, curlsocktype) {
        auto* d = static_cast<Private*>(userp);
        d->states.add(icHostResolved);
        d->states.add(icConnecting);
        return CURL_SOCKOPT_OK;
    }

    // Runs before each request is sent, also on a reused connection, with the peer address as
    // text. primaryIp is kept for FromOwnNetwork.
    static int prereqCallback(void* userp, char* primaryIp, char*, int, int) {
        auto* d = static_cast<Private*>(userp);
        d->primaryIp = QByteArray(primaryIp);
        // A connection kept open from an earlier request opened no socket: checked here.
        if (d->guardsConnections() &&
            IsOwnNetworkAddress(QHostAddress(QString::fromLatin1(d->primaryIp)))) {
            d->refusedOwn = true;
            return CURL_PREREQFUNC_ABORT;
        }
        d->states.add(icConnected);
        d->states.add(icRequesting);
        return CURL_PREREQFUNC_OK;
    }

    // --- the steps --------------------------------------------------------------------------

    // Execute: a new request for address. False when it failed at once (state 11 follows).
    bool begin(const WebAddress& address, BodySink bodySink);
    // The handle's options that never change (once, with the handle).
    void configureHandle();
    // Direct, or through the proxy with its login.
    void configureProxy();
    // The request's Accept line and Referer.
    void configureHeaders();
    void freeHeaders();
    void freeResolve();
    // Through a proxy: true (and the request failed) when the own network is refused and
    // the hop's host is in it.
    bool refusedThroughProxy(const QUrl& hop);
    // The private name table's entry for the hop's host, for libcurl's resolver. False when
    // the table says the name does not exist (an empty address).
    bool resolveFromNameTable(const QUrl& hop);
    // Sends the request for url; the server gets the login only when sendLogin is set.
    void startHop(bool sendLogin);
    // Takes libcurl's finished transfers.
    void collect();
    // The end of one hop: done, redirected or failed.
    void finish(CURLcode rc);
    void redirect(const QByteArray& target);
    // The text for a transfer that libcurl ended with rc.
    QString transportFailure(CURLcode rc) const;
    void failHttp(long code);
    void fail(int code, const QString& info);
    // Raises the queued states. The handlers may start, cancel or destroy the component.
    void flush();
    // The idle and the speed checks.
    void onWatchdog();
    void armWatchdog();
};

bool Inet::Private::begin(const WebAddress& address, BodySink bodySink) {
    // Every per-request value is reset before anything can fail, so a refusal below reports this
    // address and nothing left over from an earlier request.
    states.restart();
    bodyCancelled = false;
    responseCode = 0;
    responseInfo.clear();
    osError = 0;
    requested = address.masked();
    url.clear();
    hasLogin = address.hasLogin();
    retryAfterMs = -1;
    redirects = 0;
    refusedOwn = false;
    primaryIp.clear();
    response.clear();
    sink = std::move(bodySink);
    phase = Phase::Running;
    received = 0;
    touch(0);
    windowStart = lastActivity;
    windowReceived = 0;
    // Armed first, so timing starts from this request; fail stops the timer again.
    armWatchdog();

    ParsedAddress p = parseAddress(address, setup.remotePort);
    if (p.errorCode) {
        fail(p.errorCode, p.error);
        return false;
    }
    // The fixed options are set only on a new handle. The per-request options below are set on
    // every Execute, because the reused handle keeps its old values.
    const bool fresh = !curl.easy;
    if (const Result<void> opened = curl.open(); !opened) {
        fail(CURLE_FAILED_INIT, opened.error());
        return false;
    }
    if (fresh) configureHandle();
    // Checked before url is stored, so a refusal leaves url empty and LastFailure names no host.
    if (refusedThroughProxy(QUrl::fromEncoded(p.url))) return false;
    url = p.url;
    scheme = p.scheme;
    hasLogin = address.hasLogin();
    user = address.loginName().toUtf8();
    password = address.loginPassword().toUtf8();
    loginOrigin = p.origin;
    configureProxy();
    configureHeaders();
    curl.api->easy_setopt(curl.easy, CURLOPT_USERAGENT,
                          setup.userAgent.isEmpty() ? kUserAgent : setup.userAgent.constData());
    curl.api->easy_setopt(curl.easy, CURLOPT_MAX_RECV_SPEED_LARGE,
                          static_cast<curl_off_t>(setup.maxReceiveRate));
    // Passing null clears a range or certificate file left on the reused handle by the previous
    // request.
    curl.api->easy_setopt(curl.easy, CURLOPT_RANGE,
                          setup.range.isEmpty() ? nullptr : setup.range.constData());
    curl.api->easy_setopt(curl.easy, CURLOPT_CAINFO,
                          setup.caFile.isEmpty() ? nullptr : setup.caFile.constData());
    posting = setup.post;
    // The first hop sends the login whenever the address has one; redirect decides for later hops.
    startHop(hasLogin);
    // startHop can fail at once, for example on the name table or multi_add_handle. In that case
    // Execute raises the error later through emitTimer.
    return phase != Phase::Failing;
}

void Inet::Private::configureHandle() {
    const CurlApi* api = curl.api;
    CURL* const e = curl.easy;
    // Stops libcurl from using signals, for timeouts among other things, in this process.
    api->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by redirect(), one hop at a time, so each target is checked for
    // scheme, own network and login origin before it is requested.
    api->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // Every encoding this libcurl decodes (gzip, deflate, br, zstd as it was built); bodies
    // arrive decoded and the size limits count decoded bytes.
    api->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    api->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
    api->easy_setopt(e, CURLOPT_WRITEDATA, this);
    api->easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
    api->easy_setopt(e, CURLOPT_HEADERDATA, this);
    api->easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &resolverStartCallback);
    api->easy_setopt(e, CURLOPT_RESOLVER_START_DATA, this);
    api->easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocketCallback);
    api->easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    api->easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &sockoptCallback);
    api->easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
    api->easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereqCallback);
    api->easy_setopt(e, CURLOPT_PREREQDATA, this);
    // The peer certificate and the host name are both verified; 2 is libcurl's value for a full
    // host name check.
    api->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    api->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
}

void Inet::Private::configureProxy() {
    const CurlApi* api = curl.api;
    CURL* const e = curl.easy;
    if (setup.accessType == icNamedProxy) {
        QByteArray proxy = setup.proxy.trimmed().toUtf8();
        if (!proxy.contains("://")) proxy.prepend("http://");
        api->easy_setopt(e, CURLOPT_PROXY, proxy.constData());
        // An empty exception list sends every host through the proxy, whatever the environment
        // names.
        api->easy_setopt(e, CURLOPT_NOPROXY, "");
        if (!setup.proxyUser.isEmpty()) {
            api->easy_setopt(e, CURLOPT_PROXYUSERNAME, setup.proxyUser.constData());
            api->easy_setopt(e, CURLOPT_PROXYPASSWORD, setup.proxyPassword.constData());
            api->easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            // Returns early so the proxy login stays set; every other path clears a login left
            // from an earlier request.
            return;
        }
    } else {
        api->easy_setopt(e, CURLOPT_PROXY, "");  // also ignores proxies named in the environment
    }
    api->easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
    api->easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
}

void Inet::Private::configureHeaders() {
    // The list is rebuilt for each request, and the old one is freed first.
    freeHeaders();
    if (!setup.accept.isEmpty()) {
        const QByteArray line = "Accept: " + setup.accept;
        headers = curl.api->slist_append(nullptr, line.constData());
    }
    for (const QByteArray& line : setup.extraHeaders) {
        // Lines that fail IsUsableHeaderLine are skipped without notice. If slist_append fails,
        // the list built so far is kept.
        if (!IsUsableHeaderLine(line)) continue;
        if (curl_slist* const more = curl.api->slist_append(headers, line.constData()))
            headers = more;
    }
    // Only the web server gets these lines, never a proxy's CONNECT.
    curl.api->easy_setopt(curl.easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl.api->easy_setopt(curl.easy, CURLOPT_HTTPHEADER, headers);
    // Control characters become blanks, so "a\nb" is sent as "a b".
    refererBytes = setup.referer.toUtf8();
    for (char& c : refererBytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';  // one header line
}

void Inet::Private::freeHeaders() {
    if (headers) curl.api->slist_free_all(headers);
    headers = nullptr;
}

void Inet::Private::freeResolve() {
    if (!resolve) return;
    // The handle is told to drop the list before the list is freed, because the handle holds the
    // pointer.
    curl.api->easy_setopt(curl.easy, CURLOPT_RESOLVE, nullptr);
    curl.api->slist_free_all(resolve);
    resolve = nullptr;
}

bool Inet::Private::refusedThroughProxy(const QUrl& hop) {
    if (!setup.refuseOwnNetwork || setup.accessType != icNamedProxy) return false;
    if (!LeadsToOwnNetwork(hop.host())) return false;
    refusedOwn = true;
    fail(kErrOwnNetwork, OwnNetworkText());
    return true;
}

bool Inet::Private::resolveFromNameTable(const QUrl& hop) {
    freeResolve();
    const QHash<QString, QString>& table = PrivateNameTable();
    if (table.isEmpty()) return true;  // the usual case: libcurl's resolver alone
    const auto it = table.constFind(hop.host().toLower());
    if (it == table.cend()) return true;
    // An empty address means the name does not exist; startHop then fails with the
    // unresolvable-host text.
    if (it->isEmpty()) return false;
    const int port = hop.port(hop.scheme().toLower() == QLatin1String("https") ? 443 : 80);
    QString address = *it;
    // IPv6 addresses go in brackets, so host "x" on port 443 with address "::1" gives the entry
    // "x:443:[::1]".
    if (address.contains(QLatin1Char(':'))) address = QLatin1Char('[') + address + QLatin1Char(']');
    const QByteArray entry =
        (it.key() + QLatin1Char(':') + QString::number(port) + QLatin1Char(':') + address).toUtf8();
    resolve = curl.api->slist_append(nullptr, entry.constData());
    curl.api->easy_setopt(curl.easy, CURLOPT_RESOLVE, resolve);
    return true;
}

void Inet::Private::startHop(bool sendLogin) {
    // Every hop starts with a fresh response, so the status and headers read later are those of
    // the last hop.
    response.clear();
    states.nextHop();
    errbuf[0] = 0;
    refusedOwn = false;
    const CurlApi* api = curl.api;
    CURL* const e = curl.easy;
    api->easy_setopt(e, CURLOPT_URL, url.constData());
    if (posting) {
        // The size is set first, so libcurl copies exactly form.size() bytes instead of measuring
        // up to a zero byte.
        api->easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(setup.form.size()));
        api->easy_setopt(e, CURLOPT_COPYPOSTFIELDS, setup.form.constData());
    } else {
        // Switches the reused handle back from a POST made by an earlier hop or request.
        api->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    if (!resolveFromNameTable(QUrl::fromEncoded(url)))
        return fail(CURLE_COULDNT_RESOLVE_HOST, CurlErrorText(CURLE_COULDNT_RESOLVE_HOST));
    // A Referer never goes from a secure page to an insecure address.
    const bool downgrade = refererBytes.startsWith("https:") && scheme == QLatin1String("http");
    api->easy_setopt(e, CURLOPT_REFERER,
                     refererBytes.isEmpty() || downgrade ? nullptr : refererBytes.constData());
    if (sendLogin) {
        api->easy_setopt(e, CURLOPT_USERNAME, user.constData());
        api->easy_setopt(e, CURLOPT_PASSWORD, password.constData());
        api->easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    } else {
        api->easy_setopt(e, CURLOPT_USERNAME, nullptr);
        api->easy_setopt(e, CURLOPT_PASSWORD, nullptr);
        api->easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    }
    const CURLMcode mc = api->multi_add_handle(curl.multi, e);
    // A refused add ends the request at once, with libcurl's own text.
    if (mc != CURLM_OK) fail(kErrBadAddress, QString::fromUtf8(api->multi_strerror(mc)));
}

void Inet::Private::collect() {
    int left = 0;
    while (CURLMsg* m = curl.api->multi_info_read(curl.multi, &left)) {
        // Only the component's own handle in a running request is finished. Messages that arrive
        // after a cancel or failure are read and dropped, which empties libcurl's queue.
        if (m->msg == CURLMSG_DONE && m->easy_handle == curl.easy && phase == Phase::Running)
            finish(m->data.result);
    }
}

void Inet::Private::finish(CURLcode rc) {
    // Removed first, so the same handle can be added again for a redirect hop.
    curl.api->multi_remove_handle(curl.multi, curl.easy);
    // A name with addresses inside and outside may still have reached one outside.
    if (refusedOwn && rc != CURLE_OK) return fail(kErrOwnNetwork, OwnNetworkText());
    if (rc != CURLE_OK) {
        long connectCode = 0;
        // A proxy that answers CONNECT with 4xx or 5xx is reported as that HTTP status.
        curl.api->easy_getinfo(curl.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        long sysError = 0;
        curl.api->easy_getinfo(curl.easy, CURLINFO_OS_ERRNO, &sysError);
        osError = static_cast<int>(sysError);
        if (connectCode >= 400) return failHttp(connectCode);
        // A refusal recorded by the response wins over the generic write error libcurl reports for
        // it.
        switch (response.refusal) {
            case HttpResponse::Refusal::HeadersTooLarge:
                return fail(kErrTooLarge, headersTooLarge());
            case HttpResponse::Refusal::BodyTooLarge:
                return fail(kErrTooLarge, bodyTooLarge(setup.maxBodySize));
            case HttpResponse::Refusal::OutOfMemory:
                return fail(kErrNoMemory, CurlErrorText(CURLE_OUT_OF_MEMORY));
            case HttpResponse::Refusal::SinkRefused: return fail(kErrWrite, response.sinkError);
            case HttpResponse::Refusal::None: break;
        }
        // libcurl refuses a single header line beyond its own limit as if memory ran out.
        if (rc == CURLE_OUT_OF_MEMORY && !response.headersDone)
            return fail(kErrTooLarge, headersTooLarge());
        return fail(static_cast<int>(rc), transportFailure(rc));
    }
    long code = 0;
    curl.api->easy_getinfo(curl.easy, CURLINFO_RESPONSE_CODE, &code);
    // A 3xx with no target falls through and completes like a success, with no held body, because
    // only 2xx bodies are kept.
    if (code >= 300 && code < 400) {
        char* target = nullptr;
        curl.api->easy_getinfo(curl.easy, CURLINFO_REDIRECT_URL, &target);
        if (target) return redirect(QByteArray(target));
    }
    if (code >= 400) return failHttp(code);
    // Success: the body now waits for GetChunk, and the sink is released because no more pieces
    // will come.
    watchdog.stop();
    phase = Phase::BodyReady;
    response.readPos = 0;
    sink = nullptr;
    states.add(icResponseReceived);
    states.add(icResponseCompleted);
}

QString Inet::Private::transportFailure(CURLcode rc) const {
    QString text = CurlErrorText(rc);
    // libcurl's detail may contain the address with its login, so the login is masked before the
    // text is shown.
    const QString detail = MaskLogin(QString::fromUtf8(errbuf).trimmed());
    if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QLatin1Char(')');
    return text;
}

void Inet::Private::redirect(const QByteArray& target) {
    posting = false;  // a form's answer is fetched with GET, as browsers do after 301 to 303
    if (++redirects > kMaxRedirects)
        return fail(kErrTooManyRedirects,
                    QStringLiteral("Zu viele Weiterleitungen (mehr als %1)").arg(kMaxRedirects));
    // StrictMode rejects a malformed target instead of repairing it.
    const QUrl u(QString::fromUtf8(target), QUrl::StrictMode);
    const QString next = u.scheme().toLower();
    if (!u.isValid() || (next != QLatin1String("http") && next != QLatin1String("https")))
        return fail(kErrUnsupported,
                    QStringLiteral("Weiterleitung auf eine nicht unterstützte Adresse: %1")
                        .arg(MaskLogin(QString::fromUtf8(target).left(200))));
    // https to http is refused, while http to https is allowed.
    if (scheme == QLatin1String("https") && next == QLatin1String("http"))
        return fail(kErrUnsupported,
                    QStringLiteral("Weiterleitung von einer sicheren (https) auf eine "
                                   "unsichere (http) Adresse abgelehnt"));
    if (refusedThroughProxy(u)) return;
    scheme = next;
    url = target;
    if (!refererBytes.isEmpty()) {
        // Another origin gets the Referer's origin alone, as a browser sends it by default.
        const QUrl from(QString::fromUtf8(refererBytes));
        if (WebAddress::originOf(from) != WebAddress::originOf(u)) {
            QUrl origin = from.adjusted(QUrl::RemovePath | QUrl::RemoveQuery |
                                        QUrl::RemoveFragment | QUrl::RemoveUserInfo);
            origin.setPath(QStringLiteral("/"));
            refererBytes = origin.toEncoded();
        }
    }
    // The login is sent only to the origin it was given for.
    startHop(hasLogin && WebAddress::originOf(u) == loginOrigin);
}

void Inet::Private::failHttp(long code) {
    // Retry-After and the reason are used only when the held response has the failing status,
    // which is not the case for a proxy's CONNECT refusal.
    const QByteArray retry = response.status == code ? response.retryAfter : QByteArray();
    const qint64 wait = (code == 429 || code == 503) && !retry.isEmpty()
                            ? ParseRetryAfter(retry, QDateTime::currentDateTimeUtc())
                            : -1;
    fail(static_cast<int>(code), response.status == code && !response.reason.isEmpty()
                                     ? response.reason
                                     : standardReason(code));
    // Set after fail, which leaves it alone. For example, a 503 with "Retry-After: 120" gives
    // 120000, while other codes give -1.
    retryAfterMs = wait;
}

// Queues icError without add's once-per-request check, drops any held body and stops the watchdog.
// The error is raised only when flush next runs.
void Inet::Private::fail(int code, const QString& info) {
    watchdog.stop();
    response.body = QByteArray();
    response.readPos = 0;
    sink = nullptr;
    phase = Phase::Failing;
    responseCode = code;
    responseInfo = info;
    states.pending.push_back(icError);
}

void Inet::Private::flush() {
    Inet* const self = q;
    // QPointer detects a handler that deleted the component; generation detects one that called
    // Execute or Cancel. In either case the rest of the batch belongs to a request that is gone,
    // so it is dropped.
    QPointer<Inet> alive(self);
    while (!states.pending.empty()) {
        const quint64 gen = states.generation;
        std::vector<int> due;
        // Swapped out, so states queued while handlers run form a new batch for the outer loop.
        due.swap(states.pending);
        for (const int state : due) {
            // Set Idle before the error is raised, so its handler may call Execute at once.
            if (state == icError && phase == Phase::Failing) phase = Phase::Idle;
            emit self->StateChanged(state);
            if (!alive) return;
            if (states.generation != gen) return;
        }
    }
}

void Inet::Private::armWatchdog() {
    const qint64 now = clock.elapsed();
    // Fires when the first check is due, at least 1 ms ahead. With an idle limit of 30000 ms and
    // activity 5000 ms ago, and a 60000 ms window started 20000 ms ago, the timer is set to 25000
    // ms.
    const qint64 idleLeft = lastActivity + setup.idleTimeoutMs - now;
    const qint64 windowLeft = windowStart + setup.minSpeedWindowMs - now;
    watchdog.start(
        static_cast<int>(qBound(qint64(1), qMin(idleLeft, windowLeft), qint64(INT_MAX))));
}

void Inet::Private::onWatchdog() {
    // A timer left over from a request that already ended does nothing.
    if (phase != Phase::Running) return;
    const qint64 now = clock.elapsed();
    const QLocale german(QLocale::German, QLocale::Germany);
    const auto seconds = [&german](int ms) {
        // Whole seconds are shown as integers, others in German notation: 1500 ms gives "1,5".
        return ms % 1000 == 0 ? QString::number(ms / 1000) : german.toString(ms / 1000.0, 'g', 3);
    };
    QString failure;
    if (now - lastActivity >= setup.idleTimeoutMs) {
        const QString n = seconds(setup.idleTimeoutMs);
        failure = QStringLiteral("Zeitüberschreitung: seit %1 %2 wurden keine Daten empfangen")
                      .arg(n, CountWord(n, QStringLiteral("Sekunde"), QStringLiteral("Sekunden")));
    } else if (now - windowStart >= setup.minSpeedWindowMs) {
        // Less than one byte a second on average over the whole window: too slow.
        if ((received - windowReceived) * 1000 < now - windowStart) {
            failure = QStringLiteral(
                          "Zeitüberschreitung: die Übertragung ist zu langsam (weniger als "
                          "1 Byte pro Sekunde in %1 %2)")
                          .arg(seconds(setup.minSpeedWindowMs),
                               CountWord(seconds(setup.minSpeedWindowMs), QStringLiteral("Sekunde"),
                                         QStringLiteral("Sekunden")));
        } else {
            windowStart = now;
            windowReceived = received;
        }
    }
    if (failure.isEmpty()) {
        armWatchdog();
        return;
    }
    // The handle is removed here because libcurl is not ending the transfer itself. flush is
    // called directly because no drive follows.
    curl.api->multi_remove_handle(curl.multi, curl.easy);
    fail(kErrTimeout, failure);
    flush();
}

Inet::Inet(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {
    setObjectName(QStringLiteral("InetCtrl"));
    // lastActivity and windowStart are measured in milliseconds from this start.
    d->clock.start();
    d->watchdog.setSingleShot(true);
    connect(&d->watchdog, &QTimer::timeout, this, [this] { d->onWatchdog(); });
    d->emitTimer.setSingleShot(true);
    // A zero-interval single shot raises the states of a request that failed before reaching
    // libcurl. They come on the next event loop round, after Execute has returned.
    d->emitTimer.setInterval(0);
    connect(&d->emitTimer, &QTimer::timeout, this, [this] { d->flush(); });
}

Inet::~Inet() {
    // The handle leaves the multi handle before CurlLoop's destructor frees both. The header list
    // is detached before it is freed, because the handle still points to it.
    if (d->curl.easy && d->phase == Private::Phase::Running)
        d->curl.api->multi_remove_handle(d->curl.multi, d->curl.easy);
    if (d->curl.easy) d->curl.api->easy_setopt(d->curl.easy, CURLOPT_HTTPHEADER, nullptr);
    d->freeHeaders();
    if (d->curl.easy) d->freeResolve();
}

int Inet::AccessType() const { return d->setup.accessType; }
void Inet::setAccessType(int type) { d->setup.accessType = type; }
QString Inet::Proxy() const { return d->setup.proxy; }
void Inet::setProxy(const QString& proxy) { d->setup.proxy = proxy; }
void Inet::setProxyLogin(const QString& name, const QString& password) {
    d->setup.proxyUser = name.toUtf8();
    d->setup.proxyPassword = password.toUtf8();
}
int Inet::RemotePort() const { return d->setup.remotePort; }
void Inet::setRemotePort(int port) { d->setup.remotePort = port; }
QString Inet::Referer() const { return d->setup.referer; }
void Inet::setReferer(const QString& referer) { d->setup.referer = referer; }
QByteArray Inet::Accept() const { return d->setup.accept; }
void Inet::setAccept(const QByteArray& accept) { d->setup.accept = accept; }
QByteArray Inet::UserAgent() const { return d->setup.userAgent; }
void Inet::setUserAgent(const QByteArray& userAgent) { d->setup.userAgent = userAgent; }
QList<QByteArray> Inet::ExtraHeaders() const { return d->setup.extraHeaders; }
void Inet::setExtraHeaders(const QList<QByteArray>& lines) { d->setup.extraHeaders = lines; }
qint64 Inet::MaxReceiveRate() const { return d->setup.maxReceiveRate; }
void Inet::setMaxReceiveRate(qint64 bytesPerSecond) {
    // Negative rates become 0, which is passed on as no limit.
    d->setup.maxReceiveRate = qMax<qint64>(0, bytesPerSecond);
}
qint64 Inet::RetryAfter() const { return d->retryAfterMs; }
int Inet::ResponseCode() const { return d->responseCode; }
QString Inet::ResponseInfo() const { return d->responseInfo; }

// The proxy flags come from the current settings, and the host comes from the last hop's URL.
// After a redirect it therefore names the target's host.
InetFailure Inet::LastFailure() const {
    InetFailure f;
    f.code = d->responseCode;
    f.info = d->responseInfo;
    f.osError = d->osError;
    f.throughProxy = d->setup.accessType == icNamedProxy;
    f.proxyLogin = f.throughProxy && !d->setup.proxyUser.isEmpty();
    f.serverLogin = d->hasLogin;
    f.proxy = d->setup.proxy;
    f.address = d->requested;
    f.host = d->url.isEmpty() ? QString() : QUrl::fromEncoded(d->url).host();
    return f;
}
// Both time limits are at least 1 ms.
void Inet::setIdleTimeout(int msecs) { d->setup.idleTimeoutMs = qMax(1, msecs); }
int Inet::idleTimeout() const { return d->setup.idleTimeoutMs; }
void Inet::setMinSpeedWindow(int msecs) { d->setup.minSpeedWindowMs = qMax(1, msecs); }
int Inet::minSpeedWindow() const { return d->setup.minSpeedWindowMs; }
void Inet::setMaxBodySize(qint64 bytes) { d->setup.maxBodySize = qMax<qint64>(0, bytes); }
qint64 Inet::maxBodySize() const { return d->setup.maxBodySize; }
void Inet::setCaCertificatesFile(const QString& path) { d->setup.caFile = QFile::encodeName(path); }
QString Inet::caCertificatesFile() const { return QFile::decodeName(d->setup.caFile); }

// Counts the body bytes of the last 2xx response, whether held or passed to the sink.
qint64 Inet::BytesReceived() const { return d->response.bodyBytes; }

// The last hop's address with any login removed.
QString Inet::FinalUrl() const {
    QUrl u = QUrl::fromEncoded(d->url);
    u.setUserInfo(QString());
    return u.toString();
}
QByteArray Inet::ContentType() const { return d->response.contentType; }
void Inet::setRefuseOwnNetwork(bool refuse) { d->setup.refuseOwnNetwork = refuse; }
bool Inet::refusesOwnNetwork() const { return d->setup.refuseOwnNetwork; }

// Through a named proxy, the final host name is checked; when direct, the address the last
// response came from is checked.
bool Inet::FromOwnNetwork() const {
    if (d->setup.accessType == icNamedProxy)
        return LeadsToOwnNetwork(QUrl::fromEncoded(d->url).host());
    return IsOwnNetworkAddress(QHostAddress(QString::fromLatin1(d->primaryIp)));
}
void Inet::setRange(const QByteArray& range) { d->setup.range = range; }
// Applies to every following Execute until setGet. A redirect switches only the current request to
// GET.
void Inet::setPostForm(const QByteArray& fields) {
    d->setup.form = fields;
    d->setup.post = true;
}
void Inet::setGet() {
    d->setup.form.clear();
    d->setup.post = false;
}
int Inet::HttpStatus() const { return int(d->response.status); }
qint64 Inet::ContentLength() const { return d->response.contentLength; }
qint64 Inet::ContentRangeTotal() const { return d->response.rangeTotal; }

// Also true while a body waits for GetChunk or an error waits to be raised.
bool Inet::StillExecuting() const { return d->phase != Private::Phase::Idle; }

// Both parts are percent-encoded, so ":" or "@" in them cannot split the prefix. Name "a@b" with
// password "x:y" gives "a%40b:x%3Ay@".
QString Inet::LoginPrefix(const QString& name, const QString& password) {
    return QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char(':') +
           QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@');
}

bool Inet::Execute(const QString& address, BodySink sink) {
    return Execute(WebAddress(address), std::move(sink));
}

bool Inet::Execute(const WebAddress& address, BodySink sink) {
    // One request at a time: a call while one runs, or while its body or error is still pending,
    // gets false.
    if (StillExecuting()) return false;
    Q_ASSERT(!d->curl.inCurl());
    if (!d->begin(address, std::move(sink)))
        d->emitTimer.start();  // a refused address ends like a failed transfer, later
    // True even when begin failed, because the failure arrives as state icError.
    return true;
}

qint64 Inet::ParseRetryAfter(QByteArrayView value, const QDateTime& now) {
    const QByteArrayView v = value.trimmed();
    if (v.isEmpty()) return -1;
    bool digits = true;
    for (const char c : v) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        // Seconds; anything beyond a day is a day (the caller caps it far lower).
        if (v.size() > 6) return qint64(86400) * 1000;
        return qMin<qint64>(v.toLongLong(), 86400) * 1000;
    }
    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") is an RFC 2822 date with "GMT" as zone.
    QString date = QString::fromLatin1(v);
    if (date.endsWith(QLatin1String(" GMT"))) date = date.chopped(4) + QLatin1String(" +0000");
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid()) return -1;
    // A date in the past gives 0, and one more than a day ahead gives a day.
    return qBound<qint64>(0, now.msecsTo(when), qint64(86400) * 1000);
}

QByteArray Inet::GetChunk(qsizetype size, InetError* error) {
    // Outside BodyReady the result is empty. After Cancel dropped an unread body, the error also
    // reports the cancel.
    if (d->phase != Private::Phase::BodyReady) {
        if (d->bodyCancelled && error)
            *error = {kErrCancelled, QStringLiteral("Die Übertragung wurde abgebrochen")};
        return {};
    }
    QByteArray& body = d->response.body;
    qsizetype& readPos = d->response.readPos;
    const qsizetype left = body.size() - readPos;
    // The read after the last byte ends the body: it returns empty and sets Idle, so callers read
    // until they get an empty chunk.
    if (left <= 0) {
        body = QByteArray();
        readPos = 0;
        d->phase = Private::Phase::Idle;
        return {};
    }
    // A size of 0 or less reads nothing and does not end the body.
    if (size <= 0) return {};
    // Asking for at least the whole body on the first read moves it out. The next call then finds
    // nothing left and ends the body.
    if (readPos == 0 && size >= left) {
        QByteArray all = std::move(body);  // the whole body at once: no copy
        body = QByteArray();
        return all;
    }
    // Otherwise a copy of up to size bytes. For example, 10000 bytes read with size 4096 come as
    // 4096, 4096 and 1808, then empty.
    const qsizetype n = qMin(size, left);
    QByteArray piece = body.mid(readPos, n);
    readPos += n;
    return piece;
}

void Inet::Cancel() {
    Q_ASSERT(!d->curl.inCurl());
    // Increasing the generation makes a flush in progress stop after the current handler.
    ++d->states.generation;
    d->states.pending.clear();
    // Only a running transfer is in the multi handle; a waiting body or error is just dropped.
    if (d->phase == Private::Phase::Running && d->curl.easy)
        d->curl.api->multi_remove_handle(d->curl.multi, d->curl.easy);
    if (d->phase == Private::Phase::BodyReady) d->bodyCancelled = true;
    d->response.body = QByteArray();
    d->response.readPos = 0;
    d->sink = nullptr;
    d->watchdog.stop();
    d->emitTimer.stop();
    d->phase = Private::Phase::Idle;
}

bool Inet::IsUsableHeaderLine(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    // The name needs at least one byte before the colon. "X-A: 1" passes; ": 1" and "X A: 1" do
    // not.
    if (colon <= 0) return false;
    const QByteArrayView name = line.first(colon);
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    // The value may contain tabs but no other control byte, so one line cannot carry a line break
    // into a second header.
    for (const char c : line.sliced(colon + 1)) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    // Names that describe the request's host and framing are refused, compared without regard to
    // case.
    for (const char* reserved : {"host", "content-length", "transfer-encoding", "connection"})
        if (Ascii::equalsNoCase(name, QByteArrayView(reserved))) return false;
    return true;
}
