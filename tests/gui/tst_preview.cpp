/*
 * Drives the main form's preview window end to end against a local HTTP test server. Each test
 * builds a Fixture: it creates the download folder, loads the form and starts the server. The test
 * then routes generated pictures under /p/, puts their addresses into the session's list and opens
 * the preview, waiting until every row has finished. From there the tests act only through the
 * preview's widgets (filter boxes, order box, tile clicks, buttons, keys, Delete) and check
 * several things: the model's tiles, the view's order, the session's list, the server's request
 * log, the files in the download folder and the list file written when the form closes. Pictures
 * are encoded in memory by picture(), so equal arguments stand for equal content, which the
 * duplicate and archive rows rely on.
 */
#include <QAction>
#include <QBuffer>
#include <QDirIterator>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "gui/avifdecode.h"
#include "gui/mainform.h"
#include "gui/previewmodel.h"
#include "gui/previewwindow.h"
#include "gui/programlook.h"
#include "settings/appsettings.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"
#include "engine/transferengine.h"

namespace {

// Encodes a width × height RGB32 image in the given image format: the whole image has the given
// color except the top-left quarter, which is yellow. For example picture("PNG", 200, 100) is
// yellow over 0..99 × 0..49 and dark cyan elsewhere.
QByteArray picture(const char* format, int width, int height, QColor color = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // The yellow quarter leaves the point at three quarters of width and height in the base color,
    // which tilesShowFactsOrReason probes on the thumbnail.
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, Qt::yellow);
    // The image is encoded into an in-memory buffer and those bytes are returned, with no file
    // involved.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return buffer.data();
}

// The pictures of the filter and command tests: name, bytes.
QList<QPair<QByteArray, QByteArray>> gallery() {
    // Five entries in list order, 200, 640, 200, 50 and 40 pixels wide, so the filter rows can be
    // traced by hand; for example a minimum width of 100 keeps a.png, b.jpg and c.png. The SVG is
    // literal markup, 40 × 30.
    return {
        {"a.png", picture("PNG", 200, 100)},
        {"b.jpg", picture("JPEG", 640, 480)},
        {"c.png", picture("PNG", 200, 100)},  // the same bytes as a.png
        {"d.bmp", picture("BMP", 50, 50)},
        {"e.svg",
         "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
         "<rect width='40' height='30' fill='red'/></svg>"},
    };
}

}  // namespace

// The preview window on the main window: thumbnails with their facts, the filter bar, the
// list commands, the download from the preview's cache, and closing in the middle of loading.
class TestPreview : public QObject {
    Q_OBJECT

    struct Fixture : SessionFixture {
        // Records every request it answers (requests, requestsFor, maxInFlight), which the tests
        // use to count fetches per address and the peak of concurrent ones.
        HttpTestServer server;
        // Built after the base SessionFixture, so the session it is given already exists.
        MainForm form{session};
        Fixture() {
            // The folder is created and stored as the download setting before Form_Load runs; the
            // trailing slash lets tests join folder and file name directly.
            QDir().mkpath(env.path("Bilder"));
            SaveAppSetting(SettingKey::DownloadFolder, env.path("Bilder") + "/");
            form.Form_Load();
            // Routes are added later by each test; server.url() turns a route path into an address
            // on this server.
            server.listen();
        }
        // Routes the pictures and lists them, in order.
        void list(const QList<QPair<QByteArray, QByteArray>>& pictures, int delayMs = 0) {
            QStringList urls;
            for (const auto& [name, bytes] : pictures) {
                auto reply = HttpTestServer::ok(bytes);
                // A delay holds each reply back, which keeps several requests in flight for the
                // tests of fetch order, lanes and closing in the middle of loading.
                reply.delayMs = delayMs;
                server.route("/p/" + name, reply);
                urls << server.url("/p/" + QString::fromLatin1(name));
            }
            // assign replaces the whole list, so the list order equals the order of the given
            // pictures, the order the tests compare against.
            session.urls().assign(urls);
        }
        PreviewWindow* openAndLoad(int row = 0) {
            // If no window opens there is nothing to wait on; the caller's QVERIFY then fails.
            PreviewWindow* preview = OpenPreview(form, row);
            if (!preview) return nullptr;
            const int rows = session.urls().count();
            // Waits up to 20 seconds until every listed row has finished, failed ones included
            // (the 404 row still gets a window); on a timeout it returns null so the test stops at
            // its QVERIFY instead of reading half-loaded tiles.
            if (!QTest::qWaitFor([&] { return preview->model().finishedCount() == rows; }, 20000))
                return nullptr;
            return preview;
        }
        // The file names of the tiles in view order.
        QStringList shown(PreviewWindow& preview) {
            QStringList names;
            // Reads the view's model rather than PreviewModel, so the result reflects the filter's
            // hiding and ordering; section('/', -1) keeps the text after the last slash, so an
            // address ending in /p/a.png gives a.png.
            QAbstractItemModel* m = preview.tiles()->model();
            for (int i = 0; i < m->rowCount(); ++i)
                names << m->index(i, 0).data().toString().section('/', -1);
            return names;
        }
    };

private slots:
    // Applied once, to the whole application, before the first test runs.
    void initTestCase() { ApplyProgramLook(*qApp); }

    // Each row serves one body with one HTTP status and gives the tile expected from it: its
    // state, the size and format kept as facts, and the reason text of a failure.
    void tilesShowFactsOrReason_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("state");  // PreviewTile::State
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("reason");
        // The states go into the table as ints and are compared as ints in the test.
        const auto shown = int(PreviewTile::State::Shown);
        const auto neutral = int(PreviewTile::State::Neutral);
        const auto failed = int(PreviewTile::State::Failed);
        QTest::newRow("jpeg") << picture("JPEG", 640, 480) << 200 << shown << QSize(640, 480)
                              << "jpeg"
                              << "";
        // A 3 × 700 picture checks that a very narrow, tall one still fits the thumbnail box.
        QTest::newRow("png") << picture("PNG", 3, 700) << 200 << shown << QSize(3, 700) << "png"
                             << "";
        // Every format a browser shows gets a thumbnail.
        QTest::newRow("webp") << picture("WEBP", 64, 48) << 200 << shown << QSize(64, 48) << "webp"
                              << "";
        QTest::newRow("tiff") << picture("TIFF", 30, 20) << 200 << shown << QSize(30, 20) << "tiff"
                              << "";
        // The AVIF row is added only when EncodeAvif returns bytes, so the table has no such row
        // where the encoder yields nothing.
        QImage cyan(40, 24, QImage::Format_RGB32);
        cyan.fill(Qt::darkCyan);
        if (const QByteArray avif = EncodeAvif(cyan); !avif.isEmpty())
            QTest::newRow("avif") << avif << 200 << shown << QSize(40, 24) << "avif"
                                  << "";
        // The markup carries a script element, yet the tile must still be shown, with its size
        // taken from the width and height attributes: 90 × 60.
        QTest::newRow("svg drawn")
            << QByteArray(
                   "<svg xmlns='http://www.w3.org/2000/svg' width='90' height='60'>"
                   "<script>alert(1)</script><circle r='20' cx='30' cy='30'/></svg>")
            << 200 << shown << QSize(90, 60) << "svg"
            << "";
        // A size no decoder is asked to allocate: facts on a neutral tile.
        QTest::newRow("huge claim")
            << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000186a0000186a00806000000")
            << 200 << neutral << QSize(100000, 100000) << "png"
            << "";
        // Text served with status 200 is not a failure: the tile is neutral, with no size (-1 ×
        // -1) and an empty format name.
        QTest::newRow("not a picture")
            << QByteArray("just some text") << 200 << neutral << QSize(-1, -1) << ""
            << "";
        // A 404 makes the tile failed, and its reason ends with the status code in parentheses, as
        // the expected text shows.
        QTest::newRow("missing") << QByteArray("gone") << 404 << failed << QSize(-1, -1) << ""
                                 << "Das Bild gibt es dort nicht (mehr) (404).";
    }
    void tilesShowFactsOrReason() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, state);
        QFETCH(QSize, size);
        QFETCH(QString, format);
        QFETCH(QString, reason);
        Fixture f;
        auto reply = HttpTestServer::ok(body);
        reply.status = status;
        // The reason phrase follows the status, so the reply's status line agrees with its code.
        reply.reason = status == 200 ? "OK" : "Not Found";
        f.server.route("/x", reply);
        f.session.urls().assign({f.server.url("/x")});
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        // Row 0 is the only tile, since the list holds the single address /x.
        const PreviewTile& t = preview->model().tile(0);
        QCOMPARE(int(t.state), state);
        QCOMPARE(QSize(t.facts.width, t.facts.height), size);
        QCOMPARE(PictureFormatName(t.facts.format), format);
        QCOMPARE(t.reason, reason);
        if (t.state == PreviewTile::State::Shown) {
            // A shown tile's thumbnail fits within kThumbWidth × kThumbHeight on both sides; the 3
            // × 700 row tests the tall side.
            QVERIFY(t.thumb.width() <= PreviewModel::kThumbWidth);
            QVERIFY(t.thumb.height() <= PreviewModel::kThumbHeight);
            // bytes counts the body exactly as it was served.
            QCOMPARE(t.bytes, qint64(body.size()));
            // The colors come through: a corner the yellow quarter does not reach.
            const QColor c = t.thumb.pixelColor(t.thumb.width() * 3 / 4, t.thumb.height() * 3 / 4);
            // The SVG row does not come from picture(), so it has no dark cyan to find.
            if (format != "svg")
                QVERIFY2(qAbs(c.red() - 0) + qAbs(c.green() - 128) + qAbs(c.blue() - 128) < 40,
                         qPrintable(c.name()));
        }
        // After the single tile loads the status counts one of one loaded and one marked, because
        // opening at row 0 marks that tile.
        QCOMPARE(preview->statusLabel()->text(),
                 QStringLiteral("1 von 1 Bildern geladen · 1 markiert"));
    }

    // F3 on the list opens the preview on the list's current entry, which is fetched first.
    void opensOnTheCurrentEntryFirst() {
        // Thirty pictures, 20 to 49 pixels wide so their bytes differ, each reply delayed 50 ms so
        // the fetch order can be seen on the server.
        Fixture f;
        QList<QPair<QByteArray, QByteArray>> many;
        for (int i = 0; i < 30; ++i)
            many.append({"n" + QByteArray::number(i) + ".png", picture("PNG", 20 + i, 20)});
        f.list(many, 50);
        // Row 17 is made current before F3, so the preview must start there rather than at row 0.
        f.form.UrlListe()->setCurrentIndex(f.session.urls().index(17));
        QTest::keyClick(f.form.UrlListe(), Qt::Key_F3);
        auto* preview = f.form.findChild<PreviewWindow*>();
        QVERIFY(preview);
        QCOMPARE(preview->windowTitle(), QStringLiteral("Vorschau"));
        // Waits until the first requests have arrived; the first kMinLanes of them must include
        // row 17's picture.
        QVERIFY(QTest::qWaitFor([&] { return f.server.requests.size() >= 4; }, 5000));
        QStringList firstAsked;
        for (int i = 0; i < PreviewFetcher::kMinLanes; ++i)
            firstAsked << QString::fromLatin1(f.server.requests[i].target);
        QVERIFY2(firstAsked.contains("/p/n17.png"), qPrintable(firstAsked.join(' ')));
        // On opening, only the current entry's tile is marked.
        const QModelIndexList marked = preview->tiles()->selectionModel()->selectedIndexes();
        QCOMPARE(marked.size(), 1);
        QVERIFY(marked[0].data().toString().endsWith("/n17.png"));
        // The list's own parallel setting is 1; the preview fetches four at once.
        QVERIFY(QTest::qWaitFor([&] { return preview->model().finishedCount() == 30; }, 20000));
        // maxInFlight is the highest number of concurrent requests the server saw over the whole
        // load; it must equal kMinLanes.
        QCOMPARE(f.server.maxInFlight, PreviewFetcher::kMinLanes);
        // The list's first context action carries the preview command's text.
        QCOMPARE(f.form.UrlListe()->actions().value(0)->text(), QStringLiteral("Vorschau…"));
    }

    // Order index 0 is list order, 1 sorts by pixel count and 2 sorts by size, as the rows below
    // expect.
    void filtersHideAndShow_data() {
        QTest::addColumn<int>("minWidth");
        QTest::addColumn<int>("minHeight");
        QTest::addColumn<int>("hiddenFormat");  // PreviewFilter::FormatGroup, -1 none
        QTest::addColumn<bool>("hideDuplicates");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{"a.png", "b.jpg", "c.png", "d.bmp", "e.svg"};
        QTest::newRow("nothing set") << 0 << 0 << -1 << false << 0 << all;
        // Width at least 100 keeps a.png (200), b.jpg (640) and c.png (200) and drops d.bmp (50)
        // and e.svg (40).
        QTest::newRow("100 wide") << 100 << 0 << -1 << false << 0
                                  << QStringList{"a.png", "b.jpg", "c.png"};
        // At 40 × 40, d.bmp (50 × 50) stays, while e.svg goes because its height of 30 is below
        // 40.
        QTest::newRow("40 x 40") << 40 << 40 << -1 << false << 0
                                 << QStringList{"a.png", "b.jpg", "c.png", "d.bmp"};
        QTest::newRow("no png") << 0 << 0 << int(PreviewFilter::FormatGroup::Png) << false << 0
                                << QStringList{"b.jpg", "d.bmp", "e.svg"};
        // BMP belongs to the Other group, so only d.bmp goes.
        QTest::newRow("no other") << 0 << 0 << int(PreviewFilter::FormatGroup::Other) << false << 0
                                  << QStringList{"a.png", "b.jpg", "c.png", "e.svg"};
        // c.png repeats a.png's bytes, so the later entry is hidden and the first one kept.
        QTest::newRow("duplicates")
            << 0 << 0 << -1 << true << 0 << QStringList{"a.png", "b.jpg", "d.bmp", "e.svg"};
        // Largest pixel count first: b.jpg 307200, then a.png and c.png with 20000 each in list
        // order, d.bmp 2500, e.svg 1200.
        QTest::newRow("by pixels") << 0 << 0 << -1 << false << 1
                                   << QStringList{"b.jpg", "a.png", "c.png", "d.bmp", "e.svg"};
        QTest::newRow("by size, 100 wide")
            << 100 << 0 << -1 << false << 2 << QStringList{"b.jpg", "a.png", "c.png"};
    }
    void filtersHideAndShow() {
        QFETCH(int, minWidth);
        QFETCH(int, minHeight);
        QFETCH(int, hiddenFormat);
        QFETCH(bool, hideDuplicates);
        QFETCH(int, order);
        QFETCH(QStringList, shown);
        Fixture f;
        f.list(gallery());
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        // Each widget change takes effect on the view at once; the comparison follows with no
        // apply step.
        preview->minWidthBox()->setValue(minWidth);
        preview->minHeightBox()->setValue(minHeight);
        // Unchecking a format box hides that group; -1 in the table leaves every box checked.
        if (hiddenFormat >= 0) preview->formatBox(hiddenFormat)->setChecked(false);
        preview->hideDuplicatesBox()->setChecked(hideDuplicates);
        preview->orderBox()->setCurrentIndex(order);
        QCOMPARE(f.shown(*preview), shown);
        // Everything comes back, in list order, when the filters are undone.
        preview->minWidthBox()->setValue(0);
        preview->minHeightBox()->setValue(0);
        if (hiddenFormat >= 0) preview->formatBox(hiddenFormat)->setChecked(true);
        preview->hideDuplicatesBox()->setChecked(false);
        preview->orderBox()->setCurrentIndex(0);
        QCOMPARE(f.shown(*preview), (QStringList{"a.png", "b.jpg", "c.png", "d.bmp", "e.svg"}));
    }

    // The commands change the main window's list, and so the list file at shutdown.
    void listCommandsChangeTheList_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<int>>("marked");  // tiles in view order
        QTest::addColumn<QStringList>("left");
        // Marking tiles 0 and 2 and removing takes a.png and c.png out.
        QTest::newRow("remove") << "RemoveMarked" << QList<int>{0, 2}
                                << QStringList{"b.jpg", "d.bmp", "e.svg"};
        // The Delete key on the view removes the marked tile, here the last one, e.svg.
        QTest::newRow("remove with Delete")
            << "Delete" << QList<int>{4} << QStringList{"a.png", "b.jpg", "c.png", "d.bmp"};
        // Keeping tiles 1 and 3 leaves only b.jpg and d.bmp.
        QTest::newRow("keep") << "KeepMarked" << QList<int>{1, 3} << QStringList{"b.jpg", "d.bmp"};
        // With nothing marked, KeepMarked leaves the list whole rather than emptying it.
        QTest::newRow("keep none marked")
            << "KeepMarked" << QList<int>{}
            << QStringList{"a.png", "b.jpg", "c.png", "d.bmp", "e.svg"};
    }
    void listCommandsChangeTheList() {
        QFETCH(QString, command);
        QFETCH(QList<int>, marked);
        QFETCH(QStringList, left);
        Fixture f;
        f.list(gallery());
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        QListView* view = preview->tiles();
        // Clears the mark set on opening (the first tile), so only the table's tiles end up
        // marked.
        view->selectionModel()->clear();
        for (int i : marked) {
            const QRect r = view->visualRect(view->model()->index(i, 0));
            // A Ctrl-click at the centre of each tile's laid-out rectangle adds it to the marks
            // without dropping the others.
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center());
        }
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), marked.size());
        // Delete goes to the view as a key; every other command is a button whose object name
        // equals the command string.
        if (command == "Delete")
            QTest::keyClick(view, Qt::Key_Delete);
        else
            QTest::mouseClick(preview->findChild<QPushButton*>(command), Qt::LeftButton);
        QStringList listed;
        // The session's list must already be changed here, right after the command.
        for (const QString& u : f.session.urls().toStringList()) listed << u.section('/', -1);
        QCOMPARE(listed, left);
        // QTRY_COMPARE, because the view may follow the list only after pending events run.
        QTRY_COMPARE(f.shown(*preview), left);
        // Closing the form writes LINKS.CSV, read back as CRLF-separated addresses whose last
        // pieces must match what is left.
        QVERIFY(f.form.close());
        QStringList saved;
        for (const QString& line :
             QString::fromLatin1(readFileBytes(f.env.dataFolder() + "LINKS.CSV"))
                 .split("\r\n", Qt::SkipEmptyParts))
            saved << line.section('/', -1);
        QCOMPARE(saved, left);
    }

    // "Download" stores what the preview fetched from its cache, byte for byte, without a
    // second request, and names and checks it as a transfer would (the naming pattern with the
    // picture's size, the thorough search, the archive, the skip options); the cache lets the
    // picture go once it is stored or skipped, and each is told and counted as a fetched one.
    void downloadTakesCachedPictures_data() {
        QTest::addColumn<int>("parallel");
        // "copies": "Doppelte Bilder überspringen"; "small": smaller than 100 × 100 too.
        QTest::addColumn<QString>("skip");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<bool>("archive");
        // Where each picture of the gallery lands in the download folder (empty: skipped).
        QTest::addColumn<QStringList>("stored");
        // A picture whose cached file is gone before the download: its transfer fetches it.
        QTest::addColumn<QByteArray>("lost");
        // The gallery's names in list order: the expected files when nothing is skipped and no
        // pattern is set.
        const QStringList asListed{"a.png", "b.jpg", "c.png", "d.bmp", "e.svg"};
        QStringList inHostFolder;
        for (const QString& name : asListed) inHostFolder << "127.0.0.1/" + name;
        // An empty skip string turns both skip settings off.
        const QString none;
        QTest::newRow("one at a time")
            << 1 << none << QString() << false << false << asListed << QByteArray();
        QTest::newRow("three at once")
            << 3 << none << QString() << false << false << asListed << QByteArray();
        QTest::newRow("naming pattern") << 1 << none << QStringLiteral("{host}/{name}") << false
                                        << false << inHostFolder << QByteArray();
        // The pattern builds a folder from the picture's width and height, for example
        // 200x100/a.png and 40x30/e.svg for the SVG's own size.
        QTest::newRow("size pattern, thorough, three at once")
            << 3 << none << QStringLiteral("{breite}x{hoehe}/{name}") << true << false
            << QStringList{"200x100/a.png", "640x480/b.jpg", "200x100/c.png", "50x50/d.bmp",
                           "40x30/e.svg"}
            << QByteArray();
        // c.png has the bytes of a.png: the archive knows them once a.png is stored.
        const QStringList withoutCopy{"a.png", "b.jpg", "", "d.bmp", "e.svg"};
        QTest::newRow("archive, one at a time")
            << 1 << none << QString() << false << true << withoutCopy << QByteArray();
        QTest::newRow("archive, three at once")
            << 3 << none << QString() << false << true << withoutCopy << QByteArray();
        // b.jpg's cached file is removed, so exactly one extra request fetches it; the other four
        // are stored from the cache.
        QTest::newRow("cached file gone, three at once")
            << 3 << none << QString() << false << false << asListed << QByteArray("b.jpg");
        // The skip options judge the cached bytes: c.png is a copy of a.png stored just
        // before, d.bmp (50 × 50) and e.svg (40 × 30) are too small.
        QTest::newRow("skip copies, one at a time")
            << 1 << "copies" << QString() << false << false << withoutCopy << QByteArray();
        // b.jpg still lands although its transfer fetches it; c.png is a copy of a.png, and d.bmp
        // and e.svg are too small.
        QTest::newRow("skip copies and small, cached file gone, three at once")
            << 3 << "copies small" << QString() << false << false
            << QStringList{"a.png", "b.jpg", "", "", ""} << QByteArray("b.jpg");
        // The width alone names the folder, as in 200/a.png; the two small pictures are skipped.
        QTest::newRow("skip small, pattern, one at a time")
            << 1 << "small" << QStringLiteral("{breite}/{name}") << false << false
            << QStringList{"200/a.png", "640/b.jpg", "200/c.png", "", ""} << QByteArray();
        // Even when fetched anew by its transfer, c.png is still skipped as a copy of the a.png
        // stored before it.
        QTest::newRow("skip copies, cached file gone, three at once")
            << 3 << "copies" << QString() << false << false << withoutCopy << QByteArray("c.png");
    }
    void downloadTakesCachedPictures() {
        QFETCH(int, parallel);
        QFETCH(QString, skip);
        QFETCH(QString, pattern);
        QFETCH(bool, thorough);
        QFETCH(bool, archive);
        QFETCH(QStringList, stored);
        QFETCH(QByteArray, lost);
        Fixture f;
        // These settings are saved before Download is clicked; the skip string maps to two
        // separate settings by substring, so "copies small" turns both on.
        SaveAppSetting(SettingKey::ParallelDownloads, parallel);
        SaveAppSetting(SettingKey::SkipArchivedPictures, archive ? 1 : 0);
        SaveAppSetting(SettingKey::SkipDuplicates, skip.contains("copies") ? 1 : 0);
        SaveAppSetting(SettingKey::SkipSmallPictures, skip.contains("small") ? 1 : 0);
        f.session.NamePattern = pattern;
        f.session.ThoroughSearch = thorough;
        const auto pictures = gallery();
        f.list(pictures);
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        auto* cache = f.form.findChild<PreviewCache*>();
        // After loading, the cache holds all five pictures.
        QCOMPARE(cache->count(), 5);
        if (!lost.isEmpty())
            QVERIFY(QFile::remove(cache->pathFor(f.server.url("/p/" + QString::fromLatin1(lost)))));
        QSignalSpy finished(&f.form.engine(), &TransferEngine::pictureFinished);
        QSignalSpy skipped(&f.form.engine(), &TransferEngine::pictureSkipped);
        QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
        // Both stored and skipped entries leave the list, so an empty list with an idle engine
        // means the download is over.
        QTRY_VERIFY(f.session.urls().isEmpty() && !f.form.engine().StillExecuting());
        // Only the lost picture causes a second request; every other picture comes from the
        // preview's first fetch.
        QCOMPARE(f.server.requests.size(), pictures.size() + (lost.isEmpty() ? 0 : 1));
        // Told and counted as fetched pictures are: each stored one with its path, each
        // skipped one with its reason in the log and in the end's count.
        const qsizetype left = stored.count(QString());
        QCOMPARE(finished.size(), stored.size() - left);
        // The second argument of every pictureFinished signal must be true.
        for (const QList<QVariant>& told : finished) QVERIFY(told.at(1).toBool());
        QCOMPARE(skipped.size(), left);
        QCOMPARE(f.session.log().lines().filter(": übersprungen: ").size(), left);
        // withSkipped is passed to OutcomeText whenever the archive or any skip option is on,
        // whatever the number skipped.
        const bool withSkipped = archive || !skip.isEmpty();
        QCOMPARE(
            f.session.status().text(),
            QStringLiteral("Fertig. ") +
                TransferEngine::OutcomeText(int(stored.size() - left), int(left), 0, withSkipped));
        QStringList files;
        for (int i = 0; i < pictures.size(); ++i) {
            const auto& [name, bytes] = pictures.at(i);
            // The lost picture is asked for twice, by the preview and by its transfer; every other
            // one only once.
            QCOMPARE(f.server.requestsFor("/p/" + name).size(), name == lost ? 2 : 1);
            // A skipped picture has no file to compare.
            if (stored.at(i).isEmpty()) continue;
            files << stored.at(i);
            QCOMPARE(readFileBytes(f.env.path("Bilder/") + stored.at(i)), bytes);
        }
        // Counts every file under the folder, pattern subfolders included, so a stray or extra
        // file makes the count differ.
        QDirIterator all(f.env.path("Bilder"), QDir::Files, QDirIterator::Subdirectories);
        int inFolder = 0;
        while (all.hasNext()) {
            all.next();
            ++inFolder;
        }
        QCOMPARE(inFolder, files.size());
        // The cache lets go of every picture, in its count and on disk.
        QCOMPARE(cache->count(), 0);
        QCOMPARE(QDir(cache->folder()).entryList(QDir::Files), QStringList());
        // No message box was raised during the whole download.
        QCOMPARE(f.ui.messages.size(), 0);
    }

    // The preview's "Download" stores the tiles the filter shows, in the list's order, from
    // the cache or by transfer (one at a time or in a batch); the hidden entries stay listed
    // unless "Ausgeblendete aus der Liste entfernen" took them out first. The main window's
    // "Download" afterwards takes the whole list again.
    void downloadStoresWhatIsShown_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<bool>("removeHidden");
        QTest::newRow("cached, one at a time") << 1 << true << false;
        QTest::newRow("fetched, one at a time") << 1 << false << false;
        QTest::newRow("fetched, three at once") << 3 << false << false;
        QTest::newRow("cached, three at once, hidden removed") << 3 << true << true;
        QTest::newRow("fetched, one at a time, hidden removed") << 1 << false << true;
    }
    void downloadStoresWhatIsShown() {
        QFETCH(int, parallel);
        QFETCH(bool, cached);
        QFETCH(bool, removeHidden);
        Fixture f;
        SaveAppSetting(SettingKey::ParallelDownloads, parallel);
        f.list(gallery());
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        preview->minWidthBox()->setValue(100);
        preview->orderBox()->setCurrentIndex(2);  // by size: the order shown is no list order
        QCOMPARE(f.shown(*preview), (QStringList{"b.jpg", "a.png", "c.png"}));
        // The button is enabled while the filter hides entries, here d.bmp and e.svg.
        QVERIFY(preview->removeHiddenButton()->isEnabled());
        // An empty cache makes each stored picture a transfer, which adds three requests.
        if (!cached) f.form.findChild<PreviewCache*>()->clear();
        if (removeHidden) {
            // Removing the hidden entries leaves the three shown ones listed; with nothing hidden
            // any more, the button turns off.
            QTest::mouseClick(preview->removeHiddenButton(), Qt::LeftButton);
            QCOMPARE(f.session.urls().count(), 3);
            QTRY_VERIFY(!preview->removeHiddenButton()->isEnabled());
        }
        QStringList order;  // the pictures as they were stored
        // Collects each stored picture's file name in the order the engine reports it.
        connect(&f.form.engine(), &TransferEngine::pictureFinished, this,
                [&order](const WebAddress& address) { order << address.text().section('/', -1); });
        // Requests made by the preview's own loading, the baseline for counting transfers.
        const qsizetype fetchedByPreview = f.server.requests.size();
        QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
        QTRY_VERIFY(!f.form.engine().StillExecuting() && order.size() == 3);
        // Stored in list order a, b, c, although the view shows b.jpg first.
        QCOMPARE(order, (QStringList{"a.png", "b.jpg", "c.png"}));
        QCOMPARE(f.server.requests.size(), fetchedByPreview + (cached ? 0 : 3));
        const QStringList hidden{"d.bmp", "e.svg"};
        QStringList listed;
        for (const QString& u : f.session.urls().toStringList()) listed << u.section('/', -1);
        // Stored entries leave the list; the hidden ones stay unless they were removed before.
        QCOMPARE(listed, removeHidden ? QStringList() : hidden);
        QStringList files = QDir(f.env.path("Bilder")).entryList(QDir::Files);
        QCOMPARE(files, (QStringList{"a.png", "b.jpg", "c.png"}));
        QCOMPARE(f.ui.messages.size(), 0);
        // With the hidden entries removed the list is empty, so there is nothing for the main
        // window's Download.
        if (removeHidden) return;
        // The main window's Download: the whole list, the hidden ones now too.
        QTest::mouseClick(f.form.Btn(5), Qt::LeftButton);
        QTRY_VERIFY(!f.form.engine().StillExecuting() && f.session.urls().isEmpty());
        files = QDir(f.env.path("Bilder")).entryList(QDir::Files);
        QCOMPARE(files, (QStringList{"a.png", "b.jpg", "c.png", "d.bmp", "e.svg"}));
    }

    // With every tile hidden the preview's Download says so and starts nothing.
    void downloadWithNothingShown() {
        Fixture f;
        f.list(gallery());
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        // A minimum width of 5000 hides all five tiles.
        preview->minWidthBox()->setValue(5000);
        QCOMPARE(f.shown(*preview), QStringList());
        const qsizetype requests = f.server.requests.size();
        QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
        // The status label gives the reason and nothing else happens: no engine run, no list
        // change, no request, no file.
        QCOMPARE(preview->statusLabel()->text(),
                 QStringLiteral("Die Vorschau zeigt kein Bild, das geladen werden kann."));
        QVERIFY(!f.form.engine().StillExecuting());
        QCOMPARE(f.session.urls().count(), 5);
        QCOMPARE(f.server.requests.size(), requests);
        QVERIFY(QDir(f.env.path("Bilder")).entryList(QDir::Files).isEmpty());
    }

    // The user edits the list, presses Download again or closes the preview while the
    // preview's download runs (from inside the engine's own signal, as pending events run
    // during a transfer): nothing crashes, no second transfer starts, a removed entry is not
    // fetched, and the entries passed over stay listed.
    void editsDuringThePreviewsDownload_data() {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<QString>("edit");
        // Eight rows: each edit once with one picture at a time and once with three at once.
        for (const int parallel : {1, 3})
            for (const char* edit : {"remove shown", "remove hidden", "close", "main download"})
                QTest::addRow("%s, %d at once", edit, parallel) << parallel << QString(edit);
    }
    void editsDuringThePreviewsDownload() {
        QFETCH(int, parallel);
        QFETCH(QString, edit);
        // Held by pointer so the form and its engine can be destroyed at a chosen point, before
        // the locals that the connected lambda refers to go away.
        auto f = std::make_unique<Fixture>();
        SaveAppSetting(SettingKey::ParallelDownloads, parallel);
        // Large pictures "g" shown, small ones "k" hidden, alternating in the list.
        QList<QPair<QByteArray, QByteArray>> pictures;
        // Twelve entries alternating g (300 × 200) and k (30 × 20); the color changes with i, so
        // no two pictures are alike.
        for (int i = 0; i < 6; ++i) {
            pictures.append({"g" + QByteArray::number(i) + ".png",
                             picture("PNG", 300, 200, QColor(i * 30, 40, 80))});
            pictures.append({"k" + QByteArray::number(i) + ".png",
                             picture("PNG", 30, 20, QColor(i * 30, 40, 80))});
        }
        // Replies are delayed 20 ms so the download is still running when the edit happens.
        f->list(pictures, 20);
        QPointer<PreviewWindow> preview = f->openAndLoad();
        QVERIFY(preview);
        // Width at least 100 hides the six k pictures and shows the six g ones.
        preview->minWidthBox()->setValue(100);
        QCOMPARE(preview->filter().hiddenCount(), 6);
        f->form.findChild<PreviewCache*>()->clear();  // every picture takes a transfer
        const qsizetype fetchedByPreview = f->server.requests.size();
        // g5 is the last shown entry, which the "remove shown" edit takes out before its turn.
        const QString removedShown = f->server.url("/p/g5.png");
        bool edited = false;
        // Runs inside the first pictureFinished only: std::exchange sets edited and returns the
        // old value, so later signals return at once, as they do when the preview is already gone.
        connect(&f->form.engine(), &TransferEngine::pictureFinished, this, [&] {
            if (std::exchange(edited, true) || !preview) return;
            // The main window counts the shown pictures only.
            QCOMPARE(f->form.progressDispl()->text().section(" · ", 0, 0),
                     parallel == 1 ? "Bild 2 von 6" : "1 von 6 Bildern");
            const int beeps = f->ui.beeps;
            if (edit == "remove shown") {
                UrlListe& urls = f->session.urls();
                // Finds the entry's row by its text and removes it by the id at that row.
                urls.removeId(urls.idAt(int(urls.toStringList().indexOf(removedShown))));
            } else if (edit == "remove hidden") {
                preview->removeHidden();
            } else if (edit == "close") {
                preview->close();
            } else {
                QTest::mouseClick(f->form.Btn(5), Qt::LeftButton);
            }
            // Another Download meanwhile is refused with a beep.
            if (preview) QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
            // One beep for the refused main Download and one for the preview's second Download
            // when the preview still exists; after close it adds none.
            QCOMPARE(f->ui.beeps, beeps + (edit == "main download" ? 1 : 0) + (preview ? 1 : 0));
        });
        QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
        QTRY_VERIFY(edited && !f->form.engine().StillExecuting());
        // The QPointer clears once the closed window is destroyed, which may take pending events.
        if (edit == "close") QTRY_VERIFY(!preview);
        QStringList stored = QDir(f->env.path("Bilder")).entryList(QDir::Files);
        QStringList listed;
        for (const QString& u : f->session.urls().toStringList()) listed << u.section('/', -1);
        QStringList small{"k0.png", "k1.png", "k2.png", "k3.png", "k4.png", "k5.png"};
        QStringList large{"g0.png", "g1.png", "g2.png", "g3.png", "g4.png", "g5.png"};
        // g5 left the list before its turn, so it is never stored.
        if (edit == "remove shown") large.removeLast();
        QCOMPARE(stored, large);
        // Stored g entries leave the list; the hidden k entries stay unless removeHidden took them
        // out.
        QCOMPARE(listed, edit == "remove hidden" ? QStringList() : small);
        // Each stored picture was asked for once by the download, nothing else.
        QCOMPARE(f->server.requests.size(), fetchedByPreview + large.size());
        // Each stored picture was asked twice: once by the preview's load and once by its
        // transfer, since the cache was cleared.
        for (const QString& name : large)
            QCOMPARE(f->server.requestsFor("/p/" + name.toLatin1()).size(), 2);
        QCOMPARE(f->ui.messages.size(), 0);
        // Destroys the form and its engine while the locals captured by the lambda still exist.
        f.reset();
    }

    // The filter bar comes back as the user left it when the preview opens again, and each
    // change is stored as it is made.
    void filterIsRemembered() {
        Fixture f;
        f.list(gallery());
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        preview->minWidthBox()->setValue(100);
        preview->minHeightBox()->setValue(90);
        preview->hideDuplicatesBox()->setChecked(true);
        preview->formatBox(int(PreviewFilter::FormatGroup::Jpeg))->setChecked(false);
        preview->orderBox()->setCurrentIndex(1);
        // Only a.png is left: 90 high drops d.bmp and e.svg, JPEG unchecked drops b.jpg, and
        // duplicates drop c.png.
        QCOMPARE(f.shown(*preview), QStringList{"a.png"});
        // The format list is stored at once, without jpeg, before the window closes.
        QCOMPARE(GetAppSetting("PreviewFormats"), "png,gif,webp,avif,svg,other");
        QVERIFY(preview->close());
        // Waits until the closed window is gone from the form's children, so the next open builds
        // a new one.
        QTRY_VERIFY(f.form.findChildren<PreviewWindow*>().isEmpty());

        preview = f.openAndLoad();
        QVERIFY(preview);
        QCOMPARE(preview->minWidthBox()->value(), 100);
        QCOMPARE(preview->minHeightBox()->value(), 90);
        QVERIFY(preview->hideDuplicatesBox()->isChecked());
        QVERIFY(!preview->formatBox(int(PreviewFilter::FormatGroup::Jpeg))->isChecked());
        QVERIFY(preview->formatBox(int(PreviewFilter::FormatGroup::Png))->isChecked());
        QCOMPARE(preview->orderBox()->currentIndex(), 1);
        QCOMPARE(f.shown(*preview), QStringList{"a.png"});
    }

    // Each tile names the file its picture is stored under, elided to the tile's width.
    void tilesShowTheirFileName_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("thorough");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/p/a.png" << QString() << false << "a.png";
        // Without a pattern the query stays part of the shown name.
        QTest::newRow("query kept") << "/p/bild.php?id=7" << QString() << false << "bild.php?id=7";
        // Thorough search appends the extension for the Content-Type image/png to the path's last
        // piece.
        QTest::newRow("thorough: Content-Type's extension")
            << "/p/bild.php?id=7" << QString() << true << "bild.php.png";
        QTest::newRow("naming pattern: the address's last piece")
            << "/p/bild.php?id=7"
            << "{host}/{name}" << false << "bild.php?id=7";
    }
    void tilesShowTheirFileName() {
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        QFETCH(bool, thorough);
        QFETCH(QString, name);
        Fixture f;
        f.session.NamePattern = pattern;
        f.session.ThoroughSearch = thorough;
        auto reply = HttpTestServer::ok(picture("PNG", 200, 100));
        // The Content-Type header is sent in every row; only the thorough row's name shows it.
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
        f.server.route(path.toLatin1(), reply);
        f.session.urls().assign({f.server.url(path)});
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        QCOMPARE(preview->fileNameOf(0), name);
    }

    // An entry found behind a thumbnail shows the thumbnail (fetched instead of the full
    // size), the size filter does not judge the full size by it, and the download stores the
    // full size, never the thumbnail.
    void fullSizeEntryShowsItsThumbnail() {
        Fixture f;
        const QByteArray full = picture("JPEG", 1200, 900);
        // Entry 0's full-size picture is 1200 × 900; klein.png at 80 × 60 is there to be hidden by
        // the size filter.
        f.list({{"gross.jpg", full}, {"klein.png", picture("PNG", 80, 60)}});
        f.server.route("/p/gross-150x150.png", HttpTestServer::ok(picture("PNG", 150, 150)));
        // Entry 0 is rewritten so the thumbnail's address is attached to it; the list still
        // contains the full address until the download stores it.
        f.session.urls().replaceAt(0, f.session.urls().at(0), f.server.url("/p/gross-150x150.png"));
        PreviewWindow* preview = f.openAndLoad();
        QVERIFY(preview);
        // Loading fetched only the thumbnail, never the full-size picture.
        QCOMPARE(f.server.requestsFor("/p/gross.jpg").size(), 0);
        QCOMPARE(f.server.requestsFor("/p/gross-150x150.png").size(), 1);
        // The tile's facts come from the thumbnail, 150 wide.
        QCOMPARE(preview->model().tile(0).facts.width, 150);
        preview->minWidthBox()->setValue(300);
        preview->minHeightBox()->setValue(300);
        // At a 300 × 300 minimum the 150 × 150 thumbnail entry stays shown while klein.png is
        // hidden, so the size filter does not judge the full size by it; the tile is named by the
        // thumbnail's address.
        QCOMPARE(f.shown(*preview), QStringList{"gross-150x150.png"});
        QTest::mouseClick(preview->downloadButton(), Qt::LeftButton);
        // The download then asks for the full-size address exactly once.
        QTRY_VERIFY(!f.form.engine().StillExecuting() &&
                    f.server.requestsFor("/p/gross.jpg").size() == 1);
        QTRY_VERIFY(!f.session.urls().contains(f.server.url("/p/gross.jpg")));
        // The stored file holds the full-size bytes under the full address's name, and no file is
        // stored under the thumbnail's name.
        QCOMPARE(readFileBytes(f.env.path("Bilder/gross.jpg")), full);
        QVERIFY(!QFile::exists(f.env.path("Bilder/gross-150x150.png")));
    }

    // Closing the preview, or the main window, while pictures are on their way: nothing
    // leaves the list, nothing crashes, and no transfer or decode outlives its window.
    void closingWhileLoading_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close the preview") << "preview";
        QTest::newRow("close the main window") << "main";
        QTest::newRow("reopen at once") << "reopen";
    }
    void closingWhileLoading() {
        QFETCH(QString, how);
        auto f = std::make_unique<Fixture>();
        QList<QPair<QByteArray, QByteArray>> many;
        // Forty 900 × 700 JPEGs, each delayed 30 ms, so loading is still under way when a window
        // closes.
        for (int i = 0; i < 40; ++i)
            many.append({"s" + QByteArray::number(i) + ".jpg",
                         picture("JPEG", 900, 700, QColor(i * 6, 90, 120))});
        f->list(many, 30);
        QPointer<PreviewWindow> preview = OpenPreview(f->form, 0);
        QPointer<PreviewWindow> again;
        // At least two finished but not all forty, so the close lands in the middle of loading.
        QVERIFY(QTest::qWaitFor([&] { return preview->model().finishedCount() >= 2; }, 10000));
        QVERIFY(preview->model().finishedCount() < 40);
        if (how == "preview") {
            QVERIFY(preview->close());
        } else if (how == "main") {
            QVERIFY(f->form.close());
        } else {
            QVERIFY(preview->close());
            // Reopens on row 5 right away; it must be a new window, not the closing one.
            again = OpenPreview(f->form, 5);
            QVERIFY(again && again != preview);
        }
        // Everything below runs only once the first preview is destroyed.
        QTRY_VERIFY(!preview);
        const qsizetype before = f->server.requests.size();
        // Requests already on their way may still reach the server; 200 ms gives them time to
        // arrive.
        QTest::qWait(200);
        QCOMPARE(f->session.urls().count(), 40);
        if (again) {
            QVERIFY(QTest::qWaitFor([&] { return again->model().finishedCount() == 40; }, 20000));
        } else {
            // At most kMinLanes more requests, those in flight when the window closed; nothing new
            // is started.
            QVERIFY(f->server.requests.size() <= before + PreviewFetcher::kMinLanes);
        }
        // Closing the main window in the middle of loading still saves all forty entries.
        if (how == "main") {
            const QStringList saved = QString::fromLatin1(
                                          readFileBytes(f->env.dataFolder() + "LINKS.CSV"))
                                          .split("\r\n", Qt::SkipEmptyParts);
            QCOMPARE(saved.size(), 40);
        }
        f.reset();  // the main window goes with the preview's cache
    }
};

// QTEST_MAIN creates the application the widgets need and runs each private slot as a test, with
// its data function first.
QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
