#include <QDir>
#include <QDirIterator>
#include <QLockFile>
#include <QtTest>

#include "support/testsupport.h"
#include "preview/previewcache.h"

// The preview cache: bounded by its limit with the least recently used going first, file
// names that never come from the address, and what it leaves behind.
class TestPreviewCache : public QObject {
    Q_OBJECT

    // Puts bytes for the address into the cache as the fetcher does.
    static bool put(PreviewCache& cache, const QString& address, qsizetype size) {
        QFile part(cache.partPathFor(address));
        if (!part.open(QIODevice::WriteOnly) || part.write(QByteArray(size, 'x')) != size)
            return false;
        part.close();
        return cache.commit(address, size, "image/jpeg");
    }

private slots:
    void leastRecentlyUsedGoFirst_data() {
        QTest::addColumn<QStringList>("steps");  // "+name:size" puts, "?name" uses
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("under the limit") << QStringList{"+a:40", "+b:40"} << QStringList{"a", "b"};
        QTest::newRow("oldest goes")
            << QStringList{"+a:40", "+b:40", "+c:40"} << QStringList{"b", "c"};
        QTest::newRow("a use keeps it")
            << QStringList{"+a:40", "+b:40", "?a", "+c:40"} << QStringList{"a", "c"};
        QTest::newRow("larger than the limit")
            << QStringList{"+a:40", "+b:150"} << QStringList{"a"};
        QTest::newRow("again replaces")
            << QStringList{"+a:40", "+a:60", "+b:40"} << QStringList{"a", "b"};
    }
    void leastRecentlyUsedGoFirst() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, kept);
        TestEnvironment env;
        PreviewCache cache(env.path("cache"));
        QVERIFY(cache.isUsable());
        cache.setLimit(100);
        for (const QString& step : steps) {
            const QString name = step.mid(1).section(':', 0, 0);
            if (step.startsWith('+'))
                put(cache, "http://h/" + name, step.section(':', 1).toInt());
            else
                QVERIFY(cache.contains("http://h/" + name));
        }
        QStringList have;
        for (const QString name : {"a", "b", "c"})
            if (cache.contains("http://h/" + name)) have << name;
        QCOMPARE(have, kept);
        QVERIFY(cache.totalBytes() <= 100);
        // The folder holds exactly the kept files (and the run's lock).
        QCOMPARE(QDir(cache.folder()).entryList(QDir::Files).size(), kept.size());
    }

    void namesNeverComeFromTheAddress() {
        TestEnvironment env;
        PreviewCache cache(env.path("cache"));
        const QString address = "http://h/../../../etc/passwd?x=/..%2F";
        QVERIFY(put(cache, address, 10));
        QCOMPARE(QFileInfo(cache.pathFor(address)).absolutePath() + '/', cache.folder());
        QVERIFY(!QFileInfo(cache.pathFor(address)).fileName().contains("passwd"));
        QVERIFY(cache.pathFor(address) != cache.pathFor("http://h/other"));
    }

    // A run's folder goes with the cache; one left by an ended run goes with the next start,
    // one that a running program holds stays.
    void runFoldersComeAndGo() {
        TestEnvironment env;
        const QString root = env.path("cache");
        QDir().mkpath(root + "/lauf-verwaist");
        QDir().mkpath(root + "/lauf-lebt");
        QLockFile held(root + "/lauf-lebt/.lock");
        QVERIFY(held.tryLock(0));
        QString folder;
        {
            PreviewCache cache(root);
            folder = cache.folder();
            QVERIFY(put(cache, "http://h/a", 10));
            QVERIFY(!QDir(root + "/lauf-verwaist").exists());
            QVERIFY(QDir(root + "/lauf-lebt").exists());
        }
        QVERIFY(!QDir(folder).exists());
    }

    // The clean-up of ended runs never follows a link: a link named like a run folder leads
    // nowhere, and a link inside a stale run folder goes as a link. What they point to keeps
    // its files and subfolders.
    void cleanUpNeverFollowsALink() {
        TestEnvironment env;
        const QString root = env.path("cache");
        const QString victim = env.path("fremd");
        QVERIFY(QDir().mkpath(victim + "/unter"));
        for (const char* name : {"/eins.jpg", "/zwei.jpg", "/unter/drei.jpg"})
            QVERIFY(writeFileBytes(victim + name, "fremd"));
        QVERIFY(QDir().mkpath(root + "/lauf-verwaist"));
        QVERIFY(QFile::link(victim, root + "/lauf-verweis"));
        QVERIFY(QFile::link(victim, root + "/lauf-verwaist/ordner"));
        QVERIFY(QFile::link(victim + "/eins.jpg", root + "/lauf-verwaist/datei"));
        QVERIFY(writeFileBytes(root + "/lauf-verwaist/abc.part", "alt"));
        { PreviewCache cache(root); }
        QStringList left;
        QDirIterator it(victim, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) left << QDir(victim).relativeFilePath(it.next());
        left.sort();
        QCOMPARE(left, (QStringList{"eins.jpg", "unter/drei.jpg", "zwei.jpg"}));
        QVERIFY(!QFileInfo(root + "/lauf-verwaist").exists());
        // At most the link itself went.
        QVERIFY(!QFileInfo(root + "/lauf-verweis").exists() ||
                QFileInfo(root + "/lauf-verweis").isSymLink());
    }

    void emptiedListEmptiesTheCache() {
        TestEnvironment env;
        PreviewCache cache(env.path("cache"));
        UrlListe list;
        cache.watch(list);
        list.assign({"http://h/a", "http://h/b"});
        QVERIFY(put(cache, "http://h/a", 10));
        QVERIFY(put(cache, "http://h/b", 10));
        list.removeAt(0);
        QCOMPARE(cache.count(), 2);
        list.clear();
        QCOMPARE(cache.count(), 0);
        QCOMPARE(QDir(cache.folder()).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(TestPreviewCache)
#include "tst_previewcache.moc"
