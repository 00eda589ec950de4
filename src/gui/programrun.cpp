#include "gui/programrun.h"

#include <QApplication>

#include "downloads/urllistfile.h"
#include "gui/mainform.h"
#include "gui/programlook.h"
#include "session/programinstance.h"
#include "session/session.h"
#include "gui/widgetuserinterface.h"

int RunKrallix(QApplication& app, WidgetUserInterface& widgets, const ProgramHooks& hooks) {
    const QStringList addresses = StartAddresses(QApplication::arguments().mid(1));
    ProgramInstance instance(hooks.instanceFolder);
    switch (instance.start(addresses)) {
        case ProgramInstance::Role::First: break;
        case ProgramInstance::Role::Handed: return 0;
        case ProgramInstance::Role::Unreachable:
            // A second window would keep a list of its own and one of the two would be lost.
            ApplyProgramLook(app);
            setUserInterface(&widgets);
            ui().message(QStringLiteral("Krallix läuft bereits, nimmt aber gerade nichts an. "
                                        "Bitte die Adresse im laufenden Fenster ablegen."),
                         UserInterface::Icon::Critical);
            setUserInterface(nullptr);
            return 1;
    }

    ApplyProgramLook(app);
    if (hooks.afterLook) hooks.afterLook();

    setUserInterface(&widgets);
    Session session;
    int rc = 0;
    {
        MainForm form(session);
        widgets.setParentWindow(&form);
        if (hooks.beforeLoad) hooks.beforeLoad(form);
        // Addresses that come while the start-up's box is open wait for its end.
        QObject::connect(&instance, &ProgramInstance::addressesReceived, &form,
                         &MainForm::takeAddresses);
        if (!addresses.isEmpty()) form.takeAddresses(addresses);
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
