#include "info/aboutinfo.h"

#include "util/fileutil.h"
#include "util/names.h"
#include "util/textutil.h"
#include "info/weblinks.h"

namespace {
const int kFirstYear = 2003;
}

QString AboutCaption() { return QStringLiteral("Info über ") + ProgramName(); }

QString ProgramDescription() {
    return QStringLiteral("Filtert Bilder aus Web-Seiten zum Download");
}

QString AboutNoticeLine(int currentYear) {
    // A clock set before the first release shows the first year alone.
    const QString years = currentYear > kFirstYear
                              ? QString::number(kFirstYear) + QLatin1Char('-') +
                                    QString::number(currentYear)
                              : QString::number(kFirstYear);
    return QStringLiteral("Freeware - © ") + years + QLatin1Char(' ') + MakerName();
}

QString AboutText(int currentYear) {
    const QString cr2(2, QChar(13));
    const QString description = ProgramDescription();
    return ProgramName() + AppVersionStr(256) + QStringLiteral(" \u2013") +
           ChooseText(QStringLiteral(" "), !description.isEmpty(), QString()) + description + cr2 +
           AboutNoticeLine(currentYear) + cr2 +
           QStringLiteral(
               "Verbesserungsvorschläge sind mir immer gern willkommen. Weitere "
               "interessante Tools und Infos finden Sie auf meiner Web-Site unter ") +
           MakerWebAddress();
}

QString AboutMailAddress() {
    return QStringLiteral("mailto:") + MakerSupportMail() + QStringLiteral("?subject=") +
           QStringLiteral("Ihre Software ") + ProgramName() + AppVersionStr(256) +
           QStringLiteral(" unter ") + SystemName() + QLatin1Char(' ') + WinVersionStr();
}

QString UpdateSearchAddress() {
    const QString tmpl = QStringLiteral("https://") + MakerHostName() +
                         QStringLiteral("/?find_update&app=%1&ver=%2&win=%3");
    return FormatTemplateStr(tmpl, {ProgramName(), AppVersionStr(1), WinVersionStr()}).toLower();
}

QPoint CenteredPosition(const QRect& screen, const QSize& window) {
    // Integer division truncates towards zero, also for a window larger than the screen.
    return screen.topLeft() +
           QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}

QPoint AboutWindowPosition(const QRect& screen, const QSize& window) {
    if (screen.height() <= 480 || screen.width() <= 640) return screen.topLeft();
    return CenteredPosition(screen, window);
}
