#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <vector>

#include "session/urlliste.h"
#include "util/picturefacts.h"

// What the preview knows of one picture address.
struct PreviewTile {
    enum class State { Waiting, Decoding, Shown, Neutral, Failed };
    State state = State::Waiting;
    PictureFacts facts;
    qint64 bytes = -1;
    QByteArray hash;  // of the whole file, once read
    QImage thumb;     // Shown only
    QString reason;   // Failed only (German)
    bool finished() const {
        return state == State::Shown || state == State::Neutral || state == State::Failed;
    }
};

// The preview's rows: the entries of the download list, in its order (the list stays the
// one its owner holds; the model follows its changes). A picture's bytes are read, hashed,
// decoded and scaled on threads of the model's own pool; nothing there touches a widget or
// the model, and the results come back through the event loop. Destroying the model waits
// for a decode that has begun and drops the rest.
class PreviewModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The largest thumbnail.
    static constexpr int kThumbWidth = 144;
    static constexpr int kThumbHeight = 108;
    // A picture with more pixels than this is not decoded (its tile shows its facts).
    static constexpr qint64 kMaxDecodePixels = qint64(64) * 1024 * 1024;

    explicit PreviewModel(UrlListe& list, QObject* parent = nullptr);
    ~PreviewModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The entry's text (the key of its tile).
    const QString& address(int row) const { return m_rows[static_cast<size_t>(row)].address; }
    // Its address and its page's as the list holds them, parsed (from the row's texts when
    // the entry has left the list meanwhile).
    WebAddress webAddress(int row) const;
    // The row shows the thumbnail its entry (a full size) was found behind.
    bool showsThumbnail(int row) const;
    WebAddress pageAddress(int row) const;
    ReferrerPolicy policy(int row) const { return m_rows[static_cast<size_t>(row)].policy; }
    // Its page came from outside the user's own network (UrlListe::pageOutsideAt).
    bool pageOutside(int row) const { return m_rows[static_cast<size_t>(row)].pageOutside; }
    UrlListe::Id id(int row) const { return m_rows[static_cast<size_t>(row)].id; }
    const PreviewTile& tile(int row) const;
    // True when an earlier row holds the same bytes.
    bool isDuplicate(int row) const;
    // Rows whose tile is finished (shown, neutral or failed), and all rows.
    int finishedCount() const { return m_finished; }
    // Pictures handed to the decoder and not yet back.
    int decodingCount() const { return m_decoding; }
    // The row of a list entry, or -1.
    int rowOfId(UrlListe::Id id) const { return m_rowOfId.value(id, -1); }

    // Takes the list's entries again (rows keep what is known of their address).
    void resync();
    // A picture's bytes arrived at path (ok), or its transfer failed with reason.
    void setFetched(const QString& address, bool ok, const QString& pathOrReason);

signals:
    // The rows of addresses that appeared with a resync and were not yet known.
    void addressesAdded(const QList<int>& rows);
    // A tile finished (for progress displays).
    void tileFinished(int finishedCount);

private:
    struct Row {
        UrlListe::Id id;
        QString address;
        QString page;
        ReferrerPolicy policy;
        bool pageOutside;
    };
    struct Decoded;
    static Decoded decode(const QString& path, const std::atomic_bool& cancelled);
    void applyDecoded(const QString& address, const Decoded& d);
    void tileChanged(const QString& address);

    UrlListe& m_list;
    std::vector<Row> m_rows;
    QHash<UrlListe::Id, int> m_rowOfId;
    QHash<QString, PreviewTile> m_tiles;
    QHash<QString, QList<int>> m_rowsOfAddress;
    QHash<QByteArray, int> m_firstOfHash;  // first row (list order) with these bytes
    int m_finished = 0;
    int m_decoding = 0;
    bool m_resyncScheduled = false;
    std::shared_ptr<std::atomic_bool> m_cancelled = std::make_shared<std::atomic_bool>(false);
    QThreadPool m_pool;
};

// Hides and orders the preview's tiles: minimum width and height (a picture of unknown
// size stays), picture formats, duplicates; in list order, by pixel count or by file size
// (largest first; unknown last).
class PreviewFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum class Order { List, Pixels, Size };
    // The format boxes of the filter bar; a tile whose format is not yet known is never
    // hidden by them.
    enum class FormatGroup { Jpeg, Png, Gif, Webp, Avif, Svg, Other };
    static FormatGroup groupOf(PictureFormat format);

    explicit PreviewFilter(PreviewModel& model, QObject* parent = nullptr);

    void setMinimumSize(int width, int height);
    void setFormatShown(FormatGroup group, bool shown);
    void setHideDuplicates(bool hide);
    void setOrder(Order order);
    // Rows of the source that the filter hides now.
    int hiddenCount() const { return m_model.rowCount() - rowCount(); }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void refilter();

    PreviewModel& m_model;
    int m_minWidth = 0;
    int m_minHeight = 0;
    QSet<FormatGroup> m_hiddenFormats;
    bool m_hideDuplicates = false;
    Order m_order = Order::List;
};
