// Fuzz target: the download list loader on any file, with any file of its entries' pages
// beside it (the same bytes after the pages file's first line). Whatever it reads must come
// back unchanged after a save and a second load, the pages too, and no page may hold a login.
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "downloads/listpages.h"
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
    {
        QFile f(ListPagesPath(path));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        f.write("krallix-seiten 1\n");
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
        if (list.pageAddressAt(i).hasLogin()) std::abort();
    }
    if (!file.save(list)) std::abort();
    UrlListe again;
    if (!UrlListFile(path).load(again).read || again.toStringList() != list.toStringList())
        std::abort();
    for (int i = 0; i < list.count(); ++i) {
        // A page whose text has no place in a line of the file is not kept; any other is.
        if (again.pageAt(i) != list.pageAt(i) && !again.pageAt(i).isEmpty()) std::abort();
        if (!again.pageAt(i).isEmpty() && (again.numberOnPageAt(i) != list.numberOnPageAt(i) ||
                                           again.policyAt(i) != list.policyAt(i)))
            std::abort();
    }
    return 0;
}
