#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <QElapsedTimer>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "preview/previewcache.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QMimeData;
class QStatusBar;
class ActivityLogModel;
class ArtPicture;
class Inet;
class OptFrm;
class QTimer;
class QToolButton;
class Session;
class TransferEngine;
class UrlListAutoSave;

// The drop target: a button without caption that accepts dropped data.
class DropButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void dropped(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The main window: the download list, the download folder with its commands, the drop
// target, the status line and the command buttons. Positions follow a 15-twips-to-a-pixel
// grid; the window has a fixed size.
class MainForm : public QWidget {
    Q_OBJECT
public:
    explicit MainForm(Session& session, QWidget* parent = nullptr);
    ~MainForm() override;

    // The controls under their names: the command buttons by element number 0 to 10, the
    // download folder field, the download list, the activity log and the status line.
    QPushButton* Btn(int index) const { return m_btn[static_cast<size_t>(index)]; }
    QLineEdit* TBPfad() const { return m_tbPfad; }
    QListView* UrlListe() const { return m_urlListe; }
    QListView* LogListe() const { return m_logListe; }
    QStatusBar* StatusDispl() const { return m_statusDispl; }
    QLabel* progressDispl() const { return m_progress; }
    // "Stopp": ends a running download or page reading (Escape does the same).
    QPushButton* stopButton() const { return m_stop; }
    // The status line's button that shows and hides the "Protokoll" part below the commands.
    QToolButton* logButton() const { return m_logButton; }
    // The status line's link to the download folder, shown after a download stored pictures.
    QToolButton* folderLink() const { return m_folderLink; }
    // Shows or hides the "Protokoll" part (the window grows by its height), and remembers it.
    void showLogPart(bool shown);
    bool logPartShown() const { return m_logShown; }
    // The user's Stop: the running download or page reading ends at once.
    void stopTransfer();
    // Shows the link to the download folder in the status line (after pictures were stored),
    // or hides it.
    void showFolderLink(bool shown);
    Session& session() const { return m_session; }
    OptFrm* optFrm() const;
    Inet& InetCtrl() const { return *m_inetCtrl; }
    TransferEngine& engine() const { return *m_engine; }

    // Start-up: shows the window, then restores the download folder, the options and the
    // download list, in that order.
    void Form_Load();
    void Btn_Click(int index);
    // "Download": the listed pictures, with the stored options (a beep while a transfer runs).
    void startDownload();
    // The preview's "Download": only these list entries, in the list's order; the others
    // stay listed.
    void startDownloadOf(const std::vector<quint64>& entries);
    void Btn_OLEDragDrop(const QMimeData* mime);
    void ClipBoardStart();
    // Page addresses from the command line or from a later start of the program: read as a
    // drop's (several as a page list), at once or, while a transfer runs, after it.
    void takeAddresses(const QStringList& addresses);
    // Pages handed over that wait for the running transfer to end.
    const QStringList& waitingPages() const { return m_waitingPages; }
    // What tells the desktop that a download of at least afterMs ended while the window was
    // in the background (title, text); the desktop's notification service after 5 seconds
    // unless replaced.
    void setNotifier(std::function<void(const QString&, const QString&)> notify, qint64 afterMs) {
        m_notify = std::move(notify);
        m_notifyAfterMs = afterMs;
    }
    // True when the window may close (asks while a transfer runs).
    bool Form_QueryUnload();
    // Stops any transfer, saves the download list and unloads the options window.
    void Form_Unload();
    // The preview's picture cache, once the preview is installed (see previewwindow.h).
    void setPreviewCache(PreviewCache* cache) { m_previewCache = cache; }
    PreviewCache* previewCache() const { return m_previewCache; }
    // True once Form_Unload has run.
    bool isUnloaded() const { return m_unloaded; }
    // The download list's revision when Form_Unload saved it.
    quint64 savedRevision() const { return m_savedRevision; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The steps of building the window, top to bottom.
    void buildDropFrame();
    void buildFolderFrame();
    void buildListFrame();
    void buildCommandRow();
    void buildStatusLine();
    void buildActivityLog();
    void setTabOrderAndFocus();
    void createTransfer();
    // The download of the whole list (none) or of these entries.
    void beginDownload(std::optional<std::vector<quint64>> entries);

    // One page address, or several one after another.
    void loadPages(const QStringList& pages);
    void TBPfad_Change();
    void Image1_Click();
    void updateProgress();
    // The caption with the download's progress ("Krallix – 12 von 40"), or plain.
    void showTitleProgress(int done, int total);
    void startWaitingPages();
    // A download has ended or was stopped: the link to the folder when it stored pictures.
    void downloadEnded();
    // The buttons that depend on whether a transfer runs.
    void updateBusyControls();
    QPushButton* makeButton(QWidget* parent, int index, const QString& caption, int x, int y, int w,
                            int h);

    Session& m_session;
    std::array<QPushButton*, 11> m_btn{};
    QGroupBox* m_dropFrame = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QGroupBox* m_frame3 = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_label2 = nullptr;
    ArtPicture* m_image1 = nullptr;
    ArtPicture* m_image3 = nullptr;
    QLineEdit* m_tbPfad = nullptr;
    QListView* m_urlListe = nullptr;
    QListView* m_logListe = nullptr;
    QStatusBar* m_statusDispl = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_stop = nullptr;
    QToolButton* m_logButton = nullptr;
    QToolButton* m_folderLink = nullptr;
    QTimer* m_busyTimer = nullptr;
    bool m_logShown = false;
    ActivityLogModel* m_logModel = nullptr;
    Inet* m_inetCtrl = nullptr;
    TransferEngine* m_engine = nullptr;
    std::unique_ptr<UrlListAutoSave> m_listAutoSave;  // from the list's load to the unload
    QPointer<OptFrm> m_optFrm;
    QPointer<PreviewCache> m_previewCache;
    QTimer* m_progressTimer = nullptr;
    int m_batchDone = 0;
    QStringList m_waitingPages;
    QElapsedTimer m_downloadClock;
    std::function<void(const QString&, const QString&)> m_notify;
    qint64 m_notifyAfterMs = 5000;
    bool m_loaded = false;
    bool m_unloaded = false;
    quint64 m_savedRevision = 0;
};
