// The transfer engine's part of pages shown with JavaScript: the renderer runs after the page
// transfer, asynchronously; the engine counts as busy (StillExecuting) and the drop target
// stays disabled until its pictures are in the list.

#include <QPointer>
#include <utility>

#include "extract/extractor.h"
#include "extract/pagetitle.h"
#include "session/session.h"
#include "session/userinterface.h"
#include "settings/connectionoptions.h"
#include "util/pageaddress.h"
#include "engine/transferengine.h"

namespace {

const QString kFailurePrefix = QStringLiteral(
    "Die Seite konnte nicht mit JavaScript dargestellt werden:\n\n");
const QString kFailureSuffix = QStringLiteral(
    "\n\nDie Liste enthält die Bilder aus dem HTML der Seite.");
const QString kCutOffSuffix = QStringLiteral(
    "\n\nDie Liste enthält die Bilder aus dem HTML der Seite und die Bilder, die der Browser "
    "bis zum Abbruch gemeldet hat.");

}  // namespace

bool TransferEngine::startRender(const QByteArray& page, const PageContext& context) {
    Session& s = *m_session;
    RenderRequest rq;
    rq.url = SplitLogin(context.address.text()).address;
    const QString origin = OriginOf(rq.url);
    const auto login = m_logins.constFind(origin);
    if (login != m_logins.cend() && !origin.isEmpty()) {
        rq.siteOrigin = origin;
        rq.siteName = login->first;
        rq.sitePassword = login->second;
    }
    if (s.connectionOptions())
        rq.connection = s.connectionOptions()->connectionSettings().forAddress(context.address);
    rq.timeLimitSec = m_renderSettings.timeLimitSec;
    rq.memoryLimitMb = m_renderSettings.memoryLimitMb;
    rq.program = m_renderSettings.program;
    rq.refuseOwnNetwork = refusesOwnNetwork(context.outside);

    auto job = std::make_unique<PageRenderJob>();
    if (const Result<void> started = job->start(rq); !started) {
        const QString& failure = started.error();
        s.log().add(QStringLiteral("Darstellung mit JavaScript: ") + failure);
        ui().message(kFailurePrefix + failure + kFailureSuffix, UserInterface::Icon::Critical);
        return false;  // the extractor reads the page as without the option
    }
    m_renderedPage = page;
    m_renderContext = context;
    m_render = std::move(job);
    connect(m_render.get(), &PageRenderJob::finished, this, &TransferEngine::finishRender);
    s.setDropTargetEnabled(false);
    const QString line = QStringLiteral(
                             "Seite wird mit JavaScript dargestellt (höchstens %1 Sekunden): ")
                             .arg(m_renderSettings.timeLimitSec) +
                         MaskLogin(rq.url);
    s.log().add(line);
    s.status().setText(line);
    return true;
}

void TransferEngine::finishRender(bool ok, const QString& failure) {
    QPointer<TransferEngine> self(this);
    // The job ends with this call; it is deleted once its signal has returned.
    PageRenderJob* job = m_render.release();
    job->deleteLater();
    if (!m_session) return;
    m_inCompletion = true;
    Session& s = *m_session;
    s.setDropTargetEnabled(true);
    const RenderReport report = job->report();
    for (const QString& note : report.notes) {
        // Told once in a run of the program: every renderer started after runs the same way.
        if (note == QLatin1String("sandbox off") && std::exchange(m_renderSandboxTold, true))
            continue;
        s.log().add(RenderNoteText(note));
    }
    const QByteArray page = std::move(m_renderedPage);
    m_renderedPage.clear();
    const PageContext context = std::exchange(m_renderContext, PageContext());
    const auto yield = [] { ui().processEvents(); };
    QString suffix = kFailureSuffix;
    if (ok) {
        MergeRenderReport(s, context, report, yield);
    } else {
        // A run cut short keeps what the renderer reported until then, after the page's HTML.
        s.log().add(QStringLiteral("Darstellung mit JavaScript: ") + failure);
        SetPageOfAppends(s, context.address, page, context.contentType, context.outside);
        const int firstRow = s.urls().count();
        ExtractPictureLinks(s, context, page, yield);
        if (!self || !m_session) return;
        notePageHint(page, context, firstRow);
        if (report.addresses() > 0) {
            MergeCutOffReport(s, context, report);
            suffix = kCutOffSuffix;
        }
    }
    // The final document is read: its folder goes now, also when the program ends right after.
    job->removeFiles();
    if (!self) return;
    if (m_session) m_session->urls().setPageOfAppends(QString());
    if (!ok) {
        ui().message(kFailurePrefix + failure + suffix, UserInterface::Icon::Critical);
        if (!self) return;
    }
    m_inCompletion = false;
    emit pageFinished(true, QString());
}

void TransferEngine::cancelRender() {
    if (!m_render) return;
    m_render.reset();  // kills the renderer
    m_renderedPage.clear();
    if (m_session) m_session->setDropTargetEnabled(true);
}
