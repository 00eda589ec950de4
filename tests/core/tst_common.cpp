/*
 * Tests for small helpers: path separators, file existence, the choice of the program data folder,
 * version strings, template formatting and escape expansion. Each `_data` slot fills a table that
 * QtTest feeds row by row to the slot of the same name, where QFETCH reads the columns by name.
 * Some tests change process-wide state, such as the shell open handler, the application names or
 * folder permissions. They put it back before their first comparison, because a failed QCOMPARE
 * returns from the slot at once and would otherwise leave the change in place for later tests.
 */
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include "util/fileutil.h"
#include "util/names.h"
#include "util/textutil.h"
#include "util/version.h"
#include "support/testsupport.h"

class TestCommon : public QObject {
    Q_OBJECT
private slots:
    // Only '/' counts as a separator here. "/home/a" gains one, "/home/a/" and "/" stay as they
    // are, and empty input becomes "/". A trailing backslash is part of the name, so "C:\x\" still
    // gets "/" appended.
    void addBackslash_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << ""
                               << "/";
        QTest::newRow("no separator") << "/home/a"
                                      << "/home/a/";
        QTest::newRow("has separator") << "/home/a/"
                                       << "/home/a/";
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("backslash is a name character") << "C:\\x\\"
                                                       << "C:\\x\\/";
    }
    void addBackslash() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(AddBackslash(in), out);
    }

    // QTemporaryDir removes the folder and its files when the slot ends, whether or not a check
    // fails.
    void fileExists() {
        QTemporaryDir dir;
        const QString file = dir.filePath("bild.jpg");
        const QString hidden = dir.filePath(".versteckt");
        QVERIFY(writeFileBytes(file, "x"));
        QVERIFY(writeFileBytes(hidden, ""));
        QVERIFY(FileExists(file));
        QVERIFY(FileExists(hidden));  // hidden files count, so they are never overwritten
        // After this call only the owner may read the file, and it must still count as existing.
        QFile(file).setPermissions(QFileDevice::ReadOwner);
        QVERIFY(FileExists(file));  // read-only counts too
        QVERIFY(!FileExists(QString()));
        QVERIFY(!FileExists(dir.path()));  // a folder is no file
        QVERIFY(!FileExists(dir.filePath("fehlt.jpg")));
        // A path that goes on below a regular file names nothing, so the check must fail without
        // an error.
        QVERIFY(!FileExists(dir.filePath("bild.jpg/unter")));
    }

    // Increment changes its argument in place, so 41 becomes 42. ChooseText returns its first text
    // when the flag is true and the third when it is false.
    void smallRoutines() {
        qint32 n = 41;
        Increment(n);
        QCOMPARE(n, 42);
        const QString a = "a", b = "b";
        QCOMPARE(ChooseText(a, true, b), a);
        QCOMPARE(ChooseText(a, false, b), b);
        QVERIFY(AppPathSlash().endsWith(QDir::separator()));
        // Comparing canonical paths resolves symlinks and the trailing separator, so the check
        // holds even when the program folder is reached through a link.
        QCOMPARE(QDir(AppPathSlash()).canonicalPath(),
                 QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    }

    // The handler records each call instead of opening anything. In the rows, a show mode of 0
    // must reach the handler as 1, while 3 is passed through unchanged.
    void shellOpenPassesTargetAndShowMode() {
        QList<QPair<QString, int>> calls;
        setShellOpenHandler([&](const QString& t, int m) {
            calls.append({t, m});
            return Result<void>();
        });
        QVERIFY(ShellOpen("https://example.invalid/", 0).ok());
        QVERIFY(ShellOpen("/tmp", 3).ok());
        // The handler is reset before the comparisons. The lambda holds `calls` by reference, and
        // a failing QCOMPARE would return and leave a handler pointing at a destroyed list.
        setShellOpenHandler({});
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0], qMakePair(QString("https://example.invalid/"), 1));
        QCOMPARE(calls[1], qMakePair(QString("/tmp"), 3));
    }

    void programDataFolder() {
        {
            TestEnvironment env;
            QCOMPARE(ProgramDataPathSlash(), env.dataFolder());
        }
        // Without an override: the test's own folder, which the build marks as portable.
        QVERIFY(QFileInfo(AppPathSlash() + kPortableMarker).isFile());
        QCOMPARE(ProgramDataPathSlash(), AppPathSlash());
    }

    // The program folder holds the program's files only when it is marked portable; its
    // permissions do not count, so a program installed where its user may write (as root,
    // or below the user's home) writes nothing beside itself.
    void programDataFolderChoice_data() {
        QTest::addColumn<QString>("marker");  // "file", "folder" or "" (none)
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("portable");
        QTest::newRow("marked") << "file" << false << true;
        QTest::newRow("marked, read-only") << "file" << true << true;
        QTest::newRow("writable, no marker") << "" << false << false;
        QTest::newRow("read-only, no marker") << "" << true << false;
        // A folder that carries the marker's name does not mark the program folder as portable;
        // only a regular file does.
        QTest::newRow("a folder is no marker") << "folder" << false << false;
    }
    void programDataFolderChoice() {
        QFETCH(QString, marker);
        QFETCH(bool, readOnly);
        QFETCH(bool, portable);
        TestEnvironment env;
        const QString program = env.path("bin");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(writeFileBytes(program + "/LINKS.CSV", "h/a.gif\r\n"));
        if (marker == "file") QVERIFY(writeFileBytes(program + "/" + kPortableMarker, ""));
        if (marker == "folder") QVERIFY(QDir().mkpath(program + "/" + kPortableMarker));
        // The listing taken here is compared at the end to prove that choosing the folder wrote
        // nothing beside the program.
        const QStringList before = entriesIn(program);
        const auto writable = QFile::permissions(program);
        // The owner keeps read and execute rights, so the folder can still be listed and entered
        // but not written to.
        if (readOnly)
            QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        // The program's names, as krallix and krallix-cli set them, name the data folder.
        const QString oldMaker = QCoreApplication::organizationName();
        const QString oldName = QCoreApplication::applicationName();
        QCoreApplication::setOrganizationName(MakerName());
        QCoreApplication::setApplicationName(ProgramName());
        const QString chosen = ChooseProgramDataFolder(program);
        // The old names and permissions are restored before any check, so a failing comparison
        // cannot leak them into later tests or stop the temporary home from being removed.
        QCoreApplication::setOrganizationName(oldMaker);
        QCoreApplication::setApplicationName(oldName);
        QFile::setPermissions(program, writable);

        // The expected data folder is the XDG data location below the test home, built from the
        // maker and program names set above.
        const QString data = env.path(".local/share/Tervano Software/Krallix") + "/";
        QCOMPARE(chosen, portable ? program + "/" : data);
        QCOMPARE(QFileInfo(data).isDir(), !portable);  // created when it is used
        // Nothing written to the program folder, and the list there stays where it is.
        QCOMPARE(entriesIn(program), before);
        QCOMPARE(readFileBytes(program + "/LINKS.CSV"), QByteArray("h/a.gif\r\n"));
    }

    // Flag bit 1 gives the bare form without " (V…)", bit 256 drops the third number, and 257 does
    // both; flags of 2 give an empty text. The letter rows fit revision/100 rounded to nearest
    // with ties to even (149→1→a, 150→2→b, 250→2→b, 251→3→c, 350→4→d), with no letter below 100.
    void appVersionStr_data() {
        QTest::addColumn<int>("revision");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("out");
        QTest::newRow("long") << 1 << 0 << " (V3.1.1)";
        QTest::newRow("short") << 1 << 256 << " (V3.1)";
        QTest::newRow("bare") << 1 << 1 << "3.1.1";
        QTest::newRow("bare short") << 1 << 257 << "3.1";
        QTest::newRow("other form") << 1 << 2 << "";
        QTest::newRow("149 is a") << 149 << 256 << " (V3.1a)";
        QTest::newRow("150 is b") << 150 << 256 << " (V3.1b)";
        QTest::newRow("250 ties to b") << 250 << 256 << " (V3.1b)";
        QTest::newRow("251 is c") << 251 << 256 << " (V3.1c)";
        QTest::newRow("350 ties to d") << 350 << 256 << " (V3.1d)";
        QTest::newRow("99 no suffix") << 99 << 256 << " (V3.1)";
    }
    void appVersionStr() {
        QFETCH(int, revision);
        QFETCH(int, flags);
        QFETCH(QString, out);
        QCOMPARE(AppVersionStrFor(3, 1, revision, flags), out);
    }

    // The version texts follow the VERSION file the program was built from.
    void appVersionComesFromTheBuild() {
        const QString built = QStringLiteral(KRALLIX_VERSION_STRING);
        QCOMPARE(AppVersionStr(1), built);
        QCOMPARE(AppVersionStr(0), " (V" + built + ")");
        // 257 combines the bare form (1) and the short form (256), so the result must match the
        // formatter called with the build's own version numbers.
        QCOMPARE(AppVersionStr(257), AppVersionStrFor(KRALLIX_VERSION_MAJOR, KRALLIX_VERSION_MINOR,
                                                      KRALLIX_VERSION_PATCH, 257));
        QVERIFY(built.startsWith(QString::number(KRALLIX_VERSION_MAJOR) + '.' +
                                 QString::number(KRALLIX_VERSION_MINOR) + '.'));
    }

    void systemVersion() {
        // PackVersion reads the leading numbers and ignores the rest, so "-18-amd64" is lost and
        // unpacking gives "6.1.0".
        QCOMPARE(VersionStrFromNumber(PackVersion("6.1.0-18-amd64")), QStringLiteral("6.1.0"));
        QCOMPARE(VersionStrFromNumber(PackVersion("5.1.2600")), QStringLiteral("5.1.2600"));
        // A build of 32768 or more stays in the low 16 bits; the minor is untouched.
        QCOMPARE(VersionStrFromNumber(PackVersion("10.0.40000")), QStringLiteral("10.0.40000"));
        // A two-digit minor must survive packing without spilling into the neighbouring field.
        QCOMPARE(VersionStrFromNumber(PackVersion("4.10.2222")), QStringLiteral("4.10.2222"));
        static const QRegularExpression form(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
        // On whatever system runs the test, the reported system version must be exactly three
        // dot-separated numbers.
        QVERIFY(form.match(WinVersionStr()).hasMatch());
    }

    // Placeholders take one digit, so "%10" is argument 1 followed by "0", and a missing argument
    // becomes empty. A "%2" brought in by argument 1 is later replaced by argument 2, a "%" not
    // followed by a digit stays, and escapes inside arguments are expanded in the result.
    void formatTemplate_data() {
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        QTest::newRow("query") << "app=%1&ver=%2&win=%3"
                               << QStringList{"Krallix", "3.1.1", "5.1.2600"}
                               << "app=Krallix&ver=3.1.1&win=5.1.2600";
        QTest::newRow("%10 is %1 then 0") << "%10" << QStringList{"x"} << "x0";
        QTest::newRow("missing args empty") << "[%1|%2]" << QStringList{} << "[|]";
        QTest::newRow("%2 inside a1 replaced") << "%1" << QStringList{"%2", "z"} << "z";
        QTest::newRow("lone percent") << "100% %x" << QStringList{} << "100% %x";
        QTest::newRow("escape from argument") << "%1" << QStringList{"a\\tb"} << "a\tb";
    }
    void formatTemplate() {
        QFETCH(QString, tmpl);
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        QCOMPARE(FormatTemplateStr(tmpl, args), out);
    }

    // A backslash introduces a one-character escape. "\\" gives one backslash, "\t" a tab, "\N" a
    // carriage return, "\l" a line feed and "\H" a double quote. Any other character stands for
    // itself, and a backslash at the very end is dropped.
    void expandEscapes_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("doubled backslashes") << "C:\\\\a\\\\b"
                                             << "C:\\a\\b";
        QTest::newRow("tab") << "a\\tb"
                             << "a\tb";
        QTest::newRow("upper N is CR") << "\\N"
                                       << "\r";
        QTest::newRow("line feed") << "\\l"
                                   << "\n";
        QTest::newRow("quote") << "\\H"
                               << "\"";
        QTest::newRow("other char") << "\\x"
                                    << "x";
        QTest::newRow("trailing backslash") << "ab\\"
                                            << "ab";
        QTest::newRow("plain") << "plain text"
                               << "plain text";
    }
    void expandEscapes() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(ExpandEscapes(in), out);
    }
};

// The macro builds a main() around a QCoreApplication without a display, which AppPathSlash and
// the application name calls above need.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
