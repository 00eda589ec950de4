#pragma once

#include <QAbstractListModel>
#include <QTimer>

class ActivityLog;

// Shows the activity log in a list view. Lines can arrive by the hundred thousand while a
// page is scanned, so the view is brought up to date once per pass of the event loop.
class ActivityLogModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The role that gives a line's LogKind (as an int).
    static constexpr int KindRole = Qt::UserRole + 1;

    explicit ActivityLogModel(ActivityLog& log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // After every refresh: the row of the newest line, which the view selects.
    void newestRowChanged(int row);

private:
    void refresh();

    ActivityLog& m_log;
    QTimer m_refresh;
    int m_rows = 0;
};
