#pragma once

#include <QDate>
#include <QString>

#include "util/result.h"
#include "util/webaddress.h"

// The naming pattern ("Dateinamen-Muster") for stored pictures: a text with fields in braces,
// "/" (or "\") between subfolders inside the download folder. Fields:
//   {host}    the host of the picture's page (of the picture itself when it has no page)
//   {titel}   the page's title            } without a page, or when empty,
//   {seite}   the last part of its path   } these are {host}
//   {datum}   the day of the download, YYYY-MM-DD
//   {nr}      the picture's place among its page's entries, from 1; {nr:03} with zeros to
//             three digits (any width from 1 to 9)
//   {name}    the name the picture gets without a pattern, without its extension
//   {ext}     that name's extension, without the dot
//   {breite}, {hoehe}  the picture's width and height; empty when unknown
// A pattern without {ext} gets "." and the extension after its file name. Every field and
// every part is cleaned (CleanNameComponent) and fitted to the file system's limits; a
// folder part that comes out empty becomes "_", a file name that comes out empty or as only
// the extension becomes the picture's own name. Nothing of a field can make a folder or
// leave the download folder.

// What is known about the picture at the moment it is named.
struct NamePatternFields {
    WebAddress pageAddress;     // the page the picture was found on; empty for an entry read
                                // from the list file
    WebAddress pictureAddress;  // the picture's own address
    QString pageTitle;
    QDate date;
    int number = 1;  // place among its page's entries, from 1
    QString name;    // today's name, with its extension
    int width = 0;   // 0: unknown
    int height = 0;
};

// Where a picture goes by the pattern, relative to the download folder.
struct NamePatternPath {
    QString folder;  // subfolders, parts joined by "/", no "/" at either end; empty: none
    QString name;    // the file name
    // folder + "/" + name, or only name.
    QString relativePath() const;
};

// Expands the pattern for one picture. Fails only for a pattern that is not usable
// (CheckNamePattern says why) and for the empty pattern, which stands for the program's own
// naming and is not expanded.
Result<NamePatternPath> ExpandNamePattern(const QString& pattern, const NamePatternFields& fields);

// True when the pattern names pictures by their size ({breite} or {hoehe}): their first bytes
// must then be read for it.
bool NamePatternUsesPictureSize(const QString& pattern);

// For the options window and the command-line tool: a German warning when the pattern is not
// usable (unknown field, open brace, no file name, a ".." part, too many subfolders, ...).
// The empty pattern is fine: it stands for the program's own naming.
Result<void> CheckNamePattern(const QString& pattern);

// For the options window: the relative path the entry would be stored under
// ("beispiel.org/Urlaub/007-bild.jpg"), or the warning.
QString NamePatternExample(const QString& pattern, const NamePatternFields& fields);

// The host of an address (lower case, without port and login); empty when there is none.
// Also for addresses without a scheme ("example.org/a/b.jpg").
QString HostOfAddress(const WebAddress& address);
// The last non-empty part of an address's path, percent escapes decoded; empty when none.
QString LastPathSegmentOfAddress(const WebAddress& address);
