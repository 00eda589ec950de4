// Fuzz target: the thorough search on any page text, and its address rules on any reference
// (the input's first line). The search must end without a fault and give no empty entry; the
// text shortcut for plain references must give what the URL rules give.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "extract/extractor.h"
#include "extract/pictureaddress.h"
#include "extract/thoroughextractor.h"
#include "session/activitylog.h"
#include "session/statusline.h"
#include "session/urlliste.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView html(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    UrlListe list;
    ActivityLog log;
    StatusLine status;
    PageContext context;
    context.baseHost = QStringLiteral("example.org:8080");
    context.baseFolder = QStringLiteral("/a/b/");
    const PictureLinkTarget target{context, list, log, status, {}};
    ExtractPictureLinksThorough(target, html);
    for (int i = 0; i < list.count(); ++i)
        if (list.at(i).isEmpty()) std::abort();

    const qsizetype lineEnd = html.indexOf('\n');
    const QString reference = QString::fromUtf8(lineEnd < 0 ? html : html.first(lineEnd));
    for (const char* page : {"http://example.org/a/b/page.html", "https://example.org:8443/a/"}) {
        for (const bool needExtension : {false, true}) {
            PictureAddressResolver fast{QUrl(QString::fromLatin1(page))};
            PictureAddressResolver rules{QUrl(QString::fromLatin1(page))};
            rules.setShortcuts(false);
            if (fast.entryFor(reference, needExtension) != rules.entryFor(reference, needExtension))
                std::abort();
        }
    }
    return 0;
}
