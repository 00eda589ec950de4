// The transfer engine's part of following what a page links to: the full-size picture behind
// each thumbnail, and a gallery's following pages. It runs after the extractor has put the
// page's entries into the list; its requests go through the engine's request pool, each set
// up as a picture of the page is (connection options, the login of its origin only, the
// Referer by the page's policy, the own-network rule). The engine counts as busy until the
// last of them has been handled and the list holds the outcome.
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "extract/extractor.h"
#include "extract/fullsize.h"
#include "extract/pagetitle.h"
#include "session/session.h"
#include "session/userinterface.h"
#include "util/pageaddress.h"
#include "util/picturefacts.h"
#include "engine/transferengine.h"
#include "engine/followrun.h"
#include "engine/failurereason.h"

namespace {

// The requests at once while following links (fewer to one host, as the pool's host limit says).
constexpr int kFollowLanes = 4;
// What is read of a linked page (its main picture is named near its top) and of a guessed
// full size (its first bytes tell whether it is a picture).
constexpr qsizetype kLinkedPageBytes = 2 * 1024 * 1024;
// Used both for the Range header of a guess and as its read limit, so a guess never keeps more
// than 16 KiB.
constexpr qsizetype kGuessBytes = 16 * 1024;

// An entry as an address to request (entries of http addresses have no scheme).
WebAddress addressOfEntry(const QString& entry) { return WebAddress(entry); }

// The folder of an address's path ("/a/b/" of "/a/b/page.html").
QString folderOf(const QString& entry) {
    const QUrl url(entry.contains(QLatin1String("://")) ? entry
                                                        : QStringLiteral("http://") + entry);
    const QString path = url.path();
    // For "/a/b/page.html" the last '/' is at index 4 and left(5) gives "/a/b/"; a path without
    // '/' gives index -1 and an empty folder.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString hostOf(const QString& entry) {
    const QUrl url(entry.contains(QLatin1String("://")) ? entry
                                                        : QStringLiteral("http://") + entry);
    // Host in lowercase plus the port; QUrl::port() gives -1 when none is named, so
    // "Example.org/x" yields "example.org:-1".
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port());
}

// Trimmed and lowercased before the prefix test, so " Image/PNG" counts and parameters after ';'
// do not matter.
bool isPictureType(const QByteArray& type) { return type.trimmed().toLower().startsWith("image/"); }

}  // namespace

// A run is in progress exactly while m_follow holds one; endFollow and cancelFollow both reset it.
bool TransferEngine::followActive() const { return m_follow != nullptr; }

bool TransferEngine::startFollow(const QByteArray& html, const PageContext& page, int firstRow) {
    const FollowSettings& fs = m_followSettings;
    // With neither full sizes nor following pages wanted, or without a session, nothing starts and
    // false is returned; every later path returns true, including the one where the run ended
    // during the scan.
    if ((!fs.fullSize && fs.nextPages <= 0) || !m_session) return false;
    UrlListe& list = m_session->urls();
    // A run is created only for the first page; a following page comes back here through
    // onGalleryPage and keeps the run, its visited set, host and folder, so limits and totals
    // accumulate across pages.
    if (!m_follow) {
        // Each run gets a new generation from this counter, so code resumed after processing
        // events can tell whether the run it started with was cancelled or replaced.
        static quint64 generations = 0;
        m_follow = std::make_unique<FollowRun>();
        m_follow->generation = ++generations;
        const QString first = page.address.text();
        // The page itself counts as visited, so a link back to it is never followed as a next
        // page.
        m_follow->visited.insert(RemoveLeadingHttp(page.address.withoutLogin()));
        m_follow->host = hostOf(first);
        m_follow->folder = folderOf(first);
        // UniqueConnection keeps a second run from connecting the slot again, which would handle
        // each finished request twice.
        connect(&m_pool, &RequestPool::finished, this, &TransferEngine::onFollowFinished,
                Qt::UniqueConnection);
    }
    FollowRun& run = *m_follow;
    run.page = page;
    run.newEntries.clear();
    // Rows from firstRow on are the entries this page added; they are kept as ids because rows
    // shift when entries are removed later.
    for (int row = qMax(0, firstRow); row < list.count(); ++row)
        run.newEntries.append(list.idAt(row));
    // The Referer policy of the page's first new entry serves all follow requests; with no new
    // entries the default applies.
    run.policy = run.newEntries.isEmpty() ? ReferrerPolicy::Default
                                          : list.policyAt(list.indexOfId(run.newEntries.first()));
    // Pending events run while the page is read; the run may end there (a close).
    QPointer<TransferEngine> self(this);
    const quint64 generation = run.generation;
    // Captures by reference, so it may only be called within this frame; it checks that the
    // engine, the session and this very run still exist.
    const auto alive = [&] {
        return self && m_session && m_follow && m_follow->generation == generation;
    };
    ShownPictures shown = ScanShownPictures(html, page, [&] {
        ui().processEvents();
        return alive();
    });
    // The run may have been destroyed during the scan, so run must not be touched here.
    if (!alive()) return true;
    run.shown = std::move(shown);
    // Everything that belongs to one page is reset here, while followedPages, visited and the
    // totals replacedAll, thumbnailsAll and leftOutAll carry over.
    run.lookups.clear();
    run.linkWaiters.clear();
    run.linkedRequested = run.linksLeftOut = run.guessesRequested = run.toLookUp = run.lookedUp = 0;
    run.guesses = FollowRun::Guesses::Unknown;
    run.guessTrials = run.guessFailures = 0;
    run.waitingForGuess.clear();
    // Raises the pool's capacity to at least kFollowLanes; a larger capacity already set is kept.
    m_pool.setCapacity(qMax(m_pool.capacity(), kFollowLanes));
    // Full sizes come first; the gallery step is reached from lookUpFullSizes or followDone once
    // every look-up request has finished.
    if (fs.fullSize)
        lookUpFullSizes();
    else
        nextGalleryPage();
    return true;
}

void TransferEngine::lookUpFullSizes() {
    FollowRun& run = *m_follow;
    UrlListe& list = m_session->urls();
    // Maps each new entry's text to its id, skipping ids no longer listed, so thumbnails match
    // only entries this page added.
    QHash<QString, UrlListe::Id> newByText;
    for (UrlListe::Id id : run.newEntries) {
        const int row = list.indexOfId(id);
        if (row >= 0) newByText.insert(list.at(row), id);
    }
    // taken keeps two shown pictures from claiming the same entry; each picture takes its first
    // thumbnail text still free.
    QSet<UrlListe::Id> taken;
    for (const ShownPicture& shown : run.shown.pictures) {
        FollowLookup lookup;
        for (const QString& thumb : shown.thumbs) {
            const auto found = newByText.constFind(thumb);
            if (found == newByText.cend() || taken.contains(*found)) continue;
            lookup.entry = *found;
            lookup.thumb = thumb;
            break;
        }
        if (!lookup.entry) continue;  // listed from an earlier page, or not a listed picture
        taken.insert(lookup.entry);
        lookup.thumbs = shown.thumbs;
        // A full size named in the HTML settles the look-up with no request; otherwise the name
        // guesses and the link are kept for the requests below.
        if (!shown.full.isEmpty()) {
            lookup.full = shown.full;
            lookup.how = QStringLiteral("Verweis im HTML");
            lookup.done = true;
        } else {
            lookup.guesses = FullSizeNameGuesses(lookup.thumb);
            lookup.link = shown.link;
        }
        run.lookups.push_back(std::move(lookup));
    }
    for (int i = 0; i < int(run.lookups.size()); ++i) {
        FollowLookup& lookup = run.lookups[size_t(i)];
        if (lookup.done) continue;
        // Nothing to try: the look-up ends without being counted in toLookUp.
        if (lookup.guesses.isEmpty() && lookup.link.isEmpty()) {
            lookup.done = true;
            continue;
        }
        // toLookUp counts the look-ups that need requests, and finishLookup raises lookedUp
        // towards it, e.g. "Vollbild 3 von 5".
        ++run.toLookUp;
        if (!lookup.guesses.isEmpty())
            guessFullSize(i);
        else
            followLink(i);
    }
    // linksLeftOut is raised by followLink whenever the limit of linked pages blocks a request.
    if (run.linksLeftOut > 0)
        m_session->log().add(QStringLiteral("Vollbilder: %1 verlinkte Seiten nicht gelesen "
                                            "(höchstens %2 je Seite)")
                                 .arg(run.linksLeftOut)
                                 .arg(m_followSettings.linkedPages));
    // No request queued (all settled from the HTML, nothing to try, or cut off by the limits): no
    // onFollowFinished will come, so the full sizes are applied and the gallery step taken here.
    if (run.requests.empty()) {
        applyFullSizes();
        nextGalleryPage();
        return;
    }
    m_session->status().setText(
        QStringLiteral("Vollbild %1 von %2").arg(run.lookedUp).arg(run.toLookUp));
}

// A thumbnail's original name is asked for. Whether a site keeps its originals under such names
// is learnt from the first two thumbnails: until one answers, the others wait; when both fail,
// the others go to their linked pages at once.
void TransferEngine::guessFullSize(int i) {
    FollowRun& run = *m_follow;
    FollowLookup& lookup = run.lookups[size_t(i)];
    constexpr int kTrials = 2;
    // Guessing stops for good once known to fail or after linkedPages guesses; the look-up then
    // goes to its link.
    if (run.guesses == FollowRun::Guesses::Fail ||
        run.guessesRequested >= m_followSettings.linkedPages) {
        lookup.guesses.clear();
        followLink(i);
        return;
    }
    // While it is still unknown whether guesses work and two trial thumbnails are out, further
    // look-ups wait in waitingForGuess until followDone decides.
    if (run.guesses == FollowRun::Guesses::Unknown && run.guessTrials >= kTrials) {
        run.waitingForGuess.append(i);
        return;
    }
    // A thumbnail becomes a trial only once, however many of its names are tried.
    if (run.guesses == FollowRun::Guesses::Unknown && !lookup.trial) {
        lookup.trial = true;
        ++run.guessTrials;
    }
    ++run.guessesRequested;
    // takeFirst makes each call try the next name; followDone calls back here while names remain.
    addFollowRequest(i, addressOfEntry(lookup.guesses.takeFirst()), FollowRequest::Guess);
}

// A thumbnail's linked page is read (once for all thumbnails that link to it); without a
// link, or past the limit of linked pages, the thumbnail's look-up ends.
void TransferEngine::followLink(int i) {
    FollowRun& run = *m_follow;
    FollowLookup& lookup = run.lookups[size_t(i)];
    // asked means another look-up already requested this link; that request will serve this
    // look-up too, and the limit is not charged again.
    const bool asked = !lookup.link.isEmpty() && run.linkWaiters.contains(lookup.link);
    // A link not yet requested once the limit is reached is left out and counted; a look-up
    // without a link just ends.
    if (lookup.link.isEmpty() || (!asked && run.linkedRequested >= m_followSettings.linkedPages)) {
        if (!lookup.link.isEmpty()) ++run.linksLeftOut;
        finishLookup(i);
        return;
    }
    // Waiters are keyed by link text, so one response finishes every look-up that links there.
    run.linkWaiters[lookup.link].append(i);
    if (!asked) {
        ++run.linkedRequested;
        addFollowRequest(i, addressOfEntry(lookup.link), FollowRequest::Linked);
    }
}

void TransferEngine::finishLookup(int i) {
    FollowLookup& lookup = m_follow->lookups[size_t(i)];
    // Several paths can end a look-up, so this keeps lookedUp from counting one twice.
    if (lookup.done) return;
    lookup.done = true;
    ++m_follow->lookedUp;
}

void TransferEngine::addFollowRequest(int lookup, const WebAddress& address, int kind,
                                      const QByteArray& form, bool post) {
    FollowRun& run = *m_follow;
    auto request = std::make_shared<FollowRequest>();
    request->kind = static_cast<FollowRequest::Kind>(kind);
    request->lookup = lookup;
    request->address = address;
    request->form = form;
    request->post = post;
    // The link is copied so followDone finds its waiters even for a gate, whose address differs
    // from the link.
    if (lookup >= 0) request->link = run.lookups[size_t(lookup)].link;
    const WebAddress page = run.page.address;
    const bool outside = run.page.outside;
    const ReferrerPolicy policy = run.policy;
    RequestPool::Request r;
    r.origin = address.origin();
    // The start waits for the pause per server that hostWaitLeft reports for this address.
    r.delayMs = static_cast<int>(hostWaitLeft(address));
    // The request object is shared with this callback and the results map; the pool may start it
    // again after a retry, so each start clears what the previous attempt read.
    r.start = [this, request, page, outside, policy](Inet& inet) {
        FollowRequest& q = *request;
        q.body.clear();
        q.picture = q.stopped = false;
        WebAddress target;
        if (q.kind == FollowRequest::NextPage) {
            // A following page is set up as a page, with the own-network rule and Referer set
            // here; every other kind is set up as a picture of the page.
            target = preparePageRequest(inet, q.address);
            inet.setRefuseOwnNetwork(refusesOwnNetwork(outside));
            inet.setReferer(RefererFor(q.address, page, policy));
        } else {
            target = preparePictureRequest(inet, q.address, page, policy, outside);
            if (q.kind == FollowRequest::Guess)
                inet.setRange("0-" + QByteArray::number(kGuessBytes - 1));
            else
                inet.setAccept(QByteArray());  // as a browser asks for a page
            if (q.kind == FollowRequest::Gate && q.post) inet.setPostForm(q.form);
        }
        // Reading limit: a guess kGuessBytes, a following page none (-1), a linked page or gate
        // kLinkedPageBytes.
        const qsizetype limit = q.kind == FollowRequest::Guess      ? kGuessBytes
                                : q.kind == FollowRequest::NextPage ? qsizetype(-1)
                                                                    : kLinkedPageBytes;
        Inet* component = &inet;
        return inet.Execute(
            target, [request, component, limit](QByteArrayView piece) -> Result<void> {
                FollowRequest& read = *request;
                // On the first piece of a linked page or gate, a picture type means the link leads
                // straight to the picture; the failure returned only stops the transfer, and
                // stopped marks it as intended.
                if (read.kind != FollowRequest::Guess && read.kind != FollowRequest::NextPage &&
                    read.body.isEmpty() && isPictureType(component->ContentType())) {
                    read.picture = read.stopped = true;  // a picture, not its page: enough is known
                    return Failure{QStringLiteral("Bild")};
                }
                if (limit < 0) {
                    read.body.append(piece);
                    return {};
                }
                // Only what fits below the limit is kept, e.g. with 100 bytes left a 4 KiB piece
                // adds 100; reaching the limit stops the transfer on purpose.
                read.body.append(piece.first(qMin(piece.size(), limit - read.body.size())));
                if (read.body.size() >= limit) {
                    read.stopped = true;
                    return Failure{QStringLiteral("genug gelesen")};
                }
                return {};
            });
    };
    r.onResponse = [this](RequestPool::Id id, Inet& inet, int State) {
        return onFollowResponse(id, inet, State);
    };
    const RequestPool::Id id = m_pool.add(std::move(r));
    // run.requests holds every outstanding request; this page's following ends when it is empty.
    run.requests.emplace(id, request);
    if (request->kind == FollowRequest::NextPage) run.nextPageId = id;
}

bool TransferEngine::onFollowResponse(RequestPool::Id id, Inet& inet, int State) {
    // Returning true lets the pool finish the request; responses for a run that is gone, or a
    // request it does not know, are let through.
    if (!m_follow) return true;
    const auto found = m_follow->requests.find(id);
    if (found == m_follow->requests.end()) return true;
    FollowRequest& q = *found->second;
    // An error that was not an intended stop is retried when scheduleRetry gives a wait of zero or
    // more; false keeps the request in the pool.
    if (State == Inet::icError && !q.stopped) {
        const qint64 wait = scheduleRetry(inet, q.retried, q.address);
        if (wait >= 0) {
            m_pool.again(id, static_cast<int>(wait));
            return false;
        }
    }
    // A transfer stopped on purpose counts as done, because what was needed had arrived.
    q.ok = State == Inet::icResponseCompleted || q.stopped;
    q.code = inet.ResponseCode();
    q.contentType = inet.ContentType();
    q.finalUrl = inet.FinalUrl();
    // Only failures get a sentence: a guess fails as a picture, every other kind as a page.
    if (!q.ok)
        q.failure = FailureReason(
            inet, q.kind == FollowRequest::Guess ? FailedItem::Picture : FailedItem::Page);
    return true;
}

void TransferEngine::onFollowFinished(RequestPool::Id id, const RequestPool::Outcome& outcome) {
    if (!m_follow) return;
    const auto found = m_follow->requests.find(id);
    if (found == m_follow->requests.end()) return;
    // Removed from the map before followDone runs, so followDone sees an empty map after the last
    // request.
    std::shared_ptr<FollowRequest> request = std::move(found->second);
    m_follow->requests.erase(found);
    // The pool's failure text is used only when onFollowResponse left none and the stop was not
    // intended.
    if (!outcome.ok && !request->stopped && request->failure.isEmpty())
        request->failure = outcome.failure;
    followDone(*request);
}

void TransferEngine::followDone(FollowRequest& q) {
    QPointer<TransferEngine> self(this);
    FollowRun& run = *m_follow;
    const quint64 generation = run.generation;
    if (q.kind == FollowRequest::NextPage) {
        run.nextPageId = 0;
        // On failure the context keeps the requested address; on success it takes the final URL
        // after redirects and inherits the outside and search flags of the current page.
        PageContext next = PageContext::forRequest(RemoveLeadingHttp(q.address.withoutLogin()));
        next.address = q.address;
        if (q.ok) {
            next.address = WebAddress(q.finalUrl);
            next.contentType = q.contentType;
            next.outside = run.page.outside;
            next.search = run.page.search;
        }
        onGalleryPage(std::move(q.body), q.ok, q.failure, next);
        return;
    }
    // A picture needs a status below 300, a type that is not text/, and either an image type or a
    // body ReadPictureFacts recognises.
    const bool picture =
        q.ok && q.code < 300 && !q.contentType.trimmed().toLower().startsWith("text/") &&
        (isPictureType(q.contentType) || ReadPictureFacts(q.body).format != PictureFormat::Unknown);
    if (q.kind == FollowRequest::Guess) {
        FollowLookup& lookup = run.lookups[size_t(q.lookup)];
        if (picture) {
            lookup.full = RemoveLeadingHttp(q.address.withoutLogin());
            lookup.how = QStringLiteral("Name des Originals");
            finishLookup(q.lookup);
        } else if (!lookup.guesses.isEmpty()) {
            guessFullSize(q.lookup);
        } else {
            // Counts once per trial look-up, when its last name has failed.
            if (lookup.trial && !picture) ++run.guessFailures;
            followLink(q.lookup);
        }
        // The first success, or two trial look-ups out of names, settles whether guessing works;
        // the waiting look-ups then resume, guessing or going straight to their links.
        if (run.guesses == FollowRun::Guesses::Unknown && (picture || run.guessFailures >= 2)) {
            run.guesses = picture ? FollowRun::Guesses::Work : FollowRun::Guesses::Fail;
            for (int waiting : std::exchange(run.waitingForGuess, {})) guessFullSize(waiting);
        }
    } else {
        // A copy, because the requests started below can change linkWaiters.
        const QList<int> waiters = run.linkWaiters.value(q.link);
        QString full, how;
        // The transfer stopped on a picture type, so the link itself is the full size.
        if (q.ok && q.picture) {
            full = q.link;
            how = QStringLiteral("verlinktes Bild");
        } else if (q.ok && q.code < 300 && !picture) {
            PageContext linked = PageContext::forRequest(
                RemoveLeadingHttp(q.address.withoutLogin()));
            if (!q.finalUrl.isEmpty()) linked.address = WebAddress(q.finalUrl);
            linked.contentType = q.contentType;
            const MainPicture main = FindMainPicture(q.body, linked);
            if (!main.picture.isEmpty()) {
                full = main.picture;
                how = QStringLiteral("Hauptbild der verlinkten Seite");
            } else if (!main.gateAction.isEmpty() && q.kind == FollowRequest::Linked &&
                       SameSite(main.gateAction, q.link)) {  // a form to another site is not sent
                // A gate before the picture: its form is sent once.
                QString action = main.gateAction;
                if (!main.gatePost && !main.gateFields.isEmpty())
                    action += (action.contains(QLatin1Char('?')) ? QLatin1Char('&')
                                                                 : QLatin1Char('?')) +
                              QString::fromLatin1(main.gateFields);
                m_session->log().add(
                    QStringLiteral("Vollbild: Formular vor dem Bild wird abgeschickt: ") +
                    addressOfEntry(action).masked());
                addFollowRequest(waiters.value(0, -1), addressOfEntry(action), FollowRequest::Gate,
                                 main.gatePost ? main.gateFields : QByteArray(), main.gatePost);
                // The waiters stay unfinished and registered; the gate's answer finishes them.
                return;
            }
        }
        for (int i : waiters) {
            FollowLookup& lookup = run.lookups[size_t(i)];
            if (!full.isEmpty()) {
                lookup.full = full;
                lookup.how = how;
                // fromPage records the linked page for the site-picture test in applyFullSizes; it
                // stays empty when the link itself was the picture.
                lookup.fromPage = q.kind == FollowRequest::Linked || q.kind == FollowRequest::Gate
                                      ? (q.picture ? QString() : q.link)
                                      : QString();
            }
            finishLookup(i);
        }
    }
    // run refers into m_follow, so it is used below only while the run started here still stands.
    if (!self || !m_follow || m_follow->generation != generation || !m_session) return;
    m_session->status().setText(
        QStringLiteral("Vollbild %1 von %2").arg(run.lookedUp).arg(run.toLookUp));
    // More responses are to come; the last one applies the full sizes and moves to the next
    // gallery page.
    if (!run.requests.empty()) return;
    applyFullSizes();
    nextGalleryPage();
}

void TransferEngine::applyFullSizes() {
    FollowRun& run = *m_follow;
    UrlListe& list = m_session->urls();
    ActivityLog& log = m_session->log();
    // A site's picture (a logo, an avatar, a placeholder) is the main picture of several linked
    // pages, or one the page shows itself: no full size.
    QHash<QString, QSet<QString>> pagesOf;
    // pagesOf counts the distinct linked pages naming each full size; shownBy counts how often
    // each thumbnail text is shown on the page.
    for (const FollowLookup& lookup : run.lookups)
        if (!lookup.fromPage.isEmpty()) pagesOf[lookup.full].insert(lookup.fromPage);
    QHash<QString, int> shownBy;
    for (const ShownPicture& shown : run.shown.pictures)
        for (const QString& t : shown.thumbs) ++shownBy[t];
    int replaced = 0;
    for (const FollowLookup& lookup : run.lookups) {
        // Only full sizes found on a linked page face the site-picture test; those from the HTML
        // or a guessed name are taken as they are.
        if (lookup.full.isEmpty() || lookup.full == lookup.thumb) continue;
        if (!lookup.fromPage.isEmpty()) {
            const bool ownPicture = lookup.full == run.shown.ownPicture;
            const bool shownHere = shownBy.contains(lookup.full) &&
                                   !lookup.thumbs.contains(lookup.full);
            // E.g. a full size named as main picture by two linked pages is dropped for both
            // thumbnails; so is the page's own picture, or one the page shows as another picture's
            // thumbnail.
            if (pagesOf.value(lookup.full).size() > 1 || ownPicture || shownHere) {
                log.add(QStringLiteral("Vollbild verworfen (Bild der ganzen Website): ") +
                        addressOfEntry(lookup.full).masked());
                continue;
            }
        }
        const int thumbRow = list.indexOfId(lookup.entry);
        if (thumbRow < 0) continue;  // removed meanwhile
        ++replaced;
        log.add(QStringLiteral("Vollbild (") + lookup.how + QStringLiteral("): ") +
                addressOfEntry(lookup.thumb).masked() + QStringLiteral(" -> ") +
                addressOfEntry(lookup.full).masked());
        // The full size listed on its own from this page before the thumbnail keeps its place
        // (and number) and gets the thumbnail as its preview; one listed after it goes, and the
        // thumbnail's entry becomes the full size. So does the thumbnail's link when it was
        // listed for its picture-like name (a wiki's "File:Name.jpg" page).
        UrlListe::Id keep = lookup.entry;
        // If the full size F is at row 0 and the thumbnail at row 1, row 0 is kept, gets the
        // thumbnail as preview and the thumbnail's entry goes; if F is at row 2, that row is
        // removed and the thumbnail's entry becomes F.
        for (UrlListe::Id id : run.newEntries) {
            const int row = list.indexOfId(id);
            if (id == lookup.entry || row < 0) continue;
            if (list.at(row) == lookup.full && row < thumbRow && keep == lookup.entry)
                keep = id;
            else if (list.at(row) == lookup.full ||
                     (!lookup.link.isEmpty() && list.at(row) == lookup.link))
                list.removeAt(row);
        }
        if (keep != lookup.entry) {
            list.replaceAt(list.indexOfId(keep), lookup.full, lookup.thumb);
            list.removeId(lookup.entry);
        } else if (list.contains(lookup.full)) {
            list.removeId(lookup.entry);  // listed from an earlier page
        } else {
            list.replaceAt(list.indexOfId(lookup.entry), lookup.full, lookup.thumb);
        }
    }
    if (!run.lookups.empty())
        log.add(QStringLiteral("Vollbilder: %1 von %2 Vorschaubildern ersetzt")
                    .arg(replaced)
                    .arg(run.lookups.size()));
    // Per-page counts add to the run's totals, which endFollow reports.
    run.replacedAll += replaced;
    run.thumbnailsAll += int(run.lookups.size());
    run.leftOutAll += run.linksLeftOut;
}

void TransferEngine::nextGalleryPage() {
    FollowRun& run = *m_follow;
    const int max = m_followSettings.nextPages;
    QString next;
    // A next page is sought only below the limit and after a page that added entries; a page that
    // added nothing ends the gallery.
    if (max > 0 && run.followedPages < max && !run.newEntries.isEmpty()) {
        for (const QString& candidate : run.shown.nextPages) {
            // E.g. with the first page example.org/g/1.html, example.org/g/2.html qualifies but
            // example.org/other/2.html does not, nor any page on another host or port.
            if (hostOf(candidate) != run.host || !folderOf(candidate).startsWith(run.folder) ||
                run.visited.contains(candidate))
                continue;
            next = candidate;
            break;
        }
    }
    // No candidate ends the run, logging the number of following pages read when there were any.
    if (next.isEmpty()) {
        if (max > 0 && run.followedPages > 0)
            m_session->log().add(
                QStringLiteral("Galerie: %1 Folgeseiten gelesen").arg(run.followedPages));
        endFollow(true, QString());
        return;
    }
    // Marked visited before the request, so a failing page is not tried again; the first page
    // counts as 1, so the first following page is "Seite 2".
    run.visited.insert(next);
    ++run.followedPages;
    const WebAddress address = addressOfEntry(next);
    m_session->log().add(QStringLiteral("Galerie, Seite %1: ").arg(run.followedPages + 1) +
                         address.masked());
    m_session->status().setText(QStringLiteral("Seite %1").arg(run.followedPages + 1));
    // -1: a following page belongs to no look-up.
    addFollowRequest(-1, address, FollowRequest::NextPage);
}

void TransferEngine::onGalleryPage(QByteArray body, bool ok, const QString& reason,
                                   const PageContext& page) {
    QPointer<TransferEngine> self(this);
    Session& s = *m_session;
    // A failed following page still ends the run as a success for the first page; its reason is
    // kept for the summary.
    if (!ok) {
        m_follow->failure = QStringLiteral("Folgeseite nicht eingelesen: ") +
                            page.address.masked() + QStringLiteral(": ") + reason;
        s.log().add(m_follow->failure);
        endFollow(true, QString());
        return;
    }
    // The final address after redirects is marked visited too, so a candidate leading there later
    // is skipped.
    m_follow->visited.insert(RemoveLeadingHttp(page.address.withoutLogin()));
    const quint64 generation = m_follow->generation;
    SetPageOfAppends(s, page.address, body, page.contentType, page.outside);
    // Counted after SetPageOfAppends and before extraction, so startFollow sees only the entries
    // this page adds.
    const int first = s.urls().count();
    m_page = page;
    ExtractPictureLinks(s, page, body, [] { ui().processEvents(); });
    // Extraction processes events, so the run is checked again before going on.
    if (!self || !m_session || !m_follow || m_follow->generation != generation) return;
    // startFollow keeps the run, resets its per-page state and starts this page's look-ups.
    startFollow(body, page, first);
}

void TransferEngine::endFollow(bool ok, const QString& error) {
    // What became of the page's links, in the status line and for the tool: the full sizes
    // found, the linked pages left out by the limit, the following pages read or the one
    // that failed.
    QStringList parts;
    const FollowRun& run = *m_follow;
    if (m_followSettings.fullSize) {
        QString part = QStringLiteral("Vollbilder: %1 von %2 Vorschaubildern ersetzt")
                           .arg(run.replacedAll)
                           .arg(run.thumbnailsAll);
        if (run.leftOutAll > 0)
            part += QStringLiteral(", %1 verlinkte Seiten wegen der Grenze von %2 nicht gelesen")
                        .arg(run.leftOutAll)
                        .arg(m_followSettings.linkedPages);
        parts << part;
    }
    // A failed following page was counted in followedPages when requested, e.g. three requested
    // with the last failing gives "2 Folgeseiten gelesen".
    const int read = run.followedPages - (run.failure.isEmpty() ? 0 : 1);
    if (m_followSettings.nextPages > 0)
        parts << (read == 1 ? QStringLiteral("1 Folgeseite gelesen")
                            : QStringLiteral("%1 Folgeseiten gelesen").arg(read));
    if (!run.failure.isEmpty()) parts << run.failure;
    QString summary = parts.join(QStringLiteral("; "));
    if (!summary.endsWith(QLatin1Char('.'))) summary += QLatin1Char('.');  // a reason's own end
    // Reset before the signals, so their handlers see no active follow and may start a new page;
    // run is not used after this.
    m_follow.reset();
    if (m_session) m_session->status().setText(summary);
    emit followFinished(summary);
    if (m_session) m_session->urls().setPageOfAppends(QString());
    // pageFinished comes after followFinished, so listeners have the summary before the page ends.
    emit pageFinished(ok, error);
}

void TransferEngine::cancelFollow() {
    if (!m_follow) return;
    // Moved out first, so finished notifications from the cancellations find no run and are
    // ignored; neither followFinished nor pageFinished is emitted.
    std::unique_ptr<FollowRun> run = std::move(m_follow);
    for (const auto& [id, request] : run->requests) m_pool.cancel(id);
}
