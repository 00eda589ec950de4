/*
 * Checks how help pages are found and opened. FindHelpFile picks one page from a given file and a
 * list of folders, HelpFolders supplies the search order, and ShowOnlineHelp opens the chosen page
 * through the shell-open handler. Each test replaces that handler so it only records the target
 * and show mode, and the test then reads the recorded calls and the fixture's messages. The pages
 * shipped in the help source folder are checked too: their links, their charset, and that each
 * command is covered. init must run before each test and cleanup after it, because init points
 * XDG_DATA_DIRS at the fixture's own folder and cleanup restores the saved value.
 */
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include "util/fileutil.h"
#include "info/help.h"
#include "info/weblinks.h"
#include "settings/appsettings.h"
#include "support/testsupport.h"

namespace {
// One recorded call to the shell-open handler, holding the target and show mode it was given.
struct Opened {
    QString target;
    int showMode;
};

// The parent folders are made first, so one call can create a file several levels below the home.
// A failing QVERIFY here returns from touch only, so the calling test goes on but is already
// marked as failed.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVERIFY(writeFileBytes(path, "<html></html>"));
}
}  // namespace

// Each test starts from a fresh fixture. The list of opened targets fills up during a test, and
// tests compare its size against exact counts.
class TestHelp : public SessionTestCase {
    Q_OBJECT
    QList<Opened> opened;
    // Holds the caller's XDG_DATA_DIRS so that cleanup can put it back after each test.
    QByteArray savedDataDirs;

private slots:
    // makeFixture must come first because env is used below. The handler returns an empty Result,
    // which ShowOnlineHelp takes as a successful opening.
    void init() {
        makeFixture();
        opened.clear();
        setShellOpenHandler([this](const QString& t, int m) {
            opened.append({t, m});
            return Result<void>();
        });
        // Only our own data folders count, not an installed copy on this machine.
        savedDataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", env->path("systemdata").toUtf8());
    }
    // Undoes init in reverse order. Resetting the handler to nullptr keeps a lambda that captures
    // this from outliving the test object.
    void cleanup() {
        qputenv("XDG_DATA_DIRS", savedDataDirs);
        setShellOpenHandler(nullptr);
        dropFixture();
    }

    // In "folder named hilfe.htm", creating prog/hilfe.htm/x turns hilfe.htm into a folder, so the
    // lookup must skip it and return prog/index.htm.
    void lookupOrder_data() {
        QTest::addColumn<QStringList>("present");  // files to create, relative to the home
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");  // relative; empty: nothing found
        QTest::newRow("hilfe before index") << QStringList{"prog/hilfe.htm", "prog/index.htm"} << ""
                                            << "prog/hilfe.htm";
        QTest::newRow("index alone") << QStringList{"prog/index.htm"} << ""
                                     << "prog/index.htm";
        QTest::newRow("none") << QStringList{} << ""
                              << "";
        QTest::newRow("folder named hilfe.htm")
            << QStringList{"prog/hilfe.htm/x", "prog/index.htm"} << ""
            << "prog/index.htm";
        QTest::newRow("existing given file first")
            << QStringList{"prog/hilfe.htm", "own/seite.htm"} << "own/seite.htm"
            << "own/seite.htm";
        QTest::newRow("missing given file") << QStringList{"prog/hilfe.htm"} << "own/fehlt.htm"
                                            << "prog/hilfe.htm";
        QTest::newRow("program folder before installed pages")
            << QStringList{"prog/index.htm", "inst/hilfe.htm"} << ""
            << "prog/index.htm";
        QTest::newRow("installed pages") << QStringList{"inst/index.htm"} << ""
                                         << "inst/index.htm";
    }
    // All paths are relative to the fixture home. An empty given name is passed as a null QString,
    // and the result is compared after cleanPath, so a result with doubled slashes still matches.
    void lookupOrder() {
        QFETCH(QStringList, present);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        for (const QString& f : present) touch(env->path(f));
        // prog comes before inst here, so the row "program folder before installed pages" finds
        // prog/index.htm even though inst holds hilfe.htm.
        const QStringList folders{env->path("prog"), env->path("inst")};
        const QString found = FindHelpFile(given.isEmpty() ? QString() : env->path(given), folders);
        QCOMPARE(QDir::cleanPath(found), expected.isEmpty() ? QString() : env->path(expected));
    }

    // The first four folders are fixed: the program folder, ../share/krallix/help beside it, the
    // user's data folder, and the folder that init put into XDG_DATA_DIRS. Further entries are
    // allowed after these.
    void helpFoldersInOrder() {
        const QStringList folders = HelpFolders();
        QVERIFY(folders.size() >= 4);
        QCOMPARE(folders[0], AppPathSlash());
        QCOMPARE(QDir::cleanPath(folders[1]),
                 QDir::cleanPath(AppPathSlash() + "../share/krallix/help"));
        QCOMPARE(QDir::cleanPath(folders[2]), env->home() + "/.local/share/krallix/help");
        QCOMPARE(QDir::cleanPath(folders[3]), env->path("systemdata/krallix/help"));
    }

    // A page in the program folder would come first and hide the installed one, so its absence is
    // a precondition of this test.
    void showOnlineHelpOpensTheInstalledPage() {
        QVERIFY2(!QFile::exists(AppPathSlash() + "hilfe.htm") &&
                     !QFile::exists(AppPathSlash() + "index.htm"),
                 "the test program's folder must hold no help pages");
        const QString installed = env->home() + "/.local/share/krallix/help/index.htm";
        touch(installed);
        QString helpFile;
        ShowOnlineHelp(helpFile, false);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QDir::cleanPath(opened[0].target), installed);
        QCOMPARE(opened[0].showMode, 1);  // a normal window
        QCOMPARE(helpFile, opened[0].target);
        QVERIFY(rui->messages.isEmpty());

        // Another user's data folder (XDG_DATA_DIRS) counts too; with the notice asked for,
        // the notice follows the opening.
        QFile::remove(installed);
        touch(env->path("systemdata/krallix/help/hilfe.htm"));
        opened.clear();
        rui->onMessage = [this](const QString&) { QCOMPARE(opened.size(), 1); };
        helpFile.clear();
        ShowOnlineHelp(helpFile, true);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QDir::cleanPath(opened[0].target), env->path("systemdata/krallix/help/hilfe.htm"));
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text,
                 QStringLiteral("HTML-Hilfetext wurde an den Standard-Browser geschickt ..."));
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Information);
    }

    // Even when no page is found, helpFile is set to index.htm in the program folder and nothing
    // is opened. The only outcome is one information message.
    void showOnlineHelpWithoutPages() {
        QString helpFile;
        ShowOnlineHelp(helpFile, true);
        QVERIFY(opened.isEmpty());
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text,
                 QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ..."));
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Information);
        QCOMPARE(helpFile, AppPathSlash() + "index.htm");
    }

    // A help page that cannot reach a browser (as root, browsers refuse to start; or the
    // opener is missing) is not left unsaid: a box names the reason and where the page lies,
    // in place of the notice.
    void helpThatCannotOpenSaysWhy_data() {
        QTest::addColumn<bool>("asRoot");
        QTest::addColumn<QString>("reason");
        QTest::newRow("as root") << true
                                 << "Krallix läuft mit den Rechten des Administrators (root); so "
                                    "startet kein Browser.";
        QTest::newRow("opener fails") << false << "Das Programm xdg-open ließ sich nicht starten.";
    }
    // The handler captures the row's values by reference. In the "as root" row it calls the real
    // DesktopOpen, and the expected box then carries the root reason. The box is Critical, not
    // Information, and shows the page path with native separators.
    void helpThatCannotOpenSaysWhy() {
        QFETCH(bool, asRoot);
        QFETCH(QString, reason);
        const QString installed = env->home() + "/.local/share/krallix/help/hilfe.htm";
        touch(installed);
        setShellOpenHandler([&](const QString& target, int) -> Result<void> {
            opened.append({target, 0});
            // As root the desktop's own opener must start nothing for a page.
            if (asRoot) return DesktopOpen(target, 0);
            return Failure{reason};
        });
        QString helpFile;
        ShowOnlineHelp(helpFile, true);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QDir::cleanPath(helpFile), installed);
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text,
                 "Die Hilfe konnte nicht im Browser geöffnet werden: " + reason +
                     "\n\nDie Hilfe liegt hier:\n" + QDir::toNativeSeparators(helpFile) +
                     "\n\nÖffnen Sie diese Datei als normaler Benutzer in einem Browser.");
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Critical);
    }

    // The build must place hilfe.htm in the program folder, and with no given file the lookup must
    // prefer it to index.htm.
    void pagesLieBesideTheBuiltProgram() {
        const QStringList folders{QStringLiteral(KRALLIX_PROGRAM_DIR)};
        QCOMPARE(QFileInfo(FindHelpFile(QString(), folders)).fileName(),
                 QStringLiteral("hilfe.htm"));
    }

    // The regex captures the path before '#' and the anchor after it. An empty path points to the
    // same page: href="#oben" in hilfe.htm checks that hilfe.htm holds id="oben". Each page must
    // also declare utf-8 in one of two spellings.
    void pagesLinkOnlyToWhatExists() {
        const QDir dir(QStringLiteral(KRALLIX_HELP_SOURCE_DIR));
        const QStringList pages = dir.entryList({"*.htm"}, QDir::Files);
        QVERIFY(pages.contains("hilfe.htm") && pages.contains("index.htm"));
        static const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)(?:#([^\"]*))?\""));
        for (const QString& page : pages) {
            const QString text = QString::fromUtf8(readFileBytes(dir.filePath(page)));
            QVERIFY2(text.contains("charset=\"utf-8\"") || text.contains("charset=utf-8"),
                     qPrintable(page));
            for (auto it = href.globalMatch(text); it.hasNext();) {
                const auto m = it.next();
                const QString target = m.captured(1).isEmpty() ? page : m.captured(1);
                QVERIFY2(dir.exists(target), qPrintable(page + " -> " + target));
                if (!m.captured(2).isEmpty()) {
                    const QString targetText = QString::fromUtf8(
                        readFileBytes(dir.filePath(target)));
                    QVERIFY2(targetText.contains("id=\"" + m.captured(2) + "\""),
                             qPrintable(page + " -> " + target + "#" + m.captured(2)));
                }
            }
        }
    }

    // All pages are joined so that each needle may be on any page. The needles use the HTML
    // entities and <u> marks exactly as they appear in the source.
    void pagesCoverEveryCommand() {
        QString all;
        const QDir dir(QStringLiteral(KRALLIX_HELP_SOURCE_DIR));
        for (const QString& page : dir.entryList({"*.htm"}, QDir::Files))
            all += QString::fromUtf8(readFileBytes(dir.filePath(page)));
        for (const char* needle : {"Zielfeld",
                                   "Zwischenablage",
                                   "neuen <u>O</u>rdner anlegen",
                                   "Neuen Ordner ausw&auml;hlen",
                                   "Ordner im Explorer &ouml;ffnen",
                                   "<u>M</u>arkierte Namen l&ouml;schen",
                                   "<u>L</u>iste komplett l&ouml;schen",
                                   "Download",
                                   "<u>I</u>nfo",
                                   "<u>H</u>ilfe",
                                   "Optionen",
                                   "<u>E</u>nde",
                                   "Fenster immer im <u>V</u>ordergrund halten",
                                   "Internetzugang per <u>P</u>roxy",
                                   "Mit Anmeldung",
                                   "HTTP-Port",
                                   "LINKS.CSV",
                                   "<u>G</u>r&uuml;ndliche Bildersuche (srcset, Lazy-Load, CSS)",
                                   "--thorough",
                                   "debug.htm",
                                   "~/.local/share/Tervano Software/Krallix/",
                                   "~/.config/Tervano Software/Krallix.conf"})
            QVERIFY2(all.contains(QString::fromUtf8(needle)), needle);
        // The built-in default password is not spelled out anywhere in the help.
        QVERIFY(!all.contains(DefaultLoginPassword()));
    }

    // Show mode 3 is expected here, where the help page uses 1. The address must use https on
    // MakerHostName with no query string.
    void makerHomePageOpensMaximised() {
        OpenMakerHomePage();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].showMode, 3);
        const QUrl url(opened[0].target);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), MakerHostName());
        QVERIFY(url.query().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHelp)
#include "tst_help.moc"
