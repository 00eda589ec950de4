// The parallel batch of the transfer engine: up to n picture transfers at once, each on a
// component of its own; the one-at-a-time chain is in transferengine.cpp.
#include "engine/parallelbatch.h"

#include <limits>
#include <utility>

#include "session/session.h"
#include "session/userinterface.h"
#include "util/pageaddress.h"
#include "downloads/picturewriter.h"
#include "util/textutil.h"
#include "engine/failurereason.h"

namespace {

// How many failures the summary of a parallel batch or a page list names.
constexpr int kSummaryLines = 5;

}  // namespace

QString TransferEngine::failureSummary(const QString& headline, const QStringList& lines) {
    const qsizetype k = lines.size();
    QString box = headline + QStringLiteral("\n");
    for (qsizetype i = 0; i < qMin<qsizetype>(k, kSummaryLines); ++i)
        box += QStringLiteral("\n") + lines[i];
    if (k > kSummaryLines)
        box += QStringLiteral("\n... und %1 weitere (siehe Protokoll)").arg(k - kSummaryLines);
    return box;
}

int TransferEngine::batchTotal() const {
    if (!m_batch.active || !m_session) return 0;
    return m_batch.done + leftToFetch();
}

qint64 TransferEngine::batchBytes() const {
    if (!m_batch.active) return 0;
    qint64 bytes = m_batch.bytesDone;
    for (const auto& [id, item] : m_batchItems)
        if (const Inet* inet = m_pool.component(id)) bytes += inet->BytesReceived();
    return bytes;
}

void TransferEngine::startParallelBatch() {
    m_batch.active = true;
    m_batch.ending = false;
    m_batch.filling = false;  // a batch cancelled while it filled its lanes is left behind
    m_batch.done = 0;
    m_batch.bytesDone = 0;
    m_hostWaits.clear();
    m_batch.lanes = m_parallel;  // a change meanwhile counts from the next batch on
    ++m_batch.generation;
    m_session->TransferMode = static_cast<int>(TransferMode::Picture);
    m_pool.setCapacity(m_batch.lanes);
    applyHostLimit();
    fillLanes();
}

void TransferEngine::fillLanes() {
    if (!m_batch.active || m_batch.ending || m_batch.filling || m_closing || !m_session) return;
    m_batch.filling = true;
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_batch.generation;
    // The entries in transfer are the first ones of the list (finished ones are removed), so
    // the next entry to start is found after a few steps; those the archive knows leave the
    // list on the way.
    int row = 0;
    while (m_batch.active && m_pool.freePlaces() > m_pool.queuedCount()) {
        row = nextRowToStart(row);
        if (!self) return;
        if (m_batch.generation != generation) return;  // cancelled meanwhile, maybe restarted
        if (row < 0 || !m_session) {
            m_batch.filling = false;
            return;
        }
        if (!m_batch.active || row >= m_session->urls().count()) break;
        startLane(row);
        ++row;
    }
    m_batch.filling = false;
    if (m_batch.active && m_batchItems.empty()) endParallelBatch();
}

void TransferEngine::startLane(int row) {
    Session& s = *m_session;
    const WebAddress address = s.urls().addressAt(row);
    auto item = std::make_unique<BatchItem>();
    BatchItem* const it = item.get();
    item->job = startPicture(address, s.urls().idAt(row), item->sink);
    s.log().add(QStringLiteral("Lade ") + address.masked());
    RequestPool::Request request;
    request.origin = address.origin();
    request.delayMs = static_cast<int>(hostWaitLeft(address));  // its server's wait still runs
    request.start = [this, it, address, page = s.urls().pageAddressAt(row),
                     policy = s.urls().policyAt(row),
                     outside = s.urls().pageOutsideAt(row)](Inet& inet) {
        it->request = preparePictureRequest(inet, address, page, policy, outside);
        inet.Execute(it->request, it->sink);
        return true;
    };
    request.onResponse = [this, it](RequestPool::Id id, Inet& inet, int State) {
        return onLaneResponse(id, *it, inet, State);
    };
    // The component reports from the event loop, after the item is in the table.
    m_batchItems.emplace(m_pool.add(std::move(request)), std::move(item));
}

bool TransferEngine::onLaneResponse(RequestPool::Id id, BatchItem& item, Inet& inet, int State) {
    if (!m_batch.active || !m_session) return true;
    if (State == Inet::icError && skipsFailedPicture(item.job, inet)) {
        item.skipped = true;
        m_batch.bytesDone += inet.BytesReceived();  // stopped on purpose: too small, own network
        return true;
    }
    if (State == Inet::icError) {
        const qint64 wait = scheduleRetry(inet, item.retried, item.request);
        if (wait >= 0) {
            m_pool.again(id, static_cast<int>(wait));
            return false;
        }
        item.failure = FailureReason(inet, FailedItem::Picture);
        item.job.failureCause = CauseOf(inet.LastFailure());
        return true;
    }
    // The body went to the picture file as it arrived; this read only ends the request.
    while (!inet.GetChunk(std::numeric_limits<qsizetype>::max()).isEmpty()) {
    }
    m_batch.bytesDone += inet.BytesReceived();
    item.bodyOk = true;
    item.contentType = inet.ContentType();
    return true;
}

void TransferEngine::onPoolFinished(RequestPool::Id id, const RequestPool::Outcome&) {
    const auto found = m_batchItems.find(id);
    if (found == m_batchItems.end()) return;
    std::unique_ptr<BatchItem> item = std::move(found->second);
    m_batchItems.erase(found);
    if (!m_batch.active || !m_session) {
        if (item->job.picture) item->job.picture->discard();
        return;
    }
    finishLane(*item);
}

void TransferEngine::finishLane(BatchItem& item) {
    const quint64 generation = m_batch.generation;
    ++m_batch.done;
    const bool goOn = finishPicture(
        std::exchange(item.job, PictureJob()), item.bodyOk && !item.skipped, item.failure,
        item.contentType,
        [this](const PictureJob& job, const QString& headline, const QString& reason) {
            reportFailedPicture(job, headline, reason);
        });
    if (!goOn || m_batch.generation != generation) return;
    const int total = batchTotal();
    m_session->status().setText(
        QStringLiteral("%1 von %2 geladen · %3")
            .arg(m_batch.done)
            .arg(CountText(total, QStringLiteral("Bild"), QStringLiteral("Bildern")))
            .arg(ByteSizeText(batchBytes())));
    fillLanes();
}

void TransferEngine::endParallelBatch() {
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_batch.generation;
    Session& s = *m_session;
    m_partsChecked = false;
    m_downloading = false;
    s.status().setText(outcomeStatus(QStringLiteral("Fertig.")));
    // One box for the whole batch, shown while the engine still counts as busy.
    m_batch.ending = true;
    if (!showCollectedFailures() || !self || m_batch.generation != generation) return;
    m_batch.active = false;
    m_batch.ending = false;
    m_selection.reset();
    applyHostLimit();
    ui().beep();
    emit batchFinished();
}

void TransferEngine::cancelLanes() {
    if (m_batch.active) ++m_batch.generation;
    m_batch.active = false;
    m_batch.ending = false;
    applyHostLimit();
    auto items = std::move(m_batchItems);
    m_batchItems.clear();
    for (auto& [id, item] : items) {
        m_pool.cancel(id);
        if (item->job.picture) item->job.picture->discard();  // no partial picture is left
    }
}
