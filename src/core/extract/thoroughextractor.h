#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

#include "util/webaddress.h"

struct PictureLinkTarget;

// The thorough picture search, an optional second way to read a page (off by default): it
// reads the page as an HTML tokenizer does and takes, besides img src and a href, srcset,
// <picture> sources, lazy-loading attributes (data-src, ...), CSS url(), background,
// video poster, og:image/twitter:image and link rel=image_src. One entry per img or picture:
// its largest candidate. Addresses are resolved as a browser resolves them (the page's
// address after redirects, or its base host and folder when that is not known; the first
// <base href>; extract/pictureaddress.h); the page's character set comes from its
// Content-Type and the page itself.
//
// Same frame as ExtractPictureLinks: the first log line, the drop target disabled, the two
// status texts; yield runs every 32 tokens and the scan stops when the list goes away.
// At the end the log shows how many pictures each source gave. Returns the Referer policy the
// page set for itself (its last <meta name="referrer">; the default without one), which holds
// for pictures its scripts ask for too.
ReferrerPolicy ExtractPictureLinksThorough(const PictureLinkTarget& target, QByteArrayView html,
                                           const std::function<void()>& yield = {});
