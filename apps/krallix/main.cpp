#include <QApplication>

#include "main/programrun.h"
#include "main/widgetuserinterface.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    WidgetUserInterface widgets;
    return RunKrallix(app, widgets);
}
