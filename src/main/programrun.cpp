#include "main/programrun.h"

#include <QApplication>

#include "downloads/downloadlist.h"
#include "main/mainform.h"
#include "main/programlook.h"
#include "main/session.h"
#include "main/widgetuserinterface.h"

int RunKrallix(QApplication& app, WidgetUserInterface& widgets, const ProgramHooks& hooks) {
    ApplyProgramLook(app);
    if (hooks.afterLook) hooks.afterLook();

    setUserInterface(&widgets);
    Session session;
    int rc = 0;
    {
        MainForm form(session);
        widgets.setParentWindow(&form);
        if (hooks.beforeLoad) hooks.beforeLoad(form);
        form.Form_Load();
        if (hooks.afterLoad) hooks.afterLoad();
        rc = QApplication::exec();
        // A page scan that was under way when the window closed has finished by now; what it
        // added after the list was saved goes into the file as well.
        if (form.isUnloaded() && session.urls.revision() != form.savedRevision()) SaveUrlList();
    }
    setUserInterface(nullptr);
    return rc;
}
