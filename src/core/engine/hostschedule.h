#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

// The pause between requests to one server ("Pause zwischen Anfragen an denselben Server"),
// kept once for every request of the program: the engine's one-at-a-time chain, its request
// pool (the parallel batch, the page list) and the pools of the probe and the preview all ask
// it before a request to a server (origin) starts and tell it when that request has ended.
// With a pause set, a server gets one request at a time, and the next one starts no sooner
// than the pause after the end of the one before. Without (0, the default) it holds nothing
// back and counts nothing. A Retry-After wait is not its business (the engine keeps those).
class HostSchedule : public QObject {
    Q_OBJECT
public:
    // The longest pause the options offer, in seconds.
    static constexpr int kMaxPauseSeconds = 60;

    explicit HostSchedule(QObject* parent = nullptr);

    // The pause in milliseconds (0: none); without one, what was counted is forgotten.
    void setPause(qint64 msecs);
    qint64 pause() const { return m_pauseMs; }
    bool active() const { return m_pauseMs > 0; }

    // How long a request to origin must still wait: 0 it may start now, more: that many
    // milliseconds, -1 until the request to it that runs now has ended (then released comes).
    // Always 0 without a pause or without an origin.
    qint64 waitFor(const QString& origin) const;
    // A request to origin starts now; ends now (its response is complete, it failed, or it
    // was cancelled; sent false: it never went out, so the pause does not count from it).
    // Nothing is counted without a pause.
    void started(const QString& origin);
    void ended(const QString& origin, bool sent = true);

signals:
    // A request ended: requests held back for its server may look again.
    void released();

private:
    struct Host {
        int running = 0;
        qint64 endedAt = -1;  // on m_clock; -1: none ended yet
    };
    qint64 m_pauseMs = 0;
    QHash<QString, Host> m_hosts;
    QElapsedTimer m_clock;
};
