#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <vector>

#include "util/webaddress.h"

// The download list: an ordered list of picture addresses, entry 0 is the next picture
// to fetch. It keeps an index of its texts, so that asking whether an address is already
// listed does not walk the list. Entries may repeat (a list file can hold duplicates);
// each entry has a serial number that stays with it while other entries come and go.
//
// Appends made between beginAppendBatch() and endAppendBatch() are announced to views in
// one go at flushAppends() or at the end of the batch; everything else is announced at once.
class UrlListe : public QAbstractListModel {
    Q_OBJECT
public:
    using Id = quint64;

    explicit UrlListe(QObject* parent = nullptr);
    ~UrlListe() override;

    int count() const { return static_cast<int>(m_entries.size()); }
    // Changes with every edit of the list (to tell whether it changed since a save).
    quint64 revision() const { return m_revision; }
    bool isEmpty() const { return m_entries.empty(); }
    // The entry's text, as the list shows it and its file holds it.
    const QString& at(int i) const { return m_entries[static_cast<size_t>(i)].url; }
    // The entry's address, parsed from its text the first time it is asked for and kept with
    // the entry from then on (a list of a million entries does not parse them all up front).
    const WebAddress& addressAt(int i) const;
    Id idAt(int i) const { return m_entries[static_cast<size_t>(i)].id; }
    // The address of the page the entry was found on (empty when it came from elsewhere,
    // such as a list file that does not know it), parsed once for all its entries. The list
    // file keeps it beside it (downloads/listpages.h).
    const QString& pageAt(int i) const { return pageOf(i).address.text(); }
    const WebAddress& pageAddressAt(int i) const { return pageOf(i).address; }
    // That page's title (empty when none or unknown).
    const QString& pageTitleAt(int i) const { return pageOf(i).title; }
    // The picture's place among the pictures its page names, from 1, counted in the order the
    // page names them (listed already or not), so it stays the same however often the page is
    // read; 0 without a page.
    quint32 numberOnPageAt(int i) const { return m_entries[static_cast<size_t>(i)].number; }
    // Whether that page came from outside the user's own network (a public address): such an
    // entry is not requested when it leads into the own network. An entry without a page
    // (typed, or read from a list file that does not know its page) is the user's own choice
    // and false.
    bool pageOutsideAt(int i) const { return pageOf(i).outside; }
    // The page of the entries appended from now on (empty: none), until set again; their
    // Referer policy goes back to the default with it.
    void setPageOfAppends(const QString& page, const QString& title = QString(),
                          bool outside = false);
    // The same with the page's address already parsed.
    void setPageOfAppends(const WebAddress& page, const QString& title, bool outside);
    // Gives the entry at i back the page it was found on, with the page's title, the entry's
    // place there and its Referer policy (a list read back from its files).
    void restorePageAt(int i, const WebAddress& page, const QString& title, bool outside,
                       quint32 number, ReferrerPolicy policy);
    // The Referer policy of the entry, as its page or element asked, and that of the entries
    // appended from now on.
    ReferrerPolicy policyAt(int i) const { return m_entries[static_cast<size_t>(i)].policy; }
    void setPolicyOfAppends(ReferrerPolicy policy) { m_appendPolicy = policy; }
    // The picture the preview shows for the entry instead of fetching the entry itself (the
    // thumbnail a full-size entry was found behind); empty: none. Kept in memory only.
    QString previewAt(int i) const { return m_previews.value(idAt(i)); }
    // Gives the entry at i a new text (its serial number, page and policy stay) and the
    // picture its preview shows (empty: none).
    void replaceAt(int i, const QString& url, const QString& preview = QString());
    // Position of the entry with that serial number, or -1 when it is gone.
    int indexOfId(Id id) const;
    QStringList toStringList() const;

    bool contains(const QString& url) const;
    // True when the Latin-1 text is listed (the extractor's path, without a QString).
    bool containsLatin1(QByteArrayView url) const;

    // Appends unconditionally; returns the new entry's serial number.
    Id append(const QString& url);
    // Appends when no equal entry exists (exact, case-sensitive). True when appended.
    bool appendIfNew(const QString& url);
    // The same for a Latin-1 text; the QString is made only when the text is new.
    bool appendIfNewLatin1(QByteArrayView url);
    // For callers with many lookups: the hash of a Latin-1 text, a hint to fetch its part of
    // the index into the cache early (do other work meanwhile), and the lookup with it.
    static quint64 hashOfLatin1(QByteArrayView url) { return hashLatin1(url.data(), url.size()); }
    void prefetch(quint64 hash) const;
    bool appendIfNewLatin1(QByteArrayView url, quint64 hash);

    void removeAt(int i);
    // Removes the entry with that serial number; false when it is no longer listed.
    bool removeId(Id id);
    // Removes the given rows (any order, duplicates ignored), keeping the others' order.
    void removeRowsSet(std::vector<int> rows);
    void clear();
    // Replaces the whole content (one reset instead of many inserts).
    void assign(const QStringList& urls);

    void beginAppendBatch();
    void flushAppends();
    void endAppendBatch();

    // QAbstractListModel
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        QString url;
        Id id;
        mutable std::unique_ptr<WebAddress> address;  // parsed from url when first asked for
        quint32 page = 0;                             // into m_pages
        quint32 number = 0;                           // place among its page's entries
        ReferrerPolicy policy = ReferrerPolicy::Default;
    };
    struct Page {
        WebAddress address;
        QString title;
        bool outside = false;
    };
    // The place of the listed text k on the page of the appends (0: none): the one it got when
    // this reading of the page met it before, else the next.
    quint32 placeOnPage(quint32 k);
    const Page& pageOf(int i) const { return m_pages[m_entries[static_cast<size_t>(i)].page]; }
    // The page's index in m_pages, added when it is not there yet.
    quint32 pageIndex(const WebAddress& page, const QString& title, bool outside);
    // The index: open addressing with linear probing over a power-of-two table of 8-byte
    // slots (a 32-bit hash tag, 0 for a free slot, and the number of the text in a pool), so
    // that a probe for a new address touches one cache line of a small table; the texts are
    // looked at only when the tags match.
    struct Slot {
        quint32 tag = 0;
        quint32 key = 0;
    };
    struct Key {
        QString text;
        quint32 count = 0;  // how many entries hold this text; 0: free, next free in nextFree
        quint32 nextFree = 0;
    };
    // Beside each text of the pool (kept apart, so that the pool's entries stay small): the
    // reading of a page that last met it (m_read) and its place on that page.
    struct PagePlace {
        quint32 read = 0;
        quint32 place = 0;
    };

    static quint64 hashUnits(const QChar* s, qsizetype n);
    static quint64 hashLatin1(const char* s, qsizetype n);

    qsizetype findSlot(quint64 h, const QString& key) const;
    qsizetype findSlotLatin1(quint64 h, QByteArrayView key) const;
    // Gives the text's number in the pool.
    quint32 indexInsert(const QString& key, quint64 h);
    void indexRemove(const QString& key);
    void indexRebuild();
    void indexReset();
    void indexGrowIfNeeded();
    Id pushEntry(QString url, quint64 h);
    void announcePending();

    std::deque<Entry> m_entries;
    std::vector<Page> m_pages{Page()};  // the pages entries came from; 0: none
    quint32 m_appendPage = 0;
    // Each reading of a page (appends under one page, from setPageOfAppends on) counts the
    // pictures it meets: its number and how many it met so far.
    quint32 m_read = 0;
    quint32 m_readPlaces = 0;
    ReferrerPolicy m_appendPolicy = ReferrerPolicy::Default;
    std::vector<Slot> m_slots;
    std::vector<Key> m_keys;
    std::vector<PagePlace> m_places;  // by text number; grows as pages are read
    quint32 m_freeKey = 0;            // first free pool entry + 1 (0: none)
    qsizetype m_used = 0;             // occupied slots
    Id m_nextId = 1;
    quint64 m_revision = 0;
    int m_batchDepth = 0;
    int m_announced = 0;            // rows the views know about
    QHash<Id, QString> m_previews;  // few entries have one
};
