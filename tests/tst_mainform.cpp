/*
 * Opens the main window, waits until it is shown, then checks its title and that it closes when
 * asked.
 */
#include <QtTest>

#include "main/mainform.h"
#include "main/session.h"

class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void opensAndCloses() {
        Session session;
        MainForm form(session);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Krallix"));
        QVERIFY(form.close());
    }
};

QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
