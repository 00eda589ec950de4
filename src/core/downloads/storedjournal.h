#pragma once

#include <QString>
#include <QStringList>

#include "util/result.h"

// The journal of stored entries, beside the list file ("LINKS.CSV.journal"): the list file is
// written about a second after the list changed, so after a kill it may still hold entries
// whose pictures were stored in that second. Right before a listed picture's file gets its
// name, a line goes to the journal: the entry's address, the folder the picture is named in,
// and its file's identity (device, inode, size; a name given to a file keeps them). The
// journal is read when the list file is loaded: an entry leaves the list once for each line
// whose file is in its folder under any name that is not a temporary file's, so a picture
// killed before its name was given is fetched again and one named after its line is not.
// Every write of the list file ends the journal (the list holds no stored entry then).
//
// One line per picture ("DEVICE INODE SIZE FOLDER ADDRESS", folder and address percent-
// encoded UTF-8, LF), appended with one write of its own; a line cut off by a kill is left
// out when reading.

// What identifies a picture's file across a new name.
struct StoredFileId {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1;
    bool valid() const { return size >= 0; }
};

// The journal that belongs to the list file at listPath.
QString StoredJournalPath(const QString& listPath);

// Appends the line of a picture about to be named in folder, or says (in German) why the
// journal could not take it.
Result<void> AppendToStoredJournal(const QString& journalPath, const QString& address,
                                   const QString& folder, const StoredFileId& file);

// The addresses of the journal's lines whose files are in their folders, in the journal's
// order (an address twice for two pictures). Empty when there is no journal.
QStringList StoredAddressesInJournal(const QString& journalPath);

// Removes the journal; true when none is left.
bool RemoveStoredJournal(const QString& journalPath);
