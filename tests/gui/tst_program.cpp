#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/httptestserver.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "support/testsupport.h"
#include "engine/transferengine.h"

// The whole program with its real windows (offscreen), a local web server and a temporary
// home: first start, taking addresses, downloading, closing during a transfer, next start.
class TestProgram : public QObject {
    Q_OBJECT

    static QByteArray picture(char fill, int size) { return QByteArray(size, fill); }

    static QStringList files(const QString& folder) {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase() { ApplyProgramLook(*qApp); }

    void wholeProgram() {
        SessionFixture f;
        TestEnvironment& env = f.env;
        RecordingUserInterface& ui = f.ui;
        Session& session = f.session;
        // The user's picture folder, as the desktop names it.
        const QString pictures = env.path("Bilder");
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(writeFileBytes(env.path(".config/user-dirs.dirs"),
                               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));

        HttpTestServer server;
        QVERIFY(server.listen());
        server.route("/galerie/seite.htm",
                     HttpTestServer::ok("<html><body><h1>Sommer</h1>\n"
                                        "<img src=\"a.gif\" alt='Peter''s'>\n"
                                        "<IMG SRC=/galerie/b.png>\n"
                                        "<a href=\"fehlt/c.jpg\">groß</a>\n"
                                        "<a href='d.jpeg'>d</a><a href=\"weiter.htm\">weiter</a>\n"
                                        "</body></html>"));
        server.route("/galerie/a.gif", HttpTestServer::ok(picture('a', 3000)));
        server.route("/galerie/b.png", HttpTestServer::ok(picture('b', 70000)));
        server.route("/galerie/fehlt/c.jpg", HttpTestServer::status(404, "Not Found"));
        server.route("/galerie/d.jpeg",
                     HttpTestServer::ok(picture('d', 10), HttpTestServer::Body::Chunked));
        server.route("/zwei.htm", HttpTestServer::ok("<img src=\"e.gif\">"));
        server.route("/e.gif", HttpTestServer::ok(picture('e', 5)));
        HttpTestServer::Reply slow = HttpTestServer::ok(picture('s', 400000),
                                                        HttpTestServer::Body::Drip);
        slow.dripPieces = 400;
        slow.dripMs = 25;  // ten seconds, unless cancelled
        server.route("/langsam.jpg", slow);
        const QString page = server.url("/galerie/seite.htm");
        const QString host = server.host();

        auto form = std::make_unique<MainForm>(session);
        // First start: the folder message while the window is visible; the picture folder
        // becomes the download folder and is stored.
        ui.onMessage = [&](const QString&) { QVERIFY(form->isVisible()); };
        form->Form_Load();
        QCOMPARE(ui.messages.size(), 1);
        QCOMPARE(form->TBPfad()->text(), pictures + "/");
        QCOMPARE(GetAppSetting(SettingKey::DownloadFolder), pictures + "/");
        ui.messages.clear();
        ui.onMessage = {};

        // A copied address and a click on the drop target fill the list.
        QApplication::clipboard()->setText(page);
        QTest::mouseClick(form->Btn(3), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(session.status().text(),
                                  QStringLiteral("Alle Bildverweise notiert"), 10000);
        const QStringList firstPage{host + "/galerie/a.gif", host + "/galerie/b.png",
                                    host + "/galerie/fehlt/c.jpg", host + "/galerie/d.jpeg"};
        QCOMPARE(session.urls().toStringList(), firstPage);
        QCOMPARE(ui.beeps, 0);
        QVERIFY(!form->engine().StillExecuting());
        QCOMPARE(form->UrlListe()->model()->rowCount(), 4);

        // A dropped address (a browser sends text and a URL list) adds its pictures.
        QMimeData mime;
        mime.setUrls({QUrl(server.url("/zwei.htm"))});
        mime.setText(server.url("/zwei.htm"));
        form->Btn_OLEDragDrop(&mime);
        QCOMPARE(ui.beeps, 1);
        QTRY_COMPARE_WITH_TIMEOUT(session.urls().count(), 5, 10000);
        QTRY_VERIFY(!form->engine().StillExecuting());

        // Download: every picture lands in the folder, the missing one is reported in the
        // middle and the batch goes on to the end.
        QTest::mouseClick(form->Btn(5), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form->engine().StillExecuting(), 15000);
        QCOMPARE(session.status().text(),
                 QStringLiteral("Fertig. 4 Bilder gespeichert, 1 fehlgeschlagen."));
        QCOMPARE(files(pictures), (QStringList{"a.gif", "b.png", "d.jpeg", "e.gif"}));
        QCOMPARE(readFileBytes(pictures + "/b.png"), picture('b', 70000));
        QCOMPARE(ui.messages.size(), 1);
        QVERIFY2(ui.messages[0].text.startsWith("1 Bild konnte nicht geladen werden:\n\n") &&
                     ui.messages[0].text.endsWith(": Das Bild gibt es dort nicht (mehr) (404)."),
                 qPrintable(ui.messages[0].text));
        QCOMPARE(session.urls().count(), 0);
        QCOMPARE(ui.beeps, 3);  // the failure and the end of the batch
        QVERIFY(!form->progressDispl()->isVisible());

        // The same page again: numbered names, nothing overwritten.
        QTest::mouseClick(form->Btn(3), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(session.urls().count(), 4, 10000);
        QTRY_VERIFY(!form->engine().StillExecuting());
        QTest::mouseClick(form->Btn(5), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(session.status().text().startsWith(QStringLiteral("Fertig. ")),
                                 15000);
        QCOMPARE(files(pictures), (QStringList{"a(1).gif", "a.gif", "b(1).png", "b.png",
                                               "d(1).jpeg", "d.jpeg", "e.gif"}));

        // Closing during a transfer: the question; No keeps it running, Yes cancels it.
        session.urls().append(server.url("/langsam.jpg"));
        session.urls().append(host + "/e.gif");
        QTest::mouseClick(form->Btn(5), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(form->progressDispl()->isVisible() &&
                                     form->progressDispl()->text().startsWith("Bild 1 von 2"),
                                 5000);
        ui.yesAnswer = false;
        QVERIFY(!form->close());
        QCOMPARE(ui.questions,
                 QStringList{"Die Anwendung ist noch aktiv. Wollen Sie wirklich jetzt abbrechen?"});
        QVERIFY(form->isVisible());
        QVERIFY(form->engine().StillExecuting());
        ui.yesAnswer = true;
        QVERIFY(form->close());
        QCOMPARE(ui.questions.size(), 2);
        QCOMPARE(session.status().text(),
                 QStringLiteral("Anwendung wird beendet - bitte warten ..."));
        QVERIFY(!form->engine().StillExecuting());
        QVERIFY(!QFileInfo::exists(pictures + "/langsam.jpg"));
        // The cancelled picture and the one after it stay in the list and in its file.
        QCOMPARE(session.urls().count(), 2);
        QCOMPARE(readFileBytes(env.dataFolder() + "LINKS.CSV"),
                 (server.url("/langsam.jpg") + "\r\n" + host + "/e.gif\r\n").toUtf8());
        form.reset();

        // The next start reads the list back and asks nothing.
        Session again;
        MainForm second(again);
        ui.messages.clear();
        second.Form_Load();
        QCOMPARE(ui.messages.size(), 0);
        QCOMPARE(again.urls().toStringList(),
                 (QStringList{server.url("/langsam.jpg"), host + "/e.gif"}));
        QCOMPARE(second.TBPfad()->text(), pictures + "/");
        QVERIFY(second.close());
    }

    // The program started again while it runs: the later starts hand their addresses (two
    // pages, then a bookmark's "krallix:" address) to the running window and end; the one
    // window reads every page, and only it writes the list, so nothing is lost.
    void laterStartsHandOverToTheWindow() {
        TestEnvironment env;
        const QString runtime = env.path("run");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        const QString pictures = env.path("Bilder");
        QVERIFY(QDir().mkpath(pictures));
        SaveAppSetting(SettingKey::DownloadFolder, pictures + "/");  // no first-start box
        // A copy of the program in a folder of its own, marked portable: its list is there.
        QTemporaryDir programDir;
        const QString program = programDir.filePath("krallix");
        QVERIFY(QFile::copy(QStringLiteral(KRALLIX_PROGRAM), program));
        QVERIFY(writeFileBytes(programDir.filePath("portable"), ""));

        HttpTestServer server;
        QVERIFY(server.listen());
        server.route("/eins.htm", HttpTestServer::ok("<img src=\"a.gif\">"));
        server.route("/zwei.htm", HttpTestServer::ok("<img src=\"b.gif\">"));
        server.route("/drei.htm", HttpTestServer::ok("<img src=\"c.gif\">"));

        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime + "/krallix.socket"), 15000);
        const auto startAgain = [&](const QStringList& arguments) {
            QProcess later;
            later.start(program, arguments);
            return later.waitForFinished(15000) && later.exitStatus() == QProcess::NormalExit
                       ? later.exitCode()
                       : -1;
        };
        QCOMPARE(startAgain({server.url("/eins.htm"), server.url("/zwei.htm")}), 0);
        QCOMPARE(startAgain({"krallix:" + server.url("/drei.htm")}), 0);
        const QString host = server.host();
        const QByteArray expected =
            (host + "/a.gif\r\n" + host + "/b.gif\r\n" + host + "/c.gif\r\n").toUtf8();
        QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(programDir.filePath("LINKS.CSV")), expected, 15000);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(server.requestsFor("/eins.htm").size(), 1);
        QCOMPARE(server.requestsFor("/drei.htm").size(), 1);
        first.kill();
        QVERIFY(first.waitForFinished());
    }
};

QTEST_MAIN(TestProgram)
#include "tst_program.moc"
