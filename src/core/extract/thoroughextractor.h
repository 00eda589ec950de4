#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>
#include <functional>

struct PictureLinkTarget;

// The thorough picture search, an optional second way to read a page (off by default): it
// reads the page as an HTML tokenizer does and takes, besides img src and a href, srcset,
// <picture> sources, lazy-loading attributes (data-src, ...), CSS url(), background,
// video poster, og:image/twitter:image and link rel=image_src. One entry per img or picture:
// its largest candidate. Addresses are resolved as a browser resolves them (the page's
// address after redirects, the first <base href>), fragments dropped, queries kept; http
// entries are stored without "http://", https ones keep their scheme.
//
// Same frame as ExtractPictureLinks: the first log line, the drop target disabled, the two
// status texts; yield runs every 32 tokens and the scan stops when the list goes away.
// At the end the log shows how many pictures each source gave.
struct ThoroughPageInfo {
    QString pageUrl;         // the page's address after redirects (empty: host and folder)
    QByteArray contentType;  // the response's Content-Type (for the page's character set)
};
void ExtractPictureLinksThorough(const PictureLinkTarget& target, const ThoroughPageInfo& page,
                                 QByteArrayView html, const std::function<void()>& yield = {});

// Resolves picture references against a page's address and its <base href>.
class PictureAddressResolver {
public:
    explicit PictureAddressResolver(const QUrl& document);
    // The first <base href> of the page; later ones are ignored.
    void setBase(const QString& href);
    // The list entry for a reference, or the empty text when it is no http(s) address (a
    // data: or javascript: one, an empty one) or, with needExtension, when its path ends in
    // no picture extension.
    QString entryFor(const QString& reference, bool needExtension) const;

    // The common references (plain relative paths and http(s) addresses of safe characters,
    // without dot segments) are joined as text, the same result as the URL rules give them;
    // off, every reference goes through the URL rules (to compare the two).
    void setShortcuts(bool on) { m_shortcuts = on; }

private:
    void prepareShortcut();
    bool shortcut(const QString& reference, bool needExtension, QString& entry) const;

    QUrl m_base;
    bool m_baseSet = false;
    bool m_shortcuts = true;
    bool m_baseSimple = false;  // the base is made of safe characters
    QString m_origin;           // the entry's beginning: "host", "host:8080", "https://host"
    QString m_folder;           // the base's path up to its last "/"
};

// The page's address as the thorough search sees it: the address after redirects when the
// transfer gave one, else "http://" (unless host carries "https://"), host and folder.
QUrl ThoroughDocumentUrl(const QString& finalUrl, const QString& pageHost,
                         const QString& pageFolder);
