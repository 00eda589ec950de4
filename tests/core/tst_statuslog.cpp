#include <QAbstractItemModelTester>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include "downloads/urllistfile.h"
#include "session/activitylogmodel.h"
#include "session/session.h"
#include "support/testsupport.h"

class TestStatusLog : public QObject {
    Q_OBJECT
private slots:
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
        QCOMPARE(s.log().selectedIndex(), 999);
        // Keep wrapping: order stays oldest first.
        for (int i = 1001; i < 3500; ++i) s.log().add(QString::number(i));
        QCOMPARE(s.log().count(), 1000);
        QCOMPARE(s.log().text(0), QStringLiteral("2500"));
        QCOMPARE(s.log().text(999), QStringLiteral("3499"));
    }

    void lineFormat() {
        SessionFixture f;
        AddLogLine(QString());
        AddLogLine(QStringLiteral("Kommando: LoadUrlList"));
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: $"));
        QVERIFY2(time.match(f.session.log().line(0)).hasMatch(), qPrintable(f.session.log().line(0)));
        QVERIFY(f.session.log().line(1).endsWith(QStringLiteral(": Kommando: LoadUrlList")));
        QCOMPARE(f.session.log().selectedIndex(), 1);
    }

    void statusText() {
        SessionFixture f;
        QSignalSpy spy(&f.session.status(), &StatusLine::textChanged);
        SetStatusText(QStringLiteral("Fertig."));
        QCOMPARE(f.session.status().text(), QStringLiteral("Fertig."));
        SetStatusText(QString());
        QCOMPARE(f.session.status().text(), QString());
        QCOMPARE(spy.count(), 2);
    }

    // The routines go to the session made current last; once it has gone there is none.
    void routinesFollowTheCurrentSession() {
        SessionFixture f;
        {
            Session other;
            other.makeCurrent();
            AddLogLine(QStringLiteral("x"));
            QCOMPARE(other.log().count(), 1);
            QCOMPARE(f.session.log().count(), 0);
        }
        f.session.makeCurrent();
        SetStatusText(QStringLiteral("y"));
        QCOMPARE(f.session.status().text(), QStringLiteral("y"));
    }

    // A routine called while no session is current is a programming error: the program ends
    // with a message instead of writing into a list that nobody sees. Run in a child process.
    void routineWithoutSessionEndsTheProgram_data() {
        QTest::addColumn<QString>("routine");
        QTest::newRow("AddLogLine") << "AddLogLine";
        QTest::newRow("SetStatusText") << "SetStatusText";
        QTest::newRow("ClearUrlList") << "ClearUrlList";
        QTest::newRow("session gone") << "gone";
    }
    void routineWithoutSessionEndsTheProgram() {
        QFETCH(QString, routine);
        if (qEnvironmentVariableIsSet("KRALLIX_TEST_CHILD")) {
            if (routine == "AddLogLine") AddLogLine(QStringLiteral("x"));
            if (routine == "SetStatusText") SetStatusText(QStringLiteral("x"));
            if (routine == "ClearUrlList") ClearUrlList();
            if (routine == "gone") {
                { Session s; s.makeCurrent(); }
                AddLogLine(QStringLiteral("x"));
            }
            QFAIL("the routine returned");
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KRALLIX_TEST_CHILD", "1");
        env.insert("QTEST_DISABLE_CORE_DUMP", "1");
        env.insert("QTEST_DISABLE_STACK_DUMP", "1");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("routineWithoutSessionEndsTheProgram:") + QTest::currentDataTag()});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAll();
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(out.contains("no current session"), out.constData());
        QVERIFY2(!out.contains("the routine returned"), out.constData());
    }

    // Qt's model checker on the log's view model: lines arrive one by one and by the thousand,
    // and the log wraps around at 1000 lines.
    void logModelPassesTheModelTester() {
        ActivityLog log;
        ActivityLogModel model(log);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy newest(&model, &ActivityLogModel::newestRowChanged);
        log.add(QStringLiteral("first"));
        QCOMPARE(model.rowCount(), 0);  // the view catches up once per pass of the event loop
        QTRY_COMPARE(model.rowCount(), 1);
        QCOMPARE(newest.last().at(0).toInt(), 0);
        for (int i = 0; i < 998; ++i) log.add(QLatin1StringView("n "), QString::number(i));
        QTRY_COMPARE(model.rowCount(), 999);
        for (int i = 0; i < ActivityLog::kMaxLines + 500; ++i)
            log.add(QLatin1StringView("w "), QLatin1StringView(QByteArray::number(i)));
        QTRY_COMPARE(newest.last().at(0).toInt(), ActivityLog::kMaxLines - 1);
        QCOMPARE(model.rowCount(), ActivityLog::kMaxLines);
        QVERIFY(model.data(model.index(0)).toString().endsWith(": w 500"));
        QVERIFY(model.data(model.index(ActivityLog::kMaxLines - 1)).toString().endsWith(": w 1499"));
        log.add(QStringLiteral("last"));
        QTRY_VERIFY(model.data(model.index(ActivityLog::kMaxLines - 1)).toString().endsWith(": last"));
        QCOMPARE(model.rowCount(), ActivityLog::kMaxLines);
        QVERIFY(!model.data(model.index(0), Qt::EditRole).isValid());
    }
};

QTEST_GUILESS_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
