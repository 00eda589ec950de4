/*
 * Qt Test suite for the options form (OptFrm), run against a fresh settings fixture for each test.
 * Each test presets values with SaveAppSetting, builds the form with makeForm, and then drives
 * controls, focus, clicks and keys. It reads back what was written through stored() or the Stored*
 * readers, so it checks both what the form shows and when it writes. Presets must be saved before
 * makeForm, because restoring happens only there. cleanup tears down in a fixed order: form, main
 * window, second session, fixture, then the shell-open handler. The scenarios cover captions,
 * proxy and login row visibility, the on-top switch, storing fields on focus-out, port checks,
 * hide-instead-of-close, and the engine, render, search, skip and archive options.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

#include "util/fileutil.h"
#include "downloads/picturearchive.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "render/pagerender.h"
#include "engine/enginesettings.h"
#include "gui/optfrm.h"
#include "settings/scramble.h"
#include "gui/topmost.h"
#include "support/testsupport.h"

namespace {
// Falls back to "<absent>", so a test can tell a key that was never written from one written as
// empty or "0".
QString stored(const char* key) {
    return GetAppSetting(QLatin1String(key), QStringLiteral("<absent>"));
}
}  // namespace

// restarted owns a second Session that only thoroughSearchOption creates; cleanup resets it before
// dropFixture.
class TestOptFrm : public SessionTestCase {
    Q_OBJECT
    std::unique_ptr<Session> restarted;
    // Bare top-level widget passed to the form as its parent window; the on-top switch acts on it.
    std::unique_ptr<QWidget> mainWindow;
    std::unique_ptr<OptFrm> form;

    // Restoring the stored options into the controls happens only here, so tests that preset
    // settings save them first. Calling it again destroys the previous form through the
    // unique_ptr, which is how tests simulate the next start.
    void makeForm() {
        form = std::make_unique<OptFrm>(*session, mainWindow.get());
        RestoreOptionSettings(*form, *session);
    }
    // A missing control aborts the whole run with qFatal instead of returning null, so callers
    // dereference the result without checking.
    template <typename T>
    T* child(const char* name) {
        T* w = form->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    // isVisibleTo(form) judges visibility relative to the form, so it works even when the form
    // itself has never been shown, as in the tests that skip showAndActivate.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(form.get()); }
    // Waiting for activation is needed before focus and mouse tests, because setFocus only takes
    // effect in the active window.
    void showAndActivate() {
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    // Puts the focus into the field and moves it on, as the Tab key does.
    void enterAndLeave(QLineEdit* field) {
        // TabFocusReason makes the entry look like keyboard navigation; moving focus to OK then
        // sends the FocusOut that the form reacts to by storing the field.
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(field->hasFocus());
        child<QPushButton>("OKButton")->setFocus(Qt::TabFocusReason);
        QVERIFY(!field->hasFocus());
    }

private slots:
    // Runs before every test slot; the form's caption is built from this window's title, which
    // controlsAndCaptions expects as title plus " - Optionen".
    void init() {
        makeFixture();
        mainWindow = std::make_unique<QWidget>();
        mainWindow->setWindowTitle(QStringLiteral("Krallix"));
    }
    // The form goes first because it was built on the session and the main window; the shell-open
    // handler is cleared so the lambda in bannerOpensTheMakersSite, which captures a local list,
    // is not called after that test ends.
    void cleanup() {
        form.reset();
        mainWindow.reset();
        restarted.reset();
        dropFixture();
        setShellOpenHandler(nullptr);
    }

    // Checks captions and nesting. LoginChk sits inside LoginFrame, which sits inside ProxyFrame,
    // so hiding the proxy rows can take the login part with them.
    void controlsAndCaptions() {
        makeForm();
        QCOMPARE(form->windowTitle(), QStringLiteral("Krallix - Optionen"));
        QCOMPARE(child<QWidget>("Frame1")->findChild<QLabel*>()->text(),
                 QStringLiteral("Darstellung"));
        QCOMPARE(child<QCheckBox>("ChkTopMost")->text(),
                 QStringLiteral("Fenster immer im &Vordergrund halten"));
        QCOMPARE(child<QCheckBox>("ProxyChk")->text(), QStringLiteral("Internetzugang per &Proxy"));
        QCOMPARE(child<QLabel>("Text2")->text(), QStringLiteral("Name oder IP"));
        QCOMPARE(child<QLabel>("Text4")->text(), QStringLiteral("HTTP-Port"));
        QCOMPARE(child<QCheckBox>("LoginChk")->text(), QStringLiteral("Mit Anmeldung"));
        QCOMPARE(child<QLabel>("Text7")->text(), QStringLiteral("Name"));
        QCOMPARE(child<QLabel>("Text5")->text(), QStringLiteral("Passwort"));
        QCOMPARE(child<QPushButton>("OKButton")->text(), QStringLiteral("OK"));
        QCOMPARE(child<QWidget>("Image1")->toolTip(),
                 QStringLiteral("Klicken Sie hier, um noch mehr interessante Tervano-Programme "
                                "kennenzulernen ..."));
        QVERIFY(child<QWidget>("LoginChk")->parentWidget() == child<QWidget>("LoginFrame"));
        QVERIFY(child<QWidget>("LoginFrame")->parentWidget() == child<QWidget>("ProxyFrame"));
        // The session reaches the connection settings through the form itself, seen through its
        // ConnectionOptions base.
        QCOMPARE(session->connectionOptions(), static_cast<ConnectionOptions*>(form.get()));

        // "OK" holds the focus when the window first opens.
        showAndActivate();
        QCOMPARE(QApplication::focusWidget(), child<QWidget>("OKButton"));
    }

    // With no settings file, the defaults appear in the fields and restoring writes nothing. The
    // settings file must still not exist afterwards, and the main window must not be on top.
    void firstStartShowsTheDefaultsAndStoresNothing() {
        makeForm();
        QVERIFY(session->SettingsReady);
        QCOMPARE(form->ChkTopMost()->checkState(), Qt::Unchecked);
        QCOMPARE(form->ProxyChk()->checkState(), Qt::Unchecked);
        QCOMPARE(form->LoginChk()->checkState(), Qt::Unchecked);
        QCOMPARE(form->ProxyNameTB()->text(), QStringLiteral("MeinProxy"));
        QCOMPARE(form->ProxyPortTB()->text(), QStringLiteral("8080"));
        QCOMPARE(form->LoginNameTB()->text(), QStringLiteral("IhrLoginName"));
        QCOMPARE(form->LoginPasswortTB()->text(), DefaultLoginPassword());
        // With the proxy switch off, every proxy and login row is hidden; only the proxy frame,
        // its check box and the on-top box remain.
        for (const char* name : {"ProxyNameTB", "ProxyPortTB", "Text2", "Text4", "LoginFrame",
                                 "LoginChk", "LoginNameTB", "LoginPasswortTB", "Text7", "Text5"})
            QVERIFY2(!shown(name), name);
        QVERIFY(shown("ProxyFrame") && shown("ProxyChk") && shown("ChkTopMost"));
        QVERIFY(!QFile::exists(SettingsFilePath()));
        QVERIFY(!mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // "Gleichzeitige Downloads": restored without being stored, stored at every change.
    void parallelDownloadsSpin() {
        SaveAppSetting("ParallelDownloads", "3");
        makeForm();
        QSpinBox* spin = form->ParallelSpin();
        QCOMPARE(spin->value(), 3);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 8);
        QCOMPARE(form->findChild<QLabel*>("ParallelLabel")->text(),
                 QStringLiteral("&Gleichzeitige Downloads"));
        QCOMPARE(GetAppSetting("ParallelDownloads"), QStringLiteral("3"));
        spin->setValue(6);
        QCOMPARE(GetAppSetting("ParallelDownloads"), QStringLiteral("6"));
        QCOMPARE(StoredParallelDownloads(), 6);
    }

    void startUpWithProxyAndLoginStoresNeitherSwitch() {
        // "01" reads as on; were the switches stored, they would read "1" afterwards.
        SaveAppSetting("UseProxy", "01");
        SaveAppSetting("UseLogin", "01");
        SaveAppSetting("Floating", "01");
        // An empty stored proxy name is restored as empty, not replaced by the default
        // "MeinProxy".
        SaveAppSetting("ProxyName", "");
        // Restoring keeps only the leading digits: "8080abc" shows as "8080", as checked below.
        SaveAppSetting("ProxyPort", "8080abc");
        // The password is stored scrambled; ScramblePassword with true scrambles and with false
        // unscrambles, as textFieldsAreStoredWhenLeft shows by the round trip.
        SaveAppSetting("LoginPW", ScramblePassword("s3cr3t", true));
        makeForm();
        QCOMPARE(stored("UseProxy"), QStringLiteral("01"));
        QCOMPARE(stored("UseLogin"), QStringLiteral("01"));
        QCOMPARE(stored("Floating"), QStringLiteral("1"));  // the window-on-top switch is stored
        // Restoring the on-top switch already applies it to the main window.
        QVERIFY(mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        for (const char* name : {"ProxyNameTB", "ProxyPortTB", "Text2", "Text4", "LoginFrame",
                                 "LoginChk", "LoginNameTB", "LoginPasswortTB", "Text7", "Text5"})
            QVERIFY2(shown(name), name);
        QCOMPARE(form->ProxyNameTB()->text(), QString());
        QCOMPARE(form->ProxyPortTB()->text(), QStringLiteral("8080"));
        QCOMPARE(form->LoginPasswortTB()->text(), QStringLiteral("s3cr3t"));

        // The session's view of the connection matches the restored controls, including the
        // trimmed port.
        const ConnectionSettings c = session->connectionOptions()->connectionSettings();
        QVERIFY(c.useProxy && c.useLogin);
        QCOMPARE(c.proxyPort, QStringLiteral("8080"));
        QCOMPARE(c.password, QStringLiteral("s3cr3t"));
    }

    // Unchecking the proxy also unchecks the login and stores both as "0". Checking the proxy
    // again does not bring the login back.
    void uncheckingProxyUnchecksLogin() {
        SaveAppSetting("UseProxy", 1);
        SaveAppSetting("UseLogin", 1);
        makeForm();
        showAndActivate();
        // Clicks at x 6 and half the box's height, a point near the left edge so the click lands
        // inside the check box and toggles it.
        QTest::mouseClick(form->ProxyChk(), Qt::LeftButton, {},
                          QPoint(6, form->ProxyChk()->height() / 2));
        QCOMPARE(form->ProxyChk()->checkState(), Qt::Unchecked);
        QCOMPARE(form->LoginChk()->checkState(), Qt::Unchecked);
        QCOMPARE(stored("UseProxy"), QStringLiteral("0"));
        QCOMPARE(stored("UseLogin"), QStringLiteral("0"));
        for (const char* name : {"ProxyNameTB", "ProxyPortTB", "Text2", "Text4", "LoginFrame",
                                 "LoginChk", "LoginNameTB", "LoginPasswortTB", "Text7", "Text5"})
            QVERIFY2(!shown(name), name);

        // Checking the proxy again shows its rows and the login frame, the login rows stay hidden.
        form->ProxyChk()->setCheckState(Qt::Checked);
        QCOMPARE(stored("UseProxy"), QStringLiteral("1"));
        for (const char* name :
             {"ProxyNameTB", "ProxyPortTB", "Text2", "Text4", "LoginFrame", "LoginChk"})
            QVERIFY2(shown(name), name);
        for (const char* name : {"LoginNameTB", "LoginPasswortTB", "Text7", "Text5"})
            QVERIFY2(!shown(name), name);
        QCOMPARE(form->LoginChk()->checkState(), Qt::Unchecked);

        // Checking the login shows its rows and stores the switch.
        form->LoginChk()->setCheckState(Qt::Checked);
        QCOMPARE(stored("UseLogin"), QStringLiteral("1"));
        for (const char* name : {"LoginNameTB", "LoginPasswortTB", "Text7", "Text5"})
            QVERIFY2(shown(name), name);
        // connectionSettings is read from the form, so it reflects the login switch at once.
        QVERIFY(form->connectionSettings().useLogin);
    }

    // Toggling the on-top box stores "1" or "0" and sets or clears the flag on the main window,
    // never on the form.
    void windowOnTopFollowsItsCheckBox() {
        makeForm();
        mainWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow.get()));
        // Geometry is recorded because changing window flags on a shown Qt widget can hide or move
        // it; the checks below require visibility and geometry to be kept.
        const QRect before = mainWindow->geometry();
        form->ChkTopMost()->click();
        QCOMPARE(stored("Floating"), QStringLiteral("1"));
        QVERIFY(mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Both the widget's flags and its native window's flags are checked, so the change must
        // reach the platform window too.
        QVERIFY(mainWindow->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(mainWindow->isVisible());
        QCOMPARE(mainWindow->geometry(), before);
        QVERIFY(!form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        form->ChkTopMost()->click();
        QCOMPARE(stored("Floating"), QStringLiteral("0"));
        QVERIFY(!mainWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // A main window made later takes the current state when it is handed over.
        form->ChkTopMost()->click();
        QWidget later;
        // A target handed over later takes the current switch state at once; here the box is
        // checked, so later becomes on top.
        form->setTopMostTarget(&later);
        QVERIFY(later.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // The target is handed back to mainWindow before later goes out of scope at the end of the
        // test.
        form->setTopMostTarget(mainWindow.get());
    }

    // Exercises SetTopMost directly on plain widgets. A shown window keeps its visibility and
    // geometry, and a repeated call changes nothing. A hidden window gets the flag without being
    // shown, and a null widget is ignored.
    void setTopMostOnPlainWindows() {
        QWidget shownWindow;
        shownWindow.resize(200, 100);
        shownWindow.move(40, 50);
        shownWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shownWindow));
        const QRect geometry = shownWindow.geometry();
        SetTopMost(&shownWindow, true);
        QVERIFY(shownWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(shownWindow.isVisible());
        QCOMPARE(shownWindow.geometry(), geometry);
        SetTopMost(&shownWindow, true);  // again: no change
        QVERIFY(shownWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        SetTopMost(&shownWindow, false);
        QVERIFY(!shownWindow.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!shownWindow.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(shownWindow.geometry(), geometry);

        QWidget hidden;
        SetTopMost(&hidden, true);
        QVERIFY(hidden.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!hidden.isVisible());
        SetTopMost(nullptr, true);  // ignored
    }

    // Text fields are stored when focus leaves them by keyboard. The stored value is trimmed,
    // while the field and connectionSettings keep the untrimmed text: "  proxy.local  " is stored
    // as "proxy.local".
    void textFieldsAreStoredWhenLeft() {
        SaveAppSetting("UseProxy", 1);
        SaveAppSetting("UseLogin", 1);
        makeForm();
        showAndActivate();

        form->ProxyNameTB()->setText(QStringLiteral("  proxy.local  "));
        enterAndLeave(form->ProxyNameTB());
        QCOMPARE(stored("ProxyName"), QStringLiteral("proxy.local"));
        QCOMPARE(form->ProxyNameTB()->text(), QStringLiteral("  proxy.local  "));
        QCOMPARE(form->connectionSettings().proxyName, QStringLiteral("  proxy.local  "));

        form->LoginNameTB()->setText(QStringLiteral(" anna "));
        enterAndLeave(form->LoginNameTB());
        QCOMPARE(stored("LoginName"), QStringLiteral("anna"));

        const QString password = QStringLiteral(" Geheim ü ");
        form->LoginPasswortTB()->setText(password);
        enterAndLeave(form->LoginPasswortTB());
        // The stored password must unscramble back to the exact input, spaces and "ü" included,
        // and the plain text must not appear in the settings file.
        const QString scrambled = stored("LoginPW");
        QCOMPARE(ScramblePassword(scrambled, false), password);
        QVERIFY(!readFileBytes(SettingsFilePath()).contains("Geheim"));
        // The password field echoes one '*' per character: " Geheim ü " has 10 characters, so 10
        // asterisks are shown.
        QCOMPARE(form->LoginPasswortTB()->displayText(),
                 QString(password.size(), QLatin1Char('*')));
        // Each write draws a new key.
        enterAndLeave(form->LoginPasswortTB());
        // Leaving the unchanged field writes again, and the new value still unscrambles to the
        // same password.
        QCOMPARE(ScramblePassword(stored("LoginPW"), false), password);

        // Switching to another window is not leaving the field.
        form->ProxyNameTB()->setFocus(Qt::TabFocusReason);
        form->ProxyNameTB()->setText(QStringLiteral("x"));
        // A FocusOut with ActiveWindowFocusReason means another window took focus, and the form
        // must not store; "x" stays unsaved.
        QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QApplication::sendEvent(form->ProxyNameTB(), &away);
        QCOMPARE(stored("ProxyName"), QStringLiteral("proxy.local"));
        // Hiding the window is: the value in use is also the one stored.
        form->close();
        QCOMPARE(stored("ProxyName"), QStringLiteral("x"));
    }

    // Cases for the port check: zero, empty and 32768 fall back to "8080", while 32767 is the
    // largest kept value. Leading zeros are dropped ("00080" becomes "80"). Decimals are rounded
    // with halves going to the even neighbour, so "12.5" becomes "12" and "13.5" becomes "14".
    void portFieldCheckedWhenLeft_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("zero") << "0"
                              << "8080";
        QTest::newRow("empty") << ""
                               << "8080";
        QTest::newRow("32768") << "32768"
                               << "8080";
        QTest::newRow("32767") << "32767"
                               << "32767";
        QTest::newRow("00080") << "00080"
                               << "80";
        QTest::newRow("pasted 12.5") << "12.5"
                                     << "12";
        QTest::newRow("pasted 13.5") << "13.5"
                                     << "14";
        QTest::newRow("unchanged 8080") << "8080"
                                        << "8080";
    }
    // The corrected value must appear both in the field and in the stored setting.
    void portFieldCheckedWhenLeft() {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        SaveAppSetting("UseProxy", 1);
        makeForm();
        showAndActivate();
        form->ProxyPortTB()->setText(typed);
        enterAndLeave(form->ProxyPortTB());
        QCOMPARE(form->ProxyPortTB()->text(), result);
        QCOMPARE(stored("ProxyPort"), result);
        // Corrections happen silently, without any message to the user.
        QVERIFY(rui->messages.isEmpty());
    }

    // Typing into the port field accepts digits only. Each refused key or paste beeps once, so
    // "a", "." and "-" make 3 beeps. Backspace, cursor keys and Delete are edits, not typing, and
    // never beep.
    void portFieldTakesDigitsOnly() {
        SaveAppSetting("UseProxy", 1);
        makeForm();
        showAndActivate();
        QLineEdit* port = form->ProxyPortTB();
        port->setFocus(Qt::TabFocusReason);
        port->setText(QStringLiteral("80"));
        // Moves the cursor to the end without selecting, so typed characters append to "80".
        port->end(false);
        QTest::keyClick(port, Qt::Key_A);
        QCOMPARE(port->text(), QStringLiteral("80"));
        QCOMPARE(rui->beeps, 1);
        QTest::keyClick(port, Qt::Key_Period);
        QTest::keyClick(port, Qt::Key_Minus);
        QCOMPARE(rui->beeps, 3);
        QTest::keyClick(port, Qt::Key_8);
        QCOMPARE(port->text(), QStringLiteral("808"));
        QTest::keyClick(port, Qt::Key_Backspace);
        QCOMPARE(port->text(), QStringLiteral("80"));
        QCOMPARE(rui->beeps, 3);
        QApplication::clipboard()->setText(QStringLiteral("abc"));
        // Pasting "abc" is refused as a whole with one beep, leaving "80".
        QTest::keySequence(port, QKeySequence::Paste);
        QCOMPARE(port->text(), QStringLiteral("80"));
        QCOMPARE(rui->beeps, 4);
        // Moving the cursor is not typing.
        QTest::keyClick(port, Qt::Key_Left);
        // Left puts the cursor before the final "0" and Delete removes it, giving "8".
        QTest::keyClick(port, Qt::Key_Delete);
        QCOMPARE(port->text(), QStringLiteral("8"));
        QCOMPARE(rui->beeps, 4);
    }

    // OK and the close box only hide the form, so unsaved text survives being shown again. close()
    // returns false because the close request is refused, and unload() hides as well.
    void okAndCloseBoxOnlyHide() {
        SaveAppSetting("UseProxy", 1);
        makeForm();
        showAndActivate();
        form->ProxyNameTB()->setText(QStringLiteral("noch nicht gespeichert"));
        QTest::mouseClick(child<QPushButton>("OKButton"), Qt::LeftButton);
        QVERIFY(!form->isVisible());
        form->show();
        QVERIFY(!form->close());      // the close request is refused ...
        QVERIFY(!form->isVisible());  // ... and the window hidden instead
        form->show();
        QCOMPARE(form->ProxyNameTB()->text(), QStringLiteral("noch nicht gespeichert"));
        QPointer<OptFrm> guard(form.get());
        form->unload();
        QVERIFY(!form->isVisible());
    }

    // Clicking the banner must call the shell-open handler exactly once; the handler records the
    // target and the mode, and the mode passed must be 3.
    void bannerOpensTheMakersSite() {
        QStringList opened;
        setShellOpenHandler([&](const QString& t, int m) {
            opened << t + " " + QString::number(m);
            // Reports success back to the form, so no error path is taken.
            return Result<void>();
        });
        makeForm();
        showAndActivate();
        QTest::mouseClick(child<QWidget>("Image1"), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QVERIFY2(opened[0].endsWith(" 3"), qPrintable(opened[0]));
    }

    // Pages shown with JavaScript: off and unstored at first, every change stored; where the
    // renderer is missing both controls are disabled and a line says why.
    void renderOption_data() {
        QTest::addColumn<QString>("program");
        // "/bin/true" exists and can be run; the second row names a path that does not exist.
        QTest::newRow("renderer present") << QStringLiteral("/bin/true");
        QTest::newRow("renderer missing") << QStringLiteral("/nonexistent/krallix-render");
    }
    void renderOption() {
        QFETCH(QString, program);
        // The program is set only while the form is built and reset right after, so the form
        // samples renderer availability at construction and later tests see the default again.
        SetRendererProgram(program);
        makeForm();
        SetRendererProgram(QString());
        QCheckBox* box = child<QCheckBox>("RenderChk");
        QSpinBox* spin = child<QSpinBox>("RenderLimitSpin");
        QCOMPARE(box->text(), QStringLiteral("Seiten mit &JavaScript darstellen"));
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QCOMPARE(spin->value(), 20);
        QCOMPARE(stored("RenderPages"), QStringLiteral("<absent>"));
        // The controls count as available only when renderer support is built in and the existing
        // program was given.
        const bool available = RendererBuilt() && program == QLatin1String("/bin/true");
        QCOMPARE(box->isEnabled(), available);
        QCOMPARE(spin->isEnabled(), available);
        QLabel* note = form->findChild<QLabel*>("RenderNote");
        // The explaining note is created only when the renderer is unavailable, and it must name
        // either the program or Qt WebEngine.
        QCOMPARE(note != nullptr, !available);
        if (note)
            QVERIFY(note->text().contains(QStringLiteral("krallix-render")) ||
                    note->text().contains(QStringLiteral("Qt WebEngine")));
        // Storing is checked only when the controls are enabled, since disabled ones cannot be
        // changed.
        if (!available) return;
        box->click();
        spin->setValue(45);
        QCOMPARE(stored("RenderPages"), QStringLiteral("1"));
        QCOMPARE(stored("RenderTimeLimit"), QStringLiteral("45"));
        QVERIFY(StoredRenderSettings().enabled);
        QCOMPARE(StoredRenderSettings().timeLimitSec, 45);
    }

    // The pause between requests to one server: "aus" and unstored at first, every change
    // stored; the next start shows the stored value.
    void hostWaitOption() {
        makeForm();
        QSpinBox* spin = child<QSpinBox>("HostWaitSpin");
        QCOMPARE(child<QLabel>("HostWaitLabel")->text(),
                 QStringLiteral("Pause zwischen Anfragen an denselben &Server"));
        QVERIFY(shown("HostWaitSpin"));
        QCOMPARE(spin->value(), 0);
        // The spin box shows its special text "aus" at its minimum, 0.
        QCOMPARE(spin->text(), QStringLiteral("aus"));
        QCOMPARE(stored("HostWait"), QStringLiteral("<absent>"));
        spin->setValue(7);
        QCOMPARE(stored("HostWait"), QStringLiteral("7"));
        QCOMPARE(StoredEngineSettings().hostWait, 7);
        // A new form reads the settings again and shows the stored 7.
        makeForm();
        QCOMPARE(child<QSpinBox>("HostWaitSpin")->value(), 7);
        QCOMPARE(child<QSpinBox>("HostWaitSpin")->maximum(), 60);
    }

    // The full size behind thumbnails and a gallery's following pages: off and unstored at
    // first with their limits at 100 and 20; each change is stored and reaches the engine's
    // settings; the next start shows the stored values.
    void followOptions() {
        makeForm();
        QCheckBox* full = child<QCheckBox>("FullSizeChk");
        QCheckBox* next = child<QCheckBox>("NextPagesChk");
        QCOMPARE(full->text(), QStringLiteral("&Vollbilder hinter Vorschaubildern holen"));
        QCOMPARE(next->text(), QStringLiteral("Folgeseiten einer &Galerie durchsuchen"));
        QVERIFY(shown("FullSizeChk") && shown("FullSizePagesSpin") && shown("NextPagesSpin"));
        QCOMPARE(full->checkState(), Qt::Unchecked);
        QCOMPARE(next->checkState(), Qt::Unchecked);
        QCOMPARE(child<QSpinBox>("FullSizePagesSpin")->value(), 100);
        QCOMPARE(child<QSpinBox>("NextPagesSpin")->value(), 20);
        QCOMPARE(stored("FullSize"), QStringLiteral("<absent>"));
        QCOMPARE(StoredEngineSettings().follow.fullSize, false);
        // nextPages reads 0 while the box is off, even though its spin box shows 20.
        QCOMPARE(StoredEngineSettings().follow.nextPages, 0);
        full->click();
        next->click();
        child<QSpinBox>("FullSizePagesSpin")->setValue(30);
        child<QSpinBox>("NextPagesSpin")->setValue(5);
        QCOMPARE(stored("FullSize"), QStringLiteral("1"));
        QCOMPARE(stored("NextPagesMax"), QStringLiteral("5"));
        const EngineSettings settings = StoredEngineSettings();
        QVERIFY(settings.follow.fullSize);
        // The full-size pages spin box reaches the engine as follow.linkedPages: 30 set here is
        // read back as 30.
        QCOMPARE(settings.follow.linkedPages, 30);
        QCOMPARE(settings.follow.nextPages, 5);
        makeForm();
        QCOMPARE(child<QCheckBox>("FullSizeChk")->checkState(), Qt::Checked);
        QCOMPARE(child<QSpinBox>("FullSizePagesSpin")->value(), 30);
        QCOMPARE(child<QSpinBox>("NextPagesSpin")->value(), 5);
    }

    // The thorough picture search: off and unstored at first; each change switches the
    // session's search and is stored; the next start shows the stored state.
    void thoroughSearchOption() {
        makeForm();
        QCheckBox* box = child<QCheckBox>("ThoroughChk");
        QCOMPARE(box->text(), QStringLiteral("&Gründliche Bildersuche (srcset, Lazy-Load, CSS)"));
        QCOMPARE(child<QWidget>("SearchFrame")->findChild<QLabel*>()->text(),
                 QStringLiteral("Bildersuche"));
        QVERIFY(shown("ThoroughChk"));
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QVERIFY(!session->ThoroughSearch);
        QCOMPARE(stored("ThoroughSearch"), QStringLiteral("<absent>"));

        box->click();
        QVERIFY(session->ThoroughSearch);
        QCOMPARE(stored("ThoroughSearch"), QStringLiteral("1"));

        // The form is destroyed before the session it was built on is replaced.
        form.reset();
        // The new Session reads the same settings file, so it must start with ThoroughSearch
        // already on.
        restarted = std::make_unique<Session>();  // the next start, with the same settings
        // session now points at the object owned by restarted, which cleanup frees before
        // dropFixture.
        session = restarted.get();
        makeForm();
        QCOMPARE(child<QCheckBox>("ThoroughChk")->checkState(), Qt::Checked);
        QVERIFY(session->ThoroughSearch);
        child<QCheckBox>("ThoroughChk")->click();
        QVERIFY(!session->ThoroughSearch);
        QCOMPARE(stored("ThoroughSearch"), QStringLiteral("0"));
    }

    // "Adressen im eigenen Netz erlauben": off and unstored at first, shown in the search
    // frame; each change is stored and read back by the engine's setting; the next start
    // shows the stored state.
    void ownNetworkOption() {
        makeForm();
        QCheckBox* box = child<QCheckBox>("OwnNetworkChk");
        QCOMPARE(box->text(), QStringLiteral("Adressen im &eigenen Netz erlauben"));
        QVERIFY(shown("OwnNetworkChk"));
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QCOMPARE(stored("AllowOwnNetwork"), QStringLiteral("<absent>"));
        QVERIFY(!StoredAllowOwnNetwork());
        box->click();
        QCOMPARE(stored("AllowOwnNetwork"), QStringLiteral("1"));
        QVERIFY(StoredAllowOwnNetwork());
        form.reset();
        makeForm();
        QCOMPARE(child<QCheckBox>("OwnNetworkChk")->checkState(), Qt::Checked);
        child<QCheckBox>("OwnNetworkChk")->click();
        QCOMPARE(stored("AllowOwnNetwork"), QStringLiteral("0"));
        QVERIFY(!StoredAllowOwnNetwork());
    }

    // The skip options: off, 100 x 100 and unstored at first; the size fields usable only
    // with the check box; every change stored; the next start shows what was stored.
    void skipOptions() {
        makeForm();
        QCheckBox* small = child<QCheckBox>("SkipSmallChk");
        QCheckBox* duplicates = child<QCheckBox>("SkipDuplicatesChk");
        QSpinBox* width = child<QSpinBox>("MinWidthSpin");
        QSpinBox* height = child<QSpinBox>("MinHeightSpin");
        QCOMPARE(small->text(), QStringLiteral("&Kleine Bilder überspringen"));
        QCOMPARE(child<QLabel>("MinSizeLabel")->text(), QStringLiteral("kleiner als"));
        QCOMPARE(duplicates->text(), QStringLiteral("&Doppelte Bilder überspringen"));
        // Both check boxes sit two levels below DownloadFrame, inside an inner container.
        QVERIFY(small->parentWidget()->parentWidget() == child<QWidget>("DownloadFrame"));
        QVERIFY(!small->isChecked() && !duplicates->isChecked());
        QCOMPARE(QSize(width->value(), height->value()), QSize(100, 100));
        // The size spin boxes follow the check box: disabled while skipping small pictures is off,
        // enabled once it is checked.
        QVERIFY(!width->isEnabled() && !height->isEnabled());
        // Showing the defaults must not create a settings file.
        QVERIFY(!QFile::exists(SettingsFilePath()));

        small->click();
        QVERIFY(width->isEnabled() && height->isEnabled());
        width->setValue(320);
        height->setValue(240);
        duplicates->click();
        QCOMPARE(stored("SkipSmallPictures"), QStringLiteral("1"));
        QCOMPARE(stored("MinPictureWidth"), QStringLiteral("320"));
        QCOMPARE(stored("MinPictureHeight"), QStringLiteral("240"));
        QCOMPARE(stored("SkipDuplicates"), QStringLiteral("1"));

        form.reset();
        makeForm();
        QVERIFY(child<QCheckBox>("SkipSmallChk")->isChecked());
        QVERIFY(child<QCheckBox>("SkipDuplicatesChk")->isChecked());
        QCOMPARE(child<QSpinBox>("MinWidthSpin")->value(), 320);
        child<QCheckBox>("SkipSmallChk")->click();
        QCOMPARE(stored("SkipSmallPictures"), QStringLiteral("0"));
        QVERIFY(!child<QSpinBox>("MinHeightSpin")->isEnabled());
    }

    // "Bereits geladene Bilder überspringen": off and unstored at first, every change stored.
    // "Archiv leeren" asks first; No keeps the archive, Yes empties it, and a missing archive
    // stays missing.
    void archiveOptions() {
        makeForm();
        QCheckBox* archived = child<QCheckBox>("SkipArchivedChk");
        QPushButton* forget = child<QPushButton>("ForgetArchiveBtn");
        QCOMPARE(archived->text(), QStringLiteral("&Bereits geladene Bilder überspringen"));
        QCOMPARE(forget->text(), QStringLiteral("Archiv &leeren"));
        QVERIFY(archived->parentWidget()->parentWidget() == child<QWidget>("DownloadFrame"));
        QVERIFY(!archived->isChecked());
        archived->click();
        QCOMPARE(stored("SkipArchivedPictures"), QStringLiteral("1"));
        // Switching the archive on stores its path as PictureArchive::defaultPath(); switching it
        // off clears the path to an empty string.
        QCOMPARE(StoredArchivePath(), PictureArchive::defaultPath());

        rui->yesAnswer = true;
        // With no archive on disk, answering Yes must leave it missing rather than create an empty
        // one.
        forget->click();
        QVERIFY(!QFileInfo::exists(PictureArchive::defaultPath()));
        {
            PictureArchive a;
            QVERIFY(a.open(PictureArchive::defaultPath()));
            QVERIFY(a.record({"http://x/1.jpg", "h", "/b/1.jpg", QDateTime::currentDateTimeUtc()}));
        }
        // With one recorded entry, No keeps the count at 1 and then Yes empties it to 0. Each
        // click asks exactly one question, and its text must start with the archive prompt.
        for (const bool yes : {false, true}) {
            rui->yesAnswer = yes;
            rui->questions.clear();
            forget->click();
            QCOMPARE(rui->questions.size(), 1);
            QVERIFY2(rui->questions[0].startsWith("Das Archiv der geladenen Bilder leeren?"),
                     qPrintable(rui->questions[0]));
            PictureArchive a;
            QVERIFY(a.open(PictureArchive::defaultPath()));
            QCOMPARE(a.count(), yes ? 0 : 1);
        }
        QVERIFY(rui->messages.isEmpty());
        archived->click();
        QCOMPARE(stored("SkipArchivedPictures"), QStringLiteral("0"));
        // Switching the skip off stores "0" and clears the archive path.
        QCOMPARE(StoredArchivePath(), QString());
    }

    // The pattern's example is made from the list's first entry as the list is now: when the
    // window is shown again, and while it is open.
    void namePatternExampleFollowsTheList() {
        SaveAppSetting(QLatin1String(SettingKey::NamePattern),
                       QStringLiteral("{titel}/{nr}-{name}.{ext}"));
        makeForm();
        QLabel* example = child<QLabel>("NamePatternExample");
        // Before any entries are added, the example is built from a sample title containing
        // "Urlaub am Meer".
        QVERIFY2(example->text().contains(QStringLiteral("Urlaub am Meer")),
                 qPrintable(example->text()));
        UrlListe& urls = session->urls();
        // Entries appended while this page is set get "Herbstwald" as their title; the call on 602
        // ends that.
        urls.setPageOfAppends(WebAddress(QStringLiteral("http://h/galerie.htm")),
                              QStringLiteral("Herbstwald"), false);
        urls.appendIfNew(QStringLiteral("http://h/eins.jpg"));
        urls.appendIfNew(QStringLiteral("http://h/zwei.jpg"));
        urls.setPageOfAppends(QString());
        showAndActivate();
        // Showing the form rebuilds the example from the first entry, "eins.jpg", numbered 1.
        QCOMPARE(example->text(), QStringLiteral("Beispiel: Herbstwald/1-eins.jpg"));
        urls.removeAt(0);
        // Removing the first entry while the form is open updates the example at once; the new
        // first entry keeps its number, 2.
        QCOMPARE(example->text(), QStringLiteral("Beispiel: Herbstwald/2-zwei.jpg"));
    }

    // For each proxy and login combination, the form must be at least 273 by 267. Every visible
    // control with text must be at least as large as its size hint and lie fully inside the form.
    // The form is also saved as a PNG in the fixture's "render" directory.
    void everyTextFitsAndPictures() {
        const QString outDir = env->path("render");
        QDir().mkpath(outDir);
        struct Variant {
            const char* file;
            int proxy;
            int login;
        };
        for (const Variant& v : {Variant{"optfrm.png", 0, 0}, Variant{"optfrm-proxy.png", 1, 0},
                                 Variant{"optfrm-proxy-login.png", 1, 1}}) {
            SaveAppSetting("UseProxy", v.proxy);
            SaveAppSetting("UseLogin", v.login);
            makeForm();
            showAndActivate();
            QVERIFY(form->width() >= 273 && form->height() >= 267);
            for (QWidget* w : form->findChildren<QWidget*>()) {
                // Hidden rows are skipped; only controls the user can see need to fit.
                if (!w->isVisibleTo(form.get())) continue;
                QString text;
                if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
                if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
                if (text.isEmpty()) continue;
                const int needed = w->sizeHint().width();
                QVERIFY2(w->width() >= needed && w->height() >= w->sizeHint().height(),
                         qPrintable(w->objectName() + ": " + text));
                const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
                QVERIFY2(form->rect().contains(inWindow), qPrintable(w->objectName()));
            }
            const QString path = outDir + "/" + v.file;
            QVERIFY(form->grab().save(path));
            QVERIFY(QFileInfo(path).size() > 0);
            form.reset();
            // SettingsReady is reset together with the form, so the next makeForm starts over with
            // the next preset.
            session->SettingsReady = false;
        }
    }
};

// Creates the QApplication and runs every private slot, each wrapped by init and cleanup.
QTEST_MAIN(TestOptFrm)
#include "tst_optfrm.moc"
