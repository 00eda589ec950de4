/*
 * Drives the main window through its controls, drag and drop, clipboard and closing, with a local
 * HTTP test server where pages or pictures are needed. Most tests build a Fixture: it stores a
 * download folder, records shell-open requests and then runs Form_Load, and its recording user
 * interface collects messages, questions and beeps for the checks. Layout and tab-order tests
 * build a bare MainForm instead. Transfers run on the form's engine: a test starts one with
 * Btn(5), Btn(3) or Btn_OLEDragDrop and waits on StillExecuting. It then reads the list, the
 * status line, the stored files and LINKS.CSV in the data folder. A private D-Bus daemon with a
 * recording service checks the desktop notification call itself.
 */
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QStatusBar>
#include <QToolButton>
#include <QDBusConnection>
#include <QProcess>
#include <QtTest>

#include "util/fileutil.h"
#include "gui/desktopnotifier.h"
#include "gui/folderpicker.h"
#include "gui/infoformfreeware.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "downloads/picturearchive.h"
#include "session/activitylogmodel.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "gui/optfrm.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "engine/transferengine.h"

// The main window's controls, commands and address intake, without a network.
// The desktop's notification service, as far as the program uses it.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One entry per call: app name, icon, summary, body and the desktop-entry hint, joined with
    // '|'.
    QStringList received;
public slots:
    // Takes the argument list of the notification interface's Notify method. Exported on the
    // private bus, it answers the calls the program sends. The unnamed arguments (the id to
    // replace, the actions and the timeout) are ignored.
    uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int) {
        received << QStringList{app, icon, summary, body, hints.value("desktop-entry").toString()}
                        .join('|');
        // Every call gets the same id, 1, as its answer.
        return 1;
    }
};

class TestMainForm : public QObject {
    Q_OBJECT

    // Two pages with pictures and one that is not there.
    static void servePages(HttpTestServer& server) {
        // eins.htm links two pictures and zwei.htm one, both by relative names, so the entries
        // come out under /p/. fehlt.htm answers 404.
        server.route("/p/eins.htm", HttpTestServer::ok("<img src=\"e1.jpg\"><img src=\"e2.jpg\">"));
        server.route("/p/zwei.htm", HttpTestServer::ok("<img src=\"z1.jpg\">"));
        server.route("/p/fehlt.htm", HttpTestServer::status(404, "Not Found"));
    }

    struct Fixture : SessionFixture {
        // The form is a member, so it is built before the constructor body runs. Form_Load is
        // called only at the end, after the folder setting and the shell-open recorder are in
        // place.
        MainForm form{session};
        QList<QPair<QString, int>> opened;
        Fixture() {
            QDir().mkpath(env.path("Bilder"));
            SaveAppSetting(SettingKey::DownloadFolder, env.path("Bilder") + "/");
            setShellOpenHandler([this](const QString& t, int m) {
                opened.append({t, m});
                return Result<void>();
            });
            form.Form_Load();
        }
        // The recorder is cleared in the body, before the members it captures (opened and the
        // form) are destroyed.
        ~Fixture() { setShellOpenHandler({}); }
    };

private slots:
    void initTestCase() { ApplyProgramLook(*qApp); }

    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");  // window coordinates, pixels
        QTest::addColumn<QString>("text");
        QTest::newRow("drop target") << "Btn3" << QRect(524, 28, 61, 41) << "";
        QTest::newRow("new folder")
            << "Btn4" << QRect(388, 104, 197, 21) << "Dort einen neuen &Ordner anlegen";
        QTest::newRow("folder field") << "TBPfad" << QRect(156, 132, 357, 21) << "";
        QTest::newRow("choose folder") << "Btn6" << QRect(520, 132, 29, 21) << "";
        QTest::newRow("open folder") << "Btn10" << QRect(556, 132, 29, 21) << "";
        QTest::newRow("list") << "UrlListe" << QRect(156, 196, 429, 95) << "";
        QTest::newRow("remove marked")
            << "Btn7" << QRect(156, 296, 169, 21) << "&Markierte Namen löschen";
        QTest::newRow("clear list")
            << "Btn9" << QRect(448, 296, 137, 21) << "&Liste komplett löschen";
        QTest::newRow("info") << "Btn2" << QRect(284, 336, 41, 29) << "&Info";
        QTest::newRow("help") << "Btn1" << QRect(332, 336, 45, 29) << "&Hilfe";
        QTest::newRow("options") << "Btn8" << QRect(384, 336, 57, 29) << "Optionen";
        QTest::newRow("download") << "Btn5" << QRect(448, 336, 93, 29) << "Download";
        QTest::newRow("end") << "Btn0" << QRect(548, 336, 45, 29) << "&Ende";
        QTest::newRow("banner") << "Image1" << QRect(148, 336, 129, 29) << "";
        QTest::newRow("status line") << "StatusDispl" << QRect(0, 369, 601, 17) << "";
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        QFETCH(QString, text);
        Session session;
        MainForm form(session);
        // Client size of the window. Each row's rect is its widget's top-left corner mapped into
        // form coordinates, plus its size.
        QCOMPARE(form.size(), QSize(601, 386));
        auto* w = form.findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(QRect(w->mapTo(&form, QPoint(0, 0)), w->size()), rect);
        // For push buttons the caption must match. It is measured without its & marker, which is
        // drawn as an underline, and must leave 8 pixels over; for example, Download must fit
        // within 93 pixels.
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            QCOMPARE(b->text(), text);
            // The caption fits its button.
            QVERIFY(b->fontMetrics().horizontalAdvance(QString(text).remove('&')) + 8 <=
                    b->width());
        }
    }

    void textsFitAndTheLogIsHidden() {
        Session session;
        MainForm form(session);
        form.show();
        for (auto* label : form.findChildren<QLabel*>()) {
            // ProgressDispl and empty labels are skipped. Every other label's text, wrapped at its
            // width, must fit its width and height.
            if (label->text().isEmpty() || label->objectName() == "ProgressDispl") continue;
            const QRect need = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 1000),
                                                                 Qt::TextWordWrap, label->text());
            QVERIFY2(need.height() <= label->height() && need.width() <= label->width(),
                     qPrintable(label->objectName()));
        }
        // The log list lies wholly outside the form's rect, so the log part starts hidden below
        // the visible area.
        QVERIFY(!form.rect().intersects(QRect(form.LogListe()->pos(), form.LogListe()->size())));
    }

    void tabOrderStartsAtTheDropTarget() {
        Session session;
        MainForm form(session);
        const QStringList expected{"Btn3", "Btn6", "Btn10", "Btn4", "TBPfad", "UrlListe", "Btn7",
                                   "Btn9", "Btn2", "Btn1",  "Btn8", "Btn5",   "Btn0"};
        QWidget* w = form.Btn(3);
        QStringList order;
        // Walks the focus chain from Btn(3), skipping widgets without focus and widgets not
        // listed, and takes the next listed name at each step. The names found must come in the
        // listed order.
        for (int i = 0; i < expected.size(); ++i, w = w->nextInFocusChain()) {
            while (w->focusPolicy() == Qt::NoFocus || !expected.contains(w->objectName()))
                w = w->nextInFocusChain();
            order << w->objectName();
        }
        QCOMPARE(order, expected);
    }

    void startUpRestoresFolderOptionsAndList() {
        SessionFixture f;
        TestEnvironment& env = f.env;
        Session& session = f.session;
        QDir().mkpath(env.path("Bilder"));
        // The folder is stored without a trailing separator, and the port has trailing letters.
        // Start-up must add '/' both in the field and in the setting, and keep only 8080 as the
        // port.
        SaveAppSetting(SettingKey::DownloadFolder, env.path("Bilder"));  // without separator
        SaveAppSetting(SettingKey::ProxyPort, "8080abc");
        SaveAppSetting(SettingKey::UseProxy, "1");
        // The saved list has one entry per CRLF line; Form_Load loads it into the session's list.
        QVERIFY(writeFileBytes(env.dataFolder() + "LINKS.CSV", "h/a.gif\r\nh/b.gif\r\n"));
        MainForm form(session);
        form.Form_Load();
        QVERIFY(form.isVisible());
        QCOMPARE(f.ui.messages.size(), 0);
        QCOMPARE(form.TBPfad()->text(), env.path("Bilder") + "/");
        QCOMPARE(GetAppSetting(SettingKey::DownloadFolder), env.path("Bilder") + "/");
        QVERIFY(form.optFrm() && !form.optFrm()->isVisible());
        QCOMPARE(form.optFrm()->ProxyPortTB()->text(), QStringLiteral("8080"));
        QVERIFY(form.optFrm()->ProxyChk()->isChecked());
        QVERIFY(session.SettingsReady);
        QCOMPARE(session.connectionOptions(), form.optFrm());
        QCOMPARE(session.urls().toStringList(), (QStringList{"h/a.gif", "h/b.gif"}));
        QVERIFY(form.Btn(3)->hasFocus() || QApplication::focusWidget() == nullptr);
    }

    // The options window is a window of its own that the main window owns: it goes with it.
    void optionsWindowGoesWithTheMainWindow() {
        SessionFixture f;
        // QPointer turns null when the options window is deleted, which must happen together with
        // the form at the end of the block. The session must then drop its pointer to the window
        // too.
        QPointer<OptFrm> options;
        {
            MainForm form(f.session);
            form.Form_Load();
            options = form.optFrm();
            QVERIFY(options && options->isWindow());
            QCOMPARE(options->parentWidget(), &form);
        }
        QVERIFY(options.isNull());
        QCOMPARE(f.session.connectionOptions(), nullptr);
    }

    void commands() {
        Fixture f;
        f.session.urls().assign({"h/1.gif", "h/2.gif", "h/3.gif", "h/4.gif"});
        // 7: the marked entries go.
        auto* sel = f.form.UrlListe()->selectionModel();
        // Rows 0 and 2 are marked, so after Btn(7) only the second and fourth entries remain.
        sel->select(f.session.urls().index(0), QItemSelectionModel::Select);
        sel->select(f.session.urls().index(2), QItemSelectionModel::Select);
        QTest::mouseClick(f.form.Btn(7), Qt::LeftButton);
        QCOMPARE(f.session.urls().toStringList(), (QStringList{"h/2.gif", "h/4.gif"}));
        // 9: everything goes, without a question.
        QTest::mouseClick(f.form.Btn(9), Qt::LeftButton);
        QCOMPARE(f.session.urls().count(), 0);
        QCOMPARE(f.ui.questions.size(), 0);
        // 5 on an empty list: "Fertig." and a beep.
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
        QCOMPARE(f.session.status().text(), QStringLiteral("Fertig."));
        // One beep for the empty list, and the status bar shows the same text as the status line.
        QCOMPARE(f.ui.beeps, 1);
        QCOMPARE(f.form.StatusDispl()->currentMessage(), QStringLiteral("Fertig."));
        // 10: the folder goes to the file manager; 1: the help to the browser.
        QTest::mouseClick(f.form.Btn(10), Qt::LeftButton);
        QCOMPARE(f.opened.last().first, f.form.TBPfad()->text());
        QTest::mouseClick(f.form.Btn(1), Qt::LeftButton);
        QVERIFY(f.opened.last().first.endsWith("hilfe.htm") || !f.ui.messages.isEmpty());
        // 8: the options window shows; 2: one about window.
        QTest::mouseClick(f.form.Btn(8), Qt::LeftButton);
        QVERIFY(f.form.optFrm()->isVisible());
        QTest::mouseClick(f.form.Btn(2), Qt::LeftButton);
        QTest::mouseClick(f.form.Btn(2), Qt::LeftButton);
        QVERIFY(InfoFormFreeware::instance());
        // Two clicks on Btn(2) still leave exactly one visible about window.
        const QWidgetList tops = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(tops.begin(), tops.end(),
                               [](QWidget* w) {
                                   return qobject_cast<InfoFormFreeware*>(w) && w->isVisible();
                               }),
                 1);
        InfoFormFreeware::instance()->close();
        // 6: a picked folder becomes the download folder and is stored.
        QDir().mkpath(f.env.path("Neu"));
        // The picker answers only the expected title; any other request gets an empty answer,
        // which would change nothing.
        setFolderPickerHandler([&](QWidget*, const QString& title) {
            return title == "Bitte legen Sie den neuen Download-Ordner fest:" ? f.env.path("Neu")
                                                                              : QString();
        });
        QTest::mouseClick(f.form.Btn(6), Qt::LeftButton);
        setFolderPickerHandler({});
        QCOMPARE(f.form.TBPfad()->text(), f.env.path("Neu") + "/");
        QCOMPARE(GetAppSetting(SettingKey::DownloadFolder), f.env.path("Neu") + "/");
        // 4: a dated sub-folder.
        f.ui.inputAnswers << "Sommer";
        // The answer Sommer from the input box becomes a sub-folder of the current folder, and the
        // field shows it with a trailing separator.
        QTest::mouseClick(f.form.Btn(4), Qt::LeftButton);
        QCOMPARE(f.form.TBPfad()->text(), f.env.path("Neu/Sommer") + "/");
    }

    void clipboardStart_data() {
        QTest::addColumn<QString>("clip");  // "<image>": a picture, no text
        QTest::addColumn<bool>("starts");
        // Empty text, and a picture without text, are refused with a critical message. Text made
        // only of blanks is not refused and starts a request.
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("picture only") << "<image>" << false;
        QTest::newRow("blanks are requested") << "   " << true;
        QTest::newRow("address") << "127.0.0.1:9/seite.htm" << true;
    }
    void clipboardStart() {
        QFETCH(QString, clip);
        QFETCH(bool, starts);
        Fixture f;
        // The clipboard takes ownership of the mime data, so it is created with new and not
        // deleted here.
        auto* mime = new QMimeData;
        if (clip == "<image>") {
            QImage img(4, 4, QImage::Format_RGB32);
            img.fill(Qt::red);
            mime->setImageData(img);
        } else {
            mime->setText(clip);
        }
        QApplication::clipboard()->setMimeData(mime);
        QTest::mouseClick(f.form.Btn(3), Qt::LeftButton);
        if (starts) {
            QCOMPARE(f.ui.messages.size(), 0);
            QVERIFY(f.session.status().text().startsWith("Lade "));
            QCOMPARE(f.ui.beeps, 0);  // a clipboard start does not beep
            QVERIFY(f.form.engine().StillExecuting());
            // Busy: a second start only beeps.
            QTest::mouseClick(f.form.Btn(3), Qt::LeftButton);
            QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
            // Both refused starts beep, giving 2 in all.
            QCOMPARE(f.ui.beeps, 2);
            // Waits for the running request to end before the fixture is destroyed.
            f.form.engine().InetCtrlWaitForEndOfExecution();
        } else {
            QCOMPARE(f.ui.messages.size(), 1);
            QCOMPARE(f.ui.messages[0].text,
                     QStringLiteral("Daten in der Zwischenablage nicht erkannt!"));
            QCOMPARE(f.ui.messages[0].icon, UserInterface::Icon::Critical);
        }
        // The clipboard text is read back unchanged; the picture row has no text to compare.
        if (clip != "<image>") QCOMPARE(QApplication::clipboard()->text(), clip);  // untouched
    }

    void drops_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("starts");
        // An address with its scheme and one without both start a request. A file URL is refused
        // whether or not the drag also carries its path as text.
        QTest::newRow("browser address")
            << "http://127.0.0.1:9/a.htm" << QList<QUrl>{QUrl("http://127.0.0.1:9/a.htm")} << true;
        QTest::newRow("text without scheme") << "127.0.0.1:9/a.htm" << QList<QUrl>{} << true;
        QTest::newRow("files") << "" << QList<QUrl>{QUrl::fromLocalFile("/tmp/x.jpg")} << false;
        QTest::newRow("files with text")
            << "/tmp/x.jpg" << QList<QUrl>{QUrl::fromLocalFile("/tmp/x.jpg")} << false;
    }
    void drops() {
        QFETCH(QString, text);
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, starts);
        Fixture f;
        QMimeData mime;
        if (!urls.isEmpty()) mime.setUrls(urls);
        if (!text.isEmpty()) mime.setText(text);
        // Through real drag and drop events on the drop target.
        auto dropIt = [&] {
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(f.form.Btn(3), &enter);
            // The drag must be accepted on entering for every row, files included; the refusal
            // comes only with the drop.
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(f.form.Btn(3), &drop);
        };
        dropIt();
        if (starts) {
            QCOMPARE(f.ui.beeps, 1);  // the drop is acknowledged
            QCOMPARE(f.ui.messages.size(), 0);
            QCOMPARE(f.session.status().text(), "Lade " + QString(text).remove("http://"));
            // A drop while busy only beeps.
            dropIt();
            QCOMPARE(f.ui.beeps, 2);
            f.form.engine().InetCtrlWaitForEndOfExecution();
        } else {
            QCOMPARE(f.ui.beeps, 0);
            QCOMPARE(f.ui.messages.size(), 1);
            // Files give one information message and no beep.
            QCOMPARE(f.ui.messages[0].text,
                     QStringLiteral("Dies scheint keine Internet-Adresse zu sein."));
            QCOMPARE(f.ui.messages[0].icon, UserInterface::Icon::Information);
        }
    }

    // "Gleichzeitige Downloads" 3: Download runs a parallel batch with its progress; closing
    // the window meanwhile (Yes) stops it, and every picture not stored is saved in the list.
    void parallelBatchAndCloseThroughTheWindow() {
        HttpTestServer server;
        QVERIFY(server.listen());
        QStringList list;
        // Twelve pictures of 3000 bytes, each filled with its own letter 'a' + i and answered
        // after 60 ms, so the batch runs long enough to be interrupted.
        for (int i = 0; i < 12; ++i) {
            const QByteArray path = "/w/" + QByteArray::number(i) + ".jpg";
            auto r = HttpTestServer::ok(QByteArray(3000, char('a' + i)));
            r.delayMs = 60;
            server.route(path, r);
            list << server.host() + QString::fromLatin1(path);
        }
        Fixture f;
        // Three downloads at once, a setting read when Download starts. yesAnswer answers the
        // close question with yes.
        SaveAppSetting(SettingKey::ParallelDownloads, 3);
        f.ui.yesAnswer = true;
        f.session.urls().assign(list);
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
        QCOMPARE(f.form.engine().parallelDownloads(), 3);
        QVERIFY(f.form.engine().parallelBatchRunning());
        // The progress text starts at 0 of 12 before any picture has arrived.
        QVERIFY(f.form.progressDispl()->text().startsWith(QStringLiteral("0 von 12 Bildern")));
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);  // busy: a beep
        QCOMPARE(f.ui.beeps, 1);
        // Waits up to 10 s for four pictures to finish, then checks that the server never had more
        // than three requests open at once.
        QVERIFY(QTest::qWaitFor([&] { return f.form.engine().batchFinishedCount() >= 4; }, 10000));
        QVERIFY(server.maxInFlight <= 3);
        // Closing while the batch runs asks once, is accepted and unloads the form.
        QVERIFY(f.form.close());
        QCOMPARE(f.ui.questions.size(), 1);
        QVERIFY(f.form.isUnloaded());
        const QStringList stored = QDir(f.env.path("Bilder")).entryList(QDir::Files);
        const QStringList kept = QString::fromLatin1(
                                     readFileBytes(f.env.dataFolder() + "LINKS.CSV"))
                                     .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QVERIFY(stored.size() >= 4);
        // Stored files and entries kept in LINKS.CSV must add up to 12. A kept entry's last path
        // part, such as 5.jpg, must not be among the stored files, so no picture is both stored
        // and kept.
        QCOMPARE(stored.size() + kept.size(), 12);  // nothing lost, nothing twice
        for (const QString& u : kept) QVERIFY(!stored.contains(u.section(QLatin1Char('/'), -1)));
    }

    // Several page addresses in one drop or in the clipboard: the pages are read one after
    // another, each adding its pictures under its page; the page that fails is told once at
    // the end. One address is requested as it always was.
    void severalPages_data() {
        QTest::addColumn<QString>("way");  // "drop", "uri-list" (the drop's only list), "clip"
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("box");
        const QString fails =
            "1 von 3 Seiten konnte nicht eingelesen werden:\n\n"
            "{host}/p/fehlt.htm: Die Seite gibt es dort nicht (mehr) (404).";
        const QString three =
            "http://{host}/p/eins.htm\n{host}/p/fehlt.htm\n"
            "http://{host}/p/zwei.htm\n";
        // The expected entries are eins.htm's two pictures followed by zwei.htm's one; the failing
        // page adds none.
        const QStringList all{"{host}/p/e1.jpg", "{host}/p/e2.jpg", "{host}/p/z1.jpg"};
        const QString status = "2 Seiten eingelesen, 1 fehlgeschlagen.";
        QTest::newRow("drop, one a line") << "drop" << three << 3 << all << status << fails;
        QTest::newRow("clipboard") << "clip" << three << 3 << all << status << fails;
        QTest::newRow("browser's list with comments")
            << "uri-list"
            << "# Reiter\r\nhttp://{host}/p/eins.htm\r\n# zwei\r\nhttp://{host}/p/zwei.htm\r\n"
            << 2 << all << "2 Seiten eingelesen." << QString();
        QTest::newRow("one address as always")
            << "drop"
            << "http://{host}/p/eins.htm" << 1 << QStringList{"{host}/p/e1.jpg", "{host}/p/e2.jpg"}
            << "Alle Bildverweise notiert" << QString();
    }
    void severalPages() {
        QFETCH(QString, way);
        QFETCH(QString, text);
        QFETCH(int, pages);
        QFETCH(QStringList, entries);
        QFETCH(QString, status);
        QFETCH(QString, box);
        HttpTestServer server;
        QVERIFY(server.listen());
        servePages(server);
        // Replaces every {host} placeholder with server.host().
        const auto host = [&](QString t) { return t.replace("{host}", server.host()); };
        Fixture f;
        QStringList statuses;
        // Every status text is recorded, so the single-address row can check that exactly one Lade
        // line appeared.
        connect(&f.session.status(), &StatusLine::textChanged,
                [&](const QString& t) { statuses << t; });
        QMimeData mime;
        if (way == "uri-list")
            mime.setData("text/uri-list", host(text).toUtf8());
        else
            mime.setText(host(text));
        // The clip row sends the same text through the clipboard and Btn(3); the other rows hand
        // the mime data straight to the drop handler.
        if (way == "clip") {
            auto* clip = new QMimeData;
            clip->setText(mime.text());
            QApplication::clipboard()->setMimeData(clip);
            QTest::mouseClick(f.form.Btn(3), Qt::LeftButton);
        } else {
            f.form.Btn_OLEDragDrop(&mime);
        }
        // Page mode runs only with more than one address and shows "Seite 1 von N" at once; a
        // single address shows exactly one Lade status instead.
        QCOMPARE(f.form.engine().pagesRunning(), pages > 1);
        if (pages > 1)
            QCOMPARE(f.form.progressDispl()->text(), QStringLiteral("Seite 1 von %1").arg(pages));
        else
            QCOMPARE(statuses, QStringList{host("Lade {host}/p/eins.htm")});
        // Waits up to 15 s for all pages to be read.
        QVERIFY(QTest::qWaitFor([&] { return !f.form.engine().StillExecuting(); }, 15000));
        // Entries follow the order in which the pages were read. Each entry's page and number are
        // checked against its file name: for example, e2.jpg must lie on eins.htm as number 2, the
        // digit at index 1.
        QCOMPARE(f.session.urls().toStringList(), host(entries.join('\n')).split('\n'));
        for (int i = 0; i < f.session.urls().count(); ++i) {  // each under its own page
            const QString name = f.session.urls().at(i).section('/', -1);
            QCOMPARE(f.session.urls().pageAt(i).section('/', -1),
                     name.startsWith('e') ? "eins.htm" : "zwei.htm");
            QCOMPARE(f.session.urls().numberOnPageAt(i), quint32(name.mid(1, 1).toInt()));
        }
        QCOMPARE(f.session.status().text(), host(status));
        if (pages > 1) {
            // zwei.htm is third in the three-address text (after fehlt.htm) and second in the
            // browser's list, so the expected status reads "Seite 3 von 3" or "Seite 2 von 2".
            QVERIFY2(statuses.contains(host("Seite %1 von %2: Lade {host}/p/zwei.htm")
                                           .arg(pages == 3 ? 3 : 2)
                                           .arg(pages)),
                     qPrintable(statuses.join(" | ")));
            // The page progress is hidden again once all pages are done.
            QVERIFY(f.form.progressDispl()->isHidden());
        }
        QCOMPARE(f.ui.messages.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty()) QCOMPARE(f.ui.messages[0].text, host(box));
        for (const char* page : {"/p/eins.htm", "/p/zwei.htm", "/p/fehlt.htm"})
            QVERIFY(server.requestsFor(page).size() <= 1);  // never a page twice
    }

    // While a page list loads, pending events run: a new drop, Download and closing the
    // window (Yes) come inside page 2's transfer or between two pages. Nothing starts twice,
    // nothing listed is lost, and closing stops the list.
    void severalPagesWhileEventsRun_data() {
        QTest::addColumn<bool>("between");  // between pages 1 and 2, else inside page 2
        QTest::addColumn<QString>("action");
        for (bool between : {false, true}) {
            const QByteArray when = between ? "between pages: " : "inside page 2: ";
            for (const char* action : {"drop", "download", "close"})
                QTest::newRow(when + action) << between << QString::fromLatin1(action);
        }
    }
    void severalPagesWhileEventsRun() {
        QFETCH(bool, between);
        QFETCH(QString, action);
        HttpTestServer server;
        QVERIFY(server.listen());
        servePages(server);
        Fixture f;
        f.ui.yesAnswer = true;
        QMimeData mime;
        mime.setText(QStringLiteral("http://%1/p/eins.htm\nhttp://%1/p/zwei.htm\n"
                                    "http://%1/p/fehlt.htm")
                         .arg(server.host()));
        // act runs at most once, however often its hook fires.
        bool acted = false;
        const auto act = [&] {
            if (acted) return;
            acted = true;
            if (action == "drop") f.form.Btn_OLEDragDrop(&mime);
            if (action == "download") QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
            if (action == "close") QVERIFY(f.form.close());
        };
        if (between) {
            // Between pages: after page 1 ends, act is queued, so it runs from the event loop once
            // the signal's handlers have returned, not inside pageFinished.
            connect(&f.form.engine(), &TransferEngine::pageFinished, &f.form, [&] {
                if (f.form.engine().pageNumber() == 1)
                    QMetaObject::invokeMethod(&f.form, act, Qt::QueuedConnection);
            });
        } else {
            // Inside page 2: the recording interface's event-processing hook runs act while page 2
            // is the current page.
            f.ui.onProcessEvents = [&] {
                if (f.form.engine().pageNumber() == 2) act();
            };
        }
        f.form.Btn_OLEDragDrop(&mime);
        QVERIFY(QTest::qWaitFor([&] { return !f.form.engine().StillExecuting(); }, 15000));
        QVERIFY(acted);
        const QString host = server.host();
        if (action == "close") {
            // Closing stops the list: the form unloads with no summary, LINKS.CSV keeps page 1's
            // two pictures, and fehlt.htm, last in the list, is never requested.
            QVERIFY(f.form.isUnloaded());
            QCOMPARE(f.ui.messages.size(), 0);  // the list stopped: no summary
            QCOMPARE(readFileBytes(f.env.dataFolder() + "LINKS.CSV"),
                     (host + "/p/e1.jpg\r\n" + host + "/p/e2.jpg\r\n").toUtf8());
            QCOMPARE(server.requestsFor("/p/fehlt.htm").size(), 0);
        } else {
            QCOMPARE(f.ui.beeps, 2);  // the drop, then the refused start
            QCOMPARE(f.ui.messages.size(), 1);
            // A drop or Download during the list is refused. The list still ends with its three
            // pictures and one message, and no picture download began.
            QCOMPARE(f.session.urls().count(), 3);
            QCOMPARE(server.requestsFor("/p/e1.jpg").size(), 0);  // no download began
        }
        for (const char* page : {"/p/eins.htm", "/p/zwei.htm", "/p/fehlt.htm"})
            QVERIFY(server.requestsFor(page).size() <= 1);
    }

    // Download reads "Bereits geladene Bilder überspringen" at each start: off, no archive and
    // no file; on, the program's archive.
    void downloadUsesTheArchiveWhileItsOptionIsOn() {
        Fixture f;
        // Off runs first, so the archive file does not yet exist in the round where it must be
        // absent. Each Btn(5) start on the empty list reads the setting anew.
        for (const bool on : {false, true}) {
            SaveAppSetting(SettingKey::SkipArchivedPictures, on ? 1 : 0);
            QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
            QCOMPARE(f.form.engine().archive() != nullptr, on);
            QCOMPARE(QFileInfo::exists(PictureArchive::defaultPath()), on);
        }
    }

    // After a download the status line sums it up and links the folder; the "Protokoll" part
    // (hidden at first, remembered) shows the skip with its reason and the file it copies, and
    // the failure, each marked.
    void outcomeAndLogPart() {
        HttpTestServer server;
        QVERIFY(server.listen());
        server.route("/o/neu.jpg", HttpTestServer::ok(QByteArray(3000, 'n')));
        server.route("/o/kopie.jpg", HttpTestServer::ok(QByteArray(2000, 'k')));
        server.route("/o/weg.jpg", HttpTestServer::status(404, "Not Found"));
        Fixture f;
        QVERIFY(QDir().mkpath(f.env.path("Bilder/alt")));
        // k.jpg holds the same 2000 bytes as kopie.jpg, so with SkipDuplicates on, kopie.jpg is
        // skipped as a copy. neu.jpg is stored and weg.jpg fails with 404.
        QVERIFY(writeFileBytes(f.env.path("Bilder/alt/k.jpg"), QByteArray(2000, 'k')));
        SaveAppSetting(SettingKey::SkipDuplicates, 1);
        for (const char* p : {"/o/neu.jpg", "/o/kopie.jpg", "/o/weg.jpg"})
            f.session.urls().append(server.host() + p);
        QVERIFY(!f.form.logPartShown());
        // Height without the log part, compared later after the part is shown and after it is
        // hidden again.
        const int height = f.form.height();
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.engine().StillExecuting(), 15000);
        QCOMPARE(f.form.StatusDispl()->currentMessage(),
                 QStringLiteral("Fertig. 1 Bild gespeichert, 1 übersprungen, 1 fehlgeschlagen."));
        QCOMPARE(f.ui.messages.size(), 1);  // the one failure, once
        QVERIFY(f.form.folderLink()->isVisible());
        QCOMPARE(f.form.folderLink()->text(), QStringLiteral("Bilder"));
        f.opened.clear();
        QTest::mouseClick(f.form.folderLink(), Qt::LeftButton);
        QCOMPARE(f.opened.size(), 1);
        // Clicking the folder link asks once to open a path under the Bilder folder.
        QVERIFY(f.opened[0].first.startsWith(f.env.path("Bilder")));

        QTest::mouseClick(f.form.logButton(), Qt::LeftButton);
        QVERIFY(f.form.logPartShown());
        // Showing the log part makes the window more than 100 pixels taller, the log list lies
        // inside the form, and the status line sits below it.
        QVERIFY(f.form.height() > height + 100);
        const QRect log(f.form.LogListe()->mapTo(&f.form, QPoint(0, 0)), f.form.LogListe()->size());
        QVERIFY(f.form.rect().contains(log));
        QVERIFY(f.form.StatusDispl()->geometry().top() >= log.bottom());
        QAbstractItemModel* model = f.form.LogListe()->model();
        QStringList marked;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex i = model->index(row, 0);
            // Rows whose kind is not Info must carry an icon; here these are the skip and the
            // failure, in that order.
            if (model->data(i, ActivityLogModel::KindRole).toInt() != int(LogKind::Info)) {
                QVERIFY(!model->data(i, Qt::DecorationRole).value<QIcon>().isNull());
                marked << model->data(i).toString();
            }
        }
        QCOMPARE(marked.size(), 2);
        QVERIFY2(marked[0].contains("kopie.jpg: übersprungen: gleicher Inhalt wie " +
                                    QDir::toNativeSeparators(f.env.path("Bilder/alt/k.jpg"))),
                 qPrintable(marked[0]));
        QVERIFY2(marked[1].contains("Bild nicht geladen: ") && marked[1].contains("weg.jpg"),
                 qPrintable(marked[1]));

        // Remembered: a new window opens with the part shown; hiding it gives the old size back.
        {
            // A new form on the same session opens with the log part shown, taken from the stored
            // setting. Hiding it gives back the first height, and the stored setting ends as 0.
            MainForm again(f.session);
            again.Form_Load();
            QVERIFY(again.logPartShown());
            again.showLogPart(false);
            QCOMPARE(again.height(), height);
            again.Form_Unload();
        }
        QCOMPARE(GetAppSetting(SettingKey::ShowLog), QStringLiteral("0"));
    }

    // "Stopp" and Escape end a running download at once: no partial file, every entry not
    // stored stays listed, and Download goes on with them. "Ende" stops a download first and
    // then closes without the question, keeping the list.
    void stopADownload_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stopp") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("Ende") << "end";
    }
    void stopADownload() {
        QFETCH(QString, how);
        HttpTestServer server;
        QVERIFY(server.listen());
        QStringList list;
        for (int i = 0; i < 3; ++i) {
            const QByteArray path = "/s/" + QByteArray::number(i) + ".jpg";
            // Each picture sends part of its 300000 bytes and then stalls, so all three transfers
            // stay open until stopped.
            server.route(path, HttpTestServer::ok(QByteArray(300000, 'x'),
                                                  HttpTestServer::Body::StallMidBody));
            list << server.host() + QString::fromLatin1(path);
        }
        Fixture f;
        SaveAppSetting(SettingKey::ParallelDownloads, 3);
        f.session.urls().assign(list);
        // Stopp is disabled while nothing runs, and enabled once the three requests are in.
        QVERIFY(!f.form.stopButton()->isEnabled());
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() == 3; }, 10000));
        QTRY_VERIFY(f.form.stopButton()->isEnabled());
        if (how == "button") {
            QTest::mouseClick(f.form.stopButton(), Qt::LeftButton);
        } else if (how == "escape") {
            f.form.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&f.form));
            QTest::keyClick(&f.form, Qt::Key_Escape);
        } else {
            QTest::mouseClick(f.form.Btn(0), Qt::LeftButton);
        }
        // Stopping is synchronous: right after the click or key the engine is idle, the folder
        // holds no file, and the list is unchanged.
        QVERIFY(!f.form.engine().StillExecuting());
        QVERIFY(entriesIn(f.env.path("Bilder")).isEmpty());
        QCOMPARE(f.session.urls().toStringList(), list);
        QVERIFY(f.session.status().text().startsWith(QStringLiteral("Abgebrochen.")));
        QCOMPARE(f.ui.questions.size(), 0);
        // Ende closes without asking and writes the whole list to LINKS.CSV, one CRLF line per
        // entry.
        if (how == "end") {
            QVERIFY(f.form.isUnloaded());
            QCOMPARE(readFileBytes(f.env.dataFolder() + "LINKS.CSV"),
                     (list.join("\r\n") + "\r\n").toLatin1());
            return;
        }
        QTRY_VERIFY(!f.form.stopButton()->isEnabled());
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);  // goes on with the same entries
        QVERIFY(f.form.engine().StillExecuting());
    }

    // The caption follows the download ("Krallix – 1 von 3") and is plain again after it; a
    // download that ends while the window is in the background is told to the desktop with
    // its summary, one in front of the user is not.
    void titleAndNotification_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<bool>("notified");
        QTest::newRow("in the background") << false << 0 << true;
        QTest::newRow("in front") << true << 0 << false;
        QTest::newRow("too short to tell") << false << 60000 << false;
    }
    void titleAndNotification() {
        QFETCH(bool, active);
        QFETCH(int, afterMs);
        QFETCH(bool, notified);
        HttpTestServer server;
        QVERIFY(server.listen());
        // b.jpg answers after 400 ms, which keeps the download running while the caption is
        // polled.
        auto slow = HttpTestServer::ok(QByteArray(2000, 's'));
        slow.delayMs = 400;
        server.route("/a.jpg", HttpTestServer::ok(QByteArray(1000, 'a')));
        server.route("/b.jpg", slow);
        server.route("/c.jpg", HttpTestServer::ok(QByteArray(3000, 'c')));
        Fixture f;
        QStringList told;
        // Records each notice as "title: body". afterMs is 0 or 60000 depending on the row; at
        // 60000 the row expects no notice even in the background.
        f.form.setNotifier(
            [&](const QString& title, const QString& body) { told << title + ": " + body; },
            afterMs);
        QWidget other;  // the window the user looks at instead
        // Either the form or another widget is shown and made active, so the form is or is not the
        // active window when the download ends.
        QWidget& front = active ? static_cast<QWidget&>(f.form) : other;
        front.show();
        front.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&front));
        QCOMPARE(f.form.isActiveWindow(), active);
        f.session.urls().assign({server.url("/a.jpg"), server.url("/b.jpg"), server.url("/c.jpg")});
        f.form.Btn_Click(5);  // a click would bring the window to the front
        QTRY_COMPARE(f.form.windowTitle(), QStringLiteral("Krallix – 1 von 3"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.form.engine().StillExecuting(), 15000);
        // After the end the caption no longer shows a count.
        QCOMPARE(f.form.windowTitle(), QStringLiteral("Krallix"));
        QCOMPARE(told, notified ? QStringList{"Krallix: Download beendet: Fertig. 3 Bilder "
                                              "gespeichert, 0 fehlgeschlagen."}
                                : QStringList{});
    }

    // The notification itself, on a session bus of the test's own with a notification
    // service that records what it is sent.
    void notificationReachesTheDesktop() {
        QProcess daemon;
        // Starts a session bus of the test's own, which prints its address as the first line of
        // output. If the daemon cannot start, the test is skipped.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address"});
        if (!daemon.waitForStarted(5000))
            QSKIP("dbus-daemon is not installed (package dbus-daemon)");
        QVERIFY(daemon.waitForReadyRead(5000));
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        FakeNotifications service;
        {
            QDBusConnection serviceBus = QDBusConnection::connectToBus(address, "service");
            QVERIFY(serviceBus.isConnected());
            // The service connection takes the well-known notification name and exports the
            // recorder's slots at its object path; a separate client connection then sends the
            // notice.
            QVERIFY(serviceBus.registerService("org.freedesktop.Notifications"));
            QVERIFY(serviceBus.registerObject("/org/freedesktop/Notifications", &service,
                                              QDBusConnection::ExportAllSlots));
            QDBusConnection client = QDBusConnection::connectToBus(address, "client");
            QVERIFY(NotifyDesktopOn(client, "Krallix: Download beendet",
                                    "Fertig. 3 Bilder gespeichert."));
            // Polls until the call has passed through the daemon. The record holds app name, icon,
            // summary, body and desktop-entry hint, in that order.
            QTRY_COMPARE(service.received,
                         QStringList{"Krallix|krallix|Krallix: Download beendet|Fertig. 3 Bilder "
                                     "gespeichert.|de.tervano.krallix"});
            serviceBus.unregisterObject("/org/freedesktop/Notifications");
        }
        // The connection objects are released at the end of the block before they are disconnected
        // by name.
        QDBusConnection::disconnectFromBus("service");
        QDBusConnection::disconnectFromBus("client");
        // Without a notification service nothing is sent, and nothing waits.
        QDBusConnection bare = QDBusConnection::connectToBus(address, "bare");
        // The service connection is gone, so the bus has no notification service and the call
        // reports false without waiting.
        QVERIFY(!NotifyDesktopOn(bare, "t", "b"));
        QDBusConnection::disconnectFromBus("bare");
        daemon.kill();
        daemon.waitForFinished();
    }

    void closeWhileIdleAsksNothing() {
        Fixture f;
        f.session.urls().append("h/x.gif");
        // Closing with an idle engine asks nothing and saves the list, here the single entry
        // followed by CRLF.
        QVERIFY(f.form.close());
        QCOMPARE(f.ui.questions.size(), 0);
        QVERIFY(f.form.isUnloaded());
        QCOMPARE(readFileBytes(f.env.dataFolder() + "LINKS.CSV"), QByteArray("h/x.gif\r\n"));
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
