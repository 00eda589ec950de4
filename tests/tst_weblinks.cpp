#include <QtTest>

#include "common/fileutil.h"
#include "info/weblinks.h"
#include "testsupport.h"

// The help pages are looked for beside the program, so the tests put them beside the test
// program and remove them again.
class TestWebLinks : public QObject {
    Q_OBJECT

    struct Opened {
        QString target;
        int mode;
    };
    QList<Opened> m_opened;
    QStringList m_created;

    void create(const QString& name, bool asFolder = false) {
        const QString path = AppPathSlash() + name;
        if (asFolder)
            QVERIFY(QDir().mkdir(path));
        else
            QVERIFY(writeFileBytes(path, "<html></html>"));
        m_created << path;
    }

private slots:
    void init() {
        m_opened.clear();
        setShellOpenHandler([this](const QString& t, int m) { m_opened.append({t, m}); });
    }
    void cleanup() {
        setShellOpenHandler(nullptr);
        for (const QString& p : std::as_const(m_created)) {
            QFileInfo(p).isDir() ? QDir().rmdir(p) : QFile::remove(p);
        }
        m_created.clear();
    }

    void helpPageChoice_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");  // empty: nothing opens
        QTest::newRow("both") << QStringList{"hilfe.htm", "index.htm"} << QStringList{}
                              << "hilfe.htm";
        QTest::newRow("index only") << QStringList{"index.htm"} << QStringList{} << "index.htm";
        QTest::newRow("none") << QStringList{} << QStringList{} << QString();
        QTest::newRow("folder named hilfe.htm")
            << QStringList{"index.htm"} << QStringList{"hilfe.htm"} << "index.htm";
        QTest::newRow("only a folder") << QStringList{} << QStringList{"hilfe.htm"} << QString();
    }
    void helpPageChoice() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        TestEnvironment env;
        RecordingUserInterface rec;
        for (const QString& f : files) create(f);
        for (const QString& f : folders) create(f, true);

        QString helpFile;
        ShowOnlineHelp(helpFile, false);
        if (expected.isEmpty()) {
            QVERIFY(m_opened.isEmpty());
            QCOMPARE(rec.messages.size(), 1);
            QCOMPARE(rec.messages[0].text,
                     QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ..."));
            QCOMPARE(rec.messages[0].icon, UserInterface::Icon::Information);
            QCOMPARE(helpFile, AppPathSlash() + "index.htm");
        } else {
            QCOMPARE(m_opened.size(), 1);
            QCOMPARE(m_opened[0].target, AppPathSlash() + expected);
            QCOMPARE(m_opened[0].mode, 1);
            QCOMPARE(helpFile, AppPathSlash() + expected);
            QVERIFY(rec.messages.isEmpty());  // the main window's call shows no notice
        }
    }

    void givenHelpFileAndNotice() {
        TestEnvironment env;
        RecordingUserInterface rec;
        create("hilfe.htm");
        QString own = env.path("eigene.htm");
        QVERIFY(writeFileBytes(own, "<html></html>"));
        ShowOnlineHelp(own, true);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].target, env.path("eigene.htm"));
        QCOMPARE(rec.messages.size(), 1);
        QCOMPARE(rec.messages[0].text,
                 QStringLiteral("HTML-Hilfetext wurde an den Standard-Browser geschickt ..."));

        // A given file that is missing falls back to the program folder's page.
        m_opened.clear();
        QString missing = env.path("fehlt.htm");
        ShowOnlineHelp(missing, false);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(missing, AppPathSlash() + "hilfe.htm");
    }

    void homePageOpensMaximised() {
        OpenMakerHomePage();
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened[0].mode, 3);
        const QUrl url(m_opened[0].target);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), MakerHostName());
        QVERIFY(url.query().isEmpty());
        QCOMPARE(url.path(), QStringLiteral("/"));
    }
};

QTEST_GUILESS_MAIN(TestWebLinks)
#include "tst_weblinks.moc"
