#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

class QTimer;

#include "session/userinterface.h"
#include "session/session.h"

// Points HOME and the XDG folders at a temporary folder for the life of the object and
// makes the program's own files ("LINKS.CSV", "debug.htm") go to a folder of its own.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    QString home() const { return m_dir.path(); }
    QString dataFolder() const;  // with trailing separator
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
    QStringList m_savedNames;
    QList<QByteArray> m_savedValues;
};

// Records what the core asks of the user and answers from a script.
class RecordingUserInterface : public UserInterface {
public:
    RecordingUserInterface();
    ~RecordingUserInterface() override;

    struct Message {
        QString text;
        Icon icon;
    };
    QList<Message> messages;
    QStringList questions;
    QStringList inputPrompts;
    int beeps = 0;
    int processEventsCalls = 0;
    bool yesAnswer = false;
    // Answers for input boxes, taken in order; an empty queue cancels.
    QStringList inputAnswers;
    // Run inside processEvents(), after Qt's own event processing (when set).
    std::function<void()> onProcessEvents;
    // Run when a message box is shown (when set).
    std::function<void(const QString&)> onMessage;
    bool processQtEvents = true;
    int terminateCode = -1;

    void message(const QString& text, Icon icon) override;
    bool askYesNo(const QString& text) override;
    void beep() override;
    void processEvents() override;
    bool inputBox(const QString& prompt, const QString& title, QString& answer) override;
    [[noreturn]] void terminate(int code) override;
};

// Thrown by RecordingUserInterface::terminate so that tests can see the program end.
struct TerminateCalled {
    int code;
};

// The names in a folder, hidden ones included, sorted.
QStringList entriesIn(const QString& folder);

// A temporary home, a recording user interface and a session: what most tests of the
// program's routines need, made anew for each test function.
struct SessionFixture {
    TestEnvironment env;
    RecordingUserInterface ui;
    Session session;
};

// The memory this process holds now (resident set), in bytes.
qint64 residentBytes();

// The largest resident set seen while the object lives, sampled every few milliseconds by
// the event loop (the transfers under test run on it too).
class PeakMemory {
public:
    PeakMemory();
    ~PeakMemory();
    qint64 start() const { return m_start; }
    // Growth of the resident set over its value at construction, at its peak.
    qint64 growth() const;

private:
    qint64 m_start;
    qint64 m_peak;
    std::unique_ptr<QTimer> m_timer;
};

// Base of test classes whose every test function gets a fresh SessionFixture: call
// makeFixture() in init() and dropFixture() in cleanup(); env, rui and session point into it.
class SessionTestCase : public QObject {
protected:
    std::unique_ptr<SessionFixture> fixture;
    TestEnvironment* env = nullptr;
    RecordingUserInterface* rui = nullptr;
    Session* session = nullptr;

    void makeFixture() {
        fixture = std::make_unique<SessionFixture>();
        env = &fixture->env;
        rui = &fixture->ui;
        session = &fixture->session;
    }
    void dropFixture() {
        fixture.reset();
        env = nullptr;
        rui = nullptr;
        session = nullptr;
    }
};

// Reads a whole file (empty on failure).
QByteArray readFileBytes(const QString& path);
bool writeFileBytes(const QString& path, const QByteArray& data);
