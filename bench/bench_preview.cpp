// The preview window against the delaying local server (bench/delay_server.py, every answer
// after 40 ms): COUNT pictures of 20 to 500 KB. Prints the time until the first 24
// thumbnails are shown and until all are, next to `krallix-cli grab --parallel 8` on the same
// pictures in the same run; the longest stall of the user interface thread while the
// thumbnails load (a 5 ms heartbeat timer); and, in a second process, the peak memory with
// MEMORY-COUNT entries beyond the empty program (main window shown, list empty).
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_preview build/apps/krallix-cli [COUNT]
//   [MEMORY-COUNT]
//
// Goals: first 24 within 1 s; all within 1.2 x the grab; longest stall under 50 ms; peak
// memory under 150 MB beyond the empty program.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include "gui/mainform.h"
#include "gui/previewmodel.h"
#include "gui/previewwindow.h"
#include "gui/programlook.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"

namespace {

qint64 residentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return f.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Photographs of about 20 to 500 KB: a gradient with grain, as JPEG.
void makePictures(const QString& folder, int count) {
    QRandomGenerator rng(17);
    double bytesPerPixel = 0.35;  // corrected after each picture
    for (int i = 0; i < count; ++i) {
        const double target = 20 * 1024 + (480.0 * 1024) * i / qMax(1, count - 1);
        const int width = static_cast<int>(std::sqrt(target * 1.5 / bytesPerPixel));
        const int height = width * 2 / 3;
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int grain = static_cast<int>(rng.bounded(48)) - 24;
                line[x] = qRgb(qBound(0, x * 255 / width + grain, 255),
                               qBound(0, y * 255 / height + grain, 255),
                               qBound(0, 128 + grain, 255));
            }
        }
        const QString path = folder + QStringLiteral("/%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        image.save(path, "JPEG", 85);
        bytesPerPixel = static_cast<double>(QFileInfo(path).size()) / (double(width) * height);
    }
}

struct Server {
    QProcess process;
    QString base;
    bool start(const QString& ready, int count, const QString& pictures) {
        process.start(
            QStringLiteral("python3"),
            {QStringLiteral(KRALLIX_SOURCE_DIR "/bench/delay_server.py"), ready,
             QString::number(count), QStringLiteral("0"), QStringLiteral("40"), pictures});
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(ready) && t.elapsed() < 20000) QThread::msleep(20);
        QFile f(ready);
        if (!f.open(QIODevice::ReadOnly)) return false;
        base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(f.readAll().trimmed());
        return true;
    }
    ~Server() {
        process.kill();
        process.waitForFinished();
    }
};

QStringList addresses(const QString& base, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << base + QStringLiteral("/p%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    return list;
}

// The longest gap of a 5 ms heartbeat while the program waits for nothing: the floor that
// the machine's other work sets.
double idleStall(int msecs) {
    QElapsedTimer clock, beat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = qMax(longest, static_cast<double>(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });
    clock.start();
    beat.start();
    heartbeat.start();
    // A loop that sleeps while nothing happens, as the program's own does (processEvents with a
    // time limit never waits: it would spin and take the machine from the server).
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
    return longest;
}

// Seconds of processor time used so far by this process (RUSAGE_SELF) or by its children that
// ended (RUSAGE_CHILDREN).
double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2)
                                       : QString();
}

struct PreviewRun {
    double first24 = -1, all = -1, longestStall = 0, openStall = 0, fetchedAll = -1, cpu = 0;
    int failed = 0;
    qint64 peak = 0;
};

PreviewRun runPreview(MainForm& form, const QStringList& list) {
    PreviewRun run;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    form.session().urls().assign(list);
    QApplication::processEvents();
    QElapsedTimer clock, beat;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        run.longestStall = qMax(run.longestStall, static_cast<double>(beat.nsecsElapsed()) / 1e6);
        beat.restart();
        run.peak = qMax(run.peak, residentBytes());
    });
    clock.start();
    beat.start();
    heartbeat.start();
    PreviewWindow* preview = OpenPreview(form, 0);
    QApplication::processEvents();  // the window's first layout and paint
    run.openStall = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    int fetched = 0;
    QObject::connect(&preview->fetcher(), &PreviewFetcher::fetched, [&] {
        if (++fetched == static_cast<int>(list.size()))
            run.fetchedAll = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    });
    beat.restart();
    const int n = static_cast<int>(list.size());
    QEventLoop loop;
    auto look = [&] {
        const int done = preview->model().finishedCount();
        if (run.first24 < 0 && done >= qMin(24, n))
            run.first24 = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        if (done >= n) loop.quit();
    };
    QObject::connect(&preview->model(), &PreviewModel::tileFinished, &loop, look);
    QTimer::singleShot(300000, &loop, &QEventLoop::quit);
    look();
    if (preview->model().finishedCount() < n) loop.exec();
    run.all = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    heartbeat.stop();
    for (int i = 0; i < n; ++i)
        run.failed += preview->model().tile(i).state == PreviewTile::State::Failed ? 1 : 0;
    preview->close();
    QApplication::processEvents();
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());
    QApplication app(argc, argv);
    ApplyProgramLook(app);
    const QStringList args = app.arguments();
    const bool memoryOnly = args.value(1) == QLatin1String("--memory");
    const QString cli = QFileInfo(args.value(1)).absoluteFilePath();
    const int count = memoryOnly ? args.value(2).toInt() : qMax(24, args.value(2, "200").toInt());
    const int memoryCount = args.value(3, "1000").toInt();
    const QString pictures = memoryOnly ? args.value(3) : home.path() + QStringLiteral("/bilder");

    if (!memoryOnly) {
        QDir().mkpath(pictures);
        makePictures(pictures, count);
    }
    Server server;
    if (!server.start(home.path() + QStringLiteral("/port"), count, pictures)) {
        std::fprintf(stderr, "the delay server does not start\n");
        return 1;
    }
    QDir().mkpath(home.path() + QStringLiteral("/ablage"));
    // The preview fetches as many pictures at once as the grab it is compared with.
    SaveAppSetting(SettingKey::ParallelDownloads, 8);
    SaveAppSetting(SettingKey::DownloadFolder, home.path() + QStringLiteral("/ablage/"));
    Session session;
    MainForm form(session);
    form.Form_Load();
    QApplication::processEvents();

    if (memoryOnly) {
        const qint64 empty = residentBytes();
        const PreviewRun run = runPreview(form, addresses(server.base, count));
        std::printf("%lld %d\n", static_cast<long long>(run.peak - empty), run.failed);
        return 0;
    }

    qint64 total = 0, smallest = -1, largest = 0;
    for (const QFileInfo& f : QDir(pictures).entryInfoList(QDir::Files)) {
        total += f.size();
        smallest = smallest < 0 ? f.size() : qMin(smallest, f.size());
        largest = qMax(largest, f.size());
    }
    std::printf("%d JPEG pictures, %lld to %lld KB (%lld MB in all), every answer after 40 ms\n",
                count, static_cast<long long>(smallest / 1024),
                static_cast<long long>(largest / 1024), static_cast<long long>(total >> 20));
    const double floorStall = idleStall(2000);
    const PreviewRun run = runPreview(form, addresses(server.base, count));
    // Again with the download option at 1: the preview's own least, four at once.
    form.findChild<PreviewCache*>()->clear();
    SaveAppSetting(SettingKey::ParallelDownloads, 1);
    const PreviewRun four = runPreview(form, addresses(server.base, count));

    QProcess grab;
    grab.setWorkingDirectory(home.path());
    QDir().mkpath(home.path() + QStringLiteral("/grab"));
    QElapsedTimer clock;
    const double grabCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    clock.start();
    grab.start(cli, {QStringLiteral("grab"), server.base + QStringLiteral("/index.html"),
                     QStringLiteral("--into"), home.path() + QStringLiteral("/grab"),
                     QStringLiteral("--parallel"), QStringLiteral("8")});
    grab.waitForFinished(300000);
    const double grabSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double grabCpu = cpuSeconds(RUSAGE_CHILDREN) - grabCpuBefore;
    const qsizetype grabbed =
        QDir(home.path() + QStringLiteral("/grab")).entryList(QDir::Files).size();

    QProcess memory;
    memory.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    memory.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--memory"), QString::number(memoryCount), pictures});
    memory.waitForFinished(600000);
    const QList<QByteArray> mem = memory.readAllStandardOutput().trimmed().split(' ');
    const double growthMb = static_cast<double>(mem.value(0).toLongLong()) / 1048576.0;

    std::printf("preview: first 24 thumbnails after %.2f s (goal <= 1.0)\n", run.first24);
    std::printf("preview: all %d thumbnails after %.2f s (%d failed; all fetched after %.2f s)\n",
                count, run.all, run.failed, run.fetchedAll);
    std::printf(
        "preview with four at once (download option 1): first 24 after %.2f s, all after %.2f s\n",
        four.first24, four.all);
    std::printf("grab --parallel 8: %.2f s (%lld pictures stored)\n", grabSeconds,
                static_cast<long long>(grabbed));
    // What the preview must do beyond the grab (reading, hashing, decoding and scaling every
    // picture) is processor time: on a machine whose cores are busy it adds to the wall time.
    std::printf("processor time: preview %.2f s, grab %.2f s\n", run.cpu, grabCpu);
    std::printf("preview all / grab: %.2f (goal <= 1.2)\n", run.all / grabSeconds);
    std::printf(
        "longest stall of the user interface thread while thumbnails load: %.1f ms (goal < 50);"
        " opening the window took %.1f ms\n",
        run.longestStall, run.openStall);
    std::printf(
        "longest stall of an idle heartbeat in the same run (the machine's floor): %.1f ms;"
        " load average %s\n",
        floorStall, qPrintable(loadAverage()));
    std::printf(
        "peak memory with %d entries beyond the empty program: %.1f MB (goal < 150; %s failed)\n",
        memoryCount, growthMb, mem.value(1).constData());
    return 0;
}
