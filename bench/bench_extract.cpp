// Link extractor throughput on a generated page of about 100 MB, beside a plain memchr pass
// over the same buffer, and the process's peak memory; then the thorough search on the same
// page in the same run (its speed against the normal search, its own peak memory), and its
// time per MB on hostile pages of 1 MB and 64 MB (linear time: the two within 1.5x).
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "extract/extractor.h"
#include "session/session.h"
#include "util/pagecontext.h"

namespace {

// Reads /proc/self/status and returns the first number after the named field, for example 12345
// from "VmRSS:   12345 kB"; -1 if the file cannot be opened or no line starts with the field.
long statusKb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
    }
    return -1;
}

// The fixed seed gives the same page on every run. Fragments are appended until the size reaches
// target, so the page ends up to one fragment longer. pictureTags counts the fragments of kinds 0,
// 1, 2, 3 and 5.
QByteArray makePage(qsizetype target, int* pictureTags) {
    QRandomGenerator rng(20261212);
    QByteArray page;
    // Leaves room for the last fragment past target and the closing tags without regrowing the
    // buffer.
    page.reserve(target + 4096);
    // The header script holds a comparison and a tag-like text inside a script comment; neither is
    // counted in pictureTags.
    page +=
        "<!DOCTYPE html>\n<html><head><title>Bilder</title>\n"
        "<script>var a = 1 < 2 && 3 > 2; /* <img src=\"js.gif\"> */</script></head><body>\n";
    static const char* const words[] = {"Bild",  "Sommer", "Garten", "Haus",   "Berg", "See",
                                        "Stadt", "Wald",   "Fluss",  "Strand", "und",  "der"};
    int pics = 0;
    while (page.size() < target) {
        // Kinds 10 to 15 all fall to the default branch, so about 6 fragments in 16 are paragraphs
        // of plain words.
        const int kind = static_cast<int>(rng.bounded(16));
        // Numbers from a limited range, so that about a third of the links repeat.
        const QByteArray n = QByteArray::number(rng.bounded(300000));
        switch (kind) {
            case 0:
                page += "<img src=\"/img/p" + n + ".jpg\" alt='Bild " + n + "'>";
                ++pics;
                break;
            case 1:
                page += "<IMG SRC='pics/q" + n + ".png' width=100 height=80>";
                ++pics;
                break;
            case 2:
                page += "<img src=u" + n + ".gif>";
                ++pics;
                break;
            case 3:
                // A link to a .jpeg file is counted as a picture tag, while the link to an .html
                // page in kind 4 is not.
                page += "<a href=\"big/" + n + ".jpeg\" title=\"gro&szlig;\">";
                ++pics;
                break;
            case 4: page += "<a href=\"seite" + n + ".html\">weiter</a>"; break;
            case 5:
                page += "<img\n  class=\"foto\"\n  src=\"http://cdn.example/x/" + n + ".jpe\"\n>";
                ++pics;
                break;
            case 6: page += "<!-- Kommentar mit <b>Tags</b> " + n + " -->"; break;
            case 7:
                page += "<script>for (var i = 0; i < 10; i++) { s += '<li>' + i; }</script>";
                break;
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
    // Thread CPU time in nanoseconds, for example 2 s and 500 ns give 2000000500.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sets the peak memory (VmHWM) back to the current use; false where the system cannot.
bool resetPeakMemory() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing "5" to clear_refs resets the peak resident size; true only if the file
    // opened and the one byte was written.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

constexpr int kHostileKinds = 7;
const char* const kHostileNames[kHostileKinds] = {
    "nested tags, never closed", "unterminated comment",     "one huge attribute",
    "srcset of many candidates", "references in an address", "\"<\" without tags",
    "one tag, many attributes"};

// A page of about size bytes whose structure is hostile.
QByteArray makeHostilePage(int kind, qsizetype size) {
    QByteArray p;
    p.reserve(size + 64);
    // Repeats piece until p reaches size, starting from whatever prefix the case has already put
    // into p; the page may overshoot size by less than one piece.
    auto fill = [&](const QByteArray& piece) {
        while (p.size() < size) p += piece;
    };
    switch (kind) {
        case 0: fill("<div><picture><span class=a><b>"); break;
        case 1:
            // The comment opened here is never closed, so the whole rest of the page lies inside
            // it.
            p = "<img src=a.jpg><!-- ";
            fill("a -- b - <img src=x.jpg> --!");
            break;
        case 2:
            // The attribute's quote stays open through all the repeated text and is closed only at
            // the very end.
            p = "<img alt=\"";
            fill("<b>x</b> & > < ' ");
            p += "\" src=big.jpg>";
            break;
        case 3: {
            p = "<img srcset=\"";
            // Candidates are numbered from 1 and their widths cycle through 1 to 5000.
            for (int i = 1; p.size() < size; ++i)
                p += "c" + QByteArray::number(i) + ".jpg " + QByteArray::number(i % 5000 + 1) +
                     "w, ";
            p += "\">";
            break;
        }
        case 4: {
            // Addresses of 256 kB, each full of character references.
            QByteArray tag = "<img src=\"x";
            while (tag.size() < 256 * 1024) tag += "&amp;&#38;&notin;&x&#x1F600;";
            tag += ".jpg\">";
            // Each piece is one whole tag of just over 256 kB, so the 1 MB page holds four such
            // tags and the 64 MB page about 245.
            fill(tag);
            break;
        }
        case 5: fill("<<<< < <1 <"); break;
        case 6:
            p = "<img ";
            fill("a=1 b='2' c ");
            p += "src=x.jpg>";
            break;
    }
    return p;
}

// The best thread CPU time of several thorough searches of the page.
qint64 bestThoroughCpu(const QByteArray& page, const QString& pageAddress, int runs,
                       int* entries = nullptr) {
    // Each run gets a new Session, so entries from one run never carry into the next. Only
    // ExtractPictureLinks is timed, and entries reports the count left by the last run.
    qint64 best = std::numeric_limits<qint64>::max();
    for (int run = 0; run < runs; ++run) {
        Session session;
        PageContext context = PageContext::forRequest(pageAddress);
        context.search = PageContext::Search::Thorough;
        const qint64 cpu0 = threadNs();
        ExtractPictureLinks(session, context, page);
        best = std::min(best, threadNs() - cpu0);
        if (entries) *entries = session.urls().count();
    }
    return best;
}

double mbps(qsizetype bytes, qint64 ns) {
    // Decimal megabytes per second; for example, 100e6 bytes in 0.5e9 ns give 200.
    return static_cast<double>(bytes) / 1e6 / (static_cast<double>(ns) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    qsizetype target = 100 * 1000 * 1000;
    // The argument is in decimal megabytes and may be fractional: "2.5" gives 2,500,000 bytes.
    if (argc > 1) target = static_cast<qsizetype>(std::atof(argv[1]) * 1e6);
    // Taken before the page is built, to show the process's own size apart from the page.
    const long baseKb = statusKb("VmRSS:");
    int pictureTags = 0;
    const QByteArray page = makePage(target, &pictureTags);
    const double pageMb = static_cast<double>(page.size()) / 1e6;
    std::printf("page: %.1f MB, %d picture tags, %lld '<'\n", pageMb, pictureTags,
                static_cast<long long>(page.count('<')));

    QElapsedTimer t;
    std::vector<qint64> memchrNs, extractNs, memchrCpu, extractCpu;
    qsizetype count = 0;
    // Baseline pass: it counts every '<' with memchr and records both wall and CPU time for each
    // of the five runs.
    for (int run = 0; run < 5; ++run) {
        const qint64 cpu0 = threadNs();
        t.start();
        const char* p = page.constData();
        const char* end = p + page.size();
        qsizetype c = 0;
        while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
            ++c;
            // Steps past the '<' just found, so that the next search starts after it.
            ++p;
        }
        memchrNs.push_back(t.nsecsElapsed());
        memchrCpu.push_back(threadNs() - cpu0);
        count = c;
    }
    int entries = 0;
    for (int run = 0; run < 3; ++run) {
        Session session;
        const PageContext context = PageContext::forRequest(
            QStringLiteral("http://server/a/b/seite.html"));
        // As the engine reads a page: its entries are listed under it.
        session.urls().setPageOfAppends(WebAddress(QStringLiteral("http://server/a/b/seite.html")),
                                        QStringLiteral("Seite"), false);
        const qint64 cpu0 = threadNs();
        t.start();
        ExtractPictureLinks(session, context, page);
        extractNs.push_back(t.nsecsElapsed());
        extractCpu.push_back(threadNs() - cpu0);
        entries = session.urls().count();
    }
    // Sorted ascending, so front() is the best run and, for the three extractor runs, index 1 is
    // the median.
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
    // For example, memchr at 8000 MB/s and the extractor at 1000 MB/s print 1/8.00.
    std::printf("ratio:         1/%.2f of the memchr pass (goal: 1/8 or better)\n",
                memchrRate / extractRate);
    const long peakKb = statusKb("VmHWM:");
    const double peakMb = static_cast<double>(peakKb) / 1024.0;
    // The page size is converted to MiB to match the kB/1024 peak, so a 100e6-byte page counts as
    // 95.37.
    std::printf("peak memory:   %.1f MB (%.2f x the page; process start %.1f MB)\n", peakMb,
                peakMb / (pageMb * 1e6 / 1048576.0), static_cast<double>(baseKb) / 1024.0);

    // The thorough search on the same page. The peak is measured afresh from here on.
    const bool peakReset = resetPeakMemory();
    // Resident size after the reset, with the page still held, as the base for the thorough peak.
    const long beforeKb = statusKb("VmRSS:");
    int thoroughEntries = 0;
    const qint64 thoroughBest = bestThoroughCpu(
        page, QStringLiteral("http://server/a/b/seite.html"), 3, &thoroughEntries);
    // Uses the best CPU time of the normal runs, so that it is compared like with like against the
    // thorough CPU time.
    const double normalRate = mbps(page.size(), extractCpu.front());
    const double thoroughRate = mbps(page.size(), thoroughBest);
    std::printf("thorough:      %8.0f MB/s cpu (best of 3), %d list entries\n", thoroughRate,
                thoroughEntries);
    std::printf(
        "modes:         normal %.0f MB/s, thorough %.0f MB/s: thorough at %.2f of the "
        "normal speed (goal: 0.5 or more)\n",
        normalRate, thoroughRate, thoroughRate / normalRate);
    // Without a successful reset, VmHWM would still hold the peak of the normal search, so nothing
    // is printed.
    if (peakReset) {
        const double thoroughPeakMb = static_cast<double>(statusKb("VmHWM:")) / 1024.0;
        std::printf(
            "thorough peak: %.1f MB (%.2f x the page, the page included; %.1f MB before "
            "the runs; goal: 3 x or less)\n",
            thoroughPeakMb, thoroughPeakMb / (pageMb * 1e6 / 1048576.0),
            static_cast<double>(beforeKb) / 1024.0);
    }

    // Hostile pages: time per MB at 1 MB and at 64 MB.
    std::printf("hostile pages (thorough search, cpu time per MB; best of runs):\n");
    std::printf("  %-26s %10s %10s %7s\n", "page", "1 MB", "64 MB", "ratio");
    double worst = 0;
    for (int kind = 0; kind < kHostileKinds; ++kind) {
        double perMb[2] = {};
        // 1 MB and 64 MB in decimal bytes; a linear search should give about the same time per MB
        // for both.
        const qsizetype sizes[2] = {1000 * 1000, 64 * 1000 * 1000};
        for (int k = 0; k < 2; ++k) {
            const QByteArray hostile = makeHostilePage(kind, sizes[k]);
            // Fifteen runs of the small page, to steady its short time, and only two of the large
            // one.
            const qint64 best = bestThoroughCpu(hostile, QStringLiteral("http://server/"),
                                                k == 0 ? 15 : 2);
            // Milliseconds of CPU per decimal MB of the page actually built, which may run
            // slightly past the size asked for.
            perMb[k] = static_cast<double>(best) / 1e6 /
                       (static_cast<double>(hostile.size()) / 1e6);
        }
        const double ratio = perMb[1] / perMb[0];
        // Taking the larger of the ratio and its reciprocal counts a large page that is too fast
        // as well as one too slow: a ratio of 0.5 counts as 2.0.
        worst = std::max(worst, std::max(ratio, 1 / ratio));
        std::printf("  %-26s %7.2f ms %7.2f ms %7.2f\n", kHostileNames[kind], perMb[0], perMb[1],
                    ratio);
    }
    std::printf("  worst ratio %.2f (goal: within 1.5)\n", worst);
    return 0;
}
