#include "engine/transferengine.h"
#include "engine/followrun.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <limits>
#include <utility>

#include "util/fileutil.h"
#include "util/safename.h"
#include "util/syserror.h"
#include "util/textutil.h"
#include "session/userinterface.h"
#include "extract/extractor.h"
#include "extract/pagehints.h"
#include "extract/pagetitle.h"
#include "engine/picturenaming.h"
#include "downloads/namepattern.h"
#include "downloads/picturearchive.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "http/inet.h"
#include "http/ownnetwork.h"
#include "util/pageaddress.h"
#include "engine/parallelbatch.h"
#include "downloads/picturewriter.h"
#include "engine/failurereason.h"

namespace {

// The component hands out pieces of at most the size asked for. The engine asks for the
// whole rest of the body at once, so that a picture is not copied piece by piece; the loop
// still ends at the first read that adds nothing and lets events run after every read.
constexpr qsizetype kReadPiece = std::numeric_limits<qsizetype>::max();

QString text(const char* s) { return QString::fromUtf8(s); }

// A stored picture's origin as the desktop's file managers read it: its address without login
// or fragment, and the page as far as its Referer went (none when the policy sent none).
std::vector<std::pair<QByteArray, QByteArray>> OriginAttributesOf(const WebAddress& picture,
                                                                  const WebAddress& page,
                                                                  ReferrerPolicy policy) {
    std::vector<std::pair<QByteArray, QByteArray>> attributes;
    const QUrl url = picture.url().adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (url.isValid()) attributes.emplace_back("user.xdg.origin.url", url.toEncoded());
    const QString referrer = RefererFor(picture, page, policy);
    if (!referrer.isEmpty()) attributes.emplace_back("user.xdg.referrer.url", referrer.toUtf8());
    return attributes;
}

QString secondsText(qint64 ms) {
    const QLocale german(QLocale::German, QLocale::Germany);
    return ms % 1000 == 0 ? QString::number(ms / 1000)
                          : german.toString(static_cast<double>(ms) / 1000.0, 'f', 1);
}

}  // namespace

TransferEngine::TransferEngine(Session& session, Inet& inet, QObject* parent)
    : QObject(parent), m_session(&session), m_inet(&inet) {
    connect(&inet, &Inet::StateChanged, this, &TransferEngine::InetCtrl_StateChanged);
    m_retryTimer.setSingleShot(true);
    m_clock.start();
    connect(&m_retryTimer, &QTimer::timeout, this, &TransferEngine::resumeChainRequest);
    // From the event loop: the request that ended may still be in its handler.
    connect(
        &m_hosts, &HostSchedule::released, this,
        [this] {
            if (m_chainHeld) resumeChainRequest();
        },
        Qt::QueuedConnection);
    m_pageTimer.setSingleShot(true);
    connect(&m_pageTimer, &QTimer::timeout, this, &TransferEngine::nextPage);
    connect(this, &TransferEngine::pageFinished, this, &TransferEngine::onPageFinished);
    m_pool.setComponentName(QStringLiteral("InetCtrl"));
    m_pool.setOriginLimit(m_hostLimit);
    m_pool.setHostSchedule(&m_hosts);
    connect(&m_pool, &RequestPool::finished, this, &TransferEngine::onPoolFinished);
}

TransferEngine::~TransferEngine() {
    m_pool.cancelAll();
    for (auto& [id, item] : m_batchItems)
        if (item->job.picture) item->job.picture->discard();
}

void TransferEngine::setParallelDownloads(int n) {
    m_parallel = qBound(1, n, kMaxParallelDownloads);
}

void TransferEngine::setHostLimit(int n) {
    m_hostLimit = qMax(1, n);
    applyHostLimit();
}

void TransferEngine::applyHostLimit() {
    // The user's choice of lanes is kept for the batch; what else runs on the pool (pages)
    // keeps to the host limit.
    const int limit = m_batch.active ? qMax(m_hostLimit, m_batch.lanes) : m_hostLimit;
    if (limit != m_pool.originLimit()) m_pool.setOriginLimit(limit);
}

void TransferEngine::setHostWait(int seconds) {
    m_hosts.setPause(qint64(qBound(0, seconds, HostSchedule::kMaxPauseSeconds)) * 1000);
}

QString TransferEngine::InetCtrlStateInfoStr(int i) {
    switch (i) {
        case 0: return text("Kein zu berichtender Status.");
        case 1: return text("Suche die IP-Adresse des Hosts.");
        case 2: return text("IP-Adresse des Hosts gefunden.");
        case 3: return text("Baue Verbindung mit Host auf.");
        case 4: return text("Verbindung mit Host aufgebaut.");
        case 5: return text("Sende Anforderung an Host.");
        case 6: return text("Anforderung erfolgreich gesendet.");
        case 7: return text("Rufe Antwort vom Host ab.");
        case 8: return text("Antwort vom Host abgerufen.");
        case 9: return text("Beende Verbindung mit Host.");
        case 10: return text("Verbindung mit dem Host beendet.");
        case 11: return text("Fehler bei der Kommunikation mit dem Host.");
        case 12: return text("Anforderung beendet, alle Daten empfangen.");
        default: return QStringLiteral("Unbekannt: ") + QString::number(i);
    }
}

bool TransferEngine::StillExecuting() const { return transferBusy() || m_pages.active; }

bool TransferEngine::transferBusy() const {
    return m_inCompletion || m_retryTimer.isActive() || m_chainHeld || m_batch.active ||
           m_downloadEnding || m_render || m_follow || m_poolPage.id != 0 ||
           (m_inet && m_inet->StillExecuting());
}

ConnectionSettings TransferEngine::connectionSettings() const {
    return m_session && m_session->connectionOptions()
               ? m_session->connectionOptions()->connectionSettings()
               : ConnectionSettings{};
}

QString TransferEngine::proxyLoginShownText(const WebAddress& address) const {
    const ConnectionSettings cs = connectionSettings().forAddress(address);
    return cs.useProxy && cs.useLogin ? cs.loginName + QStringLiteral(":***@") : QString();
}

QString TransferEngine::applyConnectionOptions(Inet& inet, const WebAddress& address) {
    const ConnectionSettings cs = connectionSettings().forAddress(address);
    QString proxyLoginShown;
    if (cs.useProxy) {
        inet.setProxy(cs.proxyName + QLatin1Char(':') + cs.proxyPort);
        inet.setAccessType(Inet::icNamedProxy);
        if (cs.useLogin) {
            inet.setProxyLogin(cs.loginName, cs.password);
            proxyLoginShown = cs.loginName + QStringLiteral(":***@");
        } else {
            inet.setProxyLogin(QString(), QString());
        }
    } else {
        inet.setProxy(QString());
        inet.setProxyLogin(QString(), QString());
        inet.setAccessType(Inet::icDirect);
        inet.setRemotePort(80);
    }
    inet.setUserAgent(cs.userAgent.toUtf8());
    inet.setExtraHeaders(cs.extraHeaders);
    inet.setMaxReceiveRate(cs.maxReceiveRate);
    return proxyLoginShown;
}

qint64 TransferEngine::scheduleRetry(Inet& inet, bool& retried, const WebAddress& address) {
    const qint64 asked = inet.RetryAfter();
    if (retried || asked < 0 || !m_session || m_closing) return -1;
    retried = true;
    // One wait per server: a transfer that meets a running wait joins it; a new one takes
    // what is left of the server's allowance for this batch.
    HostWait& hostWait = m_hostWaits[address.origin()];
    const qint64 now = m_clock.elapsed();
    qint64 wait = 0;
    // The status alone: the server's reason phrase is English.
    QString line = QStringLiteral("Der Server bittet zu warten (%1); ").arg(inet.ResponseCode());
    const auto seconds = [](qint64 ms) {
        const QString number = secondsText(ms);
        return number + QLatin1Char(' ') +
               CountWord(number, QStringLiteral("Sekunde"), QStringLiteral("Sekunden"));
    };
    if (hostWait.until > now) {
        wait = hostWait.until - now;
        line += QStringLiteral("Krallix wartet mit den anderen Bildern dieses Servers noch %1")
                    .arg(seconds(wait));
    } else {
        wait = qBound<qint64>(0, asked, m_retryWaitLimitMs - hostWait.spent);
        hostWait.until = now + wait;
        hostWait.spent += wait;
        if (wait > 0)
            line += QStringLiteral("Krallix wartet %1").arg(seconds(wait));
        else if (asked > 0)
            line += QStringLiteral("Krallix hat auf diesen Server schon %1 gewartet")
                        .arg(seconds(hostWait.spent));
        else
            line += QStringLiteral("Krallix wartet nicht");
    }
    line += QStringLiteral(" und versucht es dann noch einmal: ") + address.masked();
    m_session->log().add(line);
    m_session->status().setText(line);
    return wait;
}

qint64 TransferEngine::hostWaitLeft(const WebAddress& address) const {
    const auto it = m_hostWaits.constFind(address.origin());
    return it == m_hostWaits.cend() ? 0 : qMax<qint64>(0, it->until - m_clock.elapsed());
}

void TransferEngine::LoadUrl(const QString& url, TransferMode mode) {
    if (m_pages.active || m_follow) {  // a page list, or a page's links, on their way
        ui().beep();
        return;
    }
    startTransfer(WebAddress(url), mode, 0, WebAddress());
}

WebAddress TransferEngine::withKnownLogin(const WebAddress& address, TransferMode mode) {
    const QString origin = address.origin();
    if (address.hasLogin()) {
        if (mode == TransferMode::Page && !origin.isEmpty())
            m_logins.insert(origin, {address.loginName(), address.loginPassword()});
        return address;
    }
    const auto it = m_logins.constFind(origin);
    if (it == m_logins.cend() || origin.isEmpty()) return address;
    return address.withLogin(it->first, it->second);
}

void TransferEngine::startTransfer(const WebAddress& address, TransferMode mode, UrlListe::Id entry,
                                   const WebAddress& page, ReferrerPolicy policy,
                                   bool pageOutside) {
    if (mode != TransferMode::Page && mode != TransferMode::Picture) {
        ui().message(QStringLiteral("LoadUrl: Unknown Mode ") + QString::number(int(mode)),
                     UserInterface::Icon::None);
        ui().terminate(1);
    }
    if (!m_session || !m_inet || m_closing) return;
    if (transferBusy()) {  // one transfer at a time
        ui().beep();
        return;
    }
    Session& s = *m_session;
    Inet& inet = *m_inet;

    s.TransferMode = static_cast<int>(mode);
    Inet::BodySink sink;
    m_job = PictureJob();
    QString proxyLoginShown;
    QString shown = address.masked();  // a login in the address is used, never shown
    if (mode == TransferMode::Page) {
        m_request = preparePageRequest(inet, address, &proxyLoginShown);
        m_page = PageContext::forRequest(RemoveLeadingHttp(address.withoutLogin()));
        // Shown without "http://"; a login then counts as a prefix only with a password.
        shown = MaskLogin(RemoveLeadingHttp(address.text()));
    } else {
        proxyLoginShown = applyConnectionOptions(inet, address);
        // A picture follows its page's origin.
        inet.setRefuseOwnNetwork(refusesOwnNetwork(pageOutside));
        inet.setReferer(RefererFor(address, page, policy));
        inet.setAccept(QByteArray(kPictureAccept));
        m_job = startPicture(address, entry, sink);
        s.CurrentPictureName = m_job.requestName;
        m_request = withKnownLogin(address, mode);
    }
    s.status().setText(pageStep() + QStringLiteral("Lade ") + proxyLoginShown + shown);

    m_transferActive = true;
    m_retried = false;
    m_retrySink = sink;
    if (const qint64 left = hostWaitLeft(address); left > 0) {
        // Its server asked for a wait that still runs: the request goes after it.
        m_transferActive = false;
        m_retryTimer.start(static_cast<int>(left));
        return;
    }
    if (holdChainRequest()) return;
    inet.Execute(m_request, std::move(sink));
}

bool TransferEngine::holdChainRequest() {
    if (!m_hosts.active()) return false;
    const QString origin = m_request.origin();
    const qint64 wait = m_hosts.waitFor(origin);
    if (wait != 0) {
        m_transferActive = false;
        m_chainHeld = wait < 0;
        if (wait > 0) m_retryTimer.start(static_cast<int>(wait));
        return true;
    }
    m_chainHost = origin;
    m_chainCounted = true;
    m_hosts.started(origin);
    return false;
}

void TransferEngine::resumeChainRequest() {
    m_chainHeld = false;
    if (!m_inet || m_closing) return;
    if (holdChainRequest()) return;
    m_transferActive = true;
    m_inet->Execute(m_request, m_retrySink);
}

void TransferEngine::chainRequestEnded() {
    m_chainHeld = false;
    if (!std::exchange(m_chainCounted, false)) return;
    m_hosts.ended(m_chainHost);
}

void TransferEngine::LoadNextPicture() {
    if (!m_session || m_closing) return;
    if (StillExecuting()) {
        ui().beep();
        return;
    }
    // A download starts: what it does is counted afresh (before the preview's pictures,
    // which are counted and checked as the transfers are).
    if (!m_downloading) beginDownload();
    if (m_beforeNextPicture) {
        m_beforeNextPicture();
        if (!m_session) return;
    }
    Session& s = *m_session;
    if (!m_partsChecked && !s.urls().isEmpty()) {
        // A batch starts: what a killed run left in the folder goes, and every server has
        // its whole Retry-After allowance again.
        m_partsChecked = true;
        m_hostWaits.clear();
        if (const int n = RemoveStalePictureParts(s.downloadFolder()))
            s.log().add(CountText(n, QStringLiteral("verwaiste temporäre Datei"),
                                  QStringLiteral("verwaiste temporäre Dateien")) +
                        QStringLiteral(" eines abgebrochenen Laufs entfernt"));
    }
    // The chain: pictures the archive knows leave the list without a request.
    if (m_archive && m_parallel <= 1 && !skipArchivedHead()) return;
    const int row = firstRowToFetch();
    if (m_parallel > 1 && row >= 0) {
        startParallelBatch();
    } else if (row >= 0) {
        const WebAddress address = s.urls().addressAt(row);
        const QString line = QStringLiteral("Lade ") + address.masked();
        s.log().add(line);
        s.status().setText(line);
        startTransfer(address, TransferMode::Picture, s.urls().idAt(row),
                      s.urls().pageAddressAt(row), s.urls().policyAt(row),
                      s.urls().pageOutsideAt(row));
    } else {
        endDownload();
    }
}

void TransferEngine::beginDownload() {
    m_downloading = true;
    m_outcome = DownloadOutcome();
    m_duplicates.clear();
    // One picture's failure is told at once; those of several wait for the end.
    m_collectFailures = m_session && leftToFetch() > 1;
}

QString TransferEngine::OutcomeText(int stored, int skipped, int failed, bool withSkipped) {
    QString text = CountText(stored, QStringLiteral("Bild"), QStringLiteral("Bilder")) +
                   QStringLiteral(" gespeichert, ");
    if (withSkipped || skipped > 0) text += QStringLiteral("%1 übersprungen, ").arg(skipped);
    return text + QStringLiteral("%1 fehlgeschlagen.").arg(failed);
}

QString TransferEngine::outcomeStatus(const QString& lead) const {
    if (!m_outcome.any()) return lead;  // an empty list: "Fertig." alone
    return lead + QLatin1Char(' ') +
           OutcomeText(m_outcome.stored, m_outcome.skipped, m_outcome.failed,
                       m_skip.any() || m_archive);
}

void TransferEngine::reportFailedPicture(const PictureJob& job, const QString& headline,
                                         const QString& reason) {
    const QString line = job.address.masked() + QStringLiteral(": ") +
                         QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool notStored = headline.contains(QLatin1String("gespeichert"));
    m_session->log().add((notStored ? QStringLiteral("Bild nicht gespeichert: ")
                                    : QStringLiteral("Bild nicht geladen: ")) +
                             line,
                         LogKind::Failed);
    m_outcome.failures.append(line);
    if (!m_collectFailures)
        ui().message(headline + QStringLiteral("\n\n") + reason, UserInterface::Icon::Critical);
}

bool TransferEngine::showCollectedFailures() {
    const QStringList& failures = m_outcome.failures;
    if (!m_collectFailures || failures.isEmpty()) return true;
    QPointer<TransferEngine> self(this);
    const qsizetype k = failures.size();
    const QString headline = k == 1
                                 ? QStringLiteral("1 Bild konnte nicht geladen werden:")
                                 : QStringLiteral("%1 Bilder konnten nicht geladen werden:").arg(k);
    // Shown while the engine still counts as busy: no download starts under the box.
    m_downloadEnding = true;
    ui().message(failureSummary(headline, failures), UserInterface::Icon::Critical);
    if (!self) return false;
    m_downloadEnding = false;
    return true;
}

void TransferEngine::endDownload() {
    Session& s = *m_session;
    m_hostWaits.clear();  // the batch is over
    m_partsChecked = false;
    m_downloading = false;
    m_selection.reset();
    s.status().setText(outcomeStatus(QStringLiteral("Fertig.")));
    if (!showCollectedFailures()) return;
    ui().beep();
    emit batchFinished();
}

void TransferEngine::Stop() {
    if (!m_session || m_closing || !StillExecuting()) return;
    QPointer<TransferEngine> self(this);
    const bool downloading = m_downloading;
    waitForEndOfExecution(true);
    if (!self || !m_session) return;
    m_session->log().add(QStringLiteral("Vom Benutzer angehalten"));
    if (!downloading) {
        m_session->status().setText(QStringLiteral("Abgebrochen."));
        return;
    }
    m_downloading = false;
    m_session->status().setText(outcomeStatus(QStringLiteral("Abgebrochen.")));
    emit batchFinished();
}

void TransferEngine::InetCtrl_StateChanged(int State) {
    if (State != Inet::icError && State != Inet::icResponseCompleted) return;
    if (!m_transferActive || m_inCompletion || !m_inet) return;  // not a transfer of ours
    chainRequestEnded();
    m_transferActive = false;
    m_inCompletion = true;
    QPointer<TransferEngine> self(this);
    QPointer<Inet> inet = m_inet;

    if (State == Inet::icError) {
        // A picture stopped on purpose (too small, or refused as leading into the own
        // network) is skipped, never retried.
        if (skipsFailedPicture(m_job, *inet)) {
            if (finishPicture(std::exchange(m_job, PictureJob()), false, QString(), {}, {})) {
                m_inCompletion = false;
                LoadNextPicture();
            }
            if (self) m_inCompletion = false;
            return;
        }
        if (const qint64 wait = scheduleRetry(*inet, m_retried, m_request); wait >= 0) {
            m_retryTimer.start(static_cast<int>(wait));
            m_inCompletion = false;
            return;
        }
        const bool page = m_session &&
                          m_session->TransferMode == static_cast<int>(TransferMode::Page);
        QByteArray sData =
            FailureReason(*inet, page ? FailedItem::Page : FailedItem::Picture).toUtf8();
        (page ? m_pageFailureCause : m_job.failureCause) = CauseOf(inet->LastFailure());
        bool bDataOK = false;
        InetCtrlProcessReceivedData(sData, bDataOK);
        if (self) m_inCompletion = false;
        return;
    }

    // The page's address after its redirects: the Referer of its pictures; where it came
    // from decides whether they may lead into the own network.
    if (m_session && m_session->TransferMode == static_cast<int>(TransferMode::Page)) {
        m_page.address = WebAddress(inet->FinalUrl());
        m_page.outside = !inet->FromOwnNetwork();
    }
    std::optional<Result<QByteArray>> body = readWholeBody(*inet);
    if (!body) {
        if (self) m_inCompletion = false;  // cancelled: the entry stays in the list
        return;
    }
    bool bDataOK = body->ok();
    QByteArray sData = bDataOK ? std::move(*body).value() : body->error().toUtf8();
    InetCtrlProcessReceivedData(sData, bDataOK);
    if (self) m_inCompletion = false;
}

std::optional<Result<QByteArray>> TransferEngine::readWholeBody(Inet& component) {
    QPointer<TransferEngine> self(this);
    QPointer<Inet> inet(&component);
    const quint64 waits = m_waits;
    QByteArray data;
    // The reading loop: until a read adds nothing, letting events run after every read.
    for (;;) {
        const qsizetype before = data.size();
        InetError err;
        QByteArray piece = inet->GetChunk(kReadPiece, &err);
        if (err)
            return Result<QByteArray>(Failure{QStringLiteral("ERROR ") +
                                              QString::number(err.number) + QStringLiteral(": ") +
                                              err.description});
        if (data.isEmpty())
            data = std::move(piece);
        else
            data.append(piece);
        ui().processEvents();
        if (!self) return std::nullopt;  // the owner went away: touch nothing
        if (!inet || !m_session || m_waits != waits) return std::nullopt;  // cancelled
        if (data.size() == before) return Result<QByteArray>(std::move(data));
    }
}

bool TransferEngine::skipsFailedPicture(PictureJob& job, const Inet& inet) {
    job.ownNetworkRefused = inet.ResponseCode() == Inet::kErrOwnNetwork;
    return job.ownNetworkRefused || (job.check && job.check->skipped());
}

void TransferEngine::skipPicture(const WebAddress& address, UrlListe::Id entry,
                                 const QString& reason) {
    ++m_outcome.skipped;
    m_session->log().add(SkippedLine(address, reason), LogKind::Skipped);
    if (entry) m_session->urls().removeId(entry);
    emit pictureSkipped(address, reason);
}

void TransferEngine::prepareSpareInet(Inet& inet, const WebAddress& address) {
    if (m_inet) {
        inet.setCaCertificatesFile(m_inet->caCertificatesFile());
        inet.setIdleTimeout(m_inet->idleTimeout());
        inet.setMinSpeedWindow(m_inet->minSpeedWindow());
        inet.setMaxBodySize(m_inet->maxBodySize());
    }
    // A component of the pool may have asked for a range or sent a form before.
    inet.setRange(QByteArray());
    inet.setGet();
    applyConnectionOptions(inet, address);
}

void TransferEngine::InetCtrlProcessReceivedData(QByteArray& sData, bool& bDataOK) {
    QPointer<TransferEngine> self(this);
    if (!m_session) return;
    if (!bDataOK) {
        if (!m_pages.active) ui().beep();  // a page list tells its failures at the end
        waitForEndOfExecution(false);      // a page list goes on with its next page
        if (!self || !m_session) return;
    }
    Session& s = *m_session;
    s.status().setText(QStringLiteral("Verbindung beendet"));

    if (s.TransferMode == static_cast<int>(TransferMode::Page)) {
        if (bDataOK) {
            m_page.contentType = m_inet ? m_inet->ContentType() : QByteArray();
            m_page.search = s.ThoroughSearch ? PageContext::Search::Thorough
                                             : PageContext::Search::Normal;
        }
        processPage(sData, bDataOK, m_page);
        return;
    }

    const QByteArray contentType = m_inet ? m_inet->ContentType() : QByteArray();
    const bool goOn = finishPicture(
        std::exchange(m_job, PictureJob()), bDataOK, bDataOK ? QString() : QString::fromUtf8(sData),
        contentType, [this](const PictureJob& job, const QString& headline, const QString& reason) {
            reportFailedPicture(job, headline, reason);
        });
    if (!goOn) return;  // closed meanwhile: nothing new starts
    m_inCompletion = false;
    LoadNextPicture();
}

void TransferEngine::processPage(const QByteArray& data, bool ok, const PageContext& page) {
    QPointer<TransferEngine> self(this);
    Session& s = *m_session;
    const Result<void> copy = WriteStringToFile(
        ProgramDataPathSlash() + QStringLiteral("debug.htm"), data);
    if (!copy)
        s.log().add(QStringLiteral("debug.htm konnte nicht geschrieben werden: ") + copy.error());
    if (!ok) {
        m_lastFailureCause = std::exchange(m_pageFailureCause, FailureCause::Answer);
        const QString reason = QString::fromUtf8(data);
        // In a page list the failure is logged, and told once at the end.
        if (!m_pages.active) {
            ui().message(QStringLiteral("Die Seite konnte nicht eingelesen werden.\n\n") + reason,
                         UserInterface::Icon::Critical);
            if (!self || !m_session) return;
            // What stays on the screen after the box: the reason, not the connection's end.
            const QString line = QStringLiteral("Seite nicht eingelesen: ") +
                                 QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '));
            m_session->log().add(line, LogKind::Failed);
            m_session->status().setText(line);
        }
        if (!self) return;
        emit pageFinished(false, reason);
        return;
    }
    if (m_renderSettings.enabled && startRender(data, page)) return;  // it goes on there
    // The naming pattern may name pictures after their page's title.
    SetPageOfAppends(s, page.address, data, page.contentType, page.outside);
    const int firstRow = s.urls().count();
    const quint64 waits = m_waits;
    ExtractPictureLinks(s, page, data, [] { ui().processEvents(); });
    if (!self) return;
    if (m_session) notePageHint(data, page, firstRow);
    // A Stop while the page was read keeps what it found, and follows nothing.
    if (m_session && m_waits == waits && startFollow(data, page, firstRow)) return;
    if (m_session) m_session->urls().setPageOfAppends(QString());
    emit pageFinished(true, QString());
}

void TransferEngine::notePageHint(QByteArrayView html, const PageContext& page, int firstRow) {
    Session& s = *m_session;
    const bool small = m_skip.small;
    const PageHintFacts facts = ReadPageHintFacts(html, small ? m_skip.minWidth : 0,
                                                  small ? m_skip.minHeight : 0);
    PageHintContext context;
    context.newEntries = qMax(0, s.urls().count() - qMax(0, firstRow));
    context.thoroughSearch = page.thorough();
    context.javaScript = m_renderSettings.enabled;
    context.skipSmall = small;
    const QString hint = PageHint(facts, context);
    if (hint.isEmpty()) return;
    s.log().add(hint);
    s.status().setText(hint);
    emit pageHint(hint);
}

TransferEngine::PictureJob TransferEngine::startPicture(const WebAddress& address,
                                                        UrlListe::Id entry, Inet::BodySink& sink) {
    PictureJob job = jobFor(address, entry);
    job.picture = std::make_shared<PictureFile>();
    job.head = std::make_shared<AnswerHead>();
    // The file is made with the first bytes; an empty picture is made at its end.
    job.writeFailure = std::make_shared<QString>();
    sink = [picture = job.picture, head = job.head, path = job.path,
            failure = job.writeFailure](QByteArrayView piece) {
        head->take(piece);
        Result<void> written = picture->isOpen() ? Result<void>() : picture->open(path);
        if (written) written = picture->write(piece);
        if (!written) *failure = written.error();
        return written;
    };
    // The skip options see each piece first; so do a naming pattern with the picture's size
    // and the archive (for the digest).
    job.check = NewPictureCheck(m_skip, NamePatternUsesPictureSize(m_session->NamePattern),
                                m_archive != nullptr);
    sink = CheckedSink(job.check, std::move(sink));
    return job;
}

void TransferEngine::AnswerHead::take(QByteArrayView piece) {
    size += piece.size();
    if (bytes.size() < kWebPageHeadBytes)
        bytes.append(piece.first(qMin(piece.size(), kWebPageHeadBytes - bytes.size())));
}

TransferEngine::PictureJob TransferEngine::jobFor(const WebAddress& address,
                                                  UrlListe::Id entry) const {
    PictureJob job;
    job.entry = entry;
    job.address = address;
    if (const int row = entry ? m_session->urls().indexOfId(entry) : -1; row >= 0) {
        job.page = m_session->urls().pageAddressAt(row);
        job.pageTitle = m_session->urls().pageTitleAt(row);
        job.numberOnPage = m_session->urls().numberOnPageAt(row);
        job.policy = m_session->urls().policyAt(row);
    }
    job.requestName = PictureNameOf(address);
    job.path = m_session->downloadFolder() + PictureFileNameOf(address);
    return job;
}

Result<QString> TransferEngine::finalPictureName(const PictureJob& job,
                                                 const StoredPictureName& named) const {
    if (!m_session->NamePattern.isEmpty()) return patternName(job, named.fetched);
    return named.file;
}

Result<QString> TransferEngine::storeFetchedPicture(UrlListe::Id entry, const QByteArray& bytes,
                                                    QByteArrayView contentType, bool* skipped) {
    const int row = m_session ? m_session->urls().indexOfId(entry) : -1;
    if (row < 0) return Failure{};
    const WebAddress address = m_session->urls().addressAt(row);
    const auto skip = [&](const QString& reason) {
        skipPicture(address, 0, reason);
        if (skipped) *skipped = true;
        return Failure{reason};
    };
    if (const QString reason = archivedAddressReason(address); !reason.isEmpty())
        return skip(reason);
    // The bytes take the way of a transferred body: through the check into the folder.
    Inet::BodySink sink;
    PictureJob job = startPicture(address, entry, sink);
    if (const Result<void> written = bytes.isEmpty() ? Result<void>() : sink(bytes); !written) {
        job.picture->discard();
        if (job.check && job.check->skipped()) return skip(job.check->skipReason());
        return Failure{written.error()};
    }
    const StoreOutcome outcome = storeCompletePicture(job, contentType);
    if (outcome.kind == StoreOutcome::Skipped) return skip(outcome.text);
    if (outcome.kind != StoreOutcome::Stored) return Failure{outcome.text};
    ++m_outcome.stored;
    return outcome.text;
}

TransferEngine::StoreOutcome TransferEngine::storeCompletePicture(PictureJob& job,
                                                                  QByteArrayView contentType) {
    PictureFile* const picture = job.picture.get();
    PictureCheck* const check = job.check.get();
    const auto failed = [picture](StoreOutcome::Kind kind, const QString& text) {
        if (picture) picture->discard();  // no partial picture is left behind
        return StoreOutcome{kind, text};
    };
    // A web page behind a picture address is no picture, in either search.
    const AnswerHead* const head = job.head.get();
    if (head && IsWebPageAnswer(contentType, head->bytes, head->size == head->bytes.size()))
        return failed(StoreOutcome::NotRead, NotAPictureText());
    // The thorough search names a picture after its Content-Type too.
    const StoredPictureName named = StoredPictureNameOf(job.address, contentType,
                                                        m_session->ThoroughSearch);
    // Left out by the skip options: too small now that its end is known, or a copy of a
    // picture in the folder; or its bytes are in the archive.
    const QString folder = QFileInfo(job.path).absolutePath();
    if (check && (SkipCompletePicture(*check, m_duplicates, folder) || skipArchivedContent(*check)))
        return failed(StoreOutcome::Skipped, check->skipReason());
    // The whole body is in the temporary file in the download folder (an empty one was never
    // opened); it gets its name there, or in the pattern's subfolders below it.
    const Result<QString> name = finalPictureName(job, named);
    if (!name) return failed(StoreOutcome::NotStored, name.error());
    if (!picture) return failed(StoreOutcome::NotStored, QString());
    if (!picture->isOpen()) {
        if (const Result<void> opened = picture->open(job.path); !opened)
            return failed(StoreOutcome::NotStored, opened.error());
    }
    picture->setTarget(*name);
    if (m_originAttributes)
        picture->setAttributes(OriginAttributesOf(job.address, job.page, job.policy));
    if (job.entry) noteInStoredJournal(job.address, *picture);
    const Result<QString> saved = picture->commit();
    if (!saved) return failed(StoreOutcome::NotStored, saved.error());
    NoteStoredPicture(check, m_duplicates, folder, *saved);
    if (m_archive && check) recordInArchive(job.address, check->digest(), *saved);
    return {StoreOutcome::Stored, *saved};
}

void TransferEngine::noteInStoredJournal(const WebAddress& address, const PictureFile& picture) {
    const QString& journal = m_session->storedJournalPath();
    if (journal.isEmpty()) return;
    const StoredFileId file = picture.identity();
    const Result<void> noted = file.valid() ? AppendToStoredJournal(journal, address.text(),
                                                                    picture.targetFolder(), file)
                                            : Result<void>(Failure{GermanSystemError(EBADF)});
    if (noted) return;
    // The picture is stored all the same: after a kill it would rather be fetched twice than
    // not at all.
    m_session->log().add(QStringLiteral("Das Journal der gespeicherten Einträge konnte nicht "
                                        "geschrieben werden: ") +
                         noted.error());
}

bool TransferEngine::finishPicture(PictureJob job, bool bodyOk, const QString& failure,
                                   QByteArrayView contentType, const FailureReport& report) {
    QPointer<TransferEngine> self(this);
    const quint64 waits = m_waits;
    const auto goOn = [&] { return self && m_session && !m_closing && m_waits == waits; };
    PictureFile* const picture = job.picture.get();
    // Stopped by the skip options as too small, or not requested as leading into the own
    // network.
    if (job.ownNetworkRefused || (job.check && job.check->skipped())) {
        if (picture) picture->discard();
        skipPicture(job.address, job.entry,
                    job.ownNetworkRefused ? OwnNetworkSkipReason() : job.check->skipReason());
        return goOn();
    }
    StoreOutcome outcome{StoreOutcome::NotRead, failure};
    if (bodyOk) {
        outcome = storeCompletePicture(job, contentType);
    } else if (job.writeFailure && !job.writeFailure->isEmpty()) {
        // The disk refused the bytes: the transfer was stopped.
        outcome = {StoreOutcome::NotStored, *job.writeFailure};
    }
    if (outcome.kind == StoreOutcome::Skipped) {
        skipPicture(job.address, job.entry, outcome.text);
        return goOn();
    }
    const bool stored = outcome.kind == StoreOutcome::Stored;
    ++(stored ? m_outcome.stored : m_outcome.failed);
    if (!stored) {
        m_lastFailureCause = outcome.kind == StoreOutcome::NotStored ? FailureCause::Storage
                             : bodyOk                                ? FailureCause::Answer
                                                                     : job.failureCause;
        if (picture) picture->discard();  // no partial picture is left behind
        report(job,
               outcome.kind == StoreOutcome::NotStored
                   ? QStringLiteral("Das aktuelle Bild konnte nicht gespeichert werden.")
                   : QStringLiteral("Das aktuelle Bild konnte nicht eingelesen werden."),
               outcome.text);
        if (!goOn()) return false;
    }
    // The entry that was fetched, wherever it is now; none when the user removed it.
    if (job.entry) m_session->urls().removeId(job.entry);
    emit pictureFinished(job.address, stored, outcome.text);
    return goOn();
}

Result<QString> TransferEngine::patternName(const PictureJob& job, const QString& name) const {
    NamePatternFields fields;
    fields.pageAddress = job.page;
    fields.pictureAddress = job.address;
    fields.pageTitle = job.pageTitle;
    fields.date = QDate::currentDate();
    fields.number = job.numberOnPage ? static_cast<int>(job.numberOnPage) : 1;
    fields.name = name;
    // The size as read from the picture's first bytes; unknown (empty) without them.
    if (const PictureCheck* check = job.check.get(); check && check->facts().sizeKnown()) {
        fields.width = check->facts().width;
        fields.height = check->facts().height;
    }
    const Result<NamePatternPath> expanded = ExpandNamePattern(m_session->NamePattern, fields);
    if (!expanded) return Failure{expanded.error()};
    // The subfolders are made when the picture is committed, one at a time and never
    // through a link (PictureFile::commit).
    return expanded->relativePath();
}

void TransferEngine::InetCtrlWaitForEndOfExecution() { waitForEndOfExecution(true); }

void TransferEngine::waitForEndOfExecution(bool cancelPageList) {
    QPointer<TransferEngine> self(this);
    if (cancelPageList) cancelPages();
    ++m_waits;
    m_transferActive = false;
    m_retryTimer.stop();
    chainRequestEnded();
    if (cancelPageList) {
        // Cancelled: the batch is over. A picture or page that failed on its own leaves the
        // batch going, with what its servers have waited so far.
        m_hostWaits.clear();
        m_partsChecked = false;
        m_selection.reset();
    }
    cancelLanes();
    cancelRender();
    cancelFollow();
    if (m_inet) m_inet->Cancel();
    if (m_job.picture) m_job.picture->discard();  // no partial picture is left behind
    do {
        ui().processEvents();
        if (!self) return;
    } while (m_inet && m_inet->StillExecuting());
}

void TransferEngine::Shutdown() {
    m_closing = true;
    InetCtrlWaitForEndOfExecution();
}

// --- Picture requests on components of their own --------------------------------------------

WebAddress TransferEngine::preparePictureRequest(Inet& inet, const WebAddress& address,
                                                 const WebAddress& page, ReferrerPolicy policy,
                                                 bool pageOutside) {
    prepareSpareInet(inet, address);
    inet.setRefuseOwnNetwork(refusesOwnNetwork(pageOutside));
    inet.setReferer(RefererFor(address, page, policy));
    inet.setAccept(QByteArray(kPictureAccept));
    return withKnownLogin(address, TransferMode::Picture);
}

WebAddress TransferEngine::preparePageRequest(Inet& inet, const WebAddress& address,
                                              QString* proxyLoginShown) {
    if (&inet != m_inet.data()) prepareSpareInet(inet, address);
    const QString shown = applyConnectionOptions(inet, address);
    if (proxyLoginShown) *proxyLoginShown = shown;
    // A page the user gave is the user's own choice.
    inet.setRefuseOwnNetwork(false);
    inet.setReferer(QString());
    inet.setAccept(QByteArray());
    return withKnownLogin(address, TransferMode::Page);
}
