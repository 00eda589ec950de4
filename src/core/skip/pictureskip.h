#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QHash>
#include <QString>
#include <memory>

#include "util/picturefacts.h"
#include "util/webaddress.h"
#include "settings/skipsettings.h"
#include "http/inet.h"

// One picture transfer seen through the skip options: reads the picture's size from its first
// pieces (and says "stop" as soon as it is known to be too small) and hashes all of its bytes
// for the duplicate test. Holds at most kPictureFactsHeadLimit bytes, and those only until the
// size is known. With readFacts it reads the facts also when no skip option wants them (for a
// naming pattern with the picture's size), and never skips for them.
class PictureCheck {
public:
    // readFacts: see the class; hashContent: the digest of all bytes is wanted also without
    // the duplicate test (the archive of stored pictures).
    explicit PictureCheck(const SkipSettings& settings, bool readFacts = false,
                          bool hashContent = false);

    // Takes the next piece of the body; false when the picture is too small (skipReason()).
    bool take(QByteArrayView piece);
    // The body is complete: false when it turns out too small now that its end is known.
    bool finish();
    bool skipped() const { return !m_reason.isEmpty(); }
    // "übersprungen: 1×1 Pixel", "übersprungen: gleicher Inhalt wie DATEI".
    QString skipReason() const { return m_reason; }
    void setSkipReason(const QString& reason) { m_reason = reason; }

    bool checksDuplicates() const { return m_settings.duplicates; }
    qint64 size() const { return m_size; }
    // The digest of all bytes taken (only when duplicates are checked or hashContent asked
    // for it): SHA-256, as PictureArchive::contentHash.
    QByteArray digest() const { return m_hash.result(); }
    // What was read of the picture's format and size so far (final after finish()).
    const PictureFacts& facts() const { return m_facts; }

private:
    bool judge(const PictureFacts& facts);

    SkipSettings m_settings;
    bool m_hashContent = false;
    QByteArray m_head;
    PictureFacts m_facts;
    bool m_sizeDecided = false;
    qint64 m_size = 0;
    QCryptographicHash m_hash;
    QString m_reason;
};

// The pictures in a download folder by size and, where needed, content: built at the first
// question (a listing of names and sizes only) and kept for one batch. A file's content is
// read only when a picture of the same size asks, and then once.
class DuplicateIndex {
public:
    // The path of a file in folder or in any folder below it with exactly these bytes (size
    // and digest, as PictureArchive::contentHash), or empty. The tree is listed once (names
    // and sizes; links are not followed), a file is read only when its size matches.
    QString find(const QString& folder, qint64 size, const QByteArray& digest);
    // A picture stored during the batch in folder's tree (path may lie in a subfolder).
    void add(const QString& folder, const QString& path, qint64 size, const QByteArray& digest);
    // Forgets everything (the batch ended).
    void clear();

private:
    // Lists the files of the folder's tree unless it is the folder listed already.
    void list(const QString& folderPath);

    QString m_folder;
    bool m_listed = false;
    QMultiHash<qint64, QString> m_bySize;
    QHash<QString, QByteArray> m_digests;
};

// A picture's body sink that lets the check see each piece first (no check: the sink as it is).
Inet::BodySink CheckedSink(std::shared_ptr<PictureCheck> check, Inet::BodySink sink);

// The check of a picture about to be started, or none when no skip option is on, its facts
// are not wanted (readFacts) and no digest is wanted (hashContent).
std::shared_ptr<PictureCheck> NewPictureCheck(const SkipSettings& settings, bool readFacts = false,
                                              bool hashContent = false);

// Decides on a complete picture: true when it is to be skipped (too small now that its end is
// known, or a copy of a file in folder); the reason is then in the check.
bool SkipCompletePicture(PictureCheck& check, DuplicateIndex& index, const QString& folder);

// Notes a picture stored at path, in folder's tree, for the duplicate test of the rest of the
// batch.
void NoteStoredPicture(PictureCheck* check, DuplicateIndex& index, const QString& folder,
                       const QString& path);

// The log line of a skipped picture: "ADDRESS: übersprungen: ...".
QString SkippedLine(const WebAddress& address, const QString& reason);
