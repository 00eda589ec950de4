/*
 * Maps an errno value to a short German reason for the user. Known codes get fixed texts, and
 * several codes share one text where the user need not tell them apart. Any other code gives its
 * number and the system's own description, read from the local 8-bit encoding.
 */
#include "util/syserror.h"

#include <cerrno>
#include <cstring>

QString GermanSystemError(int err) {
    switch (err) {
        // 0 means no error code was recorded, so no system text is looked up.
        case 0: return QStringLiteral("Unbekannter Fehler");
        case EACCES:
        case EPERM: return QStringLiteral("Zugriff verweigert");
        case ENOENT: return QStringLiteral("Datei oder Ordner nicht gefunden");
        case ENOTDIR: return QStringLiteral("Ein Teil des Pfades ist kein Ordner");
        case EISDIR: return QStringLiteral("Es gibt dort einen Ordner dieses Namens");
        case EEXIST: return QStringLiteral("Die Datei ist bereits vorhanden");
        case ENOSPC: return QStringLiteral("Kein Speicherplatz mehr auf dem Datenträger");
#ifdef EDQUOT
        case EDQUOT: return QStringLiteral("Das Speicherkontingent ist erschöpft");
#endif
        case EFBIG: return QStringLiteral("Die Datei ist zu groß");
        case EROFS: return QStringLiteral("Der Datenträger ist schreibgeschützt");
        case ENAMETOOLONG: return QStringLiteral("Der Dateiname ist zu lang");
        case EINVAL: return QStringLiteral("Ungültiger Dateiname");
        case EMFILE:
        case ENFILE: return QStringLiteral("Zu viele offene Dateien");
        case EIO: return QStringLiteral("Ein-/Ausgabefehler");
        case EBUSY: return QStringLiteral("Die Datei ist in Gebrauch");
        default:
            // The number stays in the text so that an unlisted code can still be told apart even
            // when the system's description is vague.
            return QStringLiteral("Systemfehler %1 (%2)")
                .arg(err)
                .arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}
