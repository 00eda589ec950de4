/*
 * Tests for reading and writing the download list file in the program data folder and for removing
 * and clearing entries. Loading appends the file's non-blank lines to the session's list, and
 * saving writes CRLF-terminated lines back. Page details of entries go into a separate side file.
 * A file that cannot be read is renamed aside with a ".defekt" suffix and reported, and a save
 * that fails leaves the earlier file whole. POSIX calls (geteuid, setrlimit, signal) provoke
 * permission and file-size errors, and the permission tests are skipped for root, who ignores
 * permissions.
 */
#include <QItemSelectionModel>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "util/fileutil.h"
#include "downloads/urllistfile.h"
#include "session/urlliste.h"
#include "session/session.h"
#include "support/testsupport.h"

// Needed so that std::vector<int> can serve as a QTest data column.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

QStringList entriesOf(const UrlListe& list) { return list.toStringList(); }

}  // namespace

class TestDownloadList : public SessionTestCase {
    Q_OBJECT

    QString listPath() const { return env->dataFolder() + QStringLiteral("LINKS.CSV"); }

private slots:
    void init() { makeFixture(); }
    void cleanup() { dropFixture(); }

    void pathIsInProgramDataFolder() { QCOMPARE(UrlListFilePath(), listPath()); }

    // A missing file is no error: the list stays empty, the only log line is the command itself,
    // and loading must not create the file.
    void missingFileLeavesListEmpty() {
        LoadUrlList(*session);
        QVERIFY(session->urls().isEmpty());
        QVERIFY(rui->messages.isEmpty());
        QCOMPARE(session->log().count(), 1);
        QCOMPARE(session->log().text(0), QStringLiteral("Kommando: LoadUrlList"));
        QVERIFY(!QFile::exists(listPath()));
    }

    // Only spaces are trimmed, so tabs stay. Blank and space-only lines are dropped, and
    // duplicates are kept. A file whose bytes are not valid UTF-8 is read as Latin-1.
    void loadReadsLines_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("spaces and blank line")
            << QByteArray("  server/a.gif  \r\n\r\nserver/b.gif\r\n")
            << QStringList{"server/a.gif", "server/b.gif"};
        QTest::newRow("LF only, no final line end")
            << QByteArray("a\nb\n\n   \nc") << QStringList{"a", "b", "c"};
        QTest::newRow("duplicates kept") << QByteArray("x\r\nx\r\n") << QStringList{"x", "x"};
        QTest::newRow("only spaces are stripped")
            << QByteArray("\tx \r\n y\t\r\n") << QStringList{"\tx", "y\t"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("UTF-8") << QByteArray("http://h/caf\xC3\xA9.jpg\r\n")
                               << QStringList{QString::fromUtf8("http://h/caf\xC3\xA9.jpg")};
        QTest::newRow("Latin-1") << QByteArray("http://h/caf\xE9.jpg\r\nok\r\n")
                                 << QStringList{QString::fromLatin1("http://h/caf\xE9.jpg"), "ok"};
    }
    void loadReadsLines() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, expected);
        QVERIFY(writeFileBytes(listPath(), file));
        LoadUrlList(*session);
        QCOMPARE(entriesOf(session->urls()), expected);
        QVERIFY(rui->messages.isEmpty());
    }

    void loadAppendsToEntriesAlreadyListed() {
        session->urls().append("first");
        QVERIFY(writeFileBytes(listPath(), "second\r\nfirst\r\n"));
        LoadUrlList(*session);
        // Loading appends to what the list already holds instead of replacing it, and the
        // duplicate "first" stays.
        QCOMPARE(entriesOf(session->urls()), (QStringList{"first", "second", "first"}));
    }

    void saveWritesCrlfLines_data() {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("three") << QStringList{"server/a.gif", "server/b.gif", "server/a.gif"}
                               << QByteArray("server/a.gif\r\nserver/b.gif\r\nserver/a.gif\r\n");
        // An empty list still writes the file, with 0 bytes, rather than deleting it.
        QTest::newRow("empty list, 0 bytes") << QStringList{} << QByteArray();
        QTest::newRow("non-ASCII as UTF-8")
            << QStringList{QString::fromUtf8("http://h/\xE5\x9B\xBE.png")}
            << QByteArray("http://h/\xE5\x9B\xBE.png\r\n");
    }
    void saveWritesCrlfLines() {
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, bytes);
        // A longer earlier file must be replaced entirely.
        QVERIFY(writeFileBytes(listPath(), QByteArray(5000, 'z')));
        session->urls().assign(entries);
        QVERIFY(SaveUrlList(*session));
        QVERIFY(QFileInfo(listPath()).isFile());
        QCOMPARE(readFileBytes(listPath()), bytes);
        // The save command is logged as the last line of the session log.
        QCOMPARE(session->log().text(session->log().count() - 1),
                 QStringLiteral("Kommando: SaveUrlList"));
        QVERIFY(rui->messages.isEmpty());
        // Only the list file is left in the folder, so no temporary or backup file remains after a
        // successful save.
        QCOMPARE(entriesIn(env->dataFolder()), QStringList{"LINKS.CSV"});
    }

    // What was read comes back byte for byte, whatever the file's 8-bit encoding.
    void fileSurvivesLoadAndSave_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("ASCII") << QByteArray("http://a/1.jpg\r\nhttp://a/2.jpg\r\n");
        QTest::newRow("UTF-8") << QByteArray(
            "http://a/\xC3\xA9.jpg\r\nhttp://a/\xE2\x82\xAC.gif\r\n");
        QTest::newRow("Latin-1") << QByteArray("http://a/\xE9.jpg\r\nhttp://a/\xC3\xA9.jpg\r\n");
        // The explicit length 10 is needed because the data holds a NUL byte, and the constructor
        // without a length stops at the first NUL.
        QTest::newRow("stray bytes") << QByteArray("\x80\x81\xFF\r\nx\x00y\r\n", 10);
    }
    void fileSurvivesLoadAndSave() {
        QFETCH(QByteArray, file);
        QVERIFY(writeFileBytes(listPath(), file));
        LoadUrlList(*session);
        QVERIFY(SaveUrlList(*session));
        QCOMPARE(readFileBytes(listPath()), file);
    }

    // An entry keeps its text across save and load, also after the list was edited so that
    // a file first read as Latin-1 would now look like UTF-8.
    void entriesSurviveSaveAndLoad_data() {
        QTest::addColumn<QByteArray>("startFile");
        QTest::addColumn<QStringList>("entries");
        const QString mojibake = QString::fromLatin1("http://a/\xC3\xA9.jpg");  // "Ã©"
        QTest::newRow("new file, Latin-1 texts") << QByteArray() << QStringList{mojibake, "b"};
        QTest::newRow("new file, wide texts")
            << QByteArray() << QStringList{QString::fromUtf8("\xE5\x9B\xBE"), mojibake};
        // The only entry left would look like UTF-8 although the file was Latin-1, so the saved
        // encoding must still load it back as the same text.
        QTest::newRow("Latin-1 file, only UTF-8-looking entry left")
            << QByteArray("\xE9\r\n") << QStringList{mojibake};
        QTest::newRow("Latin-1 file, wide entry added")
            << QByteArray("\xE9\r\n")
            << QStringList{QString::fromLatin1("\xE9"), QString::fromUtf8("\xE5\x9B\xBE")};
    }
    void entriesSurviveSaveAndLoad() {
        QFETCH(QByteArray, startFile);
        QFETCH(QStringList, entries);
        QVERIFY(writeFileBytes(listPath(), startFile));
        LoadUrlList(*session);
        session->urls().assign(entries);
        QVERIFY(SaveUrlList(*session));
        session->urls().clear();
        // The list is cleared first so that the reload does not append to the entries still there.
        LoadUrlList(*session);
        QCOMPARE(entriesOf(session->urls()), entries);
    }

    // A list read back at start knows its entries' pages again: their address (never a
    // login), title, the entry's place there and its Referer policy; entries without a page,
    // or changed in the list file meanwhile, have none.
    void pagesSurviveSaveAndLoad() {
        UrlListe& urls = session->urls();
        urls.append("http://h/ohne.jpg");
        // The page address carries a user name and password, and the title holds a tab and a line
        // break. The final true is what pageOutsideAt reports later.
        urls.setPageOfAppends(WebAddress("http://name:geheim@h/g/seite.htm"), "Urlaub\tam\nMeer",
                              true);
        // Only entries added after the page is set get it, so the first entry has none.
        urls.appendIfNew("http://h/g/1.jpg");
        // The policy applies to later appends only, so entry 1 keeps Default and entry 2 gets
        // NoReferrer.
        urls.setPolicyOfAppends(ReferrerPolicy::NoReferrer);
        urls.appendIfNew("http://h/g/2.jpg");
        urls.setPageOfAppends(QString());
        QVERIFY(SaveUrlList(*session));
        // The password from the page address must never reach the page file.
        QVERIFY(!readFileBytes(env->dataFolder() + "LINKS-SEITEN.TXT").contains("geheim"));
        urls.clear();
        LoadUrlList(*session);
        QCOMPARE(urls.toStringList(),
                 (QStringList{"http://h/ohne.jpg", "http://h/g/1.jpg", "http://h/g/2.jpg"}));
        QCOMPARE(urls.pageAt(0), QString());
        for (int i : {1, 2}) {
            QCOMPARE(urls.pageAt(i), QStringLiteral("http://h/g/seite.htm"));
            QCOMPARE(urls.pageTitleAt(i), QStringLiteral("Urlaub am Meer"));
            // Numbers on the page count appends since the page was set, starting at 1.
            QCOMPARE(urls.numberOnPageAt(i), quint32(i));
            QVERIFY(urls.pageOutsideAt(i));
        }
        QCOMPARE(urls.policyAt(1), ReferrerPolicy::Default);
        QCOMPARE(urls.policyAt(2), ReferrerPolicy::NoReferrer);

        // Damaged lines and entries edited in the list file are passed over.
        QByteArray pages = readFileBytes(env->dataFolder() + "LINKS-SEITEN.TXT");
        // A word in place of the number makes this line damaged, so entry 2 loses its page.
        pages.replace("http://h/g/2.jpg\t2\t", "http://h/g/2.jpg\tzwei\t");
        QVERIFY(writeFileBytes(env->dataFolder() + "LINKS-SEITEN.TXT", pages));
        // Entry 1 is edited in the list file, so its page line no longer matches and is ignored.
        QVERIFY(writeFileBytes(listPath(), "http://h/g/1.jpg?neu\r\nhttp://h/g/2.jpg\r\n"));
        urls.clear();
        LoadUrlList(*session);
        QCOMPARE(urls.pageAt(0), QString());
        QCOMPARE(urls.pageAt(1), QString());
        // No entry with a page: the file goes.
        urls.clear();
        urls.append("http://h/x.jpg");
        QVERIFY(SaveUrlList(*session));
        QVERIFY(!QFileInfo::exists(env->dataFolder() + "LINKS-SEITEN.TXT"));
    }

    void unreadableFileIsKeptAside() {
        // A folder in place of the file cannot be read, also not by root.
        QVERIFY(QDir().mkpath(listPath() + "/inhalt"));
        // The plain ".defekt" name is already taken, so the unreadable folder must be moved to
        // ".defekt-2", and the older copy must stay untouched.
        QVERIFY(writeFileBytes(listPath() + ".defekt", "earlier kept copy\r\n"));
        LoadUrlList(*session);
        QVERIFY(session->urls().isEmpty());
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Critical);
        const QString msg = rui->messages[0].text;
        QVERIFY2(msg.contains("konnte nicht gelesen werden"), qPrintable(msg));
        QVERIFY2(msg.contains("'LINKS.CSV.defekt-2'"), qPrintable(msg));
        QVERIFY(QFileInfo(listPath() + ".defekt-2/inhalt").isDir());
        QCOMPARE(readFileBytes(listPath() + ".defekt"), QByteArray("earlier kept copy\r\n"));

        // Once the unreadable file is out of the way, saving writes a fresh file without another
        // message.
        session->urls().append("new");
        QVERIFY(SaveUrlList(*session));
        QCOMPARE(readFileBytes(listPath()), QByteArray("new\r\n"));
        QCOMPARE(rui->messages.size(), 1);
    }

    void readErrorKeepsWhatWasRead() {
        // Reading /proc/self/mem from its start fails with an input/output error.
        QVERIFY(QFile::link("/proc/self/mem", listPath()));
        LoadUrlList(*session);
        QCOMPARE(rui->messages.size(), 1);
        QVERIFY(rui->messages[0].text.contains("'LINKS.CSV.defekt'"));
        // The symlink itself is moved aside, not the file it points to.
        QVERIFY(QFileInfo(listPath() + ".defekt").isSymLink());
        QVERIFY(!QFileInfo(listPath()).exists());
    }

    void unreadableFileWithoutPermission() {
        if (geteuid() == 0) QSKIP("root reads every file");
        QVERIFY(writeFileBytes(listPath(), "a\r\n"));
        QVERIFY(QFile::setPermissions(listPath(), QFileDevice::Permissions()));
        LoadUrlList(*session);
        QCOMPARE(rui->messages.size(), 1);
        QVERIFY(rui->messages[0].text.contains("Zugriff verweigert"));
        // The moved copy keeps its empty permissions, so read rights are given back before its
        // bytes are checked.
        QVERIFY(QFile::setPermissions(listPath() + ".defekt",
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readFileBytes(listPath() + ".defekt"), QByteArray("a\r\n"));
    }

    // The folder is read-only, so the unreadable file cannot be moved aside. Loading warns that it
    // will not be overwritten at exit, and saving then refuses with a second message.
    void unreadableFileInReadOnlyFolderIsLeftAlone() {
        if (geteuid() == 0) QSKIP("root reads and renames every file");
        const QString folder = env->dataFolder();
        QVERIFY(writeFileBytes(listPath(), "a\r\n"));
        QVERIFY(QFile::setPermissions(listPath(), QFileDevice::Permissions()));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        LoadUrlList(*session);
        session->urls().append("new");
        const bool saved = SaveUrlList(*session);
        // Rights are restored before the checks so the fixture can be removed even when a check
        // fails.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(listPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(!saved);
        QCOMPARE(rui->messages.size(), 2);
        QVERIFY2(rui->messages[0].text.contains("beim Beenden nicht überschrieben"),
                 qPrintable(rui->messages[0].text));
        QVERIFY2(
            rui->messages[1].text.startsWith("Die Download-Liste wurde nicht gespeichert, damit"),
            qPrintable(rui->messages[1].text));
        QCOMPARE(readFileBytes(listPath()), QByteArray("a\r\n"));
        QCOMPARE(entriesIn(folder), QStringList{"LINKS.CSV"});
    }

    // A file that can be neither read nor moved aside must not be replaced.
    void unmovableUnreadableFileIsNotReplaced() {
        // Here UrlListFile is used directly, without a session. It must report the failed read,
        // name no kept copy, mark the file as protected and then refuse to save over it.
        UrlListFile file(QStringLiteral("/proc/self/mem"));
        UrlListe list;
        const UrlListFile::LoadReport loaded = file.load(list);
        QVERIFY(!loaded.read.ok());
        QVERIFY(loaded.keptAs.isEmpty());
        QVERIFY(file.protectsUnreadableFile());
        list.append("x");
        const Result<int> saved = file.save(list);
        QVERIFY(!saved.ok());
        QVERIFY(!saved.error().isEmpty());
    }

    // Each way of breaking the folder must yield its own reason text after the common first
    // sentence.
    void saveFailureIsReported_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "missing"
                                        << "Datei oder Ordner nicht gefunden";
        QTest::newRow("file instead of folder") << "file"
                                                << "Ein Teil des Pfades ist kein Ordner";
        QTest::newRow("read-only folder") << "readonly"
                                          << "Zugriff verweigert";
    }
    void saveFailureIsReported() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        const QString folder = env->path("elsewhere");
        if (how == "missing") {
            // The override points the data folder at a path that does not exist yet.
            setProgramDataFolderOverride(folder);
        } else if (how == "file") {
            QVERIFY(writeFileBytes(folder, "not a folder"));
            setProgramDataFolderOverride(folder);
        } else {
            if (geteuid() == 0) QSKIP("root writes into read-only folders");
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeFileBytes(folder + "/LINKS.CSV", "old\r\n"));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            setProgramDataFolderOverride(folder);
        }
        session->urls().append("a");
        QVERIFY(!SaveUrlList(*session));
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Critical);
        const QString msg = rui->messages[0].text;
        QVERIFY2(msg.startsWith("Die Download-Liste konnte nicht gespeichert werden."),
                 qPrintable(msg));
        QVERIFY2(msg.contains(reason), qPrintable(msg));
        // The write permission is restored first, then the old file must still hold its earlier
        // contents.
        if (how == "readonly") {
            QFile::setPermissions(
                folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QCOMPARE(readFileBytes(folder + "/LINKS.CSV"), QByteArray("old\r\n"));
        }
    }

    // A disk that fills up while writing leaves the earlier file whole and no stray file.
    void fullDiskKeepsEarlierFile() {
        const QByteArray earlier("earlier\r\n");
        QVERIFY(writeFileBytes(listPath(), earlier));
        QStringList many;
        // Each line takes about 30 bytes with CRLF, so 2000 entries come to about 60 000 bytes,
        // well past the 8192-byte limit below.
        for (int i = 0; i < 2000; ++i) many << QStringLiteral("http://server/picture%1.jpg").arg(i);
        session->urls().assign(many);

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 8192;
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process unless ignored.
        // Ignored, the write fails with a file-too-large error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved = SaveUrlList(*session);
        // The limit and signal handler are restored before any check, so a failure cannot leave
        // them set for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QCOMPARE(rui->messages.size(), 1);
        QVERIFY2(rui->messages[0].text.contains("Die Datei ist zu groß"),
                 qPrintable(rui->messages[0].text));
        QCOMPARE(readFileBytes(listPath()), earlier);
        // No partly written or temporary file may remain beside the earlier list.
        QCOMPARE(entriesIn(env->dataFolder()), QStringList{"LINKS.CSV"});
    }

    // Indices may come in any order. Repeats remove a row once, and indices outside 0..3 are
    // ignored, so {3, 3, -1, 4, 99} removes only "d".
    void removeMarkedRows_data() {
        QTest::addColumn<std::vector<int>>("marked");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("first and third") << std::vector<int>{0, 2} << QStringList{"b", "d"};
        QTest::newRow("nothing") << std::vector<int>{} << QStringList{"a", "b", "c", "d"};
        QTest::newRow("all, any order") << std::vector<int>{3, 1, 0, 2} << QStringList{};
        QTest::newRow("repeats and out of range")
            << std::vector<int>{3, 3, -1, 4, 99} << QStringList{"a", "b", "c"};
    }
    void removeMarkedRows() {
        QFETCH(std::vector<int>, marked);
        QFETCH(QStringList, left);
        UrlListe list;
        list.assign({"a", "b", "c", "d"});
        RemoveSelectedUrls(list, marked);
        QCOMPARE(entriesOf(list), left);
    }

    // Only the selected rows 0 and 2 go, although row 2 has the same text as row 0. The selection
    // is empty afterwards, so a second call changes nothing, and removal writes no log line.
    void removeRowsMarkedInView() {
        session->urls().assign({"a", "b", "a", "d"});
        QItemSelectionModel selection(&session->urls());
        selection.select(session->urls().index(0), QItemSelectionModel::Select);
        selection.select(session->urls().index(2), QItemSelectionModel::Select);
        RemoveSelectedUrls(*session, selection);
        QCOMPARE(entriesOf(session->urls()), (QStringList{"b", "d"}));
        QVERIFY(!selection.hasSelection());
        QVERIFY(session->urls().contains("b") && !session->urls().contains("a"));
        RemoveSelectedUrls(*session, selection);  // nothing marked now
        QCOMPARE(entriesOf(session->urls()), (QStringList{"b", "d"}));
        QVERIFY(rui->messages.isEmpty());
        QCOMPARE(session->log().count(), 0);
    }

    void clearEmptiesListButNotFile() {
        // On an empty list clearing does nothing and shows no message.
        ClearUrlList(*session);  // empty list: nothing happens
        QVERIFY(session->urls().isEmpty());
        QVERIFY(writeFileBytes(listPath(), "a\r\nb\r\n"));
        LoadUrlList(*session);
        QCOMPARE(session->urls().count(), 2);
        ClearUrlList(*session);
        QVERIFY(session->urls().isEmpty());
        // Clearing empties only the list in memory. The file keeps its lines until the next save,
        // which then writes 0 bytes.
        QCOMPARE(readFileBytes(listPath()), QByteArray("a\r\nb\r\n"));
        QVERIFY(SaveUrlList(*session));
        QCOMPARE(QFileInfo(listPath()).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadList)
#include "tst_downloadlist.moc"
