#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <vector>

#include "session/urlliste.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QSpinBox;
class QTimer;
class MainForm;
class PreviewCache;
class PreviewFetcher;
class PreviewFilter;
class PreviewModel;
class Session;
class TransferEngine;

// The preview window "Vorschau": the download list's entries as thumbnails with their pixel
// size, file size and format, a filter bar (minimum size, formats, duplicates, order) and
// the list commands for the marked tiles. The pictures are fetched into the preview cache
// (visible tiles first, several at once) and decoded off the user interface thread. The
// window holds addresses only: every command acts on the download list its owner keeps.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow(Session& session, TransferEngine& engine, PreviewCache& cache,
                  QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Selects the tile of this list row (and fetches it first); -1: none.
    void selectListRow(int row);

    // For tests and the screenshots.
    QListView* tiles() const { return m_view; }
    PreviewModel& model() const { return *m_model; }
    PreviewFilter& filter() const { return *m_filter; }
    PreviewFetcher& fetcher() const { return *m_fetcher; }
    QSpinBox* minWidthBox() const { return m_minWidth; }
    QSpinBox* minHeightBox() const { return m_minHeight; }
    QCheckBox* formatBox(int group) const { return m_formats[static_cast<size_t>(group)]; }
    QCheckBox* hideDuplicatesBox() const { return m_hideDuplicates; }
    QComboBox* orderBox() const { return m_order; }
    QPushButton* removeMarkedButton() const { return m_removeMarked; }
    QPushButton* keepMarkedButton() const { return m_keepMarked; }
    QPushButton* removeHiddenButton() const { return m_removeHidden; }
    QPushButton* downloadButton() const { return m_download; }
    QLabel* statusLabel() const { return m_status; }

    // True once the window was closed (it is deleted soon).
    bool isClosing() const { return m_closing; }

    // The commands of the buttons.
    void removeMarked();
    void keepMarked();
    // "Ausgeblendete aus der Liste entfernen": the entries the filter hides leave the list.
    void removeHidden();
    // "Download": asks for the download of the entries shown (none shown: says so).
    void download();

    // The list entries of the tiles the filter shows, in the list's order.
    std::vector<UrlListe::Id> shownEntries() const;
    // The name a tile's picture is stored under, as far as it is known before its transfer:
    // without a naming pattern the program's own name (with the thorough search after the
    // cached answer's Content-Type), else the last piece of its address.
    QString fileNameOf(int row) const;

signals:
    // "Download": the owner starts the download of these list entries (the others stay).
    void downloadRequested(const std::vector<UrlListe::Id>& entries);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildFilterBar();
    QWidget* buildCommandRow();
    // The filter bar as the user left it last time; from then on each change is stored.
    void restoreFilter();
    void storeFilterChanges();
    void schedulePriorities();
    // Queues the row's picture for the fetcher, with its page, policy and page's origin.
    void enqueueRow(int row);
    void updatePriorities();
    void updateStatus();
    std::vector<int> markedListRows() const;

    Session& m_session;
    PreviewCache& m_cache;
    PreviewModel* m_model = nullptr;
    PreviewFilter* m_filter = nullptr;
    PreviewFetcher* m_fetcher = nullptr;
    QListView* m_view = nullptr;
    QSpinBox* m_minWidth = nullptr;
    QSpinBox* m_minHeight = nullptr;
    std::array<QCheckBox*, 7> m_formats{};
    QCheckBox* m_hideDuplicates = nullptr;
    QComboBox* m_order = nullptr;
    QPushButton* m_removeMarked = nullptr;
    QPushButton* m_keepMarked = nullptr;
    QPushButton* m_removeHidden = nullptr;
    QPushButton* m_download = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_priorityTimer = nullptr;
    QString m_first;  // the address to fetch before all others
    bool m_closing = false;
};

// Gives the main window its ways into the preview: double click on a list entry, the list's
// context menu "Vorschau…" and the key F3 on the list; and the preview cache, whose pictures
// the Download command stores without asking the server again.
void InstallPreview(MainForm& form);
// Opens (or raises) the main window's preview with the tile of this list row selected.
PreviewWindow* OpenPreview(MainForm& form, int listRow);
