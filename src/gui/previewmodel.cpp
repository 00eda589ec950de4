/*
 * Mirrors the URL list into a flat list model of preview tiles and filters and sorts them for
 * display. Each row is keyed by the address it shows: a thumbnail's address when the entry has
 * one, else the entry's own address, so several rows can share one tile. Changes in the list are
 * gathered into one resync per event-loop turn. setFetched hands a fetched file to a thread pool,
 * where decode reads it, hashes it, reads its facts and makes a thumbnail. The result is posted
 * back to applyDecoded on the model's thread, and tileChanged refreshes the rows and the duplicate
 * bookkeeping. PreviewFilter hides and orders rows using the tiles and hash data the model keeps.
 */
#include "gui/previewmodel.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include "gui/avifdecode.h"
#include "preview/previewfetcher.h"

// The worker's result. read stays false only when the file could not be opened, and error then
// holds the reason. bytes stays -1 until the file is read.
struct PreviewModel::Decoded {
    bool read = false;
    QString error;
    PictureFacts facts;
    qint64 bytes = -1;
    QByteArray hash;
    QImage thumb;
};

namespace {

const QSize kThumbBox(PreviewModel::kThumbWidth, PreviewModel::kThumbHeight);

// Fits the SVG's own size into the box with its aspect kept, using the box itself when the SVG
// gives no size. expandedTo keeps a very flat result from becoming a zero-sized image. The white
// fill is the background behind transparent parts.
QImage renderSvg(const QByteArray& bytes) {
    // Drawn by Qt's SVG renderer, which runs no script and fetches nothing.
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return {};
    QSize size = renderer.defaultSize();
    if (size.isEmpty()) size = kThumbBox;
    size.scale(kThumbBox, Qt::KeepAspectRatio);
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Declared here because decodeRaster calls it before its definition.
QImage thumbnailOf(QImage image);

// Returns a null image when no Qt image plugin recognises the bytes. autoTransform turns the
// picture by its stored orientation.
QImage decodeRaster(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    reader.setQuality(25);  // a JPEG's faster inverse transform: enough for a thumbnail
    if (!reader.canRead()) return {};
    const QSize raw = reader.size();
    // Only shrinks, and only when the size is known ahead and the handler can scale while
    // decoding. Otherwise the full image is decoded and thumbnailOf scales it afterwards.
    if (raw.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Decoded at about the thumbnail's size (JPEG scales while it decodes, to the next
        // eighth at or above it); the box is square because the picture may still be turned
        // by its orientation.
        const int side = qMax(kThumbBox.width(), kThumbBox.height());
        if (raw.width() > side || raw.height() > side)
            reader.setScaledSize(raw.scaled(side, side, Qt::KeepAspectRatio).expandedTo({1, 1}));
    }
    return thumbnailOf(reader.read());
}

// A decoded picture at most as large as the tile's picture box.
QImage thumbnailOf(QImage image) {
    if (image.isNull()) return {};
    // Smaller pictures keep their size. The conversion to ARGB32 premultiplied or RGB32 gives
    // formats the painter can draw quickly.
    if (image.width() > kThumbBox.width() || image.height() > kThumbBox.height())
        image = image.scaled(image.size().scaled(kThumbBox, Qt::KeepAspectRatio).expandedTo({1, 1}),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

}  // namespace

// Runs on a pool thread and touches no model state. It reads the file, hashes it and reads its
// facts. Then it stops early on cancellation or when the known pixel count exceeds
// kMaxDecodePixels. In both cases the facts are kept without a thumbnail, so the tile ends up
// Neutral.
PreviewModel::Decoded PreviewModel::decode(const QString& path, const std::atomic_bool& cancelled) {
    Decoded d;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        d.error = QStringLiteral("Nicht mehr im Zwischenspeicher");
        return d;
    }
    // The fetcher keeps no larger file; read() with a limit would reserve the whole limit.
    const QByteArray bytes = file.size() <= PreviewFetcher::kMaxPictureBytes ? file.readAll()
                                                                             : QByteArray();
    file.close();
    // A file over the fetcher's limit still counts as read, with 0 bytes and the facts and hash of
    // empty data.
    d.read = true;
    d.bytes = bytes.size();
    d.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256);
    d.facts = ReadPictureFacts(bytes, true);
    if (cancelled) return d;
    const PictureFacts& f = d.facts;
    // The product is taken in qint64 because width times height can overflow int: 50000 × 50000 is
    // 2.5 billion.
    if (f.sizeKnown() && qint64(f.width) * f.height > kMaxDecodePixels) return d;
    switch (f.format) {
        case PictureFormat::Svg: d.thumb = renderSvg(bytes); break;
        case PictureFormat::Jpeg:
        case PictureFormat::Png:
        case PictureFormat::Apng:
        case PictureFormat::Gif:
        case PictureFormat::Bmp:
        case PictureFormat::Ico:
        case PictureFormat::Webp:
        case PictureFormat::Tiff:
        case PictureFormat::Heif:
            d.thumb = decodeRaster(bytes);  // a null image when Qt has no reader for it
            break;
        case PictureFormat::Avif:
            d.thumb = decodeRaster(bytes);
            // Qt's readers are tried first. The separate AVIF decoder is used only when they give
            // nothing, under the same pixel limit.
            if (d.thumb.isNull()) d.thumb = thumbnailOf(DecodeAvif(bytes, kMaxDecodePixels));
            break;
        default: break;  // not a picture Qt reads: its facts on a neutral tile
    }
    return d;
}

// The pool gets at least one thread even when idealThreadCount reports 0 or less. Every list
// signal goes through the lambda, and m_resyncScheduled lets only the first one in a burst queue a
// zero-time call. So a thousand inserted rows cost one resync.
PreviewModel::PreviewModel(UrlListe& list, QObject* parent)
    : QAbstractListModel(parent), m_list(list) {
    m_pool.setMaxThreadCount(qMax(1, QThread::idealThreadCount()));
    auto later = [this] {
        if (m_resyncScheduled) return;
        m_resyncScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_resyncScheduled = false;
            resync();
        });
    };
    connect(&list, &QAbstractItemModel::rowsInserted, this, later);
    connect(&list, &QAbstractItemModel::rowsRemoved, this, later);
    connect(&list, &QAbstractItemModel::modelReset, this, later);
    connect(&list, &QAbstractItemModel::layoutChanged, this, later);
    connect(&list, &QAbstractItemModel::dataChanged, this, later);
    resync();
}

// Raising the shared flag stops queued and running workers from posting results. clear drops tasks
// that have not started. waitForDone blocks until the running ones end, which must happen before
// the members they use through this are destroyed.
PreviewModel::~PreviewModel() {
    *m_cancelled = true;
    m_pool.clear();
    m_pool.waitForDone();
}

int PreviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    // Rows past the end yield an empty value rather than indexing out of range.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const QString& a = address(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return a;
    return {};
}

// Rows whose address has no tile share one static empty tile. The returned reference stays valid
// only until m_tiles changes.
const PreviewTile& PreviewModel::tile(int row) const {
    static const PreviewTile none;
    const auto it = m_tiles.constFind(address(row));
    return it == m_tiles.cend() ? none : *it;
}

// A row without a hash is never a duplicate. A hash not yet registered defaults to this row, so
// the row counts as the original.
bool PreviewModel::isDuplicate(int row) const {
    const PreviewTile& t = tile(row);
    if (t.hash.isEmpty()) return false;
    return m_firstOfHash.value(t.hash, row) != row;
}

// True when the row shows a preview address that differs from its entry's own address. A row whose
// entry has left the list gives false.
bool PreviewModel::showsThumbnail(int row) const {
    const Row& r = m_rows[static_cast<size_t>(row)];
    const int i = m_list.indexOfId(r.id);
    return i >= 0 && r.address != m_list.at(i);
}

WebAddress PreviewModel::webAddress(int row) const {
    const Row& r = m_rows[static_cast<size_t>(row)];
    const int i = m_list.indexOfId(r.id);
    // An entry found behind a thumbnail shows the thumbnail.
    return i >= 0 && r.address == m_list.at(i) ? m_list.addressAt(i) : WebAddress(r.address);
}

// When the entry has left the list, the page stored in the row is used instead.
WebAddress PreviewModel::pageAddress(int row) const {
    const Row& r = m_rows[static_cast<size_t>(row)];
    const int i = m_list.indexOfId(r.id);
    return i >= 0 ? m_list.pageAddressAt(i) : WebAddress(r.page);
}

// Builds the row list afresh and gives every newly seen address an empty tile. Those addresses'
// list indices are reported through addressesAdded after any reset. The model is reset only when
// the sequence of ids changes, for example [1,2,3] becoming [1,3]. The reset rebuilds the id,
// address and first-of-hash indices, recounts finished tiles and drops tiles of addresses no
// longer listed.
void PreviewModel::resync() {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(m_list.count()));
    QList<int> added;
    for (int i = 0; i < m_list.count(); ++i) {
        // A full-size entry shows the thumbnail it was found behind: its tile is the
        // thumbnail's.
        const QString preview = m_list.previewAt(i);
        const QString& shown = preview.isEmpty() ? m_list.at(i) : preview;
        rows.push_back(
            {m_list.idAt(i), shown, m_list.pageAt(i), m_list.policyAt(i), m_list.pageOutsideAt(i)});
        if (!m_tiles.contains(shown)) {
            m_tiles.insert(shown, PreviewTile());
            added << i;
        }
    }
    bool same = rows.size() == m_rows.size();
    for (size_t i = 0; same && i < rows.size(); ++i) same = rows[i].id == m_rows[i].id;
    if (!same) {
        beginResetModel();
        m_rows = std::move(rows);
        m_rowOfId.clear();
        m_rowsOfAddress.clear();
        m_firstOfHash.clear();
        m_finished = 0;
        QSet<QString> listed;
        for (int i = 0; i < rowCount(); ++i) {
            m_rowOfId.insert(m_rows[static_cast<size_t>(i)].id, i);
            m_rowsOfAddress[address(i)].append(i);
            const PreviewTile& t = tile(i);
            if (t.finished()) ++m_finished;
            if (!t.hash.isEmpty() && !m_firstOfHash.contains(t.hash))
                m_firstOfHash.insert(t.hash, i);
            listed.insert(address(i));
        }
        // What is known of addresses no longer listed goes (a thumbnail is the memory).
        for (auto it = m_tiles.begin(); it != m_tiles.end();)
            it = listed.contains(it.key()) ? std::next(it) : m_tiles.erase(it);
        endResetModel();
    }
    if (!added.isEmpty()) emit addressesAdded(added);
}

// A failure marks the tile Failed straight away. A success marks it Decoding and queues the
// decode. The worker copies the shared cancel flag, so the flag outlives the model.
void PreviewModel::setFetched(const QString& address, bool ok, const QString& pathOrReason) {
    const auto it = m_tiles.find(address);
    if (it == m_tiles.end()) return;  // no longer listed
    if (!ok) {
        it->state = PreviewTile::State::Failed;
        it->reason = pathOrReason;
        tileChanged(address);
        return;
    }
    it->state = PreviewTile::State::Decoding;
    ++m_decoding;
    const std::shared_ptr<std::atomic_bool> cancelled = m_cancelled;
    // The worker holds the path, the flag and the model's address only to post back: the
    // posted call is dropped when the model is gone first.
    m_pool.start([this, address, path = pathOrReason, cancelled] {
        if (*cancelled) return;
        Decoded d = decode(path, *cancelled);
        if (*cancelled) return;
        // Queued to the model's thread with the model as context, so applyDecoded runs where
        // m_tiles lives.
        QMetaObject::invokeMethod(
            this, [this, address, d = std::move(d)] { applyDecoded(address, d); },
            Qt::QueuedConnection);
    });
}

// m_decoding is decremented before the lookup, so it still falls when the address was dropped in
// the meantime. A read file without a thumbnail becomes Neutral, and one with a thumbnail becomes
// Shown.
void PreviewModel::applyDecoded(const QString& address, const Decoded& d) {
    --m_decoding;
    const auto it = m_tiles.find(address);
    if (it == m_tiles.end()) return;
    if (!d.read) {
        it->state = PreviewTile::State::Failed;
        it->reason = d.error;
    } else {
        it->facts = d.facts;
        it->bytes = d.bytes;
        it->hash = d.hash;
        it->thumb = d.thumb;
        it->state = d.thumb.isNull() ? PreviewTile::State::Neutral : PreviewTile::State::Shown;
    }
    tileChanged(address);
}

// Refreshes every row showing the address. The lowest row holding a hash is kept as its original.
// For example, rows 5 and 2 share a hash and 5 finishes first, so 5 becomes the original. When 2
// finishes it takes over, and row 5 is refreshed because it now counts as a duplicate.
void PreviewModel::tileChanged(const QString& address) {
    const PreviewTile& t = m_tiles[address];
    const QList<int> rows = m_rowsOfAddress.value(address);
    for (const int row : rows) {
        if (t.finished()) ++m_finished;
        if (!t.hash.isEmpty()) {
            // The first row with these bytes is the original; a later one a duplicate.
            const auto first = m_firstOfHash.find(t.hash);
            if (first == m_firstOfHash.end()) {
                m_firstOfHash.insert(t.hash, row);
            } else if (row < *first) {
                const int before = *first;
                *first = row;
                emit dataChanged(index(before), index(before));
            }
        }
        emit dataChanged(index(row), index(row));
    }
    // Reports the running count of finished tiles.
    if (t.finished()) emit tileFinished(m_finished);
}

// --- The filter -----------------------------------------------------------------------------

PreviewFilter::PreviewFilter(PreviewModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), m_model(model) {
    setSourceModel(&model);
    // Dynamic sorting re-sorts rows when the model's data changes, and sort(0) turns sorting on at
    // all.
    setDynamicSortFilter(true);
    sort(0);
}

PreviewFilter::FormatGroup PreviewFilter::groupOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Jpeg: return FormatGroup::Jpeg;
        case PictureFormat::Png:
        case PictureFormat::Apng: return FormatGroup::Png;
        case PictureFormat::Gif: return FormatGroup::Gif;
        case PictureFormat::Webp: return FormatGroup::Webp;
        case PictureFormat::Avif:
        case PictureFormat::Heif: return FormatGroup::Avif;
        case PictureFormat::Svg: return FormatGroup::Svg;
        default: return FormatGroup::Other;
    }
}

// Reruns filterAcceptsRow for every source row.
void PreviewFilter::refilter() { invalidateFilter(); }

void PreviewFilter::setMinimumSize(int width, int height) {
    if (width == m_minWidth && height == m_minHeight) return;
    m_minWidth = width;
    m_minHeight = height;
    refilter();
}

void PreviewFilter::setFormatShown(FormatGroup group, bool shown) {
    // Nothing changes when the group is already in the requested state.
    if (shown == !m_hiddenFormats.contains(group)) return;
    if (shown)
        m_hiddenFormats.remove(group);
    else
        m_hiddenFormats.insert(group);
    refilter();
}

void PreviewFilter::setHideDuplicates(bool hide) {
    if (hide == m_hideDuplicates) return;
    m_hideDuplicates = hide;
    refilter();
}

void PreviewFilter::setOrder(Order order) {
    if (order == m_order) return;
    m_order = order;
    // A new order needs a full invalidate, not just a filter rerun, and then sorting again.
    invalidate();
    sort(0);
}

// Pending, Decoding and Failed tiles always pass. Decoded tiles must meet the minimum size, be in
// a shown format group and, if set, not be duplicates.
bool PreviewFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const PreviewTile& t = m_model.tile(sourceRow);
    if (t.state != PreviewTile::State::Shown && t.state != PreviewTile::State::Neutral)
        return true;  // nothing known yet, or failed: stays in sight
    const PictureFacts& f = t.facts;
    // A thumbnail standing for its full size says nothing about the full size's pixels.
    if (f.sizeKnown() && (f.width < m_minWidth || f.height < m_minHeight) &&
        !m_model.showsThumbnail(sourceRow))
        return false;
    if (m_hiddenFormats.contains(groupOf(f.format))) return false;
    return !(m_hideDuplicates && m_model.isDuplicate(sourceRow));
}

// Pixels or Bytes put the largest first. An unknown value is -1, so 800×600 = 480000 comes before
// an unknown size. Equal keys, and the List order, fall back to source row order.
bool PreviewFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int l = left.row(), r = right.row();
    if (m_order != Order::List) {
        const PreviewTile& a = m_model.tile(l);
        const PreviewTile& b = m_model.tile(r);
        qint64 ka, kb;
        if (m_order == Order::Pixels) {
            ka = a.facts.sizeKnown() ? qint64(a.facts.width) * a.facts.height : -1;
            kb = b.facts.sizeKnown() ? qint64(b.facts.width) * b.facts.height : -1;
        } else {
            ka = a.bytes;
            kb = b.bytes;
        }
        if (ka != kb) return ka > kb;  // largest first, unknown last
    }
    return l < r;
}
