/*
 * Turns a recorded request failure into one German sentence and sorts it into a cause.
 * FailureReason checks the own-network code first, then treats codes of 100 and up as HTTP
 * statuses (httpReason) and lower codes as libcurl results (transportReason). The item only
 * decides the noun phrase the sentence uses. CauseOf follows the same split: 407 counts as a
 * network failure, other HTTP statuses as an answer, and a fixed set of libcurl codes as network
 * or storage, with every other code an answer.
 */
#include "engine/failurereason.h"

#include <QUrl>
#include <cerrno>

#include "http/curlapi.h"
#include "http/ownnetwork.h"

namespace {

// "die Seite", "das Bild", "die Adresse", and with a capital at the start of a sentence.
QString theItem(FailedItem item) {
    // Address breaks out to the address phrase after the switch, which also covers any value
    // outside the enum, so every path returns a phrase.
    switch (item) {
        case FailedItem::Page: return QStringLiteral("die Seite");
        case FailedItem::Picture: return QStringLiteral("das Bild");
        case FailedItem::Address: break;
    }
    return QStringLiteral("die Adresse");
}

// Capitalises only the first character, e.g. "das Bild" becomes "Das Bild"; theItem never returns
// an empty phrase, so s[0] exists.
QString TheItem(FailedItem item) {
    QString s = theItem(item);
    s[0] = s[0].toUpper();
    return s;
}

QString quoted(const QString& text) { return QStringLiteral("„") + text + QStringLiteral("“"); }

// A text the component wrote itself in German, as a sentence.
QString asSentence(const QString& text) {
    // Empty text stays empty rather than becoming a lone full stop, and text already ending in '.'
    // gets no second one.
    if (text.isEmpty() || text.endsWith(QLatin1Char('.'))) return text;
    return text + QLatin1Char('.');
}

QString httpReason(const InetFailure& f, FailedItem item) {
    // The status suffix several sentences share, e.g. 403 gives " (403)".
    const QString code = QStringLiteral(" (%1)").arg(f.code);
    switch (f.code) {
        case 401:
            // With serverLogin set, the sentence says the login was rejected; otherwise it says
            // the item requires one and shows how to put it in the address.
            if (f.serverLogin)
                return QStringLiteral(
                    "Die Anmeldung wurde abgelehnt (401) – Benutzername und "
                    "Kennwort in der Adresse prüfen.");
            return TheItem(item) + QStringLiteral(
                                       " verlangt eine Anmeldung – Benutzername und Kennwort in "
                                       "der Adresse angeben (name:kennwort@server/…).");
        case 407:
            // The same split for the proxy: proxyLogin set means its login was rejected, otherwise
            // one is required.
            if (f.proxyLogin)
                return QStringLiteral(
                    "Der Proxy-Server hat die Anmeldung abgelehnt (407) – Name "
                    "und Passwort unter „Mit Anmeldung“ in den Optionen "
                    "prüfen.");
            return QStringLiteral(
                "Der Proxy-Server verlangt eine Anmeldung – Name und Passwort "
                "unter „Mit Anmeldung“ in den Optionen angeben.");
        case 403:
            return QStringLiteral("Der Server verweigert den Zugriff auf ") + theItem(item) + code +
                   QLatin1Char('.');
        case 404:
        case 410:
            // An address has no item noun to start the sentence with, so 404 and 410 get their own
            // wording for it.
            if (item == FailedItem::Address)
                return QStringLiteral("Unter dieser Adresse gibt es nichts (mehr)") + code +
                       QLatin1Char('.');
            return TheItem(item) + QStringLiteral(" gibt es dort nicht (mehr)") + code +
                   QLatin1Char('.');
        case 429:
            return QStringLiteral("Der Server meldet zu viele Anfragen") + code +
                   QStringLiteral(
                       " – später noch einmal versuchen oder in den Optionen eine "
                       "Pause zwischen Anfragen einstellen.");
        default: break;
    }
    // Any status not handled above: 500 and up blames the server, every other status is reported
    // as the server refusing the request for the item.
    if (f.code >= 500)
        return QStringLiteral("Der Server hat einen Fehler") + code +
               QStringLiteral(" – später noch einmal versuchen.");
    return QStringLiteral("Der Server lehnt die Anfrage nach ") + theItem(item) +
           QStringLiteral(" ab") + code + QLatin1Char('.');
}

QString connectReason(const InetFailure& f) {
    // ECONNREFUSED in osError separates a host that actively refused from one that could not be
    // reached; throughProxy decides whether the proxy or the server is named.
    const bool refused = f.osError == ECONNREFUSED;
    if (f.throughProxy)
        return (refused ? QStringLiteral("Der Proxy-Server antwortet nicht (Verbindung abgelehnt)")
                        : QStringLiteral("Der Proxy-Server ist nicht erreichbar")) +
               QStringLiteral(" – die Proxy-Einstellungen in den Optionen prüfen.");
    if (refused) return QStringLiteral("Der Server antwortet nicht (Verbindung abgelehnt).");
    return QStringLiteral(
        "Der Server ist nicht erreichbar – die Adresse und die Internetverbindung prüfen.");
}

QString transportReason(const InetFailure& f, FailedItem item) {
    // FailureReason sends only codes below 100 here, so f.code is read as a CURLcode.
    switch (static_cast<CURLcode>(f.code)) {
        case CURLE_URL_MALFORMAT: {
            // Trimmed, so an address of only spaces counts as none given.
            const QString shown = f.address.trimmed();
            if (shown.isEmpty()) return QStringLiteral("Es wurde keine Adresse angegeben.");
            return QStringLiteral("Das ist keine Internet-Adresse: ") + quoted(shown) +
                   QLatin1Char('.');
        }
        case CURLE_UNSUPPORTED_PROTOCOL: {
            // The address itself, or a redirect the component refused (its own German text).
            const QString scheme = QUrl(f.address).scheme().toLower();
            if (!scheme.isEmpty() && scheme != QLatin1String("http") &&
                scheme != QLatin1String("https"))
                return QStringLiteral(
                           "Krallix holt nur Adressen mit http:// oder https://, "
                           "nicht ") +
                       quoted(f.address) + QLatin1Char('.');
            return asSentence(f.info);
        }
        case CURLE_COULDNT_RESOLVE_HOST:
            return QStringLiteral("Der Server ") + quoted(f.host) +
                   QStringLiteral(
                       " wurde nicht gefunden – die Adresse und die "
                       "Internetverbindung prüfen.");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QStringLiteral("Der Proxy-Server ") + quoted(f.proxy) +
                   QStringLiteral(
                       " wurde nicht gefunden – die Proxy-Einstellungen in den "
                       "Optionen prüfen.");
        case CURLE_COULDNT_CONNECT: return connectReason(f);
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral(
                "Der Server antwortet nicht oder zu langsam "
                "(Zeitüberschreitung) – später noch einmal versuchen.");
        case CURLE_TOO_MANY_REDIRECTS:
            // The count in the sentence comes from Inet::kMaxRedirects, so the text follows that
            // constant.
            return TheItem(item) + QStringLiteral(
                                       " wird zu oft weitergeleitet (mehr als %1 "
                                       "Weiterleitungen) – vermutlich eine Schleife "
                                       "auf dem Server.")
                                       .arg(Inet::kMaxRedirects);
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral(
                "Die sichere Verbindung (https) zum Server kam nicht zustande – "
                "der Server bietet keine passende Verschlüsselung an.");
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral(
                "Das Zertifikat des Servers ist ungültig oder nicht "
                "vertrauenswürdig – die sichere Verbindung wurde abgebrochen.");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral(
                "Die Liste der vertrauenswürdigen Zertifikate ist nicht "
                "lesbar – keine sichere Verbindung möglich.");
        case CURLE_WEIRD_SERVER_REPLY:
            return QStringLiteral("Der Server antwortet unverständlich – die Adresse prüfen.");
        case CURLE_GOT_NOTHING:
            return QStringLiteral(
                "Der Server hat die Verbindung ohne Antwort geschlossen – "
                "später noch einmal versuchen.");
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return QStringLiteral(
                "Die Verbindung zum Server brach mitten in der Übertragung ab "
                "– noch einmal versuchen.");
        case CURLE_PROXY:
            return QStringLiteral(
                "Der Proxy-Server hat die Anfrage nicht weitergeleitet – die "
                "Proxy-Einstellungen in den Optionen prüfen.");
        // The component's own German texts: too large, refused by the disk, out of memory,
        // libcurl not loaded.
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_WRITE_ERROR:
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT: return asSentence(f.info);
        default: break;
    }
    // Any other libcurl code falls back to CurlErrorText with the number appended, e.g. a code of
    // 42 ends in " (Fehler 42).".
    return CurlErrorText(static_cast<CURLcode>(f.code)) +
           QStringLiteral(" (Fehler %1).").arg(f.code);
}

}  // namespace

QString FailureReason(const InetFailure& failure, FailedItem item) {
    // Checked before the split at 100, so the skip reason is returned whatever the numeric value
    // of kErrOwnNetwork.
    if (failure.code == Inet::kErrOwnNetwork) return OwnNetworkSkipReason();
    // The split relies on HTTP statuses (100 and up) and libcurl codes (below 100) never
    // overlapping.
    if (failure.code >= 100) return httpReason(failure, item);
    return transportReason(failure, item);
}

FailureCause CauseOf(const InetFailure& failure) {
    // Checked before the HTTP rule: a proxy that wants or refuses its login counts as a network
    // failure, not a server answer.
    if (failure.code == 407) return FailureCause::Network;
    if (failure.code >= 100) return FailureCause::Answer;
    switch (static_cast<CURLcode>(failure.code)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        // These codes mean no usable answer came back: name lookup, connection, time-out, TLS, a
        // transfer broken off, or the proxy.
        case CURLE_PROXY: return FailureCause::Network;
        case CURLE_WRITE_ERROR: return FailureCause::Storage;
        default: break;
    }
    // Every other transport code, such as a malformed address or too many redirects, counts as an
    // answer.
    return FailureCause::Answer;
}
