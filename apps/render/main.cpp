// krallix-render: lets Qt WebEngine run one page, scrolls it and reports its pictures.
//
//   krallix-render < SETTINGS
//
// Its settings come on standard input, never on its command line (where every user of the
// machine could read them in the process list): lines until the end of the input, fields
// separated by a tab and percent-encoded:
//   url <address>                    the page (required)
//   dom <file>                       where the final document is written
//   time-limit <seconds>             the whole run (default 20, at least 2)
//   max-screens <n>                  screens scrolled at most (default 40)
//   proxy <host:port>                an HTTP proxy, also for loopback addresses
//   proxy-login <name> <password>    the proxy's login
//   site <origin> <name> <password>  the login of one origin ("http://host:port")
//   own-network refuse|allow         refuse: the page came from outside the user's own
//                                    network (the program judged it by where its transfer
//                                    really went), nothing there is requested; allow:
//                                    everything may be; without it, the page's address
//                                    decides as it resolves here
//   host-rule <name> <address>       gives a name an address, for the check and for the
//                                    engine's connections alike (the private name table of
//                                    tests)
//
// Lines on standard output, fields separated by a tab (see src/core/render/pagerender.h):
//   final <address>    the page's address at the end (after redirects and script navigations)
//   picture <address>  an img/picture/srcset element's largest candidate, or a computed
//                      background; img elements as the document gains them, in batches while
//                      the page runs (so that a run cut short keeps them), the rest in document
//                      order at the end (frames of the same origin and open shadow roots
//                      included)
//   restart            a script sent the page to another document: forget what came before
//   css <address>      a url() in the rules of the document's style sheets (and @imports)
//   request <address>  a picture the engine requested (minus the smaller candidates of
//                      elements whose largest one is listed)
//   smaller <address>  such a smaller candidate the engine requested (not for the list)
//   note <text>        something refused or cut short (windows, permissions, navigations)
//   dom <file>         the final document written as UTF-8 HTML
//   error <code>       the page could not be read: unresponsive, crashed, sandbox, usage
//                      (what was reported before it still holds)
//   done               the last line of a complete report
// data: and blob: addresses are never reported.
//
// Safety: an off-the-record profile (nothing on disk), no permission is granted, no window
// opened, no download, no dialog; only http(s), data: and blob: (and the page's own scheme);
// no address of the own network (util/ownnetwork.h; a name as it resolves here, localhost
// included) unless the page itself came from there; at most kMaxScriptNavigations navigations
// by scripts; the whole run ends after its time limit; the page's script heap is limited to
// kScriptHeapMb (the core watches the memory of the whole process tree as well). Chromium's
// sandbox stays on: as root, where Chromium refuses to run with it, the program stops with
// "error sandbox" unless QTWEBENGINE_CHROMIUM_FLAGS switches it off; switched off by the
// environment, the report says so ("note sandbox off").

#include <unistd.h>
#include <QApplication>
#include <QAuthenticator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "util/ownnetwork.h"

namespace {

constexpr int kMaxScriptNavigations = 3;
constexpr int kMaxReported = 100000;          // addresses of one kind
constexpr qsizetype kMaxAddress = 64 * 1024;  // longer ones are left out
constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 900;
constexpr int kTickMs = 50;
constexpr int kStepMs = 250;         // one screen further every step
constexpr int kQuietMs = 500;        // no request and no change in the document for this long
constexpr int kTimerWaitMs = 6000;   // pending short timers are waited for this long at most
constexpr int kStreamBatch = 10000;  // pictures taken from the page at most per tick while
constexpr int kStreamBatchMs = 100;  // it runs, for about this long
constexpr int kScriptHeapMb = 512;   // V8's old space of the page

struct Login {
    QString name;
    QString password;
};

struct Options {
    QUrl url;
    QString domFile;
    int timeLimitMs = 20000;
    int maxScreens = 40;
    QString proxy;
    Login proxyLogin;
    QHash<QString, Login> siteLogins;  // origin
    enum class OwnNetwork { ByPage, Refuse, Allow } ownNetwork = OwnNetwork::ByPage;
    QHash<QString, QString> hostRules;  // name (lower case): address
};

void emitLine(const char* kind, const QString& value = QString()) {
    QString v = value;
    v.replace(QLatin1Char('\t'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    std::string line(kind);
    if (!value.isNull()) {
        line += '\t';
        line += v.toStdString();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    // The engine's own clean-up can wait on a page that hangs; nothing is left to keep.
    std::_Exit(code);
}

// "scheme://host:port", the port always written (as the core writes an origin).
QString originOf(const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':') +
           QString::number(u.port(scheme == QLatin1String("https") ? 443 : 80));
}

// Whether a host leads into the user's own network from here: localhost, an address of it
// written as such, a name of the host rules pointing there, or a name the system resolves
// there (asked once per name and run).
class OwnNetworkCheck {
public:
    explicit OwnNetworkCheck(const QHash<QString, QString>& rules) : m_rules(rules) {}
    bool leadsThere(const QString& host) const {
        QString h = host.toLower();
        if (h.startsWith(QLatin1Char('['))) h = h.mid(1, h.size() - 2);
        if (h.endsWith(QLatin1Char('.'))) h.chop(1);
        if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"))) return true;
        if (QHostAddress a; a.setAddress(h)) return IsOwnNetworkAddress(a);
        if (const auto rule = m_rules.constFind(h); rule != m_rules.cend())
            return IsOwnNetworkAddress(QHostAddress(*rule));
        const auto known = m_resolved.constFind(h);
        if (known != m_resolved.cend()) return *known;
        bool own = false;
        for (const QHostAddress& a : QHostInfo::fromName(h).addresses())
            own = own || IsOwnNetworkAddress(a);
        m_resolved.insert(h, own);
        return own;
    }

private:
    QHash<QString, QString> m_rules;
    mutable QHash<QString, bool> m_resolved;
};

bool isWebScheme(const QString& s) {
    return s == QLatin1String("http") || s == QLatin1String("https");
}

// What a page may load or go to: web addresses, data: and blob:, its own scheme; nothing in
// the own network unless the page came from there (or the program allows it).
class AddressPolicy {
public:
    explicit AddressPolicy(const Options& o)
        : m_scheme(o.url.scheme().toLower()), m_check(o.hostRules) {
        using O = Options::OwnNetwork;
        m_refuseOwn = o.ownNetwork == O::Refuse ||
                      (o.ownNetwork == O::ByPage && !m_check.leadsThere(o.url.host()));
    }
    bool allows(const QUrl& u) const {
        const QString s = u.scheme().toLower();
        if (s == QLatin1String("data") || s == QLatin1String("blob") || s == QLatin1String("about"))
            return true;
        if (!isWebScheme(s) && s != m_scheme) return false;
        return !isWebScheme(s) || !refusesOwnNetwork(u);
    }
    // A web address the page may not reach because it leads into the own network.
    bool refusesOwnNetwork(const QUrl& u) const {
        return m_refuseOwn && m_check.leadsThere(u.host());
    }

private:
    QString m_scheme;
    OwnNetworkCheck m_check;
    bool m_refuseOwn = false;
};

bool isReported(const QUrl& u) {
    const QString s = u.scheme().toLower();
    return s != QLatin1String("data") && s != QLatin1String("blob") &&
           u.toString(QUrl::FullyEncoded).size() <= kMaxAddress;
}

// Notes every picture request and refuses what the page may not load.
class Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit Interceptor(const AddressPolicy& policy) : m_policy(policy) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        lastRequest.restart();
        const QUrl u = info.requestUrl();
        if (!m_policy.allows(u)) {
            info.block(true);
            ++blocked;
            if (isWebScheme(u.scheme().toLower()) && m_policy.refusesOwnNetwork(u)) ++ownNetwork;
            return;
        }
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeImage) return;
        if (!isReported(u)) return;
        const QString a = u.toString(QUrl::FullyEncoded);
        if (requests.size() < kMaxReported && !seen.contains(a)) {
            seen.insert(a);
            requests.append(a);
        }
    }
    QStringList requests;
    QSet<QString> seen;
    QElapsedTimer lastRequest;
    int blocked = 0;
    int ownNetwork = 0;  // of those, into the own network

private:
    const AddressPolicy& m_policy;
};

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, const AddressPolicy& policy, QStringList& notes)
        : QWebEnginePage(profile), m_policy(policy), m_notes(notes) {}

    int navigations = 0;  // navigations of the main frame started by the page
    bool navigated = false;

protected:
    QWebEnginePage* createWindow(WebWindowType) override {
        note(QStringLiteral("window refused"));
        return nullptr;
    }
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!m_policy.allows(url)) {
            note(QStringLiteral("address refused: ") + url.scheme());
            return false;
        }
        // Every later navigation of the main frame counts, redirects too: the engine reports
        // a script's navigation soon after the load as a redirect. (The program hands over
        // the address its own transfer ended at, after the server's redirects.)
        Q_UNUSED(type);
        if (!isMainFrame) return true;
        if (!m_first) {
            m_first = true;
            return true;
        }
        if (navigations >= kMaxScriptNavigations) {
            note(QStringLiteral("navigation refused"));
            return false;
        }
        ++navigations;
        navigated = true;
        return true;
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override {
        return false;
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }

private:
    void note(const QString& text) {
        if (!m_notes.contains(text)) m_notes.append(text);
    }
    const AddressPolicy& m_policy;
    QStringList& m_notes;
    bool m_first = false;
};

// The run's clock, from the start of the process (the engine's own start-up counts too).
QElapsedTimer& processClock() {
    static QElapsedTimer clock;
    return clock;
}

QString readResource(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A script of the renderer's own world with the candidate rules in front, in one function of
// its own (each run declares its names afresh).
QString withCandidates(const QString& name) {
    return QStringLiteral("(() => {\n") + readResource(QStringLiteral(":/render/candidates.js")) +
           readResource(name) + QStringLiteral("\n})()");
}

// The run: load, scroll screen by screen, wait for rest, collect, report.
class Renderer : public QObject {
public:
    explicit Renderer(const Options& o)
        : m_options(o),
          m_policy(o),
          m_profile(new QWebEngineProfile(this)),
          m_interceptor(m_policy) {
        m_interceptor.lastRequest.start();
        m_profile->setUrlRequestInterceptor(&m_interceptor);
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        connect(m_profile, &QWebEngineProfile::downloadRequested, this,
                [this](QWebEngineDownloadRequest* d) {
                    d->cancel();
                    note(QStringLiteral("download refused"));
                });
        QWebEngineSettings* s = m_profile->settings();
        // Scripts may ask for windows, so that createWindow sees (and refuses) every one.
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
        s->setAttribute(QWebEngineSettings::AllowGeolocationOnInsecureOrigins, false);
        s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::WebGLEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::ScrollAnimatorEnabled, false);

        // The page's rest in its own world (its timers), the pictures it gains in ours.
        addScript(QStringLiteral("krallix-watch"),
                  readResource(QStringLiteral(":/render/watch.js")), QWebEngineScript::MainWorld);
        addScript(QStringLiteral("krallix-stream"),
                  withCandidates(QStringLiteral(":/render/stream.js")),
                  QWebEngineScript::ApplicationWorld);
        m_collect = withCandidates(QStringLiteral(":/render/collect.js"));

        m_page = new Page(m_profile, m_policy, m_notes);
        connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature f) {
                    m_page->setFeaturePermission(origin, f, QWebEnginePage::PermissionDeniedByUser);
                    note(QStringLiteral("permission refused"));
                });
        connect(m_page, &QWebEnginePage::fileSystemAccessRequested, this,
                [this](QWebEngineFileSystemAccessRequest r) {
                    r.reject();
                    note(QStringLiteral("permission refused"));
                });
        connect(m_page, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest r) { r.reject(); });
        connect(m_page, &QWebEnginePage::quotaRequested, this,
                [](QWebEngineQuotaRequest r) { r.reject(); });
        connect(m_page, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest r) { r.reject(); });
        connect(m_page, &QWebEnginePage::authenticationRequired, this,
                [this](const QUrl& url, QAuthenticator* auth) { siteLogin(url, auth); });
        connect(m_page, &QWebEnginePage::proxyAuthenticationRequired, this,
                [this](const QUrl&, QAuthenticator* auth, const QString&) { proxyLogin(auth); });
        connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                    if (status != QWebEnginePage::NormalTerminationStatus) fail("crashed");
                });
        connect(m_page, &QWebEnginePage::loadFinished, this, [this] { onLoaded(); });
        connect(m_page, &QWebEnginePage::loadStarted, this, [this] { onLoadStarted(); });

        m_view.setPage(m_page);
        m_view.resize(kViewWidth, kViewHeight);
        m_view.show();
        connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

    void start() {
        trace("start");
        m_page->load(m_options.url);
        m_tick.start(kTickMs);
    }

private:
    enum class Phase { Loading, Scrolling, Settling, Collecting };

    // A script run at the creation of each document of the main frame.
    void addScript(const QString& name, const QString& source, quint32 world) {
        QWebEngineScript script;
        script.setName(name);
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(world);
        script.setRunsOnSubFrames(false);
        m_profile->scripts()->insert(script);
    }

    qint64 elapsed() const { return processClock().elapsed(); }
    int limit() const { return m_options.timeLimitMs; }

    void note(const QString& text) {
        if (!m_notes.contains(text)) m_notes.append(text);
    }

    void onLoadStarted() {
        if (!m_page->navigated) return;
        // A script sent the page elsewhere: the new document is scrolled from its top.
        m_page->navigated = false;
        m_interceptor.requests.clear();
        m_interceptor.seen.clear();
        // What the former document gave no longer counts; a batch still on its way is dropped.
        emitLine("restart");
        std::fflush(stdout);
        m_listed.clear();
        m_covered.clear();
        m_counts.clear();
        ++m_document;
        m_streamBusy = false;
        m_phase = Phase::Loading;
        m_loaded = false;
        m_screens = 0;
        m_bottomSteps = 0;
        m_lastHeight = -1;
    }
    void trace(const char* what) {
        static const bool on = qEnvironmentVariableIsSet("KRALLIX_RENDER_TRACE");
        if (on) std::fprintf(stderr, "krallix-render: %5lld ms %s\n", elapsed(), what);
    }
    void onLoaded() {
        trace("loaded");
        m_loaded = true;
        m_loadedAt = elapsed();
    }

    void tick() {
        const qint64 t = elapsed();
        if (t >= limit() - 400) {
            // The collection did not come back in time: the page's scripts hold the engine.
            fail("unresponsive");
        }
        if (!m_streamBusy && m_phase != Phase::Collecting) takeBatch();
        if (m_jsBusy) return;
        switch (m_phase) {
            case Phase::Loading:
                if (m_loaded || t > limit() * 35 / 100) {
                    m_phase = Phase::Scrolling;
                    m_lastStep = t - kStepMs;
                }
                break;
            case Phase::Scrolling:
                if (t > limit() * 60 / 100) {
                    note(QStringLiteral("scrolling cut short"));
                    m_phase = Phase::Settling;
                } else if (t - m_lastStep >= kStepMs) {
                    m_lastStep = t;
                    step();
                }
                break;
            case Phase::Settling:
                if (t > limit() * 80 / 100) {
                    note(QStringLiteral("page never settled"));
                    collect();
                } else {
                    checkRest();
                }
                break;
            case Phase::Collecting: break;
        }
    }

    // One screen further down; at the bottom the page has a few steps to grow.
    void step() {
        m_jsBusy = true;
        m_page->runJavaScript(
            QStringLiteral(
                "(() => { const e = document.scrollingElement || document.documentElement;"
                " const h = e ? e.scrollHeight : 0;"
                " const atEnd = window.scrollY + window.innerHeight >= h - 2;"
                " if (!atEnd) window.scrollBy(0, window.innerHeight);"
                " return [h, atEnd]; })()"),
            QWebEngineScript::ApplicationWorld, [this](const QVariant& v) {
                m_jsBusy = false;
                const QVariantList r = v.toList();
                if (r.size() != 2) return;
                const qint64 height = r[0].toLongLong();
                const bool atEnd = r[1].toBool();
                if (!atEnd) {
                    m_bottomSteps = 0;
                    if (++m_screens >= m_options.maxScreens) {
                        note(QStringLiteral("screen limit reached"));
                        m_phase = Phase::Settling;
                    }
                } else if (height != m_lastHeight ||
                           m_interceptor.lastRequest.elapsed() < kQuietMs) {
                    m_bottomSteps = 0;
                } else if (++m_bottomSteps >= 2) {
                    trace("scrolled");
                    m_phase = Phase::Settling;
                }
                m_lastHeight = height;
            });
    }

    // The pictures the document gained since the last batch, reported at once.
    void takeBatch() {
        m_streamBusy = true;
        const int document = m_document;
        m_page->runJavaScript(QStringLiteral("typeof window.__krallixTake === 'function' ? "
                                             "window.__krallixTake(%1, %2) : null")
                                  .arg(kStreamBatch)
                                  .arg(kStreamBatchMs),
                              QWebEngineScript::ApplicationWorld,
                              [this, document](const QVariant& v) {
                                  if (document != m_document) return;
                                  m_streamBusy = false;
                                  const QVariantList r = v.toList();
                                  if (r.size() != 2) return;
                                  for (const QVariant& a : r[1].toList())
                                      if (m_covered.size() < kMaxReported)
                                          m_covered.insert(a.toString());
                                  const QVariantList pictures = r[0].toList();
                                  trace(pictures.isEmpty() ? "batch: none" : "batch");
                                  for (const QVariant& a : pictures)
                                      emitAddress("picture", a.toString());
                                  if (!pictures.isEmpty()) std::fflush(stdout);
                              });
    }

    // Each address of a kind once, at most kMaxReported of each.
    void emitAddress(const char* kind, const QString& s) {
        if (s.isEmpty() || !isReported(QUrl(s))) return;
        const QString key = QLatin1String(kind) + s;
        if (m_listed.contains(key)) return;
        int& n = m_counts[QLatin1String(kind)];
        if (n >= kMaxReported) return;
        ++n;
        m_listed.insert(key);
        emitLine(kind, s);
    }

    // The pictures the engine requested; "smaller" for a smaller candidate of an element whose
    // largest one is listed.
    void emitRequests() {
        for (const QString& a : m_interceptor.requests)
            emitAddress(m_covered.contains(a) && !m_listed.contains(QStringLiteral("picture") + a)
                            ? "smaller"
                            : "request",
                        a);
    }

    // At rest: no request and no change of the document for kQuietMs, and no short timer
    // pending (waited for at most kTimerWaitMs after the load).
    void checkRest() {
        if (m_interceptor.lastRequest.elapsed() < kQuietMs) return;
        m_jsBusy = true;
        m_page->runJavaScript(
            QStringLiteral(
                "typeof window.__krallixRest === 'function' ? window.__krallixRest() : [0, 1e9]"),
            QWebEngineScript::MainWorld, [this](const QVariant& v) {
                m_jsBusy = false;
                const QVariantList r = v.toList();
                const int timers = r.value(0).toInt();
                const double sinceChange = r.value(1).toDouble();
                const bool timersDone = timers == 0 || elapsed() - m_loadedAt > kTimerWaitMs;
                if (sinceChange >= kQuietMs && timersDone &&
                    m_interceptor.lastRequest.elapsed() >= kQuietMs)
                    collect();
            });
    }

    void collect() {
        trace("collect");
        m_phase = Phase::Collecting;
        m_jsBusy = true;
        m_page->runJavaScript(m_collect, QWebEngineScript::ApplicationWorld,
                              [this](const QVariant& v) { report(v.toMap()); });
    }

    void report(const QVariantMap& r) {
        const QUrl final = QUrl(r.value(QStringLiteral("url")).toString());
        emitLine("final", (final.isValid() ? final : m_page->url()).toString(QUrl::FullyEncoded));
        for (const QVariant& a : r.value(QStringLiteral("pictures")).toList())
            emitAddress("picture", a.toString());
        for (const QVariant& a : r.value(QStringLiteral("css")).toList())
            emitAddress("css", a.toString());
        // A smaller candidate the engine chose to load is covered by its element's largest.
        for (const QVariant& a : r.value(QStringLiteral("covered")).toList())
            if (m_covered.size() < kMaxReported) m_covered.insert(a.toString());
        emitRequests();
        if (m_page->navigations > 0)
            emitLine("note", QStringLiteral("script navigations: %1").arg(m_page->navigations));
        if (m_interceptor.blocked > 0)
            emitLine("note", QStringLiteral("requests refused: %1").arg(m_interceptor.blocked));
        if (m_interceptor.ownNetwork > 0)
            emitLine("note",
                     QStringLiteral("own network refused: %1").arg(m_interceptor.ownNetwork));
        for (const QString& n : m_notes) emitLine("note", n);
        if (!m_options.domFile.isEmpty()) {
            QSaveFile f(m_options.domFile);
            const QByteArray dom = r.value(QStringLiteral("dom")).toString().toUtf8();
            if (f.open(QIODevice::WriteOnly) && f.write(dom) == dom.size() && f.commit())
                emitLine("dom", m_options.domFile);
            else
                emitLine("note", QStringLiteral("document not written: ") + f.errorString());
        }
        emitLine("done");
        trace("done");
        finish(0);
    }

    void fail(const char* code) {
        emitLine("final", m_page->url().toString(QUrl::FullyEncoded));
        emitRequests();
        for (const QString& n : m_notes) emitLine("note", n);
        emitLine("error", QString::fromLatin1(code));
        finish(3);
    }

    void siteLogin(const QUrl& url, QAuthenticator* auth) {
        const QString origin = originOf(url);
        const auto it = m_options.siteLogins.constFind(origin);
        if (it == m_options.siteLogins.cend() || m_triedSites.contains(origin)) {
            *auth = QAuthenticator();  // no login: the page stays as the server answers
            return;
        }
        m_triedSites.insert(origin);
        auth->setUser(it->name);
        auth->setPassword(it->password);
    }
    void proxyLogin(QAuthenticator* auth) {
        if (m_options.proxyLogin.name.isEmpty() || m_proxyTried) {
            *auth = QAuthenticator();
            return;
        }
        m_proxyTried = true;
        auth->setUser(m_options.proxyLogin.name);
        auth->setPassword(m_options.proxyLogin.password);
    }

    const Options& m_options;
    AddressPolicy m_policy;
    QWebEngineProfile* m_profile;
    Interceptor m_interceptor;
    Page* m_page = nullptr;
    QWebEngineView m_view;
    QString m_collect;
    QStringList m_notes;
    QSet<QString> m_listed;        // kind and address of every line reported
    QHash<QString, int> m_counts;  // lines reported, by kind
    QSet<QString> m_covered;       // smaller candidates of the elements reported
    int m_document = 0;            // counts the documents a script navigated to
    bool m_streamBusy = false;
    QTimer m_tick;
    Phase m_phase = Phase::Loading;
    bool m_loaded = false;
    qint64 m_loadedAt = 0;
    bool m_jsBusy = false;
    qint64 m_lastStep = 0;
    qint64 m_lastHeight = -1;
    int m_screens = 0;
    int m_bottomSteps = 0;
    QSet<QString> m_triedSites;
    bool m_proxyTried = false;
};

[[noreturn]] void usage() {
    std::fputs(
        "Aufruf: krallix-render < EINSTELLUNGEN\n"
        "Die Einstellungen (mindestens \"url\\tSEITEN-URL\") kommen zeilenweise auf der\n"
        "Standardeingabe, nie auf der Befehlszeile.\n",
        stderr);
    emitLine("error", QStringLiteral("usage"));
    finish(2);
}

// The settings on standard input, until its end.
Options readSettings() {
    Options o;
    std::string line;
    while (std::getline(std::cin, line)) {
        QList<QByteArray> f = QByteArray::fromStdString(line).split('\t');
        for (QByteArray& x : f) x = QUrl::fromPercentEncoding(x).toUtf8();
        const auto text = [&f](int i) { return QString::fromUtf8(f[i]); };
        const QByteArray& key = f[0];
        if (f.size() == 2 && key == "url")
            o.url = QUrl::fromUserInput(text(1));
        else if (f.size() == 2 && key == "dom")
            o.domFile = text(1);
        else if (f.size() == 2 && key == "time-limit")
            o.timeLimitMs = f[1].toInt() * 1000;
        else if (f.size() == 2 && key == "max-screens")
            o.maxScreens = f[1].toInt();
        else if (f.size() == 2 && key == "proxy")
            o.proxy = text(1);
        else if (f.size() == 3 && key == "proxy-login")
            o.proxyLogin = {text(1), text(2)};
        else if (f.size() == 4 && key == "site")
            o.siteLogins.insert(text(1), {text(2), text(3)});
        else if (f.size() == 2 && key == "own-network" && f[1] == "refuse")
            o.ownNetwork = Options::OwnNetwork::Refuse;
        else if (f.size() == 2 && key == "own-network" && f[1] == "allow")
            o.ownNetwork = Options::OwnNetwork::Allow;
        else if (f.size() == 3 && key == "host-rule")
            o.hostRules.insert(text(1).toLower(), text(2));
        else if (!line.empty())
            usage();
    }
    if (!o.url.isValid() || o.url.isEmpty() || o.timeLimitMs < 2000 || o.maxScreens < 1) usage();
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    processClock().start();
    if (argc > 1) usage();
    const Options o = readSettings();

    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const bool noSandbox = flags.contains("--no-sandbox") ||
                           qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    if (geteuid() == 0 && !noSandbox) {
        // Chromium refuses to run as root with its sandbox; it is not switched off here.
        emitLine("error", QStringLiteral("sandbox"));
        finish(3);
    }
    // Switched off by whoever started the program: the report says so.
    if (noSandbox) emitLine("note", QStringLiteral("sandbox off"));
    // Never shown: no display needed, and no graphics driver for the page's content.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    flags +=
        " --disable-gpu --disable-background-networking --disable-component-update"
        " --no-first-run --js-flags=--max-old-space-size=" +
        QByteArray::number(kScriptHeapMb);
    if (!o.proxy.isEmpty()) {
        // Also for loopback addresses, as the program's own transfers do.
        flags += " --proxy-server=http://" + o.proxy.toUtf8() + " --proxy-bypass-list=<-loopback>";
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The engine connects where the check judged: the host rules go to it as a switch of
    // the command line (the variable above is split at every space).
    QByteArray rules;
    for (auto it = o.hostRules.cbegin(); it != o.hostRules.cend(); ++it)
        rules += (rules.isEmpty() ? "--host-resolver-rules=MAP " : ",MAP ") + it.key().toUtf8() +
                 ' ' + it.value().toUtf8();
    std::vector<char*> appArgs(argv, argv + argc);
    if (!rules.isEmpty()) appArgs.push_back(rules.data());
    appArgs.push_back(nullptr);
    int appArgc = static_cast<int>(appArgs.size()) - 1;
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false;js.*=false");

    QApplication app(appArgc, appArgs.data());
    Renderer renderer(o);
    renderer.start();
    app.exec();
    finish(0);
}
