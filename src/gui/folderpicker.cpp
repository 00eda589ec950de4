/*
 * Lets the user choose a folder, through the file dialog or through an installed handler that
 * replaces it. The result is passed through CutAtNull, and ChooseDownloadFolder makes a non-empty
 * result the session's download folder.
 */
#include "gui/folderpicker.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

#include "downloads/downloadfolder.h"

namespace {

FolderPickerHandler& pickerHandler() {
    // Function-local static: one handler for the whole program, empty until setFolderPickerHandler
    // installs one.
    static FolderPickerHandler handler;
    return handler;
}

QString showFolderDialog(QWidget* owner, const QString& title) {
    QFileDialog dialog(owner, title);
    dialog.setObjectName(QStringLiteral("BrowseForFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    // Accepted without any selection counts as cancelled.
    if (chosen.isEmpty()) return {};
    return QDir::toNativeSeparators(chosen.first());
}

}  // namespace

QString BrowseForFolder(QWidget* owner, const QString& title) {
    const QString picked = pickerHandler() ? pickerHandler()(owner, title)
                                           : showFolderDialog(owner, title);
    return CutAtNull(picked);
}

void setFolderPickerHandler(FolderPickerHandler handler) { pickerHandler() = std::move(handler); }

void ChooseDownloadFolder(Session& session, QWidget* owner) {
    const QString folder = BrowseForFolder(
        owner, QStringLiteral("Bitte legen Sie den neuen Download-Ordner fest:"));
    if (!folder.isEmpty()) SetDownloadFolder(session, folder);
}
