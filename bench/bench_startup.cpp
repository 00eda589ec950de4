// Start-up time to the first painted window, on whatever platform plugin Qt is given
// (the script uses offscreen).
//
//   bench_startup trivial [--t0 EPOCH-SECONDS]
//       a plain window of 25 widgets (13 buttons, 12 labels)
//   bench_startup krallix [--t0 EPOCH-SECONDS] [--data FOLDER]
//       the program's own start-up: the same steps as apps/krallix/main.cpp
//   bench_startup prepare DOWNLOAD-FOLDER
//       stores the download folder through the program's own settings routine, so that the
//       timed start-up finds a valid folder and shows no message (run with the same
//       XDG_CONFIG_HOME as the timed runs)
//
// A timed run prints one line and ends as soon as the window has been painted for the
// first time:
//   <mode> wall_ms=<> cpu_ms=<> user_ms=<> sys_ms=<> maxrss_kb=<> paint_begin_ms=<> <phases>
// wall_ms runs from the process start to the end of the first paint of the whole window into
// its backing store (the window system's expose or update request handled); cpu_ms is the
// process's user and system time up to then. The process start is --t0 (a wall-clock time
// taken by the caller just before it starts the program, e.g. bash's $EPOCHREALTIME) or,
// without it, the start time the kernel recorded (/proc/self/stat, 10 ms steps).
// The phases are the times (since the process start) at which main() began, the application
// object stood, the program's look was applied, the window was built and its load step done:
// main_ms, app_ms, look_ms, form_ms, load_ms.
//
// Built twice: bench_startup_trivial holds only the trivial window and links Qt Widgets
// alone, so that the baseline does not load the program's libraries.
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#ifndef BENCH_TRIVIAL_ONLY
#include "util/fileutil.h"
#include "downloads/urllistfile.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "gui/programrun.h"
#include "session/session.h"
#include "gui/widgetuserinterface.h"
#include "settings/appsettings.h"
#endif

namespace {

double clockMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Milliseconds since the process started, by the kernel's record (ticks since boot).
double msSinceKernelStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // The command name (field 2) may hold blanks; the fields after its ')' are plain.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return -1;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 (starttime) is the 20th after the name.
    if (fields.size() < 20) return -1;
    const double ticks = fields[19].toDouble();
    const double startMs = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return clockMs(CLOCK_BOOTTIME) - startMs;
}

// "1712345678.123456" (or with a decimal comma) in milliseconds since the epoch.
double epochTextMs(QString text) {
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double s = text.toDouble(&ok);
    return ok ? s * 1e3 : -1;
}

double cpuMs(const timeval& tv) {
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

// Points in time of the start-up, printed with the result.
QByteArray& phases() {
    static QByteArray text;
    return text;
}

double g_t0 = -1;

double elapsedMs() { return g_t0 >= 0 ? clockMs(CLOCK_REALTIME) - g_t0 : msSinceKernelStart(); }

void phase(const char* name) {
    phases() += ' ' + QByteArray(name) + "_ms=" + QByteArray::number(elapsedMs(), 'f', 2);
}

// Watches a window until its first complete paint and then reports and ends the run.
class FirstPaintProbe : public QObject {
public:
    FirstPaintProbe(QWidget* window, QString mode) : m_window(window), m_mode(std::move(mode)) {
        window->installEventFilter(this);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (m_done) return false;
        if (m_trace && (e->type() == QEvent::Paint || e->type() == QEvent::Expose ||
                        e->type() == QEvent::UpdateRequest || e->type() == QEvent::Polish ||
                        e->type() == QEvent::LayoutRequest))
            std::fprintf(stderr, "%8.2f %d %s %s\n", elapsedMs(), int(e->type()),
                         obj->metaObject()->className(), qPrintable(obj->objectName()));
        if (obj == m_window) {
            if (e->type() == QEvent::Paint && m_paintBegin < 0) m_paintBegin = elapsedMs();
            return false;
        }
        // The window system's request to draw the window: let the window handle it here, so
        // that the time is taken when the painting of every widget is over.
        if ((e->type() == QEvent::Expose || e->type() == QEvent::UpdateRequest) &&
            obj->isWindowType() && obj == m_window->windowHandle() && !m_inside) {
            m_inside = true;
            const bool handled = obj->event(e);
            m_inside = false;
            if (m_paintBegin >= 0) finish();
            return handled;
        }
        return false;
    }

private:
    void finish() {
        const double wall = elapsedMs();
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        const double user = cpuMs(ru.ru_utime);
        const double sys = cpuMs(ru.ru_stime);
        std::printf(
            "%s wall_ms=%.2f cpu_ms=%.2f user_ms=%.2f sys_ms=%.2f maxrss_kb=%ld "
            "paint_begin_ms=%.2f%s\n",
            qPrintable(m_mode), wall, user + sys, user, sys, ru.ru_maxrss, m_paintBegin,
            phases().constData());
        std::fflush(stdout);
        m_done = true;
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

    QWidget* m_window;
    QString m_mode;
    double m_paintBegin = -1;
    bool m_inside = false;
    bool m_done = false;
    bool m_trace = qEnvironmentVariableIsSet("BENCH_TRACE");
};

// A run that does not paint within this time has hung (a message box, a lost expose).
void armWatchdog() {
    QTimer::singleShot(30000, qApp, [] {
        std::fprintf(stderr, "bench_startup: no paint within 30 s\n");
        std::_Exit(3);
    });
}

int runTrivial() {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trivial"));
    auto* grid = new QGridLayout(&window);
    for (int i = 0; i < 25; ++i) {
        QWidget* w = i % 2 == 0 ? static_cast<QWidget*>(new QPushButton(
                                      QStringLiteral("Taste %1").arg(i + 1), &window))
                                : new QLabel(QStringLiteral("Beschriftung %1").arg(i + 1), &window);
        grid->addWidget(w, i / 5, i % 5);
    }
    phase("form");
    FirstPaintProbe probe(&window, QStringLiteral("trivial"));
    armWatchdog();
    window.show();
    phase("load");
    return QApplication::exec();
}

#ifndef BENCH_TRIVIAL_ONLY

// The program's message boxes, except that a message during a timed start-up is a fault of
// the set-up: it would wait for a click and spoil the figure.
class NoMessageUserInterface : public WidgetUserInterface {
public:
    void message(const QString& text, Icon) override {
        std::fprintf(stderr, "bench_startup: the start-up showed a message: %s\n",
                     qPrintable(text));
        std::_Exit(3);
    }
};

// The program's own run, with the clock looking in.
int runKrallix(QApplication& app) {
    NoMessageUserInterface widgets;
    ProgramHooks hooks;
    hooks.afterLook = [] { phase("look"); };
    hooks.beforeLoad = [](MainForm& form) {
        phase("form");
        (new FirstPaintProbe(&form, QStringLiteral("krallix")))->setParent(&form);
        armWatchdog();
    };
    hooks.afterLoad = [] { phase("load"); };
    return RunKrallix(app, widgets, hooks);
}

#endif

int usage() {
    std::fprintf(stderr,
                 "usage: bench_startup trivial|krallix [--t0 EPOCH-SECONDS] [--data FOLDER]\n"
                 "       bench_startup prepare DOWNLOAD-FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return usage();
    const QByteArray mode = argv[1];
    QString dataFolder;
    for (int i = 2; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--t0" && i + 1 < argc)
            g_t0 = epochTextMs(QString::fromLocal8Bit(argv[++i]));
        else if (a == "--data" && i + 1 < argc)
            dataFolder = QString::fromLocal8Bit(argv[++i]);
        else if (mode != "prepare")
            return usage();
    }

#ifndef BENCH_TRIVIAL_ONLY
    if (mode == "prepare") {
        if (argc != 3) return usage();
        QCoreApplication core(argc, argv);
        SaveAppSetting(QLatin1String(SettingKey::DownloadFolder), QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    if (!dataFolder.isEmpty()) setProgramDataFolderOverride(dataFolder);
#endif

    phase("main");
    QApplication app(argc, argv);
    phase("app");
    if (mode == "trivial") return runTrivial();
#ifndef BENCH_TRIVIAL_ONLY
    if (mode == "krallix") return runKrallix(app);
#endif
    return usage();
}
