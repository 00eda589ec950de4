/*
 * Connects libcurl's multi-socket interface to Qt. libcurl tells the loop through socketCallback
 * which sockets to watch and in which direction, and through timerCallback when it next wants a
 * timeout call. The loop answers with QSocketNotifiers and one single-shot QTimer, and each of
 * them calls drive when it fires. drive passes the event to curl_multi_socket_action, repeats any
 * immediate timeout libcurl asked for during that call, then runs afterDrive. open must succeed
 * before drive or any callback can run.
 */
#pragma once

// Inside the transfer component (inet.cpp): libcurl's multi interface on the Qt event loop.

#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <unordered_map>

#include "http/curlapi.h"
#include "util/result.h"

// libcurl's multi interface driven by the Qt event loop: a socket notifier for each socket
// libcurl watches and a timer for its time-outs. After each round of work, afterDrive runs.
class CurlLoop {
public:
    // Set by open from LoadCurl. Every member that calls through it assumes open has succeeded.
    const CurlApi* api = nullptr;
    CURLM* multi = nullptr;
    // The single transfer handle. Whether it is non-null is how both open and the destructor tell
    // that the loop is open.
    CURL* easy = nullptr;
    // Runs after every drive, including those started by notifiers and the timer. The owner uses
    // it to collect finished transfers and raise states outside libcurl's own calls.
    std::function<void()> afterDrive;

    explicit CurlLoop(QObject* context) : m_context(context) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The slot runs in context's thread and is disconnected when context goes away.
        // CURL_SOCKET_TIMEOUT with no event bits tells libcurl that its timeout has expired.
        QObject::connect(&m_timer, &QTimer::timeout, context,
                         [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
    }
    // open sets both handles or neither, so easy alone tells whether there is also a multi handle
    // to free.
    ~CurlLoop() {
        if (easy) {
            api->easy_cleanup(easy);
            api->multi_cleanup(multi);
        }
        for (const auto& [fd, w] : m_watches) delete w;  // the notifiers go with the context
    }
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    // True only while drive is inside curl_multi_socket_action. The owner asserts it is false in
    // Execute and Cancel.
    bool inCurl() const { return m_inCurl; }

    // Loads libcurl and makes the handles (once), or says why it cannot.
    Result<void> open() {
        // A second call after success does nothing, so the callbacks and options set below stay as
        // they are.
        if (easy) return {};
        const Result<const CurlApi*> loaded = LoadCurl();
        if (!loaded) return Failure{loaded.error()};
        api = *loaded;
        multi = api->multi_init();
        easy = api->easy_init();
        // Either handle may fail on its own. The other one is freed and both pointers are reset,
        // so a later open starts over. libcurl gives no reason here, so the out-of-memory text is
        // used.
        if (!multi || !easy) {
            if (easy) api->easy_cleanup(easy);
            if (multi) api->multi_cleanup(multi);
            easy = nullptr;
            multi = nullptr;
            return Failure{CurlErrorText(CURLE_OUT_OF_MEMORY)};
        }
        // Both callbacks get this as their user pointer, so the loop must stay at one address
        // while the handles exist; copying is deleted for that reason.
        api->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &socketCallback);
        api->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        api->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &timerCallback);
        api->multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        return {};
    }

    // After the event itself, keeps calling libcurl with CURL_SOCKET_TIMEOUT as long as
    // timerCallback set m_kick during the previous call. Suppose a finished transfer makes libcurl
    // request a 0 ms timeout during the first call. That leads to exactly one more call here,
    // unless that call requests another.
    void drive(curl_socket_t s, int ev) {
        int running = 0;
        m_inCurl = true;
        api->multi_socket_action(multi, s, ev, &running);
        while (m_kick) {
            m_kick = false;
            api->multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        // Cleared before afterDrive, so code run there, which may start or cancel a transfer, does
        // not see libcurl as busy.
        m_inCurl = false;
        if (afterDrive) afterDrive();
    }

private:
    // One record per socket number. Its read and write notifiers are made only when libcurl first
    // asks for that direction.
    struct SocketWatch {
        curl_socket_t fd;
        QSocketNotifier* in = nullptr;
        QSocketNotifier* out = nullptr;
    };

    // socketp is the record passed to multi_assign earlier for this socket, or null the first time
    // libcurl reports it.
    static int socketCallback(CURL*, curl_socket_t s, int what, void* userp, void* socketp) {
        auto* loop = static_cast<CurlLoop*>(userp);
        auto* w = static_cast<SocketWatch*>(socketp);
        if (what == CURL_POLL_REMOVE) {
            // Kept, disabled, for the next socket with this number (usually the same
            // connection again for the next request).
            if (w) loop->watch(w, false, false);
            loop->api->multi_assign(loop->multi, s, nullptr);
            return 0;
        }
        // A number that already has a record gets that record back, so its notifiers are reused
        // rather than made again.
        if (!w) {
            auto it = loop->m_watches.find(s);
            if (it == loop->m_watches.end())
                it = loop->m_watches.emplace(s, new SocketWatch{s}).first;
            w = it->second;
            // Assigning the record lets libcurl pass it back as socketp on later calls for s, so
            // no map lookup is needed then.
            loop->api->multi_assign(loop->multi, s, w);
        }
        loop->watch(w, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0);
        return 0;
    }

    // A negative ms means no timeout is wanted. A 0 inside drive becomes a kick that drive's loop
    // handles. Any other value, including 0 outside drive, starts the timer, capped at one day to
    // fit an int: 90,000,000 ms becomes 86,400,000.
    static int timerCallback(CURLM*, long ms, void* userp) {
        auto* loop = static_cast<CurlLoop*>(userp);
        if (ms < 0)
            loop->m_timer.stop();
        else if (ms == 0 && loop->m_inCurl)
            loop->m_kick = true;
        else
            loop->m_timer.start(static_cast<int>(qMin<long>(ms, 24L * 3600 * 1000)));
        return 0;
    }

    // Enables exactly the directions asked for and disables the others. watch never deletes a
    // notifier, so disabling is how a direction is switched off. The lambdas capture fd by value,
    // so a reused record still drives its own number.
    void watch(SocketWatch* w, bool rd, bool wr) {
        const curl_socket_t fd = w->fd;
        if (rd && !w->in) {
            w->in = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read, m_context);
            QObject::connect(w->in, &QSocketNotifier::activated, m_context,
                             [this, fd] { drive(fd, CURL_CSELECT_IN); });
        }
        if (wr && !w->out) {
            w->out = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write,
                                         m_context);
            QObject::connect(w->out, &QSocketNotifier::activated, m_context,
                             [this, fd] { drive(fd, CURL_CSELECT_OUT); });
        }
        if (w->in) w->in->setEnabled(rd);
        if (w->out) w->out->setEnabled(wr);
    }

    QObject* m_context;
    QTimer m_timer;
    // Owns the SocketWatch records, which the destructor deletes; the notifiers are children of
    // m_context.
    std::unordered_map<curl_socket_t, SocketWatch*> m_watches;
    bool m_inCurl = false;
    // Set by timerCallback when libcurl asks for an immediate timeout during drive; drive's loop
    // consumes it.
    bool m_kick = false;
};
