// Renders the program's windows offscreen to PNG files, for looking at them and for the docs.
// Run: QT_QPA_PLATFORM=offscreen krallix-screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QLabel>

#include "main/mainform.h"
#include "main/programlook.h"
#include "main/session.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    ApplyProgramLook(app);
    // With no argument, the pictures go into the current folder.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    Session session;
    {
        MainForm form(session);
        form.show();
        session.setDownloadFolder(QStringLiteral("/home/anna/Bilder/"));
        form.grab().save(out + QStringLiteral("/main-empty.png"));
    }
    // Forty addresses are added before the second form is made, so its screenshot shows a filled
    // list.
    for (int i = 1; i <= 40; ++i)
        session.urls.append(QStringLiteral("www.beispiel.de/galerie/sommer/bild%1.jpg").arg(i));
    {
        MainForm form(session);
        form.show();
        session.status.setText(QStringLiteral("Lade www.beispiel.de/galerie/sommer/bild1.jpg"));
        form.progressDispl()->setText(QStringLiteral("Bild 1 von 40 · 48 KB"));
        form.progressDispl()->show();
        // Pending events are handled first so that the new texts and the shown progress label are
        // laid out before the grab.
        QApplication::processEvents();
        form.grab().save(out + QStringLiteral("/main-download.png"));
    }
    return 0;
}
