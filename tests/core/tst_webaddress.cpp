// A page or picture address parsed once: its login, its request parts, and the texts made
// from it.
#include <QtTest>

#include "util/webaddress.h"

class TstWebAddress : public QObject {
    Q_OBJECT
private slots:
    void parts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("login");  // "name|password", empty: none
        QTest::addColumn<QString>("withoutLogin");
        QTest::addColumn<QString>("masked");
        QTest::addColumn<QString>("request");  // scheme host port path query, or "-"
        QTest::addColumn<QString>("origin");
        QTest::newRow("no scheme") << "host/a/b.jpg"
                                   << ""
                                   << "host/a/b.jpg"
                                   << "host/a/b.jpg"
                                   << "http host 80 /a/b.jpg "
                                   << "http://host:80";
        QTest::newRow("https, port, query") << "HTTPS://Host:8443/p.php?id=3&x=y#teil"
                                            << ""
                                            << "HTTPS://Host:8443/p.php?id=3&x=y#teil"
                                            << "HTTPS://Host:8443/p.php?id=3&x=y#teil"
                                            << "https host 8443 /p.php id=3&x=y"
                                            << "https://host:8443";
        QTest::newRow("login inside") << "http://bob:pw@host/x"
                                      << "bob|pw"
                                      << "http://host/x"
                                      << "http://bob:***@host/x"
                                      << "http host 80 /x "
                                      << "http://host:80";
        QTest::newRow("login prefix, encoded") << "bob:p%40ss%3Aw@host/p.htm"
                                               << "bob|p@ss:w"
                                               << "host/p.htm"
                                               << "bob:***@host/p.htm"
                                               << "http host 80 /p.htm "
                                               << "http://host:80";
        QTest::newRow("login prefix before a scheme") << "bob:pw@https://host/x"
                                                      << "bob|pw"
                                                      << "https://host/x"
                                                      << "bob:***@https://host/x"
                                                      << "https host 443 /x "
                                                      << "https://host:443";
        QTest::newRow("name only") << "http://bob@host/"
                                   << "bob|"
                                   << "http://host/"
                                   << "http://bob:***@host/"
                                   << "http host 80 / "
                                   << "http://host:80";
        QTest::newRow("@ in the password") << "http://bob:p@w@host/x"
                                           << "bob|p@w"
                                           << "http://host/x"
                                           << "http://bob:***@host/x"
                                           << "http host 80 /x "
                                           << "http://host:80";
        QTest::newRow("@ and : in the path only") << "host/a@b:c/d.jpg"
                                                  << ""
                                                  << "host/a@b:c/d.jpg"
                                                  << "host/a@b:c/d.jpg"
                                                  << "http host 80 /a@b:c/d.jpg "
                                                  << "http://host:80";
        // A scheme only at the start counts: "://" in the query is no scheme.
        QTest::newRow("address in the query") << "host/go?to=http://x/y"
                                              << ""
                                              << "host/go?to=http://x/y"
                                              << "host/go?to=http://x/y"
                                              << "http host 80 /go to=http://x/y"
                                              << "http://host:80";
        QTest::newRow("blanks around") << " host/a.jpg \n"
                                       << ""
                                       << " host/a.jpg \n"
                                       << " host/a.jpg \n"
                                       << "http host 80 /a.jpg "
                                       << "http://host:80";
        QTest::newRow("other scheme") << "ftp://host/x"
                                      << ""
                                      << "ftp://host/x"
                                      << "ftp://host/x"
                                      << "-"
                                      << "ftp://host:80";
        QTest::newRow("no host") << "http:///x"
                                 << ""
                                 << "http:///x"
                                 << "http:///x"
                                 << "-"
                                 << "";
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << ""
                               << "-"
                               << "";
    }
    void parts() {
        QFETCH(QString, text);
        QFETCH(QString, login);
        QFETCH(QString, withoutLogin);
        QFETCH(QString, masked);
        QFETCH(QString, request);
        QFETCH(QString, origin);
        const WebAddress a(text);
        QCOMPARE(a.text(), text);
        QCOMPARE(a.hasLogin(), !login.isEmpty());
        if (a.hasLogin()) QCOMPARE(a.loginName() + '|' + a.loginPassword(), login);
        QCOMPARE(a.withoutLogin(), withoutLogin);
        QCOMPARE(a.masked(), masked);
        const QString parts = a.isFetchable() ? QStringLiteral("%1 %2 %3 %4 %5")
                                                    .arg(a.scheme(), a.host())
                                                    .arg(a.port())
                                                    .arg(a.path(), a.query())
                                              : QStringLiteral("-");
        QCOMPARE(parts, request);
        QCOMPARE(a.origin(), origin);
        QVERIFY(a.url().userInfo().isEmpty());
    }

    // A login given for the requests leaves every text as it was.
    void withLogin() {
        const WebAddress a = WebAddress(QStringLiteral("http://host/a.jpg")).withLogin("bob", "pw");
        QVERIFY(a.hasLogin());
        QCOMPARE(a.loginName() + '|' + a.loginPassword(), QStringLiteral("bob|pw"));
        QCOMPARE(a.text(), QStringLiteral("http://host/a.jpg"));
        QCOMPARE(a.masked(), QStringLiteral("http://host/a.jpg"));
        QCOMPARE(a.withoutLogin(), QStringLiteral("http://host/a.jpg"));
        QVERIFY(a.url().userInfo().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstWebAddress)
#include "tst_webaddress.moc"
