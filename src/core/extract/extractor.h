#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

#include "util/pagecontext.h"

class ActivityLog;
class Session;
class StatusLine;
class UrlListe;

// What the link extractor works on: the page (its context: base, address after redirects,
// Content-Type, search), the download list it appends to, the log and the status line it
// writes, and the drop target's switch. A session holds all but the page (see the overload
// below).
struct PictureLinkTarget {
    PageContext page;
    UrlListe& list;
    ActivityLog& log;
    StatusLine& status;
    std::function<void(bool enabled)> setDropTargetEnabled;  // may be empty (no drop target)
};

// Whether a reference ends in a picture's extension (.gif, .png, .jpg, .jpeg, .jpe; any case),
// as the link extractor takes an a tag's href.
bool HasPictureExtension(QByteArrayView ref);

// Finds the picture references of a page (src of img tags, href of a tags that ends in
// .gif, .png, .jpg, .jpeg or .jpe), makes each fetchable against the page's base host and
// folder,
// and appends the new ones to the list, each with the Referer policy its element asks for
// (referrerpolicy="...") or else the page (its <meta name="referrer"> before it, read as the
// thorough search reads it; see UrlListe::policyAt). The drop target is disabled while it runs.
// yield, when given, runs every 32 pieces of the page (the windows let pending events run there);
// if the list is destroyed meanwhile (its owner went away), the scan stops at once and
// touches nothing of the target any more.
void ExtractPictureLinks(const PictureLinkTarget& target, QByteArrayView html,
                         const std::function<void()>& yield = {});
// The same on the session's list, log, status line and drop target for the page; with the
// page's search thorough, the thorough search reads the page instead. Returns the Referer
// policy the page set for itself (the thorough search reads it; the default otherwise).
ReferrerPolicy ExtractPictureLinks(Session& session, const PageContext& page, QByteArrayView html,
                                   const std::function<void()>& yield = {});
