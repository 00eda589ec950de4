// Fuzz target: the thorough search's two ways to an entry agree on any reference. The text
// shortcut for plain references must give exactly what the URL rules give, against pages on
// names and on IPv4 hosts, with and without a picture extension required; the input is read
// once as a whole reference and once as the host of an address, so that host spellings
// (IPv4 forms, case, ports) are tried as often as paths.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "extract/pictureaddress.h"

namespace {

void compare(const QString& page, const QString& reference) {
    for (const bool needExtension : {false, true}) {
        PictureAddressResolver fast{QUrl(page)};
        PictureAddressResolver rules{QUrl(page)};
        rules.setShortcuts(false);
        if (fast.entryFor(reference, needExtension) != rules.entryFor(reference, needExtension))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kPages[] = {"http://example.org/a/b/page.html",
                                         "https://example.org:8443/a/",
                                         "http://127.0.0.1/x/",
                                         "http://127.1:8080/",
                                         "https://h/",
                                         "http://10.0.0.1:80/a b/"};
    if (size == 0) return 0;
    const QString page = QString::fromLatin1(kPages[data[0] % std::size(kPages)]);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    compare(page, text);
    compare(page, QStringLiteral("http://") + text + QStringLiteral("/p.jpg"));
    compare(page, QStringLiteral("https://") + text + QStringLiteral(":443/p.jpg?x=1"));
    return 0;
}
