/*
 * Presents ActivityLog to list views. m_rows is the row count the views see, and only refresh
 * changes it. A zero-interval single-shot timer runs refresh once after any number of lineAdded
 * signals in one pass of the event loop. refresh resets the whole model, because once the ring
 * wraps every row's line shifts.
 */
#include "session/activitylogmodel.h"

#include "session/activitylog.h"

ActivityLogModel::ActivityLogModel(ActivityLog& log, QObject* parent)
    : QAbstractListModel(parent), m_log(log), m_rows(log.count()) {
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &ActivityLogModel::refresh);
    connect(&m_log, &ActivityLog::lineAdded, &m_refresh, [this] {
        if (!m_refresh.isActive()) m_refresh.start();
    });
}

int ActivityLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

QVariant ActivityLogModel::data(const QModelIndex& index, int role) const {
    // Lines added since the last refresh stay hidden until the next refresh counts them.
    if (!index.isValid() || index.row() >= m_rows) return {};
    if (role == Qt::DisplayRole) return m_log.line(index.row());
    if (role == Qt::ToolTipRole) return m_log.text(index.row());
    if (role == KindRole) return int(m_log.kind(index.row()));
    return {};
}

void ActivityLogModel::refresh() {
    beginResetModel();
    m_rows = m_log.count();
    endResetModel();
    // Emits -1 while the log is still empty.
    emit newestRowChanged(m_rows - 1);
}
