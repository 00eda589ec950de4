// Renders the program's windows offscreen to PNG files, for looking at them and for the docs.
// Run: QT_QPA_PLATFORM=offscreen krallix-screenshots OUTDIR
// Works in a temporary home, so the user's settings and download list are never touched.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QCheckBox>

#include "util/fileutil.h"
#include "gui/infoformfreeware.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "gui/optfrm.h"

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QApplication app(argc, argv);
    ApplyProgramLook(app);
    setProgramDataFolderOverride(home.path());
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);
    const QString pictures = QStringLiteral("/home/anna/Bilder/");
    SaveAppSetting(QStringLiteral("DownloadFolder"), pictures);

    Session session;
    auto shoot = [&](QWidget& w, const QString& name) {
        QApplication::processEvents();
        w.grab().save(out + QLatin1Char('/') + name);
    };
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

        OptFrm options(session, &form);
        RestoreOptionSettings(options, session);
        options.show();
        shoot(options, QStringLiteral("options.png"));
        options.ProxyChk->setChecked(true);
        options.LoginChk->setChecked(true);
        shoot(options, QStringLiteral("options-proxy-login.png"));
        options.unload();

        InfoFormFreeware* about = InfoFormFreeware::showInstance(&form);
        shoot(*about, QStringLiteral("about.png"));
        about->close();
    }
    return 0;
}
