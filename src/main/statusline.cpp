/*
 * Holds the status text and a bounded activity log, both signalling each change, and free
 * functions that reach the current session's instances. The log is a ring: m_first marks the
 * oldest entry and m_count how many are held, so index 0 is the oldest.
 */
#include "main/statusline.h"

#include <QDateTime>

#include "main/session.h"

void StatusLine::setText(const QString& text) {
    m_text = text;
    emit textChanged(m_text);
}

void ActivityLog::add(const QString& text) {
    Entry e{QDateTime::currentMSecsSinceEpoch(), text};
    if (m_count < kMaxLines) {
        m_ring.push_back(std::move(e));  // m_first stays 0 until the ring is full
        ++m_count;
    } else {
        // Full: the oldest line makes room for the new one.
        m_ring[static_cast<size_t>(m_first)] = std::move(e);
        m_first = (m_first + 1) % kMaxLines;
    }
    emit lineAdded();
}

const ActivityLog::Entry& ActivityLog::entry(int i) const {
    // With a kMaxLines of 3 after four adds, m_first is 1, so entry(0) reads slot 1 and entry(2)
    // wraps to slot 0.
    return m_ring[static_cast<size_t>((m_first + i) % kMaxLines)];
}

QString ActivityLog::text(int i) const { return entry(i).text; }

QString ActivityLog::line(int i) const {
    const Entry& e = entry(i);
    return QDateTime::fromMSecsSinceEpoch(e.msecs).time().toString(QStringLiteral("hh:mm:ss")) +
           QStringLiteral(": ") + e.text;
}

QStringList ActivityLog::lines() const {
    QStringList out;
    out.reserve(m_count);
    for (int i = 0; i < m_count; ++i) out.append(line(i));
    return out;
}

void ActivityLog::clear() {
    m_ring.clear();
    m_first = 0;
    m_count = 0;
    // Clearing sends the same signal as adding, so listeners redraw from the empty log.
    emit lineAdded();
}

void SetStatusText(const QString& text) { Session::current().status.setText(text); }

void AddLogLine(const QString& text) { Session::current().log.add(text); }
