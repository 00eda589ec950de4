#pragma once

#include <QString>

#include "http/inet.h"

// What a failed request asked for: the words its sentence uses.
enum class FailedItem { Page, Picture, Address };

// The one German sentence for a failed request, as the boxes, the log, the status line and
// krallix-cli show it: what happened and what to try, the HTTP status in brackets where it
// helps ("Das Bild gibt es dort nicht (mehr) (404)."). Never libcurl's English text; a
// request refused as leading into the own network keeps the skip reason
// ("übersprungen: Adresse im eigenen Netz").
QString FailureReason(const InetFailure& failure, FailedItem item);
inline QString FailureReason(const Inet& inet, FailedItem item) {
    return FailureReason(inet.LastFailure(), item);
}

// Where a failure comes from, for whoever sorts failures (krallix-cli's exit status).
enum class FailureCause {
    Answer,   // the server answered, but not with what was asked for (an HTTP error status,
              // no page or picture, too many redirects, too large, an address not fetchable)
    Network,  // no answer: no connection, a name not found, a time-out, a connection broken
              // off, the secure connection failed, the proxy refused or wants its login
    Storage,  // the disk refused the file
};
FailureCause CauseOf(const InetFailure& failure);
