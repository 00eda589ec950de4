/*
 * Tests how the download folder is picked: ChooseDownloadFolder with a picker handler that records
 * its owner and title, BrowseForFolder's handling of what the picker gives back, and the real
 * folder dialog answered from a timer. A handler set with setFolderPickerHandler is used in place
 * of the dialog until cleanup clears it. Each test runs in a fresh session fixture made by init.
 */
#include <QApplication>
#include <QFileDialog>
#include <QtTest>

#include "gui/folderpicker.h"
#include "session/session.h"
#include "support/testsupport.h"

namespace {
const QString kTitle = QStringLiteral("Bitte legen Sie den neuen Download-Ordner fest:");
}

class TestFolderPicker : public SessionTestCase {
    Q_OBJECT

    QString sep() const { return QString(QDir::separator()); }

    // Answers the next real folder dialog: checks its request, then picks the folder (or
    // cancels when it is empty).
    void answerDialog(const QString& folder, bool* seen) {
        // The zero timer fires only once the dialog's own event loop runs, because BrowseForFolder
        // does not return before the dialog is answered. seen must stay valid until then.
        QTimer::singleShot(0, this, [this, folder, seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            *seen = true;
            QCOMPARE(dialog->objectName(), QStringLiteral("BrowseForFolderDialog"));
            QCOMPARE(dialog->windowTitle(), kTitle);
            QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
            QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
            if (folder.isEmpty()) {
                dialog->reject();
                return;
            }
            // The folder is chosen by opening its parent folder and selecting its name there.
            dialog->setDirectory(QFileInfo(folder).absolutePath());
            dialog->selectFile(QFileInfo(folder).fileName());
            static_cast<QDialog*>(dialog)->accept();
        });
    }

private slots:
    void init() { makeFixture(); }
    void cleanup() {
        setFolderPickerHandler({});
        dropFixture();
    }

    void chosenFolderBecomesDownloadFolder() {
        QVERIFY(QDir().mkpath(env->path("Bilder")));
        const QString folder = QDir::toNativeSeparators(env->path("Bilder"));
        QWidget owner;
        QStringList titles;
        QList<QWidget*> owners;
        setFolderPickerHandler([&](QWidget* o, const QString& title) {
            owners << o;
            titles << title;
            return folder;
        });
        ChooseDownloadFolder(*session, &owner);
        QCOMPARE(titles, QStringList{kTitle});
        QCOMPARE(owners, QList<QWidget*>{&owner});
        // The picked folder, in native separators, is stored with one separator added at the end,
        // and no message is shown.
        QCOMPARE(session->downloadFolder(), folder + sep());
        QVERIFY(rui->messages.isEmpty());
    }

    void cancelledPickerChangesNothing() {
        session->setDownloadFolder("/vorher/");
        // An empty answer means the picker was cancelled, so the earlier folder stays.
        setFolderPickerHandler([](QWidget*, const QString&) { return QString(); });
        ChooseDownloadFolder(*session, nullptr);
        QCOMPARE(session->downloadFolder(), QStringLiteral("/vorher/"));
        QVERIFY(rui->messages.isEmpty());
    }

    void pickerAnswerIsCutAtCodeZero() {
        setFolderPickerHandler([this](QWidget*, const QString&) {
            // The answer is the home path, then a code-zero character, then more text.
            // BrowseForFolder must give back only the part before the zero.
            return env->home() + QChar(0) + QStringLiteral("rest");
        });
        QCOMPARE(BrowseForFolder(nullptr, kTitle), env->home());
    }

    void realDialogPicksFolder() {
        QVERIFY(QDir().mkpath(env->path("Fotos")));
        QWidget owner;
        owner.show();
        bool seen = false;
        answerDialog(env->path("Fotos"), &seen);
        const QString picked = BrowseForFolder(&owner, kTitle);
        QVERIFY(seen);
        // The real dialog's answer comes back in native separators.
        QCOMPARE(picked, QDir::toNativeSeparators(env->path("Fotos")));
    }

    void realDialogCancelled() {
        bool seen = false;
        answerDialog(QString(), &seen);
        QCOMPARE(BrowseForFolder(nullptr, kTitle), QString());
        QVERIFY(seen);
    }
};

QTEST_MAIN(TestFolderPicker)
#include "tst_folderpicker.moc"
