#pragma once

#include <curl/curl.h>

#include <QString>

#include "util/result.h"

// libcurl, loaded when the first transfer needs it rather than when the program starts:
// libcurl brings some two dozen libraries of its own (TLS, Kerberos, LDAP, ...), and loading
// them all before the first window appears made up a good part of the start-up time.
//
// The functions the transfer component uses, with libcurl's own signatures.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_assign) multi_assign;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads libcurl (once; curl_global_init included) and returns its functions, or the German
// reason when the library or one of its functions is missing.
Result<const CurlApi*> LoadCurl();

// A German text for a libcurl failure ("Zeitüberschreitung", ...; "Übertragungsfehler" for
// those without one of their own).
QString CurlErrorText(CURLcode rc);
