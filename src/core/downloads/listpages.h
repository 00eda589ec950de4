#pragma once

#include <QString>

class UrlListe;

// The pages of the download list's entries, kept beside the list file so that a list read
// back at start still knows, for each entry found on a page, that page's address (without a
// login), its title, the entry's place there and its Referer policy: the naming pattern's
// {seite}, {titel} and {nr} and a picture's Referer come out as before the restart.
//
// One line for each entry with a page, UTF-8, fields separated by tabs:
//   entry text, place, Referer policy (a number), 1 when the page came from outside the own
//   network, page address, page title
// after a first line "krallix-seiten 1". An entry is found again by its text; a file that is
// missing, of another kind or damaged gives back nothing, and the entries stay without page.

// Where the pages of the list file at listPath are kept ("LINKS-SEITEN.TXT" beside
// "LINKS.CSV").
QString ListPagesPath(const QString& listPath);
// Replaces the file with the pages of the list's entries, atomically; removes it when no
// entry has a page. False when it could not be written (the list file is whole all the same).
bool SaveListPages(const QString& listPath, const UrlListe& list);
// Gives the entries from firstRow on their pages back, as far as the file knows them.
void RestoreListPages(const QString& listPath, UrlListe& list, int firstRow);
