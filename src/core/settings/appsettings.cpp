/*
 * Reads and writes the program's settings as text in an INI file, opening a fresh QSettings on
 * every call, so nothing is cached between calls. Every key sits in one group named after the
 * program. Saving creates the file with owner-only permissions or tightens an existing one, writes
 * only when the stored text differs, then checks the permissions again. The typed readers all go
 * through GetAppSetting and LeadingNumber, and fall back to their default when the number is out
 * of range. LoadStoredConnectionSettings and StoredPreviewFilter build structs from several such
 * reads, and the login password is unscrambled through ScramblePassword.
 */
#include "settings/appsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <limits>

#include "util/names.h"
#include "settings/scramble.h"

namespace {

// Read and write for the owner only: no execute bit, and nothing for group or others.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Prefixing the program name puts every key into that one INI group rather than the file's general
// section.
QString groupKey(const QString& key) { return ProgramName() + QLatin1Char('/') + key; }

QString valueText(const QVariant& v) {
    // An invalid variant becomes an empty text, so a call without a default reads a missing key as
    // "".
    if (!v.isValid()) return QString();
    // A hand-edited file may hold an unquoted list ("a, b"); it is still one text.
    if (v.metaType().id() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

void enforceOwnerOnly(const QString& path) {
    // Only the nine owner, group and other bits are compared; the ...User flags, which describe
    // the current user's access, are masked out.
    const QFileDevice::Permissions relevant =
        QFile::permissions(path) &
        (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
         QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
         QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    // Changes only an existing file whose bits differ, so a 0644 file becomes 0600.
    if (QFile::exists(path) && relevant != kOwnerOnly) QFile::setPermissions(path, kOwnerOnly);
}

// The file must never be readable by others, not even for a moment: before the first write
// it is created with owner-only permissions, or an existing file is tightened (the settings
// writer gives the file that replaces it the permissions of the existing one).
void prepareOwnerOnlyFile(const QString& path) {
    // The folder may not exist on the first run; without it the NewOnly open below would fail.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.exists())
        enforceOwnerOnly(path);
    else if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
        f.close();
}

}  // namespace

QString DefaultLoginPassword() { return QStringLiteral("905817"); }

// Evaluated on every call, so the path follows the current environment.
QString SettingsFilePath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Used only when Qt reports no configuration folder.
    if (folder.isEmpty()) folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QLatin1Char('/') + MakerName() + QLatin1Char('/') + ProgramName() +
           QStringLiteral(".conf");
}

QString GetAppSetting(const QString& key, const QVariant& defaultValue) {
    const QSettings store(SettingsFilePath(), QSettings::IniFormat);
    const QVariant v = store.value(groupKey(key));
    // A key that exists with an empty value returns "", not the default.
    return v.isValid() ? valueText(v) : valueText(defaultValue);
}

void SaveAppSetting(const QString& key, const QVariant& value) {
    const QString path = SettingsFilePath();
    const QString text = valueText(value);
    prepareOwnerOnlyFile(path);
    {
        // The block destroys the QSettings, which writes anything pending, before the permissions
        // are checked below.
        QSettings store(path, QSettings::IniFormat);
        // The start-up puts every stored value back into its control, and the control then
        // stores it again: a text the file holds already is not written (and synced) anew.
        const QVariant stored = store.value(groupKey(key));
        // Both conditions matter: a value read back as a list (an unquoted "a, b") is rewritten as
        // one quoted text even when its joined form equals the new text.
        if (stored.metaType().id() != QMetaType::QString || stored.toString() != text) {
            store.setValue(groupKey(key), text);
            store.sync();
        }
    }
    // Runs after the write because the writer may have replaced the file.
    enforceOwnerOnly(path);
}

bool AppSettingExists(const QString& key) {
    const QSettings store(SettingsFilePath(), QSettings::IniFormat);
    // True even for a key stored with an empty value.
    return store.contains(groupKey(key));
}

double LeadingNumber(const QString& text) {
    QString compact = text;
    // Blanks anywhere are dropped, so " 80 80" reads as 8080.
    compact.remove(QRegularExpression(QStringLiteral("[ \\t\\r\\n]")));
    // Matches digits with an optional point and fraction, or a point followed by digits, then an
    // optional exponent: "12.5e3x" gives "12.5e3" and ".5" gives ".5", but "." or "e5" alone give
    // no match.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"));
    const QRegularExpressionMatch m = number.match(compact);
    if (!m.hasMatch()) return 0.0;
    const QString digits = m.captured(0);
    bool ok = false;
    // The C locale always takes "." as the decimal point, whatever the user's locale.
    const double value = QLocale::c().toDouble(digits, &ok);
    if (ok) return value;
    // Out of the range of a double: far too large, or so small that it is zero.
    const qsizetype e = digits.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive);
    // "1e-999" gives 0, "1e999" gives +infinity and "-1e999" gives -infinity.
    if (e >= 0 && digits.mid(e + 1).startsWith(QLatin1Char('-'))) return 0.0;
    const double inf = std::numeric_limits<double>::infinity();
    return digits.startsWith(QLatin1Char('-')) ? -inf : inf;
}

QString NumberText(double value) {
    // This also catches -0.0, which compares equal to 0.0, so it never prints as "-0".
    if (value == 0.0) return QStringLiteral("0");
    // Whole numbers below 1e15 are exact in a qint64, so 8080.0 prints as "8080"; anything else
    // uses 15 significant digits, for example 12.5 as "12.5".
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', 15);
}

qint32 RangeOrDefault(qint32 value, qint32 low, qint32 high, qint32 fallback) {
    // Both bounds are inclusive.
    return (value >= low && value <= high) ? value : fallback;
}

QString CheckedPortText(const QString& text) {
    // nearbyint rounds a half to the even neighbour in the default rounding mode.
    const double rounded = std::nearbyint(LeadingNumber(text));
    qint32 port = 8080;
    // The range is tested before the cast because converting a double outside qint32, or an
    // infinity, is undefined: "1e10" gives "8080" here, "99999" gives "8080" through
    // RangeOrDefault, and "443.5" rounds to 444.
    if (rounded >= std::numeric_limits<qint32>::min() &&
        rounded <= std::numeric_limits<qint32>::max())
        port = RangeOrDefault(static_cast<qint32>(rounded), 1, 32767, 8080);
    return QString::number(port);
}

bool StoredSwitch(const QString& key, int defaultValue) {
    // "0.4" and "0.5" round to 0 and give false; "0.6" gives true.
    return std::nearbyint(LeadingNumber(GetAppSetting(key, defaultValue))) != 0.0;
}

// No rounding and no range check: "08080" gives "8080".
QString StoredProxyPortText() {
    return NumberText(LeadingNumber(GetAppSetting(QLatin1String(SettingKey::ProxyPort),
                                                  QLatin1String(SettingDefault::ProxyPort))));
}

QString StoredLoginPassword() {
    const QString key = QLatin1String(SettingKey::LoginPW);
    // Only a missing key gives the default; an empty stored value decodes to an empty password.
    if (!AppSettingExists(key)) return DefaultLoginPassword();
    return ScramblePassword(GetAppSetting(key), false);
}

int StoredParallelDownloads() {
    const double n = std::nearbyint(LeadingNumber(GetAppSetting(
        QLatin1String(SettingKey::ParallelDownloads), SettingDefault::ParallelDownloads)));
    // "3.5" rounds to 4 and "9" falls back to the default.
    return n >= 1 && n <= 8 ? static_cast<int>(n) : SettingDefault::ParallelDownloads;
}

int StoredHostWait() {
    const double n = std::nearbyint(LeadingNumber(
        GetAppSetting(QLatin1String(SettingKey::HostWait), SettingDefault::HostWait)));
    // Rounded first, then checked against 0 to MaxHostWait.
    return n >= 0 && n <= SettingDefault::MaxHostWait ? static_cast<int>(n)
                                                      : SettingDefault::HostWait;
}

ConnectionSettings LoadStoredConnectionSettings() {
    // The members beyond the six stored options keep their in-struct defaults.
    ConnectionSettings s;
    s.useProxy = StoredSwitch(QLatin1String(SettingKey::UseProxy), SettingDefault::UseProxy);
    s.proxyName = GetAppSetting(QLatin1String(SettingKey::ProxyName),
                                QLatin1String(SettingDefault::ProxyName));
    s.proxyPort = StoredProxyPortText();
    s.useLogin = StoredSwitch(QLatin1String(SettingKey::UseLogin), SettingDefault::UseLogin);
    s.loginName = GetAppSetting(QLatin1String(SettingKey::LoginName),
                                QLatin1String(SettingDefault::LoginName));
    s.password = StoredLoginPassword();
    return s;
}

// A whole number from min to max stored under key; def when it is missing or outside.
static int StoredWholeNumber(const char* key, int def, int min, int max) {
    // There is no rounding here; the cast truncates, so "20.9" gives 20, and "4.9" is below 5 and
    // gives the default for RenderTimeLimit.
    const double n = LeadingNumber(GetAppSetting(QLatin1String(key), def));
    return n >= min && n <= max ? static_cast<int>(n) : def;
}

int StoredRenderTimeLimit() {
    return StoredWholeNumber(SettingKey::RenderTimeLimit, SettingDefault::RenderTimeLimit,
                             SettingDefault::MinRenderTimeLimit,
                             SettingDefault::MaxRenderTimeLimit);
}

int StoredRenderMemoryLimit() {
    return StoredWholeNumber(SettingKey::RenderMemoryLimit, SettingDefault::RenderMemoryLimit,
                             SettingDefault::MinRenderMemoryLimit,
                             SettingDefault::MaxRenderMemoryLimit);
}

PreviewFilterSettings StoredPreviewFilter() {
    PreviewFilterSettings s;
    s.minWidth = StoredWholeNumber(SettingKey::PreviewMinWidth, SettingDefault::PreviewMinWidth, 0,
                                   SettingDefault::MaxPreviewMinSize);
    s.minHeight = StoredWholeNumber(SettingKey::PreviewMinHeight, SettingDefault::PreviewMinHeight,
                                    0, SettingDefault::MaxPreviewMinSize);
    s.hideDuplicates = StoredSwitch(QLatin1String(SettingKey::PreviewHideDuplicates),
                                    SettingDefault::PreviewHideDuplicates);
    // Parts are split on commas with empty ones dropped, then trimmed and lower-cased: "JPEG, png"
    // gives jpeg and png.
    for (const QString& name : GetAppSetting(QLatin1String(SettingKey::PreviewFormats),
                                             QLatin1String(SettingDefault::PreviewFormats))
                                   .split(QLatin1Char(','), Qt::SkipEmptyParts))
        s.formats << name.trimmed().toLower();
    s.order = StoredWholeNumber(SettingKey::PreviewOrder, SettingDefault::PreviewOrder, 0,
                                SettingDefault::MaxPreviewOrder);
    return s;
}

bool StoredAllowOwnNetwork() {
    // Parsed with toInt and not LeadingNumber, so only an integer text equal to 1 counts; "1.0"
    // gives false.
    return GetAppSetting(QString::fromLatin1(SettingKey::AllowOwnNetwork),
                         SettingDefault::AllowOwnNetwork)
               .toInt() == 1;
}

int StoredFullSizePages() {
    // Truncated like the other StoredWholeNumber values.
    return StoredWholeNumber(SettingKey::FullSizePages, SettingDefault::FullSizePages, 1,
                             SettingDefault::MaxFullSizePages);
}

int StoredNextPagesMax() {
    return StoredWholeNumber(SettingKey::NextPagesMax, SettingDefault::NextPagesMax, 1,
                             SettingDefault::MaxNextPages);
}
