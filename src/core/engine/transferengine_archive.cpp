// The transfer engine's part of the archive of stored pictures ("Bereits geladene Bilder
// überspringen"): pictures it knows are skipped, by address before any request and by content
// once their bytes are in; each stored picture is recorded right after its file.
#include <QDateTime>
#include <QPointer>

#include "downloads/picturearchive.h"
#include "session/session.h"
#include "util/pageaddress.h"
#include "engine/parallelbatch.h"
#include "engine/transferengine.h"

namespace {

// The archive keeps the address as it is requested: with its scheme, without a login.
QString archiveKey(const QString& address) {
    const WebAddress parsed(address);
    return parsed.url().isValid() ? parsed.url().toString(QUrl::FullyEncoded)
                                  : parsed.withoutLogin();
}

QString skipReason(const ArchiveEntry& entry, ArchiveSkip why) {
    return QStringLiteral("übersprungen: ") + ArchiveSkipText(entry, why);
}

}  // namespace

bool TransferEngine::setArchivePath(const QString& path, QString* error) {
    if (path.isEmpty()) {
        m_archive.reset();
        return true;
    }
    if (m_archive && m_archive->path() == path) return true;
    auto archive = std::make_unique<PictureArchive>();
    if (!archive->open(path)) {
        m_archive.reset();
        if (error) *error = archive->error();
        if (m_session)
            m_session->log().add(archive->error() +
                                 QStringLiteral(" Die Bilder werden ohne Archiv geladen."));
        return false;
    }
    if (!archive->keptAside().isEmpty() && m_session)
        m_session->log().add(ArchiveKeptAsideText(path, archive->keptAside()));
    m_archive = std::move(archive);
    return true;
}

QString TransferEngine::archivedAddressReason(const QString& address) {
    if (!m_archive) return QString();
    const auto known = m_archive->findByAddress(archiveKey(address));
    return known ? skipReason(*known, ArchiveSkip::SameAddress) : QString();
}

QString TransferEngine::archivedContentReason(const QByteArray& digest) {
    if (!m_archive) return QString();
    const auto known = m_archive->findByHash(digest);
    return known ? skipReason(*known, ArchiveSkip::SameContent) : QString();
}

bool TransferEngine::skipArchivedEntry(int row) {
    if (!m_archive || !m_session) return false;
    const UrlListe& urls = m_session->urls();
    const QString address = urls.at(row);
    const QString reason = archivedAddressReason(address);
    if (reason.isEmpty()) return false;
    if (m_batch.active) ++m_batch.done;
    skipPicture(address, urls.idAt(row), reason);
    return true;
}

bool TransferEngine::skipArchivedHead() {
    QPointer<TransferEngine> self(this);
    while (m_session && !m_session->urls().isEmpty() && skipArchivedEntry(0)) {
        // Whoever heard of the skip may have closed the program or started a transfer.
        if (!self || !m_session || m_closing || StillExecuting()) return false;
    }
    return self && m_session;
}

int TransferEngine::nextRowToStart(int row) {
    QPointer<TransferEngine> self(this);
    for (; row < m_session->urls().count(); ++row) {
        const UrlListe::Id id = m_session->urls().idAt(row);
        bool taken = false;
        for (const auto& [request, item] : m_batchItems) taken = taken || item->job.entry == id;
        if (taken) continue;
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

void TransferEngine::recordInArchive(const QString& address, const QByteArray& digest,
                                     const QString& path) {
    if (!m_archive || !m_session) return;
    if (!m_archive->record({archiveKey(address), digest, path, QDateTime::currentDateTimeUtc()}))
        m_session->log().add(QStringLiteral("Das Archiv vermerkt ") + MaskLogin(address) +
                             QStringLiteral(" nicht: ") + m_archive->error());
}
