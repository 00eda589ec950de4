/*
 * Checks the accessible names a screen reader gets from the program's windows: the main window
 * with and without its log part, the options window with and without its proxy boxes checked, the
 * preview window and the about window. checkWindow walks the shown window's own child widgets and
 * collects every unnamed control and every clashing button name before asserting, so a single run
 * reports all failures at once. Each row builds its own session fixture and main form, opens the
 * window under test from that form, and closes the form afterwards.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QtTest>

#include "gui/infoformfreeware.h"
#include "gui/mainform.h"
#include "gui/optfrm.h"
#include "gui/previewwindow.h"
#include "gui/programlook.h"
#include "settings/appsettings.h"
#include "support/testsupport.h"

// What a screen reader says of each control: every control the keyboard reaches, and every
// button, has a name, and no two buttons of a window share one.
class TestAccessible : public QObject {
    Q_OBJECT

    static QString nameOf(QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        // Names are trimmed, so a name made only of blanks counts as none. A widget with no
        // accessible interface also gets an empty name.
        return a ? a->text(QAccessible::Name).trimmed() : QString();
    }

    static QString describe(QWidget* w) {
        return QStringLiteral("%1 (%2)").arg(w->objectName(), w->metaObject()->className());
    }

    static void checkWindow(QWidget* window) {
        QVERIFY(window->isVisible());
        QStringList unnamed;
        QHash<QString, QString> buttons;  // name -> the first button that has it
        QStringList twice;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Widgets hidden within this window, or belonging to another window such as a child
            // dialog, are left out.
            if (!w->isVisibleTo(window) || w->window() != window) continue;
            const bool button = qobject_cast<QAbstractButton*>(w) != nullptr;
            // Apart from buttons, only widgets that take focus by Tab are checked; labels and
            // other widgets without Tab focus are skipped.
            if (!button && !(w->focusPolicy() & Qt::TabFocus)) continue;
            // Parts of a compound control (a spin box's line edit, a view's viewport).
            if (w->parentWidget() && !w->parentWidget()->isWindow() &&
                (w->parentWidget()->focusProxy() == w ||
                 w->parentWidget()->inherits("QAbstractSpinBox") ||
                 w->parentWidget()->inherits("QComboBox") ||
                 w->parentWidget()->inherits("QAbstractScrollArea")))
                continue;
            const QString name = nameOf(w);
            if (name.isEmpty()) {
                unnamed << describe(w);
                continue;
            }
            // Name clashes count only among buttons. The hash keeps the first button with each
            // name, so a clash reports both buttons.
            if (!button) continue;
            if (buttons.contains(name))
                twice << name + ": " + buttons[name] + ", " + describe(w);
            else
                buttons.insert(name, describe(w));
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable("without a name: " + unnamed.join(", ")));
        QVERIFY2(twice.isEmpty(), qPrintable("the same name: " + twice.join("; ")));
    }

private slots:
    void initTestCase() { ApplyProgramLook(*qApp); }

    void everyControlHasAName_data() {
        QTest::addColumn<QString>("window");
        for (const char* w :
             {"main", "main with log", "options", "options with proxy", "preview", "about"})
            QTest::newRow(w) << QString::fromLatin1(w);
    }
    void everyControlHasAName() {
        QFETCH(QString, window);
        SessionFixture f;
        QDir().mkpath(f.env.path("Bilder"));
        // The download folder is created and stored before Form_Load, which reads it at start-up.
        SaveAppSetting(SettingKey::DownloadFolder, f.env.path("Bilder") + "/");
        MainForm form(f.session);
        form.Form_Load();
        if (window.startsWith("main")) {
            form.showLogPart(window.endsWith("log"));
            form.showFolderLink(true);
            checkWindow(&form);
        } else if (window.startsWith("options")) {
            OptFrm* options = form.optFrm();
            if (window.endsWith("proxy")) {
                options->ProxyChk()->setChecked(true);
                options->LoginChk()->setChecked(true);
            }
            options->show();
            checkWindow(options);
        } else if (window == "preview") {
            // The preview needs an entry in the list to show, and it is opened on index 0.
            f.session.urls().assign({"127.0.0.1:1/a.jpg"});
            PreviewWindow* preview = OpenPreview(form, 0);
            QVERIFY(preview);
            checkWindow(preview);
        } else {
            InfoFormFreeware* about = InfoFormFreeware::showInstance(&form);
            QVERIFY(about);
            checkWindow(about);
            // The about window is closed after the check, and the form is closed below as in the
            // other rows.
            about->close();
        }
        form.close();
    }
};

QTEST_MAIN(TestAccessible)
#include "tst_accessible.moc"
