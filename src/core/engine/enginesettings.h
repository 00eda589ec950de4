#pragma once

#include <QString>

#include "render/pagerender.h"
#include "engine/transferengine.h"
#include "settings/skipsettings.h"
#include "util/result.h"

class TransferEngine;

// What the transfer engine takes from the stored settings, read in one place for the windows
// and the command-line tool alike (the tool then lets its flags override single values).
struct EngineSettings {
    int parallel = 1;              // "Gleichzeitige Downloads"
    SkipSettings skip;             // the skip options
    bool allowOwnNetwork = false;  // "Adressen im eigenen Netz erlauben"
    QString archivePath;           // the archive of stored pictures; empty: none
    RenderSettings render;         // "Seiten mit JavaScript darstellen"
    QString namePattern;           // the naming pattern; empty: the program's own naming
    // "Vollbilder hinter Vorschaubildern holen" and "Folgeseiten einer Galerie durchsuchen"
    TransferEngine::FollowSettings follow;
    int hostWait = 0;  // "Pause zwischen Anfragen an denselben Server", seconds (0: none)
    bool originAttributes = true;  // "Herkunft am Bild speichern"
};
EngineSettings StoredEngineSettings();
// What StoredEngineSettings gives with a fresh settings store, without reading it: one
// transfer at a time, no skip option, no archive, no renderer, no naming pattern, nothing
// followed, no pause.
EngineSettings DefaultEngineSettings();

// Before a page is fetched: the renderer, the own-network rule, what is followed, the pause
// between requests to one server, and the skip options (for the hint after a page whose
// pictures all fall below the minimum).
void ApplyPageSettings(TransferEngine& engine, const EngineSettings& settings);
// Before a download: the transfers at once, the skip options, the own-network rule, the pause
// between requests to one server and the archive (when the archive cannot be opened, the engine
// logs why and goes on without; the reason comes back too).
Result<void> ApplyDownloadSettings(TransferEngine& engine, const EngineSettings& settings);
