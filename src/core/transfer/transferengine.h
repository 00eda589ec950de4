#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "session/urlliste.h"

class Inet;
class PictureFile;
class Session;
struct AddressLogin;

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
// A login written into a page address ("http://name:password@host/page.htm") is used for
// that page and for the pictures of the same origin while the engine lives; it is never
// shown (only "name:***@"), logged, or put into the download list. The proxy's login goes
// only to the proxy.
// Failures are shown in message boxes titled "Krallix". The shared variables (TransferMode,
// CurrentPictureName, PageHost, PageFolder) live in the Session.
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

    // Starts fetching url with the connection options read afresh from the session. Refused
    // with a beep while a transfer runs or is being processed.
    void LoadUrl(const QString& url, TransferMode mode);
    // Starts the transfer of entry 0 of the download list, or ends the batch.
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

signals:
    // After a page transfer has been processed (ok: its links are in the list).
    void pageFinished(bool ok, const QString& error);
    // After a picture transfer has been processed: the stored path or the reason it failed.
    void pictureFinished(const QString& address, bool stored, const QString& pathOrError);
    // LoadNextPicture found the list empty ("Fertig.").
    void batchFinished();

private:
    void startTransfer(const QString& url, TransferMode mode, UrlListe::Id entry);
    // The login for a request to address: the one written into it, or the one a page of the
    // same origin brought.
    QString loginPrefixFor(const AddressLogin& given, const QString& address, TransferMode mode);

    QPointer<Session> m_session;
    QPointer<Inet> m_inet;
    bool m_transferActive = false;  // started, result not yet processed
    bool m_inCompletion = false;    // processing a result
    bool m_closing = false;
    quint64 m_waits = 0;            // counts InetCtrlWaitForEndOfExecution calls
    UrlListe::Id m_entry = 0;       // the list entry in transfer (0: none)
    QString m_address;              // its address as it was in the list
    std::shared_ptr<PictureFile> m_picture;  // the picture in transfer, on its way to disk
    QString m_picturePath;                   // the name it is to get
    QHash<QString, std::pair<QString, QString>> m_logins;  // origin: name, password
};
