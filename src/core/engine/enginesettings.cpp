/*
 * Builds engine settings from the stored application settings or from the program's defaults, and
 * hands them to a TransferEngine in two groups: one for pages and one for downloads.
 */
#include "engine/enginesettings.h"

#include "downloads/picturearchive.h"
#include "engine/transferengine.h"
#include "settings/appsettings.h"

EngineSettings StoredEngineSettings() {
    EngineSettings s;
    s.parallel = StoredParallelDownloads();
    s.skip = StoredSkipSettings();
    s.allowOwnNetwork = StoredAllowOwnNetwork();
    s.archivePath = StoredArchivePath();
    s.render = StoredRenderSettings();
    s.namePattern = GetAppSetting(QString::fromLatin1(SettingKey::NamePattern),
                                  SettingDefault::NamePattern);
    s.follow.fullSize = StoredSwitch(QString::fromLatin1(SettingKey::FullSize),
                                     SettingDefault::FullSize);
    s.follow.linkedPages = StoredFullSizePages();
    // With the switch off, nextPages is 0; otherwise it takes the stored maximum.
    s.follow.nextPages = StoredSwitch(QString::fromLatin1(SettingKey::NextPages),
                                      SettingDefault::NextPages)
                             ? StoredNextPagesMax()
                             : 0;
    s.hostWait = StoredHostWait();
    s.originAttributes = StoredSwitch(QString::fromLatin1(SettingKey::OriginAttributes),
                                      SettingDefault::OriginAttributes);
    return s;
}

// Sets only parallel, linkedPages and hostWait explicitly; every other field keeps EngineSettings'
// own initial value.
EngineSettings DefaultEngineSettings() {
    EngineSettings s;
    s.parallel = SettingDefault::ParallelDownloads;
    s.follow.linkedPages = SettingDefault::FullSizePages;
    s.hostWait = SettingDefault::HostWait;
    return s;
}

void ApplyPageSettings(TransferEngine& engine, const EngineSettings& settings) {
    engine.setRenderSettings(settings.render);
    engine.setAllowOwnNetwork(settings.allowOwnNetwork);
    engine.setFollowSettings(settings.follow);
    engine.setHostWait(settings.hostWait);
    // The skip minimum decides whether a page gave only pictures that would be skipped.
    engine.setSkipSettings(settings.skip);
}

// Skip, own-network and host-wait settings are applied by both functions. Only the archive path
// can fail here, and its result comes back after all the other settings have already been applied.
Result<void> ApplyDownloadSettings(TransferEngine& engine, const EngineSettings& settings) {
    engine.setParallelDownloads(settings.parallel);
    engine.setSkipSettings(settings.skip);
    engine.setAllowOwnNetwork(settings.allowOwnNetwork);
    engine.setHostWait(settings.hostWait);
    engine.setOriginAttributes(settings.originAttributes);
    return engine.setArchivePath(settings.archivePath);
}
