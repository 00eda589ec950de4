/*
 * Reads the picture-skipping options into SkipSettings. The two switches go through StoredSwitch,
 * and each minimum side is rounded and falls back to its default outside 1 to kMaxSide.
 * ParseMinimumSize checks a typed "WxH" text against the same limits.
 */
#include "settings/skipsettings.h"

#include <QRegularExpression>
#include <cmath>

#include "settings/appsettings.h"

namespace {

int storedSide(const char* key, int fallback) {
    const double n = std::nearbyint(LeadingNumber(GetAppSetting(QLatin1String(key), fallback)));
    // "0" and "100001" both give the fallback; "99.6" rounds to 100.
    return n >= 1 && n <= SkipSettings::kMaxSide ? int(n) : fallback;
}

}  // namespace

SkipSettings StoredSkipSettings() {
    SkipSettings s;
    s.small = StoredSwitch(QLatin1String(SettingKey::SkipSmallPictures),
                           SettingDefault::SkipSmallPictures);
    s.minWidth = storedSide(SettingKey::MinPictureWidth, SettingDefault::MinPictureWidth);
    s.minHeight = storedSide(SettingKey::MinPictureHeight, SettingDefault::MinPictureHeight);
    s.duplicates = StoredSwitch(QLatin1String(SettingKey::SkipDuplicates),
                                SettingDefault::SkipDuplicates);
    return s;
}

bool ParseMinimumSize(const QString& text, int& width, int& height) {
    // Only a lower-case "x" or "×" separates the sides, so "800X600" is rejected. At most six
    // digits means toInt cannot overflow, and "999999" is still rejected below.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,6})[x\\x{00D7}](\\d{1,6})$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    const int w = m.captured(1).toInt();
    const int h = m.captured(2).toInt();
    if (w < 1 || h < 1 || w > SkipSettings::kMaxSide || h > SkipSettings::kMaxSide) return false;
    // The outputs are written only on success and left untouched when false is returned.
    width = w;
    height = h;
    return true;
}
