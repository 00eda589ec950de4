// The archive of stored pictures: a look-up among 100,000 rows (goal: under 1 ms) against the
// same look-up among 10 rows, and recording a picture's row against storing the picture
// itself (a 50 KB file through the picture writer) in the same folder.
// Usage: bench_archive [ROWS]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>
#include <functional>

#include "downloads/picturearchive.h"
#include "downloads/picturewriter.h"

namespace {

QString addressOf(int i) {
    return QStringLiteral("https://bilder%1.example.org/galerie/album-%2/bild-%3.jpg")
        .arg(i % 97)
        .arg(i / 1000)
        .arg(i);
}

// Fills an archive quickly: all rows in one transaction through a connection of its own
// (the archive itself commits every row alone, as it must).
bool fill(const QString& path, int rows) {
    {
        PictureArchive create;
        if (!create.open(path)) return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
        db.setDatabaseName(path);
        if (db.open() && db.transaction()) {
            QSqlQuery q(db);
            q.prepare("INSERT INTO pictures (address, hash, file, stored) VALUES (?, ?, ?, ?)");
            ok = true;
            for (int i = 0; i < rows && ok; ++i) {
                q.bindValue(0, addressOf(i));
                q.bindValue(1, PictureArchive::contentHash(QByteArray::number(i)));
                q.bindValue(2, QStringLiteral("/home/nutzer/Bilder/bild-%1.jpg").arg(i));
                q.bindValue(3, 1796112000 + i);
                ok = q.exec();
            }
            ok = db.commit() && ok;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("fill");
    return ok;
}

// Microseconds per look-up, hits and misses alternating, best of three rounds.
double lookupMicros(PictureArchive& archive, int rows, bool byHash) {
    const int n = 20000;
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        int found = 0;
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(QRandomGenerator::global()->bounded(rows)) +
                          (k % 2 ? rows : 0);  // odd k: not in the archive
            if (byHash)
                found += archive.findByHash(PictureArchive::contentHash(QByteArray::number(i)))
                             .has_value();
            else
                found += archive.findByAddress(addressOf(i)).has_value();
        }
        best = std::min(best, static_cast<double>(t.nsecsElapsed()) / 1e3 / n);
        if (found != n / 2) std::fprintf(stderr, "wrong hits: %d of %d\n", found, n);
    }
    return best;
}

double perItemMs(int n, const std::function<bool(int)>& work) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        if (!work(i)) {
            std::fprintf(stderr, "failed at %d\n", i);
            return -1;
        }
    return static_cast<double>(t.nsecsElapsed()) / 1e6 / n;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 100000;
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;

    QElapsedTimer t;
    t.start();
    const QString bigPath = dir.filePath("big.sqlite");
    const QString smallPath = dir.filePath("small.sqlite");
    if (!fill(bigPath, rows) || !fill(smallPath, 10)) {
        std::fprintf(stderr, "cannot fill the archives\n");
        return 1;
    }
    std::printf("filled %d rows in one transaction: %.0f ms\n", rows,
                static_cast<double>(t.elapsed()));

    PictureArchive big, small;
    if (!big.open(bigPath) || !small.open(smallPath)) return 1;
    for (const bool byHash : {false, true}) {
        const double b = lookupMicros(big, rows, byHash);
        const double s = lookupMicros(small, 10, byHash);
        std::printf(
            "look-up by %-7s %6d rows: %7.1f us   10 rows: %7.1f us   ratio %.2f"
            "   (goal: under 1000 us)\n",
            byHash ? "content" : "address", rows, b, s, b / s);
    }

    // Recording one row per picture, against storing the picture itself.
    const QByteArray picture(50 * 1024, 'p');
    const int n = 500;
    const double store = perItemMs(n, [&](int i) {
        return SavePictureNoOverwrite(dir.filePath(QStringLiteral("bild-%1.jpg").arg(i)), picture)
            .ok();
    });
    const double record = perItemMs(n, [&](int i) {
        const QString address = QStringLiteral("https://neu.example.org/%1.jpg").arg(i);
        return big
            .record({address, PictureArchive::contentHash(picture), address,
                     QDateTime::currentDateTimeUtc()})
            .ok();
    });
    const double hash = perItemMs(
        n, [&](int) { return !PictureArchive::contentHash(picture).isEmpty(); });
    std::printf(
        "per picture: store 50 KB %.3f ms   hash it %.3f ms   record its row %.3f ms"
        "   (hash + row) / store %.2f\n",
        store, hash, record, (hash + record) / store);
    return 0;
}
