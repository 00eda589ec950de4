#include "main/programlook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>

void ApplyProgramLook(QApplication& app) {
    // The layout was made for a narrow 8-point sans serif; Liberation Sans has its widths.
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(QStringLiteral("Liberation Sans")))
        font.setFamily(QStringLiteral("Liberation Sans"));
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
    const QIcon icon(QStringLiteral(":/art/icon.svg"));
    if (!icon.isNull()) app.setWindowIcon(icon);
}
