#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <vector>

#include "session/urlliste.h"
#include "settings/connectionoptions.h"
#include "settings/skipsettings.h"
#include "http/inet.h"
#include "util/result.h"
#include "util/webaddress.h"
#include "util/pagecontext.h"
#include "render/pagerender.h"
#include "skip/pictureskip.h"
#include "engine/failurereason.h"
#include "engine/hostschedule.h"
#include "engine/picturenaming.h"
#include "engine/requestpool.h"

class PictureArchive;
class PictureFile;
class Session;

// What a transfer fetches; the numbers are the ones kept in Session::TransferMode.
enum class TransferMode { Page = 0, Picture = 1 };

// Moves pages and pictures from the web into the program, one request at a time, on the
// transfer component Inet:
// - LoadUrl(address, TransferMode::Page) fetches a page (held in memory, at most 256 MB): a
//   copy goes to "debug.htm" in the program's data folder and its picture links into the
//   session's download list.
// - LoadNextPicture() fetches entry 0 of the download list into the download folder (never
//   overwriting; the bytes stream into a private temporary file that gets the picture's name
//   when complete); when that transfer has been processed its entry is removed and the next
//   one starts, until the list is empty ("Fertig." and a beep).
// Pictures are asked for as a browser asks: with the Accept header kPictureAccept and a
// Referer made by RefererFor from the page they were found on (its address after redirects)
// and the Referer policy the page or the element asked for: the whole address to the page's
// own origin, its origin alone to others; an entry without a page (read from the list file)
// sends its own origin ("https://host/"). No Referer goes from an https page to an http
// picture. A 429 or 503 answer with Retry-After makes every transfer to that server (origin)
// wait for one shared deadline; each request is made again once after it (and counts as failed
// when refused again), and the waits for one server add up to at most retryWaitLimit()
// (30 seconds) in one batch.
//
// With setParallelDownloads(n), n > 1, the Download command runs a parallel batch instead of
// the one-at-a-time chain: up to n picture transfers at once on the engine's request pool
// (engine/requestpool.h; so never more than n to one host), each completion stores its picture with
// the never-overwrite writer and removes its own entry; failures go to the log and, at the end of
// the batch, into one message box
// ("k Bilder konnten nicht geladen werden: ..."). Cancelling stops every transfer and keeps
// every entry not yet stored.
//
// A login written into a page address ("http://name:password@host/page.htm") is used for
// that page and for the pictures of the same origin while the engine lives; it is never
// shown (only "name:***@"), logged, or put into the download list. The proxy's login goes
// only to the proxy.
// Failures are shown in message boxes titled "Krallix". The shared variables (TransferMode,
// CurrentPictureName) live in the Session; each page travels with its own PageContext.
//
// Owner (the main window): create the Inet and the engine once, with the session; connect
// nothing (the engine listens to the component itself).
// - Download command and drops/clipboard: test StillExecuting() first (beep while busy), then
//   LoadNextPicture() / LoadUrl(text, TransferMode::Page).
// - Close request while StillExecuting(): after the user's Yes, InetCtrlWaitForEndOfExecution().
// - Unload: Shutdown() (cancels, waits and refuses every later start), then save the list.
//   When the close request was handled inside the engine's own event processing (a page scan
//   still finishing further up the stack), StillExecuting() stays true until that has
//   unwound: save the list (again) once it reads false, e.g. after the event loop returned.
// Pending events run inside the engine (reading loop, message boxes, the extractor); the
// engine, the component and the session may be destroyed there: the engine then stops
// without touching them again, and leaves the entry in transfer in the list.
class TransferEngine : public QObject {
    Q_OBJECT
public:
    TransferEngine(Session& session, Inet& inet, QObject* parent = nullptr);
    ~TransferEngine() override;

    // The Accept header of picture requests.
    static constexpr char kPictureAccept[] = "image/avif,image/webp,image/*,*/*;q=0.8";
    // The longest wait for Retry-After answers of one server in one batch.
    static constexpr int kRetryWaitLimitMs = 30000;
    // How many picture transfers may run at once (1 to 8; 1 is the one-at-a-time chain).
    // Takes effect with the next batch.
    static constexpr int kMaxParallelDownloads = 8;
    void setParallelDownloads(int n);
    int parallelDownloads() const { return m_parallel; }
    // Requests at once to one server (origin) on the engine's request pool, and on the pools
    // of the probe and the preview, which take it from here. The parallel batch runs as many
    // lanes to one server as the user chose when that is more (the larger of the two).
    static constexpr int kDefaultHostLimit = 4;
    void setHostLimit(int n);
    int hostLimit() const { return m_hostLimit; }
    // The pause between requests to the same server, in seconds (0: none, the default; at most
    // HostSchedule::kMaxPauseSeconds): with one, every request of the program (the chain's
    // pages and pictures, the batch, the page list, the probe, the preview) goes to a server
    // one at a time, each starting at least that long after the one before it ended. Held by
    // hostSchedule(), which the probe's and the preview's pools share.
    void setHostWait(int seconds);
    // Whether each stored picture gets its address and its page as extended attributes
    // (user.xdg.origin.url, user.xdg.referrer.url: the address without login, the Referer its
    // request carried), where the file system keeps them. On by default.
    void setOriginAttributes(bool on) { m_originAttributes = on; }
    bool originAttributes() const { return m_originAttributes; }
    int hostWait() const { return static_cast<int>(m_hosts.pause() / 1000); }
    HostSchedule& hostSchedule() { return m_hosts; }
    // Pages shown with JavaScript (see render/pagerender.h): with it on, a page that was
    // read is handed to krallix-render instead of the extractor; the transfer counts as
    // running until the renderer has ended and its pictures are in the list (or, when it
    // failed, the extractor has read the page as without the option, after a message).
    void setRenderSettings(const RenderSettings& s) { m_renderSettings = s; }
    const RenderSettings& renderSettings() const { return m_renderSettings; }
    // The renderer's run while one goes on (for tests).
    PageRenderJob* renderJob() const { return m_render.get(); }

    // Following what a page links to (followlinks.cpp; both off by default). fullSize: the
    // full-size picture behind each thumbnail the page shows takes the thumbnail's entry (the
    // thumbnail stays as the entry's preview picture, UrlListe::previewAt): named by the
    // markup (a link to a picture file, a zoom or lightbox attribute, srcset's largest),
    // a thumbnail's name rewritten to the original's where that address answers with a
    // picture, or the main picture of the page the thumbnail links to on the same site (at
    // most linkedPages such pages for one page; a picture that is the main picture of several
    // of them, or one the page itself shows, is a site's picture and no full size).
    // nextPages: a gallery's following pages (its next link on the same host, below the first
    // page's folder) are read too, at most that many, never one twice, until a page adds no
    // new picture. The page's transfer counts as running until all of it is done.
    struct FollowSettings {
        bool fullSize = false;
        int linkedPages = 100;
        int nextPages = 0;  // 0: off
    };
    static constexpr int kMaxLinkedPages = 1000;
    static constexpr int kMaxNextPages = 1000;
    void setFollowSettings(const FollowSettings& s) { m_followSettings = s; }
    const FollowSettings& followSettings() const { return m_followSettings; }

    // For tests: a shorter limit for the Retry-After waits.
    void setRetryWaitLimit(int msecs) { m_retryWaitLimitMs = qMax(0, msecs); }
    int retryWaitLimit() const { return m_retryWaitLimitMs; }

    // The running parallel batch (all zero outside one): pictures finished (stored or
    // failed), how many the batch holds (finished + still listed), and the bytes received
    // (finished pictures and those in transfer).
    bool parallelBatchRunning() const { return m_batch.active; }
    int batchFinishedCount() const { return m_batch.done; }
    int batchTotal() const;
    qint64 batchBytes() const;

    // Skipping pictures (off by default): a picture too small is stopped as soon as its size
    // is known, a copy of a picture in the download folder (or stored earlier in the batch)
    // is not stored. A skipped picture's entry leaves the list, the log says why, and
    // pictureSkipped comes instead of pictureFinished; the end of the batch counts them
    // ("Fertig. 5 Bilder gespeichert, 2 übersprungen, 0 fehlgeschlagen."). Takes effect with
    // the next picture.
    void setSkipSettings(const SkipSettings& settings) { m_skip = settings; }
    const SkipSettings& skipSettings() const { return m_skip; }
    // The archive of stored pictures ("Bereits geladene Bilder überspringen", off by default;
    // transferengine_archive.cpp): with a path, a listed picture whose address the archive
    // knows leaves the list before any request, one whose bytes it knows is not stored, each
    // as skipped with the day and file it was stored as; every picture stored is recorded
    // right after its file. Opens the archive at path (made when missing) unless it is open
    // already; an empty path closes it. When it cannot be opened, the log says why and
    // the engine goes on without (the reason comes back too).
    Result<void> setArchivePath(const QString& path);
    PictureArchive* archive() const { return m_archive.get(); }
    // The user's own network (loopback, private, link-local addresses): a picture named by a
    // page from outside it is not requested when its address, or a redirect, leads there; it
    // leaves the list as skipped ("übersprungen: Adresse im eigenen Netz"). Pages the user
    // gave and entries without a page are not held back. allow lifts the rule ("Adressen im
    // eigenen Netz erlauben", off by default).
    void setAllowOwnNetwork(bool allow) { m_allowOwnNetwork = allow; }
    bool allowOwnNetwork() const { return m_allowOwnNetwork; }
    // Whether a request for a picture of a page from outside (pageOutside) refuses the own
    // network under the engine's setting.
    bool refusesOwnNetwork(bool pageOutside) const { return pageOutside && !m_allowOwnNetwork; }

    // Starts fetching url with the connection options read afresh from the session. Refused
    // with a beep while a transfer runs or is being processed.
    void LoadUrl(const QString& url, TransferMode mode);
    // Several pages one after another (the addresses of a drop, the clipboard or a file): each
    // page's pictures join the download list as its transfer ends, under their page; a page
    // that fails is logged (no box) and the next one starts. The engine counts as busy from
    // the first page until the end, where one box names the pages that failed. The pages run
    // on the engine's request pool, each set up by preparePageRequest and read by
    // processPage with a PageContext of its own, as LoadUrl reads its page. One address is
    // LoadUrl(address, TransferMode::Page). Refused with a beep while a transfer runs.
    void LoadPages(const QStringList& addresses);
    // "1 von 3 Seiten konnte nicht eingelesen werden": the end of a page list with failures.
    static QString failedPagesText(int failed, int pages);
    // The page list in progress: its page being loaded (from 1) and its length; 0 outside one.
    bool pagesRunning() const { return m_pages.active; }
    int pageNumber() const { return m_pages.active ? m_pages.next : 0; }
    int pageCount() const { return m_pages.active ? int(m_pages.addresses.size()) : 0; }
    // Starts the transfer of the first entry the download fetches (entry 0 of the download
    // list without a selection), or ends the batch.
    void LoadNextPicture();
    // The component's state handler: 11 failure, 12 the body is read and handed on.
    void InetCtrl_StateChanged(int State);
    // Hands a transfer's data on (bDataOK) or reports its failure (sData holds the text).
    void InetCtrlProcessReceivedData(QByteArray& sData, bool& bDataOK);
    // Cancels the transfer and lets events run until the component is idle (at least once).
    // A completion being processed meanwhile stops without removing its entry.
    void InetCtrlWaitForEndOfExecution();
    // The text of a state code of the component.
    static QString InetCtrlStateInfoStr(int i);

    // True while the component runs a request or the engine processes its result (reading,
    // storing, extracting, showing a failure): no new transfer may start then.
    bool StillExecuting() const;
    // For the program's end: cancels and waits like InetCtrlWaitForEndOfExecution, and no
    // transfer starts afterwards.
    void Shutdown();

    // For the batch, the picture probe and the preview window: sets up a component of its own
    // for a picture request as this engine makes one (connection options, limits, Referer,
    // Accept) and returns the address to Execute (with the login of its origin).
    // pageOutside: the page came from outside the user's own network (UrlListe::pageOutsideAt).
    WebAddress preparePictureRequest(Inet& inet, const WebAddress& address, const WebAddress& page,
                                     ReferrerPolicy policy = ReferrerPolicy::Default,
                                     bool pageOutside = false);
    // Its twin for a page the user gave, set up as LoadUrl sets up its page request
    // (connection options, limits, the login of its origin; no Referer, no own-network rule).
    // proxyLoginShown gets the proxy's login as it may be shown ("name:***@"), or empty.
    WebAddress preparePageRequest(Inet& inet, const WebAddress& address,
                                  QString* proxyLoginShown = nullptr);
    // The page last read (its context: base, address after redirects, Content-Type, search).
    const PageContext& lastPage() const { return m_page; }
    // Stores the complete bytes of a list entry's picture that are already at hand (the
    // preview's), named as a transfer of it would be (its Content-Type, the naming pattern,
    // never overwriting; the same checks as a transfer's body); the entry stays listed.
    // Gives the path, or the reason when they cannot be stored so. A picture the archive knows
    // (or a skip option leaves out) is not stored: the reason, with *skipped true, logged and
    // signalled as skipped (the caller removes the entry).
    Result<QString> storeFetchedPicture(UrlListe::Id entry, const QByteArray& bytes,
                                        QByteArrayView contentType, bool* skipped = nullptr);
    // What the download did: pictures stored, skipped and failed, and a line for each failed
    // picture ("address: reason"). The running download's, or the last one's once it ended
    // or was stopped.
    struct DownloadOutcome {
        int stored = 0;
        int skipped = 0;
        int failed = 0;
        QStringList failures;
        bool any() const { return stored + skipped + failed > 0; }
    };
    const DownloadOutcome& downloadOutcome() const { return m_outcome; }
    // "12 Bilder gespeichert, 3 übersprungen, 1 fehlgeschlagen." (the skipped ones only when
    // withSkipped or when there are some): a download's summary, in the window and the tool.
    static QString OutcomeText(int stored, int skipped, int failed, bool withSkipped);
    // The user's Stop: ends the running download, page reading or page list at once, as a
    // close does (the transfers are cancelled, no partial picture is left, the entries not
    // stored stay in the list), and says so in the status line ("Abgebrochen." with what the
    // download did). A download ends with batchFinished. Nothing happens while idle.
    void Stop();
    // Run by LoadNextPicture before it looks at the list (stores the pictures the preview
    // already holds, through storeFetchedPicture and so through the skip checks).
    void setBeforeNextPicture(std::function<void()> hook) { m_beforeNextPicture = std::move(hook); }
    // A picture stored by storeFetchedPicture has left the list: told as a transfer's stored
    // picture is (pictureFinished).
    void announceStoredPicture(const WebAddress& address, const QString& path) {
        emit pictureFinished(address, true, path);
    }

    // Some entries only (downloadselection.cpp): the next download (LoadNextPicture on an idle
    // engine) fetches only these list entries, in the list's order; the chain and the batch
    // pass over every other entry, which stays listed. std::nullopt: the whole list. Refused
    // (false) while a transfer runs; the choice lasts until that download ends or is
    // cancelled.
    bool setDownloadSelection(std::optional<std::vector<UrlListe::Id>> entries);
    // Whether the download fetches this entry (any entry without a selection).
    bool fetchesEntry(UrlListe::Id entry) const;
    // How many listed entries the download still fetches (the whole list without a
    // selection).
    int leftToFetch() const;

    // Where the failure told last by pageFinished(false, …) or pictureFinished(…, false, …)
    // came from (a picture that was not stored: Storage).
    FailureCause lastFailureCause() const { return m_lastFailureCause; }

signals:
    // After a page transfer has been processed (ok: its links are in the list).
    void pageFinished(bool ok, const QString& error);
    // After a picture transfer has been processed: the stored path or the reason it failed.
    void pictureFinished(const WebAddress& address, bool stored, const QString& pathOrError);
    // Following a page's links has ended (before pageFinished): what became of them, as the
    // status line shows it ("Vollbilder: 3 von 4 Vorschaubildern ersetzt; 2 Folgeseiten
    // gelesen.").
    void followFinished(const QString& summary);
    // A page gave no picture (or only pictures below the skip minimum), and what it held
    // points to an option that is off: the hint the status line shows.
    void pageHint(const QString& hint);
    // A download has ended: the list is done ("Fertig." and what the download did, after the
    // one box that lists its failures when there were several pictures), or it was stopped.
    void batchFinished();
    // A page list of LoadPages has ended (after its summary box): how many pages it held and
    // those that failed ("address: reason").
    void pagesFinished(int pages, const QStringList& failures);
    // A picture was left out by the skip options (reason: "übersprungen: 1×1 Pixel", ...).
    void pictureSkipped(const WebAddress& address, const QString& reason);

private:
    struct BatchItem;
    // The opening bytes of a picture's answer (to tell a web page from a picture) and how
    // many bytes it had.
    struct AnswerHead {
        QByteArray bytes;
        qint64 size = 0;
        void take(QByteArrayView piece);
    };
    // A picture on its way from the download list into the download folder.
    struct PictureJob {
        UrlListe::Id entry = 0;  // its list entry (0: none)
        WebAddress address;      // as it was in the list
        QString requestName;     // the last piece of its address
        QString path;            // the name it is to get, from its address
        WebAddress page;         // the page it was found on, its title and its place among
        QString pageTitle;       // that page's entries (empty, empty, 0: none)
        quint32 numberOnPage = 0;
        ReferrerPolicy policy = ReferrerPolicy::Default;  // for the picture's request
        std::shared_ptr<PictureFile> picture;             // its bytes, written as they arrive
        std::shared_ptr<PictureCheck> check;  // the skip options' view of it (none: all off)
        std::shared_ptr<AnswerHead> head;     // its first bytes
        std::shared_ptr<QString>
            writeFailure;                // why the disk refused its bytes (empty: it did not)
        bool ownNetworkRefused = false;  // its request would have reached the own network
        FailureCause failureCause = FailureCause::Answer;  // of its failed request
    };
    // Tells of a picture that was not stored: the chain shows a box for each, the batch
    // collects them for its summary.
    using FailureReport =
        std::function<void(const PictureJob& job, const QString& headline, const QString& reason)>;

    // Gives inet the engine's limits, certificates and connection options (for address).
    void prepareSpareInet(Inet& inet, const WebAddress& address);
    // A picture's job without its file: entry, page, names.
    PictureJob jobFor(const WebAddress& address, UrlListe::Id entry) const;
    // Where the fetched picture goes, relative to the download folder: its name from the
    // address or, with the thorough search, as fetched, cleaned and fitted; the naming
    // pattern's subfolders and name ("a/b/name.jpg") when one is set. The reason when the
    // pattern cannot place it.
    Result<QString> finalPictureName(const PictureJob& job, const StoredPictureName& named) const;
    void startTransfer(const WebAddress& address, TransferMode mode, UrlListe::Id entry,
                       const WebAddress& page, ReferrerPolicy policy = ReferrerPolicy::Default,
                       bool pageOutside = false);
    // A picture's request failed: true when it is to be skipped rather than reported (stopped
    // as too small, or refused as leading into the own network; noted in the job).
    static bool skipsFailedPicture(PictureJob& job, const Inet& inet);
    // The session's connection options (none without them).
    ConnectionSettings connectionSettings() const;
    // Direct or through the proxy, as the connection options say for address (its scheme's
    // proxy, none for a host they exempt), with their User-Agent, header lines and rate;
    // returns the proxy login as it may be shown ("name:***@"), or empty.
    QString applyConnectionOptions(Inet& inet, const WebAddress& address);
    // The login of address's proxy as it may be shown ("name:***@"), or empty.
    QString proxyLoginShownText(const WebAddress& address) const;
    // A Retry-After answer just failed the request of inet: how long to wait before asking
    // again (logged and shown), or -1 when it is not asked again.
    qint64 scheduleRetry(Inet& inet, bool& retried, const WebAddress& address);
    // How long the shared Retry-After wait of the address's server still lasts (0: none).
    qint64 hostWaitLeft(const WebAddress& address) const;
    // The pool's limit of requests to one server: the host limit, or the batch's lanes when
    // more.
    void applyHostLimit();
    // The chain's request (m_request) under the pause between requests to one server: true
    // when it must wait (it starts again from the retry timer, or when the request to its
    // server that runs now ends); false when it may start now (it is counted as running).
    bool holdChainRequest();
    // The retry timer's end, or the end of another request to the chain's server: the
    // chain's request starts, unless the pause holds it back again.
    void resumeChainRequest();
    // The chain's request ended (or was cancelled): the host schedule hears of it.
    void chainRequestEnded();
    // A picture job for a list entry, and the sink that writes its bytes as they arrive.
    PictureJob startPicture(const WebAddress& address, UrlListe::Id entry, Inet::BodySink& sink);
    // The end of a picture transfer, for the chain and the batch alike: with the complete
    // body (bodyOk), refuses a web page (IsWebPageAnswer), names the picture (after its
    // address; with the thorough search after its Content-Type too), gives it the first free
    // name; else
    // takes failure as the reason. A picture not stored goes to report. Then removes the
    // entry and emits pictureFinished. False when the caller must stop: the engine or its
    // session went away, or it was cancelled or closed meanwhile (the entry then stays when
    // that happened during report).
    bool finishPicture(PictureJob job, bool bodyOk, const QString& failure,
                       QByteArrayView contentType, const FailureReport& report);
    // What became of a picture whose body is complete: stored (text: its path), left out by
    // the skip options or the archive (text: the reason), or not stored because its answer is
    // no picture (NotRead) or the folder refused it (NotStored), with the reason.
    struct StoreOutcome {
        enum Kind { Stored, Skipped, NotRead, NotStored } kind;
        QString text;
    };
    // Names, checks and commits a complete picture (finishPicture and storeFetchedPicture);
    // discards its temporary file unless it is stored.
    StoreOutcome storeCompletePicture(PictureJob& job, QByteArrayView contentType);
    // Right before a listed picture gets its name: its line in the session's journal of
    // stored entries, when one is kept (downloads/storedjournal.h).
    void noteInStoredJournal(const WebAddress& address, const PictureFile& picture);
    // A picture left out: counted, logged with its reason, its entry (if any) removed, and
    // pictureSkipped emitted.
    void skipPicture(const WebAddress& address, UrlListe::Id entry, const QString& reason);
    // The archive's part (transferengine_archive.cpp). The entry at row leaves the list as
    // skipped when the archive knows its address (true); false otherwise.
    bool skipArchivedEntry(int row);
    // The chain: skips the archived entries it would fetch next; false when the engine
    // must stop (it or its session went away, or something else started meanwhile).
    bool skipArchivedHead();
    // The batch: the first row from row on that the download fetches and no lane has taken,
    // after the archived entries met on the way have left the list; the list's count when
    // there is none, -1 when the engine or its session went away.
    int nextRowToStart(int row);
    // Why a picture is skipped when the archive knows its address, or its bytes; empty when
    // it does not.
    QString archivedAddressReason(const WebAddress& address);
    QString archivedContentReason(const QByteArray& digest);
    // A complete picture whose bytes the archive knows: true, the reason in the check.
    bool skipArchivedContent(PictureCheck& check);
    // The first listed row the download fetches, or -1 when none is left (passes over the
    // selection's entries that are no longer listed for good).
    int firstRowToFetch();
    // Records a stored picture (address without login, digest, path, now).
    void recordInArchive(const WebAddress& address, const QByteArray& digest, const QString& path);
    // Where the naming pattern puts the picture, relative to the download folder, or why it
    // cannot.
    Result<QString> patternName(const PictureJob& job, const QString& name) const;
    // The busy state without a page list between its pages.
    bool transferBusy() const;
    // Cancels and waits like InetCtrlWaitForEndOfExecution; a page list goes on unless
    // cancelPageList (the user's cancel, which also ends the batch: its Retry-After waits
    // are forgotten). Without it (a failed transfer) the batch keeps what its servers waited.
    void waitForEndOfExecution(bool cancelPageList);
    // The end of a page's transfer, from the main component or the pool: debug.htm, then the
    // extractor or the renderer with the page's context, its pictures into the list, and
    // pageFinished. data is the page, or the reason it failed (ok false).
    void processPage(const QByteArray& data, bool ok, const PageContext& page);
    // After a page's links went into the list from firstRow on: when it gave no picture, or
    // only pictures below the skip minimum, the status line and the log say which option may
    // find them (PageHint), and pageHint is emitted.
    void notePageHint(QByteArrayView html, const PageContext& page, int firstRow);
    // Reads the rest of a held body, letting events run after every read: the body, or the
    // read error's text; nothing when the caller must stop (the engine went away, or it was
    // cancelled meanwhile).
    std::optional<Result<QByteArray>> readWholeBody(Inet& inet);
    // The page list of LoadPages (pagesequence.cpp): its pages go through the request pool.
    void nextPage();
    void startPoolPage(const WebAddress& address);
    bool onPoolPageResponse(RequestPool::Id id, Inet& inet, int State);
    // "Seite 2 von 5: " before the status of a page list's transfer; empty outside one.
    QString pageStep() const;
    void onPageFinished(bool ok, const QString& error);
    void endPages();
    void cancelPages();
    // A box's text: the headline, then up to five of lines, and how many more the log holds.
    static QString failureSummary(const QString& headline, const QStringList& lines);
    // The parallel batch.
    void startParallelBatch();
    void fillLanes();
    void startLane(int row);
    // A response of a batch picture's request ended: false while it is asked again.
    bool onLaneResponse(RequestPool::Id id, BatchItem& item, Inet& inet, int State);
    void onPoolFinished(RequestPool::Id id, const RequestPool::Outcome& outcome);
    void finishLane(BatchItem& item);
    // A download starts: what it does is counted from zero, and its failures are collected
    // for one box at the end when it holds more than one picture.
    void beginDownload();
    // The status line's text at a download's end: lead ("Fertig.", "Abgebrochen.") and what
    // the download did.
    QString outcomeStatus(const QString& lead) const;
    // A picture failed: logged and counted; told in a box of its own (headline, reason)
    // unless the download collects its failures.
    void reportFailedPicture(const PictureJob& job, const QString& headline, const QString& reason);
    // The chain's end: the summary, the box of collected failures, a beep, batchFinished.
    void endDownload();
    // The box of a download's collected failures, if any; false when the engine went away.
    bool showCollectedFailures();
    void endParallelBatch();
    void cancelLanes();
    // The address with the login for its request: the one written into it (a page's is
    // remembered for its origin), or the one a page of the same origin brought.
    WebAddress withKnownLogin(const WebAddress& address, TransferMode mode);
    // The renderer's part of a page transfer (transferengine_render.cpp): false when the
    // extractor is to read the page now.
    bool startRender(const QByteArray& page, const PageContext& context);
    void finishRender(bool ok, const QString& failure);
    void cancelRender();
    // Following links (followlinks.cpp): after the extractor read a page whose entries from
    // firstRow on are new, looks for full sizes and the gallery's next page; false when there
    // is nothing to follow (the caller ends the page as before).
    bool startFollow(const QByteArray& html, const PageContext& page, int firstRow);
    struct FollowRequest;
    void lookUpFullSizes();
    void guessFullSize(int lookup);
    void followLink(int lookup);
    void finishLookup(int lookup);
    void addFollowRequest(int lookup, const WebAddress& address, int kind,
                          const QByteArray& form = QByteArray(), bool post = false);
    bool onFollowResponse(RequestPool::Id id, Inet& inet, int State);
    void onFollowFinished(RequestPool::Id id, const RequestPool::Outcome& outcome);
    void followDone(FollowRequest& request);
    void applyFullSizes();
    void nextGalleryPage();
    void onGalleryPage(QByteArray body, bool ok, const QString& reason, const PageContext& page);
    void endFollow(bool ok, const QString& error);
    void cancelFollow();
    bool followActive() const;

    QPointer<Session> m_session;
    QPointer<Inet> m_inet;
    bool m_transferActive = false;  // started, result not yet processed
    bool m_inCompletion = false;    // processing a result
    bool m_closing = false;
    quint64 m_waits = 0;  // counts InetCtrlWaitForEndOfExecution calls
    PictureJob m_job;     // the picture in transfer
    QHash<QString, std::pair<QString, QString>> m_logins;  // origin: name, password
    PageContext m_page;  // the page being processed, or the last one
    bool m_allowOwnNetwork = false;
    bool m_originAttributes = true;
    std::function<void()> m_beforeNextPicture;
    // The entries the download fetches, ascending (and so in the list's order); from
    // m_selectionNext on they may still be listed. None: the whole list.
    std::optional<std::vector<UrlListe::Id>> m_selection;
    size_t m_selectionNext = 0;

    // Skipping pictures: the options, the download folder's pictures for the duplicate test,
    // and the pictures skipped so far.
    SkipSettings m_skip;
    DuplicateIndex m_duplicates;
    // The download in progress: what it did so far, whether it collects its failures.
    DownloadOutcome m_outcome;
    bool m_downloading = false;
    bool m_collectFailures = false;
    bool m_downloadEnding = false;              // showing the box of collected failures
    std::unique_ptr<PictureArchive> m_archive;  // none: off

    // Retry-After of the one-at-a-time transfer.
    bool m_retried = false;
    QTimer m_retryTimer;
    WebAddress m_request;  // the address in transfer, with the login it is requested with
    Inet::BodySink m_retrySink;
    int m_retryWaitLimitMs = kRetryWaitLimitMs;
    // The Retry-After waits of this batch, by origin: until when, and how long in all.
    struct HostWait {
        qint64 until = 0;
        qint64 spent = 0;
    };
    QHash<QString, HostWait> m_hostWaits;
    // The pause between requests to one server, for every request of the program; the
    // chain's server while its request is counted there, and whether the chain waits for
    // another request to that server to end.
    HostSchedule m_hosts;
    QString m_chainHost;
    bool m_chainCounted = false;
    bool m_chainHeld = false;
    int m_hostLimit = kDefaultHostLimit;
    bool m_partsChecked = false;  // stale temporary files looked for in this batch
    QElapsedTimer m_clock;

    RenderSettings m_renderSettings;
    std::unique_ptr<PageRenderJob> m_render;
    QByteArray m_renderedPage;    // the page as read, for the extractor when the renderer fails
    PageContext m_renderContext;  // that page's context
    bool m_renderSandboxTold = false;  // the log said that the renderer runs without sandbox

    // The page of the page list in the pool: its id (0: none), its context, the address it is
    // requested with, and whether it was asked again after a Retry-After.
    struct PoolPage {
        RequestPool::Id id = 0;
        PageContext page;
        WebAddress request;
        bool retried = false;
    } m_poolPage;
    // The page list of LoadPages.
    struct PageRun {
        bool active = false;
        bool ending = false;  // showing the summary
        QStringList addresses;
        int next = 0;  // pages started so far
        QStringList failures;
        quint64 generation = 0;
    } m_pages;
    QTimer m_pageTimer;  // the step to the next page, once the engine is idle

    FollowSettings m_followSettings;
    struct FollowRun;
    std::unique_ptr<FollowRun> m_follow;

    int m_parallel = 1;
    FailureCause m_lastFailureCause = FailureCause::Answer;
    FailureCause m_pageFailureCause = FailureCause::Answer;  // of the page being finished
    // The requests on components of their own: the batch's pictures.
    RequestPool m_pool;
    std::map<RequestPool::Id, std::unique_ptr<BatchItem>> m_batchItems;
    struct Batch {
        bool active = false;
        bool ending = false;   // showing the summary
        bool filling = false;  // in fillLanes
        int lanes = 0;         // transfers at once in this batch
        int done = 0;
        qint64 bytesDone = 0;
        quint64 generation = 0;
    } m_batch;
};
