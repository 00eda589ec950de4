#pragma once

#include <QString>
#include <functional>

class QWidget;
class Session;

// Shows the platform's folder picker, modal to the owner, with the given title; only folders
// of the file system can be chosen and none is preselected. Returns the chosen folder's path
// as the picker gives it (native separators, no trailing separator added), or the empty text
// when the user cancels.
QString BrowseForFolder(QWidget* owner, const QString& title);

// Who answers BrowseForFolder. Tests install one that answers without a dialog; an empty
// handler goes back to the real picker.
using FolderPickerHandler = std::function<QString(QWidget* owner, const QString& title)>;
void setFolderPickerHandler(FolderPickerHandler handler);

// The command "Neuen Ordner auswählen": lets the user pick a folder and makes it the
// session's download folder; a cancelled picker changes nothing.
void ChooseDownloadFolder(Session& session, QWidget* owner);
