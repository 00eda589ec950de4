#include <QCoreApplication>

#include "clicommands.h"
#include "util/names.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ProgramName());
    QCoreApplication::setOrganizationName(MakerName());
    return RunCli(QCoreApplication::arguments().mid(1), stdout, stderr);
}
