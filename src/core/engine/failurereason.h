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
