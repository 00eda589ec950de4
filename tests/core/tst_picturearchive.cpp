/*
 * Exercises the picture archive, which keeps one row per downloaded address in an SQLite file,
 * with lookups both by address and by content hash. The slots cover row replacement, two users and
 * a restart, emptying or deleting the file, damaged and foreign files, taking over older or empty
 * files, the German skip texts, and a writer process killed mid-loop. Every slot uses the same
 * path inside one temporary directory. init clears that path before each slot, but the .defekt
 * side file is left alone, so slots that create it remove it themselves. The same binary also
 * serves as the killed writer: main hands control to recordUntilKilled when it gets the child
 * flag.
 */
#include <QtTest>
#include <cstdio>

#include "downloads/picturearchive.h"
#include "support/sqlitefile.h"
#include "support/testsupport.h"

// The archive opened, or the test fails with the reason.
#define QVERIFY_OPENED(opening)                              \
    do {                                                     \
        const Result<void> opened_ = (opening);              \
        QVERIFY2(opened_.ok(), qPrintable(opened_.error())); \
    } while (false)

namespace {

// Builds an entry from the content bytes rather than a hash, so rows with equal bytes share a
// hash. The default time is a fixed UTC noon, and the skip-text expectations below print that day.
ArchiveEntry entry(const QString& address, const QByteArray& bytes, const QString& file,
                   const QDateTime& stored = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC)) {
    // Brace order is address, hash, file, stored, the same order skipText uses for ArchiveEntry.
    return {address, PictureArchive::contentHash(bytes), file, stored};
}

// The child's part of killWhileRecording: records rows until it is killed, telling the parent
// after each committed one.
int recordUntilKilled(const QString& path, const QString& prefix) {
    // Exit code 2 means the open failed and 3 means a record failed. Otherwise the loop never
    // ends, so only the parent's kill stops it.
    PictureArchive archive;
    if (!archive.open(path)) return 2;
    for (int i = 0;; ++i) {
        // The index is appended to the prefix, so every row has its own address, content hash and
        // file name, and the parent can look up a reported index directly.
        const QByteArray bytes = prefix.toUtf8() + QByteArray::number(i);
        if (!archive.record(entry(prefix + QString::number(i), bytes, "/bilder/" + bytes)))
            return 3;
        // The index is printed only after record has returned true, so each printed number is a
        // row the child saw committed. The flush pushes the line down the pipe at once instead of
        // leaving it in stdout's buffer when the kill comes.
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}

}  // namespace

// QTest runs each private slot as one test and calls init before each of them.
class TestPictureArchive : public QObject {
    Q_OBJECT
private:
    // Lives as long as the test object, so the archive path stays the same across slots and across
    // the rounds of killWhileRecording.
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath("ARCHIV.SQLITE"); }

private slots:
    // Removes the database together with its write-ahead log and shared-memory files, so no slot
    // opens rows or a log left by an earlier one.
    void init() {
        for (const char* side : {"", "-wal", "-shm"}) QFile::remove(path() + side);
    }

    // Two addresses share the content "eins", so the hash lookup has two candidates and must
    // return the first one stored.
    void findsByAddressAndByContent() {
        PictureArchive a;
        QVERIFY_OPENED(a.open(path()));
        QVERIFY(a.record(entry("http://x/1.jpg", "eins", "/b/1.jpg")));
        QVERIFY(a.record(entry("http://x/2.jpg", "zwei", "/b/2.jpg")));
        QVERIFY(a.record(entry("http://y/copy.jpg", "eins", "/b/copy.jpg",
                               QDateTime(QDate(2026, 12, 2), QTime(9, 0), Qt::UTC))));

        const auto byAddress = a.findByAddress("http://x/2.jpg");
        QVERIFY(byAddress);
        QCOMPARE(byAddress->file, QString("/b/2.jpg"));
        QCOMPARE(byAddress->hash, PictureArchive::contentHash("zwei"));
        QCOMPARE(byAddress->stored, QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC));
        // Address lookup is exact: only the case of the extension differs here, and nothing is
        // found.
        QVERIFY(!a.findByAddress("http://x/2.JPG"));
        QVERIFY(!a.findByAddress("http://x/3.jpg"));

        const auto byContent = a.findByHash(PictureArchive::contentHash("eins"));
        QVERIFY(byContent);
        QCOMPARE(byContent->address, QString("http://x/1.jpg"));  // the first one stored
        QVERIFY(!a.findByHash(PictureArchive::contentHash("drei")));

        // The same address again replaces its row.
        QVERIFY(a.record(entry("http://x/1.jpg", "neu", "/b/1(1).jpg")));
        // Still three rows: recording an existing address replaced its row instead of adding one.
        QCOMPARE(a.count(), 3);
        QCOMPARE(a.findByAddress("http://x/1.jpg")->file, QString("/b/1(1).jpg"));
        // isIntact is checked after a replacement so that the replace path is covered as well as
        // the inserts.
        QVERIFY(a.isIntact());
    }

    // A restart, a second user of the same file, and pictures that were deleted since.
    void outlivesTheRunAndTheFiles() {
        QTemporaryDir pictures;
        const QString file = pictures.filePath("bild.jpg");
        QVERIFY(writeFileBytes(file, "bytes"));
        {
            PictureArchive a;
            QVERIFY(a.open(path()));
            QVERIFY(a.record(entry("http://x/bild.jpg", "bytes", file)));
            // Both instances hold the same file open at once, and the second sees the first's row
            // without either being closed.
            PictureArchive other;  // the command-line tool beside the program
            QVERIFY(other.open(path()));
            QCOMPARE(other.findByAddress("http://x/bild.jpg")->file, file);
        }
        // The picture file is gone, yet the next open still finds the entry by address and by
        // hash. The archive's answers do not depend on the file still existing.
        QVERIFY(QFile::remove(file));
        PictureArchive again;
        QVERIFY(again.open(path()));
        const auto found = again.findByAddress("http://x/bild.jpg");
        QVERIFY(found);
        QVERIFY(again.findByHash(PictureArchive::contentHash("bytes")));
        // The skip text takes the day from the entry's stored time and names the file path
        // recorded for it.
        QCOMPARE(ArchiveSkipText(*found, ArchiveSkip::SameAddress),
                 "schon am 2026-12-01 geladen als " + file);
    }

    // The archive file itself deleted between runs, or emptied: a fresh start.
    void startsOver_data() {
        // The first row removes the file and its companions between runs; the second empties the
        // archive in place with forgetAll.
        QTest::addColumn<bool>("deleteFile");
        QTest::newRow("file deleted") << true;
        QTest::newRow("Archiv leeren") << false;
    }
    void startsOver() {
        QFETCH(bool, deleteFile);
        {
            PictureArchive a;
            QVERIFY(a.open(path()));
            // Fifty rows that all name the same file "f"; only their addresses and contents
            // differ.
            for (int i = 0; i < 50; ++i)
                QVERIFY(a.record(entry(QString("http://x/%1").arg(i), QByteArray::number(i), "f")));
            if (!deleteFile) {
                QVERIFY(a.forgetAll());
                QCOMPARE(a.count(), 0);
                QVERIFY(!a.findByAddress("http://x/1"));
            }
        }
        // The same three files init removes, so the next open finds no trace of the old archive.
        if (deleteFile)
            for (const char* side : {"", "-wal", "-shm"}) QFile::remove(path() + side);
        // In both rows the reopened archive must be empty and must still accept and find a new
        // row.
        PictureArchive a;
        QVERIFY(a.open(path()));
        QCOMPARE(a.count(), 0);
        QVERIFY(!a.findByAddress("http://x/1"));
        QVERIFY(!a.findByHash(PictureArchive::contentHash("1")));
        QVERIFY(a.record(entry("http://x/1", "1", "f")));
        QVERIFY(a.findByAddress("http://x/1"));
    }

    // A file that is no archive is kept aside and a new archive begins; a folder that is not
    // there is reported in German.
    void damagedOrMissing() {
        // 8192 bytes of one letter are not an SQLite file, yet open succeeds. The old bytes are
        // moved unchanged to the .defekt name, and an empty archive takes the original path.
        QVERIFY(writeFileBytes(path(), QByteArray(8192, 'M')));
        PictureArchive a;
        QVERIFY_OPENED(a.open(path()));
        QCOMPARE(readFileBytes(path() + ".defekt"), QByteArray(8192, 'M'));
        QCOMPARE(a.keptAside(), path() + ".defekt");
        QCOMPARE(ArchiveKeptAsideText(path(), a.keptAside()),
                 "Das Archiv „" + path() + "“ war beschädigt und liegt jetzt als „" + path() +
                     ".defekt“ daneben; ein neues Archiv wurde angelegt, bekannte Bilder "
                     "werden wieder geladen.");
        QVERIFY(a.record(entry("http://x/1", "1", "f")));
        QCOMPARE(a.count(), 1);
        // Removed here because later slots assert that no .defekt file exists, and init does not
        // delete it.
        QFile::remove(path() + ".defekt");

        PictureArchive missing;
        // The folder "fehlt" does not exist inside the temporary directory, so open fails with a
        // message beginning "Das Archiv".
        const Result<void> opened = missing.open(m_dir.filePath("fehlt/ARCHIV.SQLITE"));
        QVERIFY(!opened);
        QVERIFY2(opened.error().startsWith("Das Archiv"), qPrintable(opened.error()));
        // After a failed open, record refuses and lookups return nothing, so a caller that ignores
        // the error cannot write anywhere.
        QVERIFY(!missing.record(entry("http://x/1", "1", "f")));
        QVERIFY(!missing.findByAddress("http://x/1"));
    }

    // Another program's SQLite file is refused with a German reason before anything is
    // written: not a byte of it changes, "Archiv leeren" keeps its rows, nothing is set aside.
    void refusesForeignDatabase_data() {
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("own table of the same name") << foreignPicturesDatabase();
        QTest::newRow("our tables, another application")
            << previousArchiveSchema().mid(1) + QStringList{"PRAGMA application_id=1234567"};
        QTest::newRow("our tables and one more")
            << previousArchiveSchema() + QStringList{"CREATE TABLE notes (text TEXT)"};
        QTest::newRow("our tables, another version")
            << previousArchiveSchema() + QStringList{"PRAGMA user_version=5"};
        // A database in WAL journal mode holding unrelated tables; it must be refused like the
        // others.
        QTest::newRow("other tables in a write-ahead log") << QStringList{
            "PRAGMA journal_mode=WAL", "CREATE TABLE t (x)", "INSERT INTO t VALUES (1)"};
    }
    void refusesForeignDatabase() {
        QFETCH(QStringList, statements);
        QVERIFY(runSqlite(path(), statements));
        // The raw bytes and the table count are taken before open, so the checks below can prove
        // that neither open nor ForgetPictureArchive changed the file.
        const QByteArray before = readFileBytes(path());
        const QVariant rows = sqliteValue(path(), "SELECT count(*) FROM sqlite_master");
        PictureArchive a;
        const Result<void> opened = a.open(path());
        QVERIFY(!opened);
        QVERIFY2(
            opened.error().startsWith("Die Datei „" + path() + "“ ist kein Archiv von Krallix"),
            qPrintable(opened.error()));
        const QString refused = opened.error();
        QVERIFY(!a.record(entry("http://x/1", "1", "f")));
        // Emptying a refused file fails with exactly the reason open gave, and it deletes nothing.
        const Result<void> forgotten = ForgetPictureArchive(path());
        QVERIFY(!forgotten);
        QCOMPARE(forgotten.error(), refused);
        QCOMPARE(readFileBytes(path()), before);
        QCOMPARE(sqliteValue(path(), "SELECT count(*) FROM sqlite_master"), rows);
        QVERIFY(!QFileInfo::exists(path() + ".defekt"));
    }

    // The archive marks itself; one written before it did (the same tables and version, no
    // mark) is taken over with its rows and marked, and so is an SQLite file with nothing in it.
    void takesOverItsOwnAndEmptyFiles_data() {
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<qint64>("rows");
        // No statements are run for this row, so open must create the file itself.
        QTest::newRow("no file") << QStringList() << qint64(0);
        QTest::newRow("empty file") << QStringList{"VACUUM"} << qint64(0);
        QTest::newRow("previous version")
            << previousArchiveSchema() +
                   QStringList{
                       "INSERT INTO pictures VALUES ('http://x/alt.jpg', x'00', "
                       "'/b/alt.jpg', 1764590400)"}
            << qint64(1);
    }
    void takesOverItsOwnAndEmptyFiles() {
        QFETCH(QStringList, statements);
        QFETCH(qint64, rows);
        // runSqlite is called only when there are statements, so the "no file" row really starts
        // without a file.
        if (!statements.isEmpty()) QVERIFY(runSqlite(path(), statements));
        {
            PictureArchive a;
            QVERIFY_OPENED(a.open(path()));
            QCOMPARE(a.count(), rows);
            if (rows) QCOMPARE(a.findByAddress("http://x/alt.jpg")->file, QString("/b/alt.jpg"));
            QVERIFY(a.record(entry("http://x/neu.jpg", "neu", "/b/neu.jpg")));
            // None of these files counts as damaged, so nothing is set aside.
            QVERIFY(a.keptAside().isEmpty());
        }
        // Read after the archive is closed: the file now carries the archive's own application_id
        // mark, including the file that had none before.
        QCOMPARE(sqliteValue(path(), "PRAGMA application_id").toLongLong(),
                 PictureArchive::kApplicationId);
        PictureArchive again;
        QVERIFY_OPENED(again.open(path()));
        // The taken-over rows plus the one recorded above survive a close and a reopen.
        QCOMPARE(again.count(), rows + 1);
        QVERIFY(!QFileInfo::exists(path() + ".defekt"));
    }

    void skipText_data() {
        // Stored as an int because ArchiveSkip has no declared metatype here; the slot converts it
        // back with ArchiveSkip(why).
        QTest::addColumn<int>("why");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << int(ArchiveSkip::SameAddress)
                                 << "schon am 2026-12-01 geladen als /b/x.jpg";
        QTest::newRow("content") << int(ArchiveSkip::SameContent)
                                 << "gleicher Inhalt schon am 2026-12-01 geladen als /b/x.jpg";
    }
    void skipText() {
        QFETCH(int, why);
        QFETCH(QString, text);
        const ArchiveEntry e{
            "http://x", {}, "/b/x.jpg", QDateTime(QDate(2026, 12, 1), QTime(12, 0)).toUTC()};
        QCOMPARE(ArchiveSkipText(e, ArchiveSkip(why)), text);
    }

    // A child records rows in a loop and is killed with SIGKILL at different moments: the
    // archive stays readable and holds every row the child reported committed, and at most
    // the one in flight besides.
    void killWhileRecording() {
        qint64 reported = 0;
        qint64 inFlight = 0;
        // Minimum reported rows before each of the five kills. All rounds write to the same file,
        // so rows pile up from round to round.
        const int rows[] = {1, 5, 40, 150, 300};
        for (int round = 0; round < 5; ++round) {
            QProcess child;
            const QString prefix = QString("http://kill/%1/").arg(round);
            // Starts this test binary again; main sees the flag and runs recordUntilKilled with
            // the path and a per-round prefix.
            child.start(QCoreApplication::applicationFilePath(),
                        {"--record-until-killed", path(), prefix});
            QVERIFY(child.waitForStarted());
            QByteArray out;
            int last = -1;
            while (last + 1 < rows[round]) {
                QVERIFY2(child.waitForReadyRead(60000), "the child stopped recording");
                out += child.readAllStandardOutput();
                const QList<QByteArray> lines = out.split('\n');
                // The piece after the last newline is empty or a partial line, so the
                // second-to-last piece is the newest complete number. For example, "0\n1\n2"
                // yields 1.
                if (lines.size() >= 2) last = lines.at(lines.size() - 2).toInt();
            }
            child.kill();
            QVERIFY(child.waitForFinished(60000));
            // A kill ends the child abnormally; a normal exit would mean it stopped for another
            // reason, such as exit code 2 or 3.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            out += child.readAllStandardOutput();
            // Output that arrived between the last read and the kill is added in. Trimming drops
            // the final newline, so back() is the last index the child reported.
            const QList<QByteArray> lines = out.trimmed().split('\n');
            last = lines.back().toInt();
            // Reported rows across all rounds so far. Each round may also leave one row that was
            // committed but never printed, which inFlight counts.
            reported += last + 1;
            inFlight += 1;

            PictureArchive a;
            QVERIFY_OPENED(a.open(path()));
            QVERIFY(a.isIntact());
            // The newest reported row and the round's first row, found by hash, must both be
            // present in an archive that was reopened after the kill.
            QVERIFY(a.findByAddress(prefix + QString::number(last)));
            QVERIFY(a.findByHash(PictureArchive::contentHash((prefix + "0").toUtf8())));
            const qint64 count = a.count();
            QVERIFY2(count >= reported && count <= reported + inFlight,
                     qPrintable(QString("%1 rows, %2 reported").arg(count).arg(reported)));
        }
        // No round left the archive looking damaged, since nothing was set aside.
        QVERIFY(!QFileInfo::exists(path() + ".defekt"));
    }
};

// One QCoreApplication serves both roles, the QProcess-driven tests and the child loop.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Exactly three arguments after the program name's slot: the flag, the archive path and the
    // address prefix.
    if (argc == 4 && qstrcmp(argv[1], "--record-until-killed") == 0)
        return recordUntilKilled(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestPictureArchive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_picturearchive.moc"
