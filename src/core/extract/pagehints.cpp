/*
 * Scans a page's tags once to gather PageHintFacts, then turns those facts and the engine's state
 * into the status line's hint. ReadPageHintFacts counts scripts, notes lazy-load and srcset
 * attributes, counts img src and a href references with a picture extension, and marks a body that
 * holds only quiet tags. PageHint speaks only when the page added nothing or only pictures below
 * the skip minimum, and only suggests options that are still off.
 */
#include "extract/pagehints.h"

#include <QStringList>

#include "extract/extractor.h"
#include "extract/htmlattributes.h"
#include "extract/tagwalk.h"
#include "util/asciibytes.h"

using Ascii::equalsNoCase;
using Ascii::isSpace;

namespace {

// A page with this many scripts builds what it shows with them.
constexpr int kManyScripts = 5;

// The tag's name (up to a blank, "/" or the end) and where its attributes begin.
QByteArrayView tagName(QByteArrayView inner, qsizetype& attributes) {
    // End tags keep their "/" in the name ("/script"), which is how kQuiet lists them.
    qsizetype e = 0;
    while (e < inner.size() && !isSpace(inner[e]) && inner[e] != '/') ++e;
    if (e == 0 && !inner.isEmpty() && inner[0] == '/') {  // an end tag
        e = 1;
        while (e < inner.size() && !isSpace(inner[e])) ++e;
    }
    attributes = e;
    return inner.first(e);
}

// The leading digits of a declared size ("120", "120px"); -1 without any.
int declaredSize(QByteArrayView value) {
    qsizetype i = 0;
    while (i < value.size() && isSpace(value[i])) ++i;
    // Example: "120px" gives 1, 12, 120 and stops at "p"; the cap at 1000000 keeps long digit runs
    // from overflowing.
    int n = -1;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        n = qMin(1000000, qMax(0, n) * 10 + (value[i] - '0'));
    return n;
}

bool isLazyAttribute(QByteArrayView name, QByteArrayView value) {
    // loading counts only with the value lazy; the 9-letter prefix covers every data-lazy... name.
    if (equalsNoCase(name, "loading")) return equalsNoCase(value, "lazy");
    return equalsNoCase(name, "data-src") || equalsNoCase(name, "data-srcset") ||
           equalsNoCase(name, "data-original") ||
           (name.size() >= 9 && equalsNoCase(name.first(9), "data-lazy"));
}

// Elements that show nothing by themselves in a body.
bool showsNothing(QByteArrayView name) {
    static constexpr QByteArrayView kQuiet[] = {
        "script", "/script", "noscript", "/noscript", "div",   "/div",     "link",
        "style",  "/style",  "meta",     "/body",     "/html", "template", "/template"};
    for (const QByteArrayView q : kQuiet)
        if (equalsNoCase(name, q)) return true;
    return name.startsWith('!');  // a comment
}

}  // namespace

PageHintFacts ReadPageHintFacts(QByteArrayView html, int minWidth, int minHeight) {
    PageHintFacts f;
    bool inBody = false;
    bool bodyShows = false;
    const auto onTag = [&](qsizetype, QByteArrayView inner) {
        qsizetype at = 0;
        const QByteArrayView name = tagName(inner, at);
        // An end tag is named "/script", so only start tags are counted.
        if (equalsNoCase(name, "script")) ++f.scripts;
        if (equalsNoCase(name, "noscript")) f.noscript = true;
        // body returns before its attributes are read; tags before it never set bodyShows.
        if (equalsNoCase(name, "body")) {
            inBody = true;
            return;
        }
        if (inBody && !showsNothing(name)) bodyShows = true;
        const bool img = equalsNoCase(name, "img");
        const bool link = equalsNoCase(name, "a");
        QByteArrayView reference;
        int width = -1, height = -1;
        ScanHtmlAttributes(inner, at, [&](QByteArrayView attr, QByteArrayView value) {
            if (isLazyAttribute(attr, value)) f.lazy = true;
            if (equalsNoCase(attr, "srcset")) f.srcset = true;
            // The first src or href wins; later duplicates are ignored.
            if (img && reference.isEmpty() && equalsNoCase(attr, "src")) reference = value;
            if (link && reference.isEmpty() && equalsNoCase(attr, "href")) reference = value;
            if (img && width < 0 && equalsNoCase(attr, "width")) width = declaredSize(value);
            if (img && height < 0 && equalsNoCase(attr, "height")) height = declaredSize(value);
            return true;
        });
        reference = reference.trimmed();
        if (reference.isEmpty() || (link && !HasPictureExtension(reference))) return;
        if (img && !HasPictureExtension(reference)) return;
        ++f.references;
        // An undeclared size stays -1 and is never small; with a minimum of 0 nothing is small.
        if (img && ((width >= 0 && width < minWidth) || (height >= 0 && height < minHeight)))
            ++f.smallReferences;
    };
    ForEachHtmlTag(html, onTag, [](qsizetype) { return true; });
    // A page without a body tag never counts as an empty body.
    f.emptyBody = inBody && !bodyShows;
    return f;
}

QString PageHint(const PageHintFacts& facts, const PageHintContext& context) {
    const bool none = context.newEntries == 0 && facts.references == 0;
    // Example: 3 references, all small, 2 new entries and skipSmall on give onlySmall; with 4 new
    // entries there is no hint.
    const bool onlySmall = !none && context.skipSmall && facts.references > 0 &&
                           facts.smallReferences == facts.references &&
                           context.newEntries <= facts.references;
    if (!none && !onlySmall) return QString();
    QStringList tips;
    if (!context.thoroughSearch && (facts.lazy || facts.srcset))
        tips << QStringLiteral(
            "die Seite lädt ihre Bilder nachträglich (Lazy-Load, srcset): "
            "„Gründliche Bildersuche (srcset, Lazy-Load, CSS)“ in den "
            "Optionen einschalten");
    // Five or more scripts suffice; fewer need an empty body or a noscript element as well.
    const bool scripted = facts.scripts >= kManyScripts ||
                          (facts.scripts > 0 && (facts.emptyBody || facts.noscript));
    if (!context.javaScript && scripted)
        tips << QStringLiteral(
            "die Seite baut ihren Inhalt mit JavaScript auf: „Seiten mit "
            "JavaScript darstellen“ in den Optionen einschalten");
    // With no option left to suggest there is no hint, even when no pictures were found.
    if (tips.isEmpty()) return QString();
    return (none ? QStringLiteral("Keine Bilder gefunden – ")
                 : QStringLiteral("Nur Bilder unter der Mindestgröße gefunden – ")) +
           tips.join(QStringLiteral("; ")) + QLatin1Char('.');
}
