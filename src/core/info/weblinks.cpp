#include "info/weblinks.h"

#include "util/fileutil.h"

QString MakerHostName() { return QStringLiteral("www.tervano.de"); }

QString MakerHomePage() { return QStringLiteral("https://") + MakerHostName() + QLatin1Char('/'); }

QString MakerWebAddress() { return MakerHostName().toUpper(); }

QString MakerSupportMail() { return QStringLiteral("support@tervano.de"); }

void OpenMakerHomePage() { ShellOpen(MakerHomePage(), 3); }
