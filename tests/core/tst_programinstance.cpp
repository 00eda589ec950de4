/*
 * Tests how ProgramInstance keeps one window per user through a lock file and a local socket in a
 * given folder. The first instance's start returns First and listens. A later instance is run in a
 * separate thread via std::async and should return Handed after sending its addresses, which the
 * first emits through addressesReceived. The test thread keeps running the first's events while
 * the later start runs. Further tests cover a stale lock being taken over, a held lock with no
 * listener, foreign or overlong messages being dropped, and how StartAddresses turns command-line
 * arguments into addresses.
 */
#include <QSysInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <thread>

#include "session/programinstance.h"
#include "support/testsupport.h"

// One window per user: the first start listens, a later one hands its addresses over.
class TestProgramInstance : public QObject {
    Q_OBJECT

    // A later start, in a thread of its own while this one runs the first's events.
    static std::future<ProgramInstance::Role> startLater(const QString& folder,
                                                         const QStringList& addresses,
                                                         int waitMs = 5000) {
        // The lambda captures by copy, so the thread keeps its own folder and address list after
        // startLater returns.
        return std::async(std::launch::async, [=] {
            // The later instance is built and destroyed entirely inside the worker thread.
            ProgramInstance later(folder);
            return later.start(addresses, waitMs);
        });
    }

    static ProgramInstance::Role waitFor(std::future<ProgramInstance::Role>& f) {
        // Polls the future without blocking and processes events for up to 20 ms each round, so
        // the first instance can accept and read the later one's connection on this thread; there
        // is no overall timeout here.
        while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return f.get();
    }

private slots:
    void laterStartHandsItsAddressesOver() {
        QTemporaryDir dir;
        ProgramInstance first(dir.path());
        QCOMPARE(first.start({}), ProgramInstance::Role::First);
        QSignalSpy received(&first, &ProgramInstance::addressesReceived);

        auto later = startLater(dir.path(), {"http://a.test/1.htm", "b.test/2.htm"});
        QCOMPARE(waitFor(later), ProgramInstance::Role::Handed);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(),
                 (QStringList{"http://a.test/1.htm", "b.test/2.htm"}));

        // A start without addresses hands nothing over, and stays no second window either.
        auto empty = startLater(dir.path(), {});
        // Even with no addresses the role is Handed, not First, because the first instance still
        // holds the lock.
        QCOMPARE(waitFor(empty), ProgramInstance::Role::Handed);
        // Gives a stray delivery 50 ms to arrive before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(received.size(), 1);

        // The socket is the user's alone.
        QCOMPARE(QFileInfo(first.socketPath()).permissions() &
                     (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    // The forged lock holds a process id, the application name and the host name on separate
    // lines, and an old socket file sits beside it.
    void lockOfAProcessThatIsGoneIsTaken() {
        QTemporaryDir dir;
        // A run that crashed left its lock (a process id nobody has) and its socket.
        QVERIFY(writeFileBytes(dir.filePath("krallix.lock"),
                               "2147483646\n" + QCoreApplication::applicationName().toUtf8() +
                                   "\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
        QVERIFY(writeFileBytes(dir.filePath("krallix.socket"), "old"));
        ProgramInstance first(dir.path());
        // Getting First shows the stale lock was taken, and the later handover shows the server
        // listens despite the old socket file.
        QCOMPARE(first.start({}), ProgramInstance::Role::First);
        QSignalSpy received(&first, &ProgramInstance::addressesReceived);
        auto later = startLater(dir.path(), {"c.test/3.htm"});
        QCOMPARE(waitFor(later), ProgramInstance::Role::Handed);
        QTRY_COMPARE(received.size(), 1);
    }

    void aLockWithoutListenerIsUnreachable() {
        QTemporaryDir dir;
        QLockFile held(dir.filePath("krallix.lock"));
        // tryLock(0) returns at once; nothing listens on the socket.
        QVERIFY(held.tryLock(0));  // a first start that never listens
        ProgramInstance later(dir.path());
        // Within the 300 ms wait the later start can neither take the lock nor reach a listener.
        QCOMPARE(later.start({"d.test/4.htm"}, 300), ProgramInstance::Role::Unreachable);
    }

    void foreignOrOverlongMessagesAreDropped_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("foreign greeting") << QByteArray("GET / HTTP/1.0\n\n");
        // The header is followed by exactly kMaxMessageBytes payload bytes plus the terminator, so
        // the whole message is larger than the limit.
        QTest::newRow("over the limit") << QByteArray("krallix-adressen 1\n") +
                                               QByteArray(ProgramInstance::kMaxMessageBytes, 'x') +
                                               "\n\n";
    }
    void foreignOrOverlongMessagesAreDropped() {
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        ProgramInstance first(dir.path());
        QCOMPARE(first.start({}), ProgramInstance::Role::First);
        QSignalSpy received(&first, &ProgramInstance::addressesReceived);
        QLocalSocket socket;
        socket.connectToServer(first.socketPath());
        QVERIFY(socket.waitForConnected(2000));
        socket.write(message);
        // The first instance closes the connection instead of answering.
        QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.size(), 0);
        // The first goes on listening.
        auto later = startLater(dir.path(), {"e.test/5.htm"});
        QCOMPARE(waitFor(later), ProgramInstance::Role::Handed);
        QTRY_COMPARE(received.size(), 1);
    }

    void startAddresses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("plain") << QStringList{"https://a.test/x"}
                               << QStringList{"https://a.test/x"};
        QTest::newRow("options left out")
            << QStringList{"--flag", "a.test/x", "-v"} << QStringList{"a.test/x"};
        QTest::newRow("scheme handler") << QStringList{"krallix:https://a.test/x?y=1#z"}
                                        << QStringList{"https://a.test/x?y=1#z"};
        QTest::newRow("scheme handler with slashes")
            << QStringList{"krallix://a.test/x"} << QStringList{"a.test/x"};
        QTest::newRow("encoded whole") << QStringList{"KRALLIX:https%3A%2F%2Fa.test%2Fx%3Fy%3D1"}
                                       << QStringList{"https://a.test/x?y=1"};
        QTest::newRow("nothing behind the scheme") << QStringList{"krallix:", " "} << QStringList{};
    }
    void startAddresses() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, addresses);
        QCOMPARE(StartAddresses(arguments), addresses);
    }
};

QTEST_MAIN(TestProgramInstance)
#include "tst_programinstance.moc"
