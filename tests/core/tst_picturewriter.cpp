/*
 * Tests the picture writer on real temporary folders. SavePictureNoOverwrite stores bytes under a
 * free name. PictureFile streams a picture under a temporary name and gives it its final name only
 * on commit, or leaves nothing on discard. WriteStringToFile replaces a file whole or not at all.
 * FileSizeLimit is a scoped guard that lowers the process's file-size limit so that failed writes
 * can be tested, and restores the saved limit when it goes out of scope.
 */
#include <QDirIterator>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testsupport.h"
#include "downloads/picturewriter.h"

namespace {

// Limits the size of files this process may write, for a "disk full" without a full disk.
class FileSizeLimit {
public:
    // Only the soft limit is lowered; the hard limit keeps its saved value, so the destructor may
    // raise it again. SIGXFSZ is ignored because by default it ends the process when a write
    // passes the limit; ignored, the write just fails and the writer has to report it.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = m_saved;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    // Restores the limit so later tests in the same process can write large files again.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    // Filled by getrlimit in the constructor.
    rlimit m_saved{};
};

}  // namespace

class TestPictureWriter : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the files already present, the requested name and the name expected. A
    // trailing "/" marks a folder to create instead of a file. The number goes before the last dot
    // of the file's own name: "a.b.jpg" gives "a.b(1).jpg". "first free number" shows gaps are
    // filled: with bild.jpg and bild(2).jpg present, the result is bild(1).jpg. A folder named
    // bild.jpg counts as taken, just as a file does.
    void numbering_data() {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("free") << QStringList{} << "bild.jpg"
                              << "bild.jpg";
        QTest::newRow("taken") << QStringList{"bild.jpg"} << "bild.jpg"
                               << "bild(1).jpg";
        QTest::newRow("two taken") << QStringList{"bild.jpg", "bild(1).jpg"} << "bild.jpg"
                                   << "bild(2).jpg";
        QTest::newRow("first free number") << QStringList{"bild.jpg", "bild(2).jpg"} << "bild.jpg"
                                           << "bild(1).jpg";
        QTest::newRow("no extension") << QStringList{"bild"} << "bild"
                                      << "bild(1)";
        QTest::newRow("several dots") << QStringList{"a.b.jpg"} << "a.b.jpg"
                                      << "a.b(1).jpg";
        QTest::newRow("dot in folder") << QStringList{"my.pics/bild"} << "my.pics/bild"
                                       << "my.pics/bild(1)";
        QTest::newRow("leading dot") << QStringList{".htaccess"} << ".htaccess"
                                     << "(1).htaccess";
        QTest::newRow("folder of that name") << QStringList{"bild.jpg/"} << "bild.jpg"
                                             << "bild(1).jpg";
    }
    void numbering() {
        QFETCH(QStringList, present);
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        // Made for every row so "dot in folder" has its parent; the other rows never look at it.
        QDir().mkpath(dir.filePath("my.pics"));
        for (const QString& p : present) {
            if (p.endsWith('/'))
                QVERIFY(QDir().mkpath(dir.filePath(p)));
            else
                QVERIFY(writeFileBytes(dir.filePath(p), "alt"));
        }
        // After the save, each earlier file must still hold "alt", so no taken name was
        // overwritten.
        const Result<QString> r = SavePictureNoOverwrite(dir.filePath(name), "neu");
        QVERIFY2(r.ok(), qPrintable(r.error()));
        QCOMPARE(*r, dir.filePath(stored));
        QCOMPARE(readFileBytes(*r), QByteArray("neu"));
        for (const QString& p : present)
            if (!p.endsWith('/')) QCOMPARE(readFileBytes(dir.filePath(p)), QByteArray("alt"));
    }

    void bytesAreExact() {
        QTemporaryDir dir;
        QByteArray all;
        // All 256 byte values, repeated 1000 times (256000 bytes), catch any translation or
        // truncation of the data; an empty payload must still give a file of size 0.
        for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
        const Result<QString> r = SavePictureNoOverwrite(dir.filePath("b.bin"), all.repeated(1000));
        QVERIFY(r.ok());
        QCOMPARE(readFileBytes(*r), all.repeated(1000));
        const Result<QString> empty = SavePictureNoOverwrite(dir.filePath("leer.gif"),
                                                             QByteArray());
        QVERIFY(empty.ok());
        QCOMPARE(QFileInfo(*empty).size(), 0);
    }

    // Names that something else holds without being a regular file are never written through.
    void neverWritesThroughALink() {
        QTemporaryDir dir;
        const QString victim = dir.filePath("victim.txt");
        QVERIFY(writeFileBytes(victim, "keep"));
        // bild.jpg links to a real file and bild(1).jpg is a dangling link; both count as taken,
        // so the picture lands in bild(2).jpg. The victim keeps "keep", and "nowhere" must not
        // exist, because writing through the dangling link would create it.
        QVERIFY(QFile::link(victim, dir.filePath("bild.jpg")));
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("bild(1).jpg")));  // dangling
        const Result<QString> r = SavePictureNoOverwrite(dir.filePath("bild.jpg"), "neu");
        QVERIFY(r.ok());
        QCOMPARE(*r, dir.filePath("bild(2).jpg"));
        QCOMPARE(readFileBytes(victim), QByteArray("keep"));
        QVERIFY(!QFileInfo::exists(dir.filePath("nowhere")));
    }

    // The subfolders of a picture's name are made below the folder it was started in and
    // never entered through a link, not even one that appears after the start: the picture
    // is refused with a reason, nothing lands where the link points, and nothing is left.
    void subfolderLinkIsRefused_data() {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed temporary file") << true;
        QTest::newRow("hidden temporary name") << false;
    }
    void subfolderLinkIsRefused() {
        QFETCH(bool, unnamed);
        QTemporaryDir dir;
        const QString folder = dir.filePath("ablage");
        const QString outside = dir.filePath("draussen");
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(folder + "/a"));
        const auto entries = [&folder] {
            QStringList all;
            QDirIterator it(folder,
                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) all << QDir(folder).relativeFilePath(it.next());
            all.sort();
            return all;
        };
        // The rows run the same check once for each way of holding the temporary file; the scope
        // guard sets the flag back to true even when a QVERIFY returns early.
        PictureFile::setUnnamedFilesAllowed(unnamed);
        const auto restore = qScopeGuard([] { PictureFile::setUnnamedFilesAllowed(true); });
        PictureFile refused;
        // The data is written before the link exists, so only commit can catch the link.
        QVERIFY(refused.open(folder + "/bild.jpg") && refused.write("eins"));
        QVERIFY(QFile::link(outside, folder + "/a/b"));
        // The target is relative to the folder the picture was opened in: "a/c/d/bild.jpg" below
        // gives folder + "/a/c/d/bild.jpg".
        refused.setTarget("a/b/bild.jpg");
        const Result<QString> r = refused.commit();
        QVERIFY(!r.ok());
        QVERIFY2(r.error().contains("Verweis") &&
                     r.error().contains(QDir::toNativeSeparators(folder + "/a/b/")),
                 qPrintable(r.error()));
        QVERIFY(QDir(outside).isEmpty());
        // Only the two entries made by the test remain: no temporary file, no picture and no
        // half-made folder.
        QCOMPARE(entries(), (QStringList{"a", "a/b"}));
        // Beside it, subfolders that are folders are made and entered.
        PictureFile stored;
        QVERIFY(stored.open(folder + "/bild.jpg") && stored.write("zwei"));
        stored.setTarget("a/c/d/bild.jpg");
        const Result<QString> s = stored.commit();
        QVERIFY2(s.ok(), qPrintable(s.error()));
        QCOMPARE(*s, folder + "/a/c/d/bild.jpg");
        QCOMPARE(readFileBytes(*s), QByteArray("zwei"));
        QCOMPARE(entries(), (QStringList{"a", "a/b", "a/c", "a/c/d", "a/c/d/bild.jpg"}));
        QVERIFY(QDir(outside).isEmpty());
    }

    // A streamed picture gets its name only when complete: meanwhile nothing in the folder
    // carries a picture's name, a name taken meanwhile is skipped, the finished file has the
    // usual permissions, and a picture never committed leaves nothing.
    void streamedPicture() {
        QTemporaryDir dir;
        PictureFile picture;
        QVERIFY(picture.open(dir.filePath("bild.jpg")));
        QVERIFY(picture.write("teil 1, "));
        // While streaming, no regular, non-hidden file is visible in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        QVERIFY(writeFileBytes(dir.filePath("bild.jpg"), "fremd"));  // taken meanwhile
        QVERIFY(picture.write("teil 2"));
        const Result<QString> r = picture.commit();
        QVERIFY2(r.ok(), qPrintable(r.error()));
        QCOMPARE(*r, dir.filePath("bild(1).jpg"));
        QCOMPARE(readFileBytes(*r), QByteArray("teil 1, teil 2"));
        QCOMPARE(readFileBytes(dir.filePath("bild.jpg")), QByteArray("fremd"));
        // The umask can only be read by setting it, so it is set and at once put back. With a mask
        // of 022 the expected mode is 0666 & ~022 = 0644.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(*r).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777u, 0666u & ~mask);

        // One picture is discarded explicitly and the other simply destroyed without commit; both
        // must leave nothing, hidden temporary files included.
        for (const bool discard : {true, false}) {
            PictureFile unfinished;
            QVERIFY(unfinished.open(dir.filePath("halb.jpg")));
            QVERIFY(unfinished.write(QByteArray(100000, 'x')));
            if (discard) unfinished.discard();
        }
        QCOMPARE(entriesIn(dir.path()),
                 (QStringList{"bild(1).jpg", "bild.jpg"}));  // hidden ones too
    }

    void failuresLeaveNothing_data() {
        QTest::addColumn<QString>("folder");
        // In the first row the parent folder is missing; in the second the "folder" is the regular
        // file written below.
        QTest::newRow("missing folder") << "fehlt/";
        QTest::newRow("file as folder") << "datei/";
    }
    void failuresLeaveNothing() {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        QVERIFY(writeFileBytes(dir.filePath("datei"), "x"));
        const Result<QString> r = SavePictureNoOverwrite(dir.filePath(folder + "bild.jpg"), "neu");
        QVERIFY(!r.ok());
        QVERIFY(!r.error().isEmpty());
        QCOMPARE(readFileBytes(dir.filePath("datei")), QByteArray("x"));
    }

    void fullDiskLeavesNoPartialPicture() {
        QTemporaryDir dir;
        const Result<QString> r = [&dir] {
            // The limit is 4096 bytes for a 100000-byte picture; it is lifted when the lambda
            // returns, before any assertion runs.
            FileSizeLimit limit(4096);
            return SavePictureNoOverwrite(dir.filePath("gross.jpg"), QByteArray(100000, 'x'));
        }();
        QVERIFY(!r.ok());
        QCOMPARE(r.error(), QStringLiteral("Die Datei ist zu groß"));
        QVERIFY(!QFileInfo::exists(dir.filePath("gross.jpg")));
    }

    void noPermission() {
        // Root ignores folder permissions, so the save would succeed and the test would mean
        // nothing.
        if (geteuid() == 0) QSKIP("root may write anywhere");
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("zu"));
        // Read and enter only, with no write permission, so no file can be created inside.
        QFile(dir.filePath("zu")).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const Result<QString> r = SavePictureNoOverwrite(dir.filePath("zu/bild.jpg"), "x");
        QVERIFY(!r.ok());
        QCOMPARE(r.error(), QStringLiteral("Zugriff verweigert"));
    }

    void writeStringReplacesAtomically() {
        QTemporaryDir dir;
        const QString path = dir.filePath("debug.htm");
        QVERIFY(WriteStringToFile(path, "eins").ok());
        QFile(path).setPermissions(QFileDevice::ReadOwner);  // a read-only copy is replaced too
        QVERIFY(WriteStringToFile(path, "zwei").ok());
        QCOMPARE(readFileBytes(path), QByteArray("zwei"));
        QVERIFY(WriteStringToFile(path, QByteArray()).ok());
        QCOMPARE(QFileInfo(path).size(), 0);
        QVERIFY(WriteStringToFile(path, "drei").ok());
        {
            // The write passes the limit and fails; afterwards the old content "drei" must still
            // be there and no hidden temporary file may be left in the folder.
            FileSizeLimit limit(4096);
            const Result<void> r = WriteStringToFile(path, QByteArray(100000, 'x'));
            QVERIFY(!r.ok());
        }
        QCOMPARE(readFileBytes(path), QByteArray("drei"));  // the earlier file stays whole
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"debug.htm"});
        // A missing parent folder is reported as a failure, not created.
        QVERIFY(!WriteStringToFile(dir.filePath("fehlt/debug.htm"), "x").ok());
    }
};

QTEST_GUILESS_MAIN(TestPictureWriter)
#include "tst_picturewriter.moc"
