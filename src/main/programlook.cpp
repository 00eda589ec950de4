#include "main/programlook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>

#include "info/artwidgets.h"

void ApplyProgramLook(QApplication& app) {
    // The layout was made for a narrow 8-point sans serif; Liberation Sans has its widths.
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
    app.setWindowIcon(artIcon(QStringLiteral("icon")));
    QGuiApplication::setDesktopFileName(QStringLiteral("krallix"));
}
