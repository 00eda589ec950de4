// Renders the program's windows offscreen to PNG files, for looking at them and for the docs:
// the main window empty and during a download, the options window plain, with proxy and
// login and with the skip options on, the about window, the folder picker and a sheet of all the
// program's pictures. Run: QT_QPA_PLATFORM=offscreen krallix-screenshots OUTDIR Works in a
// temporary home, so the user's settings and download list are never touched. The pictures kept in
// docs/ must come out pixel for pixel the same (the test screenshots_match_docs checks this); the
// folder picker shows the temporary home, so its picture is not kept there.
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "render/pagerender.h"
#include "gui/artwidgets.h"
#include "gui/avifdecode.h"
#include "gui/folderpicker.h"
#include "gui/infoformfreeware.h"
#include "gui/mainform.h"
#include "gui/optfrm.h"
#include "gui/previewmodel.h"
#include "gui/previewwindow.h"
#include "gui/programlook.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"
#include "util/fileutil.h"

namespace {

// The notice line's year in the about window, fixed so that the picture does not change
// with the calendar.
constexpr int kNoticeYear = 2026;

// One sheet with every picture at the size it is shown, small ones also drawn larger.
QImage artSheet() {
    struct Shown {
        QString name;
        QRect place;
        QString caption;
    };
    const QList<Shown> shown = {
        {"banner-upright", {12, 12, 61, 409}, "banner-upright"},
        {"photo-column", {92, 12, 136, 356}, "photo-column"},
        {"icon", {252, 12, 128, 128}, "icon 128, 64, 32, 16"},
        {"icon", {392, 76, 64, 64}, ""},
        {"icon", {468, 108, 32, 32}, ""},
        {"icon", {512, 124, 16, 16}, ""},
        {"info", {556, 92, 48, 48}, "info 48, 16"},
        {"info", {616, 124, 16, 16}, ""},
        {"banner-flat", {252, 172, 258, 58}, "banner-flat 258x58, 129x29"},
        {"banner-flat", {524, 201, 129, 29}, ""},
        {"drop", {252, 262, 112, 72}, "drop 112x72, 56x36"},
        {"drop", {376, 298, 56, 36}, ""},
        {"folder-pick", {460, 283, 75, 51}, "folder-pick 75x51, 25x17"},
        {"folder-pick", {547, 317, 25, 17}, ""},
        {"folder-open", {252, 366, 75, 51}, "folder-open 75x51, 25x17"},
        {"folder-open", {339, 400, 25, 17}, ""},
    };
    QImage sheet(680, 440, QImage::Format_ARGB32);
    sheet.fill(QColor(0xF0, 0xF0, 0xF0));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    for (const Shown& s : shown) {
        QSvgRenderer(artPath(s.name)).render(&painter, QRectF(s.place));
        if (!s.caption.isEmpty())
            painter.drawText(QPoint(s.place.left(), s.place.bottom() + 15), s.caption);
    }
    return sheet;
}

// A landscape photograph of the given size, drawn the same way on every run.
QImage landscape(int width, int height, int hue) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 120));
    p.drawEllipse(QPointF(width * 0.72, height * 0.3), height * 0.12, height * 0.12);
    p.setBrush(QColor::fromHsv((hue + 180) % 360, 140, 120));
    p.drawPolygon(
        QPolygonF({QPointF(0, height), QPointF(width * 0.3, height * 0.45),
                   QPointF(width * 0.55, height * 0.7), QPointF(width * 0.8, height * 0.5),
                   QPointF(width, height * 0.75), QPointF(width, height)}));
    p.setBrush(QColor::fromHsv((hue + 100) % 360, 160, 90));
    p.drawRect(QRectF(0, height * 0.85, width, height * 0.15));
    return image;
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

QString writeImage(const QImage& image, const QString& path, const char* format) {
    image.save(path, format, 80);
    return path;
}

// The preview window: empty, while its pictures load, and filtered.
// Draws a window into the PNG file of that name.
using Shoot = std::function<void(QWidget&, const QString&)>;

// The preview of entries found behind thumbnails: each tile shows its thumbnail, the list holds
// the full size.
void fullSizeShot(Session& session, MainForm& form, const QString& folder, const Shoot& shoot) {
    const QString base = QStringLiteral("www.beispiel.de/wp-content/uploads/2024/05/");
    QStringList names = {QStringLiteral("strand"), QStringLiteral("see"),   QStringLiteral("berg"),
                         QStringLiteral("hafen"),  QStringLiteral("markt"), QStringLiteral("turm")};
    QStringList urls;
    for (const QString& n : names) urls << base + n + QStringLiteral(".jpg");
    session.urls().assign(urls);
    for (int i = 0; i < names.size(); ++i)
        session.urls().replaceAt(i, urls[i], base + names[i] + QStringLiteral("-150x150.jpg"));
    PreviewWindow* preview = OpenPreview(form, 0);
    preview->fetcher().cancel();  // nothing leaves the machine: the tiles are fed below
    preview->resize(820, 560);
    for (int i = 0; i < names.size(); ++i) {
        const QString thumb = names[i] + QStringLiteral("-150x150.jpg");
        preview->model().setFetched(
            base + thumb, true, writeImage(landscape(150, 150, i * 50), folder + thumb, "JPEG"));
    }
    while (preview->model().finishedCount() < int(names.size())) QApplication::processEvents();
    shoot(*preview, QStringLiteral("preview-fullsize.png"));
    preview->close();
    QApplication::processEvents();
    session.urls().clear();
}

// Every format a browser shows, each with its thumbnail.
void formatsShot(Session& session, MainForm& form, const QString& folder, const Shoot& shoot) {
    const QString base = QStringLiteral("www.beispiel.de/formate/");
    struct Picture {
        QString name;
        QByteArray bytes;
    };
    const auto encoded = [](const QImage& image, const char* format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format, 80);
        return buffer.data();
    };
    const QList<Picture> pictures = {
        {QStringLiteral("strand.jpg"), encoded(landscape(1600, 1067, 20), "JPEG")},
        {QStringLiteral("dünen.webp"), encoded(landscape(1920, 1280, 70), "WEBP")},
        {QStringLiteral("hafen.avif"), EncodeAvif(landscape(1280, 853, 120))},
        {QStringLiteral("karte.png"), encoded(landscape(800, 800, 170), "PNG")},
        {QStringLiteral("scan.tiff"), encoded(landscape(600, 900, 220), "TIFF")},
        {QStringLiteral("leuchtturm.bmp"), encoded(landscape(320, 240, 270), "BMP")},
    };
    QStringList urls;
    for (const Picture& p : pictures) urls << base + p.name;
    session.urls().assign(urls);
    PreviewWindow* preview = OpenPreview(form, -1);
    preview->fetcher().cancel();  // nothing leaves the machine: the tiles are fed below
    preview->resize(820, 520);
    for (int i = 0; i < pictures.size(); ++i) {
        const QString path = folder + QStringLiteral("format%1").arg(i);
        writeBytes(path, pictures[i].bytes);
        preview->model().setFetched(urls[i], true, path);
    }
    while (preview->model().finishedCount() < int(pictures.size())) QApplication::processEvents();
    shoot(*preview, QStringLiteral("preview-formats.png"));
    preview->close();
    QApplication::processEvents();
    session.urls().clear();
}

// The tiles' file names: long ones elided in the middle, a query kept as the name keeps it.
void namesShot(Session& session, MainForm& form, const QString& folder, const Shoot& shoot) {
    const QString base = QStringLiteral("www.beispiel.de/reise/");
    const QStringList names = {
        QStringLiteral("sonnenuntergang-am-strand-von-sylt-2024-original.jpg"),
        QStringLiteral("IMG_20240517_183012.jpg"),
        QStringLiteral("bild.php?id=4711&groesse=gross"),
        QStringLiteral("hafen.jpg"),
        QStringLiteral("Leuchtturm%20bei%20Nacht%20(Langzeitbelichtung).jpg"),
        QStringLiteral("karte.png")};
    QStringList urls;
    for (const QString& n : names) urls << base + n;
    session.urls().assign(urls);
    PreviewWindow* preview = OpenPreview(form, -1);
    preview->fetcher().cancel();  // nothing leaves the machine: the tiles are fed below
    preview->resize(820, 560);
    for (int i = 0; i < names.size(); ++i)
        preview->model().setFetched(
            urls[i], true,
            writeImage(landscape(1200 - i * 100, 800, i * 40),
                       folder + QStringLiteral("name%1.jpg").arg(i), "JPEG"));
    while (preview->model().finishedCount() < int(names.size())) QApplication::processEvents();
    shoot(*preview, QStringLiteral("preview-names.png"));
    preview->close();
    QApplication::processEvents();
    session.urls().clear();
}

void previewShots(Session& session, const QString& folder, const Shoot& shoot) {
    session.urls().clear();
    MainForm form(session);
    form.show();
    {
        PreviewWindow* preview = OpenPreview(form, -1);
        preview->resize(820, 560);
        shoot(*preview, QStringLiteral("preview-empty.png"));
        preview->close();
        QApplication::processEvents();
    }
    struct Shot {
        QString name;
        QString path;  // empty: still loading; "!": failed
    };
    const QString base = QStringLiteral("www.beispiel.de/galerie/sommer/");
    QList<Shot> shots;
    const QSize sizes[] = {{1600, 1067}, {1024, 768}, {800, 1200}, {640, 427},
                           {2048, 1365}, {1200, 800}, {96, 96},    {1280, 720}};
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("foto%1.jpg").arg(i + 1);
        shots.append({name, writeImage(landscape(sizes[i].width(), sizes[i].height(), i * 45),
                                       folder + name, "JPEG")});
    }
    shots[6].name = QStringLiteral("logo.png");
    shots[6].path = writeImage(landscape(96, 96, 200), folder + QStringLiteral("logo.png"), "PNG");
    shots.append({QStringLiteral("foto1-kopie.jpg"), shots[0].path});
    shots.append({QStringLiteral("pixel.gif"), folder + QStringLiteral("pixel.gif")});
    writeBytes(shots.last().path,
               QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c0000000"
                                   "0010001000002024401003b"));
    // A WebP, which this Qt cannot decode: its facts on a neutral tile.
    shots.append({QStringLiteral("titel.webp"), folder + QStringLiteral("titel.webp")});
    writeBytes(shots.last().path,
               QByteArray::fromHex("524946461600000057454250565038580a000000000000007f0700370400"));
    shots.append({QStringLiteral("verschoben.jpg"), QStringLiteral("!")});
    for (int i = 0; i < 6; ++i) shots.append({QStringLiteral("foto%1.jpg").arg(i + 9), QString()});
    // Two still loading and the failed one among the first rows.
    shots.move(shots.size() - 1, 3);
    shots.move(shots.size() - 1, 5);
    shots.move(shots.size() - 5, 6);
    QStringList urls;
    for (const Shot& s : shots) urls << base + s.name;
    session.urls().assign(urls);
    PreviewWindow* preview = OpenPreview(form, 0);
    preview->fetcher().cancel();  // nothing leaves the machine: the tiles are fed below
    preview->resize(820, 560);
    int fed = 0;
    for (const Shot& s : shots) {
        if (s.path.isEmpty()) continue;
        if (s.path == QLatin1String("!"))
            preview->model().setFetched(
                base + s.name, false, QStringLiteral("Das Bild gibt es dort nicht (mehr) (404)."));
        else
            preview->model().setFetched(base + s.name, true, s.path);
        ++fed;
    }
    while (preview->model().finishedCount() < fed) QApplication::processEvents();
    shoot(*preview, QStringLiteral("preview-loading.png"));
    preview->minWidthBox()->setValue(300);
    preview->minHeightBox()->setValue(200);
    preview->hideDuplicatesBox()->setChecked(true);
    preview->orderBox()->setCurrentIndex(1);
    shoot(*preview, QStringLiteral("preview-filtered.png"));
    // The filter is remembered: the next shots start without it.
    preview->minWidthBox()->setValue(0);
    preview->minHeightBox()->setValue(0);
    preview->hideDuplicatesBox()->setChecked(false);
    preview->orderBox()->setCurrentIndex(0);
    preview->close();
    QApplication::processEvents();
    session.urls().clear();
    namesShot(session, form, folder, shoot);
    formatsShot(session, form, folder, shoot);
    fullSizeShot(session, form, folder, shoot);
}

// The options window as it opens, with proxy and login, with the skip options and with a
// naming pattern.
void optionsShots(Session& session, MainForm& form, const Shoot& shoot) {
    OptFrm options(session, &form);
    RestoreOptionSettings(options, session);
    options.show();
    shoot(options, QStringLiteral("options.png"));
    options.ProxyChk()->setChecked(true);
    options.LoginChk()->setChecked(true);
    shoot(options, QStringLiteral("options-proxy-login.png"));
    // The skip options switched on: the size fields become usable.
    for (const char* name : {"SkipSmallChk", "SkipDuplicatesChk", "SkipArchivedChk"})
        options.findChild<QCheckBox*>(QLatin1String(name))->setChecked(true);
    shoot(options, QStringLiteral("options-skip.png"));
    for (const char* name : {"SkipSmallChk", "SkipDuplicatesChk", "SkipArchivedChk"})
        options.findChild<QCheckBox*>(QLatin1String(name))->setChecked(false);
    options.ProxyChk()->setChecked(false);
    options.NamePatternTB()->setText(QStringLiteral("{host}/{seite}/{nr:03}-{name}.{ext}"));
    shoot(options, QStringLiteral("options-pattern.png"));
    options.unload();
}

// The folder picker of "Neuen Ordner auswählen", opened on an empty folder below home; it is
// shot as soon as it shows and then cancelled. False when it did not open.
bool folderPickerShot(Session& session, MainForm& form, const QString& home, const Shoot& shoot) {
    bool opened = false;
    const QString empty = home + QStringLiteral("/Bilder");
    QDir().mkpath(empty);
    QDir::setCurrent(empty);
    QTimer::singleShot(0, &form, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        opened = true;
        shoot(*dialog, QStringLiteral("folderpicker.png"));
        dialog->reject();
    });
    ChooseDownloadFolder(session, &form);
    if (!opened) std::fprintf(stderr, "the folder picker did not open\n");
    return opened;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());  // the preview's pictures
    QApplication app(argc, argv);
    // The options window as a build with the renderer shows it, wherever this tool lies.
    SetRendererProgram(QCoreApplication::applicationFilePath());
    const QString out =
        QDir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".")).absolutePath();
    QDir().mkpath(out);
    bool ok = true;
    auto save = [&](const QImage& image, const QString& name) {
        if (image.save(out + QLatin1Char('/') + name)) return;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out + QLatin1Char('/') + name));
        ok = false;
    };
    auto shoot = [&](QWidget& w, const QString& name) {
        QApplication::processEvents();
        save(w.grab().toImage(), name);
    };
    // The picture sheet's captions are in Qt's own default font, not in the windows' font.
    save(artSheet(), QStringLiteral("art-preview.png"));

    ApplyProgramLook(app);
    setProgramDataFolderOverride(home.path());
    const QString pictures = QStringLiteral("/home/anna/Bilder/");
    SaveAppSetting(QStringLiteral("DownloadFolder"), pictures);

    Session session;
    {
        MainForm form(session);
        form.show();
        session.setDownloadFolder(pictures);
        session.status().setText(QStringLiteral("Alle Bildverweise notiert"));
        shoot(form, QStringLiteral("main-empty.png"));
    }
    for (int i = 1; i <= 40; ++i)
        session.urls().append(QStringLiteral("www.beispiel.de/galerie/sommer/bild%1.jpg").arg(i));
    {
        MainForm form(session);
        form.show();
        session.status().setText(QStringLiteral("Lade www.beispiel.de/galerie/sommer/bild1.jpg"));
        form.progressDispl()->setText(QStringLiteral("Bild 1 von 40 · 48 KB"));
        form.progressDispl()->show();
        shoot(form, QStringLiteral("main-download.png"));
        form.progressDispl()->hide();

        // After a download, with its summary, the link to the folder and the log part.
        ActivityLog::setFixedTime(
            QDateTime(QDate(2026, 6, 12), QTime(14, 7, 31)).toMSecsSinceEpoch());
        session.log().add(QStringLiteral("Lade www.beispiel.de/galerie/sommer/bild1.jpg"));
        session.log().add(QStringLiteral("www.beispiel.de/galerie/sommer/bild2.jpg: übersprungen: "
                                         "gleicher Inhalt wie /home/anna/Bilder/strand.jpg"),
                          LogKind::Skipped);
        session.log().add(QStringLiteral("Lade www.beispiel.de/galerie/sommer/bild3.jpg"));
        session.log().add(QStringLiteral("Bild nicht geladen: www.beispiel.de/galerie/sommer/"
                                         "bild3.jpg: Das Bild gibt es dort nicht (mehr) (404)."),
                          LogKind::Failed);
        session.log().add(QStringLiteral("Lade www.beispiel.de/galerie/sommer/bild4.jpg"));
        session.status().setText(
            QStringLiteral("Fertig. 12 Bilder gespeichert, 3 übersprungen, 1 fehlgeschlagen."));
        form.showFolderLink(true);
        shoot(form, QStringLiteral("main-outcome.png"));
        form.showLogPart(true);
        QApplication::processEvents();
        form.LogListe()->scrollToBottom();
        shoot(form, QStringLiteral("main-log.png"));
        form.showLogPart(false);
        form.showFolderLink(false);
        ActivityLog::setFixedTime(0);

        optionsShots(session, form, shoot);

        InfoFormFreeware* about = InfoFormFreeware::showInstance(&form);
        about->showAboutText(kNoticeYear);
        shoot(*about, QStringLiteral("about.png"));
        about->close();

        if (!folderPickerShot(session, form, home.path(), shoot)) ok = false;
    }
    {
        const QString previewPictures = home.path() + QStringLiteral("/vorschau-bilder/");
        QDir().mkpath(previewPictures);
        previewShots(session, previewPictures, shoot);
    }
    return ok ? 0 : 1;
}
