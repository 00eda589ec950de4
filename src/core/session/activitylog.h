#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

// What a log line tells of: the program's work, or a picture skipped or failed (the log
// view marks those).
enum class LogKind : quint8 { Info, Skipped, Failed };

// The activity log: the newest 1000 time-stamped lines, oldest first, in memory only.
// Adding a line is cheap (the time is kept as a number and formatted when a line is
// read), because the link extractor writes two lines for every picture reference.
class ActivityLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 1000;

    using QObject::QObject;

    void add(const QString& text, LogKind kind = LogKind::Info);
    // The same for a line made of two parts; reuses the memory of the line it pushes out,
    // so the extractor's many lines cost no allocation once the log is full.
    void add(QLatin1StringView head, QLatin1StringView tail);
    void add(QLatin1StringView head, const QString& tail);
    int count() const { return m_count; }
    // Every line from now on gets this time (milliseconds since the epoch; 0: the clock's
    // again), for pictures of the window that must come out the same each time.
    static void setFixedTime(qint64 msecs);
    // Line i (0 = oldest): the time of day as hh:mm:ss, ": " and the text.
    QString line(int i) const;
    QString text(int i) const;
    LogKind kind(int i) const { return entry(i).kind; }
    QStringList lines() const;
    // The selected line is always the newest one; -1 while the log is empty.
    int selectedIndex() const { return m_count - 1; }

signals:
    // Emitted after every added line. Views should coalesce updates.
    void lineAdded();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void notify() {
        if (m_listened) emit lineAdded();
    }

    struct Entry {
        qint64 msecs = 0;
        QString text;
        std::string latin1;  // the text as Latin-1 bytes instead, when inLatin1
        bool inLatin1 = false;
        LogKind kind = LogKind::Info;
    };
    const Entry& entry(int i) const;
    // The entry the next line goes into (memory of the line it pushes out is kept).
    Entry& nextSlot();

    std::vector<Entry> m_ring;  // grows to kMaxLines, then wraps
    int m_first = 0;
    int m_count = 0;
    bool m_listened = false;  // emitting to nobody still costs; the extractor logs a lot
};
