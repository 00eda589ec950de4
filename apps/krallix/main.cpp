#include <QApplication>

#include "common/fileutil.h"
#include "main/mainform.h"
#include "main/session.h"
#include "main/widgetuserinterface.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Krallix"));
    QApplication::setOrganizationName(QStringLiteral("Tervano Software"));

    WidgetUserInterface widgets;
    setUserInterface(&widgets);

    Session session;
    MainForm form(session);
    widgets.setParentWindow(&form);
    form.show();
    const int rc = QApplication::exec();
    setUserInterface(nullptr);
    return rc;
}
