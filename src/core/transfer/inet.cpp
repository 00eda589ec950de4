/*
 * Fetches one address at a time over HTTP or HTTPS with libcurl, driven from the Qt event loop.
 * Execute parses the address, creates the handles once and starts the first hop. libcurl's socket
 * and timer requests become QSocketNotifiers and a single-shot timer, and each of their events
 * runs drive(). drive() lets libcurl work, takes up a finished transfer and then raises the queued
 * states. Callbacks only queue states and fill the body, because state handlers may restart or
 * destroy the component. Redirects are followed one hop at a time here, and a finished body is
 * handed out through GetChunk until it is drained.
 */
#include "transfer/inet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "util/version.h"
#include "transfer/curlapi.h"

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {

// Bodies up to this size are allocated at once when the server announces their length.
constexpr qint64 kMaxReserve = qint64(1) << 30;
// libcurl's receive buffer: large pieces keep big pictures fast.
constexpr long kReceiveBuffer = 512 * 1024;

// Failure numbers of the component beyond the HTTP status (libcurl's numbers).
constexpr int kErrUnsupported = CURLE_UNSUPPORTED_PROTOCOL;
constexpr int kErrBadAddress = CURLE_URL_MALFORMAT;
constexpr int kErrTimeout = CURLE_OPERATION_TIMEDOUT;
constexpr int kErrTooManyRedirects = CURLE_TOO_MANY_REDIRECTS;
constexpr int kErrNoMemory = CURLE_OUT_OF_MEMORY;
constexpr int kErrCancelled = CURLE_ABORTED_BY_CALLBACK;

QString originOf(const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return scheme + QLatin1String("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(scheme == QLatin1String("https") ? 443 : 80));
}

bool hasScheme(QStringView a) {
    const qsizetype sep = a.indexOf(QLatin1String("://"));
    if (sep <= 0) return false;
    for (qsizetype i = 0; i < sep; ++i) {
        const QChar c = a[i];
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (i > 0 && ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                                   c == QLatin1Char('+') || c == QLatin1Char('-') ||
                                   c == QLatin1Char('.')));
        if (!ok) return false;
    }
    return true;
}

// Outcome of parseAddress: a non-zero errorCode means the address is refused, and then only error
// is meaningful.
struct ParsedAddress {
    QByteArray url;  // encoded, with scheme, without login
    QUrl parsed;
    bool hasLogin = false;
    QByteArray user;
    QByteArray password;
    int errorCode = 0;
    QString error;
};

// Splits "name:password@address" (name and password percent-encoded) and makes the address
// fetchable: http when it names no scheme, only http and https.
ParsedAddress parseAddress(const QString& input, int remotePort) {
    ParsedAddress p;
    QString a = input.trimmed();
    const qsizetype at = a.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QStringView pre = QStringView(a).left(at);
        const qsizetype colon = pre.indexOf(QLatin1Char(':'));
        // An "@" starts a login only when the text before it has a colon and no "/", "?" or "#".
        // So "host/a:b@c" stays part of the address.
        bool prefix = colon >= 0;
        for (QChar c : pre)
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) prefix = false;
        if (prefix) {
            p.hasLogin = true;
            p.user = QByteArray::fromPercentEncoding(pre.left(colon).toUtf8());
            p.password = QByteArray::fromPercentEncoding(pre.mid(colon + 1).toUtf8());
            a = a.mid(at + 1);
        }
    }
    if (!hasScheme(a)) a.prepend(QLatin1String("http://"));
    QUrl u(a, QUrl::TolerantMode);
    const QString scheme = u.scheme().toLower();
    if (u.isValid() && scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        p.errorCode = kErrUnsupported;
        p.error = QStringLiteral("Nicht unterstütztes Protokoll: %1").arg(u.scheme());
        return p;
    }
    if (!u.isValid() || u.host().isEmpty()) {
        p.errorCode = kErrBadAddress;
        p.error = QStringLiteral("Ungültige Adresse");
        return p;
    }
    // A login written inside the URL is used only when no leading prefix gave one. It is then
    // removed, so url never carries credentials.
    if (!p.hasLogin && !u.userName().isEmpty()) {
        p.hasLogin = true;
        p.user = u.userName().toUtf8();
        p.password = u.password().toUtf8();
    }
    u.setUserInfo(QString());
    if (scheme == QLatin1String("http") && u.port() < 0 && remotePort > 0 && remotePort != 80)
        u.setPort(remotePort);
    p.url = u.toEncoded();
    p.parsed = u;
    return p;
}

// Fallback text for an HTTP failure whose status line brought no reason phrase for this code.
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

// Known libcurl codes get a German message; all others share a general one.
QString describeCurlError(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("Nicht unterstütztes Protokoll");
        case CURLE_URL_MALFORMAT: return QStringLiteral("Ungültige Adresse");
        case CURLE_COULDNT_RESOLVE_PROXY: return QStringLiteral("Der Proxy-Server wurde nicht gefunden");
        case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("Der Server wurde nicht gefunden");
        case CURLE_COULDNT_CONNECT: return QStringLiteral("Keine Verbindung zum Server möglich");
        case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("Unverständliche Antwort des Servers");
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("Die Übertragung brach vor dem Ende der Daten ab");
        case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Zeitüberschreitung");
        case CURLE_GOT_NOTHING:
            return QStringLiteral("Der Server hat die Verbindung ohne Antwort geschlossen");
        case CURLE_SEND_ERROR: return QStringLiteral("Fehler beim Senden der Anforderung");
        case CURLE_RECV_ERROR:
            return QStringLiteral("Fehler beim Empfangen der Daten; die Übertragung ist unvollständig");
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("Die sichere Verbindung (TLS) konnte nicht aufgebaut werden");
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral("Das Zertifikat des Servers konnte nicht bestätigt werden");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral("Die Liste der vertrauenswürdigen Zertifikate ist nicht lesbar");
        case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("Zu viele Weiterleitungen");
        case CURLE_PROXY: return QStringLiteral("Fehler beim Proxy-Server");
        case CURLE_OUT_OF_MEMORY: return QStringLiteral("Nicht genügend Arbeitsspeicher");
        default: return QStringLiteral("Übertragungsfehler");
    }
}

// Makes room for a body of the announced size. Large bodies ask the system for huge pages,
// which spares most of the page faults of filling hundreds of megabytes.
void reserveBody(QByteArray& body, qsizetype size) {
    body.reserve(size);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr kHuge = 2 * 1024 * 1024;
    // Only bodies of at least four huge pages (8 MiB) get advice, and the range is shrunk inward
    // to 2 MiB boundaries. A 10 MiB buffer starting at 1 MiB is advised from 2 MiB to 10 MiB.
    if (size >= qsizetype(4 * kHuge)) {
        const auto begin = reinterpret_cast<quintptr>(body.data());
        const quintptr first = (begin + kHuge - 1) & ~(kHuge - 1);
        const quintptr last = (begin + static_cast<quintptr>(size)) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace

// Holds the libcurl handles, the per-socket notifiers and the state of the single transfer. phase
// goes Idle → Running → BodyReady or Failing → Idle.
struct Inet::Private {
    enum class Phase { Idle, Running, BodyReady, Failing };

    struct SocketWatch {
        curl_socket_t fd;
        QSocketNotifier* in = nullptr;
        QSocketNotifier* out = nullptr;
    };

    Inet* q;
    const CurlApi* api = nullptr;  // set with the handles
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    QTimer curlTimer;
    QTimer watchdog;
    QTimer emitTimer;
    // Keyed by socket number; entries outlive their sockets and are deleted only in the
    // destructor.
    std::unordered_map<curl_socket_t, SocketWatch*> watches;
    bool inCurl = false;
    // kick records a zero-delay timer request made while libcurl runs, and drive() answers it with
    // another timeout action.
    bool kick = false;

    int accessType = icDirect;
    QString proxy;
    int remotePort = 80;
    int idleTimeoutMs = kDefaultIdleTimeoutMs;
    QByteArray caFile;

    Phase phase = Phase::Idle;
    bool bodyCancelled = false;
    // Bumped by Execute and Cancel, so a running flush() stops raising states of an earlier
    // transfer.
    quint64 generation = 0;
    std::vector<int> pending;
    // One bit per state already queued.
    quint32 statesSeen = 0;

    // The request.
    QByteArray url;
    QString scheme;
    bool hasLogin = false;
    QByteArray user, password;
    QString loginOrigin;
    int redirects = 0;

    // The response of the current hop.
    long status = 0;
    QString reason;
    qint64 contentLength = -1;
    QByteArray contentType;
    bool keepBody = false;
    bool outOfMemory = false;
    QByteArray body;
    qsizetype readPos = 0;

    int responseCode = 0;
    QString responseInfo;

    QElapsedTimer clock;
    qint64 lastActivity = 0;
    char errbuf[CURL_ERROR_SIZE] = {};

    explicit Private(Inet* owner) : q(owner) {}

    // States numbered below 11 are queued at most once while their bit is set, and later states
    // every time. startHop keeps only the resolving and connecting bits, so those appear once per
    // transfer, while request and response states repeat on each redirect hop.
    void queue(int state) {
        const quint32 bit = 1u << state;
        if (state < 11 && (statesSeen & bit)) return;
        statesSeen |= bit;
        pending.push_back(state);
    }
    void touch() { lastActivity = clock.elapsed(); }

    // --- libcurl callbacks (no component state may be emitted from here) -------------------

    static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
        auto* d = static_cast<Private*>(userp);
        auto* w = static_cast<SocketWatch*>(socketp);
        if (what == CURL_POLL_REMOVE) {
            // Kept, disabled, for the next socket with this number (usually the same
            // connection again for the next request).
            if (w) d->watch(w, false, false);
            d->api->multi_assign(d->multi, s, nullptr);
            return 0;
        }
        if (!w) {
            auto it = d->watches.find(s);
            if (it == d->watches.end()) it = d->watches.emplace(s, new SocketWatch{s}).first;
            w = it->second;
            d->api->multi_assign(d->multi, s, w);
        }
        d->watch(w, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
        return 0;
    }

    // A negative delay stops the timer. A zero delay requested while drive() is inside libcurl
    // sets kick instead. Other delays are capped at one day so they fit QTimer's int milliseconds.
    static int timerCallback(CURLM*, long ms, void* userp) {
        auto* d = static_cast<Private*>(userp);
        if (ms < 0) {
            d->curlTimer.stop();
        } else if (ms == 0 && d->inCurl) {
            d->kick = true;
        } else {
            d->curlTimer.start(static_cast<int>(qMin<long>(ms, 24L * 3600 * 1000)));
        }
        return 0;
    }

    // Each status line starts a fresh response and clears what an earlier one, such as a proxy's
    // CONNECT answer, left. From "HTTP/1.1 404 Not Found" it takes status 404 and reason "Not
    // Found", with control characters turned into spaces and at most 200 characters kept. Only 2xx
    // responses keep their body.
    static size_t headerCallback(char* buf, size_t size, size_t n, void* userp) {
        auto* d = static_cast<Private*>(userp);
        const size_t len = size * n;
        d->touch();
        const QByteArrayView line(buf, static_cast<qsizetype>(len));
        if (line.startsWith("HTTP/")) {
            // A new response (also after a proxy's CONNECT answer or an authentication round).
            d->queue(icRequestSent);
            d->queue(icReceivingResponse);
            d->body = QByteArray();
            d->contentLength = -1;
            d->contentType.clear();
            d->status = 0;
            d->reason.clear();
            const qsizetype sp = line.indexOf(' ');
            if (sp > 0) {
                QByteArrayView rest = line.sliced(sp + 1).trimmed();
                const qsizetype sp2 = rest.indexOf(' ');
                const QByteArrayView code = sp2 < 0 ? rest : rest.first(sp2);
                d->status = code.toLong();
                if (sp2 >= 0) {
                    QString r = QString::fromLatin1(rest.sliced(sp2 + 1).trimmed()).left(200);
                    for (QChar& c : r)
                        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
                    d->reason = r;
                }
            }
            d->keepBody = d->status >= 200 && d->status < 300;
        } else if (line.size() > 15 && qstrnicmp(buf, "content-length:", 15) == 0) {
            bool ok = false;
            const qint64 v = line.sliced(15).trimmed().toLongLong(&ok);
            d->contentLength = ok ? v : -1;
        } else if (line.size() > 13 && qstrnicmp(buf, "content-type:", 13) == 0) {
            d->contentType = line.sliced(13).trimmed().toByteArray().left(200);
        }
        return len;
    }

    // The first piece of a kept body reserves the announced length when it is at most 1 GiB, so
    // the body need not grow piece by piece. A failed allocation drops the body, sets outOfMemory
    // for finish() and stops the transfer.
    static size_t writeCallback(char* p, size_t size, size_t n, void* userp) {
        auto* d = static_cast<Private*>(userp);
        const size_t len = size * n;
        d->touch();
        if (!d->keepBody) return len;  // redirect and error bodies are never used
        try {
            if (d->body.capacity() == 0 && d->contentLength > 0 && d->contentLength <= kMaxReserve)
                reserveBody(d->body, static_cast<qsizetype>(d->contentLength));
            d->body.append(p, static_cast<qsizetype>(len));
        } catch (const std::bad_alloc&) {
            d->outOfMemory = true;
            d->body = QByteArray();
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }

    static int resolverStartCallback(void*, void*, void* userp) {
        static_cast<Private*>(userp)->queue(icResolvingHost);
        return 0;
    }

    // Runs when libcurl has created a socket for a connection: the name is resolved and the
    // connection begins.
    static int sockoptCallback(void* userp, curl_socket_t, curlsocktype) {
        auto* d = static_cast<Private*>(userp);
        d->queue(icHostResolved);
        d->queue(icConnecting);
        return CURL_SOCKOPT_OK;
    }

    // Runs just before the request is sent on an established connection.
    static int prereqCallback(void* userp, char*, char*, int, int) {
        auto* d = static_cast<Private*>(userp);
        d->queue(icConnected);
        d->queue(icRequesting);
        return CURL_PREREQFUNC_OK;
    }

    // --- socket notifiers -------------------------------------------------------------------

    void watch(SocketWatch* w, bool rd, bool wr) {
        const curl_socket_t fd = w->fd;
        if (rd && !w->in) {
            w->in = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, q);
            QObject::connect(w->in, &QSocketNotifier::activated, q,
                             [this, fd] { drive(fd, CURL_CSELECT_IN); });
        }
        if (wr && !w->out) {
            w->out = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write, q);
            QObject::connect(w->out, &QSocketNotifier::activated, q,
                             [this, fd] { drive(fd, CURL_CSELECT_OUT); });
        }
        if (w->in) w->in->setEnabled(rd);
        if (w->out) w->out->setEnabled(wr);
    }

    // --- driving libcurl --------------------------------------------------------------------

    void drive(curl_socket_t s, int ev) {
        int running = 0;
        inCurl = true;
        api->multi_socket_action(multi, s, ev, &running);
        while (kick) {
            kick = false;
            api->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        inCurl = false;
        collect();
        flush();
    }

    // Only the completion of the current handle while Running counts; other messages are read and
    // ignored.
    void collect() {
        int left = 0;
        while (CURLMsg* m = api->multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy && phase == Phase::Running)
                finish(m->data.result);
        }
    }

    // Raises the queued states. The handlers may start, cancel or destroy the component.
    void flush() {
        // Each batch is swapped out before raising, so states queued by handlers form the next
        // round. Raising stops when the component is destroyed or a handler starts or cancels a
        // transfer. Before icError is raised the phase returns to Idle, so its handler may call
        // Execute at once.
        Inet* const self = q;
        QPointer<Inet> alive(self);
        while (!pending.empty()) {
            const quint64 gen = generation;
            std::vector<int> states;
            states.swap(pending);
            for (const int state : states) {
                if (state == icError && phase == Phase::Failing) phase = Phase::Idle;
                emit self->StateChanged(state);
                if (!alive) return;
                if (generation != gen) return;
            }
        }
    }

    // A proxy's refusal of the tunnel (code 400 or more) takes precedence over libcurl's error,
    // then memory failure, then libcurl's code with its detail text. A 3xx with a target starts
    // another hop, and 4xx and 5xx fail. Anything else, a 3xx without target included, makes the
    // body ready for GetChunk.
    void finish(CURLcode rc) {
        api->multi_remove_handle(multi, easy);
        if (rc != CURLE_OK) {
            long connectCode = 0;
            api->easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
            if (connectCode >= 400) return failHttp(connectCode);
            if (outOfMemory) return fail(kErrNoMemory, describeCurlError(CURLE_OUT_OF_MEMORY));
            QString text = describeCurlError(rc);
            const QString detail = QString::fromUtf8(errbuf).trimmed();
            if (!detail.isEmpty()) text += QStringLiteral(" (") + detail + QLatin1Char(')');
            return fail(static_cast<int>(rc), text);
        }
        long code = 0;
        api->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 300 && code < 400) {
            char* target = nullptr;
            api->easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
            if (target) return redirect(QByteArray(target));
        }
        if (code >= 400) return failHttp(code);
        watchdog.stop();
        phase = Phase::BodyReady;
        readPos = 0;
        queue(icResponseReceived);
        queue(icResponseCompleted);
    }

    // Uses the server's reason phrase only when the last status line carried this same code.
    void failHttp(long code) {
        fail(static_cast<int>(code), status == code && !reason.isEmpty() ? reason : standardReason(code));
    }

    // Pushes icError directly, past the once-only filter; it is raised by the next flush().
    void fail(int code, const QString& info) {
        watchdog.stop();
        body = QByteArray();
        readPos = 0;
        phase = Phase::Failing;
        responseCode = code;
        responseInfo = info;
        pending.push_back(icError);
    }

    void redirect(const QByteArray& target) {
        if (++redirects > kMaxRedirects)
            return fail(kErrTooManyRedirects,
                        QStringLiteral("Zu viele Weiterleitungen (mehr als %1)").arg(kMaxRedirects));
        const QUrl u(QString::fromUtf8(target), QUrl::StrictMode);
        const QString next = u.scheme().toLower();
        if (!u.isValid() || (next != QLatin1String("http") && next != QLatin1String("https")))
            return fail(kErrUnsupported,
                        QStringLiteral("Weiterleitung auf eine nicht unterstützte Adresse: %1")
                            .arg(QString::fromUtf8(target).left(200)));
        if (scheme == QLatin1String("https") && next == QLatin1String("http"))
            return fail(kErrUnsupported,
                        QStringLiteral("Weiterleitung von einer sicheren (https) auf eine "
                                       "unsichere (http) Adresse abgelehnt"));
        scheme = next;
        url = target;
        startHop(hasLogin && originOf(u) == loginOrigin);
    }

    // Sends the request for url; the server gets the login only when sendLogin is set.
    void startHop(bool sendLogin) {
        status = 0;
        reason.clear();
        contentLength = -1;
        keepBody = false;
        outOfMemory = false;
        body = QByteArray();
        statesSeen &= (1u << icResolvingHost) | (1u << icHostResolved) | (1u << icConnecting);
        errbuf[0] = 0;
        api->easy_setopt(easy, CURLOPT_URL, url.constData());
        // Without a login the credentials are cleared explicitly, because options on the easy
        // handle persist from the previous hop or transfer.
        if (sendLogin) {
            api->easy_setopt(easy, CURLOPT_USERNAME, user.constData());
            api->easy_setopt(easy, CURLOPT_PASSWORD, password.constData());
            api->easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        } else {
            api->easy_setopt(easy, CURLOPT_USERNAME, nullptr);
            api->easy_setopt(easy, CURLOPT_PASSWORD, nullptr);
            api->easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        }
        // A failure here is only queued; Execute and drive() raise it.
        const CURLMcode mc = api->multi_add_handle(multi, easy);
        if (mc != CURLM_OK)
            fail(kErrBadAddress, QString::fromUtf8(api->multi_strerror(mc)));
    }

    // libcurl and the handles are set up for the first request (see curlapi.h). False with
    // the reason when libcurl cannot be used.
    bool ensureCurl(QString& error) {
        if (easy) return true;
        api = LoadCurl(&error);
        if (!api) return false;
        multi = api->multi_init();
        easy = api->easy_init();
        if (!multi || !easy) {
            if (easy) api->easy_cleanup(easy);
            if (multi) api->multi_cleanup(multi);
            easy = nullptr;
            multi = nullptr;
            error = describeCurlError(CURLE_OUT_OF_MEMORY);
            return false;
        }
        api->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &socketCallback);
        api->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        api->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &timerCallback);
        api->multi_setopt(multi, CURLMOPT_TIMERDATA, this);

        CURL* const e = easy;
        api->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        api->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // libcurl does not follow redirects, so that redirect() can check each target and decide
        // on the login.
        api->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        api->easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        api->easy_setopt(e, CURLOPT_USERAGENT, "Krallix/" KRALLIX_VERSION_STRING);
        api->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        api->easy_setopt(e, CURLOPT_WRITEFUNCTION, &writeCallback);
        api->easy_setopt(e, CURLOPT_WRITEDATA, this);
        api->easy_setopt(e, CURLOPT_HEADERFUNCTION, &headerCallback);
        api->easy_setopt(e, CURLOPT_HEADERDATA, this);
        api->easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, &resolverStartCallback);
        api->easy_setopt(e, CURLOPT_RESOLVER_START_DATA, this);
        api->easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &sockoptCallback);
        api->easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
        api->easy_setopt(e, CURLOPT_PREREQFUNCTION, &prereqCallback);
        api->easy_setopt(e, CURLOPT_PREREQDATA, this);
        api->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        api->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        return true;
    }

    // The single-shot watchdog rearms for the rest of the idle period: with a 30000 ms timeout and
    // the last data 12000 ms ago, it waits another 18000 ms. On expiry it removes the handle and
    // raises the failure at once. A timeout of 2500 ms is shown as "2,5" seconds in German number
    // format.
    void onWatchdog() {
        if (phase != Phase::Running) return;
        const qint64 idle = clock.elapsed() - lastActivity;
        if (idle < idleTimeoutMs) {
            watchdog.start(static_cast<int>(idleTimeoutMs - idle));
            return;
        }
        api->multi_remove_handle(multi, easy);
        const QLocale german(QLocale::German, QLocale::Germany);
        const QString seconds = idleTimeoutMs % 1000 == 0
                                    ? QString::number(idleTimeoutMs / 1000)
                                    : german.toString(idleTimeoutMs / 1000.0, 'g', 3);
        fail(kErrTimeout, QStringLiteral("Zeitüberschreitung: seit %1 Sekunden wurden keine Daten "
                                         "empfangen")
                              .arg(seconds));
        flush();
    }
};

// The clock measures idle time for the whole lifetime. curlTimer serves libcurl's timeouts, and
// emitTimer with interval 0 raises failures found inside Execute after it has returned.
Inet::Inet(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {
    setObjectName(QStringLiteral("InetCtrl"));
    d->clock.start();
    d->curlTimer.setSingleShot(true);
    d->curlTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->curlTimer, &QTimer::timeout, this, [this] { d->drive(CURL_SOCKET_TIMEOUT, 0); });
    d->watchdog.setSingleShot(true);
    connect(&d->watchdog, &QTimer::timeout, this, [this] { d->onWatchdog(); });
    d->emitTimer.setSingleShot(true);
    d->emitTimer.setInterval(0);
    connect(&d->emitTimer, &QTimer::timeout, this, [this] { d->flush(); });
}

// Handles exist only when ensureCurl created them. SocketWatch records are deleted here, and their
// notifiers go with this object as its children.
Inet::~Inet() {
    if (d->easy) {
        if (d->phase == Private::Phase::Running) d->api->multi_remove_handle(d->multi, d->easy);
        d->api->easy_cleanup(d->easy);
        d->api->multi_cleanup(d->multi);
    }
    for (const auto& [fd, w] : d->watches) delete w;  // the notifiers go with this object
    d->watches.clear();
}

int Inet::AccessType() const { return d->accessType; }
void Inet::setAccessType(int type) { d->accessType = type; }
QString Inet::Proxy() const { return d->proxy; }
void Inet::setProxy(const QString& proxy) { d->proxy = proxy; }
int Inet::RemotePort() const { return d->remotePort; }
void Inet::setRemotePort(int port) { d->remotePort = port; }
int Inet::ResponseCode() const { return d->responseCode; }
QString Inet::ResponseInfo() const { return d->responseInfo; }
// Clamped to at least 1 ms.
void Inet::setIdleTimeout(int msecs) { d->idleTimeoutMs = qMax(1, msecs); }
int Inet::idleTimeout() const { return d->idleTimeoutMs; }
void Inet::setCaCertificatesFile(const QString& path) { d->caFile = QFile::encodeName(path); }

// The address of the last hop, without user info.
QString Inet::FinalUrl() const {
    QUrl u = QUrl::fromEncoded(d->url);
    u.setUserInfo(QString());
    return u.toString();
}
QByteArray Inet::ContentType() const { return d->contentType; }

// Size of the body still held. It drops to 0 when GetChunk hands out the whole body or the
// transfer fails.
qint64 Inet::BytesReceived() const { return d->body.size(); }

// True until a failure has been raised, the body is drained through GetChunk, or Cancel is called.
bool Inet::StillExecuting() const { return d->phase != Private::Phase::Idle; }

// Builds the "name:password@" prefix that parseAddress splits off again. Both parts are
// percent-encoded, so a ":" or "@" inside them survives.
QString Inet::LoginPrefix(const QString& name, const QString& password) {
    return QString::fromLatin1(QUrl::toPercentEncoding(name)) + QLatin1Char(':') +
           QString::fromLatin1(QUrl::toPercentEncoding(password)) + QLatin1Char('@');
}

// Returns false while a transfer, an unraised failure or an undrained body is pending. Otherwise
// it resets the previous transfer and returns true. A refused address or unusable libcurl then
// becomes a failure raised later from the event loop.
bool Inet::Execute(const QString& address) {
    if (StillExecuting()) return false;
    Q_ASSERT(!d->inCurl);
    ++d->generation;
    d->pending.clear();
    d->statesSeen = 0;
    d->bodyCancelled = false;
    d->responseCode = 0;
    d->responseInfo.clear();
    d->redirects = 0;
    d->body = QByteArray();
    d->readPos = 0;
    d->phase = Private::Phase::Running;
    d->touch();
    d->watchdog.start(d->idleTimeoutMs);

    ParsedAddress p = parseAddress(address, d->remotePort);
    if (p.errorCode) {
        d->fail(p.errorCode, p.error);
        d->emitTimer.start();  // a refused address ends like a failed transfer, later
        return true;
    }
    QString unusable;
    if (!d->ensureCurl(unusable)) {
        d->fail(CURLE_FAILED_INIT, unusable);
        d->emitTimer.start();
        return true;
    }
    d->url = p.url;
    d->scheme = p.parsed.scheme().toLower();
    d->hasLogin = p.hasLogin;
    d->user = p.user;
    d->password = p.password;
    d->loginOrigin = originOf(p.parsed);

    CURL* e = d->easy;
    // With a named proxy, the address's login also serves as proxy login. An empty NOPROXY list
    // sends every host through the proxy.
    if (d->accessType == icNamedProxy) {
        QByteArray proxy = d->proxy.trimmed().toUtf8();
        if (!proxy.contains("://")) proxy.prepend("http://");
        d->api->easy_setopt(e, CURLOPT_PROXY, proxy.constData());
        d->api->easy_setopt(e, CURLOPT_NOPROXY, "");
        if (p.hasLogin) {
            d->api->easy_setopt(e, CURLOPT_PROXYUSERNAME, p.user.constData());
            d->api->easy_setopt(e, CURLOPT_PROXYPASSWORD, p.password.constData());
            d->api->easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        } else {
            d->api->easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
            d->api->easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
        }
    } else {
        d->api->easy_setopt(e, CURLOPT_PROXY, "");  // also ignores proxies named in the environment
        d->api->easy_setopt(e, CURLOPT_PROXYUSERNAME, nullptr);
        d->api->easy_setopt(e, CURLOPT_PROXYPASSWORD, nullptr);
    }
    // An empty path leaves libcurl's default certificate store.
    d->api->easy_setopt(e, CURLOPT_CAINFO, d->caFile.isEmpty() ? nullptr : d->caFile.constData());
    d->startHop(p.hasLogin);
    if (d->phase == Private::Phase::Failing) d->emitTimer.start();
    return true;
}

// Hands out the body in pieces of at most size bytes. The call after the last byte returns empty
// and makes the component idle, so callers read until an empty result. A first request at least as
// large as the body takes it whole without a copy. Outside BodyReady it returns empty, reporting a
// cancellation only when Cancel met a ready body.
QByteArray Inet::GetChunk(qsizetype size, int, InetError* error) {
    if (d->phase != Private::Phase::BodyReady) {
        if (d->bodyCancelled && error)
            *error = {kErrCancelled, QStringLiteral("Die Übertragung wurde abgebrochen")};
        return {};
    }
    const qsizetype left = d->body.size() - d->readPos;
    if (left <= 0) {
        d->body = QByteArray();
        d->readPos = 0;
        d->phase = Private::Phase::Idle;
        return {};
    }
    // A size of 0 or less returns empty and leaves the body and phase as they are.
    if (size <= 0) return {};
    if (d->readPos == 0 && size >= left) {
        QByteArray all = std::move(d->body);  // the whole body at once: no copy
        d->body = QByteArray();
        return all;
    }
    const qsizetype n = qMin(size, left);
    QByteArray piece = d->body.mid(d->readPos, n);
    d->readPos += n;
    return piece;
}

// Drops the transfer in any phase and clears queued states. Bumping generation also stops a
// flush() in progress. No state is raised for the cancellation itself.
void Inet::Cancel() {
    Q_ASSERT(!d->inCurl);
    ++d->generation;
    d->pending.clear();
    if (d->phase == Private::Phase::Running && d->easy)
        d->api->multi_remove_handle(d->multi, d->easy);
    if (d->phase == Private::Phase::BodyReady) d->bodyCancelled = true;
    d->body = QByteArray();
    d->readPos = 0;
    d->watchdog.stop();
    d->emitTimer.stop();
    d->phase = Private::Phase::Idle;
}
