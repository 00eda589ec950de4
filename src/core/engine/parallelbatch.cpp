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
    return m_batch.done + m_session->urls().count();
}

qint64 TransferEngine::batchBytes() const {
    if (!m_batch.active) return 0;
    qint64 bytes = m_batch.bytesDone;
    for (const auto& lane : m_lanes)
        if (lane->busy && lane->inet) bytes += lane->inet->BytesReceived();
    return bytes;
}

void TransferEngine::startParallelBatch() {
    m_batch.active = true;
    m_batch.ending = false;
    m_batch.filling = false;  // a batch cancelled while it filled its lanes is left behind
    m_batch.done = 0;
    m_batch.bytesDone = 0;
    m_batch.failures.clear();
    m_hostWaits.clear();
    m_batch.lanes = m_parallel;  // a change meanwhile counts from the next batch on
    takeSkippedNote();
    ++m_batch.generation;
    m_session->TransferMode = static_cast<int>(TransferMode::Picture);
    while (static_cast<int>(m_lanes.size()) < m_batch.lanes) {
        auto lane = std::make_unique<Lane>();
        lane->inet = std::make_unique<Inet>();
        lane->inet->setObjectName(QStringLiteral("InetCtrl%1").arg(m_lanes.size() + 1));
        Lane* const l = lane.get();
        connect(lane->inet.get(), &Inet::StateChanged, this,
                [this, l](int State) { onLaneState(l, State); });
        lane->retryTimer.setSingleShot(true);
        connect(&lane->retryTimer, &QTimer::timeout, this, [this, l] {
            if (!l->busy || m_closing) return;
            l->inet->Execute(l->request, l->sink);
        });
        m_lanes.push_back(std::move(lane));
    }
    fillLanes();
}

void TransferEngine::fillLanes() {
    if (!m_batch.active || m_batch.ending || m_batch.filling || m_closing || !m_session) return;
    m_batch.filling = true;
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_batch.generation;
    int busy = 0;
    for (const auto& lane : m_lanes) busy += lane->busy ? 1 : 0;
    // The entries in transfer are the first ones of the list (finished ones are removed), so
    // the next entry to start is found after a few steps; those the archive knows leave the
    // list on the way.
    int row = 0;
    for (int i = 0; i < m_batch.lanes && m_batch.active; ++i) {
        Lane& lane = *m_lanes[static_cast<size_t>(i)];
        if (lane.busy) continue;
        row = nextRowToStart(row);
        if (!self) return;
        if (m_batch.generation != generation) return;  // cancelled meanwhile, maybe restarted
        if (row < 0 || !m_session) {
            m_batch.filling = false;
            return;
        }
        if (!m_batch.active || row >= m_session->urls().count()) break;
        startLane(lane, row);
        ++busy;
        ++row;
    }
    m_batch.filling = false;
    if (m_batch.active && busy == 0) endParallelBatch();
}

void TransferEngine::startLane(Lane& lane, int row) {
    Session& s = *m_session;
    Inet& inet = *lane.inet;
    const WebAddress address = s.urls().addressAt(row);
    lane.request = preparePictureRequest(inet, address, s.urls().pageAddressAt(row),
                                         s.urls().policyAt(row), s.urls().pageOutsideAt(row));
    lane.job = startPicture(address, s.urls().idAt(row), lane.sink);
    lane.busy = true;
    lane.retried = false;
    s.log().add(QStringLiteral("Lade ") + address.masked());
    if (const qint64 left = hostWaitLeft(address); left > 0) {
        lane.retryTimer.start(static_cast<int>(left));  // its server's wait still runs
        return;
    }
    inet.Execute(lane.request, lane.sink);
}

void TransferEngine::onLaneState(Lane* lane, int State) {
    if (State != Inet::icError && State != Inet::icResponseCompleted) return;
    if (!lane->busy || !m_batch.active || !m_session) return;
    Inet& inet = *lane->inet;
    if (State == Inet::icError && skipsFailedPicture(lane->job, inet)) {
        m_batch.bytesDone += inet.BytesReceived();  // stopped on purpose: too small, own network
        finishLane(*lane, false, QString());
        return;
    }
    if (State == Inet::icError) {
        if (scheduleRetry(inet, lane->retried, lane->retryTimer, lane->request)) return;
        finishLane(
            *lane, false,
            QString::number(inet.ResponseCode()) + QStringLiteral(": ") + inet.ResponseInfo());
        return;
    }
    // The body went to the picture file as it arrived; this read only ends the request.
    while (!inet.GetChunk(std::numeric_limits<qsizetype>::max()).isEmpty()) {
    }
    m_batch.bytesDone += inet.BytesReceived();
    finishLane(*lane, true, QString());
}

void TransferEngine::finishLane(Lane& lane, bool bodyOk, const QString& failure) {
    const quint64 generation = m_batch.generation;
    PictureJob job = std::exchange(lane.job, PictureJob());
    lane.busy = false;
    lane.sink = nullptr;
    ++m_batch.done;
    const QByteArray contentType = lane.inet->ContentType();
    const bool goOn = finishPicture(
        std::move(job), bodyOk, failure, contentType,
        [this](const PictureJob& failed, const QString&, const QString& reason) {
            const QString line = failed.address.masked() + QStringLiteral(": ") +
                                 QString(reason).replace(QLatin1Char('\n'), QLatin1Char(' '));
            m_session->log().add(QStringLiteral("Bild nicht geladen: ") + line);
            m_batch.failures.append(line);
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
    s.status().setText(QStringLiteral("Fertig.") + takeSkippedNote());
    const QStringList failures = m_batch.failures;
    if (!failures.isEmpty()) {
        // One box for the whole batch, shown while the engine still counts as busy.
        m_batch.ending = true;
        const qsizetype k = failures.size();
        const QString headline =
            k == 1 ? QStringLiteral("1 Bild konnte nicht geladen werden:")
                   : QStringLiteral("%1 Bilder konnten nicht geladen werden:").arg(k);
        ui().message(failureSummary(headline, failures), UserInterface::Icon::Critical);
        if (!self || m_batch.generation != generation) return;
    }
    m_batch.active = false;
    m_batch.ending = false;
    ui().beep();
    emit batchFinished();
}

void TransferEngine::cancelLanes() {
    if (m_batch.active) ++m_batch.generation;
    m_batch.active = false;
    m_batch.ending = false;
    for (auto& lane : m_lanes) {
        lane->retryTimer.stop();
        if (lane->inet) lane->inet->Cancel();
        if (lane->job.picture) lane->job.picture->discard();  // no partial picture is left
        lane->job = PictureJob();
        lane->sink = nullptr;
        lane->busy = false;
    }
}
