/*
 * Gives each test a throwaway home and a scripted user. TestEnvironment saves the listed
 * variables, points HOME and the XDG folders into its temporary folder and puts everything back
 * when destroyed. RecordingUserInterface installs itself as the program's user interface for its
 * lifetime, logs every call and answers from its public fields. PeakMemory reads residentBytes
 * from a timer, so it only samples while something runs the event loop.
 */
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <unistd.h>

#include "util/fileutil.h"

namespace {
// Every name here is saved and restored, XDG_RUNTIME_DIR included, even though the constructor
// never changes it.
const char* const kVars[] = {"HOME",           "XDG_CONFIG_HOME",  "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_PICTURES_DIR", "XDG_DOCUMENTS_DIR",
                             "XDG_RUNTIME_DIR"};
}

// The old values are saved first, so the destructor can undo exactly what happens below.
TestEnvironment::TestEnvironment() {
    for (const char* v : kVars) {
        m_savedNames << QString::fromLatin1(v);
        m_savedValues << qgetenv(v);
    }
    const QString h = m_dir.path();
    qputenv("HOME", h.toUtf8());
    qputenv("XDG_CONFIG_HOME", (h + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (h + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (h + "/.cache").toUtf8());
    qunsetenv("XDG_PICTURES_DIR");
    qunsetenv("XDG_DOCUMENTS_DIR");
    // The config and program data folders are created up front because the override below points
    // at a folder that must already exist.
    QDir().mkpath(h + "/.config");
    QDir().mkpath(h + "/programdata");
    setProgramDataFolderOverride(h + "/programdata");
}

// The override is cleared first so nothing keeps writing into the temporary folder once it goes
// away. A null saved value counts as never set, so that variable is removed rather than set to
// empty.
TestEnvironment::~TestEnvironment() {
    setProgramDataFolderOverride(QString());
    for (int i = 0; i < m_savedNames.size(); ++i) {
        const QByteArray name = m_savedNames[i].toLatin1();
        if (m_savedValues[i].isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), m_savedValues[i]);
    }
}

QString TestEnvironment::dataFolder() const { return AddBackslash(m_dir.path() + "/programdata"); }

RecordingUserInterface::RecordingUserInterface() { setUserInterface(this); }

RecordingUserInterface::~RecordingUserInterface() { setUserInterface(nullptr); }

// The message is recorded before the hook runs, so the hook already finds it in messages.
void RecordingUserInterface::message(const QString& text, Icon icon) {
    messages.append({text, icon});
    if (onMessage) onMessage(text);
}

bool RecordingUserInterface::askYesNo(const QString& text) {
    questions.append(text);
    return yesAnswer;
}

void RecordingUserInterface::beep() { ++beeps; }

// The counter goes up even when Qt processing is off. The test hook runs last, after any queued
// events have been handled.
void RecordingUserInterface::processEvents() {
    ++processEventsCalls;
    if (processQtEvents) QCoreApplication::processEvents();
    if (onProcessEvents) onProcessEvents();
}

// The prompt is logged together with the default answer, for example "Name [old]". The title is
// ignored, and an empty queue cancels and leaves answer unchanged.
bool RecordingUserInterface::inputBox(const QString& prompt, const QString&, QString& answer) {
    inputPrompts.append(prompt + QStringLiteral(" [") + answer + QStringLiteral("]"));
    if (inputAnswers.isEmpty()) return false;
    answer = inputAnswers.takeFirst();
    return true;
}

// Throwing keeps the noreturn promise without ending the test process; tests catch
// TerminateCalled.
void RecordingUserInterface::terminate(int code) {
    terminateCode = code;
    throw TerminateCalled{code};
}

QStringList entriesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QByteArray readFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool writeFileBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

// The second field of statm is the resident size in pages, so 2500 pages at 4096 bytes gives
// 10240000 bytes. The result is 0 if the file cannot be read, and also if the field is missing.
qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// The timer is held by unique_ptr to a type the header only forward-declares, which is why the
// destructor is defined below, where QTimer is complete.
PeakMemory::PeakMemory()
    : m_start(residentBytes()), m_peak(m_start), m_timer(std::make_unique<QTimer>()) {
    QObject::connect(m_timer.get(), &QTimer::timeout,
                     [this] { m_peak = qMax(m_peak, residentBytes()); });
    m_timer->start(5);
}

PeakMemory::~PeakMemory() = default;

// The current value is included so that growth after the last 5 ms sample is not missed.
qint64 PeakMemory::growth() const { return qMax(m_peak, residentBytes()) - m_start; }
