#pragma once

#include <QByteArrayView>
#include <QString>

// What a page held that tells why it gave no pictures, read from its HTML as it came.
struct PageHintFacts {
    int references = 0;       // img src and a href to a picture, as the link extractor takes them
    int smallReferences = 0;  // img among them whose declared width or height is below the minimum
    int scripts = 0;          // <script> elements
    bool emptyBody = false;   // a body with nothing but scripts and empty containers
    bool noscript = false;    // a <noscript> element (a page that needs JavaScript says so there)
    bool lazy = false;        // data-src, data-srcset, data-lazy..., data-original, loading=lazy
    bool srcset = false;      // srcset on img or source
};

// Reads the facts; minWidth x minHeight is the skip minimum (0 x 0: none, nothing is small).
// Only what the markup declares is known here: an img's width and height attributes.
PageHintFacts ReadPageHintFacts(QByteArrayView html, int minWidth = 0, int minHeight = 0);

// What the engine knew when the page ended.
struct PageHintContext {
    int newEntries = 0;           // entries the page added to the download list
    bool thoroughSearch = false;  // "Gründliche Bildersuche" was on
    bool javaScript = false;      // "Seiten mit JavaScript darstellen" was on
    bool skipSmall = false;       // pictures below the minimum are skipped
};

// The status line's hint after a page that gave no picture, or only pictures the skip
// minimum drops: what to switch on, as fits what the page held ("Keine Bilder gefunden – die
// Seite lädt ihre Bilder nachträglich: ..."). Empty when the page gave pictures, or when
// nothing it held points to an option that is still off.
QString PageHint(const PageHintFacts& facts, const PageHintContext& context);
