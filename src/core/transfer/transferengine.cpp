#include "transfer/transferengine.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <limits>

#include "util/fileutil.h"
#include "util/textutil.h"
#include "session/userinterface.h"
#include "extract/extractor.h"
#include "extract/picturenaming.h"
#include "session/session.h"
#include "settings/connectionoptions.h"
#include "transfer/inet.h"
#include "transfer/pageaddress.h"
#include "transfer/picturewriter.h"

namespace {

// The component hands out pieces of at most the size asked for. The engine asks for the
// whole rest of the body at once, so that a picture is not copied piece by piece; the loop
// still ends at the first read that adds nothing and lets events run after every read.
constexpr qsizetype kReadPiece = std::numeric_limits<qsizetype>::max();

QString text(const char* s) { return QString::fromUtf8(s); }

// How many failures the summary of a parallel batch names.
constexpr int kSummaryLines = 5;

QString secondsText(qint64 ms) {
    const QLocale german(QLocale::German, QLocale::Germany);
    return ms % 1000 == 0 ? QString::number(ms / 1000) : german.toString(static_cast<double>(ms) / 1000.0, 'f', 1);
}

}  // namespace

// One picture transfer of a parallel batch, on a component of its own.
struct TransferEngine::Lane {
    std::unique_ptr<Inet> inet;
    bool busy = false;
    UrlListe::Id entry = 0;
    QString address;  // as it was in the list
    std::shared_ptr<PictureFile> picture;
    QString path;     // the name the picture is to get
    QString request;  // what Execute was given, for a retry
    Inet::BodySink sink;
    bool retried = false;
    QTimer retryTimer;
};

TransferEngine::TransferEngine(Session& session, Inet& inet, QObject* parent)
    : QObject(parent), m_session(&session), m_inet(&inet) {
    connect(&inet, &Inet::StateChanged, this, &TransferEngine::InetCtrl_StateChanged);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_inet || m_closing) return;
        m_transferActive = true;
        m_inet->Execute(m_retryRequest, m_retrySink);
    });
}

TransferEngine::~TransferEngine() {
    for (auto& lane : m_lanes) {
        if (lane->inet) lane->inet->Cancel();
        if (lane->picture) lane->picture->discard();
    }
}

void TransferEngine::setParallelDownloads(int n) { m_parallel = qBound(1, n, kMaxParallelDownloads); }

QString TransferEngine::InetCtrlStateInfoStr(int i) {
    switch (i) {
        case 0: return text("Kein zu berichtender Status.");
        case 1: return text("Suche die IP-Adresse des Hosts.");
        case 2: return text("IP-Adresse des Hosts gefunden.");
        case 3: return text("Baue Verbindung mit Host auf.");
        case 4: return text("Verbindung mit Host aufgebaut.");
        case 5: return text("Sende Anforderung an Host.");
        case 6: return text("Anforderung erfolgreich gesendet.");
        case 7: return text("Rufe Antwort vom Host ab.");
        case 8: return text("Antwort vom Host abgerufen.");
        case 9: return text("Beende Verbindung mit Host.");
        case 10: return text("Verbindung mit dem Host beendet.");
        case 11: return text("Fehler bei der Kommunikation mit dem Host.");
        case 12: return text("Anforderung beendet, alle Daten empfangen.");
        default: return QStringLiteral("Unbekannt: ") + QString::number(i);
    }
}

bool TransferEngine::StillExecuting() const {
    return m_inCompletion || m_retryTimer.isActive() || m_batch.active ||
           (m_inet && m_inet->StillExecuting());
}

int TransferEngine::batchTotal() const {
    if (!m_batch.active || !m_session) return 0;
    return m_batch.done + m_session->urls().count();
}

qint64 TransferEngine::batchBytes() const {
    if (!m_batch.active) return 0;
    qint64 bytes = m_batch.bytesDone;
    for (const auto& lane : m_lanes)
        if (lane->busy && lane->inet) bytes += lane->inet->BytesReceived();
    return bytes;
}

QString TransferEngine::applyConnectionOptions(Inet& inet) {
    const ConnectionSettings cs = m_session && m_session->connectionOptions()
                                      ? m_session->connectionOptions()->connectionSettings()
                                      : ConnectionSettings{};
    QString proxyLoginShown;
    if (cs.useProxy) {
        inet.setProxy(cs.proxyName + QLatin1Char(':') + cs.proxyPort);
        inet.setAccessType(Inet::icNamedProxy);
        if (cs.useLogin) {
            inet.setProxyLogin(cs.loginName, cs.password);
            proxyLoginShown = cs.loginName + QStringLiteral(":***@");
        } else {
            inet.setProxyLogin(QString(), QString());
        }
    } else {
        inet.setProxy(QString());
        inet.setProxyLogin(QString(), QString());
        inet.setAccessType(Inet::icDirect);
        inet.setRemotePort(80);
    }
    return proxyLoginShown;
}

bool TransferEngine::scheduleRetry(Inet& inet, bool& retried, QTimer& timer,
                                   const QString& address) {
    const qint64 asked = inet.RetryAfter();
    if (retried || asked < 0 || !m_session || m_closing) return false;
    retried = true;
    const qint64 wait = qMin<qint64>(asked, m_retryWaitLimitMs);
    QString line = QStringLiteral("Der Server bittet, %1 Sekunden zu warten (%2 %3)")
                       .arg(secondsText(asked))
                       .arg(inet.ResponseCode())
                       .arg(inet.ResponseInfo());
    if (wait < asked)
        line += QStringLiteral("; Krallix wartet höchstens %1 Sekunden").arg(secondsText(wait));
    line += QStringLiteral(" und versucht es dann noch einmal: ") + MaskLogin(address);
    m_session->log().add(line);
    m_session->status().setText(line);
    timer.start(static_cast<int>(wait));
    return true;
}


void TransferEngine::LoadUrl(const QString& url, TransferMode mode) { startTransfer(url, mode, 0); }

QString TransferEngine::loginPrefixFor(const AddressLogin& given, const QString& address,
                                       TransferMode mode) {
    const QString origin = OriginOf(address);
    if (given.present) {
        if (mode == TransferMode::Page && !origin.isEmpty())
            m_logins.insert(origin, {given.name, given.password});
        return Inet::LoginPrefix(given.name, given.password);
    }
    const auto it = m_logins.constFind(origin);
    return it == m_logins.cend() || origin.isEmpty() ? QString()
                                                     : Inet::LoginPrefix(it->first, it->second);
}

void TransferEngine::startTransfer(const QString& url, TransferMode mode, UrlListe::Id entry,
                                   const QString& page) {
    if (mode != TransferMode::Page && mode != TransferMode::Picture) {
        ui().message(QStringLiteral("LoadUrl: Unknown Mode ") + QString::number(int(mode)),
                     UserInterface::Icon::None);
        ui().terminate(1);
    }
    if (!m_session || !m_inet || m_closing) return;
    if (StillExecuting()) {  // one transfer at a time
        ui().beep();
        return;
    }
    Session& s = *m_session;
    Inet& inet = *m_inet;
    const QString proxyLoginShown = applyConnectionOptions(inet);

    // A login in the address is used, never shown or kept with the address.
    const AddressLogin given = SplitLogin(url);
    QString address = given.address;
    const QString serverLogin = loginPrefixFor(given, address, mode);

    s.TransferMode = static_cast<int>(mode);
    Inet::BodySink sink;
    m_picture.reset();
    if (mode == TransferMode::Page) {
        inet.setReferer(QString());
        inet.setAccept(QByteArray());
        address = RemoveLeadingHttp(address);
        const PageAddress where = PageAddressOf(address);
        s.PageHost = where.host;
        s.PageFolder = where.folder;
    } else {
        inet.setReferer(RefererFor(address, page));
        inet.setAccept(QByteArray(kPictureAccept));
        s.CurrentPictureName = PictureNameOf(address);
        // The bytes go to disk as they arrive; the file is made with the first of them.
        auto picture = std::make_shared<PictureFile>();
        const QString path = s.downloadFolder() + SafePictureName(s.CurrentPictureName);
        sink = [picture, path](QByteArrayView piece, QString& error) {
            if ((picture->isOpen() || picture->open(path)) && picture->write(piece)) return true;
            error = picture->error();
            return false;
        };
        m_picture = std::move(picture);
        m_picturePath = path;
    }
    const QString shown = mode == TransferMode::Page ? RemoveLeadingHttp(url) : url;
    s.status().setText(QStringLiteral("Lade ") + proxyLoginShown + MaskLogin(shown));

    m_entry = entry;
    m_address = url;
    m_transferActive = true;
    m_retried = false;
    m_retryRequest = serverLogin + address;
    m_retrySink = sink;
    inet.Execute(m_retryRequest, std::move(sink));
}

void TransferEngine::LoadNextPicture() {
    if (!m_session || m_closing) return;
    if (StillExecuting()) {
        ui().beep();
        return;
    }
    if (m_beforeNextPicture) {
        m_beforeNextPicture();
        if (!m_session) return;
    }
    Session& s = *m_session;
    if (m_parallel > 1 && !s.urls().isEmpty()) {
        startParallelBatch();
    } else if (!s.urls().isEmpty()) {
        const QString address = s.urls().at(0);
        const QString line = QStringLiteral("Lade ") + MaskLogin(address);
        s.log().add(line);
        s.status().setText(line);
        startTransfer(address, TransferMode::Picture, s.urls().idAt(0), s.urls().pageAt(0));
    } else {
        s.status().setText(QStringLiteral("Fertig."));
        ui().beep();
        emit batchFinished();
    }
}

void TransferEngine::InetCtrl_StateChanged(int State) {
    if (State != Inet::icError && State != Inet::icResponseCompleted) return;
    if (!m_transferActive || m_inCompletion || !m_inet) return;  // not a transfer of ours
    m_transferActive = false;
    m_inCompletion = true;
    QPointer<TransferEngine> self(this);
    QPointer<Inet> inet = m_inet;

    if (State == Inet::icError) {
        if (scheduleRetry(*inet, m_retried, m_retryTimer, m_address)) {
            m_inCompletion = false;
            return;
        }
        QByteArray sData =
            (QString::number(inet->ResponseCode()) + QStringLiteral(": ") + inet->ResponseInfo())
                .toUtf8();
        bool bDataOK = false;
        InetCtrlProcessReceivedData(sData, bDataOK);
        if (self) m_inCompletion = false;
        return;
    }

    // The page's address after its redirects: the Referer of its pictures.
    m_pageAddress = inet->FinalUrl();
    // The reading loop: until a read adds nothing, letting events run after every read.
    const quint64 waits = m_waits;
    QByteArray sData;
    for (;;) {
        const qsizetype before = sData.size();
        InetError err;
        QByteArray piece = inet->GetChunk(kReadPiece, &err);
        if (err) {
            sData = (QStringLiteral("ERROR ") + QString::number(err.number) +
                     QStringLiteral(": ") + err.description)
                        .toUtf8();
            bool bDataOK = false;
            InetCtrlProcessReceivedData(sData, bDataOK);
            if (self) m_inCompletion = false;
            return;
        }
        if (sData.isEmpty())
            sData = std::move(piece);
        else
            sData.append(piece);
        ui().processEvents();
        if (!self) return;  // the owner went away: touch nothing
        if (!inet || !m_session || m_waits != waits) {
            // Cancelled (the program is closing): the entry stays in the list.
            m_inCompletion = false;
            return;
        }
        if (sData.size() == before) break;
    }
    bool bDataOK = true;
    InetCtrlProcessReceivedData(sData, bDataOK);
    if (self) m_inCompletion = false;
}

void TransferEngine::InetCtrlProcessReceivedData(QByteArray& sData, bool& bDataOK) {
    QPointer<TransferEngine> self(this);
    if (!m_session) return;
    if (!bDataOK) {
        ui().beep();
        InetCtrlWaitForEndOfExecution();
        if (!self || !m_session) return;
    }
    const quint64 waits = m_waits;
    Session& s = *m_session;
    s.status().setText(QStringLiteral("Verbindung beendet"));

    if (s.TransferMode == static_cast<int>(TransferMode::Page)) {
        const SaveResult copy =
            WriteStringToFile(ProgramDataPathSlash() + QStringLiteral("debug.htm"), sData);
        if (!copy.ok)
            s.log().add(QStringLiteral("debug.htm konnte nicht geschrieben werden: ") + copy.error);
        if (bDataOK) {
            s.PageUrl = m_pageAddress;
            s.PageContentType = m_inet ? m_inet->ContentType() : QByteArray();
            s.urls().setPageOfAppends(m_pageAddress);
            ExtractPictureLinks(s, sData, [] { ui().processEvents(); });
            if (!self) return;
            if (m_session) m_session->urls().setPageOfAppends(QString());
            emit pageFinished(true, QString());
        } else {
            const QString reason = QString::fromUtf8(sData);
            ui().message(QStringLiteral("Die Seite konnte nicht eingelesen werden.\n\n") + reason,
                         UserInterface::Icon::Critical);
            if (!self) return;
            emit pageFinished(false, reason);
        }
        return;
    }

    const QString address = m_address;
    const UrlListe::Id entry = m_entry;
    m_entry = 0;
    const std::shared_ptr<PictureFile> picture = std::move(m_picture);
    bool stored = false;
    QString result;
    QString failure;
    // The thorough search names a picture after its Content-Type too, and refuses a page.
    const FetchedPictureName fetched = NameOfFetchedPicture(
        s.CurrentPictureName, m_inet ? m_inet->ContentType() : QByteArray(), s.ThoroughSearch);
    if (bDataOK && !fetched.ok) {
        bDataOK = false;
        sData = fetched.error.toUtf8();
    }
    if (bDataOK) {
        // The whole body is in the temporary file (an empty one was never opened); it gets
        // its name in the folder it was started in.
        QString path = m_picturePath;
        if (fetched.name != s.CurrentPictureName)
            path = QFileInfo(m_picturePath).absolutePath() + QDir::separator() + SafePictureName(fetched.name);
        if (picture && picture->isOpen()) picture->setPath(path);
        const SaveResult saved = picture && (picture->isOpen() || picture->open(path))
                                     ? picture->commit()
                                     : SaveResult{false, {}, picture ? picture->error() : QString()};
        stored = saved.ok;
        result = saved.ok ? saved.path : saved.error;
        if (!saved.ok) failure = QStringLiteral("Das aktuelle Bild konnte nicht gespeichert werden.");
    } else if (picture && !picture->error().isEmpty()) {
        result = picture->error();  // the disk refused the bytes: the transfer was stopped
        failure = QStringLiteral("Das aktuelle Bild konnte nicht gespeichert werden.");
    } else {
        result = QString::fromUtf8(sData);
        failure = QStringLiteral("Das aktuelle Bild konnte nicht eingelesen werden.");
    }
    if (!stored) {
        ui().message(failure + QStringLiteral("\n\n") + result, UserInterface::Icon::Critical);
        if (!self) return;
    }
    emit pictureFinished(address, stored, result);
    if (!self || !m_session) return;
    // Closed meanwhile: the entry stays and nothing new starts.
    if (m_closing || m_waits != waits) return;
    // The entry that was fetched, wherever it is now; none when the user removed it.
    if (entry) m_session->urls().removeId(entry);
    m_inCompletion = false;
    LoadNextPicture();
}

void TransferEngine::InetCtrlWaitForEndOfExecution() {
    QPointer<TransferEngine> self(this);
    ++m_waits;
    m_transferActive = false;
    m_retryTimer.stop();
    cancelLanes();
    if (m_inet) m_inet->Cancel();
    if (m_picture) m_picture->discard();  // no partial picture is left behind
    do {
        ui().processEvents();
        if (!self) return;
    } while (m_inet && m_inet->StillExecuting());
}

void TransferEngine::Shutdown() {
    m_closing = true;
    InetCtrlWaitForEndOfExecution();
}

// --- The parallel batch ---------------------------------------------------------------------

void TransferEngine::startParallelBatch() {
    m_batch.active = true;
    m_batch.ending = false;
    m_batch.done = 0;
    m_batch.bytesDone = 0;
    m_batch.failures.clear();
    m_batch.lanes = m_parallel;  // a change meanwhile counts from the next batch on
    ++m_batch.generation;
    m_session->TransferMode = static_cast<int>(TransferMode::Picture);
    while (static_cast<int>(m_lanes.size()) < m_batch.lanes) {
        auto lane = std::make_unique<Lane>();
        lane->inet = std::make_unique<Inet>();
        lane->inet->setObjectName(QStringLiteral("InetCtrl%1").arg(m_lanes.size() + 1));
        Lane* const l = lane.get();
        connect(lane->inet.get(), &Inet::StateChanged, this,
                [this, l](int State) { onLaneState(l, State); });
        lane->retryTimer.setSingleShot(true);
        connect(&lane->retryTimer, &QTimer::timeout, this, [this, l] {
            if (!l->busy || m_closing) return;
            l->inet->Execute(l->request, l->sink);
        });
        m_lanes.push_back(std::move(lane));
    }
    fillLanes();
}

void TransferEngine::fillLanes() {
    if (!m_batch.active || m_batch.ending || m_batch.filling || m_closing || !m_session) return;
    m_batch.filling = true;
    const UrlListe& urls = m_session->urls();
    int busy = 0;
    for (const auto& lane : m_lanes) busy += lane->busy ? 1 : 0;
    // The entries in transfer are the first ones of the list (finished ones are removed), so
    // the next entry to start is found after a few steps.
    int row = 0;
    for (int i = 0; i < m_batch.lanes && m_batch.active; ++i) {
        Lane& lane = *m_lanes[static_cast<size_t>(i)];
        if (lane.busy) continue;
        for (; row < urls.count(); ++row) {
            const UrlListe::Id id = urls.idAt(row);
            bool taken = false;
            for (const auto& other : m_lanes) taken = taken || (other->busy && other->entry == id);
            if (!taken) break;
        }
        if (row >= urls.count()) break;
        startLane(lane, row);
        ++busy;
        ++row;
    }
    m_batch.filling = false;
    if (m_batch.active && busy == 0) endParallelBatch();
}

void TransferEngine::startLane(Lane& lane, int row) {
    Session& s = *m_session;
    Inet& inet = *lane.inet;
    if (m_inet) {
        inet.setCaCertificatesFile(m_inet->caCertificatesFile());
        inet.setIdleTimeout(m_inet->idleTimeout());
        inet.setMinSpeedWindow(m_inet->minSpeedWindow());
        inet.setMaxBodySize(m_inet->maxBodySize());
    }
    applyConnectionOptions(inet);
    const QString url = s.urls().at(row);
    const AddressLogin given = SplitLogin(url);
    const QString address = given.address;
    const QString serverLogin = loginPrefixFor(given, address, TransferMode::Picture);
    inet.setReferer(RefererFor(address, s.urls().pageAt(row)));
    inet.setAccept(QByteArray(kPictureAccept));

    auto picture = std::make_shared<PictureFile>();
    const QString path = s.downloadFolder() + SafePictureName(PictureNameOf(address));
    lane.sink = [picture, path](QByteArrayView piece, QString& error) {
        if ((picture->isOpen() || picture->open(path)) && picture->write(piece)) return true;
        error = picture->error();
        return false;
    };
    lane.picture = std::move(picture);
    lane.path = path;
    lane.busy = true;
    lane.retried = false;
    lane.entry = s.urls().idAt(row);
    lane.address = url;
    lane.request = serverLogin + address;
    s.log().add(QStringLiteral("Lade ") + MaskLogin(url));
    inet.Execute(lane.request, lane.sink);
}

void TransferEngine::onLaneState(Lane* lane, int State) {
    if (State != Inet::icError && State != Inet::icResponseCompleted) return;
    if (!lane->busy || !m_batch.active || !m_session) return;
    Inet& inet = *lane->inet;
    if (State == Inet::icError) {
        if (scheduleRetry(inet, lane->retried, lane->retryTimer, lane->address)) return;
        QString reason = lane->picture && !lane->picture->error().isEmpty()
                             ? lane->picture->error()  // the disk refused the bytes
                             : QString::number(inet.ResponseCode()) + QStringLiteral(": ") +
                                   inet.ResponseInfo();
        if (lane->picture) lane->picture->discard();
        finishLane(*lane, false, reason);
        return;
    }
    // The body went to the picture file as it arrived; this read only ends the request.
    while (!inet.GetChunk(std::numeric_limits<qsizetype>::max()).isEmpty()) {
    }
    const std::shared_ptr<PictureFile> picture = lane->picture;
    // An empty picture was never opened: it is made now, as an empty file.
    const SaveResult saved = picture && (picture->isOpen() || picture->open(lane->path))
                                 ? picture->commit()
                                 : SaveResult{false, {}, picture ? picture->error() : QString()};
    m_batch.bytesDone += inet.BytesReceived();
    finishLane(*lane, saved.ok, saved.ok ? saved.path : saved.error);
}

void TransferEngine::finishLane(Lane& lane, bool stored, const QString& result) {
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_batch.generation;
    const QString address = lane.address;
    const UrlListe::Id entry = lane.entry;
    lane.busy = false;
    lane.entry = 0;
    lane.picture.reset();
    lane.sink = nullptr;
    ++m_batch.done;
    Session& s = *m_session;
    if (!stored) {
        const QString line = MaskLogin(address) + QStringLiteral(": ") +
                             QString(result).replace(QLatin1Char('\n'), QLatin1Char(' '));
        s.log().add(QStringLiteral("Bild nicht geladen: ") + line);
        m_batch.failures.append(line);
    }
    // Its own entry, wherever it is now; none when the user removed it meanwhile.
    if (entry) s.urls().removeId(entry);
    s.status().setText(QStringLiteral("%1 von %2 Bildern geladen · %3")
                         .arg(m_batch.done)
                         .arg(batchTotal())
                         .arg(ByteSizeText(batchBytes())));
    emit pictureFinished(address, stored, result);
    if (!self || !m_session || m_batch.generation != generation) return;
    fillLanes();
}

void TransferEngine::endParallelBatch() {
    QPointer<TransferEngine> self(this);
    const quint64 generation = m_batch.generation;
    Session& s = *m_session;
    s.status().setText(QStringLiteral("Fertig."));
    const QStringList failures = m_batch.failures;
    if (!failures.isEmpty()) {
        // One box for the whole batch, shown while the engine still counts as busy.
        m_batch.ending = true;
        const qsizetype k = failures.size();
        QString box = k == 1 ? QStringLiteral("1 Bild konnte nicht geladen werden:")
                             : QStringLiteral("%1 Bilder konnten nicht geladen werden:").arg(k);
        box += QStringLiteral("\n");
        for (qsizetype i = 0; i < qMin<qsizetype>(k, kSummaryLines); ++i)
            box += QStringLiteral("\n") + failures[i];
        if (k > kSummaryLines)
            box += QStringLiteral("\n... und %1 weitere (siehe Protokoll)").arg(k - kSummaryLines);
        ui().message(box, UserInterface::Icon::Critical);
        if (!self || m_batch.generation != generation) return;
    }
    m_batch.active = false;
    m_batch.ending = false;
    ui().beep();
    emit batchFinished();
}

void TransferEngine::cancelLanes() {
    if (m_batch.active) ++m_batch.generation;
    m_batch.active = false;
    m_batch.ending = false;
    for (auto& lane : m_lanes) {
        lane->retryTimer.stop();
        if (lane->inet) lane->inet->Cancel();
        if (lane->picture) lane->picture->discard();  // no partial picture is left behind
        lane->picture.reset();
        lane->sink = nullptr;
        lane->busy = false;
        lane->entry = 0;
    }
}

// --- For the preview window ---------------------------------------------------------------

QString TransferEngine::preparePictureRequest(Inet& inet, const QString& url,
                                              const QString& page) {
    if (m_inet) {
        inet.setCaCertificatesFile(m_inet->caCertificatesFile());
        inet.setIdleTimeout(m_inet->idleTimeout());
        inet.setMinSpeedWindow(m_inet->minSpeedWindow());
    }
    applyConnectionOptions(inet);
    const AddressLogin given = SplitLogin(url);
    inet.setReferer(RefererFor(given.address, page));
    inet.setAccept(QByteArray(kPictureAccept));
    return loginPrefixFor(given, given.address, TransferMode::Picture) + given.address;
}
