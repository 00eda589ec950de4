#include <QCoreApplication>

#include "clicommands.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Krallix"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tervano Software"));
    return RunCli(QCoreApplication::arguments().mid(1), stdout, stderr);
}
