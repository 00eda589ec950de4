#include "clicommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "util/fileutil.h"
#include "util/textutil.h"
#include "session/userinterface.h"
#include "extract/extractor.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/connectionoptions.h"
#include "transfer/inet.h"
#include "transfer/pageaddress.h"
#include "transfer/pagerender.h"
#include "transfer/transferengine.h"

// The connection options the program has stored.
static ConnectionSettings storedConnectionSettings() { return LoadStoredConnectionSettings(); }

namespace {

void print(std::FILE* f, const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), f);
    std::fputc('\n', f);
}

int usage(std::FILE* err) {
    print(err, QStringLiteral(
                   "Aufruf:\n"
                   "  krallix-cli links SEITEN-URL --html DATEI [--thorough] [-v]\n"
                   "      Liest die Seite aus DATEI (\"-\" für die Standardeingabe) und gibt die\n"
                   "      gefundenen Bildadressen aus, eine je Zeile.\n"
                   "  krallix-cli links SEITEN-URL [VERBINDUNG] [--thorough] [--render] [-v]\n"
                   "      Lädt die Seite und gibt die gefundenen Bildadressen aus.\n"
                   "  krallix-cli grab SEITEN-URL --into ORDNER [--parallel N] [VERBINDUNG] [--thorough]\n"
                   "                  [--render] [-v]\n"
                   "      Lädt die Seite und ihre Bilder nacheinander in ORDNER (wie das Programm,\n"
                   "      ohne Dateien zu überschreiben); eine Zeile je Bild und eine Summe.\n"
                   "      Rückgabewert 1, wenn ein Bild fehlschlug.\n"
                   "      --parallel N  lädt bis zu N Bilder gleichzeitig (1 bis 8; ohne die\n"
                   "                    Angabe: die gespeicherte Option \"Gleichzeitige Downloads\").\n"
                   "  VERBINDUNG: die gespeicherten Verbindungsoptionen, oder\n"
                   "      --proxy HOST:PORT  über diesen Proxy-Server\n"
                   "      --login NAME       mit dieser Anmeldung am Proxy-Server; das Kennwort\n"
                   "                         kommt aus der Umgebungsvariablen KRALLIX_PASSWORD\n"
                   "  --thorough  gründliche Bildersuche: auch srcset, <picture>, Lazy-Load-\n"
                   "      Attribute (data-src ...), CSS url(), og:image und Bildlinks mit Query.\n"
                   "  --render  stellt die Seite mit JavaScript dar (Qt WebEngine, eigener Prozess):\n"
                   "      auch Bilder, die erst Skripte einfügen; Zeitlimit wie gespeichert\n"
                   "      (Option \"Seiten mit JavaScript darstellen\", ohne Angabe 20 Sekunden).\n"
                   "  -v  schreibt die Protokollzeilen auf die Standardfehlerausgabe."));
    return 2;
}

bool readAll(const QString& name, QByteArray& data, std::FILE* err) {
    QFile f;
    const bool ok = name == QLatin1String("-") ? f.open(stdin, QIODevice::ReadOnly)
                                               : (f.setFileName(name), f.open(QIODevice::ReadOnly));
    if (!ok) {
        print(err, QStringLiteral("Die Datei '%1' konnte nicht gelesen werden: %2")
                       .arg(name, f.errorString()));
        return false;
    }
    data = f.readAll();
    return true;
}

// Message boxes become lines of the commands' own output; events run as in the program.
// The tool prints every outcome itself, from the engine's signals (pageFinished,
// pictureFinished), so the engine's message boxes are dropped, except that the last one is
// kept: a page read without JavaScript after the renderer failed says why only in a box.
// It asks nothing.
class CliUserInterface : public UserInterface {
public:
    void message(const QString& text, Icon) override { lastMessage = text; }
    bool askYesNo(const QString&) override { return false; }
    void beep() override {}
    void processEvents() override { QCoreApplication::processEvents(); }
    bool inputBox(const QString&, const QString&, QString&) override { return false; }

    QString lastMessage;
};

struct Options {
    QString page;
    QString htmlFile;
    QString into;
    bool verbose = false;
    QString proxy;
    QString login;
    bool hasLogin = false;
    bool thorough = false;
    bool render = false;
    int parallel = 0;  // 0: the stored option
};

bool parseOptions(const QStringList& args, Options& o) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--html") && hasValue) o.htmlFile = args[++i];
        else if (a == QLatin1String("--into") && hasValue) o.into = args[++i];
        else if (a == QLatin1String("--proxy") && hasValue) o.proxy = args[++i];
        else if (a == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            o.parallel = args[++i].toInt(&ok);
            if (!ok || o.parallel < 1 || o.parallel > TransferEngine::kMaxParallelDownloads)
                return false;
        }
        else if (a == QLatin1String("--login") && hasValue) {
            o.login = args[++i];
            o.hasLogin = true;
        } else if (a == QLatin1String("-v")) o.verbose = true;
        else if (a == QLatin1String("--thorough")) o.thorough = true;
        else if (a == QLatin1String("--render")) o.render = true;
        else if (o.page.isEmpty() && !a.startsWith(QLatin1String("-"))) o.page = a;
        else return false;
    }
    return !o.page.isEmpty();
}

void logToStderr(Session& session, std::FILE* err) {
    QObject::connect(&session.log(), &ActivityLog::lineAdded, [&session, err] {
        print(err, session.log().line(session.log().count() - 1));
    });
}

// Extracts the links of a page read from a file, without fetching anything.
int linksFromFile(const Options& o, std::FILE* out, std::FILE* err) {
    QByteArray html;
    if (!readAll(o.htmlFile, html, err)) return 1;

    Session session;
    const QString page = SplitLogin(o.page).address;  // the login is never shown
    const PageAddress where = PageAddressOf(page);
    session.PageHost = where.host;
    session.PageFolder = where.folder;
    session.ThoroughSearch = o.thorough;
    session.PageUrl = page;
    if (o.verbose) logToStderr(session, err);
    ExtractPictureLinks(session, html);
    for (int i = 0; i < session.urls().count(); ++i) print(out, session.urls().at(i));
    return 0;
}

// The program's transfer machinery on the console.
class Fetcher {
public:
    Fetcher(const Options& o, std::FILE* err) : m_err(err), m_engine(m_session, m_inet) {
        setUserInterface(&m_ui);
        ConnectionSettings cs = storedConnectionSettings();
        if (!o.proxy.isEmpty()) {
            const qsizetype colon = o.proxy.lastIndexOf(QLatin1Char(':'));
            cs.useProxy = true;
            cs.proxyName = colon < 0 ? o.proxy : o.proxy.left(colon);
            cs.proxyPort = colon < 0 ? QStringLiteral("8080") : o.proxy.mid(colon + 1);
        }
        if (o.hasLogin) {
            cs.useLogin = true;
            cs.loginName = o.login;
            cs.password = qEnvironmentVariable("KRALLIX_PASSWORD");
        }
        if (cs.useLogin && !cs.useProxy)
            print(err, QStringLiteral("Hinweis: Die Anmeldung gilt nur für einen Proxy-Server."));
        m_options.setSettings(cs);
        m_session.setConnectionOptions(&m_options);
        m_session.ThoroughSearch = o.thorough;
        m_engine.setParallelDownloads(o.parallel > 0 ? o.parallel : StoredParallelDownloads());
        RenderSettings render = StoredRenderSettings();
        render.enabled = o.render;
        m_engine.setRenderSettings(render);
        if (o.verbose) logToStderr(m_session, err);
    }
    ~Fetcher() { setUserInterface(nullptr); }

    Session& session() { return m_session; }
    TransferEngine& engine() { return m_engine; }

    // Fetches the page as a page transfer does; its links land in the download list.
    bool fetchPage(const QString& page, QString& error) {
        bool done = false;
        bool ok = false;
        QEventLoop loop;
        const auto c = QObject::connect(&m_engine, &TransferEngine::pageFinished,
                                        [&](bool good, const QString& why) {
                                            done = true;
                                            ok = good;
                                            error = why;
                                            loop.quit();
                                        });
        m_ui.lastMessage.clear();
        m_engine.LoadUrl(page, TransferMode::Page);
        if (!done) loop.exec();
        QObject::disconnect(c);
        // A page that could not be shown with JavaScript was read as without it; the reason
        // goes to the error output.
        if (ok && !m_ui.lastMessage.isEmpty()) print(m_err, m_ui.lastMessage);
        return ok;
    }

    // Works through the download list; report runs for every picture.
    void fetchPictures(const std::function<void(const QString&, bool, const QString&)>& report) {
        bool done = false;
        QEventLoop loop;
        const auto c1 = QObject::connect(&m_engine, &TransferEngine::pictureFinished, report);
        const auto c2 = QObject::connect(&m_engine, &TransferEngine::batchFinished, [&] {
            done = true;
            loop.quit();
        });
        m_engine.LoadNextPicture();
        if (!done) loop.exec();
        QObject::disconnect(c1);
        QObject::disconnect(c2);
    }

private:
    std::FILE* m_err;
    CliUserInterface m_ui;
    FixedConnectionOptions m_options;
    Session m_session;
    Inet m_inet;
    TransferEngine m_engine;
};

// --render where this build has no renderer: says so (exit status 2).
bool renderUnavailable(const Options& o, std::FILE* err) {
    if (!o.render || RendererUnavailableText().isEmpty()) return false;
    print(err, QStringLiteral("--render: ") + RendererUnavailableText());
    return true;
}

int links(const QStringList& args, std::FILE* out, std::FILE* err) {
    Options o;
    if (!parseOptions(args, o) || !o.into.isEmpty() || o.parallel > 0) return usage(err);
    if (renderUnavailable(o, err)) return 2;
    if (!o.htmlFile.isEmpty()) {
        if (!o.proxy.isEmpty() || o.hasLogin || o.render) return usage(err);
        return linksFromFile(o, out, err);
    }
    Fetcher f(o, err);
    QString error;
    if (!f.fetchPage(o.page, error)) {
        print(err, QStringLiteral("Die Seite konnte nicht eingelesen werden: ") + error);
        return 1;
    }
    const UrlListe& urls = f.session().urls();
    for (int i = 0; i < urls.count(); ++i) print(out, urls.at(i));
    return 0;
}

int grab(const QStringList& args, std::FILE* out, std::FILE* err) {
    Options o;
    if (!parseOptions(args, o) || o.into.isEmpty() || !o.htmlFile.isEmpty()) return usage(err);
    if (renderUnavailable(o, err)) return 2;
    const QFileInfo folder(o.into);
    if (!folder.isDir()) {
        print(err, QStringLiteral("Der Ordner '%1' existiert nicht.").arg(o.into));
        return 1;
    }
    Fetcher f(o, err);
    f.session().setDownloadFolder(AddBackslash(QDir::toNativeSeparators(folder.absoluteFilePath())));
    QString error;
    if (!f.fetchPage(o.page, error)) {
        print(err, QStringLiteral("Die Seite konnte nicht eingelesen werden: ") + error);
        return 1;
    }
    int stored = 0;
    int failed = 0;
    f.fetchPictures([&](const QString& address, bool ok, const QString& pathOrError) {
        if (ok) {
            ++stored;
            print(out, pathOrError);
        } else {
            ++failed;
            print(out, QStringLiteral("Fehler: ") + MaskLogin(address) +
                           QStringLiteral(": ") + QString(pathOrError).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
    });
    print(out, CountText(stored, QStringLiteral("Bild"), QStringLiteral("Bilder")) +
                   QStringLiteral(" gespeichert, %1 fehlgeschlagen.").arg(failed));
    return failed > 0 ? 1 : 0;
}

}  // namespace

int RunCli(const QStringList& args, std::FILE* out, std::FILE* err) {
    if (args.isEmpty()) return usage(err);
    if (args[0] == QLatin1String("links")) return links(args, out, err);
    if (args[0] == QLatin1String("grab")) return grab(args, out, err);
    return usage(err);
}
