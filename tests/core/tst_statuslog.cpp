#include <QRegularExpression>
#include <QtTest>

#include "session/session.h"

class TestStatusLog : public QObject {
    Q_OBJECT
private slots:
    void logKeepsTheNewestThousandLines() {
        Session s;
        for (int i = 0; i < 999; ++i) s.log.add(QString::number(i));
        QCOMPARE(s.log.count(), 999);
        s.log.add(QStringLiteral("999"));
        QCOMPARE(s.log.count(), 1000);
        QCOMPARE(s.log.text(0), QStringLiteral("0"));
        s.log.add(QStringLiteral("1000"));
        QCOMPARE(s.log.count(), 1000);
        QCOMPARE(s.log.text(0), QStringLiteral("1"));
        QCOMPARE(s.log.text(999), QStringLiteral("1000"));
        QCOMPARE(s.log.selectedIndex(), 999);
        // Keep wrapping: order stays oldest first.
        for (int i = 1001; i < 3500; ++i) s.log.add(QString::number(i));
        QCOMPARE(s.log.count(), 1000);
        QCOMPARE(s.log.text(0), QStringLiteral("2500"));
        QCOMPARE(s.log.text(999), QStringLiteral("3499"));
    }

    void lineFormat() {
        Session s;
        s.makeCurrent();
        AddLogLine(QString());
        AddLogLine(QStringLiteral("Kommando: LoadUrlList"));
        static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d: $"));
        QVERIFY2(time.match(s.log.line(0)).hasMatch(), qPrintable(s.log.line(0)));
        QVERIFY(s.log.line(1).endsWith(QStringLiteral(": Kommando: LoadUrlList")));
        QCOMPARE(s.log.selectedIndex(), 1);
    }

    void statusText() {
        Session s;
        s.makeCurrent();
        QSignalSpy spy(&s.status, &StatusLine::textChanged);
        SetStatusText(QStringLiteral("Fertig."));
        QCOMPARE(s.status.text(), QStringLiteral("Fertig."));
        SetStatusText(QString());
        QCOMPARE(s.status.text(), QString());
        QCOMPARE(spy.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
