// Loads, saves, edits and clears a download list of a million entries through the program's
// own routines and prints the times (best of three rounds) and the peak memory.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

#include "util/fileutil.h"
#include "session/userinterface.h"
#include "downloads/urllistfile.h"
#include "session/session.h"

namespace {

// Runs prepare before starting the clock, so that only work is timed, and returns the fastest
// round in milliseconds; prepare puts the list back into the same state each round, for example
// refilling it before every save.
double bestMs(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The count is at least 1, so an argument that is not a number (toInt gives 0) measures a list
    // of one entry.
    const int n = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 1000000;
    const int rounds = 3;

    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // Points the program's data folder into the temporary directory, so that SaveUrlList and
    // UrlListFilePath work there; the override is cleared again before main returns.
    setProgramDataFolderOverride(dir.path());
    Session session;

    QStringList urls;
    urls.reserve(n);
    for (int i = 0; i < n; ++i)
        urls << QStringLiteral("http://bilder%1.example.org/galerie/2024/album-%2/bild-%3.jpg")
                    .arg(i % 97)
                    .arg(i / 1000)
                    .arg(i);

    const auto fill = [&] { session.urls().assign(urls); };
    const auto empty = [&] { session.urls().clear(); };
    bool ok = true;

    // ok collects every step's result, so one failed save among the three rounds marks the run as
    // failed.
    const double save = bestMs(rounds, fill, [&] { ok = SaveUrlList(session) && ok; });
    // The size of the file left by the last save round, printed later as MB.
    const qint64 bytes = QFileInfo(UrlListFilePath()).size();
    // Each load starts from an empty list, so the check below can expect exactly n entries.
    const double load = bestMs(rounds, empty, [&] { LoadUrlList(session); });
    ok = ok && session.urls().count() == n;
    const double clear = bestMs(rounds, fill, [&] { ClearUrlList(session); });
    std::vector<int> everyOther;
    // Indices 0, 2, 4 and so on; for n = 5 that removes 3 entries and leaves 2, which is n / 2 in
    // integer arithmetic.
    for (int i = 0; i < n; i += 2) everyOther.push_back(i);
    const double remove = bestMs(rounds, fill,
                                 [&] { RemoveSelectedUrls(session.urls(), everyOther); });
    ok = ok && session.urls().count() == n / 2;

    // On Linux ru_maxrss is the peak resident size in kilobytes, hence the division by 1024 below
    // to print MB.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("download list of %d entries, file %.1f MB (best of %d rounds)\n", n,
                static_cast<double>(bytes) / 1e6, rounds);
    std::printf("  SaveUrlList          %8.1f ms\n", save);
    std::printf("  LoadUrlList          %8.1f ms\n", load);
    std::printf("  clear                %8.1f ms\n", clear);
    std::printf("  remove every other   %8.1f ms\n", remove);
    std::printf("  peak memory          %8.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    if (!ok) std::printf("  FAILED: a step did not give the expected list\n");
    // Clears the override so the data folder no longer points at the directory that is about to be
    // deleted.
    setProgramDataFolderOverride(QString());
    return ok ? 0 : 1;
}
