// Fuzz target: what the full-size search reads of a page (the pictures it shows, their full
// sizes, the gallery's next pages, a linked page's main picture and gate) on any page text,
// and the original names guessed for any address (the input's first line). Each must end
// without a fault; no empty address comes out, and a picture names either a full size or a link.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "extract/fullsize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView html(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PageContext page = PageContext::forRequest(
        QStringLiteral("example.org/galerie/page/2/?page=2"));
    const ShownPictures shown = ScanShownPictures(html, page);
    for (const ShownPicture& p : shown.pictures) {
        if (p.thumbs.isEmpty() || p.thumbs.contains(QString())) std::abort();
        if (!p.full.isEmpty() && !p.link.isEmpty()) std::abort();
    }
    if (shown.nextPages.contains(QString())) std::abort();
    const MainPicture main = FindMainPicture(html, page);
    if (!main.picture.isEmpty() && !main.gateAction.isEmpty()) std::abort();

    const qsizetype lineEnd = html.indexOf('\n');
    const QString entry = QString::fromUtf8(lineEnd < 0 ? html : html.first(lineEnd));
    for (const QString& guess : FullSizeNameGuesses(entry))
        if (guess.isEmpty() || guess == entry) std::abort();
    return 0;
}
