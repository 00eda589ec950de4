#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

// How the thorough search makes a picture reference into a list entry: resolved as a browser
// resolves it against the page's address and its <base href>, fragments dropped, queries
// kept, the scheme's default port dropped; http entries stored without "http://", https ones
// with their scheme. The rules live here and nowhere else.

// The page's address as the thorough search sees it: the address after redirects when the
// transfer gave one, else "http://" (unless host carries "https://"), host and folder.
QUrl ThoroughDocumentUrl(const QString& finalUrl, const QString& pageHost,
                         const QString& pageFolder);

// True for a reference that can never be a picture to fetch: empty, or a data: or
// javascript: address (blanks and control characters before it ignored).
bool IsSkippedPictureAddress(QStringView url);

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
