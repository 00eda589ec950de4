/*
 * Keeps, for each origin, how many requests are running and when the last one that went out ended,
 * measured on one clock started in the constructor. waitFor turns that into a delay, and started
 * and ended update it. setPause and ended emit released so that held-back requests ask again.
 */
#include "engine/hostschedule.h"

HostSchedule::HostSchedule(QObject* parent) : QObject(parent) { m_clock.start(); }

void HostSchedule::setPause(qint64 msecs) {
    msecs = qMax<qint64>(0, msecs);
    if (msecs == m_pauseMs) return;
    m_pauseMs = msecs;
    if (!active()) m_hosts.clear();  // nothing is counted without a pause
    emit released();                 // a shorter pause, or none, lets what waits go sooner
}

qint64 HostSchedule::waitFor(const QString& origin) const {
    if (!active() || origin.isEmpty()) return 0;
    const auto it = m_hosts.constFind(origin);
    if (it == m_hosts.cend()) return 0;
    if (it->running > 0) return -1;
    if (it->endedAt < 0) return 0;
    // For example, with a pause of 2000, a last end at 10000 and the clock at 11500, the request
    // waits 500 ms more.
    return qMax<qint64>(0, it->endedAt + m_pauseMs - m_clock.elapsed());
}

void HostSchedule::started(const QString& origin) {
    if (!active() || origin.isEmpty()) return;
    ++m_hosts[origin].running;
}

void HostSchedule::ended(const QString& origin, bool sent) {
    if (!active() || origin.isEmpty()) return;
    const auto it = m_hosts.find(origin);
    if (it == m_hosts.end()) return;  // counted before the pause changed
    it->running = qMax(0, it->running - 1);
    if (sent) it->endedAt = m_clock.elapsed();
    emit released();
}
