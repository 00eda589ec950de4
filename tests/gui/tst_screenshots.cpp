// The windows render pixel for pixel as the pictures kept in docs/: krallix-screenshots
// draws them anew into a temporary folder, and each one is compared with its copy in docs/.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

class TestScreenshots : public QObject {
    Q_OBJECT

    QTemporaryDir m_out;

private slots:
    // Runs once before the data-driven tests, so every picture exists in m_out before matchesDocs
    // reads it. The tool gets the output folder as its only argument, and ForwardedChannels puts
    // its own output into the test log. A run longer than two minutes, a crash or a non-zero exit
    // code fails the whole case.
    void initTestCase() {
        QVERIFY(m_out.isValid());
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral(KRALLIX_SCREENSHOTS_TOOL), {m_out.path()});
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
    }

    // Makes one row per PNG file in the docs folder, named after the file. An empty folder fails
    // here instead of passing with no rows at all.
    void matchesDocs_data() {
        QTest::addColumn<QString>("name");
        const QStringList kept = QDir(QStringLiteral(KRALLIX_DOCS_DIR))
                                     .entryList({QStringLiteral("*.png")}, QDir::Files);
        QVERIFY(!kept.isEmpty());
        for (const QString& name : kept) QTest::newRow(qPrintable(name)) << name;
    }
    void matchesDocs() {
        QFETCH(QString, name);
        // Both images are converted to ARGB32, so the per-pixel comparison does not depend on the
        // format each file was stored in.
        const QImage kept = QImage(QStringLiteral(KRALLIX_DOCS_DIR "/") + name)
                                .convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = QImage(m_out.filePath(name)).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!drawn.isNull(), "krallix-screenshots did not draw it");
        // The sizes must match first, because the loops below index both images within the bounds
        // of kept.
        QCOMPARE(drawn.size(), kept.size());
        int differing = 0;
        int largest = 0;  // the largest difference of one colour channel
        // Grows as the union of 1x1 rectangles into the bounding box of all differing pixels. For
        // example, differences at (3,4) and (10,2) give 3,2 8x3.
        QRect where;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                const QRgb a = kept.pixel(x, y);
                const QRgb b = drawn.pixel(x, y);
                if (a == b) continue;
                ++differing;
                where |= QRect(x, y, 1, 1);
                largest = std::max({largest, std::abs(qRed(a) - qRed(b)),
                                    std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                                    std::abs(qAlpha(a) - qAlpha(b))});
            }
        // On failure the message gives the count, the largest channel difference and the box, so a
        // few off-by-one pixels can be told from a wholly different picture.
        QVERIFY2(differing == 0,
                 qPrintable(QStringLiteral("%1 pixels differ, by up to %2, within %3,%4 %5x%6")
                                .arg(differing)
                                .arg(largest)
                                .arg(where.x())
                                .arg(where.y())
                                .arg(where.width())
                                .arg(where.height())));
    }

    // The folder picker is drawn too, though not kept in docs/ (it shows the temporary home).
    void folderPickerDrawn() {
        // Read from the output folder only. Since its pixels are never compared, the size check is
        // just a lower bound showing something real was drawn.
        const QImage picker(m_out.filePath(QStringLiteral("folderpicker.png")));
        QVERIFY(!picker.isNull());
        QVERIFY(picker.width() > 200 && picker.height() > 150);
    }
};

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
