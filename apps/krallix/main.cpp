#include <QApplication>

#include "gui/programrun.h"
#include "gui/widgetuserinterface.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    WidgetUserInterface widgets;
    return RunKrallix(app, widgets);
}
