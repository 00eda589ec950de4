// Link extractor throughput on a generated page of about 100 MB, beside a plain memchr pass
// over the same buffer, and the process's peak memory.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "extract/extractor.h"
#include "session/session.h"
#include "transfer/pageaddress.h"

namespace {

long statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QByteArray makePage(qsizetype target, int* pictureTags) {
    QRandomGenerator rng(20261212);
    QByteArray page;
    page.reserve(target + 4096);
    page += "<!DOCTYPE html>\n<html><head><title>Bilder</title>\n"
            "<script>var a = 1 < 2 && 3 > 2; /* <img src=\"js.gif\"> */</script></head><body>\n";
    static const char* const words[] = {"Bild", "Sommer", "Garten", "Haus", "Berg", "See",
                                        "Stadt", "Wald", "Fluss", "Strand", "und", "der"};
    int pics = 0;
    while (page.size() < target) {
        const int kind = static_cast<int>(rng.bounded(16));
        // Numbers from a limited range, so that about a third of the links repeat.
        const QByteArray n = QByteArray::number(rng.bounded(300000));
        switch (kind) {
            case 0: page += "<img src=\"/img/p" + n + ".jpg\" alt='Bild " + n + "'>"; ++pics; break;
            case 1: page += "<IMG SRC='pics/q" + n + ".png' width=100 height=80>"; ++pics; break;
            case 2: page += "<img src=u" + n + ".gif>"; ++pics; break;
            case 3: page += "<a href=\"big/" + n + ".jpeg\" title=\"gro&szlig;\">"; ++pics; break;
            case 4: page += "<a href=\"seite" + n + ".html\">weiter</a>"; break;
            case 5: page += "<img\n  class=\"foto\"\n  src=\"http://cdn.example/x/" + n + ".jpe\"\n>"; ++pics; break;
            case 6: page += "<!-- Kommentar mit <b>Tags</b> " + n + " -->"; break;
            case 7: page += "<script>for (var i = 0; i < 10; i++) { s += '<li>' + i; }</script>"; break;
            case 8: page += "<div class=\"spalte\"><span>"; break;
            case 9: page += "</span></div>\n"; break;
            default: {
                page += "<p>";
                const int len = 4 + static_cast<int>(rng.bounded(20));
                for (int w = 0; w < len; ++w) {
                    page += words[rng.bounded(12)];
                    page += ' ';
                }
                page += "</p>\n";
            }
        }
    }
    page += "</body></html>\n";
    *pictureTags = pics;
    return page;
}

// CPU time of this thread: steadier than the wall clock while other work shares the machine.
qint64 threadNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double mbps(qsizetype bytes, qint64 ns) { return static_cast<double>(bytes) / 1e6 / (static_cast<double>(ns) / 1e9); }

}  // namespace

int main(int argc, char** argv) {
    qsizetype target = 100 * 1000 * 1000;
    if (argc > 1) target = static_cast<qsizetype>(std::atof(argv[1]) * 1e6);
    const long baseKb = statusKb("VmRSS:");
    int pictureTags = 0;
    const QByteArray page = makePage(target, &pictureTags);
    const double pageMb = static_cast<double>(page.size()) / 1e6;
    std::printf("page: %.1f MB, %d picture tags, %lld '<'\n", pageMb, pictureTags,
                static_cast<long long>(page.count('<')));

    QElapsedTimer t;
    std::vector<qint64> memchrNs, extractNs, memchrCpu, extractCpu;
    qsizetype count = 0;
    for (int run = 0; run < 5; ++run) {
        const qint64 cpu0 = threadNs();
        t.start();
        const char* p = page.constData();
        const char* end = p + page.size();
        qsizetype c = 0;
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
            ++c;
            ++p;
        }
        memchrNs.push_back(t.nsecsElapsed());
        memchrCpu.push_back(threadNs() - cpu0);
        count = c;
    }
    int entries = 0;
    for (int run = 0; run < 3; ++run) {
        Session session;
        const PageAddress where = PageAddressOf(QStringLiteral("http://server/a/b/seite.html"));
        session.PageHost = where.host;
        session.PageFolder = where.folder;
        const qint64 cpu0 = threadNs();
        t.start();
        ExtractPictureLinks(session, page);
        extractNs.push_back(t.nsecsElapsed());
        extractCpu.push_back(threadNs() - cpu0);
        entries = session.urls().count();
    }
    std::sort(memchrNs.begin(), memchrNs.end());
    std::sort(extractNs.begin(), extractNs.end());
    std::sort(memchrCpu.begin(), memchrCpu.end());
    std::sort(extractCpu.begin(), extractCpu.end());
    const double memchrRate = mbps(page.size(), memchrNs.front());
    const double extractRate = mbps(page.size(), extractNs.front());
    std::printf("memchr pass:   %8.0f MB/s (best of 5, %lld '<')\n", memchrRate,
                static_cast<long long>(count));
    std::printf("extractor:     %8.0f MB/s (best of 3; median %.0f MB/s), %d list entries\n",
                extractRate, mbps(page.size(), extractNs[1]), entries);
    std::printf("cpu time:      memchr %.0f MB/s, extractor %.0f MB/s, ratio 1/%.2f\n",
                mbps(page.size(), memchrCpu.front()), mbps(page.size(), extractCpu.front()),
                mbps(page.size(), memchrCpu.front()) / mbps(page.size(), extractCpu.front()));
    std::printf("ratio:         1/%.2f of the memchr pass (goal: 1/8 or better)\n",
                memchrRate / extractRate);
    const long peakKb = statusKb("VmHWM:");
    const double peakMb = static_cast<double>(peakKb) / 1024.0;
    std::printf("peak memory:   %.1f MB (%.2f x the page; process start %.1f MB)\n", peakMb,
                peakMb / (pageMb * 1e6 / 1048576.0), static_cast<double>(baseKb) / 1024.0);
    return 0;
}
