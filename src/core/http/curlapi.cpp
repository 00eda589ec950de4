/*
 * Loads libcurl at run time into a CurlApi table of function pointers, and turns libcurl failure
 * codes into German texts. LoadCurl keeps the outcome of loadOnce in a function-local static. As a
 * result, the library is searched for, its functions are resolved and curl_global_init is called
 * at most once per process. A failure is kept as well, and every later caller gets it again.
 * loadOnce tries a fixed list of library names, then resolves the needed symbols in turn and stops
 * at the first one that is missing. That symbol's name goes into the failure text.
 */
#include "http/curlapi.h"

#include <QLibrary>
#include <QStringList>

namespace {

// Casts the resolved symbol to the exact pointer type F of the CurlApi member. On failure it
// writes the symbol's name into missing, so the caller can report which function the library
// lacks.
template <typename F>
bool resolve(QLibrary& lib, const char* name, F& fn, QString& missing) {
    fn = reinterpret_cast<F>(lib.resolve(name));
    if (!fn) missing = QString::fromLatin1(name);
    return fn != nullptr;
}

Result<CurlApi> loadOnce() {
    // The library the program was built against first, then the build of the same interface
    // some systems ship instead.
    struct Candidate {
        const char* name;
        int version;
    };
    // Tried in this order: libcurl with major version 4, then the gnutls build with version 4,
    // then the plain name with no version; the first that loads wins. With only the gnutls build
    // installed, the first attempt fails, its error is kept, and the second attempt succeeds.
    const Candidate candidates[] = {{"curl", 4}, {"curl-gnutls", 4}, {"curl", -1}};
    // Static so the library outlives this function, because the returned pointers are valid only
    // while it stays loaded. PreventUnloadHint keeps it mapped even when this QLibrary object is
    // destroyed at exit.
    static QLibrary lib;
    lib.setLoadHints(QLibrary::PreventUnloadHint);
    QStringList failures;
    bool loaded = false;
    for (const Candidate& c : candidates) {
        // A negative version means no version suffix, so QLibrary picks the platform's plain file
        // name.
        if (c.version >= 0)
            lib.setFileNameAndVersion(QString::fromLatin1(c.name), c.version);
        else
            lib.setFileName(QString::fromLatin1(c.name));
        if (lib.load()) {
            loaded = true;
            break;
        }
        // Each failed attempt's error goes into the message. When all three fail, the text lists
        // three reasons separated by semicolons.
        failures << lib.errorString();
    }
    if (!loaded)
        return Failure{QStringLiteral("Die Bibliothek libcurl konnte nicht geladen werden (%1)")
                           .arg(failures.join(QStringLiteral("; ")))};
    CurlApi a{};
    QString missing;
    // The && chain stops at the first symbol that cannot be resolved, so missing names only that
    // one. Members after it stay null, but the whole table is dropped when all is false.
    const bool all = resolve(lib, "curl_global_init", a.global_init, missing) &&
                     resolve(lib, "curl_easy_init", a.easy_init, missing) &&
                     resolve(lib, "curl_easy_cleanup", a.easy_cleanup, missing) &&
                     resolve(lib, "curl_easy_setopt", a.easy_setopt, missing) &&
                     resolve(lib, "curl_easy_getinfo", a.easy_getinfo, missing) &&
                     resolve(lib, "curl_multi_init", a.multi_init, missing) &&
                     resolve(lib, "curl_multi_cleanup", a.multi_cleanup, missing) &&
                     resolve(lib, "curl_multi_setopt", a.multi_setopt, missing) &&
                     resolve(lib, "curl_multi_assign", a.multi_assign, missing) &&
                     resolve(lib, "curl_multi_add_handle", a.multi_add_handle, missing) &&
                     resolve(lib, "curl_multi_remove_handle", a.multi_remove_handle, missing) &&
                     resolve(lib, "curl_multi_socket_action", a.multi_socket_action, missing) &&
                     resolve(lib, "curl_multi_info_read", a.multi_info_read, missing) &&
                     resolve(lib, "curl_multi_strerror", a.multi_strerror, missing) &&
                     resolve(lib, "curl_slist_append", a.slist_append, missing) &&
                     resolve(lib, "curl_slist_free_all", a.slist_free_all, missing);
    if (!all)
        return Failure{
            QStringLiteral(
                "Die Bibliothek libcurl (%1) ist unvollständig oder zu alt: ihr fehlt %2")
                .arg(lib.fileName(), missing)};
    // Global initialisation runs only after every symbol has resolved and before the table is
    // handed out, so no caller can create a handle before it.
    const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        return Failure{QStringLiteral("Die Bibliothek libcurl ließ sich nicht starten (Fehler %1)")
                           .arg(static_cast<int>(rc))};
    return a;
}

}  // namespace

// Returns a pointer into the static Result, so the table lives for the rest of the program. A
// stored failure is wrapped in a new Failure on each call.
Result<const CurlApi*> LoadCurl() {
    // Everything runs on the user interface thread; the static's own guard covers the rest.
    static const Result<CurlApi> loaded = loadOnce();
    if (!loaded) return Failure{loaded.error()};
    return &*loaded;
}

// Covers the codes the transfer component reports. Every other code falls to the generic transfer
// error text, so callers always get a non-empty string.
QString CurlErrorText(CURLcode rc) {
    switch (rc) {
        case CURLE_UNSUPPORTED_PROTOCOL: return QStringLiteral("Nicht unterstütztes Protokoll");
        case CURLE_URL_MALFORMAT: return QStringLiteral("Ungültige Adresse");
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QStringLiteral("Der Proxy-Server wurde nicht gefunden");
        case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("Der Server wurde nicht gefunden");
        case CURLE_COULDNT_CONNECT: return QStringLiteral("Keine Verbindung zum Server möglich");
        case CURLE_WEIRD_SERVER_REPLY: return QStringLiteral("Unverständliche Antwort des Servers");
        case CURLE_PARTIAL_FILE:
            return QStringLiteral("Die Übertragung brach vor dem Ende der Daten ab");
        case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("Zeitüberschreitung");
        case CURLE_GOT_NOTHING:
            return QStringLiteral("Der Server hat die Verbindung ohne Antwort geschlossen");
        case CURLE_SEND_ERROR: return QStringLiteral("Fehler beim Senden der Anforderung");
        case CURLE_RECV_ERROR:
            return QStringLiteral(
                "Fehler beim Empfangen der Daten; die Übertragung ist unvollständig");
        case CURLE_SSL_CONNECT_ERROR:
            return QStringLiteral("Die sichere Verbindung (TLS) konnte nicht aufgebaut werden");
        case CURLE_PEER_FAILED_VERIFICATION:
            return QStringLiteral("Das Zertifikat des Servers konnte nicht bestätigt werden");
        case CURLE_SSL_CACERT_BADFILE:
            return QStringLiteral("Die Liste der vertrauenswürdigen Zertifikate ist nicht lesbar");
        case CURLE_TOO_MANY_REDIRECTS: return QStringLiteral("Zu viele Weiterleitungen");
        case CURLE_PROXY: return QStringLiteral("Fehler beim Proxy-Server");
        case CURLE_OUT_OF_MEMORY: return QStringLiteral("Nicht genügend Arbeitsspeicher");
        default: return QStringLiteral("Übertragungsfehler");
    }
}
