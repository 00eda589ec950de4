#include "info/weblinks.h"

#include "util/fileutil.h"
#include "session/userinterface.h"

QString MakerHostName() { return QStringLiteral("www.tervano.de"); }

QString MakerHomePage() { return QStringLiteral("https://") + MakerHostName() + QLatin1Char('/'); }

QString MakerWebAddress() { return MakerHostName().toUpper(); }

QString MakerSupportMail() { return QStringLiteral("support@tervano.de"); }

void OpenMakerHomePage() { OpenOrSay(MakerHomePage(), 3); }

void OpenOrSay(const QString& target, int showMode) {
    const Result<void> opened = ShellOpen(target, showMode);
    if (!opened)
        ui().message(QStringLiteral("„") + target +
                         QStringLiteral("“ konnte nicht geöffnet werden: ") + opened.error(),
                     UserInterface::Icon::Critical);
}
