#include "gui/programlook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "gui/artwidgets.h"
#include "util/names.h"

void ApplyProgramLook(QApplication& app) {
    QApplication::setApplicationName(ProgramName());
    QApplication::setOrganizationName(MakerName());
    // The program speaks German, and so should Qt's own dialogs (folder picker, buttons).
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    // The layout was made for a narrow 8-point sans serif; Liberation Sans has its widths.
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(kControlFontPointSize);
    QApplication::setFont(font);
    app.setWindowIcon(artIcon(QStringLiteral("icon")));
    // The menu entry de.tervano.krallix.desktop, for the desktop to match windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.tervano.krallix"));
}
