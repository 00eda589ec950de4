#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QtTest>

#include "session/urlliste.h"

class TestUrlListe : public QObject {
    Q_OBJECT
private slots:
    // The index must agree with the list through every kind of edit, including entries
    // that repeat and backward-shift deletions in long probe chains.
    void indexAgreesWithTheListUnderRandomEdits() {
        UrlListe list;
        QStringList model;
        QRandomGenerator rng(4711);
        auto name = [&] { return QStringLiteral("h/p%1.gif").arg(rng.bounded(300)); };
        for (int step = 0; step < 20000; ++step) {
            const int op = rng.bounded(100);
            if (op < 40) {
                const QString u = name();
                QCOMPARE(list.appendIfNew(u), !model.contains(u));
                if (!model.contains(u)) model << u;
            } else if (op < 50) {
                const QString u = name();
                list.append(u);
                model << u;
            } else if (op < 60) {
                const QByteArray u = name().toLatin1();
                const bool isNew = !model.contains(QString::fromLatin1(u));
                QCOMPARE(list.appendIfNewLatin1(u), isNew);
                if (isNew) model << QString::fromLatin1(u);
            } else if (op < 85 && !model.isEmpty()) {
                const int i = op < 75 ? 0 : rng.bounded(static_cast<int>(model.size()));
                list.removeAt(i);
                model.removeAt(i);
            } else if (op < 95 && model.size() > 3) {
                std::vector<int> rows{rng.bounded(static_cast<int>(model.size())),
                                      rng.bounded(static_cast<int>(model.size())), 0};
                list.removeRowsSet(rows);
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                for (auto it = rows.rbegin(); it != rows.rend(); ++it) model.removeAt(*it);
            } else if (op == 99) {
                list.clear();
                model.clear();
            }
            if (step % 97 == 0) {
                QCOMPARE(list.toStringList(), model);
                for (int k = 0; k < 300; ++k) {
                    const QString u = QStringLiteral("h/p%1.gif").arg(k);
                    QCOMPARE(list.contains(u), model.contains(u));
                    QCOMPARE(list.containsLatin1(u.toLatin1()), model.contains(u));
                }
            }
        }
        QCOMPARE(list.toStringList(), model);
    }

    void nonLatinTextsAreDistinct() {
        UrlListe list;
        QVERIFY(list.appendIfNew(QString::fromUtf8("h/b\xc3\xa4r.gif")));
        // The same text, whichever form it arrives in, is one entry.
        QVERIFY(!list.appendIfNewLatin1(QByteArray("h/b\xe4r.gif")));
        QVERIFY(!list.appendIfNew(QString::fromLatin1("h/b\xe4r.gif")));
        // The UTF-8 bytes read as Latin-1 are another text.
        QVERIFY(list.appendIfNewLatin1(QByteArray("h/b\xc3\xa4r.gif")));
        QVERIFY(list.appendIfNew(QString::fromUtf8("h/\xe2\x82\xac.gif")));  // euro sign
        QCOMPARE(list.count(), 3);
    }

    void idsFollowTheirEntries() {
        UrlListe list;
        const auto a = list.append("a");
        const auto b = list.append("b");
        const auto c = list.append("c");
        QCOMPARE(list.indexOfId(b), 1);
        list.removeAt(0);
        QCOMPARE(list.indexOfId(a), -1);
        QCOMPARE(list.indexOfId(c), 1);
        QVERIFY(list.removeId(c));
        QVERIFY(!list.removeId(c));
        QCOMPARE(list.toStringList(), QStringList{"b"});
        list.clear();
        QVERIFY(!list.removeId(b));
    }

    void viewsSeeConsistentRows() {
        UrlListe list;
        QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
        list.append("x");
        QCOMPARE(inserted.count(), 1);
        list.beginAppendBatch();
        list.appendIfNew("y");
        list.appendIfNew("z");
        QCOMPARE(list.rowCount(), 1);  // not announced yet
        QCOMPARE(list.count(), 3);
        list.removeAt(0);  // announces the batch first, so the removal is of a known row
        QCOMPARE(list.rowCount(), 2);
        QCOMPARE(list.data(list.index(0)).toString(), QStringLiteral("y"));
        list.appendIfNew("w");
        list.endAppendBatch();
        QCOMPARE(list.rowCount(), 3);
        QCOMPARE(inserted.count(), 3);
    }

    // Qt's model checker watches the list through every edit a view can see: single appends,
    // batches announced at a pause, at a removal or at their end, removals, assignments and
    // clears.
    void listPassesTheModelTester() {
        UrlListe list;
        QAbstractItemModelTester tester(&list,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.append("a");
        QVERIFY(list.appendIfNew("b"));
        QVERIFY(list.appendIfNewLatin1(QByteArray("c")));
        list.beginAppendBatch();
        for (int i = 0; i < 100; ++i) list.appendIfNew(QStringLiteral("h/%1.gif").arg(i));
        list.flushAppends();
        QCOMPARE(list.rowCount(), 103);
        list.appendIfNew("x");
        list.appendIfNew("y");
        list.removeAt(1);  // "b"; the batch so far is announced first
        list.append("z");
        list.endAppendBatch();
        QCOMPARE(list.rowCount(), list.count());
        list.removeRowsSet({0, 7, 5, 7, list.count() - 1});
        QVERIFY(list.removeId(list.idAt(2)));
        list.removeAt(0);
        list.assign({"p", "q", "p"});
        QCOMPARE(list.rowCount(), 3);
        list.clear();
        list.clear();
        QCOMPARE(list.rowCount(), 0);
        list.beginAppendBatch();
        list.append("after");
        list.clear();  // a clear in the middle of a batch
        list.append("again");
        list.endAppendBatch();
        QCOMPARE(list.toStringList(), QStringList{"again"});
        QCOMPARE(list.rowCount(), 1);
    }

    // The page an entry was found on stays with it through other entries' removal; entries
    // from elsewhere (a whole new content, appends without a page) have none.
    void pagesFollowTheirEntries() {
        UrlListe l;
        l.assign({"h/alt.jpg"});
        l.setPageOfAppends("http://p/1.htm");
        l.append("h/a.jpg");
        l.appendIfNew("h/b.jpg");
        l.setPageOfAppends("https://p/2.htm");
        l.appendIfNewLatin1("h/c.jpg");
        l.setPageOfAppends("http://p/1.htm");
        l.append("h/d.jpg");
        l.setPageOfAppends(QString());
        l.append("h/e.jpg");
        l.removeRowsSet({0, 2});
        QCOMPARE(l.toStringList(), (QStringList{"h/a.jpg", "h/c.jpg", "h/d.jpg", "h/e.jpg"}));
        QStringList pages;
        for (int i = 0; i < l.count(); ++i) pages << l.pageAt(i);
        QCOMPARE(pages, (QStringList{"http://p/1.htm", "https://p/2.htm", "http://p/1.htm", ""}));
        l.assign({"h/x.jpg"});
        QCOMPARE(l.pageAt(0), QString());
    }

    // A picture's place on its page is the order the page names it in, whatever the list
    // held already and however often the page is read.
    void placeOnPageStaysWhenReadAgain() {
        UrlListe l;
        const auto read = [&l](const QStringList& pictures) {
            l.setPageOfAppends("http://p/galerie.htm");
            for (const QString& p : pictures) l.appendIfNewLatin1(p.toLatin1());
            l.setPageOfAppends(QString());
        };
        l.append("h/2.jpg");  // listed before, without a page
        read({"h/1.jpg", "h/2.jpg", "h/3.jpg", "h/1.jpg"});
        l.removeAt(l.count() - 1);  // 3.jpg was stored
        read({"h/1.jpg", "h/2.jpg", "h/3.jpg", "h/4.jpg"});
        l.setPageOfAppends("http://p/andere.htm");
        l.appendIfNew("h/9.jpg");
        QStringList places;
        for (int i = 0; i < l.count(); ++i)
            places << l.at(i) + "=" + QString::number(l.numberOnPageAt(i));
        QCOMPARE(places,
                 (QStringList{"h/2.jpg=0", "h/1.jpg=1", "h/3.jpg=3", "h/4.jpg=4", "h/9.jpg=1"}));
    }

    // An entry's parsed address stays with its entry while others come and go, whether it
    // was asked for before or after, and is parsed from its text once.
    void addressesFollowTheirEntries() {
        static int parses;
        parses = 0;
        WebAddress::setParseHook([](const QString&) { ++parses; });
        UrlListe list;
        QStringList model;
        QRandomGenerator rng(815);
        for (int step = 0; step < 5000; ++step) {
            const int op = rng.bounded(100);
            const int size = static_cast<int>(model.size());
            if (op < 40 || size < 4) {
                const QString u = QStringLiteral("http://h%1.example/p%2.gif")
                                      .arg(rng.bounded(9))
                                      .arg(rng.bounded(500));
                list.append(u);
                model << u;
            } else if (op < 60) {
                const int i = rng.bounded(size);
                list.removeAt(i);
                model.removeAt(i);
            } else if (op < 70) {
                std::vector<int> rows{rng.bounded(size), rng.bounded(size)};
                list.removeRowsSet(rows);
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                for (auto it = rows.rbegin(); it != rows.rend(); ++it) model.removeAt(*it);
            } else {
                const int i = rng.bounded(size);
                QCOMPARE(list.addressAt(i).text(), model[i]);
                QCOMPARE(list.addressAt(i).host(), QUrl(model[i]).host());
            }
        }
        for (int i = 0; i < list.count(); ++i) QCOMPARE(list.addressAt(i).text(), model[i]);
        const int once = parses;
        for (int i = 0; i < list.count(); ++i) QCOMPARE(list.addressAt(i).text(), model[i]);
        QCOMPARE(parses, once);
        // A new content brings new addresses.
        model = QStringList{QStringLiteral("https://neu.example/a.jpg"), model.value(0)};
        list.assign(model);
        QCOMPARE(list.addressAt(0).host(), QStringLiteral("neu.example"));
        QCOMPARE(list.addressAt(1).text(), model[1]);
        WebAddress::setParseHook(nullptr);
    }

    void assignKeepsDuplicates() {
        UrlListe list;
        list.assign({"a", "a", "b"});
        QCOMPARE(list.count(), 3);
        list.removeAt(0);
        QVERIFY(list.contains("a"));
        list.removeAt(0);
        QVERIFY(!list.contains("a"));
    }
};

QTEST_GUILESS_MAIN(TestUrlListe)
#include "tst_urlliste.moc"
