/*
 * Keeps the newest kMaxLines lines in a ring of entries. Each add takes a slot from nextSlot,
 * fills its text and emits lineAdded only once a receiver has connected. Readers pass i with 0 as
 * the oldest line; entry maps it through m_first, and the time is formatted only when a line is
 * read.
 */
#include "session/activitylog.h"

#include <QDateTime>
#include <QMetaMethod>
#include <ctime>

namespace {

// Nonzero replaces the clock for every new line; setFixedTime(0) brings the clock back.
qint64 g_fixedTime = 0;

// The time for a log line. The lines show seconds, so the cheap coarse clock will do.
qint64 nowMsecs() {
    if (g_fixedTime) return g_fixedTime;
#if defined(CLOCK_REALTIME_COARSE)
    timespec ts{};
    // If the coarse clock fails, the Qt clock below is used. Example: tv_sec 10 and tv_nsec
    // 500000000 give 10500 ms.
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0)
        return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

void ActivityLog::setFixedTime(qint64 msecs) { g_fixedTime = msecs; }

void ActivityLog::add(const QString& text, LogKind kind) {
    Entry& e = nextSlot();
    e.kind = kind;
    e.inLatin1 = false;
    e.text = text;
    notify();
}

// m_listened is only ever set here, never cleared, so notify emits from the first connection to
// lineAdded onwards.
void ActivityLog::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&ActivityLog::lineAdded)) m_listened = true;
}

ActivityLog::Entry& ActivityLog::nextSlot() {
    const qint64 now = nowMsecs();
    if (m_count < kMaxLines) {
        m_ring.push_back(Entry{now, QString(), std::string(), false, LogKind::Info});
        ++m_count;
        return m_ring.back();
    }
    Entry& e = m_ring[static_cast<size_t>(m_first)];
    m_first = (m_first + 1) % kMaxLines;
    e.msecs = now;
    e.kind = LogKind::Info;
    return e;
}

void ActivityLog::add(QLatin1StringView head, QLatin1StringView tail) {
    // Kept as bytes: no conversion until somebody reads the line.
    Entry& e = nextSlot();
    e.inLatin1 = true;
    // A reused slot may still hold a QString; this releases it, because text() reads only latin1
    // here.
    e.text = QString();
    e.latin1.assign(head.data(), static_cast<size_t>(head.size()));
    e.latin1.append(tail.data(), static_cast<size_t>(tail.size()));
    notify();
}

void ActivityLog::add(QLatin1StringView head, const QString& tail) {
    Entry& e = nextSlot();
    e.inLatin1 = false;
    e.text = head + tail;
    notify();
}

// i must lie in [0, count()): there is no bounds check. Before the ring wraps, m_first is 0 and i
// maps to slot i.
const ActivityLog::Entry& ActivityLog::entry(int i) const {
    return m_ring[static_cast<size_t>((m_first + i) % kMaxLines)];
}

QString ActivityLog::text(int i) const {
    const Entry& e = entry(i);
    if (e.inLatin1)
        return QString::fromLatin1(e.latin1.data(), static_cast<qsizetype>(e.latin1.size()));
    return e.text;
}

QString ActivityLog::line(int i) const {
    const Entry& e = entry(i);
    // The stored milliseconds become a local time of day only here, when the line is read.
    return QDateTime::fromMSecsSinceEpoch(e.msecs).time().toString(QStringLiteral("hh:mm:ss")) +
           QStringLiteral(": ") + text(i);
}

QStringList ActivityLog::lines() const {
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i) out.append(line(i));
    return out;
}
