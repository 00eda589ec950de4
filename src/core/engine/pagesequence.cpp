// The page list of the transfer engine: several page addresses loaded one after another, each
// page's pictures joining the download list; the transfers themselves are in transferengine.cpp.
#include <QPointer>

#include "session/session.h"
#include "session/userinterface.h"
#include "util/pageaddress.h"
#include "engine/transferengine.h"
#include "util/textutil.h"

namespace {

// How much of a failed page's reason its summary line keeps.
constexpr qsizetype kReasonChars = 100;

QString brief(QString reason) {
    reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
    reason = reason.simplified();
    if (reason.size() > kReasonChars) reason = reason.left(kReasonChars - 1) + QChar(0x2026);
    return reason;
}

}  // namespace

void TransferEngine::LoadPages(const QStringList& addresses) {
    if (addresses.size() < 2) {
        LoadUrl(addresses.value(0), TransferMode::Page);
        return;
    }
    if (!m_session || !m_inet || m_closing) return;
    if (StillExecuting()) {
        ui().beep();
        return;
    }
    const quint64 generation = m_pages.generation + 1;
    m_pages = PageRun();
    m_pages.generation = generation;
    m_pages.active = true;
    m_pages.addresses = addresses;
    nextPage();
}

QString TransferEngine::pageStep() const {
    if (!m_pages.active) return QString();
    return QStringLiteral("Seite %1 von %2: ").arg(m_pages.next).arg(m_pages.addresses.size());
}

void TransferEngine::nextPage() {
    if (!m_pages.active || m_pages.ending || !m_session || m_closing) return;
    if (transferBusy()) {  // the last page's completion is still unwinding
        m_pageTimer.start(10);
        return;
    }
    if (m_pages.next >= m_pages.addresses.size()) {
        endPages();
        return;
    }
    const QString address = m_pages.addresses[m_pages.next++];
    m_session->log().add(pageStep() + MaskLogin(address));
    startTransfer(WebAddress(address), TransferMode::Page, 0, WebAddress());
}

void TransferEngine::onPageFinished(bool ok, const QString& error) {
    if (!m_pages.active || m_pages.ending || !m_session) return;
    if (!ok) {
        const QString line = MaskLogin(m_pages.addresses.value(m_pages.next - 1)) +
                             QStringLiteral(": ") + brief(error);
        m_pages.failures.append(line);
        m_session->log().add(QStringLiteral("Seite nicht eingelesen: ") + line);
    }
    m_pageTimer.start(0);  // once the engine has left this page's completion
}

void TransferEngine::endPages() {
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_pages.generation;
    const int pages = int(m_pages.addresses.size());
    const QStringList failures = m_pages.failures;
    const int failed = int(failures.size());
    QString status = CountText(pages - failed, QStringLiteral("Seite"), QStringLiteral("Seiten")) +
                     QStringLiteral(" eingelesen");
    status += failed ? QStringLiteral(", %1 fehlgeschlagen.").arg(failed) : QStringLiteral(".");
    m_session->status().setText(status);
    if (failed) {
        // One box for the whole list, shown while the engine still counts as busy.
        m_pages.ending = true;
        const QString headline =
            failed == 1
                ? QStringLiteral("1 von %1 Seiten konnte nicht eingelesen werden:").arg(pages)
                : QStringLiteral("%1 von %2 Seiten konnten nicht eingelesen werden:")
                      .arg(failed)
                      .arg(pages);
        ui().message(failureSummary(headline, failures), UserInterface::Icon::Critical);
        if (!self || m_pages.generation != generation) return;
    }
    cancelPages();
    emit pagesFinished(pages, failures);
}

void TransferEngine::cancelPages() {
    m_pageTimer.stop();
    if (!m_pages.active) return;
    const quint64 generation = m_pages.generation + 1;
    m_pages = PageRun();
    m_pages.generation = generation;
}
