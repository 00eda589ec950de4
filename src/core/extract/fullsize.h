#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "util/pagecontext.h"

// What a page's markup says about the full-size picture behind each picture it shows, and
// where a gallery of several pages goes on. Addresses come as list entries, made as the
// thorough search makes them (extract/pictureaddress.h: http without "http://", https with
// it). Nothing here fetches anything: the engine asks for what the markup leaves open.

// One picture the page shows (an img, or an input of type image).
struct ShownPicture {
    // The entries the picture may be listed as: its src, its srcset's candidates and its
    // lazy-loading attributes.
    QStringList thumbs;
    // A full size the markup names, to take without a request: a link around the picture
    // whose target ends in a picture extension, a zoom or lightbox attribute of the picture
    // or its link, the largest srcset candidate when it is wider than the others. Empty: none.
    QString full;
    // The target of the link around the picture when it names no picture by its extension
    // and stays on the page's site (same host, "www." aside): its answer may be the picture
    // (by its type) or the picture's own page. Empty: none.
    QString link;
    // The size the markup declares (width and height attributes), -1 when not given.
    int width = -1;
    int height = -1;
};

// What one reading of a page gives.
struct ShownPictures {
    QList<ShownPicture> pictures;
    // Where the gallery may go on, best first: a rel="next" link, a link whose text or label
    // says "next" ("weiter", "nächste", "next", "›", "»"), a link to the following number
    // (?page=N, /page/N/). As entries; the engine decides which it follows.
    QStringList nextPages;
    // The picture the page names as its own (og:image, link rel=image_src): on the page of a
    // gallery or a list this is the site's picture (a logo), never one of its full sizes.
    QString ownPicture;
};
// yield, when given, runs every 32 tokens of the page (the windows let pending events run
// there); when it says false, the reading stops and gives what it has.
ShownPictures ScanShownPictures(QByteArrayView html, const PageContext& page,
                                const std::function<bool()>& yield = {});

// The main picture of a page that shows one picture (an attachment page, a wiki's file page,
// an image host's page, a booru post), as the page says it: a picture link marked as the
// original or the high resolution, its og:image / twitter:image, its link rel=image_src, an
// img marked as the page's picture (id or class "image", "main-image", ...); else the largest
// img by its declared size. A page that is only a gate ("continue to the picture": a form
// and no picture of its own) names the form to submit instead.
struct MainPicture {
    QString picture;  // the entry; empty: none found
    enum class By { None, Original, Meta, Marked, Size } by = By::None;
    // The gate's form: where it goes (an address), its fields ("a=1&b=2") and whether it is
    // sent with POST (else GET, the fields as the query). Empty action: no gate.
    QString gateAction;
    QByteArray gateFields;
    bool gatePost = false;
};
MainPicture FindMainPicture(QByteArrayView html, const PageContext& page);

// The addresses the full size of a picture with a thumbnail's name may have (WordPress
// "name-150x150.jpg" and "name-scaled.jpg", MediaWiki "/thumb/a/ab/Name.jpg/220px-Name.jpg",
// "/s320/" and "=w400-h300" sizes of photo hosts), as entries, best first; none for other
// names. Only guesses: each must answer with a picture before it counts.
QStringList FullSizeNameGuesses(const QString& entry);

// True when both entries are on the same site: the same host, a leading "www." aside.
bool SameSite(const QString& entryA, const QString& entryB);
