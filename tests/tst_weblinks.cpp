/*
 * Checks that opening the maker's home page makes exactly one shell-open request with mode 3: an
 * https address at the root of the maker's host, with no query.
 */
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

    // A path is recorded only after it has been created, so cleanup never tries to remove
    // something that does not exist.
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
        // This handler takes the place of the real shell open, so tests only record targets and
        // never launch anything.
        setShellOpenHandler([this](const QString& t, int m) { m_opened.append({t, m}); });
    }
    void cleanup() {
        setShellOpenHandler(nullptr);
        for (const QString& p : std::as_const(m_created)) {
            // rmdir only removes empty folders, so anything placed inside a created folder must be
            // gone before this runs.
            QFileInfo(p).isDir() ? QDir().rmdir(p) : QFile::remove(p);
        }
        m_created.clear();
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
