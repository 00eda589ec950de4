// krallix-cli grab with the archive of stored pictures (--archive, --forget-archive, the stored
// option "Bereits geladene Bilder überspringen"), and a grab killed in the middle of its batch,
// against the test server on 127.0.0.1.
#include <QDir>
#include <QtTest>
#include <cstdio>

#include "downloads/picturearchive.h"
#include "settings/appsettings.h"
#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/sqlitefile.h"
#include "support/testpictures.h"
#include "support/testsupport.h"
#include "util/fileutil.h"

namespace tp = testpictures;

namespace {

constexpr int kKillPictures = 100;

// Rows "grab" and "forget" (with --forget-archive) of the column "flags".
void withAndWithoutForget() {
    QTest::addColumn<QStringList>("flags");
    QTest::newRow("grab") << QStringList();
    QTest::newRow("forget") << QStringList{"--forget-archive"};
}

QString today() { return QDate::currentDate().toString(Qt::ISODate); }

void removeArchive(const QString& path) {
    for (const char* side : {"", "-wal", "-shm"}) QFile::remove(path + side);
}

}  // namespace

class TstCliArchive : public QObject {
    Q_OBJECT

    TestEnvironment env;
    HttpTestServer server;

    QString at(const QString& path) const { return server.host() + path; }
    int pictureRequests() const {
        return static_cast<int>(server.requestsFor("/g/a.jpg").size() +
                                server.requestsFor("/g/b.png").size());
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/g/page.htm", HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"b.png\">"));
        server.route("/g/a.jpg", HttpTestServer::ok(tp::filler(900, 1)));
        server.route("/g/b.png", HttpTestServer::ok(tp::filler(800, 2)));
        QByteArray many;
        for (int i = 0; i < kKillPictures; ++i) {
            const QByteArray name = "k" + QByteArray::number(i) + ".jpg";
            many += "<img src=\"" + name + "\">";
            auto slow = HttpTestServer::ok(tp::filler(2000, 100 + i));
            slow.delayMs = 50;
            server.route("/k/" + name, slow);
        }
        server.route("/k/page.htm", HttpTestServer::ok(many));
    }

    // --archive FILE: a second run skips both pictures without asking the server, in the
    // chain and in parallel; --forget-archive starts over.
    void grabSkipsWhatTheArchiveKnows() {
        QTemporaryDir first, second, third;
        const QString archive = env.path("eigenes.sqlite");
        const QString summary = QStringLiteral(
            "%1 gespeichert, %2 übersprungen, 0 fehlgeschlagen.");
        const CliRun r1 = runCli(
            {"grab", at("/g/page.htm"), "--into", first.path(), "--archive", archive});
        QCOMPARE(r1.rc, 0);
        QCOMPARE(r1.errLines().last(), summary.arg("2 Bilder").arg(0));
        QCOMPARE(pictureRequests(), 2);

        const QString folder = QDir::toNativeSeparators(first.path() + "/");
        const CliRun r2 = runCli({"grab", at("/g/page.htm"), "--into", second.path(), "--archive",
                                  archive, "--parallel", "2"});
        QCOMPARE(r2.rc, 0);
        QCOMPARE(r2.outLines(), (QStringList{at("/g/a.jpg") + ": übersprungen: schon am " +
                                                 today() + " geladen als " + folder + "a.jpg",
                                             at("/g/b.png") + ": übersprungen: schon am " +
                                                 today() + " geladen als " + folder + "b.png"}));
        QCOMPARE(r2.errLines(), QStringList{summary.arg("0 Bilder").arg(2)});
        QCOMPARE(pictureRequests(), 2);

        const CliRun r3 = runCli({"grab", at("/g/page.htm"), "--into", third.path(), "--archive",
                                  archive, "--forget-archive"});
        QCOMPARE(r3.rc, 0);
        QCOMPARE(r3.errLines().last(), summary.arg("2 Bilder").arg(0));
        QCOMPARE(pictureRequests(), 4);
    }

    // Without --archive: the program's archive while its option is on (with --use-settings),
    // or to be emptied; otherwise none, and the summary as without the archive.
    void storedOption_data() {
        QTest::addColumn<bool>("optionOn");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<bool>("archiveMade");
        QTest::addColumn<QString>("summary");
        QTest::newRow("off") << false << QStringList() << false
                             << "2 Bilder gespeichert, 0 fehlgeschlagen.";
        QTest::newRow("on") << true << QStringList() << true
                            << "2 Bilder gespeichert, 0 übersprungen, 0 fehlgeschlagen.";
        QTest::newRow("on, --no-archive") << true << QStringList{"--no-archive"} << false
                                          << "2 Bilder gespeichert, 0 fehlgeschlagen.";
        QTest::newRow("off, emptied") << false << QStringList{"--forget-archive"} << true
                                      << "2 Bilder gespeichert, 0 übersprungen, 0 fehlgeschlagen.";
    }
    void storedOption() {
        QFETCH(bool, optionOn);
        QFETCH(QStringList, flags);
        QFETCH(bool, archiveMade);
        QFETCH(QString, summary);
        removeArchive(PictureArchive::defaultPath());
        SaveAppSetting(SettingKey::SkipArchivedPictures, optionOn ? 1 : 0);
        QTemporaryDir dir;
        const CliRun r = runCli(
            QStringList{"grab", at("/g/page.htm"), "--into", dir.path(), "--use-settings"} + flags);
        QCOMPARE(r.rc, 0);
        QCOMPARE(r.errLines().last(), summary);
        QCOMPARE(QFileInfo::exists(PictureArchive::defaultPath()), archiveMade);
        SaveAppSetting(SettingKey::SkipArchivedPictures, 0);
    }

    void refusesArchiveArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("error");
        QTest::newRow("links") << QStringList{"links", "x", "--archive", "a.sqlite"} << 2
                               << "krallix-cli: --archive gilt nicht für links\n";
        QTest::newRow("probe") << QStringList{"probe", "x", "--forget-archive"} << 2
                               << "krallix-cli: --forget-archive gilt nicht für probe\n";
        QTest::newRow("no file") << QStringList{"grab", "x", "--into", ".", "--archive"} << 2
                                 << "krallix-cli: --archive braucht eine Datei\n";
        QTest::newRow("empty file") << QStringList{"grab", "x", "--into", ".", "--archive", ""} << 2
                                    << "krallix-cli: --archive braucht eine Datei\n";
        QTest::newRow("empty file after =") << QStringList{"grab", "x", "--into", ".", "--archive="}
                                            << 2 << "krallix-cli: --archive braucht eine Datei\n";
        QTest::newRow("no folder")
            << QStringList{"grab", "x", "--into", ".", "--archive", "/fehlt/ganz/a.sqlite"} << 1
            << "Das Archiv „/fehlt/ganz/a.sqlite“ lässt sich nicht öffnen";
    }
    void refusesArchiveArguments() {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(QString, error);
        const CliRun r = runCli(args);
        QCOMPARE(r.rc, rc);
        QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
    }

    // Another program's database as --archive: refused before anything is fetched or
    // written, with or without --forget-archive; its bytes and rows stay as they were.
    void foreignArchiveLeftAlone_data() { withAndWithoutForget(); }
    void foreignArchiveLeftAlone() {
        QFETCH(QStringList, flags);
        const QString archive = env.path("fremd.sqlite");
        removeArchive(archive);
        QVERIFY(runSqlite(archive, foreignPicturesDatabase()));
        const QByteArray before = readFileBytes(archive);
        const int requests = pictureRequests();
        QTemporaryDir dir;
        const CliRun r = runCli(
            QStringList{"grab", at("/g/page.htm"), "--into", dir.path(), "--archive", archive} +
            flags);
        QCOMPARE(r.rc, 1);
        QVERIFY2(r.err.startsWith("Die Datei „" + archive + "“ ist kein Archiv von Krallix"),
                 qPrintable(r.err));
        QCOMPARE(readFileBytes(archive), before);
        QCOMPARE(sqliteValue(archive, "SELECT count(*) FROM pictures").toInt(), 2);
        QCOMPARE(pictureRequests(), requests);
        QVERIFY(!QFileInfo::exists(archive + ".defekt"));
    }

    // A damaged archive is set aside and a new one begun, and the user is told where the old
    // one went: in the log (-v) and in the summary, with --forget-archive too.
    void damagedArchiveIsReported_data() { withAndWithoutForget(); }
    void damagedArchiveIsReported() {
        QFETCH(QStringList, flags);
        QTemporaryDir work;
        const QString archive = work.filePath("ARCHIV.SQLITE");
        QVERIFY(writeFileBytes(archive, QByteArray("SQLite format 3") + QByteArray(5000, 'Z')));
        const CliRun r = runCli(QStringList{"grab", at("/g/page.htm"), "--into", work.path(),
                                            "--archive", archive, "-v"} +
                                flags);
        QCOMPARE(r.rc, 0);
        const QString told = ArchiveKeptAsideText(archive, archive + ".defekt");
        const QStringList lines = r.errLines();
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"2 Bilder gespeichert, 0 übersprungen, 0 fehlgeschlagen.", told}));
        // Once in the log, once under the summary.
        QVERIFY2(r.err.count(told) == 2, qPrintable(r.err));
        QVERIFY(QFileInfo::exists(archive + ".defekt"));
        PictureArchive a;
        QVERIFY(a.open(archive));
        QCOMPARE(a.count(), 2);
    }

    // A grab killed (SIGKILL) in the middle of its batch: the archive opens whole and holds a
    // row for every picture the tool reported stored (at most the one in flight besides), and
    // every row's file is there.
    void killDuringBatch_data() {
        QTest::addColumn<int>("parallel");
        QTest::newRow("chain") << 1;
        QTest::newRow("parallel") << 3;
    }
    void killDuringBatch() {
        QFETCH(int, parallel);
        QTemporaryDir work;
        const QString archive = work.filePath("ARCHIV.SQLITE");
        const QString into = work.filePath("bilder");
        QVERIFY(QDir().mkpath(into) && QDir().mkpath(work.filePath("daten")));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--as-cli", work.filePath("daten"), "grab", at("/k/page.htm"), "--into", into,
                     "--archive", archive, "--parallel", QString::number(parallel)});
        QVERIFY(child.waitForStarted());
        // The test server answers from this process's event loop: wait with it running.
        QStringList stored;
        QByteArray out;
        const auto readStored = [&] {
            out += child.readAllStandardOutput();
            stored.clear();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith(into.toUtf8())) stored << QString::fromUtf8(line);
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                readStored();
                return stored.size() >= 8;
            },
            30000));
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        readStored();

        PictureArchive a;
        const Result<void> opened = a.open(archive);
        QVERIFY2(opened.ok(), qPrintable(opened.error()));
        QVERIFY(a.isIntact());
        QVERIFY(!QFileInfo::exists(archive + ".defekt"));
        const qint64 rows = a.count();
        QVERIFY2(rows >= stored.size() && rows <= stored.size() + 1 && rows < kKillPictures,
                 qPrintable(QString("%1 rows, %2 reported").arg(rows).arg(stored.size())));
        QStringList files;
        for (int i = 0; i < kKillPictures; ++i)
            if (const auto row = a.findByAddress(server.url(QString("/k/k%1.jpg").arg(i)))) {
                QVERIFY2(QFileInfo::exists(row->file), qPrintable(row->file));
                files << row->file;
            }
        QCOMPARE(files.size(), rows);
        for (const QString& path : stored) QVERIFY2(files.contains(path), qPrintable(path));
    }
};

// The child of killDuringBatch: the command-line tool's commands, as krallix-cli runs them,
// with the data folder given and every line written at once.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--as-cli") == 0) {
        setProgramDataFolderOverride(QString::fromLocal8Bit(argv[2]));
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        return RunCli(QCoreApplication::arguments().mid(3), stdout, stderr);
    }
    TstCliArchive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cli_archive.moc"
