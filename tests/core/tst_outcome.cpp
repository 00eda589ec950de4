// What a download tells at its end (stored, skipped, failed), the failures of several pictures
// told once, and the user's Stop, for the one-at-a-time chain and the parallel batch.
#include <QDir>
#include <QtTest>

#include "engine/transferengine.h"
#include "http/inet.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "util/fileutil.h"

namespace {

QByteArray bytes(qsizetype n, int seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 37 + seed) & 0xFF);
    return b;
}

struct Fixture : SessionFixture {
    FixedConnectionOptions options;
    QTemporaryDir downloads;
    Inet inet;
    TransferEngine engine{session, inet};
    int batches = 0;

    explicit Fixture(int parallel) {
        session.setConnectionOptions(&options);
        session.setDownloadFolder(AddBackslash(downloads.path()));
        inet.setIdleTimeout(5000);
        engine.setParallelDownloads(parallel);
        QObject::connect(&engine, &TransferEngine::batchFinished, [this] { ++batches; });
    }
    ~Fixture() { engine.Shutdown(); }
    bool runBatch() {
        engine.LoadNextPicture();
        return QTest::qWaitFor([&] { return batches > 0; }, 30000);
    }
    // Every name below the download folder, hidden ones too.
    QStringList tree() const {
        QStringList names;
        QDirIterator it(downloads.path(), QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) names << QDir(downloads.path()).relativeFilePath(it.next());
        names.sort();
        return names;
    }
    QStringList logOf(LogKind kind) const {
        QStringList out;
        for (int i = 0; i < session.log().count(); ++i)
            if (session.log().kind(i) == kind) out << session.log().text(i);
        return out;
    }
};

}  // namespace

class TstOutcome : public QObject {
    Q_OBJECT

    HttpTestServer server;
    QString at(const QString& path) const { return server.url(path); }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        for (int i = 0; i < 8; ++i)
            server.route("/ok/" + QByteArray::number(i) + ".jpg",
                         HttpTestServer::ok(bytes(3000 + i, i)));
        for (int i = 0; i < 3; ++i)
            server.route("/dead/" + QByteArray::number(i) + ".jpg",
                         HttpTestServer::status(404, "Not Found"));
        server.route("/copy.jpg", HttpTestServer::ok(bytes(5000, 99)));
        for (int i = 0; i < 6; ++i) {
            auto r = HttpTestServer::ok(bytes(200000, i), HttpTestServer::Body::StallMidBody);
            server.route("/stall/" + QByteArray::number(i) + ".jpg", r);
        }
    }

    // Stored, skipped (a copy of a file already in a subfolder) and failed pictures: the
    // status line sums them up, the log marks the skip with the file it duplicates and the
    // failure with its reason, and the failure is told in one box at the end.
    void summaryAfterADownload_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("three at once") << 3;
    }
    void summaryAfterADownload() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        QVERIFY(QDir().mkpath(f.downloads.filePath("alt")));
        const QString existing = f.downloads.filePath("alt/vorher.jpg");
        QVERIFY(writeFileBytes(existing, bytes(5000, 99)));
        SkipSettings skip;
        skip.duplicates = true;
        f.engine.setSkipSettings(skip);
        for (const char* p : {"/ok/0.jpg", "/copy.jpg", "/dead/0.jpg", "/ok/1.jpg"})
            f.session.urls().append(at(p));
        QVERIFY(f.runBatch());

        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Fertig. 2 Bilder gespeichert, 1 übersprungen, 1 fehlgeschlagen."));
        QCOMPARE(f.engine.downloadOutcome().stored, 2);
        QCOMPARE(f.tree(), QStringList({"0.jpg", "1.jpg", "alt/vorher.jpg"}));
        const QStringList skipped = f.logOf(LogKind::Skipped);
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped[0].startsWith(at("/copy.jpg")) &&
                     skipped[0].endsWith(QStringLiteral("gleicher Inhalt wie ") +
                                         QDir::toNativeSeparators(existing)),
                 qPrintable(skipped[0]));
        const QStringList failed = f.logOf(LogKind::Failed);
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].contains(at("/dead/0.jpg")) && failed[0].contains("404"),
                 qPrintable(failed[0]));
        QCOMPARE(f.ui.messages.size(), 1);
        QVERIFY(f.ui.messages[0].text.startsWith(
            QStringLiteral("1 Bild konnte nicht geladen werden:\n\n") + at("/dead/0.jpg")));
    }

    // Several pictures: their failures come in one box at the end, the batch runs through
    // without waiting for anybody. One picture alone: its own box, as before.
    void failuresToldOnce_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("dead");
        QTest::addColumn<int>("good");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("boxesWhileListed");  // boxes shown before the list was done
        const QString three = QStringLiteral("3 Bilder konnten nicht geladen werden:\n\n");
        const QString one = QStringLiteral("Das aktuelle Bild konnte nicht eingelesen werden.\n\n");
        QTest::newRow("chain, three dead of five") << 1 << 3 << 2 << three << 0;
        QTest::newRow("batch, three dead of five") << 3 << 3 << 2 << three << 0;
        QTest::newRow("chain, three dead alone") << 1 << 3 << 0 << three << 0;
        QTest::newRow("chain, a single picture") << 1 << 1 << 0 << one << 1;
        QTest::newRow("batch, a single picture") << 3 << 1 << 0 << one << 1;
    }
    void failuresToldOnce() {
        QFETCH(int, parallel);
        QFETCH(int, dead);
        QFETCH(int, good);
        QFETCH(QString, box);
        QFETCH(int, boxesWhileListed);
        Fixture f(parallel);
        for (int i = 0; i < dead; ++i) {
            f.session.urls().append(at(QStringLiteral("/dead/%1.jpg").arg(i)));
            if (i < good) f.session.urls().append(at(QStringLiteral("/ok/%1.jpg").arg(i + 2)));
        }
        int boxesDuringBatch = 0;
        f.ui.onMessage = [&](const QString&) {
            QVERIFY(f.engine.StillExecuting());  // no download starts under the box
            if (f.session.urls().count() > 0) ++boxesDuringBatch;
        };
        QVERIFY(f.runBatch());
        QCOMPARE(f.ui.messages.size(), 1);
        QCOMPARE(boxesDuringBatch, boxesWhileListed);
        QVERIFY2(f.ui.messages[0].text.startsWith(box), qPrintable(f.ui.messages[0].text));
        QCOMPARE(f.ui.messages[0].icon, UserInterface::Icon::Critical);
        QCOMPARE(f.logOf(LogKind::Failed).size(), dead);
        QCOMPARE(f.tree().size(), good);
        QCOMPARE(f.engine.downloadOutcome().failed, dead);
    }

    // Stop while transfers run: they end at once, no partial or temporary file is left, every
    // entry not stored stays in the list in its order, the status line says so, and a new
    // Download goes on with them.
    void stopDuringTransfers_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("three at once") << 3;
    }
    void stopDuringTransfers() {
        QFETCH(int, parallel);
        Fixture f(parallel);
        QStringList list{at("/ok/5.jpg")};
        for (int i = 0; i < 6; ++i) list << at(QStringLiteral("/stall/%1.jpg").arg(i));
        for (const QString& u : list) f.session.urls().append(u);
        f.engine.LoadNextPicture();
        // The first picture is stored; then as many transfers as lanes hang mid-body.
        const auto requested = [&] {
            int n = 0;
            for (int i = 0; i < 6; ++i)
                n += int(server.requestsFor("/stall/" + QByteArray::number(i) + ".jpg").size());
            return n;
        };
        const int before = requested();  // what the rows before asked for
        const auto stalled = [&] { return requested() - before; };
        const auto halfReceived = [&] {  // each hanging transfer holds half its picture
            return parallel == 1 ? f.inet.BytesReceived() >= 100000
                                 : f.engine.batchBytes() >= parallel * 100000;
        };
        const bool hanging = QTest::qWaitFor(
            [&] { return stalled() == parallel && halfReceived(); }, 15000);
        QVERIFY2(hanging, qPrintable(QStringLiteral("%1 requests, %2 bytes, %3 in the list")
                                         .arg(stalled())
                                         .arg(f.engine.batchBytes())
                                         .arg(f.session.urls().count())));
        f.engine.Stop();
        QVERIFY(!f.engine.StillExecuting());
        QCOMPARE(f.batches, 1);
        QCOMPARE(f.tree(), QStringList{"5.jpg"});
        QCOMPARE(f.session.urls().toStringList(), list.mid(1));
        QCOMPARE(f.session.status().text(),
                 QStringLiteral("Abgebrochen. 1 Bild gespeichert, 0 fehlgeschlagen."));
        QVERIFY(f.ui.messages.isEmpty());
        QTest::qWait(100);  // nothing goes on
        QCOMPARE(f.session.urls().count(), 6);
        f.engine.Stop();  // idle: nothing happens
        QCOMPARE(f.batches, 1);
    }
};

QTEST_GUILESS_MAIN(TstOutcome)
#include "tst_outcome.moc"
