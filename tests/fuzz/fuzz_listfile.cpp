// Fuzz target: the download list loader on any file. Whatever it reads must come back
// unchanged after a save and a second load.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "downloads/urllistfile.h"
#include "session/urlliste.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("LINKS.CSV"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    UrlListFile file(path);
    UrlListe list;
    const UrlListFile::LoadReport loaded = file.load(list);
    if (!loaded.read) return 0;
    if (loaded.entries != list.count()) std::abort();
    for (int i = 0; i < list.count(); ++i) {
        const QString& e = list.at(i);
        if (e.isEmpty() || e.startsWith(QLatin1Char(' ')) || e.endsWith(QLatin1Char(' ')))
            std::abort();
    }
    if (!file.save(list)) std::abort();
    UrlListe again;
    if (!UrlListFile(path).load(again).read || again.toStringList() != list.toStringList())
        std::abort();
    return 0;
}
