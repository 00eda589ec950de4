/*
 * Keeps one running process per user. start tries a lock file in the folder. The holder listens on
 * a local socket and emits addressesReceived for each complete message. Any other process sends
 * its addresses and waits for the answer. A message is the greeting line, one address per line,
 * then an empty line. StartAddresses separately picks the addresses out of the program's
 * arguments.
 */
#include "session/programinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

namespace {

// The first line of a message; an empty line ends it, and the answer is kAnswer.
constexpr char kGreeting[] = "krallix-adressen 1\n";
// Sent back after a complete message; handOver reports Handed only if the reply starts with it.
constexpr char kAnswer[] = "ok\n";

QString defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

}  // namespace

ProgramInstance::ProgramInstance(QString folder)
    : m_folder(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

ProgramInstance::~ProgramInstance() {
    if (m_server) m_server->close();
}

QString ProgramInstance::socketPath() const { return m_folder + QStringLiteral("/krallix.socket"); }

ProgramInstance::Role ProgramInstance::start(const QStringList& addresses, int waitMs) {
    // The folder must exist before the lock file can be made in it.
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/krallix.lock"));
    // Only a lock whose process is gone counts as stale, however old it is.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return Role::First;
    }
    // A process that is not first holds no lock while it hands over.
    m_lock.reset();
    return handOver(addresses, waitMs);
}

bool ProgramInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a run that crashed: the lock says nobody listens on it.
    QLocalServer::removeServer(socketPath());
    if (!m_server->listen(socketPath())) return false;
    connect(m_server, &QLocalServer::newConnection, this, &ProgramInstance::takeConnection);
    return true;
}

void ProgramInstance::takeConnection() {
    // Drains every waiting connection. Each one keeps its own buffer in m_pending until its
    // message is complete or the connection is dropped.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
        readFrom(socket);
    }
}

void ProgramInstance::readFrom(QLocalSocket* socket) {
    auto it = m_pending.find(socket);
    if (it == m_pending.end()) return;
    QByteArray& buffer = it.value();
    // Reads at most one byte beyond kMaxMessageBytes, so an overlong message is detected without
    // being read whole.
    buffer += socket->read(kMaxMessageBytes + 1 - buffer.size());
    const bool tooLong = buffer.size() > kMaxMessageBytes;
    // The bytes received so far must match the start of the greeting. A partial "kr" passes, while
    // "GET /" is dropped at once.
    const bool foreign = !QByteArray(kGreeting).startsWith(buffer.left(sizeof kGreeting - 1));
    if (tooLong || foreign) {
        m_pending.erase(it);
        socket->abort();
        return;
    }
    // Waits for the closing empty line. The size test keeps the greeting's own newline from
    // counting as the end. Example: the greeting plus one "\n" is exactly sizeof kGreeting bytes;
    // it passes but carries no addresses, so the answer is sent and no signal follows.
    if (!buffer.endsWith("\n\n") || buffer.size() < qsizetype(sizeof kGreeting)) return;
    QStringList addresses;
    // The empty pieces from the closing line are skipped below.
    const QList<QByteArray> lines = buffer.mid(sizeof kGreeting - 1).split('\n');
    for (const QByteArray& line : lines)
        if (!line.isEmpty()) addresses << QString::fromUtf8(line);
    m_pending.erase(it);
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
    if (!addresses.isEmpty()) emit addressesReceived(addresses);
}

ProgramInstance::Role ProgramInstance::handOver(const QStringList& addresses, int waitMs) {
    QByteArray message(kGreeting);
    for (QString a : addresses) {
        a.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        message += a.trimmed().toUtf8() + '\n';
    }
    message += '\n';
    // The listener would drop a message this long, so it is not sent.
    if (message.size() > kMaxMessageBytes) return Role::Unreachable;
    // The first process may still be starting: it holds the lock before it listens.
    const QDeadlineTimer deadline(waitMs);
    // Retries every 50 ms until the deadline, and runs at least once even when waitMs is 0.
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // Each wait gets at least 1 ms, even after the deadline has expired.
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(message);
            QByteArray answer;
            while (socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
                if (socket.bytesToWrite() == 0) break;
            // Reads until the answer is as long as kAnswer, or until no more bytes come before the
            // deadline.
            while (answer.size() < qsizetype(sizeof kAnswer - 1) &&
                   (socket.bytesAvailable() > 0 ||
                    socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
                answer += socket.readAll();
            // Any other reply, or a closed connection, counts as Unreachable.
            return answer.startsWith(kAnswer) ? Role::Handed : Role::Unreachable;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return Role::Unreachable;
}

QStringList StartAddresses(const QStringList& arguments) {
    QStringList addresses;
    for (const QString& argument : arguments) {
        QString a = argument.trimmed();
        if (a.isEmpty() || a.startsWith(QLatin1Char('-'))) continue;
        if (a.startsWith(QLatin1String("krallix:"), Qt::CaseInsensitive)) {
            a = a.mid(8);
            while (a.startsWith(QLatin1Char('/'))) a.remove(0, 1);
            // A bookmark may have sent the page's address percent-encoded whole.
            if (!a.contains(QLatin1String("://")) &&
                a.contains(QLatin1String("%3A"), Qt::CaseInsensitive))
                a = QUrl::fromPercentEncoding(a.toUtf8());
            a = a.trimmed();
        }
        // An argument that is only the scheme prefix ends up empty and is left out.
        if (!a.isEmpty()) addresses << a;
    }
    return addresses;
}
