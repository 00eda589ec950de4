#include <QCoreApplication>
#include <cstdio>

#include "clicommands.h"
#include "util/names.h"

int main(int argc, char* argv[]) {
    // Results reach a pipe line by line, as they come.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ProgramName());
    QCoreApplication::setOrganizationName(MakerName());
    return RunCli(QCoreApplication::arguments().mid(1), stdout, stderr);
}
