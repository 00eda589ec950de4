#include "transfer/transferengine.h"

#include <QDir>
#include <QFileInfo>
#include <limits>

#include "util/fileutil.h"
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

}  // namespace

TransferEngine::TransferEngine(Session& session, Inet& inet, QObject* parent)
    : QObject(parent), m_session(&session), m_inet(&inet) {
    connect(&inet, &Inet::StateChanged, this, &TransferEngine::InetCtrl_StateChanged);
}

TransferEngine::~TransferEngine() = default;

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
    return m_inCompletion || (m_inet && m_inet->StillExecuting());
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

void TransferEngine::startTransfer(const QString& url, TransferMode mode, UrlListe::Id entry) {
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

    const ConnectionSettings cs =
        s.connectionOptions() ? s.connectionOptions()->connectionSettings() : ConnectionSettings{};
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

    // A login in the address is used, never shown or kept with the address.
    const AddressLogin given = SplitLogin(url);
    QString address = given.address;
    const QString serverLogin = loginPrefixFor(given, address, mode);

    s.TransferMode = static_cast<int>(mode);
    Inet::BodySink sink;
    m_picture.reset();
    if (mode == TransferMode::Page) {
        address = RemoveLeadingHttp(address);
        const PageAddress where = PageAddressOf(address);
        s.PageHost = where.host;
        s.PageFolder = where.folder;
    } else {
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
    inet.Execute(serverLogin + address, std::move(sink));
}

void TransferEngine::LoadNextPicture() {
    if (!m_session || m_closing) return;
    if (StillExecuting()) {
        ui().beep();
        return;
    }
    Session& s = *m_session;
    if (!s.urls().isEmpty()) {
        const QString address = s.urls().at(0);
        const QString line = QStringLiteral("Lade ") + MaskLogin(address);
        s.log().add(line);
        s.status().setText(line);
        startTransfer(address, TransferMode::Picture, s.urls().idAt(0));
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
        QByteArray sData =
            (QString::number(inet->ResponseCode()) + QStringLiteral(": ") + inet->ResponseInfo())
                .toUtf8();
        bool bDataOK = false;
        InetCtrlProcessReceivedData(sData, bDataOK);
        if (self) m_inCompletion = false;
        return;
    }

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
            s.PageUrl = m_inet ? m_inet->FinalUrl() : QString();
            s.PageContentType = m_inet ? m_inet->ContentType() : QByteArray();
            ExtractPictureLinks(s, sData, [] { ui().processEvents(); });
            if (!self) return;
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
