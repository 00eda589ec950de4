#include "downloads/urlliste.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr quint64 kMul = 0x9E3779B97F4A7C15ULL;

inline quint64 mix(quint64 h, quint64 w) {
    h ^= w;
    h *= kMul;
    return h ^ (h >> 32);
}

inline quint64 finish(quint64 h, qsizetype n) {
    h = mix(h, static_cast<quint64>(n));
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    return h ^ (h >> 32);
}

// Four UTF-16 code units or four Latin-1 bytes packed the same way, so that a text hashes
// to the same value in both forms.
inline quint64 pack(quint64 a, quint64 b, quint64 c, quint64 d) {
    return a | (b << 16) | (c << 32) | (d << 48);
}

}  // namespace

quint64 UrlListe::hashUnits(const QChar* s, qsizetype n) {
    quint64 h = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4)
        h = mix(h, pack(s[i].unicode(), s[i + 1].unicode(), s[i + 2].unicode(),
                        s[i + 3].unicode()));
    quint64 w = 0;
    for (int k = 0; i < n; ++i, ++k) w |= quint64(s[i].unicode()) << (16 * k);
    return finish(mix(h, w), n);
}

quint64 UrlListe::hashLatin1(const char* s, qsizetype n) {
    const auto* u = reinterpret_cast<const uchar*>(s);
    quint64 h = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) h = mix(h, pack(u[i], u[i + 1], u[i + 2], u[i + 3]));
    quint64 w = 0;
    for (int k = 0; i < n; ++i, ++k) w |= quint64(u[i]) << (16 * k);
    return finish(mix(h, w), n);
}

UrlListe::UrlListe(QObject* parent) : QAbstractListModel(parent) { m_slots.resize(64); }

UrlListe::~UrlListe() = default;

int UrlListe::indexOfId(Id id) const {
    // The entry in question is nearly always the first one.
    if (!m_entries.empty() && m_entries.front().id == id) return 0;
    // Serial numbers grow along the list, so a binary search finds the rest.
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                               [](const Entry& e, Id v) { return e.id < v; });
    if (it != m_entries.end() && it->id == id) return static_cast<int>(it - m_entries.begin());
    return -1;
}

QStringList UrlListe::toStringList() const {
    QStringList out;
    out.reserve(count());
    for (const Entry& e : m_entries) out.append(e.url);
    return out;
}

qsizetype UrlListe::findSlot(quint64 h, const QString& key) const {
    const qsizetype mask = static_cast<qsizetype>(m_slots.size()) - 1;
    const auto h32 = static_cast<quint32>(h);
    for (qsizetype i = static_cast<qsizetype>(static_cast<quint32>(h)) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[static_cast<size_t>(i)];
        if (s.count == 0) return -1;
        if (s.hash == h32 && s.key == key) return i;
    }
}

qsizetype UrlListe::findSlotLatin1(quint64 h, QByteArrayView key) const {
    const qsizetype mask = static_cast<qsizetype>(m_slots.size()) - 1;
    const auto h32 = static_cast<quint32>(h);
    const QLatin1StringView k(key.data(), key.size());
    for (qsizetype i = static_cast<qsizetype>(static_cast<quint32>(h)) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[static_cast<size_t>(i)];
        if (s.count == 0) return -1;
        if (s.hash == h32 && s.key.size() == k.size() && s.key == k) return i;
    }
}

void UrlListe::indexGrowIfNeeded() {
    if ((m_used + 1) * 4 <= static_cast<qsizetype>(m_slots.size()) * 3) return;
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(old.size() * 2);
    const qsizetype mask = static_cast<qsizetype>(m_slots.size()) - 1;
    for (Slot& s : old) {
        if (s.count == 0) continue;
        qsizetype i = static_cast<qsizetype>(s.hash) & mask;
        while (m_slots[static_cast<size_t>(i)].count != 0) i = (i + 1) & mask;
        m_slots[static_cast<size_t>(i)] = std::move(s);
    }
}

void UrlListe::indexInsert(const QString& key, quint64 h) {
    qsizetype found = findSlot(h, key);
    if (found >= 0) {
        ++m_slots[static_cast<size_t>(found)].count;
        return;
    }
    indexGrowIfNeeded();
    const qsizetype mask = static_cast<qsizetype>(m_slots.size()) - 1;
    qsizetype i = static_cast<qsizetype>(static_cast<quint32>(h)) & mask;
    while (m_slots[static_cast<size_t>(i)].count != 0) i = (i + 1) & mask;
    Slot& s = m_slots[static_cast<size_t>(i)];
    s.key = key;
    s.hash = static_cast<quint32>(h);
    s.count = 1;
    ++m_used;
}

void UrlListe::indexRemove(const QString& key) {
    const quint64 h = hashUnits(key.constData(), key.size());
    qsizetype i = findSlot(h, key);
    if (i < 0) return;
    if (--m_slots[static_cast<size_t>(i)].count > 0) return;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    const qsizetype mask = static_cast<qsizetype>(m_slots.size()) - 1;
    m_slots[static_cast<size_t>(i)] = Slot{};
    --m_used;
    for (qsizetype j = (i + 1) & mask;; j = (j + 1) & mask) {
        Slot& s = m_slots[static_cast<size_t>(j)];
        if (s.count == 0) break;
        const qsizetype home = static_cast<qsizetype>(s.hash) & mask;
        // Move s into the hole when its home lies cyclically outside (i, j].
        const bool between = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        if (!between) {
            m_slots[static_cast<size_t>(i)] = std::move(s);
            s = Slot{};
            i = j;
        }
    }
}

void UrlListe::indexRebuild() {
    m_slots.assign(64, Slot{});
    m_used = 0;
    for (const Entry& e : m_entries) indexInsert(e.url, hashUnits(e.url.constData(), e.url.size()));
}

bool UrlListe::contains(const QString& url) const {
    return findSlot(hashUnits(url.constData(), url.size()), url) >= 0;
}

bool UrlListe::containsLatin1(QByteArrayView url) const {
    return findSlotLatin1(hashLatin1(url.data(), url.size()), url) >= 0;
}

UrlListe::Id UrlListe::pushEntry(QString url, quint64 h) {
    indexInsert(url, h);
    const Id id = m_nextId++;
    m_entries.push_back(Entry{std::move(url), id});
    if (m_batchDepth == 0) announcePending();
    return id;
}

UrlListe::Id UrlListe::append(const QString& url) {
    return pushEntry(url, hashUnits(url.constData(), url.size()));
}

bool UrlListe::appendIfNew(const QString& url) {
    const quint64 h = hashUnits(url.constData(), url.size());
    if (findSlot(h, url) >= 0) return false;
    pushEntry(url, h);
    return true;
}

bool UrlListe::appendIfNewLatin1(QByteArrayView url) {
    const quint64 h = hashLatin1(url.data(), url.size());
    if (findSlotLatin1(h, url) >= 0) return false;
    pushEntry(QString::fromLatin1(url.data(), url.size()), h);
    return true;
}

void UrlListe::announcePending() {
    const int total = count();
    if (m_announced == total) return;
    beginInsertRows(QModelIndex(), m_announced, total - 1);
    m_announced = total;
    endInsertRows();
}

void UrlListe::beginAppendBatch() { ++m_batchDepth; }

void UrlListe::flushAppends() { announcePending(); }

void UrlListe::endAppendBatch() {
    if (m_batchDepth > 0 && --m_batchDepth == 0) announcePending();
}

void UrlListe::removeAt(int i) {
    if (i < 0 || i >= count()) return;
    announcePending();
    beginRemoveRows(QModelIndex(), i, i);
    indexRemove(m_entries[static_cast<size_t>(i)].url);
    m_entries.erase(m_entries.begin() + i);
    m_announced = count();
    endRemoveRows();
}

bool UrlListe::removeId(Id id) {
    const int i = indexOfId(id);
    if (i < 0) return false;
    removeAt(i);
    return true;
}

void UrlListe::removeRowsSet(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
               rows.end());
    if (rows.empty()) return;
    if (rows.size() == 1) {
        removeAt(rows.front());
        return;
    }
    announcePending();
    beginResetModel();
    std::deque<Entry> kept;
    size_t next = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (next < rows.size() && static_cast<size_t>(rows[next]) == i) {
            ++next;
            continue;
        }
        kept.push_back(std::move(m_entries[i]));
    }
    m_entries.swap(kept);
    indexRebuild();
    m_announced = count();
    endResetModel();
}

void UrlListe::clear() {
    if (m_entries.empty()) return;
    beginResetModel();
    m_entries.clear();
    m_slots.assign(64, Slot{});
    m_used = 0;
    m_announced = 0;
    endResetModel();
}

void UrlListe::assign(const QStringList& urls) {
    beginResetModel();
    m_entries.clear();
    m_slots.assign(64, Slot{});
    m_used = 0;
    for (const QString& u : urls) {
        indexInsert(u, hashUnits(u.constData(), u.size()));
        m_entries.push_back(Entry{u, m_nextId++});
    }
    m_announced = count();
    endResetModel();
}

int UrlListe::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_announced;
}

QVariant UrlListe::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_announced) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return at(index.row());
    return {};
}
