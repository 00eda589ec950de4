/*
 * Chooses, checks and changes the session's download folder. FolderExists is the probe that every
 * other step relies on. SetDownloadFolder keeps a proposed folder only when it exists and
 * otherwise walks through GetShellFolder and Qt's standard locations. CreateNewDownloadFolder
 * checks a typed name with IsPlainFolderName, creates that one level below the current folder and
 * hands the result to SetDownloadFolder. GetShellFolder reads the registry through RegReadString
 * on Windows and Qt's standard paths on other systems.
 */
#include "downloads/downloadfolder.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "util/fileutil.h"
#include "util/names.h"
#include "session/userinterface.h"
#include "session/session.h"
#include "info/weblinks.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#include <vector>
#endif

bool FolderExists(const QString& path) {
    // The empty path and any path holding a character of code 0 count as missing without asking
    // the file system at all.
    if (path.isEmpty() || path.contains(QChar(0))) return false;
    // The "." entry inside the folder exists only for a folder one can enter.
    return QFileInfo(AddBackslash(path) + QLatin1Char('.')).isDir();
}

namespace {

// The user's folder of that kind with the separator, or the empty text when it does not
// exist: Qt names a default folder even when the user has none.
QString existingUserFolder(QStandardPaths::StandardLocation location) {
    // Qt may name a location the user never created, so the path is probed before it is used.
    const QString path = QStandardPaths::writableLocation(location);
    if (!FolderExists(path)) return {};
    return AddBackslash(QDir::toNativeSeparators(path));
}

}  // namespace

#if defined(Q_OS_WIN)

QString RegReadString(void* root, const QString& keyPath, const QString& valueName) {
    HKEY key = nullptr;
    const QByteArray path = keyPath.toLocal8Bit();
    const QByteArray name = valueName.toLocal8Bit();
    // The key is opened only for reading values; when this fails nothing is open and the empty
    // text comes back.
    if (RegOpenKeyExA(static_cast<HKEY>(root), path.constData(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return {};
    QString result;
    DWORD maxData = 0;
    // The largest data size of any value under the key bounds the value asked for, so one buffer
    // of that size is enough.
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        // One byte beyond the largest value size leaves room for a terminating zero the stored
        // data may lack.
        std::vector<char> buffer(static_cast<size_t>(maxData) + 1, ' ');
        DWORD type = 0;
        // On input the length is the buffer's capacity; on success it becomes the number of bytes
        // written.
        DWORD length = maxData + 1;
        if (RegQueryValueExA(key, name.constData(), nullptr, &type,
                             reinterpret_cast<LPBYTE>(buffer.data()), &length) == ERROR_SUCCESS) {
            // For the string types the stored length counts one terminating zero, which is dropped
            // here: a 5-byte value holding four characters and its zero gives a 4-character text.
            if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && length > 0)
                --length;
            // Values of other types are turned into text byte for byte, as read.
            result = QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(length));
        }
    }
    // Reached on every path once the key is open, whether or not the value could be read.
    RegCloseKey(key);
    return result;
}

QString GetShellFolder(const QString& folderName, bool allUsers) {
    static const QString kKey = QStringLiteral(
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
    const QString value = ChooseText(QStringLiteral("common "), allUsers, QString()) + folderName;
    const QString path = RegReadString(allUsers ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kKey,
                                       value);
    // An empty or missing value gives the empty text, never a lone separator.
    return path.isEmpty() ? QString() : AddBackslash(path);
}

#else

QString GetShellFolder(const QString& folderName, bool allUsers) {
    // Outside Windows there are no all-users folders, so the request always gives the empty text.
    if (allUsers) return {};
    QStandardPaths::StandardLocation location;
    // Only the two names are mapped; any other name gives the empty text.
    if (folderName.compare(QLatin1String("my pictures"), Qt::CaseInsensitive) == 0)
        location = QStandardPaths::PicturesLocation;
    else if (folderName.compare(QLatin1String("personal"), Qt::CaseInsensitive) == 0)
        location = QStandardPaths::DocumentsLocation;
    else
        return {};
    return existingUserFolder(location);
}

#endif

void SetDownloadFolder(Session& session, const QString& proposedFolder) {
    QString folder = proposedFolder;
    if (!FolderExists(folder)) {
        ui().message(QStringLiteral("Das Verzeichnis zum Ablegen der Bilder-Downloads konnte "
                                    "nicht gefunden werden und wurde daher angepasst."),
                     UserInterface::Icon::Information);
        folder = GetShellFolder(QStringLiteral("my pictures"), false);
        if (folder.isEmpty()) folder = GetShellFolder(QStringLiteral("personal"), false);
        if (folder.isEmpty()) folder = existingUserFolder(QStandardPaths::DownloadLocation);
        // The home folder is the last resort and is taken without a further probe.
        if (folder.isEmpty()) folder = QDir::toNativeSeparators(QDir::homePath());
    }
    session.setDownloadFolder(AddBackslash(folder));
}

bool IsPlainFolderName(const QString& name) {
    if (name.trimmed().isEmpty()) return false;
    // "." and ".." would name the folder itself or its parent instead of a new sub-folder.
    if (name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (const QChar c : name) {
        // Codes below 0x20 are the control characters; the native separator is refused on every
        // system.
        if (c.unicode() < 0x20 || c == QDir::separator()) return false;
        // The characters Windows refuses in names are refused on every system alike, so a name
        // valid here is valid there too.
        if (QStringView(u"<>:\"/\\|?*").contains(c)) return false;
    }
    return true;
}

void CreateNewDownloadFolder(Session& session) {
    QString answer = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    // answer goes in as the proposal (today's date as year-month-day) and comes back as the reply;
    // false means the user cancelled.
    if (!ui().inputBox(QStringLiteral("Name des neuen Ordners:"), ProgramName(), answer)) return;
    if (answer.isEmpty()) return;
    const QString base = session.downloadFolder();
    // The name must stay a sub-folder of the download folder; mkdir creates only the last
    // level and fails when the name exists already.
    if (base.isEmpty() || !IsPlainFolderName(answer) ||
        !QDir().mkdir(AddBackslash(base) + answer)) {
        ui().message(QStringLiteral("Der Ordner '") + answer +
                         QStringLiteral("' konnte nicht erstellt werden."),
                     UserInterface::Icon::Critical);
        return;
    }
    // The new path goes through SetDownloadFolder, which probes it once more before the session
    // takes it.
    SetDownloadFolder(session, AddBackslash(base) + answer);
}

void OpenDownloadFolder(const Session& session) { OpenOrSay(session.downloadFolder()); }

// "ab", a character of code 0 and "cd" gives "ab"; a text without such a character comes back
// unchanged.
QString CutAtNull(const QString& text) {
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}
