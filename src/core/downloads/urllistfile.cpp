/*
 * Keeps the download list on disk and in step with the session. load() reads the file's bytes and
 * splits them into entries, taking UTF-8 when the whole file is valid UTF-8 and Latin-1 otherwise.
 * It appends the entries to the list, restores their pages and moves an unreadable file aside.
 * What it learns (the encoding, whether an unreadable file must be kept) travels in ListFileState
 * to later save() calls, even through other UrlListFile objects. LoadUrlList then replays the
 * stored-picture journal, while SaveUrlList and UrlListAutoSave save through the session's state
 * and remove the journal after each successful write.
 */
#include "downloads/urllistfile.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QItemSelectionModel>
#include <QSaveFile>
#include <QStringEncoder>
#include <QStringList>
#include <cerrno>
#include <cstring>

#include "downloads/listpages.h"
#include "downloads/storedjournal.h"
#include "util/fileutil.h"
#include "util/textutil.h"
#include "util/syserror.h"
#include "session/userinterface.h"
#include "session/urlliste.h"
#include "session/session.h"

namespace {

// With 1 << 20 = 1,048,576 bytes, an entry that no longer fits sends the buffer to the file first;
// for example, used = 1,048,000 plus 700 bytes needed gives 1,048,700 and forces a write. The
// buffer only grows when a single entry needs more than its size.
constexpr qsizetype kChunk = 1 << 20;  // bytes handed to the file at a time

// Splits the file into entries: lines end at LF (a CR before it belongs to the line end),
// each line loses its leading and trailing spaces, empty lines are dropped.
QStringList parseEntries(const QByteArray& data, bool latin1) {
    QStringList out;
    const char* p = data.constData();
    const char* const end = p + data.size();
    while (p < end) {
        const auto* nl = static_cast<const char*>(
            std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* next = nl ? nl + 1 : end;
        // A CR is dropped only when an LF follows it: a last line "a\r" with no LF keeps its CR.
        if (nl && lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
        while (p < lineEnd && *p == ' ') ++p;
        while (lineEnd > p && lineEnd[-1] == ' ') --lineEnd;
        if (lineEnd > p) {
            const qsizetype n = lineEnd - p;
            out.append(latin1 ? QString::fromLatin1(p, n) : QString::fromUtf8(p, n));
        }
        // Without an LF, next is end, so the last line ends the loop.
        p = next;
    }
    return out;
}

// True when writing every entry as Latin-1 gives back the same texts on reading, that is
// when all characters fit and the result is not valid UTF-8 (the reader would take it as
// UTF-8 otherwise). Lines end in ASCII, so the file is valid UTF-8 exactly when every entry is.
bool latin1KeepsEntries(const UrlListe& list) {
    QByteArray scratch;
    bool someInvalid = false;
    for (int i = 0; i < list.count(); ++i) {
        const QString& s = list.at(i);
        scratch.resize(s.size());
        for (qsizetype k = 0; k < s.size(); ++k) {
            const char16_t c = s.at(k).unicode();
            // One character above 0xFF cannot be written as Latin-1, so the list is written as
            // UTF-8.
            if (c > 0xFF) return false;
            scratch[k] = static_cast<char>(c);
        }
        // One entry whose Latin-1 bytes are not valid UTF-8 is enough: 'é' alone becomes 0xE9,
        // which the reader cannot take as UTF-8, so it reads the file as Latin-1 again. With ASCII
        // only, false is returned and UTF-8 gives the same bytes.
        if (!someInvalid && !QByteArrayView(scratch).isValidUtf8()) someInvalid = true;
    }
    return someInvalid;
}

}  // namespace

UrlListFile::UrlListFile(QString path) { m_state.path = std::move(path); }

UrlListFile::UrlListFile(ListFileState state) : m_state(std::move(state)) {}

Result<QString> UrlListFile::moveAside(const QString& path) {
    // Tries ".defekt", then ".defekt-2" up to ".defekt-1000", and reports EEXIST once all of them
    // are taken.
    for (int n = 1; n <= 1000; ++n) {
        QString candidate = path + QStringLiteral(".defekt");
        if (n > 1) candidate += QLatin1Char('-') + QString::number(n);
        if (NameTaken(candidate)) continue;
        // errno is cleared so that a failure that sets none is reported as EIO.
        errno = 0;
        if (QFile::rename(path, candidate)) return candidate;
        const int err = errno;
        // A name that appeared between the check and the rename moves on to the next number
        // instead of failing.
        if (NameTaken(candidate)) continue;  // someone took the name meanwhile
        return Failure{GermanSystemError(err ? err : EIO)};
    }
    return Failure{GermanSystemError(EEXIST)};
}

UrlListFile::LoadReport UrlListFile::load(UrlListe& list) {
    LoadReport r;
    // Reset first, so that a missing file leads to a UTF-8 save that may replace the path.
    m_state.latin1 = false;
    m_state.protectUnreadable = false;
    const QFileInfo fi(m_state.path);
    // A link whose target is gone still counts as existing; its open then fails and it is moved
    // aside.
    if (!fi.exists() && !fi.isSymLink()) return r;
    r.existed = true;

    QByteArray data;
    int err = 0;
    QFile file(m_state.path);
    // A folder at the path counts as unreadable (EISDIR), so it is moved aside like a damaged
    // file.
    if (fi.isDir()) {
        err = EISDIR;
    } else {
        errno = 0;
        if (file.open(QIODevice::ReadOnly)) {
            errno = 0;
            data = file.readAll();
            // Whatever readAll() got before the error is still parsed below.
            if (file.error() != QFileDevice::NoError) err = errno ? errno : EIO;
            file.close();
        } else {
            err = errno ? errno : EIO;
        }
    }

    // No bytes at all are valid UTF-8, so an empty or unreadable file is taken as UTF-8.
    m_state.latin1 = !data.isValidUtf8();
    const QStringList entries = parseEntries(data, m_state.latin1);
    data = QByteArray();
    r.entries = static_cast<int>(entries.size());
    // The row where the file's entries begin, so that RestoreListPages matches pages to these rows
    // only.
    const int firstRow = list.count();
    // An empty list takes all entries in one assign; a filled one gets them after its existing
    // rows, inside one append batch.
    if (list.isEmpty()) {
        list.assign(entries);
    } else {
        list.beginAppendBatch();
        for (const QString& e : entries) list.append(e);
        list.endAppendBatch();
    }
    RestoreListPages(m_state.path, list, firstRow);

    // If even the rename fails, protectUnreadable makes save() refuse to replace the file, and the
    // rename's reason joins the read error.
    if (err) {
        QString reason = GermanSystemError(err);
        const Result<QString> kept = moveAside(m_state.path);
        if (kept) {
            r.keptAs = *kept;
        } else {
            m_state.protectUnreadable = true;
            reason += QStringLiteral("; umbenennen: ") + kept.error();
        }
        r.read = Failure{reason};
    }
    return r;
}

Result<int> UrlListFile::save(const UrlListe& list) {
    // The unreadable file is moved aside before anything is written; if that still fails, nothing
    // is written and the file stays.
    if (m_state.protectUnreadable) {
        if (const Result<QString> kept = moveAside(m_state.path); !kept)
            return Failure{kept.error()};
        m_state.protectUnreadable = false;
    }

    // Latin-1 is kept only while every entry survives the round trip; for example, an added "€"
    // (U+20AC) switches the file to UTF-8.
    const bool latin1 = m_state.latin1 && latin1KeepsEntries(list);
    QStringEncoder encoder(latin1 ? QStringEncoder::Latin1 : QStringEncoder::Utf8);

    QSaveFile file(m_state.path);
    // Cancelling the QSaveFile leaves the earlier file whole; an error without errno is reported
    // as EIO.
    const auto fail = [&](int err) {
        file.cancelWriting();
        return Failure{GermanSystemError(err ? err : EIO)};
    };
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) return fail(errno);

    QByteArray chunk(kChunk, Qt::Uninitialized);
    qsizetype used = 0;

    for (int i = 0; i < list.count(); ++i) {
        const QString& s = list.at(i);
        // Room for the encoder's worst case plus CR LF.
        const qsizetype need = encoder.requiredSpace(s.size()) + 2;
        if (used + need > chunk.size()) {
            if (used > 0) {
                errno = 0;
                if (file.write(chunk.constData(), used) != used) return fail(errno);
                used = 0;
            }
            if (need > chunk.size()) chunk.resize(need);
        }
        char* out = encoder.appendToBuffer(chunk.data() + used, s);
        *out++ = '\r';
        *out++ = '\n';
        // appendToBuffer returns the position after the written bytes, so used counts everything
        // in the buffer up to there.
        used = out - chunk.constData();
    }
    if (used > 0) {
        errno = 0;
        if (file.write(chunk.constData(), used) != used) return fail(errno);
    }
    errno = 0;
    // The earlier file is replaced only here; if commit fails, it stays as it was.
    if (!file.commit()) return Failure{GermanSystemError(errno ? errno : EIO)};
    // The entries' pages ride along; without them a list read back names pictures by host.
    SaveListPages(m_state.path, list);
    return list.count();
}

QString UrlListFilePath() { return ProgramDataPathSlash() + QStringLiteral("LINKS.CSV"); }

namespace {

// The entries whose pictures were stored after the list file's last write leave the list
// (see downloads/storedjournal.h); the list file is written at once, then the journal goes.
void replayStoredJournal(Session& session, UrlListFile& file) {
    const QString journal = StoredJournalPath(file.path());
    // Without a journal there is nothing to replay and nothing to remove.
    if (!QFileInfo::exists(journal)) return;
    QHash<QString, int> stored;  // how many times each address was stored
    // Each address is counted once per stored picture: an address stored twice removes its first
    // two rows, and a third row with it stays.
    for (const QString& address : StoredAddressesInJournal(journal)) ++stored[address];
    UrlListe& list = session.urls();
    std::vector<int> rows;
    for (int row = 0; row < list.count() && !stored.isEmpty(); ++row) {
        const auto it = stored.find(list.at(row));
        if (it == stored.end()) continue;
        rows.push_back(row);
        // Erasing at zero keeps later rows with that address and lets the loop stop once every
        // count is used up.
        if (--*it == 0) stored.erase(it);
    }
    if (!rows.empty()) {
        const int n = static_cast<int>(rows.size());
        list.removeRowsSet(std::move(rows));
        AddLogLine(session, CountText(n, QStringLiteral("Eintrag"), QStringLiteral("Einträge")) +
                                QStringLiteral(" der Liste schon vor dem Abbruch gespeichert"));
        if (!file.save(list)) return;  // the journal stays for the next write
        session.listFileState() = file.state();
    }
    // Reached only when no row matched or the shortened list was written.
    RemoveStoredJournal(journal);
}

}  // namespace

void LoadUrlList(Session& session) {
    AddLogLine(session, QStringLiteral("Kommando: LoadUrlList"));
    UrlListFile file(UrlListFilePath());
    const UrlListFile::LoadReport r = file.load(session.urls());
    // Kept in the session before the replay, so that SaveUrlList knows the encoding and whether an
    // unreadable file must be kept.
    session.listFileState() = file.state();
    // The replay also runs after a failed read, on the entries that could be read.
    replayStoredJournal(session, file);
    // A true result means the file was read whole (or was missing); only a read failure goes on to
    // the message.
    if (r.read) return;
    QString text = QStringLiteral(
                       "Die Download-Liste konnte nicht gelesen werden.\n\n"
                       "Datei: %1\nGrund: %2\n\n")
                       .arg(QDir::toNativeSeparators(file.path()), r.read.error());
    if (!r.keptAs.isEmpty())
        text += QStringLiteral("Die Datei wurde unverändert unter dem Namen '%1' aufbewahrt.")
                    .arg(QFileInfo(r.keptAs).fileName());
    else
        text += QStringLiteral(
            "Die Datei konnte nicht beiseitegelegt werden; sie wird beim "
            "Beenden nicht überschrieben.");
    if (r.entries == 1)
        text += QStringLiteral("\nDer lesbare Eintrag (1) steht in der Liste.");
    else if (r.entries > 0)
        text += QStringLiteral("\nDie lesbaren Einträge (%1) stehen in der Liste.").arg(r.entries);
    ui().message(text, UserInterface::Icon::Critical);
}

bool SaveUrlList(Session& session) {
    AddLogLine(session, QStringLiteral("Kommando: SaveUrlList"));
    // What the load found out applies while the list file is still the same one.
    ListFileState& state = session.listFileState();
    // State from another path (for example, a changed program data folder) does not apply; a fresh
    // state means UTF-8 and no protected file.
    if (state.path != UrlListFilePath()) state = ListFileState{UrlListFilePath()};
    UrlListFile file(state);
    // Remembered so that a refusal to replace the kept file can be told apart from a failed write.
    const bool keptBefore = file.protectsUnreadableFile();
    const Result<int> r = file.save(session.urls());
    // Copied back even on failure, since save() may already have moved the unreadable file aside
    // and cleared the protection.
    state = file.state();
    if (r) {
        RemoveStoredJournal(StoredJournalPath(file.path()));
        return true;
    }
    QString text;
    // Still true only when moving the unreadable file aside failed again.
    if (keptBefore && file.protectsUnreadableFile())
        text = QStringLiteral(
                   "Die Download-Liste wurde nicht gespeichert, damit die Datei '%1', "
                   "die beim Start nicht gelesen werden konnte, erhalten bleibt.\n\n"
                   "Grund: %2")
                   .arg(QDir::toNativeSeparators(file.path()), r.error());
    else
        text = QStringLiteral(
                   "Die Download-Liste konnte nicht gespeichert werden.\n\n"
                   "Datei: %1\nGrund: %2\n\nEine vorhandene ältere Liste bleibt "
                   "unverändert erhalten.")
                   .arg(QDir::toNativeSeparators(file.path()), r.error());
    ui().message(text, UserInterface::Icon::Critical);
    return false;
}

void RemoveSelectedUrls(UrlListe& list, const std::vector<int>& markedRows) {
    list.removeRowsSet(markedRows);
}

void RemoveSelectedUrls(UrlListe& list, const QItemSelectionModel& selection) {
    const QModelIndexList marked = selection.selectedIndexes();
    std::vector<int> rows;
    rows.reserve(static_cast<size_t>(marked.size()));
    for (const QModelIndex& index : marked)
        if (index.isValid() && !index.parent().isValid()) rows.push_back(index.row());
    list.removeRowsSet(std::move(rows));
}

void RemoveSelectedUrls(Session& session, const QItemSelectionModel& selection) {
    RemoveSelectedUrls(session.urls(), selection);
}

void ClearUrlList(Session& session) { session.urls().clear(); }

// m_saved starts at the current revision, so the freshly loaded list is not written back
// unchanged.
UrlListAutoSave::UrlListAutoSave(Session& session, int delayMs)
    : m_session(&session), m_saved(session.urls().revision()) {
    // From now on a stored picture's entry is noted at once (downloads/storedjournal.h).
    session.setStoredJournalPath(StoredJournalPath(UrlListFilePath()));
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { flush(); });
    UrlListe* const list = &session.urls();
    const auto changed = [this] { this->changed(); };
    m_connections = {
        QObject::connect(list, &QAbstractItemModel::rowsInserted, changed),
        QObject::connect(list, &QAbstractItemModel::rowsRemoved, changed),
        QObject::connect(list, &QAbstractItemModel::modelReset, changed),
        QObject::connect(list, &QAbstractItemModel::dataChanged, changed),
        QObject::connect(list, &QAbstractItemModel::layoutChanged, changed),
    };
}

UrlListAutoSave::~UrlListAutoSave() {
    for (const auto& c : m_connections) QObject::disconnect(c);
    if (m_session) m_session->setStoredJournalPath(QString());
}

void UrlListAutoSave::changed() {
    // The first change starts the clock; later ones ride along with its write.
    if (!m_timer.isActive()) m_timer.start();
}

void UrlListAutoSave::flush() {
    m_timer.stop();
    // After a failed save m_saved stays behind, so the next flush tries again.
    if (!m_session || m_session->urls().revision() == m_saved) return;
    Session& s = *m_session;
    ListFileState& state = s.listFileState();
    if (state.path != UrlListFilePath()) state = ListFileState{UrlListFilePath()};
    UrlListFile file(state);
    const Result<int> r = file.save(s.urls());
    state = file.state();
    if (r) {
        RemoveStoredJournal(StoredJournalPath(file.path()));
        m_saved = s.urls().revision();
        m_failureLogged = false;
    } else if (!m_failureLogged) {
        m_failureLogged = true;
        AddLogLine(s,
                   QStringLiteral("Die Download-Liste konnte nicht zwischengespeichert werden: ") +
                       r.error());
    }
}
