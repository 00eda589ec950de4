/*
 * Shows the download list as a grid of picture tiles and lets the user trim the list or start its
 * download from there. The window puts a PreviewFilter over a PreviewModel, paints each tile with
 * TileDelegate, and has a PreviewFetcher fetch every entry, with the tiles on screen first.
 * Fetched bytes go to the model through setFetched. A finished tile reopens the fetcher's gate and
 * refreshes the status line, so fetching stays at most kDecodeAhead pictures ahead of decoding.
 * The free functions at the end give the main window its cache, its F3 action and its
 * double-click, and close the preview once the main window is unloaded.
 */
#include "gui/previewwindow.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>

#include "downloads/urllistfile.h"
#include "gui/mainform.h"
#include "gui/previewmodel.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "preview/previewcache.h"
#include "preview/previewfetcher.h"
#include "engine/picturenaming.h"
#include "engine/transferengine.h"
#include "util/textutil.h"

namespace {

// The grid cell is 144 + 20 = 164 pixels wide, so a full-width thumbnail keeps 8 pixels on each
// side after the delegate's 2-pixel inset.
constexpr int kTileWidth = PreviewModel::kThumbWidth + 20;
// The thumbnail over three lines: its size, its bytes and format, its file name.
constexpr int kTileHeight = PreviewModel::kThumbHeight + 68;
// Pictures fetched and waiting for the decoder at most.
constexpr int kDecodeAhead = 24;

// Upper-cased format name for the tiles, or "?" when PictureFormatName gives no text.
QString formatText(const PictureFacts& f) {
    const QString name = PictureFormatName(f.format).toUpper();
    return name.isEmpty() ? QStringLiteral("?") : name;
}

// One tile: the thumbnail (or a neutral or failed face) over two lines of facts and the name
// the picture is stored under.
class TileDelegate : public QStyledItemDelegate {
public:
    // The filter and the model are taken from the window once, so both must exist before the
    // delegate is made; the constructor creates them before the view.
    TileDelegate(const PreviewWindow& window, QObject* parent)
        : QStyledItemDelegate(parent),
          m_window(window),
          m_filter(window.filter()),
          m_model(window.model()) {}

    // Every tile is the same size, matching the view's grid and its uniform item sizes, which
    // updatePriorities relies on when it probes cell centres.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {kTileWidth, kTileHeight};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view's index belongs to the filter and is mapped back to a model row; an index that
        // maps to nothing gives -1 and paints nothing.
        const int row = m_filter.mapToSource(index).row();
        if (row < 0) return;
        const PreviewTile& t = m_model.tile(row);
        // The 2-pixel inset leaves a gap between neighbouring tiles.
        const QRect cell = option.rect.adjusted(2, 2, -2, -2);
        // save and restore keep this tile's pen and font changes from reaching the next tile
        // painted.
        p->save();
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = option.palette;
        p->fillRect(cell, selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        // The thumbnail box is centred across the cell: a 160-pixel cell puts it 8 pixels in from
        // the left and 6 pixels below the top.
        const QRect box(cell.left() + (cell.width() - PreviewModel::kThumbWidth) / 2,
                        cell.top() + 6, PreviewModel::kThumbWidth, PreviewModel::kThumbHeight);
        QFont small = option.font;
        switch (t.state) {
            case PreviewTile::State::Shown: {
                // A thumbnail smaller than the box is centred in it: a 100 × 108 thumbnail starts
                // 22 pixels from the box's left edge.
                const QRect at(box.left() + (box.width() - t.thumb.width()) / 2,
                               box.top() + (box.height() - t.thumb.height()) / 2, t.thumb.width(),
                               t.thumb.height());
                p->drawImage(at, t.thumb);
                // A frame, so that a tiny or white picture is seen too.
                p->setPen(QColor(0xC8, 0xC8, 0xC8));
                // A stroked rectangle spans its size plus the pen width, so widening it by one
                // pixel to the top-left puts the frame one pixel outside the image on all four
                // sides.
                p->drawRect(at.adjusted(-1, -1, 0, 0));
                break;
            }
            case PreviewTile::State::Neutral: {
                // Facts only: Qt has no reader for it, or it is too large to decode.
                p->fillRect(box, QColor(0xE4, 0xE8, 0xEE));
                // The format name is drawn half again as large in the upper two thirds of the box
                // (the top 72 of its 108 pixels), with the note below it in the lower half.
                QFont big = small;
                big.setBold(true);
                big.setPointSizeF(small.pointSizeF() * 1.5);
                p->setFont(big);
                p->setPen(QColor(0x44, 0x4C, 0x58));
                p->drawText(box.adjusted(0, 0, 0, -box.height() / 3), Qt::AlignCenter,
                            formatText(t.facts));
                p->setFont(small);
                p->drawText(box.adjusted(0, box.height() / 2, 0, 0), Qt::AlignCenter,
                            QStringLiteral("keine Vorschau"));
                break;
            }
            // The failure reason wraps inside the box with 6 and 4 pixels of margin.
            case PreviewTile::State::Failed:
                p->fillRect(box, QColor(0xFB, 0xE3, 0xE1));
                p->setPen(QColor(0x9A, 0x1C, 0x12));
                p->drawText(box.adjusted(6, 4, -6, -4), Qt::AlignCenter | Qt::TextWordWrap,
                            QStringLiteral("Nicht geladen:\n") + t.reason);
                break;
            // Waiting and Decoding tiles share this placeholder face.
            default:
                p->fillRect(box, QColor(0xF2, 0xF2, 0xF2));
                p->setPen(QColor(0x80, 0x80, 0x80));
                p->drawText(box, Qt::AlignCenter, QStringLiteral("lädt …"));
                break;
        }
        p->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        p->setFont(small);
        // The text area runs from 4 pixels below the box to the cell's bottom: with a 172-pixel
        // cell that is 54 pixels for the three lines.
        const QRect lines(cell.left() + 4, box.bottom() + 4, cell.width() - 8,
                          cell.bottom() - box.bottom() - 4);
        QString first, second;
        // Waiting and failed tiles leave both fact lines empty, but the two line breaks are still
        // drawn, so the file name always sits on the third line.
        if (t.state == PreviewTile::State::Shown || t.state == PreviewTile::State::Neutral) {
            const PictureFacts& f = t.facts;
            // Unknown size reads "Vektor" for a vector picture and "– × –" otherwise.
            first = f.sizeKnown() ? QStringLiteral("%1 × %2").arg(f.width).arg(f.height)
                                  : (f.vector ? QStringLiteral("Vektor") : QStringLiteral("– × –"));
            // The list holds the full size behind this thumbnail.
            if (m_model.showsThumbnail(row)) first = QStringLiteral("Vorschau des Vollbilds");
            second = ByteSizeText(t.bytes) + QStringLiteral(" · ") + formatText(f);
        }
        // The name is shortened in the middle, so its start and its extension both stay visible in
        // the tile's width.
        const QString name = p->fontMetrics().elidedText(m_window.fileNameOf(row), Qt::ElideMiddle,
                                                         lines.width());
        p->drawText(lines, Qt::AlignHCenter | Qt::AlignTop,
                    first + QLatin1Char('\n') + second + QLatin1Char('\n') + name);
        p->restore();
    }

private:
    const PreviewWindow& m_window;
    PreviewFilter& m_filter;
    PreviewModel& m_model;
};

// A format box: its group, its caption and its name in the setting "PreviewFormats".
struct FormatBox {
    PreviewFilter::FormatGroup group;
    const char* caption;
    const char* stored;
};
// The order of the boxes in the filter bar. The stored names are what storeFilterChanges writes,
// comma-joined, and what restoreFilter looks for. The seven entries cover every FormatGroup, so
// each slot of m_formats gets a box.
constexpr FormatBox kFormatBoxes[] = {
    {PreviewFilter::FormatGroup::Jpeg, "JPEG", "jpeg"},
    {PreviewFilter::FormatGroup::Png, "PNG", "png"},
    {PreviewFilter::FormatGroup::Gif, "GIF", "gif"},
    {PreviewFilter::FormatGroup::Webp, "WebP", "webp"},
    {PreviewFilter::FormatGroup::Avif, "AVIF/HEIF", "avif"},
    {PreviewFilter::FormatGroup::Svg, "SVG", "svg"},
    {PreviewFilter::FormatGroup::Other, "Andere", "other"},
};

}  // namespace

PreviewWindow::PreviewWindow(Session& session, TransferEngine& engine, PreviewCache& cache,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_cache(cache) {
    setObjectName(QStringLiteral("Vorschau"));
    setWindowTitle(QStringLiteral("Vorschau"));
    // The window deletes itself after closing; previewOf skips a window that is closing, so a new
    // preview can be opened before the old one is gone.
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(800, 600);
    // Where the user left it last time, on a screen that is still there.
    const QByteArray geometry = QByteArray::fromBase64(
        GetAppSetting(QLatin1String(SettingKey::PreviewGeometry), QString()).toLatin1());
    if (!geometry.isEmpty()) restoreGeometry(geometry);

    // The model, the filter and the fetcher are made before the view, because the delegate takes
    // references to the filter and the model.
    m_model = new PreviewModel(session.urls(), this);
    m_filter = new PreviewFilter(*m_model, this);
    m_fetcher = new PreviewFetcher(engine, cache, this);
    m_fetcher->setLanes(StoredParallelDownloads());
    // The pause between requests to one server as stored now (a running transfer keeps the
    // one it started with).
    if (!engine.StillExecuting()) engine.setHostWait(StoredHostWait());

    m_view = new QListView(this);
    m_view->setObjectName(QStringLiteral("Tiles"));
    m_view->setAccessibleName(QStringLiteral("Vorschaubilder"));
    m_view->setViewMode(QListView::IconMode);
    m_view->setMovement(QListView::Static);
    m_view->setResizeMode(QListView::Adjust);
    // The grid equals the tile size, so every cell is one tile and updatePriorities can step
    // through the viewport by grid size.
    m_view->setUniformItemSizes(true);
    m_view->setGridSize(QSize(kTileWidth, kTileHeight));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(true);
    m_view->setModel(m_filter);
    m_view->setItemDelegate(new TileDelegate(*this, m_view));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildFilterBar());
    layout->addWidget(m_view, 1);
    layout->addWidget(buildCommandRow());
    // restoreFilter runs before storeFilterChanges connects its savers, so loading the stored
    // values applies them to the filter without writing them back.
    restoreFilter();
    storeFilterChanges();

    // Fetching follows the screen: the visible tiles first, again after every scroll.
    m_priorityTimer = new QTimer(this);
    // Single-shot, and schedulePriorities never restarts a running timer, so a burst of scroll
    // steps leads to one prioritisation at most every 30 ms.
    m_priorityTimer->setSingleShot(true);
    m_priorityTimer->setInterval(30);
    connect(m_priorityTimer, &QTimer::timeout, this, &PreviewWindow::updatePriorities);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PreviewWindow::schedulePriorities);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &PreviewWindow::schedulePriorities);
    connect(m_filter, &QAbstractItemModel::modelReset, this, &PreviewWindow::schedulePriorities);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &PreviewWindow::schedulePriorities);

    // The fetcher reports each address with its file path or failure reason; the model then hashes
    // and decodes the file on its own pool.
    connect(m_fetcher, &PreviewFetcher::fetched, m_model, &PreviewModel::setFetched);
    // Fetching stays a little ahead of decoding, so that what is fetched next can still
    // follow the screen and the cache keeps what is not yet decoded.
    m_fetcher->setGate([this] { return m_model->decodingCount() < kDecodeAhead; });
    connect(m_model, &PreviewModel::tileFinished, m_fetcher, &PreviewFetcher::resume);
    // Addresses that came with a resync are fetched too, and the visible ones move to the front.
    connect(m_model, &PreviewModel::addressesAdded, this, [this](const QList<int>& rows) {
        for (const int row : rows) enqueueRow(row);
        schedulePriorities();
    });
    connect(m_model, &PreviewModel::tileFinished, this, &PreviewWindow::updateStatus);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PreviewWindow::updateStatus);
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &PreviewWindow::updateStatus);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &PreviewWindow::updateStatus);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PreviewWindow::updateStatus);
    // Every row is queued in list order; the prioritisation scheduled next moves the tiles on
    // screen ahead.
    for (int i = 0; i < m_model->rowCount(); ++i) enqueueRow(i);
    updateStatus();
    schedulePriorities();
}

PreviewWindow::~PreviewWindow() {
    // The view and the filter go before the model they show; the model waits for its decoder.
    m_fetcher->cancel();
    m_view->setModel(nullptr);
    delete m_filter;
    // The fetcher, the view and the delegate are children of the window and are destroyed later by
    // the QWidget base destructor.
    delete m_model;
}

// Two rows of controls: minimum size, duplicates and order above, the format boxes below. Every
// box starts checked until restoreFilter sets the stored state.
QWidget* PreviewWindow::buildFilterBar() {
    auto* bar = new QWidget(this);
    auto* rows = new QVBoxLayout(bar);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    rows->addLayout(first);
    rows->addLayout(second);

    first->addWidget(new QLabel(QStringLiteral("Mindestgröße:"), bar));
    // Each spin box goes from 0 to the largest stored minimum size the settings allow.
    auto spin = [bar](const QString& name) {
        auto* s = new QSpinBox(bar);
        s->setObjectName(name);
        s->setRange(0, SettingDefault::MaxPreviewMinSize);
        s->setSuffix(QStringLiteral(" px"));
        return s;
    };
    m_minWidth = spin(QStringLiteral("MinWidth"));
    m_minHeight = spin(QStringLiteral("MinHeight"));
    m_minWidth->setAccessibleName(QStringLiteral("Mindestbreite"));
    m_minHeight->setAccessibleName(QStringLiteral("Mindesthöhe"));
    first->addWidget(m_minWidth);
    first->addWidget(new QLabel(QStringLiteral("×"), bar));
    first->addWidget(m_minHeight);
    // Both spin boxes send the current pair, so a change to either one refilters with both values.
    auto sizeChanged = [this] {
        m_filter->setMinimumSize(m_minWidth->value(), m_minHeight->value());
    };
    connect(m_minWidth, &QSpinBox::valueChanged, this, sizeChanged);
    connect(m_minHeight, &QSpinBox::valueChanged, this, sizeChanged);
    first->addSpacing(16);
    m_hideDuplicates = new QCheckBox(QStringLiteral("Doppelte ausblenden"), bar);
    m_hideDuplicates->setObjectName(QStringLiteral("HideDuplicates"));
    connect(m_hideDuplicates, &QCheckBox::toggled, m_filter, &PreviewFilter::setHideDuplicates);
    first->addWidget(m_hideDuplicates);
    first->addStretch(1);
    first->addWidget(new QLabel(QStringLiteral("Sortieren nach:"), bar));
    m_order = new QComboBox(bar);
    m_order->setObjectName(QStringLiteral("SortOrder"));
    m_order->addItems({QStringLiteral("Listenreihenfolge"), QStringLiteral("Pixelzahl"),
                       QStringLiteral("Dateigröße")});
    // The combo's item index is cast straight to PreviewFilter::Order, so the items must stay in
    // the order List, Pixels, Size.
    connect(m_order, &QComboBox::currentIndexChanged, this,
            [this](int i) { m_filter->setOrder(static_cast<PreviewFilter::Order>(i)); });
    first->addWidget(m_order);

    second->addWidget(new QLabel(QStringLiteral("Formate:"), bar));
    for (const FormatBox& f : kFormatBoxes) {
        auto* box = new QCheckBox(QString::fromUtf8(f.caption), bar);
        // The object name carries the group's number, e.g. "Format0" for JPEG.
        box->setObjectName(QStringLiteral("Format") + QString::number(int(f.group)));
        box->setChecked(true);
        const PreviewFilter::FormatGroup group = f.group;
        connect(box, &QCheckBox::toggled, this,
                [this, group](bool on) { m_filter->setFormatShown(group, on); });
        m_formats[static_cast<size_t>(f.group)] = box;
        second->addWidget(box);
    }
    second->addStretch(1);
    return bar;
}

QWidget* PreviewWindow::buildCommandRow() {
    // The status on a line of its own, so that the list commands beside Download leave it
    // room.
    auto* row = new QWidget(this);
    auto* v = new QVBoxLayout(row);
    v->setContentsMargins(0, 0, 0, 0);
    m_status = new QLabel(row);
    m_status->setObjectName(QStringLiteral("PreviewStatus"));
    v->addWidget(m_status);
    auto* h = new QHBoxLayout;
    v->addLayout(h);
    auto button = [row, h](const QString& name, const QString& caption) {
        auto* b = new QPushButton(caption, row);
        b->setObjectName(name);
        b->setAutoDefault(false);
        h->addWidget(b);
        return b;
    };
    m_removeMarked = button(QStringLiteral("RemoveMarked"),
                            QStringLiteral("Markierte aus der Liste entfernen"));
    m_keepMarked = button(QStringLiteral("KeepMarked"), QStringLiteral("Nur markierte behalten"));
    m_removeHidden = button(QStringLiteral("RemoveHidden"),
                            QStringLiteral("Ausgeblendete aus der Liste entfernen"));
    h->addStretch(1);
    m_download = button(QStringLiteral("PreviewDownload"), QStringLiteral("Download"));
    QFont bold = m_download->font();
    bold.setBold(true);
    m_download->setFont(bold);
    m_close = button(QStringLiteral("PreviewClose"), QStringLiteral("Schließen"));
    connect(m_removeMarked, &QPushButton::clicked, this, &PreviewWindow::removeMarked);
    connect(m_keepMarked, &QPushButton::clicked, this, &PreviewWindow::keepMarked);
    connect(m_removeHidden, &QPushButton::clicked, this, &PreviewWindow::removeHidden);
    connect(m_download, &QPushButton::clicked, this, &PreviewWindow::download);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    // The Delete key removes the marked tiles' entries, as in a file manager.
    m_view->installEventFilter(this);
    return row;
}

// Delete in the tile view removes the marked entries and is consumed; every other event goes on as
// usual.
bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        removeMarked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Besides saving the geometry, the window marks itself closing, so previewOf no longer returns it,
// and stops the fetcher before the window is deleted.
void PreviewWindow::closeEvent(QCloseEvent* event) {
    SaveAppSetting(QLatin1String(SettingKey::PreviewGeometry),
                   QString::fromLatin1(saveGeometry().toBase64()));
    m_closing = true;
    m_fetcher->cancel();
    event->accept();
}

// A main-list row becomes a model row through the entry's id; a row out of range or unknown to the
// model does nothing.
void PreviewWindow::selectListRow(int row) {
    const int source = row >= 0 && row < m_session.urls().count()
                           ? m_model->rowOfId(m_session.urls().idAt(row))
                           : -1;
    if (source < 0) return;
    const QModelIndex index = m_filter->mapFromSource(m_model->index(source));
    // The tile is remembered and fetched first even when the filter hides it; it is then neither
    // selected nor scrolled to.
    m_first = m_model->address(source);
    if (index.isValid()) {
        m_view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_view->scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    m_fetcher->prioritize({m_first});
    schedulePriorities();
}

void PreviewWindow::enqueueRow(int row) {
    m_fetcher->enqueue(m_model->webAddress(row), m_model->pageAddress(row), m_model->policy(row),
                       m_model->pageOutside(row));
}

void PreviewWindow::schedulePriorities() {
    if (!m_priorityTimer->isActive()) m_priorityTimer->start();
}

// Probes the centre of each grid cell. With a 600-pixel viewport and a 176-pixel grid, y runs 88,
// 264, 440 and 616, the last clamped to 599, so a partly visible bottom row can still be hit. The
// tile from selectListRow leads the list, then the visible tiles row by row.
void PreviewWindow::updatePriorities() {
    // The tiles on the screen, row by row of the grid.
    QStringList visible;
    if (!m_first.isEmpty()) visible << m_first;
    const QRect area = m_view->viewport()->rect();
    const QSize grid = m_view->gridSize();
    for (int y = grid.height() / 2; y < area.height() + grid.height() / 2; y += grid.height())
        for (int x = grid.width() / 2; x < area.width(); x += grid.width()) {
            const QModelIndex index = m_view->indexAt(QPoint(x, qMin(y, area.height() - 1)));
            if (index.isValid()) visible << m_model->address(m_filter->mapToSource(index).row());
        }
    m_fetcher->prioritize(visible);
}

// Marking enables the two mark buttons; "remove hidden" only makes sense while the filter hides
// something. A full line reads, for example, "12 von 40 Bildern geladen · 5 ausgeblendet · 2
// markiert".
void PreviewWindow::updateStatus() {
    const bool any = m_view->selectionModel()->hasSelection();
    m_removeMarked->setEnabled(any);
    m_keepMarked->setEnabled(any);
    m_removeHidden->setEnabled(m_filter->hiddenCount() > 0);
    if (m_model->rowCount() == 0) {
        m_status->setText(QStringLiteral("Die Download-Liste ist leer."));
        return;
    }
    QString text = QStringLiteral("%1 von %2 Bildern geladen")
                       .arg(m_model->finishedCount())
                       .arg(m_model->rowCount());
    if (const int hidden = m_filter->hiddenCount())
        text += QStringLiteral(" · %1 ausgeblendet").arg(hidden);
    if (const qsizetype marked = m_view->selectionModel()->selectedIndexes().size())
        text += QStringLiteral(" · %1 markiert").arg(marked);
    m_status->setText(text);
}

// Marked tiles become main-list rows through their ids; a tile whose entry has left the list
// meanwhile is skipped. The rows come in selection order, not sorted.
std::vector<int> PreviewWindow::markedListRows() const {
    std::vector<int> rows;
    const UrlListe& urls = m_session.urls();
    for (const QModelIndex& index : m_view->selectionModel()->selectedIndexes()) {
        const int source = m_filter->mapToSource(index).row();
        const int row = source >= 0 ? urls.indexOfId(m_model->id(source)) : -1;
        if (row >= 0) rows.push_back(row);
    }
    return rows;
}

void PreviewWindow::removeMarked() { RemoveSelectedUrls(m_session.urls(), markedListRows()); }

// Removes every list row that is not marked: with five entries and rows 1 and 3 marked, rows 0, 2
// and 4 go. With nothing marked it returns early instead of emptying the list.
void PreviewWindow::keepMarked() {
    const std::vector<int> marked = markedListRows();
    if (marked.empty()) return;
    std::vector<bool> keep(static_cast<size_t>(m_session.urls().count()), false);
    for (const int row : marked) keep[static_cast<size_t>(row)] = true;
    std::vector<int> others;
    for (int row = 0; row < static_cast<int>(keep.size()); ++row)
        if (!keep[static_cast<size_t>(row)]) others.push_back(row);
    RemoveSelectedUrls(m_session.urls(), others);
}

// A format box is checked only when its stored name appears in the stored formats.
void PreviewWindow::restoreFilter() {
    const PreviewFilterSettings stored = StoredPreviewFilter();
    m_minWidth->setValue(stored.minWidth);
    m_minHeight->setValue(stored.minHeight);
    m_hideDuplicates->setChecked(stored.hideDuplicates);
    for (const FormatBox& f : kFormatBoxes)
        m_formats[static_cast<size_t>(f.group)]->setChecked(
            stored.formats.contains(QLatin1String(f.stored)));
    m_order->setCurrentIndex(stored.order);
}

// Each control saves its own setting on every change. The format boxes write all checked names at
// once, e.g. "jpeg,png,svg" when only those three are checked.
void PreviewWindow::storeFilterChanges() {
    connect(m_minWidth, &QSpinBox::valueChanged, this,
            [](int v) { SaveAppSetting(QLatin1String(SettingKey::PreviewMinWidth), v); });
    connect(m_minHeight, &QSpinBox::valueChanged, this,
            [](int v) { SaveAppSetting(QLatin1String(SettingKey::PreviewMinHeight), v); });
    connect(m_hideDuplicates, &QCheckBox::toggled, this, [](bool on) {
        SaveAppSetting(QLatin1String(SettingKey::PreviewHideDuplicates), on ? 1 : 0);
    });
    connect(m_order, &QComboBox::currentIndexChanged, this,
            [](int i) { SaveAppSetting(QLatin1String(SettingKey::PreviewOrder), i); });
    for (QCheckBox* box : m_formats)
        connect(box, &QCheckBox::toggled, this, [this] {
            QStringList shown;
            for (const FormatBox& f : kFormatBoxes)
                if (m_formats[static_cast<size_t>(f.group)]->isChecked())
                    shown << QLatin1String(f.stored);
            SaveAppSetting(QLatin1String(SettingKey::PreviewFormats), shown.join(QLatin1Char(',')));
        });
}

// Ids of the tiles the filter shows. Sorted, they come in list order, and removeHidden can
// binary-search them.
std::vector<UrlListe::Id> PreviewWindow::shownEntries() const {
    std::vector<UrlListe::Id> entries;
    entries.reserve(static_cast<size_t>(m_filter->rowCount()));
    for (int i = 0; i < m_filter->rowCount(); ++i)
        entries.push_back(m_model->id(m_filter->mapToSource(m_filter->index(i, 0)).row()));
    // Ids grow along the list.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Every model row whose id the filter does not show, mapped to its current list row; entries no
// longer in the list are skipped.
void PreviewWindow::removeHidden() {
    const std::vector<UrlListe::Id> shown = shownEntries();
    const UrlListe& urls = m_session.urls();
    std::vector<int> hidden;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const UrlListe::Id id = m_model->id(row);
        const int listRow = urls.indexOfId(id);
        if (listRow >= 0 && !std::binary_search(shown.begin(), shown.end(), id))
            hidden.push_back(listRow);
    }
    RemoveSelectedUrls(m_session.urls(), hidden);
}

// With every tile hidden, the status line says so and no download is requested.
void PreviewWindow::download() {
    std::vector<UrlListe::Id> entries = shownEntries();
    if (entries.empty()) {
        m_status->setText(QStringLiteral("Die Vorschau zeigt kein Bild, das geladen werden kann."));
        return;
    }
    emit downloadRequested(entries);
}

// The name the picture would be stored under, taken from the list entry's current address. Without
// a name pattern, the cached content type is used only when the entry's text still equals the
// tile's key; a tile showing a thumbnail found behind a full size gets none.
QString PreviewWindow::fileNameOf(int row) const {
    const UrlListe& urls = m_session.urls();
    const int listRow = urls.indexOfId(m_model->id(row));
    // A tile that shows a thumbnail stands for the full size its entry holds.
    const WebAddress address = listRow >= 0 ? urls.addressAt(listRow) : m_model->webAddress(row);
    if (!m_session.NamePattern.isEmpty()) return PictureNameOf(address);
    const QString& key = m_model->address(row);
    const bool ownPicture = listRow >= 0 && urls.at(listRow) == key;
    return StoredPictureNameOf(address, ownPicture ? m_cache.contentType(key) : QByteArray(),
                               m_session.ThoroughSearch)
        .file;
}

// --- The main window's ways into the preview -----------------------------------------------

namespace {

// The first preview child that is not closing, so a window waiting for deletion is never reused.
PreviewWindow* previewOf(MainForm& form) {
    for (PreviewWindow* preview : form.findChildren<PreviewWindow*>())
        if (!preview->isClosing()) return preview;
    return nullptr;
}

// Closes the preview once the main window has been unloaded; F3 on the list opens it.
class UnloadWatch : public QObject {
public:
    // Parented to the main window and watching both the window and its list.
    explicit UnloadWatch(MainForm& form) : QObject(&form), m_form(form), m_list(form.UrlListe()) {
        form.installEventFilter(this);
        m_list->installEventFilter(this);
    }
    // Events also come while the main window is being destroyed: only the two looked for
    // here reach it, and the second one only later, through the event loop.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // F3 on the list opens the preview at the current row and is consumed.
        if (watched == m_list && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_F3) {
            OpenPreview(m_form, m_list->currentIndex().row());
            return true;
        }
        // The check waits for the event loop, so it sees whether the close really unloaded the
        // main window; the close event itself always passes on.
        if (watched == &m_form && event->type() == QEvent::Close) {
            QTimer::singleShot(0, this, [this] {
                if (!m_form.isUnloaded()) return;
                if (PreviewWindow* preview = previewOf(m_form)) preview->close();
            });
        }
        return false;
    }

private:
    MainForm& m_form;
    QListView* m_list;
};

}  // namespace

// Gives the main window its preview cache, ties the cache to the list and the transfer engine, and
// adds the ways to open the preview.
void InstallPreview(MainForm& form) {
    Session& session = form.session();
    auto* cache = new PreviewCache(QString(), &form);
    form.setPreviewCache(cache);
    cache->watch(session.urls());
    // A picture stored by a transfer is no longer needed in the cache.
    QObject::connect(&form.engine(), &TransferEngine::pictureFinished, cache,
                     [cache](const WebAddress& address, bool stored) {
                         // Only a picture actually stored leaves the cache; a failed transfer
                         // keeps its cached bytes.
                         if (stored) cache->remove(address.text());
                     });
    QPointer<PreviewCache> guard(cache);
    TransferEngine& engine = form.engine();
    // The engine keeps this callback, and the QPointer turns null once the cache is destroyed, so
    // the callback then does nothing.
    engine.setBeforeNextPicture([&session, &engine, guard] {
        if (guard) StoreCachedPictures(session, engine, *guard);
    });
    new UnloadWatch(form);

    QListView* list = form.UrlListe();
    // The action's shortcut works only while the list has focus, and with ActionsContextMenu it
    // also appears in the list's right-click menu.
    auto* open = new QAction(QStringLiteral("Vorschau…"), list);
    open->setObjectName(QStringLiteral("PreviewAction"));
    open->setShortcut(Qt::Key_F3);
    open->setShortcutContext(Qt::WidgetShortcut);
    list->addAction(open);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(open, &QAction::triggered, &form,
                     [&form, list] { OpenPreview(form, list->currentIndex().row()); });
    QObject::connect(list, &QAbstractItemView::doubleClicked, &form,
                     [&form](const QModelIndex& index) { OpenPreview(form, index.row()); });
}

// Reuses an open preview or creates one; without a cache, as before InstallPreview, it returns
// null. downloadRequested is connected only when the window is created, so each window has one
// connection. A row of -1 opens the preview without selecting anything.
PreviewWindow* OpenPreview(MainForm& form, int listRow) {
    PreviewWindow* preview = previewOf(form);
    if (!preview) {
        PreviewCache* cache = form.previewCache();
        if (!cache) return nullptr;
        preview = new PreviewWindow(form.session(), form.engine(), *cache, &form);
        QObject::connect(preview, &PreviewWindow::downloadRequested, &form,
                         &MainForm::startDownloadOf);
    }
    preview->show();
    preview->raise();
    preview->activateWindow();
    preview->selectListRow(listRow);
    return preview;
}
