/*
 * Tests for choosing, creating and opening a session's download folder. Before each test,
 * SessionTestCase provides a temporary home (`env`), a session and a recording user interface
 * (`rui`), and removes them afterwards. The recording interface collects shown messages and input
 * prompts and answers prompts from a queue filled by the tests. The fallback rows control which
 * folders Qt reports as the user's pictures, documents and downloads by writing a user-dirs.dirs
 * file into the test home. Expected paths are built in native form with one trailing separator,
 * which is how the session stores its download folder.
 */
#include <QtTest>

#include "util/fileutil.h"
#include "downloads/downloadfolder.h"
#include "session/session.h"
#include "support/testsupport.h"

namespace {

// The information text expected once whenever the proposed folder cannot be used and a fallback is
// set instead.
const QString kAdjusted = QStringLiteral(
    "Das Verzeichnis zum Ablegen der Bilder-Downloads konnte nicht gefunden werden und wurde "
    "daher angepasst.");

// The date in the form the new-folder prompt proposes as a default name.
QString today() { return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")); }

// The critical text expected when a new folder cannot be made; it quotes the name exactly as it
// was entered.
QString failure(const QString& name) {
    return QStringLiteral("Der Ordner '") + name +
           QStringLiteral("' konnte nicht erstellt werden.");
}

}  // namespace

class TestDownloadFolder : public SessionTestCase {
    Q_OBJECT

    QString sep() const { return QString(QDir::separator()); }
    // The session stores folders with native separators, so expected values go through the same
    // conversion.
    QString native(const QString& path) const { return QDir::toNativeSeparators(path); }
    // Points the user's XDG picture, documents and download folders at folders below the
    // test's home. Qt 6.4 takes them from $XDG_CONFIG_HOME/user-dirs.dirs only (the
    // XDG_PICTURES_DIR, XDG_DOCUMENTS_DIR and XDG_DOWNLOAD_DIR environment variables are not
    // read); without an entry there it names $HOME/Pictures, $HOME/Documents and
    // $HOME/Downloads.
    void writeUserDirs(const QString& pictures, const QString& documents,
                       const QString& downloads = QString()) {
        QFile f(env->path(".config/user-dirs.dirs"));
        // A failing QVERIFY here returns only from this helper; the calling test goes on with no
        // user-dirs file written.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# written by the test\n");
        // Pictures and downloads are written relative to $HOME while documents gets an absolute
        // path, so both forms of entry are read.
        if (!pictures.isEmpty()) f.write("XDG_PICTURES_DIR=\"$HOME/" + pictures.toUtf8() + "\"\n");
        if (!documents.isEmpty())
            f.write("XDG_DOCUMENTS_DIR=\"" + env->path(documents).toUtf8() + "\"\n");
        if (!downloads.isEmpty())
            f.write("XDG_DOWNLOAD_DIR=\"$HOME/" + downloads.toUtf8() + "\"\n");
    }

private slots:
    // Runs before every test function and each of its data rows, so no state carries over between
    // rows.
    void init() { makeFixture(); }
    // The shell open handler is reset here because a test installs a lambda that captures its
    // local lists by reference.
    void cleanup() {
        setShellOpenHandler({});
        dropFixture();
    }

    // A trailing separator does not matter, a file is never a folder, and a path below a file
    // fails. A name with a NUL character must fail rather than be cut short to the existing
    // "bilder".
    void folderExists_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<bool>("exists");
        QTest::newRow("folder") << "bilder" << true;
        QTest::newRow("folder with separator") << "bilder/" << true;
        QTest::newRow("file") << "bild.jpg" << false;
        QTest::newRow("file with separator") << "bild.jpg/" << false;
        QTest::newRow("missing") << "fehlt" << false;
        QTest::newRow("below a file") << "bild.jpg/x" << false;
        QTest::newRow("with code 0") << QString("bilder") + QChar(0) << false;
    }
    void folderExists() {
        QFETCH(QString, relative);
        QFETCH(bool, exists);
        QVERIFY(QDir().mkpath(env->path("bilder")));
        QVERIFY(writeFileBytes(env->path("bild.jpg"), "x"));
        QCOMPARE(FolderExists(env->home() + "/" + relative), exists);
        QVERIFY(!FolderExists(QString()));
    }

    void existingFolderIsTaken_data() {
        QTest::addColumn<bool>("withSeparator");
        QTest::newRow("without separator") << false;
        QTest::newRow("with separator") << true;
    }
    void existingFolderIsTaken() {
        QFETCH(bool, withSeparator);
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString folder = native(env->path("Bilder"));
        SetDownloadFolder(*session, withSeparator ? folder + sep() : folder);
        // With or without a trailing separator, the stored folder ends in exactly one separator,
        // and an existing folder is taken silently.
        QCOMPARE(session->downloadFolder(), folder + sep());
        QVERIFY(rui->messages.isEmpty());
    }

    // Missing proposals fall back to the picture folder, the documents folder, the download
    // folder, the home folder, in that order; a folder the user has configured but not
    // created is skipped. The home is a fresh one, with none of these folders unless the row
    // makes it; the program folder is never taken.
    void fallbackOrder_data() {
        QTest::addColumn<QString>("proposal");
        QTest::addColumn<bool>("userDirsFile");
        QTest::addColumn<QString>("make");  // which of the user's folders exist
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty, pictures") << "" << true << "pictures documents downloads"
                                         << "pictures";
        QTest::newRow("missing, pictures") << "fehlt" << true << "pictures"
                                           << "pictures";
        // The proposal here names a regular file, which is not accepted, so the documents folder
        // is used because no pictures folder exists.
        QTest::newRow("file, documents") << "bild.jpg" << true << "documents downloads"
                                         << "documents";
        QTest::newRow("download folder") << "" << true << "downloads"
                                         << "downloads";
        QTest::newRow("nothing there") << "" << true << ""
                                       << "home";
        // Without a user-dirs file, Qt's defaults Pictures, Documents and Downloads below the home
        // are the candidates.
        QTest::newRow("Qt's default folders") << "" << false << "pictures documents"
                                              << "pictures";
        QTest::newRow("Qt's default download folder") << "fehlt" << false << "downloads"
                                                      << "downloads";
        QTest::newRow("fresh home") << "" << false << ""
                                    << "home";
    }
    void fallbackOrder() {
        QFETCH(QString, proposal);
        QFETCH(bool, userDirsFile);
        QFETCH(QString, make);
        QFETCH(QString, expected);
        // Every row gets the regular file that the "file, documents" row proposes.
        QVERIFY(writeFileBytes(env->path("bild.jpg"), "x"));
        // These are Qt's default names; a row with a user-dirs file replaces them with the folders
        // named in that file.
        QMap<QString, QString> folders{{"pictures", env->path("Pictures")},
                                       {"documents", env->path("Documents")},
                                       {"downloads", env->path("Downloads")},
                                       {"home", env->home()}};
        if (userDirsFile) {
            writeUserDirs("Eigene Bilder", "Dokumente", "Ablage");
            folders["pictures"] = env->path("Eigene Bilder");
            folders["documents"] = env->path("Dokumente");
            folders["downloads"] = env->path("Ablage");
        }
        // An empty `make` creates none of the folders, which leaves only the home to fall back to.
        for (const QString& kind : make.split(' ', Qt::SkipEmptyParts))
            QVERIFY(QDir().mkpath(folders[kind]));

        // An empty proposal is passed as a null QString, not as the home path.
        SetDownloadFolder(*session, proposal.isEmpty() ? QString() : env->path(proposal));

        // Every proposal in these rows is unusable, so each row must show exactly one information
        // message.
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text, kAdjusted);
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Information);
        QCOMPARE(session->downloadFolder(), native(folders[expected]) + sep());
        QVERIFY(session->downloadFolder() != AppPathSlash());
    }

    // The names are matched without regard to case, so "My Pictures" maps to the pictures folder
    // and "PERSONAL" to documents. The unknown name "desktop", and any call with the second
    // argument true, must return an empty text.
    void shellFolderNames() {
        writeUserDirs("Eigene Bilder", "Dokumente");
        QVERIFY(QDir().mkpath(env->path("Eigene Bilder")));
        QVERIFY(QDir().mkpath(env->path("Dokumente")));
        QCOMPARE(GetShellFolder("My Pictures", false), native(env->path("Eigene Bilder")) + sep());
        QCOMPARE(GetShellFolder("PERSONAL", false), native(env->path("Dokumente")) + sep());
        QCOMPARE(GetShellFolder("desktop", false), QString());
        QCOMPARE(GetShellFolder("personal", true), QString());
    }

    void newFolderFromProposedDate() {
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString base = native(env->path("Bilder")) + sep();
        session->setDownloadFolder(base);
        // The queued answer is today's date, matching the default shown in brackets in the prompt.
        rui->inputAnswers << today();
        CreateNewDownloadFolder(*session);
        QCOMPARE(rui->inputPrompts, QStringList{"Name des neuen Ordners: [" + today() + "]"});
        QVERIFY(rui->messages.isEmpty());
        QVERIFY(QFileInfo(base + today()).isDir());
        QCOMPARE(session->downloadFolder(), base + today() + sep());

        // The same day again from the same folder: the name is taken.
        session->setDownloadFolder(base);
        rui->inputAnswers << today();
        CreateNewDownloadFolder(*session);
        // A second folder with the same name cannot be created, so a critical message appears, the
        // download folder stays at the base and the base still holds only the first folder.
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text, failure(today()));
        QCOMPARE(rui->messages[0].icon, UserInterface::Icon::Critical);
        QCOMPARE(session->downloadFolder(), base);
        QCOMPARE(entriesIn(base), QStringList{today()});
    }

    // Each successful creation makes the new folder the download folder, so the second one lands
    // inside the first.
    void newFolderTwiceInARowNests() {
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString base = native(env->path("Bilder")) + sep();
        session->setDownloadFolder(base);
        rui->inputAnswers << today() << today();
        CreateNewDownloadFolder(*session);
        CreateNewDownloadFolder(*session);
        QVERIFY(rui->messages.isEmpty());
        QCOMPARE(session->downloadFolder(), base + today() + sep() + today() + sep());
    }

    void newFolderCancelled_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("empty answer") << false;
    }
    // The "cancel" row queues no answer, and the other row queues an empty one. In both cases the
    // prompt appears once and nothing is created or changed, with no message.
    void newFolderCancelled() {
        QFETCH(bool, cancel);
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString base = native(env->path("Bilder")) + sep();
        session->setDownloadFolder(base);
        if (!cancel) rui->inputAnswers << QString();
        CreateNewDownloadFolder(*session);
        QCOMPARE(rui->inputPrompts.size(), 1);
        QVERIFY(rui->messages.isEmpty());
        QCOMPARE(session->downloadFolder(), base);
        QVERIFY(entriesIn(base).isEmpty());
    }

    // Names that would leave the download folder or are no folder names fail with the
    // message and create nothing anywhere.
    void newFolderRejectsNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "..";
        QTest::newRow("itself") << ".";
        QTest::newRow("up and out") << "../draussen";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("absolute") << "/tmp";
        // A name of only spaces counts as blank and is rejected like the others.
        QTest::newRow("blank") << "   ";
        QTest::newRow("colon") << "x:y";
        QTest::newRow("question mark") << "was?";
        QTest::newRow("line break") << "a\nb";
        QTest::newRow("code 0") << QString("a") + QChar(0) + "b";
    }
    void newFolderRejectsNames() {
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString base = native(env->path("Bilder")) + sep();
        session->setDownloadFolder(base);
        // The home listing catches folders created outside the base: "../draussen" from the
        // pictures folder would land in the home itself.
        const QStringList homeBefore = entriesIn(env->home());
        rui->inputAnswers << name;
        CreateNewDownloadFolder(*session);
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text, failure(name));
        QCOMPARE(session->downloadFolder(), base);
        QVERIFY(entriesIn(base).isEmpty());
        QCOMPARE(entriesIn(env->home()), homeBefore);
    }

    void newFolderFailsWhereTheFolderIsGone() {
        const QString gone = native(env->path("weg")) + sep();
        session->setDownloadFolder(gone);
        rui->inputAnswers << "neu";
        CreateNewDownloadFolder(*session);
        QCOMPARE(rui->messages.size(), 1);
        QCOMPARE(rui->messages[0].text, failure("neu"));
        QCOMPARE(session->downloadFolder(), gone);
        // The missing download folder must not be created as a side effect of making the new
        // folder inside it.
        QVERIFY(!QFileInfo::exists(env->path("weg")));

        // No download folder at all: nothing is created at the root.
        session->setDownloadFolder(QString());
        rui->inputAnswers << "krallix-test-should-not-exist";
        CreateNewDownloadFolder(*session);
        // The second failure adds a second message.
        QCOMPARE(rui->messages.size(), 2);
        QVERIFY(!QFileInfo::exists("/krallix-test-should-not-exist"));
    }

    // Opening hands the stored folder, separator included, to the shell handler with show mode 1
    // and shows no message.
    void openFolderHandsItToTheDesktop() {
        QStringList targets;
        QList<int> modes;
        setShellOpenHandler([&](const QString& target, int mode) {
            targets << target;
            modes << mode;
            return Result<void>();
        });
        const QString folder = native(env->home()) + sep();
        session->setDownloadFolder(folder);
        OpenDownloadFolder(*session);
        QCOMPARE(targets, QStringList{folder});
        QCOMPARE(modes, QList<int>{1});
        QVERIFY(rui->messages.isEmpty());
    }

    // The text is cut at its first NUL character. A NUL at the start leaves an empty text, and a
    // run of NULs in the middle drops everything from the first one on.
    void cutAtNull_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("cut");
        QTest::newRow("none") << "C:/Bilder"
                              << "C:/Bilder";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("first") << QString(QChar(0)) + "abc"
                               << "";
        QTest::newRow("middle") << QString("/home/x") + QChar(0) + QChar(0) + "junk"
                                << "/home/x";
    }
    void cutAtNull() {
        QFETCH(QString, text);
        QFETCH(QString, cut);
        QCOMPARE(CutAtNull(text), cut);
    }
};

QTEST_GUILESS_MAIN(TestDownloadFolder)
#include "tst_downloadfolder.moc"
