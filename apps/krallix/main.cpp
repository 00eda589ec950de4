#include <QApplication>

#include "downloads/downloadlist.h"
#include "main/mainform.h"
#include "main/programlook.h"
#include "main/session.h"
#include "main/widgetuserinterface.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Krallix"));
    QApplication::setOrganizationName(QStringLiteral("Tervano Software"));
    ApplyProgramLook(app);

    WidgetUserInterface widgets;
    setUserInterface(&widgets);

    Session session;
    int rc = 0;
    {
        MainForm form(session);
        widgets.setParentWindow(&form);
        form.Form_Load();
        rc = QApplication::exec();
        // A page scan that was under way when the window closed has finished by now; what it
        // added after the list was saved goes into the file as well.
        if (form.isUnloaded() && session.urls.revision() != form.savedRevision()) SaveUrlList();
    }
    setUserInterface(nullptr);
    return rc;
}
