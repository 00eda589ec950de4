// The page list of the transfer engine: several page addresses loaded one after another, each
// page's pictures joining the download list; the transfers themselves are in transferengine.cpp.
#include <QPointer>
#include <optional>
#include <utility>

#include "session/session.h"
#include "session/userinterface.h"
#include "util/pageaddress.h"
#include "engine/transferengine.h"
#include "util/textutil.h"
#include "engine/failurereason.h"

namespace {

// How much of a failed page's reason its summary line keeps.
constexpr qsizetype kReasonChars = 100;

QString brief(QString reason) {
    reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
    reason = reason.simplified();
    // A 150-character reason keeps its first 99 characters plus an ellipsis, so the line is
    // exactly kReasonChars long.
    if (reason.size() > kReasonChars) reason = reason.left(kReasonChars - 1) + QChar(0x2026);
    return reason;
}

}  // namespace

void TransferEngine::LoadPages(const QStringList& addresses) {
    // Zero or one address is no list; an empty list hands LoadUrl the empty text that value(0)
    // gives.
    if (addresses.size() < 2) {
        LoadUrl(addresses.value(0), TransferMode::Page);
        return;
    }
    if (!m_session || !m_inet || m_closing) return;
    if (StillExecuting()) {
        ui().beep();
        return;
    }
    // The generation survives the reset and grows by one, so callbacks that compare it against
    // their captured value see the old run as replaced.
    const quint64 generation = m_pages.generation + 1;
    m_pages = PageRun();
    m_pages.generation = generation;
    m_pages.active = true;
    m_pages.addresses = addresses;
    nextPage();
}

QString TransferEngine::pageStep() const {
    if (!m_pages.active) return QString();
    // m_pages.next has already been advanced past the page being loaded, so it is its 1-based
    // number: the first page shows "Seite 1 von n".
    return QStringLiteral("Seite %1 von %2: ").arg(m_pages.next).arg(m_pages.addresses.size());
}

void TransferEngine::nextPage() {
    if (!m_pages.active || m_pages.ending || !m_session || m_closing) return;
    if (transferBusy()) {  // the last page's completion is still unwinding
        // Restarts the page timer for 10 ms to look again once the previous completion has
        // unwound, instead of starting a page inside it.
        m_pageTimer.start(10);
        return;
    }
    if (m_pages.next >= m_pages.addresses.size()) {
        endPages();
        return;
    }
    const WebAddress address(m_pages.addresses[m_pages.next++]);
    m_session->log().add(pageStep() + address.masked());
    startPoolPage(address);
}

void TransferEngine::startPoolPage(const WebAddress& address) {
    Session& s = *m_session;
    s.TransferMode = static_cast<int>(TransferMode::Page);
    m_poolPage = PoolPage();
    m_poolPage.page = PageContext::forRequest(RemoveLeadingHttp(address.withoutLogin()));
    RequestPool::Request request;
    request.origin = address.origin();
    // The request is held back by whatever wait its server still has left, so the pause between
    // requests to one server holds for pages too.
    request.delayMs = static_cast<int>(hostWaitLeft(address));
    // The request is built at each start and kept in m_poolPage.request, which scheduleRetry is
    // given if the answer fails.
    request.start = [this, address](Inet& inet) {
        m_poolPage.request = preparePageRequest(inet, address);
        return inet.Execute(m_poolPage.request);
    };
    request.onResponse = [this](RequestPool::Id id, Inet& inet, int State) {
        return onPoolPageResponse(id, inet, State);
    };
    m_poolPage.id = m_pool.add(std::move(request));
    // The status line as for a page of LoadUrl.
    s.status().setText(pageStep() + QStringLiteral("Lade ") + proxyLoginShownText(address) +
                       MaskLogin(RemoveLeadingHttp(address.text())));
}

bool TransferEngine::onPoolPageResponse(RequestPool::Id id, Inet& inet, int State) {
    // An answer whose id is not the current page's belongs to a page cancelled or replaced
    // meanwhile and is not processed.
    if (id != m_poolPage.id || !m_session) return true;
    // The later checks of self detect the engine being destroyed during readWholeBody or the
    // processing of the data.
    QPointer<TransferEngine> self(this);
    if (State == Inet::icError) {
        // A non-negative wait sends the same id again after that many milliseconds; m_poolPage
        // stays as it is, so the retry keeps its page.
        const qint64 wait = scheduleRetry(inet, m_poolPage.retried, m_poolPage.request);
        if (wait >= 0) {
            m_pool.again(id, static_cast<int>(wait));
            return false;
        }
    }
    m_inCompletion = true;
    PageContext page = m_poolPage.page;
    std::optional<Result<QByteArray>> body;
    if (State == Inet::icError) {
        body = Result<QByteArray>(Failure{FailureReason(inet, FailedItem::Page)});
        m_pageFailureCause = CauseOf(inet.LastFailure());
    } else {
        // The page is recorded under the address that finally answered, and not the one requested.
        page.address = WebAddress(inet.FinalUrl());
        page.outside = !inet.FromOwnNetwork();
        page.contentType = inet.ContentType();
        page.search = m_session->ThoroughSearch ? PageContext::Search::Thorough
                                                : PageContext::Search::Normal;
        body = readWholeBody(inet);
        if (!body) {  // cancelled, or the session went away
            if (!self) return true;
            if (m_poolPage.id == id) m_poolPage = PoolPage();  // not a page started meanwhile
            m_inCompletion = false;
            return true;
        }
    }
    // The page leaves the pool before it is processed: its place is free for the next one.
    m_poolPage = PoolPage();
    // The id was cleared from m_poolPage just before, so nothing started during the processing
    // below is mistaken for this page.
    m_pool.finish(id, {});
    if (!self || !m_session) return false;
    m_page = page;
    bool ok = body->ok();
    // On failure, the reason's text is handed on as the data with ok false, so the same processing
    // path reports the failed page.
    QByteArray data = ok ? std::move(*body).value() : body->error().toUtf8();
    InetCtrlProcessReceivedData(data, ok);
    if (self) m_inCompletion = false;
    return false;
}

void TransferEngine::onPageFinished(bool ok, const QString& error) {
    if (!m_pages.active || m_pages.ending || !m_session) return;
    if (!ok) {
        // next was advanced when this page started, so next - 1 indexes the address that just
        // finished.
        const QString line = MaskLogin(m_pages.addresses.value(m_pages.next - 1)) +
                             QStringLiteral(": ") + brief(error);
        m_pages.failures.append(line);
        m_session->log().add(QStringLiteral("Seite nicht eingelesen: ") + line);
    }
    m_pageTimer.start(0);  // once the engine has left this page's completion
}

void TransferEngine::endPages() {
    QPointer<TransferEngine> self(this);
    // Captured before the message box, because the run may be cancelled or restarted while it is
    // open; the generation comparison below detects that.
    const quint64 generation = m_pages.generation;
    const int pages = int(m_pages.addresses.size());
    const QStringList failures = m_pages.failures;
    const int failed = int(failures.size());
    // The status counts the pages not failed as read, and adds the failed count only when there is
    // one.
    QString status = CountText(pages - failed, QStringLiteral("Seite"), QStringLiteral("Seiten")) +
                     QStringLiteral(" eingelesen");
    status += failed ? QStringLiteral(", %1 fehlgeschlagen.").arg(failed) : QStringLiteral(".");
    m_session->status().setText(status);
    if (failed) {
        // One box for the whole list, shown while the engine still counts as busy.
        m_pages.ending = true;
        ui().message(failureSummary(failedPagesText(failed, pages) + QLatin1Char(':'), failures),
                     UserInterface::Icon::Critical);
        // If the engine is gone or a new run replaced this one while the box was open, nothing of
        // the old run is cancelled or reported.
        if (!self || m_pages.generation != generation) return;
    }
    cancelPages();
    emit pagesFinished(pages, failures);
}

QString TransferEngine::failedPagesText(int failed, int pages) {
    return failed == 1 ? QStringLiteral("1 von %1 Seiten konnte nicht eingelesen werden").arg(pages)
                       : QStringLiteral("%1 von %2 Seiten konnten nicht eingelesen werden")
                             .arg(failed)
                             .arg(pages);
}

void TransferEngine::cancelPages() {
    m_pageTimer.stop();
    // std::exchange clears the id before cancelling, so an answer reported during the cancel no
    // longer matches m_poolPage.id.
    if (m_poolPage.id) m_pool.cancel(std::exchange(m_poolPage.id, 0));
    if (!m_pages.active) return;
    // Bumping the generation again makes any pending callback of the cancelled run drop out.
    const quint64 generation = m_pages.generation + 1;
    m_pages = PageRun();
    m_pages.generation = generation;
}
