#pragma once

#include <QString>

#include "settings/appsettings.h"

// Pictures a download leaves out: those narrower or lower than a minimum (once their size is
// read from their first bytes), and copies of pictures already in the download folder. Both
// are off unless switched on.
struct SkipSettings {
    static constexpr int kMaxSide = 100000;  // the largest minimum that can be asked for

    bool small = false;
    int minWidth = SettingDefault::MinPictureWidth;
    int minHeight = SettingDefault::MinPictureHeight;
    bool duplicates = false;

    bool any() const { return small || duplicates; }
};

// The skip options as stored ("SkipSmallPictures", "MinPictureWidth", "MinPictureHeight",
// "SkipDuplicates"); a minimum outside 1 to kMaxSide reads as its default, 100.
SkipSettings StoredSkipSettings();

// "WxH" (also "W×H") with both sides from 1 to kMaxSide; false for anything else.
bool ParseMinimumSize(const QString& text, int& width, int& height);
