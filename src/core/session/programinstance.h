#pragma once

#include <QByteArray>
#include <QHash>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One window per user. The first start holds a lock file in the user's runtime folder for
// its whole run and listens on a local socket beside it; a later start finds the lock taken,
// hands its page addresses to the running window over the socket and ends without loading or
// saving the download list, so the list has one owner and no entry is lost between two
// processes. The socket and the lock live in a folder only the user may enter
// (XDG_RUNTIME_DIR); the socket itself is created for the user alone.
class ProgramInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        First,        // this process runs the window
        Handed,       // the addresses went to the running window; this process ends
        Unreachable,  // another process holds the lock but took nothing
    };

    // folder: where the lock and the socket live; empty for the user's runtime folder.
    explicit ProgramInstance(QString folder = QString());
    ~ProgramInstance() override;

    // Becomes the first, or hands addresses to the first (waits up to waitMs for it, which
    // may still be starting).
    Role start(const QStringList& addresses, int waitMs = 5000);
    QString socketPath() const;

    // At most this many bytes are taken from one connection, addresses and line breaks
    // included; a longer message is dropped whole.
    static constexpr qint64 kMaxMessageBytes = 1 << 20;

signals:
    // Addresses that a later start handed over, in the order given.
    void addressesReceived(const QStringList& addresses);

private:
    bool listen();
    void takeConnection();
    void readFrom(QLocalSocket* socket);
    Role handOver(const QStringList& addresses, int waitMs);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_pending;
};

// The page addresses among a program's arguments: options are left out; an address of the
// form "krallix:PAGE-URL" (the desktop's handler for the krallix scheme, as a bookmark sends
// it) stands for PAGE-URL, also when PAGE-URL was percent-encoded whole.
QStringList StartAddresses(const QStringList& arguments);
