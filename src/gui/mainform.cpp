/*
 * Builds the fixed-size main window from twip coordinates and ties it to the session and the
 * transfer engine. The constructor builds the frames, command row, status line and hidden activity
 * log, then creates the engine. Form_Load must run afterwards to read the stored folder, options
 * and address list; only from then on are setting changes saved and queued addresses started.
 * Addresses arrive by drop, clipboard or takeAddresses and reach the engine through loadPages. Two
 * timers poll the engine: one for the progress text, one for the Stopp button and the queue.
 * Closing asks before ending a running transfer, then Form_Unload saves the list once.
 */
#include "gui/mainform.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QStatusBar>
#include <QCloseEvent>
#include <QDir>
#include <QIdentityProxyModel>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "engine/enginesettings.h"
#include "session/userinterface.h"
#include "downloads/downloadfolder.h"
#include "downloads/pagelist.h"
#include "downloads/picturearchive.h"
#include "downloads/urllistfile.h"
#include "gui/folderpicker.h"
#include "gui/artwidgets.h"
#include "info/help.h"
#include "gui/infoformfreeware.h"
#include "info/weblinks.h"
#include "session/activitylogmodel.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/skipsettings.h"
#include "gui/optfrm.h"
#include "gui/previewwindow.h"
#include "gui/twips.h"
#include "http/inet.h"
#include "engine/transferengine.h"
#include "gui/desktopnotifier.h"
#include "util/names.h"
#include "util/pageaddress.h"
#include "util/textutil.h"

namespace {

void place(QWidget* w, QWidget* parent, int x, int y, int width, int height) {
    // Children of a frame are placed relative to it; the twips are window coordinates.
    int ox = 0, oy = 0;
    // Subtracts the direct parent's position only when that parent is itself a child. For example,
    // a frame at window x 2220 and a label at 2340 put the label at px(2340) - px(2220) inside the
    // frame. Only one level of frame is taken into account.
    if (parent && parent->parentWidget()) {
        ox = parent->x();
        oy = parent->y();
    }
    w->setGeometry(px(x) - ox, px(y) - oy, px(width), px(height));
}

// The window's height without and with the "Protokoll" part, which lies between the command
// row and the status line.
constexpr int kClientHeight = 5790;
// kLogTop is also where the status line sits while the log is hidden; showLogPart moves it down by
// the log's height.
constexpr int kLogTop = 5535;
constexpr int kLogHeight = 2400;
constexpr int kStatusHeight = 255;

// The activity log with its skipped and failed pictures marked.
class MarkedLogModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Only the decoration role is changed: it reads the row's kind from the source through
    // KindRole and returns the matching icon. A kind outside the three handled values falls
    // through to the source's own data.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole) {
            switch (static_cast<LogKind>(
                QIdentityProxyModel::data(index, ActivityLogModel::KindRole).toInt())) {
                case LogKind::Skipped: return m_skipped;
                case LogKind::Failed: return m_failed;
                case LogKind::Info: return m_none;
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QIcon m_skipped = artIcon(QStringLiteral("log-skipped"));
    QIcon m_failed = artIcon(QStringLiteral("log-failed"));
    QIcon m_none = blankIcon();  // keeps the other lines' text in line with the marked ones

    static QIcon blankIcon() {
        QPixmap blank(16, 16);
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }
};

}  // namespace

// Accepting the proposed action on enter and on move is what lets the drop arrive here at all. Any
// payload is accepted and judged later in Btn_OLEDragDrop.
void DropButton::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

void DropButton::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DropButton::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    // In the same thread this signal calls Btn_OLEDragDrop directly, so the mime data is read
    // while the drop event still exists.
    emit dropped(event->mimeData());
}

MainForm::MainForm(Session& session, QWidget* parent) : QWidget(parent), m_session(session) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(ProgramName());
    // Kept in a member so the notice at the end of a download can be replaced; by default it goes
    // to the desktop notifier.
    m_notify = [](const QString& title, const QString& body) { NotifyDesktop(title, body); };
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(px(9015), px(5790));

    m_image3 = new ArtPicture(QStringLiteral("photo-column"), this);
    m_image3->setObjectName(QStringLiteral("Image3"));
    place(m_image3, this, 60, 120, 2040, 5345);

    // The order matters: setTabOrderAndFocus links widgets that all earlier steps must have made,
    // and the engine exists only after createTransfer.
    buildDropFrame();
    buildFolderFrame();
    buildListFrame();
    buildCommandRow();
    buildStatusLine();
    buildActivityLog();
    setTabOrderAndFocus();
    createTransfer();
    InstallPreview(*this);  // double click, "Vorschau…" and F3 on the list; the preview cache
}

void MainForm::buildDropFrame() {
    m_dropFrame = new QGroupBox(QStringLiteral("Zielfeld"), this);
    m_dropFrame->setObjectName(QStringLiteral("DropFrame"));
    place(m_dropFrame, this, 2220, 120, 6675, 1095);
    m_label1 = new QLabel(
        QStringLiteral("Anleitung: Den Eintrag im Adressfeld (URL) Ihres Browsers einfach mit "
                       "der Maus auf die nebenstehende Taste ziehen - oder in die Zwischenablage "
                       "kopieren und dann den Taster drücken."),
        m_dropFrame);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setWordWrap(true);
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(m_label1, m_dropFrame, 2340, 420, 5415, 675);
    auto* drop = new DropButton(m_dropFrame);
    drop->setAcceptDrops(true);
    drop->setIcon(artIcon(QStringLiteral("drop")));
    drop->setIconSize(QSize(px(915) - 10, px(615) - 8));
    // The drop button fills slot 3 of m_btn by hand, since makeButton does not create it; tab
    // order and Btn_Click then find it like the others.
    m_btn[3] = drop;
    drop->setObjectName(QStringLiteral("Btn3"));
    drop->setAccessibleName(
        QStringLiteral("Zieltaste: Adresse ablegen oder aus der Zwischenablage holen"));
    place(drop, m_dropFrame, 7860, 420, 915, 615);
    connect(drop, &QPushButton::clicked, this, [this] { Btn_Click(3); });
    connect(drop, &DropButton::dropped, this, &MainForm::Btn_OLEDragDrop);
}

void MainForm::buildFolderFrame() {
    m_frame1 = new QGroupBox(QStringLiteral("Dateiablage"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    place(m_frame1, this, 2220, 1320, 6675, 1215);
    m_label2 = new QLabel(QStringLiteral("Wo sollen die Bilder abgelegt werden?"), m_frame1);
    m_label2->setObjectName(QStringLiteral("Label2"));
    // Wider than the classic layout: the text needs the room up to the button beside it.
    place(m_label2, m_frame1, 2340, 1620, 3420, 315);
    makeButton(m_frame1, 4, QStringLiteral("Dort einen neuen &Ordner anlegen"), 5820, 1560, 2955,
               315);
    m_tbPfad = new QLineEdit(m_frame1);
    m_tbPfad->setObjectName(QStringLiteral("TBPfad"));
    m_tbPfad->setReadOnly(true);
    m_tbPfad->setAccessibleName(QStringLiteral("Download-Ordner"));
    // The text is set before textChanged is connected, so showing the current folder does not
    // write it back to the settings. Later the field follows the session's downloadFolderChanged,
    // and TBPfad_Change saves each change.
    m_tbPfad->setText(m_session.downloadFolder());
    connect(&m_session, &Session::downloadFolderChanged, m_tbPfad, &QLineEdit::setText);
    connect(m_tbPfad, &QLineEdit::textChanged, this, &MainForm::TBPfad_Change);
    place(m_tbPfad, m_frame1, 2340, 1980, 5355, 315);
    QPushButton* pick = makeButton(m_frame1, 6, QString(), 7800, 1980, 435, 315);
    pick->setToolTip(QStringLiteral("Neuen Ordner auswählen"));
    pick->setAccessibleName(pick->toolTip());
    pick->setIcon(artIcon(QStringLiteral("folder-pick")));
    pick->setIconSize(QSize(px(435) - 8, px(315) - 6));
#if defined(Q_OS_WIN)
    const QString openTip = QStringLiteral("Ordner im Explorer öffnen");
#else
    const QString openTip = QStringLiteral("Ordner im Dateimanager öffnen");
#endif
    // Slot 10 opens the download folder, the same command as the status line's folder link.
    QPushButton* open = makeButton(m_frame1, 10, QString(), 8340, 1980, 435, 315);
    open->setToolTip(openTip);
    open->setAccessibleName(openTip);
    open->setIcon(artIcon(QStringLiteral("folder-open")));
    open->setIconSize(QSize(px(435) - 8, px(315) - 6));
}

void MainForm::buildListFrame() {
    m_frame3 = new QGroupBox(QStringLiteral("Download-Liste"), this);
    m_frame3->setObjectName(QStringLiteral("Frame3"));
    place(m_frame3, this, 2220, 2640, 6675, 2235);
    m_urlListe = new QListView(m_frame3);
    m_urlListe->setObjectName(QStringLiteral("UrlListe"));
    m_urlListe->setAccessibleName(QStringLiteral("Download-Liste"));
    // With MultiSelection each click toggles an entry, and RemoveSelectedUrls takes all marked
    // ones.
    m_urlListe->setSelectionMode(QAbstractItemView::MultiSelection);
    m_urlListe->setUniformItemSizes(true);
    m_urlListe->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_urlListe->setModel(&m_session.urls());
    place(m_urlListe, m_frame3, 2340, 2940, 6435, 1425);
    makeButton(m_frame3, 7, QStringLiteral("&Markierte Namen löschen"), 2340, 4440, 2535, 315);
    makeButton(m_frame3, 9, QStringLiteral("&Liste komplett löschen"), 6720, 4440, 2055, 315);
    // Between the two list commands: ends what runs now, the entries not stored stay listed.
    m_stop = new QPushButton(QStringLiteral("&Stopp"), m_frame3);
    m_stop->setObjectName(QStringLiteral("StopBtn"));
    m_stop->setAutoDefault(false);
    m_stop->setToolTip(QStringLiteral("Download oder Einlesen der Seite anhalten (Esc)"));
    // Disabled at first; updateBusyControls turns it on while the engine runs.
    m_stop->setEnabled(false);
    place(m_stop, m_frame3, 5295, 4440, 1005, 315);
    connect(m_stop, &QPushButton::clicked, this, &MainForm::stopTransfer);
    // Esc works anywhere in the window and does nothing when no transfer runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &MainForm::stopTransfer);
}

void MainForm::buildCommandRow() {
    m_image1 = createMakerBanner(BannerForm::Flat, this);
    place(m_image1, this, 2220, 5040, 1935, 435);
    m_image1->setAccessibleName(QStringLiteral("Tervano-Programme kennenlernen"));
    connect(m_image1, &ArtPicture::clicked, this, &MainForm::Image1_Click);

    makeButton(this, 2, QStringLiteral("&Info"), 4260, 5040, 615, 435);
    makeButton(this, 1, QStringLiteral("&Hilfe"), 4980, 5040, 675, 435);
    makeButton(this, 8, QStringLiteral("Optionen"), 5760, 5040, 855, 435);
    QPushButton* download = makeButton(this, 5, QStringLiteral("Download"), 6720, 5040, 1395, 435);
    QFont bold = download->font();
    bold.setBold(true);
    download->setFont(bold);
    makeButton(this, 0, QStringLiteral("&Ende"), 8220, 5040, 675, 435);
}

void MainForm::buildStatusLine() {
    m_statusDispl = new QStatusBar(this);
    m_statusDispl->setObjectName(QStringLiteral("StatusDispl"));
    m_statusDispl->setAccessibleName(QStringLiteral("Statuszeile"));
    m_statusDispl->setSizeGripEnabled(false);
    place(m_statusDispl, this, 0, 5535, 9015, 255);
    m_progress = new QLabel(m_statusDispl);
    m_progress->setObjectName(QStringLiteral("ProgressDispl"));
    m_statusDispl->addPermanentWidget(m_progress);
    // The progress text and the folder link sit at the right of the status bar and stay hidden
    // until updateProgress or showFolderLink shows them.
    m_progress->hide();
    m_folderLink = new QToolButton(m_statusDispl);
    m_folderLink->setObjectName(QStringLiteral("FolderLink"));
    m_folderLink->setAccessibleName(QStringLiteral("Download-Ordner öffnen"));
    m_folderLink->setAutoRaise(true);
    m_folderLink->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_folderLink->setIcon(artIcon(QStringLiteral("folder-open")));
    m_folderLink->setIconSize(QSize(16, 11));
    m_folderLink->setFixedHeight(px(kStatusHeight) - 2);
    m_statusDispl->addPermanentWidget(m_folderLink);
    m_folderLink->hide();
    connect(m_folderLink, &QToolButton::clicked, this, [this] { OpenDownloadFolder(m_session); });
    m_logButton = new QToolButton(m_statusDispl);
    m_logButton->setObjectName(QStringLiteral("LogButton"));
    m_logButton->setText(QStringLiteral("Protokoll"));
    m_logButton->setToolTip(QStringLiteral("Protokoll zeigen oder ausblenden"));
    // Checkable: toggled drives showLogPart, and the arrow is flipped there with the log's state.
    m_logButton->setCheckable(true);
    m_logButton->setAutoRaise(true);
    m_logButton->setArrowType(Qt::DownArrow);
    m_logButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_logButton->setFixedHeight(px(kStatusHeight) - 2);
    m_statusDispl->addPermanentWidget(m_logButton);
    connect(m_logButton, &QToolButton::toggled, this, &MainForm::showLogPart);
    // The session's status text becomes the bar's message.
    connect(&m_session.status(), &StatusLine::textChanged, m_statusDispl,
            [this](const QString& text) { m_statusDispl->showMessage(text); });
}

void MainForm::buildActivityLog() {
    // The activity log lies below the visible area: it is kept, not shown.
    m_logListe = new QListView(this);
    m_logListe->setObjectName(QStringLiteral("LogListe"));
    m_logListe->setAccessibleName(QStringLiteral("Protokoll"));
    m_logListe->setUniformItemSizes(true);
    // The view shows the log through MarkedLogModel, which adds the icons. The identity proxy
    // keeps rows unchanged, so a source row is also the proxy row used below.
    m_logModel = new ActivityLogModel(m_session.log(), this);
    auto* marked = new MarkedLogModel(this);
    marked->setSourceModel(m_logModel);
    m_logListe->setModel(marked);
    m_logListe->setIconSize(QSize(12, 12));
    m_logListe->setTextElideMode(Qt::ElideMiddle);
    place(m_logListe, this, 300, 5820, 7365, kLogHeight);
    // Keeps the newest line current; a negative row is ignored.
    connect(m_logModel, &ActivityLogModel::newestRowChanged, m_logListe, [this, marked](int row) {
        if (row >= 0) m_logListe->setCurrentIndex(marked->index(row, 0));
    });
}

void MainForm::setTabOrderAndFocus() {
    // Tab order of all eleven buttons, the path field and the list, with the drop button first;
    // the Stopp button is not in the chain.
    QWidget* const order[] = {m_btn[3],   m_btn[6], m_btn[10], m_btn[4], m_tbPfad,
                              m_urlListe, m_btn[7], m_btn[9],  m_btn[2], m_btn[1],
                              m_btn[8],   m_btn[5], m_btn[0]};
    // One setTabOrder for each neighbouring pair: 12 calls for 13 widgets.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
    m_btn[3]->setFocus();
    // The drop button is usable only while the session allows it, and it follows each later
    // change.
    m_btn[3]->setEnabled(m_session.dropTargetEnabled());
    connect(&m_session, &Session::dropTargetEnabledChanged, m_btn[3], &QWidget::setEnabled);
}

void MainForm::createTransfer() {
    m_inetCtrl = new Inet(this);
    m_engine = new TransferEngine(m_session, *m_inetCtrl, this);

    // The progress of a picture batch: picture k of n and the bytes of the current one.
    m_progressTimer = new QTimer(this);
    // Every 200 ms the text is refreshed, so the bytes received are updated between the engine's
    // signals.
    m_progressTimer->setInterval(200);
    connect(m_progressTimer, &QTimer::timeout, this, &MainForm::updateProgress);
    // A stored picture and a skipped one both count as done, so k of n reaches n even when
    // pictures are skipped.
    connect(m_engine, &TransferEngine::pictureFinished, this, [this] {
        ++m_batchDone;
        updateProgress();
    });
    connect(m_engine, &TransferEngine::pictureSkipped, this, [this] {
        ++m_batchDone;
        updateProgress();
    });
    const auto progressEnds = [this] {
        m_progressTimer->stop();
        m_progress->hide();
    };
    // On batchFinished both slots run in connection order: the progress ends first, then
    // downloadEnded. The end of page reading ends only the progress.
    connect(m_engine, &TransferEngine::batchFinished, this, progressEnds);
    connect(m_engine, &TransferEngine::batchFinished, this, &MainForm::downloadEnded);
    connect(m_engine, &TransferEngine::pagesFinished, this, progressEnds);
    // "Stopp" is there while something runs; the engine tells no state, so it is looked at.
    m_busyTimer = new QTimer(this);
    m_busyTimer->setInterval(100);
    connect(m_busyTimer, &QTimer::timeout, this, &MainForm::updateBusyControls);
    // The busy timer runs for the window's whole life, until Form_Unload stops it.
    m_busyTimer->start();
}

void MainForm::updateBusyControls() {
    // After unloading the window counts as idle, so Stopp goes off. While idle, each tick tries
    // the queued addresses, so they start about 100 ms at most after a transfer ends.
    const bool busy = !m_unloaded && m_engine->StillExecuting();
    if (m_stop->isEnabled() != busy) m_stop->setEnabled(busy);
    if (!busy) startWaitingPages();
}

void MainForm::stopTransfer() {
    // Nothing to stop when idle. Otherwise the engine stops, the progress goes away, and Stopp is
    // updated at once rather than at the next tick.
    if (!m_engine->StillExecuting()) return;
    m_engine->Stop();
    m_progressTimer->stop();
    m_progress->hide();
    updateBusyControls();
}

void MainForm::downloadEnded() {
    // The folder link appears only when this download stored at least one picture.
    showFolderLink(m_engine->downloadOutcome().stored > 0);
    showTitleProgress(0, 0);
    // A download of some length that ended while the user looked elsewhere.
    if (m_downloadClock.isValid() && m_downloadClock.elapsed() >= m_notifyAfterMs &&
        !isActiveWindow() && m_notify)
        m_notify(QStringLiteral("Krallix: Download beendet"), m_session.status().text());
    // Invalidating the clock keeps a later batchFinished without a new start from notifying again.
    m_downloadClock.invalidate();
}

void MainForm::showTitleProgress(int done, int total) {
    // A total of 0 or less gives the plain name. done is capped at total, so 12 of 10 shows as "…
    // – 10 von 10".
    const QString title =
        total > 0
            ? QStringLiteral("%1 – %2 von %3").arg(ProgramName()).arg(qMin(done, total)).arg(total)
            : ProgramName();
    // Set only on a change, since updateProgress calls this every 200 ms.
    if (windowTitle() != title) setWindowTitle(title);
}

void MainForm::showFolderLink(bool shown) {
    const QString folder = QDir::toNativeSeparators(m_session.downloadFolder());
    // Hidden when not asked for or when no folder is set.
    if (!shown || folder.isEmpty()) {
        m_folderLink->hide();
        return;
    }
    // The folder's own name; the whole path in the tooltip.
    QString name = QDir(m_session.downloadFolder()).dirName();
    // Where dirName is empty, the whole path is shown instead.
    if (name.isEmpty()) name = folder;
    // Long names are shortened in the middle to fit px(1800).
    m_folderLink->setText(m_folderLink->fontMetrics().elidedText(name, Qt::ElideMiddle, px(1800)));
    m_folderLink->setToolTip(QStringLiteral("Ordner öffnen: ") + folder);
    m_folderLink->show();
}

void MainForm::showLogPart(bool shown) {
    // When called with a state the button does not show, this only sets the button. Its toggled
    // signal calls back with the matching state, and that second call does the work, so both ways
    // run the steps below once.
    if (m_logButton->isChecked() != shown) {
        m_logButton->setChecked(shown);  // comes back here through toggled
        return;
    }
    m_logShown = shown;
    m_logButton->setArrowType(shown ? Qt::UpArrow : Qt::DownArrow);
    // Shown, the window grows by kLogHeight + 60 = 2460: the status line moves from 5535 to 7995,
    // and the height goes from 5790 to 8250.
    const int logHeight = shown ? kLogHeight + 60 : 0;
    if (shown)
        place(m_logListe, this, 60, kLogTop, 8895, kLogHeight);
    else
        place(m_logListe, this, 300, 5820, 7365, kLogHeight);  // below the window, kept
    place(m_statusDispl, this, 0, kLogTop + logHeight, 9015, kStatusHeight);
    setFixedSize(px(9015), px(kClientHeight + logHeight));
    if (shown) m_logListe->scrollToBottom();
    // Nothing is saved before Form_Load sets m_loaded, so restoring the stored state does not
    // write it back.
    if (m_loaded) SaveAppSetting(QLatin1String(SettingKey::ShowLog), shown ? 1 : 0);
}

MainForm::~MainForm() {
    // Never saves: a window that was not loaded has not read the list it would overwrite.
    m_engine->Shutdown();
}

void MainForm::updateProgress() {
    // Reading pages comes first and shows "Seite k von n" from the engine's counts.
    if (m_engine->pagesRunning()) {
        m_progress->setText(QStringLiteral("Seite %1 von %2")
                                .arg(m_engine->pageNumber())
                                .arg(m_engine->pageCount()));
        m_progress->show();
        return;
    }
    // Only a running transfer with TransferMode 1 gets a picture count; anything else hides the
    // text.
    if (!m_engine->StillExecuting() || m_session.TransferMode != 1) {
        m_progress->hide();
        return;
    }
    // In a parallel batch the engine does the counting, and m_batchDone is not used.
    if (m_engine->parallelBatchRunning()) {
        showTitleProgress(m_engine->batchFinishedCount(), m_engine->batchTotal());
        // Several pictures at once: those finished and the bytes of the whole batch.
        m_progress->setText(QStringLiteral("%1 von %2 · %3")
                                .arg(m_engine->batchFinishedCount())
                                .arg(CountText(m_engine->batchTotal(), QStringLiteral("Bild"),
                                               QStringLiteral("Bildern")))
                                .arg(ByteSizeText(m_engine->batchBytes())));
        m_progress->show();
        return;
    }
    // In the serial case the total is the pictures done plus those still to fetch. With 3 done and
    // 7 left, the title shows 3 of 10 and the text "Bild 4 von 10", the picture now loading.
    const int total = m_batchDone + m_engine->leftToFetch();
    showTitleProgress(m_batchDone, total);
    const QString size = ByteSizeText(m_inetCtrl->BytesReceived());
    m_progress->setText(
        QStringLiteral("Bild %1 von %2 · %3").arg(m_batchDone + 1).arg(total).arg(size));
    m_progress->show();
}

void MainForm::Form_Load() {
    setWindowTitle(ProgramName());
    CenterFormOnScreen(this);
    show();
    SetDownloadFolder(m_session, GetAppSetting(SettingKey::DownloadFolder, QString()));
    // Loads the options window hidden; it holds the live connection options from now on.
    m_optFrm = new OptFrm(m_session, this);
    RestoreOptionSettings(*m_optFrm, m_session);
    LoadUrlList(m_session);
    // UrlListAutoSave is created only after LoadUrlList, and Form_Unload destroys it before the
    // final SaveUrlList.
    m_listAutoSave = std::make_unique<UrlListAutoSave>(m_session);
    showLogPart(StoredSwitch(QLatin1String(SettingKey::ShowLog), SettingDefault::ShowLog));
    // m_loaded is set last. From here on the log switch is saved, addresses queued by
    // takeAddresses start, and closing saves the list.
    m_loaded = true;
    startWaitingPages();
}

void MainForm::Image1_Click() { OpenMakerHomePage(); }

void MainForm::TBPfad_Change() { SaveAppSetting(SettingKey::DownloadFolder, m_tbPfad->text()); }

bool MainForm::Form_QueryUnload() {
    // Nothing to ask after unloading or while the engine is idle.
    if (m_unloaded) return true;
    if (!m_engine->StillExecuting()) return true;
    if (!ui().askYesNo(
            QStringLiteral("Die Anwendung ist noch aktiv. Wollen Sie wirklich jetzt abbrechen?")))
        return false;
    SetStatusText(m_session, QStringLiteral("Anwendung wird beendet - bitte warten ..."));
    m_engine->InetCtrlWaitForEndOfExecution();
    return true;
}

void MainForm::Form_Unload() {
    // Runs once: m_unloaded guards it and also makes updateBusyControls, startWaitingPages and
    // takeAddresses do nothing from here on.
    if (m_unloaded) return;
    m_unloaded = true;
    m_progressTimer->stop();
    m_busyTimer->stop();
    m_engine->Shutdown();
    // The auto-save goes before the final save. That save happens only when the list was loaded,
    // and its revision is kept with it.
    m_listAutoSave.reset();
    if (m_loaded) {
        SaveUrlList(m_session);
        m_savedRevision = m_session.urls().revision();
    }
    if (m_optFrm) m_optFrm->unload();
}

void MainForm::closeEvent(QCloseEvent* event) {
    // A declined question keeps the window open.
    if (!Form_QueryUnload()) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

QPushButton* MainForm::makeButton(QWidget* parent, int index, const QString& caption, int x, int y,
                                  int w, int h) {
    auto* b = new QPushButton(caption, parent);
    // Names run from Btn0 to Btn10; the index is also the m_btn slot and the Btn_Click case.
    b->setObjectName(QStringLiteral("Btn%1").arg(index));
    b->setAutoDefault(false);
    place(b, parent, x, y, w, h);
    m_btn[static_cast<size_t>(index)] = b;
    connect(b, &QPushButton::clicked, this, [this, index] { Btn_Click(index); });
    return b;
}

void MainForm::Btn_Click(int index) {
    switch (index) {
        case 0:
            // A download is stopped first, so that nothing goes on while the window closes.
            if (m_engine->StillExecuting() && m_session.TransferMode == 1) stopTransfer();
            close();
            break;
        case 1: {
            QString helpFile;
            ShowOnlineHelp(helpFile, false);
            break;
        }
        case 2: InfoFormFreeware::showInstance(this); break;
        case 3: ClipBoardStart(); break;
        case 4: CreateNewDownloadFolder(m_session); break;
        case 5: startDownload(); break;
        case 6: ChooseDownloadFolder(m_session, this); break;
        case 7: RemoveSelectedUrls(m_session, *m_urlListe->selectionModel()); break;
        case 8:
            // The options window exists only after Form_Load; before that the button does nothing.
            if (m_optFrm) {
                m_optFrm->show();
                m_optFrm->raise();
                m_optFrm->activateWindow();
            }
            break;
        case 9: ClearUrlList(m_session); break;
        case 10: OpenDownloadFolder(m_session); break;
        default: break;
    }
}

void MainForm::startDownload() { beginDownload(std::nullopt); }

void MainForm::startDownloadOf(const std::vector<quint64>& entries) { beginDownload(entries); }

void MainForm::beginDownload(std::optional<std::vector<quint64>> entries) {
    // A false result means a transfer is running: there is only a beep, and nothing is reset.
    if (!m_engine->setDownloadSelection(std::move(entries))) {  // a transfer runs
        ui().beep();
        return;
    }
    // Reset for this batch: the picture count, the clock that decides the end notice, the folder
    // link and the progress timer.
    m_batchDone = 0;
    m_downloadClock.start();
    m_folderLink->hide();
    m_progressTimer->start();
    // An archive that cannot be opened is logged by the engine, which goes on without it.
    (void)ApplyDownloadSettings(*m_engine, StoredEngineSettings());
    // Starts with the first picture and shows progress at once rather than after 200 ms.
    m_engine->LoadNextPicture();
    updateProgress();
}

namespace {

// Dropped files (from a file manager) are no web address, even though they come as URLs.
bool onlyLocalFiles(const QMimeData* mime) {
    // Without URLs the result is false, so plain text counts as an address.
    if (!mime->hasUrls()) return false;
    for (const QUrl& u : mime->urls())
        if (!u.isLocalFile()) return false;
    return true;
}

}  // namespace

OptFrm* MainForm::optFrm() const { return m_optFrm; }

void MainForm::Btn_OLEDragDrop(const QMimeData* mime) {
    // No new addresses are taken while the engine runs, only a beep.
    if (m_engine->StillExecuting()) {
        ui().beep();
        return;
    }
    if (mime && mime->hasText() && !onlyLocalFiles(mime)) {
        QStringList pages = SplitPageAddresses(mime->text());
        // A browser's list of several addresses may come as text/uri-list only.
        if (pages.size() < 2 && mime->hasFormat(QStringLiteral("text/uri-list"))) {
            const QStringList listed = SplitPageAddresses(
                QString::fromUtf8(mime->data(QStringLiteral("text/uri-list"))));
            // The uri-list replaces the text's result only when it holds more than one address.
            if (listed.size() > 1) pages = listed;
        }
        ui().beep();
        loadPages(pages);
        return;
    }
    // Also reached for a null payload, data without text and dropped local files.
    ui().message(QStringLiteral("Dies scheint keine Internet-Adresse zu sein."),
                 UserInterface::Icon::Information);
}

void MainForm::ClipBoardStart() {
    if (m_engine->StillExecuting()) {
        ui().beep();
        return;
    }
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    // No clipboard data, or data without text, gives an empty text and the error message.
    const QString text = mime && mime->hasText() ? mime->text() : QString();
    if (text.isEmpty()) {
        ui().message(QStringLiteral("Daten in der Zwischenablage nicht erkannt!"),
                     UserInterface::Icon::Critical);
        return;
    }
    loadPages(SplitPageAddresses(text));
}

void MainForm::takeAddresses(const QStringList& addresses) {
    // Joining with newlines lets SplitPageAddresses take the whole list as one text.
    const QStringList pages = SplitPageAddresses(addresses.join(QLatin1Char('\n')));
    // Nothing happens after unloading. Addresses that arrive before Form_Load are queued and start
    // once it has run.
    if (pages.isEmpty() || m_unloaded) return;
    for (const QString& page : pages)
        AddLogLine(m_session, QStringLiteral("Adresse übernommen: ") + MaskLogin(page));
    m_waitingPages += pages;
    // The window is brought forward only once loaded, so a window not yet shown is left alone.
    if (m_loaded) {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    }
    startWaitingPages();
}

void MainForm::startWaitingPages() {
    // Waits while nothing is queued, before loading, after unloading or while the engine runs. The
    // busy timer and Form_Load call this again later.
    if (m_waitingPages.isEmpty() || !m_loaded || m_unloaded || m_engine->StillExecuting()) return;
    // std::exchange empties the queue before loading, so each address is handed over once.
    loadPages(std::exchange(m_waitingPages, {}));
}

void MainForm::loadPages(const QStringList& pages) {
    m_folderLink->hide();
    // Page settings are read from the stored settings afresh for every load.
    ApplyPageSettings(*m_engine, StoredEngineSettings());
    m_engine->LoadPages(pages);
    // The progress timer starts only if the engine actually began reading pages.
    if (m_engine->pagesRunning()) {
        m_progressTimer->start();
        updateProgress();
    }
}
