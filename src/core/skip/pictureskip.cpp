/*
 * Applies the skip options to one picture transfer and finds stored copies in a download folder.
 * CheckedSink passes each body piece to a PictureCheck, which counts and optionally hashes every
 * byte. The check buffers the head only until ReadPictureFacts yields a size, so a too small
 * picture can be stopped early. At the end, SkipCompletePicture settles the size test through
 * finish() and then asks a DuplicateIndex for a file with the same size and digest.
 * NoteStoredPicture adds each stored picture, so later pictures of the batch find it.
 */
#include "skip/pictureskip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "downloads/picturearchive.h"

namespace {

// The archive of stored pictures compares the same digests.
constexpr auto kDigest = PictureArchive::kHashAlgorithm;

// Builds the reason from the read dimensions: width 1 and height 1 give "übersprungen: 1×1 Pixel".
QString sizeText(const PictureFacts& facts) {
    return QStringLiteral("übersprungen: %1\u00D7%2 Pixel").arg(facts.width).arg(facts.height);
}

}  // namespace

// Size counts as decided from the start only when neither the small option nor readFacts wants the
// facts, so take() never buffers then. The duplicate option forces hashing because find() compares
// digests.
PictureCheck::PictureCheck(const SkipSettings& settings, bool readFacts, bool hashContent)
    : m_settings(settings),
      m_hashContent(hashContent || settings.duplicates),
      m_sizeDecided(!settings.small && !readFacts),
      m_hash(kDigest) {}

// A size, or a complete body without one, ends reading and drops the head. Either side below its
// minimum skips the picture: with minimums 100×100, a 300×50 picture is skipped. Facts that are
// neither sized nor complete leave the check undecided, so the next piece reads again.
bool PictureCheck::judge(const PictureFacts& facts) {
    m_facts = facts;
    if (facts.sizeKnown()) {
        m_sizeDecided = true;
        m_head = QByteArray();
        if (m_settings.small &&
            (facts.width < m_settings.minWidth || facts.height < m_settings.minHeight)) {
            m_reason = sizeText(facts);
            return false;
        }
    } else if (facts.complete) {
        m_sizeDecided = true;  // no size to be read: the picture is stored
        m_head = QByteArray();
    }
    return true;
}

// Size and hash take every piece before the early return, so size() and digest() cover the whole
// body even after the size is decided.
bool PictureCheck::take(QByteArrayView piece) {
    m_size += piece.size();
    if (m_hashContent) m_hash.addData(piece);
    if (m_sizeDecided) return true;
    // Keeps at most kPictureFactsHeadLimit bytes: with 4 bytes of room left, a 10-byte piece adds
    // only its first 4, and later pieces add none.
    m_head.append(piece.first(qMin(piece.size(), kPictureFactsHeadLimit - m_head.size())));
    return judge(ReadPictureFacts(m_head));
}

// The last reading tells ReadPictureFacts that the head is the whole picture when every byte taken
// was buffered.
bool PictureCheck::finish() {
    if (m_sizeDecided || skipped()) return !skipped();
    return judge(ReadPictureFacts(m_head, m_head.size() == m_size));
}

void DuplicateIndex::clear() {
    m_folder.clear();
    m_listed = false;
    m_bySize.clear();
    m_digests.clear();
}

// Absolute paths let the same folder, written differently, be listed once; another folder replaces
// the whole index.
void DuplicateIndex::list(const QString& folderPath) {
    const QString folder = QDir(folderPath).absolutePath();
    if (m_listed && folder == m_folder) return;
    clear();
    m_folder = folder;
    m_listed = true;
    // Names and sizes only, of the whole tree (a naming pattern stores into subfolders);
    // hidden files are the temporary files of pictures in transfer.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile()) m_bySize.insert(info.size(), info.absoluteFilePath());
    }
}

// A candidate's digest is computed once and cached. The size is checked again before hashing and
// before returning, so a file changed since the listing is not taken. Unreadable files are passed
// over and not cached.
QString DuplicateIndex::find(const QString& folder, qint64 size, const QByteArray& digest) {
    list(folder);
    const QList<QString> candidates = m_bySize.values(size);
    for (const QString& path : candidates) {
        auto it = m_digests.find(path);
        if (it == m_digests.end()) {
            QFile f(path);
            QCryptographicHash hash(kDigest);
            if (!f.open(QIODevice::ReadOnly) || f.size() != size || !hash.addData(&f)) continue;
            it = m_digests.insert(path, hash.result());
        }
        if (*it == digest && QFileInfo(path).size() == size) return path;
    }
    return QString();
}

void DuplicateIndex::add(const QString& folder, const QString& path, qint64 size,
                         const QByteArray& digest) {
    list(folder);
    const QString absolute = QFileInfo(path).absoluteFilePath();
    m_bySize.remove(size, absolute);  // listed already when the tree was listed after it
    m_bySize.insert(size, absolute);
    m_digests.insert(absolute, digest);
}

// The check runs before the sink, so a too small picture ends the transfer with its reason as the
// failure, and the sink never gets that piece.
Inet::BodySink CheckedSink(std::shared_ptr<PictureCheck> check, Inet::BodySink sink) {
    if (!check) return sink;
    return [check = std::move(check), sink = std::move(sink)](QByteArrayView piece) {
        if (!check->take(piece)) return Result<void>(Failure{check->skipReason()});
        return sink(piece);
    };
}

std::shared_ptr<PictureCheck> NewPictureCheck(const SkipSettings& settings, bool readFacts,
                                              bool hashContent) {
    return settings.any() || readFacts || hashContent
               ? std::make_shared<PictureCheck>(settings, readFacts, hashContent)
               : nullptr;
}

// The size test at the end comes first. Only pictures that pass it, with the duplicate option on,
// are compared with the folder. The path of the file found becomes the reason.
bool SkipCompletePicture(PictureCheck& check, DuplicateIndex& index, const QString& folder) {
    if (!check.finish()) return true;
    if (!check.checksDuplicates()) return false;
    const QString existing = index.find(folder, check.size(), check.digest());
    if (existing.isEmpty()) return false;
    check.setSkipReason(QStringLiteral("übersprungen: gleicher Inhalt wie ") +
                        QDir::toNativeSeparators(existing));
    return true;
}

void NoteStoredPicture(PictureCheck* check, DuplicateIndex& index, const QString& folder,
                       const QString& path) {
    if (!check || !check->checksDuplicates()) return;
    index.add(folder, path, check->size(), check->digest());
}

QString SkippedLine(const WebAddress& address, const QString& reason) {
    return address.masked() + QStringLiteral(": ") + reason;
}
