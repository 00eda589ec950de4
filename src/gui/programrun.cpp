#include "gui/programrun.h"

#include <QApplication>

#include "downloads/urllistfile.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "session/session.h"
#include "gui/widgetuserinterface.h"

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
        if (form.isUnloaded() && session.urls().revision() != form.savedRevision())
            SaveUrlList(session);
    }
    setUserInterface(nullptr);
    return rc;
}
