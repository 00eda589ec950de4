#include "clicommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <optional>
#include <vector>

#include "util/fileutil.h"
#include "terminaltext.h"
#include "util/textutil.h"
#include "session/userinterface.h"
#include "extract/extractor.h"
#include "downloads/namepattern.h"
#include "downloads/pagelist.h"
#include "downloads/picturearchive.h"
#include "session/session.h"
#include "settings/appsettings.h"
#include "settings/connectionoptions.h"
#include "settings/skipsettings.h"
#include "http/inet.h"
#include "util/pageaddress.h"
#include "util/pagecontext.h"
#include "render/pagerender.h"
#include "probe/pictureprobe.h"
#include "engine/enginesettings.h"
#include "engine/transferengine.h"

// The connection options the program has stored.
static ConnectionSettings storedConnectionSettings() { return LoadStoredConnectionSettings(); }

namespace {

void put(std::FILE* f, const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), f);
    std::fputc('\n', f);
}

// Writes s and a line break. On a terminal, what a page may have put into s is shown
// escaped (TerminalSafeText); into a pipe or a file s goes byte for byte.
void write(std::FILE* f, const QString& s, LineBreaks breaks) {
    put(f, IsTerminal(f) ? TerminalSafeText(s, breaks) : s);
}

// A message of the tool, of one or more lines, that may quote page text.
void print(std::FILE* f, const QString& s) { write(f, s, LineBreaks::Keep); }

// One line of output that carries page text (an address, a name, a log line): a line break
// in it is escaped on a terminal as well.
void printLine(std::FILE* f, const QString& s) { write(f, s, LineBreaks::Escape); }

// One line of fields between tabs, each escaped on a terminal for itself.
void printFields(std::FILE* f, const QStringList& fields) {
    if (!IsTerminal(f)) return put(f, fields.join(QLatin1Char('\t')));
    QStringList safe;
    for (const QString& field : fields) safe << TerminalSafeText(field);
    put(f, safe.join(QLatin1Char('\t')));
}

int usage(std::FILE* err) {
    print(err,
          QStringLiteral(
              "Aufruf:\n"
              "  krallix-cli links SEITEN-URL --html DATEI [--thorough] [-v]\n"
              "      Liest die Seite aus DATEI (\"-\" für die Standardeingabe) und gibt die\n"
              "      gefundenen Bildadressen aus, eine je Zeile.\n"
              "  krallix-cli links SEITEN [VERBINDUNG] [--thorough] [--render] [--full-size]\n"
              "                   [--next-pages N] [--wait S] [-v]\n"
              "      Lädt die Seiten und gibt die gefundenen Bildadressen aus.\n"
              "  krallix-cli grab SEITEN --into ORDNER [--parallel N] [VERBINDUNG] [--thorough]\n"
              "                  [--render] [--name-pattern MUSTER] [--full-size]\n"
              "                  [--next-pages N] [--wait S] [-v]\n"
              "      Lädt die Seiten und ihre Bilder nacheinander in ORDNER (wie das Programm,\n"
              "      ohne Dateien zu überschreiben); eine Zeile je Bild und eine Summe.\n"
              "      Rückgabewert 1, wenn eine Seite oder ein Bild fehlschlug.\n"
              "      --parallel N  lädt bis zu N Bilder gleichzeitig (1 bis 8; ohne die\n"
              "                    Angabe: die gespeicherte Option \"Gleichzeitige Downloads\").\n"
              "      --min-size BxH     überspringt Bilder unter B x H Pixel\n"
              "                         (Option \"Kleine Bilder überspringen\").\n"
              "      --skip-duplicates  überspringt Bilder, die schon im Ordner liegen\n"
              "                         (Option \"Doppelte Bilder überspringen\").\n"
              "      --archive DATEI    überspringt Bilder, die schon einmal geladen wurden, und\n"
              "                         vermerkt jedes gespeicherte Bild in DATEI (SQLite; ohne\n"
              "                         die Angabe mit der Option \"Bereits geladene Bilder\n"
              "                         überspringen\" das Archiv im Datenordner).\n"
              "      --forget-archive   leert das Archiv vorher (\"Archiv leeren\").\n"
              "      --name-pattern MUSTER  benennt die Bilder nach MUSTER, z. B.\n"
              "                    \"{host}/{titel}/{nr:03}-{name}.{ext}\" (ohne die Angabe: die\n"
              "                    gespeicherte Option \"Dateinamen-Muster\").\n"
              "                         Übersprungene Bilder zählen nicht als Fehler.\n"
              "  krallix-cli probe SEITEN-URL [--parallel N] [VERBINDUNG] [--thorough] [--render]\n"
              "                   [--full-size] [--next-pages N] [--wait S] [-v]\n"
              "      Lädt die Seite und von jedem Bild nur den Anfang; eine Zeile je Bild:\n"
              "      ADRESSE, Format, BREITExHÖHE und Bytes, durch Tabulatoren getrennt\n"
              "      (\"-\" für Unbekanntes). Rückgabewert 1, wenn ein Bild fehlschlug.\n"
              "  SEITEN: eine oder mehrere SEITEN-URL und/oder -i DATEI mit einer Adresse je\n"
              "      Zeile (\"-\" für die Standardeingabe; Zeilen mit # zählen nicht). Die Seiten\n"
              "      werden nacheinander geladen; eine Seite, die fehlschlägt, wird gemeldet,\n"
              "      die übrigen laufen weiter.\n"
              "  VERBINDUNG: die gespeicherten Verbindungsoptionen, oder\n"
              "      --proxy HOST:PORT  über diesen Proxy-Server\n"
              "      --login NAME       mit dieser Anmeldung am Proxy-Server; das Kennwort\n"
              "                         kommt aus der Umgebungsvariablen KRALLIX_PASSWORD\n"
              "  --thorough  gründliche Bildersuche: auch srcset, <picture>, Lazy-Load-\n"
              "      Attribute (data-src ...), CSS url(), og:image und Bildlinks mit Query.\n"
              "  --render  stellt die Seite mit JavaScript dar (Qt WebEngine, eigener Prozess):\n"
              "      auch Bilder, die erst Skripte einfügen; Zeitlimit wie gespeichert\n"
              "      (Option \"Seiten mit JavaScript darstellen\", ohne Angabe 20 Sekunden).\n"
              "      --render-memory MB  beendet den Browser, sobald er mit allen seinen\n"
              "                    Prozessen mehr als MB Speicher belegt (256 bis 65536; ohne\n"
              "                    die Angabe: die gespeicherte Grenze, vorgegeben 1536).\n"
              "  --allow-local  lädt auch Adressen im eigenen Netz (Loopback, private und\n"
              "      link-lokale Adressen), die eine Seite von außerhalb nennt (Option \"Adressen\n"
              "      im eigenen Netz erlauben\"); ohne sie werden solche Bilder übersprungen.\n"
              "  --full-size  nimmt statt eines Vorschaubilds das Bild in voller Größe dahinter:\n"
              "      aus dem Link um das Bild, aus Zoom- und Lightbox-Attributen, aus dem Namen\n"
              "      des Originals oder von der verlinkten Seite des Bildes (Option \"Vollbilder\n"
              "      hinter Vorschaubildern holen\"; höchstens so viele verlinkte Seiten je Seite\n"
              "      wie gespeichert, vorgegeben 100).\n"
              "  --next-pages N  liest auch die Folgeseiten einer Galerie, höchstens N (1 bis\n"
              "      1000; Option \"Folgeseiten einer Galerie durchsuchen\").\n"
              "  --wait SEKUNDEN  schickt einem Server nur eine Anfrage zugleich und wartet\n"
              "      zwischen dem Ende einer Anfrage und der nächsten an denselben Server so\n"
              "      viele Sekunden (1 bis 60; 0: keine Pause; ohne die Angabe: die\n"
              "      gespeicherte Option \"Pause zwischen Anfragen an denselben Server\").\n"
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
    QString page;           // the first PAGE-URL
    QStringList pages;      // every PAGE-URL
    QStringList pageFiles;  // -i FILE
    QString htmlFile;
    QString into;
    bool verbose = false;
    QString proxy;
    QString login;
    bool hasLogin = false;
    bool thorough = false;
    bool render = false;
    int parallel = 0;        // 0: the stored option
    int renderMemoryMb = 0;  // 0: the stored option
    bool minSize = false;
    int minWidth = 0;
    int minHeight = 0;
    bool skipDuplicates = false;
    QString namePattern;
    bool hasNamePattern = false;  // else the stored option
    QString archive;              // else the stored option
    bool forgetArchive = false;
    bool allowLocal = false;  // else the stored option
    bool fullSize = false;    // else the stored option
    int nextPages = 0;        // 0: the stored option
    int wait = -1;            // seconds; -1: the stored option
};

bool parseOptions(const QStringList& args, Options& o) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--html") && hasValue)
            o.htmlFile = args[++i];
        else if (a == QLatin1String("--into") && hasValue)
            o.into = args[++i];
        else if (a == QLatin1String("--proxy") && hasValue)
            o.proxy = args[++i];
        else if (a == QLatin1String("--name-pattern") && hasValue) {
            o.namePattern = args[++i];
            o.hasNamePattern = true;
        } else if (a == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            o.parallel = args[++i].toInt(&ok);
            if (!ok || o.parallel < 1 || o.parallel > TransferEngine::kMaxParallelDownloads)
                return false;
        } else if (a == QLatin1String("--wait") && hasValue) {
            bool ok = false;
            o.wait = args[++i].toInt(&ok);
            if (!ok || o.wait < 0 || o.wait > SettingDefault::MaxHostWait) return false;
        } else if (a == QLatin1String("--render-memory") && hasValue) {
            bool ok = false;
            o.renderMemoryMb = args[++i].toInt(&ok);
            if (!ok || o.renderMemoryMb < SettingDefault::MinRenderMemoryLimit ||
                o.renderMemoryMb > SettingDefault::MaxRenderMemoryLimit)
                return false;
        } else if (a == QLatin1String("--min-size") && hasValue) {
            if (!ParseMinimumSize(args[++i], o.minWidth, o.minHeight)) return false;
            o.minSize = true;
        } else if (a == QLatin1String("--skip-duplicates"))
            o.skipDuplicates = true;
        else if (a == QLatin1String("--archive") && hasValue && !args[i + 1].isEmpty())
            o.archive = args[++i];
        else if (a == QLatin1String("--forget-archive"))
            o.forgetArchive = true;
        else if (a == QLatin1String("--allow-local"))
            o.allowLocal = true;
        else if (a == QLatin1String("--full-size"))
            o.fullSize = true;
        else if (a == QLatin1String("--next-pages") && hasValue) {
            bool ok = false;
            o.nextPages = args[++i].toInt(&ok);
            if (!ok || o.nextPages < 1 || o.nextPages > SettingDefault::MaxNextPages) return false;
        } else if (a == QLatin1String("--login") && hasValue) {
            o.login = args[++i];
            o.hasLogin = true;
        } else if (a == QLatin1String("-v"))
            o.verbose = true;
        else if (a == QLatin1String("--thorough"))
            o.thorough = true;
        else if (a == QLatin1String("--render"))
            o.render = true;
        else if (a == QLatin1String("-i") && hasValue)
            o.pageFiles.append(args[++i]);
        else if (!a.startsWith(QLatin1String("-")))
            o.pages.append(a);
        else
            return false;
    }
    o.page = o.pages.value(0);
    return !o.pages.isEmpty() || !o.pageFiles.isEmpty();
}

// One page as before: one PAGE-URL and no -i.
bool onePage(const Options& o) { return o.pages.size() == 1 && o.pageFiles.isEmpty(); }

// The PAGE-URLs and the addresses of the -i files, in that order; false (said on err) when a
// file cannot be read or no address is left.
bool pagesOf(const Options& o, QStringList& pages, std::FILE* err) {
    pages = o.pages;
    for (const QString& file : o.pageFiles) {
        const Result<QStringList> read = ReadPageAddressFile(file);
        if (!read) {
            print(err, read.error());
            return false;
        }
        pages += *read;
    }
    if (pages.isEmpty()) print(err, QStringLiteral("Keine Seitenadresse angegeben."));
    return !pages.isEmpty();
}

void logToStderr(Session& session, std::FILE* err) {
    QObject::connect(&session.log(), &ActivityLog::lineAdded, [&session, err] {
        printLine(err, session.log().line(session.log().count() - 1));
    });
}

// Extracts the links of a page read from a file, without fetching anything.
int linksFromFile(const Options& o, std::FILE* out, std::FILE* err) {
    QByteArray html;
    if (!readAll(o.htmlFile, html, err)) return 1;

    Session session;
    const QString page = SplitLogin(o.page).address;  // the login is never shown
    session.ThoroughSearch = o.thorough;
    const PageContext context = PageContext::forRequest(
        page, page, o.thorough ? PageContext::Search::Thorough : PageContext::Search::Normal);
    if (o.verbose) logToStderr(session, err);
    ExtractPictureLinks(session, context, html);
    for (int i = 0; i < session.urls().count(); ++i) printLine(out, session.urls().at(i));
    return 0;
}

// The skip options of grab: the stored ones, each flag switching its option on.
SkipSettings skipSettingsOf(const Options& o, SkipSettings s) {
    if (o.minSize) {
        s.small = true;
        s.minWidth = o.minWidth;
        s.minHeight = o.minHeight;
    }
    s.duplicates = s.duplicates || o.skipDuplicates;
    return s;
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
        m_settings = StoredEngineSettings();
        if (o.parallel > 0) m_settings.parallel = o.parallel;
        if (o.hasNamePattern) m_settings.namePattern = o.namePattern;
        m_settings.render.enabled = o.render;
        if (o.renderMemoryMb > 0) m_settings.render.memoryLimitMb = o.renderMemoryMb;
        m_settings.allowOwnNetwork = o.allowLocal || m_settings.allowOwnNetwork;
        m_settings.follow.fullSize = o.fullSize || m_settings.follow.fullSize;
        if (o.nextPages > 0) m_settings.follow.nextPages = o.nextPages;
        if (o.wait >= 0) m_settings.hostWait = o.wait;
        m_settings.skip = skipSettingsOf(o, m_settings.skip);
        m_engine.setParallelDownloads(m_settings.parallel);
        m_session.NamePattern = m_settings.namePattern;
        ApplyPageSettings(m_engine, m_settings);
        if (o.verbose) logToStderr(m_session, err);
    }
    ~Fetcher() { setUserInterface(nullptr); }

    Session& session() { return m_session; }
    TransferEngine& engine() { return m_engine; }
    // The stored settings with the flags' values over them.
    const EngineSettings& settings() const { return m_settings; }

    // fetchPagesOrSay for one page.
    bool fetchPageOrSay(const QString& page, std::FILE* err) {
        return fetchPagesOrSay(QStringList{page}, err) == 0;
    }

    // Fetches the pages through the engine's page list, one after another, their links into
    // the download list; one that cannot be read is said on err (with its address when there
    // are several) and the rest go on. Returns how many failed.
    int fetchPagesOrSay(const QStringList& pages, std::FILE* err) {
        const bool several = pages.size() > 1;
        bool done = false;
        int failed = 0;
        QEventLoop loop;
        const auto end = [&] {
            done = true;
            loop.quit();
        };
        m_ui.lastMessage.clear();
        const auto c1 = QObject::connect(
            &m_engine, &TransferEngine::pageFinished, [&](bool ok, const QString& error) {
                // A page that could not be shown with JavaScript was read as without it; the
                // reason goes to the error output.
                if (ok && !m_ui.lastMessage.isEmpty()) print(m_err, m_ui.lastMessage);
                m_ui.lastMessage.clear();
                if (!ok) {
                    ++failed;
                    if (several)
                        printLine(err,
                                  QStringLiteral("Die Seite konnte nicht eingelesen werden: ") +
                                      MaskLogin(pages.value(m_engine.pageNumber() - 1)) +
                                      QStringLiteral(": ") +
                                      QString(error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
                    else
                        print(err,
                              QStringLiteral("Die Seite konnte nicht eingelesen werden: ") + error);
                }
                if (!several) end();
            });
        const auto c2 = QObject::connect(&m_engine, &TransferEngine::pagesFinished, end);
        // What the full-size search and the gallery's pages gave, as the window's status line.
        const auto c3 = QObject::connect(&m_engine, &TransferEngine::followFinished,
                                         [err](const QString& summary) { print(err, summary); });
        // A page that gave no picture: which option may find them.
        const auto c4 = QObject::connect(&m_engine, &TransferEngine::pageHint,
                                         [err](const QString& hint) { print(err, hint); });
        m_engine.LoadPages(pages);
        if (!done) loop.exec();
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        QObject::disconnect(c3);
        QObject::disconnect(c4);
        if (failed && several)
            print(err,
                  TransferEngine::failedPagesText(failed, int(pages.size())) + QLatin1Char('.'));
        return failed;
    }

    // Works through the download list; report runs for every picture.
    void fetchPictures(const std::function<void(const WebAddress&, bool, const QString&)>& report) {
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
    EngineSettings m_settings;
};

// --render where this build has no renderer: says so (exit status 2).
bool renderUnavailable(const Options& o, std::FILE* err) {
    if (!o.render) return false;
    const Result<void> available = RendererAvailable();
    if (available) return false;
    print(err, QStringLiteral("--render: ") + available.error());
    return true;
}

// The archive of grab: --archive FILE, else the program's while its option is on or
// --forget-archive asks to empty it; emptied first with --forget-archive. When a damaged
// archive was set aside, keptAside gets what the summary tells about it.
bool useArchive(const Options& o, Fetcher& f, QString& keptAside, std::FILE* err) {
    QString path = o.archive;
    if (path.isEmpty())
        path = o.forgetArchive ? PictureArchive::defaultPath() : f.settings().archivePath;
    if (path.isEmpty()) return true;
    const Result<void> forgotten = o.forgetArchive ? ForgetPictureArchive(path, &keptAside)
                                                   : Result<void>();
    // The engine logs what its own opening set aside; this is what emptying it did.
    if (!keptAside.isEmpty()) f.session().log().add(keptAside);
    const Result<void> opened = forgotten ? f.engine().setArchivePath(path) : forgotten;
    if (!opened) {
        if (!keptAside.isEmpty() && !o.verbose) print(err, keptAside);
        print(err, opened.error());
        return false;
    }
    if (!f.engine().archive()->keptAside().isEmpty())
        keptAside = ArchiveKeptAsideText(path, f.engine().archive()->keptAside());
    return true;
}

int links(const QStringList& args, std::FILE* out, std::FILE* err) {
    Options o;
    if (!parseOptions(args, o) || !o.into.isEmpty() || o.parallel > 0 || o.minSize ||
        o.skipDuplicates || o.hasNamePattern || !o.archive.isEmpty() || o.forgetArchive)
        return usage(err);
    if (renderUnavailable(o, err)) return 2;
    if (!o.htmlFile.isEmpty()) {
        if (!o.proxy.isEmpty() || o.hasLogin || o.render || !onePage(o)) return usage(err);
        return linksFromFile(o, out, err);
    }
    QStringList pages;
    if (!pagesOf(o, pages, err)) return 1;
    Fetcher f(o, err);
    const int failedPages = f.fetchPagesOrSay(pages, err);
    if (failedPages == pages.size()) return 1;
    const UrlListe& urls = f.session().urls();
    for (int i = 0; i < urls.count(); ++i) printLine(out, urls.at(i));
    return failedPages > 0 ? 1 : 0;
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
    if (const Result<void> usable = CheckNamePattern(o.namePattern); !usable) {
        print(err, usable.error());
        return 2;
    }
    QStringList pages;
    if (!pagesOf(o, pages, err)) return 1;
    Fetcher f(o, err);
    f.session().setDownloadFolder(
        AddBackslash(QDir::toNativeSeparators(folder.absoluteFilePath())));
    QString keptAside;
    if (!useArchive(o, f, keptAside, err)) return 1;
    const int failedPages = f.fetchPagesOrSay(pages, err);
    if (failedPages == pages.size()) return 1;
    int stored = 0;
    int failed = 0;
    int skipped = 0;
    const SkipSettings skip = f.settings().skip;
    f.engine().setSkipSettings(skip);
    const auto c = QObject::connect(&f.engine(), &TransferEngine::pictureSkipped,
                                    [&](const WebAddress& address, const QString& reason) {
                                        ++skipped;
                                        printLine(out,
                                                  address.masked() + QStringLiteral(": ") + reason);
                                    });
    f.fetchPictures([&](const WebAddress& address, bool ok, const QString& pathOrError) {
        if (ok) {
            ++stored;
            printLine(out, pathOrError);
        } else {
            ++failed;
            printLine(out, QStringLiteral("Fehler: ") + address.masked() + QStringLiteral(": ") +
                               QString(pathOrError).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
    });
    QObject::disconnect(c);
    print(out,
          TransferEngine::OutcomeText(stored, skipped, failed, skip.any() || f.engine().archive()));
    if (!keptAside.isEmpty()) print(out, keptAside);
    return failed > 0 || failedPages > 0 ? 1 : 0;
}

// The fields of one line of probe: ADDRESS, format, WIDTHxHEIGHT and bytes, "-" for what
// is unknown; or the one field of a skip or an error.
QStringList probeFields(const WebAddress& address, const ProbeResult& r) {
    if (r.skipped) return {address.masked() + QStringLiteral(": ") + r.error};
    if (!r.ok)
        return {QStringLiteral("Fehler: ") + address.masked() + QStringLiteral(": ") +
                QString(r.error).replace(QLatin1Char('\n'), QLatin1Char(' '))};
    const QString dash = QStringLiteral("-");
    const QString format = PictureFormatName(r.facts.format);
    const QString size = r.facts.sizeKnown()
                             ? QStringLiteral("%1x%2").arg(r.facts.width).arg(r.facts.height)
                             : dash;
    return {address.masked(), format.isEmpty() ? dash : format, size,
            r.bytes >= 0 ? QString::number(r.bytes) : dash};
}

int probe(const QStringList& args, std::FILE* out, std::FILE* err) {
    Options o;
    if (!parseOptions(args, o) || !onePage(o) || !o.into.isEmpty() || !o.htmlFile.isEmpty() ||
        o.minSize || o.skipDuplicates || !o.archive.isEmpty() || o.forgetArchive)
        return usage(err);
    if (renderUnavailable(o, err)) return 2;
    Fetcher f(o, err);
    if (!f.fetchPageOrSay(o.page, err)) return 1;
    const UrlListe& urls = f.session().urls();
    QList<ProbeTarget> targets;
    for (int i = 0; i < urls.count(); ++i)
        targets.append(
            {urls.addressAt(i), urls.pageAddressAt(i), urls.policyAt(i), urls.pageOutsideAt(i)});
    PictureProbe p(f.engine());
    p.setParallel(f.settings().parallel);
    // Lines in list order, each as soon as it and those before it are known.
    std::vector<std::optional<ProbeResult>> results(size_t(targets.size()));
    size_t next = 0;
    bool failed = false;
    QEventLoop loop;
    QObject::connect(&p, &PictureProbe::probed, [&](int index, const ProbeResult& r) {
        results[size_t(index)] = r;
        failed = failed || (!r.ok && !r.skipped);
        for (; next < results.size() && results[next]; ++next)
            printFields(out, probeFields(targets[qsizetype(next)].address, *results[next]));
    });
    QObject::connect(&p, &PictureProbe::finished, &loop, &QEventLoop::quit);
    p.start(targets);
    if (p.running()) loop.exec();
    return failed ? 1 : 0;
}

}  // namespace

int RunCli(const QStringList& args, std::FILE* out, std::FILE* err) {
    if (args.isEmpty()) return usage(err);
    if (args[0] == QLatin1String("links")) return links(args, out, err);
    if (args[0] == QLatin1String("grab")) return grab(args, out, err);
    if (args[0] == QLatin1String("probe")) return probe(args, out, err);
    return usage(err);
}
