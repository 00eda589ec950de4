/*
 * A test class with no test functions.
 */
#include <QtTest>
class TestProgram : public QObject { Q_OBJECT };
QTEST_MAIN(TestProgram)
#include "tst_program.moc"
