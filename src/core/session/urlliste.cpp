/*
 * Keeps the download list as a deque of entries with increasing serial numbers, beside a hash
 * index that maps each distinct text to a pooled key with a use count, so duplicate checks cost
 * one probe sequence rather than a walk of the list. Every edit goes through the index
 * (indexInsert, indexRemove, or a full indexRebuild after bulk removal) and bumps m_revision.
 * Appended rows are announced to views lazily: m_announced trails count() while a batch is open,
 * and any removal first announces the pending rows so view row numbers match the deque. Entries
 * also record the page they came from and their place on it, counted per reading of that page.
 */
#include "session/urlliste.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr quint64 kMul = 0x9E3779B97F4A7C15ULL;

inline quint64 mix(quint64 h, quint64 w) {
    h ^= w;
    h *= kMul;
    return h ^ (h >> 32);
}

// Mixing in the length separates texts whose tail words are equal, such as a one-unit text and the
// same text followed by a zero unit.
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

// Consumes four units at a time and packs the zero to three leftover units into one last word; for
// "abcde" that is one word from "abcd" and a tail word holding only 'e'. An empty text mixes a
// single zero word and then length 0.
quint64 UrlListe::hashUnits(const QChar* s, qsizetype n) {
    quint64 h = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4)
        h = mix(h,
                pack(s[i].unicode(), s[i + 1].unicode(), s[i + 2].unicode(), s[i + 3].unicode()));
    quint64 w = 0;
    for (int k = 0; i < n; ++i, ++k) w |= quint64(s[i].unicode()) << (16 * k);
    return finish(mix(h, w), n);
}

// Shifts each byte by 16 bits like a code unit, so the result equals hashUnits of the widened
// text; appendIfNewLatin1 stores the widened QString under this hash and later lookups hash it
// with hashUnits.
quint64 UrlListe::hashLatin1(const char* s, qsizetype n) {
    const auto* u = reinterpret_cast<const uchar*>(s);
    quint64 h = 0;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) h = mix(h, pack(u[i], u[i + 1], u[i + 2], u[i + 3]));
    quint64 w = 0;
    for (int k = 0; i < n; ++i, ++k) w |= quint64(u[i]) << (16 * k);
    return finish(mix(h, w), n);
}

// The index needs its 64-slot table before any lookup, since findSlot masks with size - 1.
UrlListe::UrlListe(QObject* parent) : QAbstractListModel(parent) { indexReset(); }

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

// Entry::address is mutable so this const accessor can fill it; replaceAt drops it when the text
// changes. i must be in range.
const WebAddress& UrlListe::addressAt(int i) const {
    const Entry& e = m_entries[static_cast<size_t>(i)];
    if (!e.address) e.address = std::make_unique<WebAddress>(e.url);
    return *e.address;
}

QStringList UrlListe::toStringList() const {
    QStringList out;
    out.reserve(count());
    for (const Entry& e : m_entries) out.append(e.url);
    return out;
}

namespace {
// The stored hash: never 0, which marks a free slot; its low bits give the home slot.
inline quint32 tag32(quint64 h) { return static_cast<quint32>(h) | 1u; }
}  // namespace

// Stops at the first free slot, which exists because indexGrowIfNeeded never lets the table fill;
// texts are compared only when the stored tag matches.
qsizetype UrlListe::findSlot(quint64 h, const QString& key) const {
    const size_t mask = m_slots.size() - 1;
    const quint32 t = tag32(h);
    for (size_t i = static_cast<size_t>(t) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.tag == 0) return -1;
        if (slot.tag == t && m_keys[slot.key].text == key) return static_cast<qsizetype>(i);
    }
}

// Compares the stored QString with the Latin-1 bytes without building a QString; the size check
// rejects most tag collisions cheaply.
qsizetype UrlListe::findSlotLatin1(quint64 h, QByteArrayView key) const {
    const size_t mask = m_slots.size() - 1;
    const quint32 t = tag32(h);
    const QLatin1StringView k(key.data(), key.size());
    for (size_t i = static_cast<size_t>(t) & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.tag == 0) return -1;
        if (slot.tag == t) {
            const QString& text = m_keys[slot.key].text;
            if (text.size() == k.size() && text == k) return static_cast<qsizetype>(i);
        }
    }
}

void UrlListe::indexGrowIfNeeded() {
    // Grows when one more slot would pass three quarters: with 64 slots, 47 used still allows the
    // insert (48 × 4 = 192 ≤ 192), while 48 used doubles the table to 128, keeping the size a
    // power of two for the masks.
    if ((m_used + 1) * 4 <= static_cast<qsizetype>(m_slots.size()) * 3) return;
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.size() * 2, Slot{});
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.tag == 0) continue;
        // Reinserts by tag alone: pool keys and counts stay put, and without deleted markers each
        // old slot takes the first free place from its new home.
        size_t i = static_cast<size_t>(slot.tag) & mask;
        while (m_slots[i].tag != 0) i = (i + 1) & mask;
        m_slots[i] = slot;
    }
}

// A text already in the pool only gains a use; a new one takes a recycled pool number or the next
// one.
quint32 UrlListe::indexInsert(const QString& key, quint64 h) {
    const qsizetype found = findSlot(h, key);
    if (found >= 0) {
        const quint32 k = m_slots[static_cast<size_t>(found)].key;
        ++m_keys[k].count;
        return k;
    }
    // Growth must come before the mask is read below, or the new slot would be placed for the old
    // table size.
    indexGrowIfNeeded();
    quint32 k;
    if (m_freeKey) {
        k = m_freeKey - 1;
        m_freeKey = m_keys[k].nextFree;
        m_keys[k].text = key;
        m_keys[k].count = 1;
        if (k < m_places.size()) m_places[k] = PagePlace();  // another text now
    } else {
        k = static_cast<quint32>(m_keys.size());
        m_keys.push_back(Key{key, 1, 0});
    }
    const size_t mask = m_slots.size() - 1;
    size_t i = static_cast<size_t>(tag32(h)) & mask;
    while (m_slots[i].tag != 0) i = (i + 1) & mask;
    m_slots[i] = Slot{tag32(h), k};
    ++m_used;
    return k;
}

void UrlListe::indexRemove(const QString& key) {
    const quint64 h = hashUnits(key.constData(), key.size());
    const qsizetype found = findSlot(h, key);
    if (found < 0) return;
    auto i = static_cast<size_t>(found);
    Key& k = m_keys[m_slots[i].key];
    // The slot stays while other entries still hold the same text; only the last one frees the
    // pool entry.
    if (--k.count > 0) return;
    k.text = QString();
    k.nextFree = m_freeKey;
    // Stored plus one so that 0 can mean an empty free list.
    m_freeKey = m_slots[i].key + 1;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    const size_t mask = m_slots.size() - 1;
    m_slots[i] = Slot{};
    --m_used;
    for (size_t j = (i + 1) & mask; m_slots[j].tag != 0; j = (j + 1) & mask) {
        const size_t home = static_cast<size_t>(m_slots[j].tag) & mask;
        // Move slot j into the hole when its home lies cyclically outside (i, j].
        const bool between = (i <= j) ? (home > i && home <= j) : (home > i || home <= j);
        // Example with 64 slots: hole at 62, scan at j 1 after wrapping; a slot whose home is 63,
        // 0 or 1 stays, since moving it to 62 would put it before its home, while one with home 60
        // moves into 62.
        if (!between) {
            m_slots[i] = m_slots[j];
            m_slots[j] = Slot{};
            i = j;
        }
    }
}

void UrlListe::indexReset() {
    // Clears the pool too, so every text number and its page place start over; m_entries is left
    // as is and must be emptied or reindexed by the caller.
    m_slots.assign(64, Slot{});
    m_keys.clear();
    m_places.clear();
    m_freeKey = 0;
    m_used = 0;
}

void UrlListe::indexRebuild() {
    indexReset();
    // Repeated texts in the list end up as one pool entry whose count is the number of entries
    // holding it.
    for (const Entry& e : m_entries) indexInsert(e.url, hashUnits(e.url.constData(), e.url.size()));
}

bool UrlListe::contains(const QString& url) const {
    return findSlot(hashUnits(url.constData(), url.size()), url) >= 0;
}

bool UrlListe::containsLatin1(QByteArrayView url) const {
    return findSlotLatin1(hashLatin1(url.data(), url.size()), url) >= 0;
}

quint32 UrlListe::placeOnPage(quint32 k) {
    // Appends outside any page get place 0 and touch no place table.
    if (!m_appendPage) return 0;
    // Grows to at least the pool size at once, so later calls for other texts seldom resize.
    if (k >= m_places.size()) m_places.resize(std::max<size_t>(m_keys.size(), k + 1));
    PagePlace& p = m_places[k];
    // A text met again in the same reading keeps its first place: a page naming a, b, a gives a 1,
    // b 2 and a 1 again, and the next reading counts from 1.
    if (p.read != m_read) {
        p.read = m_read;
        p.place = ++m_readPlaces;
    }
    return p.place;
}

UrlListe::Id UrlListe::pushEntry(QString url, quint64 h) {
    // The place is taken from the pool number before the entry exists, so the count follows the
    // page's order whether or not the text was listed.
    const quint32 number = placeOnPage(indexInsert(url, h));
    const Id id = m_nextId++;
    ++m_revision;
    m_entries.push_back(Entry{std::move(url), id, {}, m_appendPage, number, m_appendPolicy});
    // Inside a batch the row stays unannounced until flushAppends or endAppendBatch.
    if (m_batchDepth == 0) announcePending();
    return id;
}

UrlListe::Id UrlListe::append(const QString& url) {
    return pushEntry(url, hashUnits(url.constData(), url.size()));
}

bool UrlListe::appendIfNew(const QString& url) {
    const quint64 h = hashUnits(url.constData(), url.size());
    if (const qsizetype found = findSlot(h, url); found >= 0) {
        // A picture listed already still takes its place on the page.
        placeOnPage(m_slots[static_cast<size_t>(found)].key);
        return false;
    }
    pushEntry(url, h);
    return true;
}

// Touches only the home slot's cache line; without __builtin_prefetch it does nothing.
void UrlListe::prefetch(quint64 hash) const {
#if defined(__GNUC__)
    const size_t i = static_cast<size_t>(tag32(hash)) & (m_slots.size() - 1);
    __builtin_prefetch(&m_slots[i]);
#else
    Q_UNUSED(hash);
#endif
}

bool UrlListe::appendIfNewLatin1(QByteArrayView url) {
    return appendIfNewLatin1(url, hashLatin1(url.data(), url.size()));
}

// h must be hashOfLatin1 of the same url; any other value makes the probe start from the wrong
// home and miss.
bool UrlListe::appendIfNewLatin1(QByteArrayView url, quint64 h) {
    if (const qsizetype found = findSlotLatin1(h, url); found >= 0) {
        placeOnPage(m_slots[static_cast<size_t>(found)].key);
        return false;
    }
    pushEntry(QString::fromLatin1(url.data(), url.size()), h);
    return true;
}

void UrlListe::announcePending() {
    const int total = count();
    if (m_announced == total) return;
    // Announces exactly the rows views do not know yet: with 10 announced and 13 entries, rows 10
    // to 12.
    beginInsertRows(QModelIndex(), m_announced, total - 1);
    m_announced = total;
    endInsertRows();
}

void UrlListe::beginAppendBatch() { ++m_batchDepth; }

void UrlListe::flushAppends() { announcePending(); }

void UrlListe::endAppendBatch() {
    // End calls without a matching begin are ignored; only the outermost end announces.
    if (m_batchDepth > 0 && --m_batchDepth == 0) announcePending();
}

void UrlListe::removeAt(int i) {
    if (i < 0 || i >= count()) return;
    // Views must know every row before one is removed, otherwise row i might not exist for them
    // and their count would drift from the deque.
    announcePending();
    beginRemoveRows(QModelIndex(), i, i);
    ++m_revision;
    indexRemove(m_entries[static_cast<size_t>(i)].url);
    if (!m_previews.isEmpty()) m_previews.remove(m_entries[static_cast<size_t>(i)].id);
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

void UrlListe::replaceAt(int i, const QString& url, const QString& preview) {
    if (i < 0 || i >= count()) return;
    Entry& e = m_entries[static_cast<size_t>(i)];
    // The preview is updated even when the text stays the same.
    if (preview.isEmpty())
        m_previews.remove(e.id);
    else
        m_previews.insert(e.id, preview);
    if (e.url == url) return;
    ++m_revision;
    indexRemove(e.url);
    indexInsert(url, hashUnits(url.constData(), url.size()));
    e.url = url;
    e.address.reset();
    // Rows still waiting in a batch are unknown to views, so they get no change signal; their
    // later insert announcement carries the new text.
    if (i < m_announced) emit dataChanged(index(i), index(i));
}

// Sorts, drops duplicates and out-of-range rows, so callers may pass any list; a single row takes
// removeAt's one-row removal signal instead of a reset.
void UrlListe::removeRowsSet(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(), [&](int r) { return r < 0 || r >= count(); }),
        rows.end());
    if (rows.empty()) return;
    if (rows.size() == 1) {
        removeAt(rows.front());
        return;
    }
    announcePending();
    // Many rows removed at once reach views as one model reset.
    beginResetModel();
    ++m_revision;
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
    // Rebuilding renumbers the pool, which also drops the per-text page places.
    indexRebuild();
    m_announced = count();
    endResetModel();
}

void UrlListe::clear() {
    // An empty list sends no reset; m_nextId is kept, so an id from before clear never matches a
    // later entry.
    if (m_entries.empty()) return;
    beginResetModel();
    ++m_revision;
    m_entries.clear();
    indexReset();
    m_previews.clear();
    m_announced = 0;
    endResetModel();
}

void UrlListe::assign(const QStringList& urls) {
    beginResetModel();
    ++m_revision;
    m_entries.clear();
    indexReset();
    m_previews.clear();
    for (const QString& u : urls) {
        indexInsert(u, hashUnits(u.constData(), u.size()));
        // Entries from assign get no page, place 0 and the default Referer policy; serial numbers
        // continue from earlier ones.
        m_entries.push_back(Entry{u, m_nextId++, {}});
    }
    m_announced = count();
    endResetModel();
}

int UrlListe::rowCount(const QModelIndex& parent) const {
    // Views see only announced rows, which lag count() during a batch.
    return parent.isValid() ? 0 : m_announced;
}

QVariant UrlListe::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_announced) return {};
    // The tooltip shows the same full text as the list.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return at(index.row());
    return {};
}

void UrlListe::setPageOfAppends(const QString& page, const QString& title, bool outside) {
    // An empty text stands for no page.
    setPageOfAppends(page.isEmpty() ? WebAddress() : WebAddress(page), title, outside);
}

void UrlListe::setPageOfAppends(const WebAddress& page, const QString& title, bool outside) {
    // A policy set earlier applies only to the previous page's appends.
    m_appendPolicy = ReferrerPolicy::Default;
    const quint32 next = page.isEmpty() ? 0 : pageIndex(page, title, outside);
    // A new reading starts unless the same page goes on (the renderer adds to its page).
    if (next && next != m_appendPage) {
        // Example: page A twice keeps counting; A, then no page, then A starts anew because
        // m_appendPage was 0 in between. m_read only grows, so old PagePlace records never match a
        // new reading.
        ++m_read;
        m_readPlaces = 0;
    }
    m_appendPage = next;
}

quint32 UrlListe::pageIndex(const WebAddress& page, const QString& title, bool outside) {
    // Index 0 is the empty page for entries without one, so the search starts at 1; the same
    // address with a different outside flag is another page, and a non-empty title replaces the
    // stored one.
    for (quint32 i = 1; i < m_pages.size(); ++i) {
        if (m_pages[i].address.text() == page.text() && m_pages[i].outside == outside) {
            if (!title.isEmpty()) m_pages[i].title = title;
            return i;
        }
    }
    m_pages.push_back(Page{page, title, outside});
    return static_cast<quint32>(m_pages.size() - 1);
}

void UrlListe::restorePageAt(int i, const WebAddress& page, const QString& title, bool outside,
                             quint32 number, ReferrerPolicy policy) {
    // An empty page leaves the entry as it was, with page 0.
    if (i < 0 || i >= count() || page.isEmpty()) return;
    Entry& e = m_entries[static_cast<size_t>(i)];
    e.page = pageIndex(page, title, outside);
    e.number = number;
    e.policy = policy;
}
