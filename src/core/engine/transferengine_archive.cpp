// The transfer engine's part of the archive of stored pictures ("Bereits geladene Bilder
// überspringen"): pictures it knows are skipped, by address before any request and by content
// once their bytes are in; each stored picture is recorded right after its file.
#include <QDateTime>
#include <QPointer>

#include "downloads/picturearchive.h"
#include "session/session.h"
#include "engine/parallelbatch.h"
#include "engine/transferengine.h"

namespace {

// The skip text is "übersprungen: " followed by the archive's own description of the matching
// entry and of why it matched.
QString skipReason(const ArchiveEntry& entry, ArchiveSkip why) {
    return QStringLiteral("übersprungen: ") + ArchiveSkipText(entry, why);
}

}  // namespace

// An empty path turns the archive off. The path already open is kept without reopening. A new
// archive replaces the old one only once it opens; a failed open leaves no archive at all, even if
// one was open before, and the error is both logged and returned.
Result<void> TransferEngine::setArchivePath(const QString& path) {
    if (path.isEmpty()) {
        m_archive.reset();
        return {};
    }
    if (m_archive && m_archive->path() == path) return {};
    auto archive = std::make_unique<PictureArchive>();
    if (const Result<void> opened = archive->open(path); !opened) {
        m_archive.reset();
        if (m_session)
            m_session->log().add(opened.error() +
                                 QStringLiteral(" Die Bilder werden ohne Archiv geladen."));
        return opened;
    }
    // Entries the archive set aside while opening are reported before it takes over.
    if (!archive->keptAside().isEmpty() && m_session)
        m_session->log().add(ArchiveKeptAsideText(path, archive->keptAside()));
    m_archive = std::move(archive);
    return {};
}

// An empty result means fetch: there is no archive, or the address is unknown.
QString TransferEngine::archivedAddressReason(const WebAddress& address) {
    if (!m_archive) return QString();
    const auto known = m_archive->findByAddress(address);
    return known ? skipReason(*known, ArchiveSkip::SameAddress) : QString();
}

QString TransferEngine::archivedContentReason(const QByteArray& digest) {
    if (!m_archive) return QString();
    const auto known = m_archive->findByHash(digest);
    return known ? skipReason(*known, ArchiveSkip::SameContent) : QString();
}

// Counts the skip as done in an active batch, so progress stays right, then passes the row to
// skipPicture.
bool TransferEngine::skipArchivedEntry(int row) {
    if (!m_archive || !m_session) return false;
    const UrlListe& urls = m_session->urls();
    const WebAddress address = urls.addressAt(row);
    const QString reason = archivedAddressReason(address);
    if (reason.isEmpty()) return false;
    if (m_batch.active) ++m_batch.done;
    skipPicture(address, urls.idAt(row), reason);
    return true;
}

bool TransferEngine::skipArchivedHead() {
    QPointer<TransferEngine> self(this);
    // firstRowToFetch is asked again after each skip, since the skip changes which row comes
    // first.
    for (int row = firstRowToFetch(); row >= 0 && skipArchivedEntry(row); row = firstRowToFetch()) {
        // Whoever heard of the skip may have closed the program or started a transfer.
        if (!self || !m_session || m_closing || StillExecuting()) return false;
    }
    return self && m_session;
}

// Returns the first row from row on whose entry is neither taken by the batch nor unwanted nor
// archived, the list's count when there is none, and -1 when the engine or session went away.
int TransferEngine::nextRowToStart(int row) {
    QPointer<TransferEngine> self(this);
    for (; row < m_session->urls().count(); ++row) {
        const UrlListe::Id id = m_session->urls().idAt(row);
        bool taken = false;
        for (const auto& [request, item] : m_batchItems) taken = taken || item->job.entry == id;
        if (taken || !fetchesEntry(id)) continue;
        if (!skipArchivedEntry(row)) return row;
        if (!self || !m_session) return -1;
        --row;  // the next entry moved up into this row
    }
    return row;
}

bool TransferEngine::skipArchivedContent(PictureCheck& check) {
    if (!m_archive) return false;
    const QString reason = archivedContentReason(check.digest());
    if (reason.isEmpty()) return false;
    check.setSkipReason(reason);
    return true;
}

void TransferEngine::recordInArchive(const WebAddress& address, const QByteArray& digest,
                                     const QString& path) {
    // A failed record is only logged; the file stays and the transfer goes on. The time is stored
    // in UTC.
    if (!m_archive || !m_session) return;
    const Result<void> recorded = m_archive->record(address, digest, path,
                                                    QDateTime::currentDateTimeUtc());
    if (!recorded)
        m_session->log().add(QStringLiteral("Das Archiv vermerkt ") + address.masked() +
                             QStringLiteral(" nicht: ") + recorded.error());
}
