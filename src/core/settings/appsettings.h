#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include "settings/connectionoptions.h"

// The user's settings, kept from one run to the next in the per-user settings store under
// the application name "Tervano Software" and the section "Krallix". Every value is text.
// There is no settings object in memory: each control writes its own key when it changes.
//
// On Linux the store is the file "Tervano Software/Krallix.conf" in the user's configuration
// folder ($XDG_CONFIG_HOME, usually ~/.config), group [Krallix]. The folder is looked up at
// every call, so a changed XDG_CONFIG_HOME takes effect at once. The file holds the
// (scrambled, recoverable) login password and is therefore kept readable by its owner only.

// The keys (no other key is read or written). The last ones are the program's own options
// beyond the original eight; at their defaults the program behaves as without them.
namespace SettingKey {
inline constexpr char DownloadFolder[] = "DownloadFolder";
inline constexpr char Floating[] = "Floating";
inline constexpr char UseProxy[] = "UseProxy";
inline constexpr char ProxyName[] = "ProxyName";
inline constexpr char ProxyPort[] = "ProxyPort";
inline constexpr char UseLogin[] = "UseLogin";
inline constexpr char LoginName[] = "LoginName";
inline constexpr char LoginPW[] = "LoginPW";
// How many pictures are fetched at once: 1 (one after the other) to 8.
inline constexpr char ParallelDownloads[] = "ParallelDownloads";
}  // namespace SettingKey

// The defaults that apply while a key has never been written.
namespace SettingDefault {
inline constexpr char DownloadFolder[] = "";
inline constexpr int Floating = 0;
inline constexpr int UseProxy = 0;
inline constexpr char ProxyName[] = "MeinProxy";
inline constexpr char ProxyPort[] = "8080";
inline constexpr int UseLogin = 0;
inline constexpr char LoginName[] = "IhrLoginName";
inline constexpr int ParallelDownloads = 1;
}  // namespace SettingDefault

// Options beyond those eight keys change the program's behaviour only when switched on; each
// is off while its key has never been written.
namespace SettingKey {
// The thorough picture search (srcset, lazy loading, CSS, ...): "0" off, "1" on.
inline constexpr char ThoroughSearch[] = "ThoroughSearch";
// The naming pattern of stored pictures ("Dateinamen-Muster"); empty: the program's own names.
inline constexpr char NamePattern[] = "NamePattern";
// Pages shown with JavaScript by krallix-render: "0" off, "1" on; and the time limit of one
// page in seconds (5 to 120, default 20); the memory the renderer with all its processes may
// take before it is ended, in MB (256 to 65536, default 1536).
inline constexpr char RenderPages[] = "RenderPages";
inline constexpr char RenderTimeLimit[] = "RenderTimeLimit";
inline constexpr char RenderMemoryLimit[] = "RenderMemoryLimit";
// Skipping pictures at download (settings/skipsettings.h): "Kleine Bilder überspringen" with
// its minimum width and height in pixels, and "Doppelte Bilder überspringen".
inline constexpr char SkipSmallPictures[] = "SkipSmallPictures";
inline constexpr char MinPictureWidth[] = "MinPictureWidth";
inline constexpr char MinPictureHeight[] = "MinPictureHeight";
inline constexpr char SkipDuplicates[] = "SkipDuplicates";
// "Bereits geladene Bilder überspringen": "0" off, "1" on (the archive of stored pictures,
// downloads/picturearchive.h).
inline constexpr char SkipArchivedPictures[] = "SkipArchivedPictures";
// "Adressen im eigenen Netz erlauben": "0" off, "1" on (pictures named by a page from outside
// the user's own network may then lead into it, http/ownnetwork.h).
inline constexpr char AllowOwnNetwork[] = "AllowOwnNetwork";
// "Vollbilder hinter Vorschaubildern holen": "0" off, "1" on; and how many linked pages one
// page may have followed for it (1 to 1000, default 100).
inline constexpr char FullSize[] = "FullSize";
inline constexpr char FullSizePages[] = "FullSizePages";
// "Folgeseiten einer Galerie durchsuchen": "0" off, "1" on; and at most how many following
// pages (1 to 1000, default 20).
inline constexpr char NextPages[] = "NextPages";
inline constexpr char NextPagesMax[] = "NextPagesMax";
// "Pause zwischen Anfragen an denselben Server": the seconds from the end of one request to a
// server to the start of the next one to it, one request to a server at a time (1 to 60);
// "0" no pause (engine/hostschedule.h).
inline constexpr char HostWait[] = "HostWait";
// "Herkunft am Bild speichern": "1" on (the default), "0" off. A stored picture carries its
// address and its page as extended attributes user.xdg.origin.url and user.xdg.referrer.url.
inline constexpr char OriginAttributes[] = "OriginAttributes";
// The preview window's size and place, as Qt saves a window's geometry (base64).
inline constexpr char PreviewGeometry[] = "PreviewGeometry";
// The main window's "Protokoll" part: "0" hidden, "1" shown.
inline constexpr char ShowLog[] = "ShowLog";
// The preview's filter bar as the user left it (read when the preview opens, written at each
// change): the minimum width and height in pixels (0 to 100000), "Doppelte ausblenden" ("0"
// or "1"), the formats shown (names separated by commas: jpeg, png, gif, webp, avif, svg,
// other; empty: none) and the order (0 the list's, 1 by pixel count, 2 by file size).
inline constexpr char PreviewMinWidth[] = "PreviewMinWidth";
inline constexpr char PreviewMinHeight[] = "PreviewMinHeight";
inline constexpr char PreviewHideDuplicates[] = "PreviewHideDuplicates";
inline constexpr char PreviewFormats[] = "PreviewFormats";
inline constexpr char PreviewOrder[] = "PreviewOrder";
}  // namespace SettingKey
namespace SettingDefault {
inline constexpr int ThoroughSearch = 0;
inline constexpr char NamePattern[] = "";
inline constexpr int RenderPages = 0;
inline constexpr int RenderTimeLimit = 20;  // seconds, from 5 to 120
inline constexpr int MinRenderTimeLimit = 5;
inline constexpr int MaxRenderTimeLimit = 120;
inline constexpr int RenderMemoryLimit = 1536;  // MB, from 256 to 65536
inline constexpr int MinRenderMemoryLimit = 256;
inline constexpr int MaxRenderMemoryLimit = 65536;
inline constexpr int SkipSmallPictures = 0;
inline constexpr int MinPictureWidth = 100;
inline constexpr int MinPictureHeight = 100;
inline constexpr int SkipDuplicates = 0;
inline constexpr int SkipArchivedPictures = 0;
inline constexpr int AllowOwnNetwork = 0;
inline constexpr int FullSize = 0;
inline constexpr int FullSizePages = 100;
inline constexpr int MaxFullSizePages = 1000;
inline constexpr int NextPages = 0;
inline constexpr int NextPagesMax = 20;
inline constexpr int MaxNextPages = 1000;
inline constexpr int HostWait = 0;  // seconds, from 0 (none) to 60
inline constexpr int MaxHostWait = 60;
inline constexpr int ShowLog = 0;
inline constexpr int OriginAttributes = 1;
inline constexpr int PreviewMinWidth = 0;
inline constexpr int PreviewMinHeight = 0;
inline constexpr int MaxPreviewMinSize = 100000;
inline constexpr int PreviewHideDuplicates = 0;
inline constexpr char PreviewFormats[] = "jpeg,png,gif,webp,avif,svg,other";
inline constexpr int PreviewOrder = 0;
inline constexpr int MaxPreviewOrder = 2;
}  // namespace SettingDefault
// "RenderTimeLimit" as a whole number from 5 to 120 (outside that range or not a number: 20).
int StoredRenderTimeLimit();
// "RenderMemoryLimit" as a whole number from 256 to 65536 (else 1536).
int StoredRenderMemoryLimit();
// "AllowOwnNetwork" is "1".
bool StoredAllowOwnNetwork();
// "FullSizePages" and "NextPagesMax" as whole numbers from 1 to 1000 (else 100 and 20).
int StoredFullSizePages();
int StoredNextPagesMax();
// "HostWait" as a whole number of seconds from 0 to 60 (outside that range or not a number: 0).
int StoredHostWait();
// The preview's filter bar as stored: a number out of its range, or no number, gives its
// default; the formats as their names, lower case, in the order stored.
struct PreviewFilterSettings {
    int minWidth = SettingDefault::PreviewMinWidth;
    int minHeight = SettingDefault::PreviewMinHeight;
    bool hideDuplicates = false;
    QStringList formats;
    int order = SettingDefault::PreviewOrder;
};
PreviewFilterSettings StoredPreviewFilter();

// The plain login password that applies while no "LoginPW" is stored. This is the one place
// that knows it.
QString DefaultLoginPassword();

// Reads a key of section "Krallix": the stored text when the key exists (also when it is
// empty), else the default converted to text (an integer 0 gives "0").
QString GetAppSetting(const QString& key, const QVariant& defaultValue = QVariant());
// Stores the value as text under the key (an integer as its decimal digits), replacing any
// earlier value. Reports nothing.
void SaveAppSetting(const QString& key, const QVariant& value);
// True when the key has been written (used for "LoginPW", whose default is not scrambled).
bool AppSettingExists(const QString& key);

// The file that holds the settings.
QString SettingsFilePath();

// The numeric value of a text as the settings and the port field read it: its leading
// decimal number (sign, digits, fraction, exponent), blanks anywhere ignored; 0 when the
// text does not begin with a number.
double LeadingNumber(const QString& text);
// A number written as plain decimal text ("8080", "-3", "12.5").
QString NumberText(double value);
// The value when low <= value <= high, else the fallback.
qint32 RangeOrDefault(qint32 value, qint32 low, qint32 high, qint32 fallback);
// The port field's check when it is left: the leading number rounded to a whole number
// (a half to the even neighbour), 8080 unless it lies in 1 to 32767, as plain digits.
QString CheckedPortText(const QString& text);

// What the start-up puts into the controls, one routine per key with a derived value.
// A check box key read as a whole number: 0 unchecked, any other number checked (the
// program writes only "0" and "1"); a text that is not a number counts as 0.
bool StoredSwitch(const QString& key, int defaultValue);
// "ProxyPort" as its numeric value in decimal digits ("08080" gives "8080", "8080abc" gives
// "8080", "abc" gives "0"); no range check.
QString StoredProxyPortText();
// "LoginPW" unscrambled, or the default password when the key is absent.
QString StoredLoginPassword();
// "ParallelDownloads" as a whole number from 1 to 8 (outside that range or not a number: 1).
int StoredParallelDownloads();

// The six connection options as stored (same keys, defaults and unscrambling as the
// program's start-up), for users without an options window such as the command-line tool.
ConnectionSettings LoadStoredConnectionSettings();
