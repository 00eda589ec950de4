/*
 * Tests the session's activity log, its status line and the list model that shows the log, plus a
 * check that every session routine changes only the session it is given. The log keeps at most
 * 1000 lines, oldest first, and its selected index follows the newest line. The model is checked
 * by QAbstractItemModelTester and catches up with the log only when the event loop runs. The
 * isolation test compares a snapshot of both sessions taken before and after one routine runs on
 * the first.
 */
#include <QAbstractItemModelTester>
#include <QDir>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QtTest>

#include "downloads/downloadfolder.h"
#include "downloads/urllistfile.h"
#include "session/activitylogmodel.h"
#include "session/session.h"
#include "support/testsupport.h"

// What a session shows: list, log lines, status line and download folder.
QStringList snapshot(const Session& s) {
    // List entries come first, then each log line, the status text and the folder, so a change to
    // any of the four makes two snapshots differ.
    QStringList out = s.urls().toStringList();
    for (int i = 0; i < s.log().count(); ++i) out << QStringLiteral("log: ") + s.log().text(i);
    out << QStringLiteral("status: ") + s.status().text();
    out << QStringLiteral("folder: ") + s.downloadFolder();
    return out;
}

class TestStatusLog : public QObject {
    Q_OBJECT
private slots:
    // The cap is reached at 1000 lines: the 1001st add drops "0", so row 0 becomes "1" while the
    // count stays at 1000.
    void logKeepsTheNewestThousandLines() {
        Session s;
        for (int i = 0; i < 999; ++i) s.log().add(QString::number(i));
        QCOMPARE(s.log().count(), 999);
        s.log().add(QStringLiteral("999"));
        QCOMPARE(s.log().count(), 1000);
        QCOMPARE(s.log().text(0), QStringLiteral("0"));
        s.log().add(QStringLiteral("1000"));
        QCOMPARE(s.log().count(), 1000);
        QCOMPARE(s.log().text(0), QStringLiteral("1"));
        QCOMPARE(s.log().text(999), QStringLiteral("1000"));
        // The selected index follows the newest line, which is row 999 once the log is full.
        QCOMPARE(s.log().selectedIndex(), 999);
        // Keep wrapping: order stays oldest first.
        for (int i = 1001; i < 3500; ++i) s.log().add(QString::number(i));
        QCOMPARE(s.log().count(), 1000);
        QCOMPARE(s.log().text(0), QStringLiteral("2500"));
        QCOMPARE(s.log().text(999), QStringLiteral("3499"));
    }

    void lineFormat() {
        Session s;
        // An empty text still makes a line: only the time stamp and ": ", which the anchored
        // pattern below matches.
        AddLogLine(s, QString());
        AddLogLine(s, QStringLiteral("Kommando: LoadUrlList"));
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: $"));
        QVERIFY2(time.match(s.log().line(0)).hasMatch(), qPrintable(s.log().line(0)));
        QVERIFY(s.log().line(1).endsWith(QStringLiteral(": Kommando: LoadUrlList")));
        QCOMPARE(s.log().selectedIndex(), 1);
    }

    void statusText() {
        Session s;
        QSignalSpy spy(&s.status(), &StatusLine::textChanged);
        SetStatusText(s, QStringLiteral("Fertig."));
        QCOMPARE(s.status().text(), QStringLiteral("Fertig."));
        SetStatusText(s, QString());
        QCOMPARE(s.status().text(), QString());
        // Each call emits once, including the one that sets an empty text.
        QCOMPARE(spy.count(), 2);
    }

    // Two sessions live side by side: a routine handed one of them changes that one and
    // leaves the other's list, log, status line and download folder alone.
    void routineTouchesOnlyItsSession_data() {
        QTest::addColumn<QString>("routine");
        for (const char* r :
             {"SetStatusText", "AddLogLine", "LoadUrlList", "SaveUrlList", "RemoveSelectedUrls",
              "ClearUrlList", "SetDownloadFolder", "CreateNewDownloadFolder"})
            QTest::newRow(r) << QString::fromLatin1(r);
    }
    // Session a comes from the fixture, whose user interface records messages and holds queued
    // input answers; b is a plain session. Each gets its own folder, two entries, a log line and a
    // status.
    void routineTouchesOnlyItsSession() {
        QFETCH(QString, routine);
        SessionFixture f;
        Session& a = f.session;
        Session b;
        for (Session* s : {&a, &b}) {
            const QString name = s == &a ? QStringLiteral("a") : QStringLiteral("b");
            QVERIFY(QDir().mkpath(f.env.path(name)));
            SetDownloadFolder(*s, f.env.path(name));
            s->urls().append(name + QStringLiteral("/1.jpg"));
            s->urls().append(name + QStringLiteral("/2.jpg"));
            AddLogLine(*s, name);
            SetStatusText(*s, name);
        }
        // The list file gives LoadUrlList something to load, folder c gives SetDownloadFolder a
        // target, and "neu" is queued as the answer CreateNewDownloadFolder reads.
        QVERIFY(writeFileBytes(UrlListFilePath(), "datei/1.jpg\r\n"));
        QVERIFY(QDir().mkpath(f.env.path(QStringLiteral("c"))));
        f.ui.inputAnswers << QStringLiteral("neu");
        const QStringList aBefore = snapshot(a);
        const QStringList bBefore = snapshot(b);

        // The first entry of a is marked; only RemoveSelectedUrls uses this selection.
        QItemSelectionModel marked(&a.urls());
        marked.select(a.urls().index(0), QItemSelectionModel::Select);
        if (routine == "SetStatusText") SetStatusText(a, QStringLiteral("x"));
        if (routine == "AddLogLine") AddLogLine(a, QStringLiteral("x"));
        if (routine == "LoadUrlList") LoadUrlList(a);
        if (routine == "SaveUrlList") QVERIFY(SaveUrlList(a));
        if (routine == "RemoveSelectedUrls") RemoveSelectedUrls(a, marked);
        if (routine == "ClearUrlList") ClearUrlList(a);
        if (routine == "SetDownloadFolder") SetDownloadFolder(a, f.env.path(QStringLiteral("c")));
        if (routine == "CreateNewDownloadFolder") CreateNewDownloadFolder(a);

        // Every routine must leave a visible change in a.
        QVERIFY2(snapshot(a) != aBefore, qPrintable(snapshot(a).join(u' ')));
        QCOMPARE(snapshot(b), bBefore);
        if (routine == "SaveUrlList")
            QCOMPARE(readFileBytes(UrlListFilePath()), QByteArray("a/1.jpg\r\na/2.jpg\r\n"));
        // No routine may show the user a message.
        QVERIFY(f.ui.messages.isEmpty());
    }

    // Qt's model checker on the log's view model: lines arrive one by one and by the thousand,
    // and the log wraps around at 1000 lines.
    void logModelPassesTheModelTester() {
        ActivityLog log;
        ActivityLogModel model(log);
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy newest(&model, &ActivityLogModel::newestRowChanged);
        log.add(QStringLiteral("first"));
        // The row appears only after the event loop runs, which QTRY_COMPARE does while it waits.
        QCOMPARE(model.rowCount(), 0);  // the view catches up once per pass of the event loop
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(newest.last().at(0).toInt(), 0);
        // 998 more lines make 999 rows.
        for (int i = 0; i < 998; ++i) log.add(QLatin1StringView("n "), QString::number(i));
        QTRY_COMPARE(model.rowCount(), 999);
        // After 1 + 998 + 1500 = 2499 lines, the newest 1000 are "w 500" to "w 1499"; the "first"
        // line and all "n" lines are gone.
        for (int i = 0; i < ActivityLog::kMaxLines + 500; ++i)
            log.add(QLatin1StringView("w "), QLatin1StringView(QByteArray::number(i)));
        QTRY_COMPARE(newest.last().at(0).toInt(), ActivityLog::kMaxLines - 1);
        QCOMPARE(model.rowCount(), ActivityLog::kMaxLines);
        QVERIFY(model.data(model.index(0)).toString().endsWith(": w 500"));
        QVERIFY(
            model.data(model.index(ActivityLog::kMaxLines - 1)).toString().endsWith(": w 1499"));
        // One more line wraps again: it takes the last row and the count stays at the maximum.
        log.add(QStringLiteral("last"));
        QTRY_VERIFY(
            model.data(model.index(ActivityLog::kMaxLines - 1)).toString().endsWith(": last"));
        QCOMPARE(model.rowCount(), ActivityLog::kMaxLines);
        // The model gives no edit data; rows are for display only.
        QVERIFY(!model.data(model.index(0), Qt::EditRole).isValid());
    }
};

QTEST_GUILESS_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
