/*
 * Tests the about window and the text helpers behind it: the caption and about text for a given
 * year, the notice's year range, where the window goes on a screen, and the art pictures in the
 * resources. The window tests go through InfoFormFreeware::showInstance, which gives back one
 * shared window. cleanup closes that window and waits until instance() is null, so each test
 * starts without one. init swaps the shell-open step for a recorder, so the window's commands are
 * checked by the target and mode they ask to open.
 */
#include <QtTest>

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>

#include "util/fileutil.h"
#include "util/textutil.h"
#include "info/aboutinfo.h"
#include "gui/artwidgets.h"
#include "gui/infoformfreeware.h"
#include "info/weblinks.h"
#include "support/testsupport.h"

namespace {

// Names of the art pictures; pictures_data makes one row of each, and each must load through
// artPath and artIcon.
const QStringList kArt = {"icon",         "info", "banner-upright", "banner-flat",
                          "photo-column", "drop", "folder-pick",    "folder-open"};

// One recorded shell-open request: the target text and the mode number passed with it.
struct Opened {
    QString target;
    int mode;
};

// Counts visible top-level about windows, so a test can show that a repeated showInstance call
// made no second window.
int countTopLevelAboutWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<InfoFormFreeware*>(w) && w->isVisible()) ++n;
    return n;
}

void closeAbout() {
    if (InfoFormFreeware* w = InfoFormFreeware::instance()) {
        w->close();
        // The window goes away some time after close(), so this polls until instance() reports
        // none instead of checking at once.
        QTRY_VERIFY(!InfoFormFreeware::instance());
    }
}

}  // namespace

class TestAbout : public QObject {
    Q_OBJECT

    QList<Opened> m_opened;

private slots:
    void init() {
        m_opened.clear();
        // Each request is recorded in m_opened and reported as done, so the tests can read what a
        // command asked to open.
        setShellOpenHandler([this](const QString& t, int m) {
            m_opened.append({t, m});
            return Result<void>();
        });
    }
    void cleanup() {
        // The window is closed while the recorder is still installed, and only then is the handler
        // reset to none.
        closeAbout();
        setShellOpenHandler(nullptr);
    }

    void aboutText() {
        const int year = QDate::currentDate().year();
        // Two carriage returns (code 13) separate the parts of the about text; the check after the
        // comparison makes sure no line feed (code 10) appears anywhere in it.
        const QString cr2(2, QChar(13));
        QCOMPARE(
            AboutText(year),
            QStringLiteral("Krallix (V3.1) \u2013 Filtert Bilder aus Web-Seiten zum Download") +
                cr2 + "Freeware - © 2003-" + QString::number(year) + " Tervano Software" + cr2 +
                "Verbesserungsvorschläge sind mir immer gern willkommen. Weitere "
                "interessante Tools und Infos finden Sie auf meiner Web-Site unter "
                "WWW.TERVANO.DE");
        QVERIFY(!AboutText(year).contains(QChar(10)));
        QCOMPARE(AboutCaption(), QStringLiteral("Info über Krallix"));
    }

    void noticeYears_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("notice");
        // A later year gives a range starting at 2003; 2003 itself, or a clock set earlier such as
        // 1999, gives 2003 alone and never a backward range.
        QTest::newRow("later year") << 2031 << "Freeware - © 2003-2031 Tervano Software";
        QTest::newRow("first year") << 2003 << "Freeware - © 2003 Tervano Software";
        QTest::newRow("clock before first year") << 1999 << "Freeware - © 2003 Tervano Software";
    }
    void noticeYears() {
        QFETCH(int, year);
        QFETCH(QString, notice);
        QCOMPARE(AboutNoticeLine(year), notice);
    }

    void windowShowsTexts() {
        InfoFormFreeware* w = InfoFormFreeware::showInstance();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QCOMPARE(w->windowTitle(), QStringLiteral("Info über Krallix"));
        QVERIFY(!w->isModal());
        QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        // Fixed client size of 626 by 424, and the position must be what AboutWindowPosition gives
        // for the window's own screen geometry and size.
        QCOMPARE(w->size(), QSize(626, 424));
        QCOMPARE(w->pos(), AboutWindowPosition(w->screen()->geometry(), w->size()));

        const QStringList lines = w->Label(0)->text().split(QChar(10));
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], "Krallix" + AppVersionStr(256) +
                               " \u2013 Filtert Bilder aus Web-Seiten zum Download");
        QCOMPARE(lines[2], "Freeware - © 2003-" + QString::number(QDate::currentDate().year()) +
                               " Tervano Software");
        QVERIFY(lines[4].endsWith(" unter WWW.TERVANO.DE"));

        // Controls under their names, in their places (twips / 15), in tab order 1, 0, 3.
        QCOMPARE(w->findChild<QWidget*>("Image1")->geometry(), QRect(6, 8, 61, 409));
        QCOMPARE(w->findChild<QLabel*>("Label"), w->Label(0));
        QVERIFY(w->findChild<QWidget*>("Line1"));
        // Three push buttons share the object name Btn and are told apart by index; the indices
        // used are 0, 1 and 3.
        const QList<QPushButton*> buttons = w->findChildren<QPushButton*>("Btn");
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(w->Btn(1)->text(), "Auf Tervano nach neuer &Version dieser Software suchen");
        QCOMPARE(w->Btn(0)->text(), "&E-Mail an Tervano schreiben");
        QCOMPARE(w->Btn(3)->text(), "&Fenster schliessen");
        QCOMPARE(w->Btn(1)->geometry(), QRect(76, 380, 177, 37));
        QCOMPARE(w->Btn(1)->nextInFocusChain(), w->Btn(0));
        QCOMPARE(w->Btn(0)->nextInFocusChain(), w->Btn(3));
        // Each button carries its own index as the property index, read back as an int.
        for (int i : {0, 1, 3}) QCOMPARE(w->Btn(i)->property("index").toInt(), i);
    }

    // The German captions and the about text must fit their controls.
    void textsFit() {
        InfoFormFreeware* w = InfoFormFreeware::showInstance();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        for (int i : {0, 1, 3}) {
            QPushButton* b = w->Btn(i);
            QStyleOptionButton opt;
            opt.initFrom(b);
            // The style's content rect is the room a caption may use. The caption's bounding rect,
            // wrapped and with & treated as a mnemonic, must lie inside it.
            const QRect inner = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            const QRect need = b->fontMetrics().boundingRect(
                inner, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, b->text());
            QVERIFY2(inner.contains(need), qPrintable(b->text()));
        }
        QLabel* label = w->Label(0);
        // The label's text, wrapped inside its contents rect, must fit there and must end above
        // the top edge of Line1.
        const QRect need = label->fontMetrics().boundingRect(
            label->contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
        QVERIFY(label->contentsRect().contains(need));
        QVERIFY(need.bottom() < w->findChild<QWidget*>("Line1")->geometry().top());
    }

    void oneWindowAtATime() {
        InfoFormFreeware* first = InfoFormFreeware::showInstance();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // A marker text shows whether the second call rebuilt the window. It must come back
        // unchanged and as the same object.
        first->Label(0)->setText(QStringLiteral("marker"));
        InfoFormFreeware* second = InfoFormFreeware::showInstance();
        QCOMPARE(second, first);
        QCOMPARE(countTopLevelAboutWindows(), 1);
        QCOMPARE(first->Label(0)->text(), QStringLiteral("marker"));  // not built again

        // "Fenster schliessen" destroys it; the next one builds its texts anew.
        QTest::mouseClick(first->Btn(3), Qt::LeftButton);
        // Clicking Btn(3) ends the window, so instance() turns null. The third call then builds a
        // new window whose label starts with the program name again.
        QTRY_VERIFY(!InfoFormFreeware::instance());
        InfoFormFreeware* third = InfoFormFreeware::showInstance();
        QVERIFY(third->Label(0)->text().startsWith(QStringLiteral("Krallix")));
        QCOMPARE(countTopLevelAboutWindows(), 1);
    }

    void commands() {
        InfoFormFreeware* w = InfoFormFreeware::showInstance();
        QVERIFY(QTest::qWaitForWindowExposed(w));

        // Two buttons and a click on the picture Image1 each record one request, in this order.
        // The expected targets are built here from AppVersionStr, SystemName, WinVersionStr and
        // MakerHomePage.
        QTest::mouseClick(w->Btn(0), Qt::LeftButton);
        QTest::mouseClick(w->Btn(1), Qt::LeftButton);
        QTest::mouseClick(w->findChild<QWidget*>("Image1"), Qt::LeftButton);
        QCOMPARE(m_opened.size(), 3);

        const QString win = WinVersionStr();
        QCOMPARE(m_opened[0].target, "mailto:support@tervano.de?subject=Ihre Software Krallix" +
                                         AppVersionStr(256) + " unter " + SystemName() + " " + win);
        QCOMPARE(m_opened[0].mode, 1);
#ifndef Q_OS_WIN
        // Off Windows, the system part of the mail subject must not name Windows.
        QVERIFY(!m_opened[0].target.contains(QStringLiteral("Windows")));
#endif

        QCOMPARE(m_opened[1].target,
                 "https://www.tervano.de/?find_update&app=krallix&ver=3.1.1&win=" + win);
        // The update address must already be all lower case, because it has to equal its own
        // lower-case form.
        QCOMPARE(m_opened[1].target, m_opened[1].target.toLower());
        QCOMPARE(m_opened[1].mode, 1);

        QCOMPARE(m_opened[2].target, MakerHomePage());
        QCOMPARE(m_opened[2].mode, 3);
        QVERIFY(InfoFormFreeware::instance());  // the commands leave the window open
    }

    void placement_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("expected");
        const QSize win(626, 424);
        // The window is 626 by 424. On 800x600 it is centred: (800 − 626) / 2 = 87 and (600 − 424)
        // / 2 = 88. On 641x481 the halves 7.5 and 28.5 are cut to 7 and 28. Where the screen is at
        // most 640 wide or at most 480 high, as in 1024x480 and 640x1024, the rows expect the
        // screen's top-left corner instead.
        QTest::newRow("640x480") << QRect(0, 0, 640, 480) << QPoint(0, 0);
        QTest::newRow("800x600") << QRect(0, 0, 800, 600) << QPoint(87, 88);
        QTest::newRow("1024x480") << QRect(0, 0, 1024, 480) << QPoint(0, 0);
        QTest::newRow("640x1024") << QRect(0, 0, 640, 1024) << QPoint(0, 0);
        QTest::newRow("641x481 truncates") << QRect(0, 0, 641, 481) << QPoint(7, 28);
        // The screen's origin is added: the 800x600 screen at x 1920 gives 1920 + 87 = 2007, and
        // the small screen at (1920, 100) gives its own corner.
        QTest::newRow("second screen") << QRect(1920, 0, 800, 600) << QPoint(2007, 88);
        QTest::newRow("small second screen") << QRect(1920, 100, 640, 480) << QPoint(1920, 100);
    }
    void placement() {
        QFETCH(QRect, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(AboutWindowPosition(screen, QSize(626, 424)), expected);
    }

    // Every picture loads from the resources and draws something with more than one colour.
    void pictures_data() {
        QTest::addColumn<QString>("name");
        for (const QString& n : kArt) QTest::newRow(qPrintable(n)) << n;
    }
    void pictures() {
        QFETCH(QString, name);
        // Each picture is drawn at its SVG default size into a transparent ARGB image, so pixels
        // it leaves untouched keep alpha 0.
        QSvgRenderer renderer(artPath(name));
        QVERIFY(renderer.isValid());
        QVERIFY(!renderer.defaultSize().isEmpty());
        QImage img(renderer.defaultSize(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        renderer.render(&p);
        p.end();
        int covered = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = img.pixel(x, y);
                if (qAlpha(c) > 0) ++covered;
                if (qAlpha(c) == 255) colours.insert(c);
            }
        // More than a quarter of the pixels must have some alpha, for example over 2500 in a
        // 100x100 image. At least three distinct fully opaque colours must appear, and the icon
        // must also give a 32x32 pixmap.
        QVERIFY2(covered > img.width() * img.height() / 4, qPrintable(name));
        QVERIFY(colours.size() >= 3);
        QVERIFY(!artIcon(name).pixmap(32, 32).isNull());
    }
};

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
