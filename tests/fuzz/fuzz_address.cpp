// Fuzz target: page addresses, logins in addresses and picture names from any address text.
// A picture name must stay inside the download folder; a masked address must not show the
// password; splitting a login off must leave an address without one; the request never
// carries the login.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "engine/picturenaming.h"
#include "util/pageaddress.h"
#include "util/pagecontext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString address = QString::fromUtf8(reinterpret_cast<const char*>(data),
                                              static_cast<qsizetype>(size));

    const PageContext where = PageContext::forRequest(RemoveLeadingHttp(address));
    if (!where.baseFolder.startsWith(QLatin1Char('/')) ||
        !where.baseFolder.endsWith(QLatin1Char('/')))
        std::abort();

    const QString name = PictureFileNameOf(WebAddress(address));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        std::abort();
    for (const QChar c : name)
        if (c.unicode() < 0x20) std::abort();

    const AddressLogin login = SplitLogin(address);
    if (!login.present && login.address != address) std::abort();
    if (login.present) {
        if (login.address.size() >= address.size()) std::abort();
        if (SplitLogin(MaskLogin(address)).password != QLatin1String("***")) std::abort();
    } else if (MaskLogin(address) != address) {
        std::abort();
    }
    const WebAddress web(address);
    if (!web.url().userInfo().isEmpty()) std::abort();
    if (web.isFetchable() && (web.origin().isEmpty() || web.host().isEmpty())) std::abort();
    if (web.origin() != OriginOf(address)) std::abort();
    (void)RefererFor(web, WebAddress(web.withoutLogin()));
    return 0;
}
