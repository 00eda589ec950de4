// The list file after a kill: the journal of stored entries (downloads/storedjournal.h) keeps
// a picture stored in the last second before the kill from being fetched and stored again,
// and loses no entry whose picture was not stored. A child run of this program (the test
// binary itself) downloads the list and is killed; a second run finishes the list.
#include <QDir>
#include <QtTest>
#include <cstdio>
#include <sys/stat.h>

#include "downloads/storedjournal.h"
#include "downloads/urllistfile.h"
#include "session/session.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "http/inet.h"
#include "downloads/picturewriter.h"
#include "engine/transferengine.h"
#include "util/fileutil.h"

namespace {

constexpr int kPictures = 60;

QByteArray pictureBytes(int i) { return "Bild " + QByteArray::number(i) + QByteArray(200, 'x'); }

// The main window's part for a download: the list file loaded and followed, the download of
// the whole list, the list saved at the end. Each stored path is written at once.
int runDownload(const QString& dataFolder, const QString& into, int parallel) {
    setProgramDataFolderOverride(dataFolder);
    RecordingUserInterface rui;
    Session session;
    session.setDownloadFolder(AddBackslash(into));
    LoadUrlList(session);
    int rc = 0;
    {
        UrlListAutoSave autoSave(session);
        Inet inet;
        inet.setIdleTimeout(5000);
        TransferEngine engine(session, inet);
        engine.setParallelDownloads(parallel);
        QObject::connect(&engine, &TransferEngine::pictureFinished,
                         [](const WebAddress&, bool stored, const QString& pathOrError) {
                             std::printf("%s %s\n", stored ? "OK" : "FEHLER",
                                         pathOrError.toUtf8().constData());
                         });
        QObject::connect(&engine, &TransferEngine::batchFinished, qApp, &QCoreApplication::quit);
        QTimer::singleShot(0, &engine, [&engine] { engine.LoadNextPicture(); });
        rc = QCoreApplication::exec();
        engine.Shutdown();
    }
    return SaveUrlList(session) ? rc : 1;
}

QStringList listFileEntries(const QString& dataFolder) {
    return QString::fromUtf8(readFileBytes(dataFolder + "/LINKS.CSV"))
        .split("\r\n", Qt::SkipEmptyParts);
}

}  // namespace

class TstStoredJournal : public QObject {
    Q_OBJECT

    HttpTestServer server;

    QString address(int i) const { return server.url(QStringLiteral("/j/%1.jpg").arg(i)); }

    // Runs a download in a child; kill: after that many pictures stored (0: to its end).
    // Returns the paths it reported stored.
    QStringList runChild(const QString& data, const QString& into, int parallel, int kill) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {"--as-download", data, into, QString::number(parallel)});
        if (!child.waitForStarted()) return {"nicht gestartet"};
        QStringList stored;
        QByteArray out;
        const auto read = [&] {
            out += child.readAllStandardOutput();
            stored.clear();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith("OK ")) stored << QString::fromUtf8(line.mid(3));
        };
        // The test server answers from this process's event loop: wait with it running.
        const bool done = QTest::qWaitFor(
            [&] {
                read();
                return (kill > 0 && stored.size() >= kill) || child.state() == QProcess::NotRunning;
            },
            60000);
        if (kill > 0 && child.state() != QProcess::NotRunning) child.kill();
        child.waitForFinished(30000);
        read();
        if (!done) stored << "Zeit abgelaufen";
        return stored;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        // A little slow, so that the list file is written during the batch too.
        for (int i = 0; i < kPictures; ++i) {
            auto r = HttpTestServer::ok(pictureBytes(i));
            r.delayMs = 25;
            server.route(QStringLiteral("/j/%1.jpg").arg(i).toLatin1(), r);
        }
    }

    // Killed at several moments of a download, then started again: every picture stored
    // once, under its own name, and the list empty at the end.
    void killDuringDownload_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("kill");
        for (int parallel : {1, 3})
            for (int kill : {1, 7, 20, 41})
                QTest::addRow("%d at once, killed after %d", parallel, kill) << parallel << kill;
    }
    void killDuringDownload() {
        QFETCH(int, parallel);
        QFETCH(int, kill);
        TestEnvironment env;  // the children's home too
        QTemporaryDir work;
        const QString data = work.filePath("daten");
        const QString into = work.filePath("bilder");
        QVERIFY(QDir().mkpath(data) && QDir().mkpath(into));
        QStringList listed;
        for (int i = 0; i < kPictures; ++i) listed << address(i);
        QVERIFY(writeFileBytes(data + "/LINKS.CSV", (listed.join("\r\n") + "\r\n").toUtf8()));

        const QStringList first = runChild(data, into, parallel, kill);
        QVERIFY2(first.size() >= kill && first.size() < kPictures, qPrintable(first.join('\n')));
        // What the kill left: no entry lost (each picture stored or still listed in the file
        // or in the journal's care).
        const QStringList left = listFileEntries(data);
        for (int i = 0; i < kPictures; ++i)
            QVERIFY2(left.contains(address(i)) ||
                         QFileInfo::exists(into + QStringLiteral("/%1.jpg").arg(i)),
                     qPrintable(address(i)));

        const QStringList second = runChild(data, into, parallel, 0);
        QVERIFY2(!second.contains("Zeit abgelaufen"), qPrintable(second.join('\n')));
        QStringList files = QDir(into).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        QStringList expected;
        for (int i = 0; i < kPictures; ++i) expected << QStringLiteral("%1.jpg").arg(i);
        expected.sort();
        QVERIFY2(files == expected, qPrintable(QStringLiteral("%1 stored again: %2")
                                                   .arg(files.size() - kPictures)
                                                   .arg(files.filter("(").join(' '))));
        for (int i = 0; i < kPictures; ++i)
            QCOMPARE(readFileBytes(into + QStringLiteral("/%1.jpg").arg(i)), pictureBytes(i));
        QCOMPARE(readFileBytes(data + "/LINKS.CSV"), QByteArray());
        QVERIFY(!QFileInfo::exists(StoredJournalPath(data + "/LINKS.CSV")));
    }

    // The journal read at start: a line whose file is in its folder (under any name) takes
    // its entry from the list once; a picture killed before its name was given (its file
    // gone, or only its temporary file there), a file changed since, and a line cut off keep
    // theirs. The list file is written in its own format, then the journal goes.
    void journalAtStart() {
        SessionFixture f;
        QTemporaryDir folder;
        const QString list = UrlListFilePath();
        QVERIFY(writeFileBytes(list,
                               "h/a.jpg\r\nh/b.jpg\r\nh/c.jpg\r\nh/a.jpg\r\nh/d.jpg\r\n"
                               "h/e.jpg\r\nh/f.jpg\r\n"));
        const QString journal = StoredJournalPath(list);
        const auto note = [&](const QString& entry, const StoredFileId& id) {
            return id.valid() && AppendToStoredJournal(journal, entry, folder.path(), id);
        };
        const auto identityOf = [](const QString& path) {
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) != 0) return StoredFileId{};
            return StoredFileId{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino),
                                static_cast<qint64>(st.st_size)};
        };
        // Stored under a numbered name.
        QVERIFY(writeFileBytes(folder.filePath("a.jpg"), "schon da"));
        {
            PictureFile p;
            QVERIFY(p.open(folder.filePath("a.jpg")) && p.write("aaaa"));
            QVERIFY(note("h/a.jpg", p.identity()));
            QCOMPARE(QFileInfo(p.commit().valueOr(QString())).fileName(),
                     QStringLiteral("a(1).jpg"));
        }
        // Killed before its name was given.
        {
            PictureFile p;
            QVERIFY(p.open(folder.filePath("b.jpg")) && p.write("bbbb"));
            QVERIFY(note("h/b.jpg", p.identity()));
        }
        // Only its temporary file left.
        const QString part = folder.filePath(".krallix-1-1-abc.part");
        QVERIFY(writeFileBytes(part, "cccc"));
        QVERIFY(note("h/c.jpg", identityOf(part)));
        // Its file grew since (another program wrote to it).
        QVERIFY(writeFileBytes(folder.filePath("e.jpg"), "eeee"));
        QVERIFY(note("h/e.jpg", identityOf(folder.filePath("e.jpg"))));
        {
            QFile grown(folder.filePath("e.jpg"));
            QVERIFY(grown.open(QIODevice::Append) && grown.write("!") == 1);
        }
        // Stored, but its line cut off by the kill.
        QVERIFY(writeFileBytes(folder.filePath("d.jpg"), "dddd"));
        QVERIFY(note("h/d.jpg", identityOf(folder.filePath("d.jpg"))));
        QByteArray whole = readFileBytes(journal);
        whole.chop(1);
        QVERIFY(writeFileBytes(journal, whole));

        LoadUrlList(f.session);
        const QStringList left{"h/b.jpg", "h/c.jpg", "h/a.jpg", "h/d.jpg", "h/e.jpg", "h/f.jpg"};
        QCOMPARE(f.session.urls().toStringList(), left);
        QCOMPARE(readFileBytes(list), (left.join("\r\n") + "\r\n").toLatin1());
        QVERIFY(!QFileInfo::exists(journal));
        QCOMPARE(f.session.log().lines().filter("1 Eintrag der Liste schon vor dem Abbruch").size(),
                 1);
        QVERIFY(f.ui.messages.isEmpty());
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], "--as-download") == 0) {
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        const QStringList args = QCoreApplication::arguments();
        return runDownload(args[2], args[3], args[4].toInt());
    }
    TstStoredJournal test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_storedjournal.moc"
