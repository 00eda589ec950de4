#include "transfer/transferengine.h"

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

// "name:password@" in front of the address (no "/", "?" or "#" before the "@"): its length.
qsizetype loginPrefixLength(const QString& a) {
    const qsizetype at = a.indexOf(QLatin1Char('@'));
    if (at < 0) return 0;
    bool colon = false;
    for (qsizetype i = 0; i < at; ++i) {
        const QChar c = a[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) return 0;
        if (c == QLatin1Char(':')) colon = true;
    }
    return colon ? at + 1 : 0;
}

}  // namespace

TransferEngine::TransferEngine(Session& session, Inet& inet, QObject* parent)
    : QObject(parent), m_session(&session), m_inet(&inet) {
    connect(&inet, &Inet::StateChanged, this, &TransferEngine::InetCtrl_StateChanged);
}

TransferEngine::~TransferEngine() = default;

QString TransferEngine::MaskLogin(const QString& address) {
    if (const qsizetype n = loginPrefixLength(address)) {
        const qsizetype colon = address.indexOf(QLatin1Char(':'));
        return address.left(colon) + QStringLiteral(":***@") + address.mid(n);
    }
    // A login inside the address: scheme://name:password@host/...
    const qsizetype sep = address.indexOf(QLatin1String("://"));
    if (sep <= 0) return address;
    const qsizetype start = sep + 3;
    qsizetype end = start;
    while (end < address.size() && address[end] != QLatin1Char('/') &&
           address[end] != QLatin1Char('?') && address[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start) return address;
    const qsizetype colon = address.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || colon > at) return address;
    return address.left(colon) + QStringLiteral(":***") + address.mid(at);
}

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

void TransferEngine::LoadUrl(const QString& url, int mode) { startTransfer(url, mode, 0); }

void TransferEngine::startTransfer(const QString& url, int mode, UrlListe::Id entry) {
    if (mode != kPageMode && mode != kPictureMode) {
        ui().message(QStringLiteral("LoadUrl: Unknown Mode ") + QString::number(mode),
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
    QString login;
    QString loginShown;
    if (cs.useProxy) {
        inet.setProxy(cs.proxyName + QLatin1Char(':') + cs.proxyPort);
        inet.setAccessType(Inet::icNamedProxy);
        if (cs.useLogin) {
            login = Inet::LoginPrefix(cs.loginName, cs.password);
            loginShown = cs.loginName + QStringLiteral(":***@");
        }
    } else {
        inet.setProxy(QString());
        inet.setAccessType(Inet::icDirect);
        inet.setRemotePort(80);
    }

    s.TransferMode = mode;
    QString address = url;
    if (mode == kPageMode) {
        address = RemoveLeadingHttp(address);
        const PageAddress where = PageAddressOf(address);
        s.PageHost = where.host;
        s.PageFolder = where.folder;
    } else {
        s.CurrentPictureName = PictureNameOf(address);
    }
    s.status().setText(QStringLiteral("Lade ") + loginShown + MaskLogin(address));

    m_entry = entry;
    m_address = url;
    m_transferActive = true;
    inet.Execute(login + address);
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
        startTransfer(address, kPictureMode, s.urls().idAt(0));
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
    const int dataType = m_session && m_session->TransferMode == kPageMode ? Inet::icString
                                                                           : Inet::icByteArray;
    QByteArray sData;
    for (;;) {
        const qsizetype before = sData.size();
        InetError err;
        QByteArray piece = inet->GetChunk(kReadPiece, dataType, &err);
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

    if (s.TransferMode == kPageMode) {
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
    bool stored = false;
    QString result;
    // The thorough search names a picture after its Content-Type too, and refuses a page.
    const FetchedPictureName fetched = NameOfFetchedPicture(
        s.CurrentPictureName, m_inet ? m_inet->ContentType() : QByteArray(), s.ThoroughSearch);
    if (bDataOK && !fetched.ok) {
        bDataOK = false;
        sData = fetched.error.toUtf8();
    }
    if (bDataOK) {
        const QString name = SafePictureName(fetched.name);
        const SaveResult saved = SavePictureNoOverwrite(s.downloadFolder() + name, sData);
        sData = QByteArray();  // the picture is on disk (or not): free it before the next one
        if (saved.ok) {
            stored = true;
            result = saved.path;
        } else {
            result = saved.error;
            ui().message(
                QStringLiteral("Das aktuelle Bild konnte nicht gespeichert werden.\n\n") + result,
                UserInterface::Icon::Critical);
            if (!self) return;
        }
    } else {
        result = QString::fromUtf8(sData);
        ui().message(QStringLiteral("Das aktuelle Bild konnte nicht eingelesen werden.\n\n") + result,
                     UserInterface::Icon::Critical);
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
    do {
        ui().processEvents();
        if (!self) return;
    } while (m_inet && m_inet->StillExecuting());
}

void TransferEngine::Shutdown() {
    m_closing = true;
    InetCtrlWaitForEndOfExecution();
}
