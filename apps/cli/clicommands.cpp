#include "clicommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <functional>
#include <limits>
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

// The exit statuses, by cause; where several causes meet, the highest in this order wins:
// kFolderUnusable, kNetworkFailed, kPageFailed, kSomeFailed.
enum ExitStatus {
    kAllDone = 0,         // every picture stored or skipped; links and probe: all found
    kSomeFailed = 1,      // some pictures failed (the server's answer, no picture)
    kUsageError = 2,      // the call itself
    kPageFailed = 3,      // a page could not be fetched or read (HTTP error, not a page)
    kNetworkFailed = 4,   // no connection, name not found, time-out, proxy refused or login
    kFolderUnusable = 5,  // the target folder does not exist, cannot be written, the disk
                          // refused a file
};

// Each line is handed on at once, also into a pipe, so that a reader sees it as it comes.
void put(std::FILE* f, const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), f);
    std::fputc('\n', f);
    std::fflush(f);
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

// The usage, as --help prints it.
QString usageText() {
    return QStringLiteral(
        "Aufruf:\n"
        "  krallix-cli links SEITEN-URL --html DATEI [--thorough] [--full-urls] [-v]\n"
        "      Liest die Seite aus DATEI (\"-\" für die Standardeingabe) und gibt die\n"
        "      gefundenen Bildadressen aus, eine je Zeile.\n"
        "  krallix-cli links SEITEN [OPTIONEN] [--full-urls]\n"
        "      Lädt die Seiten und gibt die gefundenen Bildadressen aus.\n"
        "  krallix-cli grab SEITEN -P ORDNER [OPTIONEN] [SPEICHERN]\n"
        "      Lädt die Seiten und ihre Bilder in ORDNER (wie das Programm, ohne Dateien\n"
        "      zu überschreiben); eine Zeile je gespeichertes oder übersprungenes Bild.\n"
        "  krallix-cli probe SEITEN-URL [OPTIONEN] [--parallel N]\n"
        "      Lädt die Seite und von jedem Bild nur den Anfang; eine Zeile je Bild:\n"
        "      ADRESSE, Format, BREITExHÖHE und Bytes, durch Tabulatoren getrennt\n"
        "      (\"-\" für Unbekanntes).\n"
        "  krallix-cli --help | -h      diese Hilfe (auch: krallix-cli BEFEHL --help)\n"
        "  krallix-cli --version        die Version\n"
        "\n"
        "  SEITEN: eine oder mehrere SEITEN-URL und/oder -i DATEI mit einer Adresse je\n"
        "      Zeile (\"-\" für die Standardeingabe; Zeilen mit # zählen nicht). Die Seiten\n"
        "      werden nacheinander geladen; eine Seite, die fehlschlägt, wird gemeldet,\n"
        "      die übrigen laufen weiter.\n"
        "  Eine Option mit Wert geht auch als --option=WERT.\n"
        "\n"
        "OPTIONEN:\n"
        "  --use-settings  nimmt die gespeicherten Optionen des Programms (Proxy,\n"
        "      Überspringen, Archiv, Dateinamen-Muster, Gleichzeitige Downloads ...);\n"
        "      ohne sie gelten die Vorgaben und keine gespeicherte Einstellung wird\n"
        "      gelesen.\n"
        "  --proxy HOST:PORT  über diesen Proxy-Server (ohne die Angabe: http_proxy,\n"
        "      https_proxy und no_proxy aus der Umgebung).\n"
        "  --no-proxy  ohne Proxy-Server, auch wenn die Umgebung einen nennt.\n"
        "  --login NAME  mit dieser Anmeldung am Proxy-Server; das Kennwort kommt aus der\n"
        "      Umgebungsvariablen KRALLIX_PASSWORD.\n"
        "  --user-agent TEXT  schickt TEXT als User-Agent (vorgegeben: Krallix/VERSION).\n"
        "  --header \"NAME: WERT\"  schickt diese Kopfzeile mit jeder Anfrage (mehrfach\n"
        "      möglich; nicht Host).\n"
        "  --limit-rate RATE  höchstens RATE Bytes je Sekunde und Übertragung (mit k oder\n"
        "      m: Kilo- oder Megabytes, z. B. 200k).\n"
        "  --wait SEKUNDEN  schickt einem Server nur eine Anfrage zugleich und wartet\n"
        "      zwischen dem Ende einer Anfrage und der nächsten an denselben Server so\n"
        "      viele Sekunden (0 bis 60; 0: keine Pause).\n"
        "  --thorough  gründliche Bildersuche: auch srcset, <picture>, Lazy-Load-\n"
        "      Attribute (data-src ...), CSS url(), og:image und Bildlinks mit Query.\n"
        "  --render  stellt die Seite mit JavaScript dar (Qt WebEngine, eigener Prozess):\n"
        "      auch Bilder, die erst Skripte einfügen.\n"
        "      --render-memory MB  beendet den Browser, sobald er mit allen seinen\n"
        "                    Prozessen mehr als MB Speicher belegt (256 bis 65536;\n"
        "                    vorgegeben 1536).\n"
        "  --allow-local  lädt auch Adressen im eigenen Netz (Loopback, private und\n"
        "      link-lokale Adressen), die eine Seite von außerhalb nennt; ohne sie werden\n"
        "      solche Bilder übersprungen.\n"
        "  --full-size  nimmt statt eines Vorschaubilds das Bild in voller Größe\n"
        "      dahinter: aus dem Link um das Bild, aus Zoom- und Lightbox-Attributen, aus\n"
        "      dem Namen des Originals oder von der verlinkten Seite des Bildes.\n"
        "  --next-pages N  liest auch die Folgeseiten einer Galerie, höchstens N (1 bis\n"
        "      1000).\n"
        "  --full-urls  (links) gibt jede Adresse mit http:// oder https:// aus; ohne\n"
        "      die Angabe stehen http-Adressen ohne \"http://\" da, wie in der Liste des\n"
        "      Programms.\n"
        "  -q, --quiet  keine Fortschrittsanzeige, keine Hinweise, keine Summe; Fehler\n"
        "      bleiben.\n"
        "  -v  schreibt die Protokollzeilen auf die Standardfehlerausgabe.\n"
        "\n"
        "SPEICHERN (grab):\n"
        "  -P ORDNER, --into ORDNER  der Zielordner (muss es geben).\n"
        "  --parallel N  lädt bis zu N Bilder gleichzeitig (1 bis 8; vorgegeben 1).\n"
        "  --name-pattern MUSTER  benennt die Bilder nach MUSTER, z. B.\n"
        "      \"{host}/{titel}/{nr:03}-{name}.{ext}\".\n"
        "  --min-size BxH  überspringt Bilder unter B x H Pixel.\n"
        "  --skip-duplicates  überspringt Bilder, die schon im Ordner liegen.\n"
        "  --archive DATEI  überspringt Bilder, die schon einmal geladen wurden, und\n"
        "      vermerkt jedes gespeicherte Bild in DATEI (SQLite).\n"
        "  --forget-archive  leert das Archiv vorher (\"Archiv leeren\"; ohne --archive das\n"
        "      Archiv im Datenordner des Programms).\n"
        "  --no-min-size, --no-skip-duplicates, --no-archive  schalten die gespeicherte\n"
        "      Option aus (mit --use-settings).\n"
        "  --no-xattr  speichert die Herkunft (Adresse und Seite) nicht als erweiterte\n"
        "      Dateiattribute user.xdg.origin.url und user.xdg.referrer.url am Bild.\n"
        "  Übersprungene Bilder zählen nicht als Fehler.\n"
        "\n"
        "AUSGABE: Ergebnisse (Adressen, gespeicherte Dateien, Zeilen von probe) auf der\n"
        "  Standardausgabe, eine je Zeile; Fehler, Hinweise und die Summe auf der\n"
        "  Standardfehlerausgabe, eine Fortschrittszeile dort nur auf einem Terminal.\n"
        "\n"
        "RÜCKGABEWERT:\n"
        "  0  alles gespeichert oder übersprungen (links, probe: alles gefunden)\n"
        "  1  einige Bilder schlugen fehl\n"
        "  2  falscher Aufruf\n"
        "  3  eine Seite konnte nicht geladen oder gelesen werden (HTTP-Fehler, keine\n"
        "     Seite)\n"
        "  4  Netz- oder Proxy-Fehler (keine Verbindung, Name nicht gefunden,\n"
        "     Zeitüberschreitung, Proxy lehnt ab oder verlangt eine Anmeldung)\n"
        "  5  in den Zielordner kann nicht geschrieben werden (fehlt, nicht beschreibbar,\n"
        "     das Speichern einer Datei schlug fehl)\n"
        "  Treffen mehrere zu, gilt der höchste in der Reihenfolge 5, 4, 3, 1.");
}

// A call the tool cannot follow: what is wrong and where to look, on err.
int usageError(std::FILE* err, const QString& problem) {
    print(err, QStringLiteral("krallix-cli: ") + problem + QLatin1Char('\n') +
                   QStringLiteral("krallix-cli --help zeigt alle Optionen."));
    return kUsageError;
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
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool useSettings = false;
    QString proxy;
    bool noProxy = false;
    QString login;
    bool hasLogin = false;
    QString userAgent;
    QList<QByteArray> headers;
    qint64 limitRate = 0;  // bytes a second; 0: none
    bool thorough = false;
    bool render = false;
    bool fullUrls = false;
    int parallel = 0;        // 0: the settings'
    int renderMemoryMb = 0;  // 0: the settings'
    bool minSize = false;
    int minWidth = 0;
    int minHeight = 0;
    bool skipDuplicates = false;
    bool noMinSize = false;
    bool noSkipDuplicates = false;
    bool noXattr = false;
    QString namePattern;
    bool hasNamePattern = false;  // else the settings'
    QString archive;              // else the settings'
    bool forgetArchive = false;
    bool noArchive = false;
    bool allowLocal = false;  // else the settings'
    bool fullSize = false;    // else the settings'
    int nextPages = 0;        // 0: the settings'
    int wait = -1;            // seconds; -1: the settings'
    QStringList given;        // the options given, by their long names
};

// A rate as curl takes it: bytes a second, with k, m or g for 1024, 1024², 1024³.
qint64 parseRate(const QString& text) {
    QString t = text.trimmed().toLower();
    qint64 factor = 1;
    if (t.endsWith(QLatin1Char('k')))
        factor = 1024;
    else if (t.endsWith(QLatin1Char('m')))
        factor = 1024 * 1024;
    else if (t.endsWith(QLatin1Char('g')))
        factor = 1024 * 1024 * 1024;
    if (factor > 1) t.chop(1);
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    if (!ok || n <= 0 || n > std::numeric_limits<qint64>::max() / factor) return 0;
    return n * factor;
}

// Reads the arguments after the command's name into o. Returns the first problem as the
// user is to read it ("Unbekannte Option: --paralel"), empty when there is none; --help and
// --version anywhere win over any problem.
QString parseOptions(const QStringList& args, Options& o) {
    QString problem;
    const auto fail = [&problem](const QString& p) {
        if (problem.isEmpty()) problem = p;
    };
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        QString name = a;
        std::optional<QString> inlineValue;
        if (a.startsWith(QLatin1String("--"))) {
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            if (eq > 2) {
                name = a.left(eq);
                inlineValue = a.mid(eq + 1);
            }
        }
        // The option's value: after "=" or the next argument.
        const auto value = [&](const QString& need) -> std::optional<QString> {
            if (inlineValue) {
                if (inlineValue->isEmpty()) fail(name + QStringLiteral(" braucht ") + need);
                return inlineValue->isEmpty() ? std::nullopt : inlineValue;
            }
            if (i + 1 < args.size() && !args[i + 1].isEmpty()) return args[++i];
            fail(name + QStringLiteral(" braucht ") + need);
            return std::nullopt;
        };
        const auto number = [&](int low, int high, int& into) {
            const QString need = QStringLiteral("eine Zahl von %1 bis %2").arg(low).arg(high);
            const std::optional<QString> v = value(need);
            if (!v) return;
            bool ok = false;
            const int n = v->toInt(&ok);
            if (!ok || n < low || n > high) return fail(name + QStringLiteral(" braucht ") + need);
            into = n;
        };
        const auto flag = [&](bool& into) {
            if (inlineValue) return fail(name + QStringLiteral(" nimmt keinen Wert"));
            into = true;
        };
        if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-"))
            o.given << (name == QLatin1String("-P") ? QStringLiteral("--into") : name);
        if (name == QLatin1String("--help") || name == QLatin1String("-h"))
            o.help = true;
        else if (name == QLatin1String("--version"))
            o.version = true;
        else if (name == QLatin1String("--html")) {
            if (const auto v = value(QStringLiteral("eine Datei"))) o.htmlFile = *v;
        } else if (name == QLatin1String("--into") || name == QLatin1String("-P")) {
            if (const auto v = value(QStringLiteral("einen Ordner"))) o.into = *v;
        } else if (name == QLatin1String("--proxy")) {
            if (const auto v = value(QStringLiteral("HOST:PORT"))) o.proxy = *v;
        } else if (name == QLatin1String("--no-proxy"))
            flag(o.noProxy);
        else if (name == QLatin1String("--login")) {
            if (const auto v = value(QStringLiteral("einen Namen"))) {
                o.login = *v;
                o.hasLogin = true;
            }
        } else if (name == QLatin1String("--user-agent")) {
            if (const auto v = value(QStringLiteral("einen Text"))) o.userAgent = *v;
            if (o.userAgent.contains(QLatin1Char('\r')) || o.userAgent.contains(QLatin1Char('\n')))
                fail(QStringLiteral("--user-agent darf keinen Zeilenumbruch enthalten"));
        } else if (name == QLatin1String("--header")) {
            const QString need = QStringLiteral("eine Kopfzeile \"Name: Wert\" (nicht Host)");
            if (const auto v = value(need)) {
                const QByteArray line = v->toUtf8();
                if (!Inet::IsUsableHeaderLine(line))
                    fail(QStringLiteral("--header braucht ") + need +
                         QStringLiteral(", ohne Zeilenumbruch"));
                else
                    o.headers << line;
            }
        } else if (name == QLatin1String("--limit-rate")) {
            const QString need = QStringLiteral("eine Rate in Bytes je Sekunde, z. B. 200k");
            if (const auto v = value(need)) {
                o.limitRate = parseRate(*v);
                if (o.limitRate <= 0) fail(name + QStringLiteral(" braucht ") + need);
            }
        } else if (name == QLatin1String("--name-pattern")) {
            if (const auto v = value(QStringLiteral("ein Muster"))) {
                o.namePattern = *v;
                o.hasNamePattern = true;
            }
        } else if (name == QLatin1String("--parallel"))
            number(1, TransferEngine::kMaxParallelDownloads, o.parallel);
        else if (name == QLatin1String("--wait"))
            number(0, SettingDefault::MaxHostWait, o.wait);
        else if (name == QLatin1String("--render-memory"))
            number(SettingDefault::MinRenderMemoryLimit, SettingDefault::MaxRenderMemoryLimit,
                   o.renderMemoryMb);
        else if (name == QLatin1String("--next-pages"))
            number(1, SettingDefault::MaxNextPages, o.nextPages);
        else if (name == QLatin1String("--min-size")) {
            const QString need = QStringLiteral("eine Größe BREITExHÖHE, z. B. 200x150");
            if (const auto v = value(need)) {
                if (ParseMinimumSize(*v, o.minWidth, o.minHeight))
                    o.minSize = true;
                else
                    fail(name + QStringLiteral(" braucht ") + need);
            }
        } else if (name == QLatin1String("--archive")) {
            if (const auto v = value(QStringLiteral("eine Datei"))) o.archive = *v;
        } else if (name == QLatin1String("-i")) {
            if (const auto v = value(QStringLiteral("eine Datei"))) o.pageFiles.append(*v);
        } else if (name == QLatin1String("--skip-duplicates"))
            flag(o.skipDuplicates);
        else if (name == QLatin1String("--no-skip-duplicates"))
            flag(o.noSkipDuplicates);
        else if (name == QLatin1String("--no-min-size"))
            flag(o.noMinSize);
        else if (name == QLatin1String("--forget-archive"))
            flag(o.forgetArchive);
        else if (name == QLatin1String("--no-archive"))
            flag(o.noArchive);
        else if (name == QLatin1String("--no-xattr"))
            flag(o.noXattr);
        else if (name == QLatin1String("--allow-local"))
            flag(o.allowLocal);
        else if (name == QLatin1String("--full-size"))
            flag(o.fullSize);
        else if (name == QLatin1String("--full-urls"))
            flag(o.fullUrls);
        else if (name == QLatin1String("--use-settings"))
            flag(o.useSettings);
        else if (name == QLatin1String("--thorough"))
            flag(o.thorough);
        else if (name == QLatin1String("--render"))
            flag(o.render);
        else if (name == QLatin1String("-v"))
            o.verbose = true;
        else if (name == QLatin1String("-q") || name == QLatin1String("--quiet"))
            flag(o.quiet);
        else if (!a.startsWith(QLatin1Char('-')))
            o.pages.append(a);
        else
            fail(QStringLiteral("Unbekannte Option: ") + name);
    }
    o.page = o.pages.value(0);
    if (problem.isEmpty() && o.pages.isEmpty() && o.pageFiles.isEmpty())
        problem = QStringLiteral("Keine Seitenadresse angegeben (SEITEN-URL oder -i DATEI).");
    if (problem.isEmpty() && o.minSize && o.noMinSize)
        problem = QStringLiteral("--min-size und --no-min-size schließen sich aus");
    if (problem.isEmpty() && o.skipDuplicates && o.noSkipDuplicates)
        problem = QStringLiteral("--skip-duplicates und --no-skip-duplicates schließen sich aus");
    if (problem.isEmpty() && o.noArchive && (!o.archive.isEmpty() || o.forgetArchive))
        problem = QStringLiteral("--no-archive schließt --archive und --forget-archive aus");
    if (problem.isEmpty() && !o.proxy.isEmpty() && o.noProxy)
        problem = QStringLiteral("--proxy und --no-proxy schließen sich aus");
    return problem;
}

// The first of the options given that the command does not take, as a problem to tell.
QString notFor(const Options& o, const QString& command, const QStringList& options) {
    for (const QString& given : o.given)
        if (options.contains(given)) return given + QStringLiteral(" gilt nicht für ") + command;
    return QString();
}

// The options that only grab takes.
const QStringList& grabOnly() {
    static const QStringList options{QStringLiteral("--into"),
                                     QStringLiteral("--min-size"),
                                     QStringLiteral("--skip-duplicates"),
                                     QStringLiteral("--no-min-size"),
                                     QStringLiteral("--no-skip-duplicates"),
                                     QStringLiteral("--name-pattern"),
                                     QStringLiteral("--archive"),
                                     QStringLiteral("--forget-archive"),
                                     QStringLiteral("--no-archive"),
                                     QStringLiteral("--no-xattr")};
    return options;
}

// Reads the arguments of command; false when the call ends here with status: its usage on out
// (--help, --version) or a usage error on err.
bool readCall(const QStringList& args, Options& o, std::FILE* out, std::FILE* err, int& status) {
    const QString problem = parseOptions(args, o);
    if (o.help || o.version) {
        print(out, o.help ? usageText() : QStringLiteral("krallix-cli ") + AppVersionStr(1));
        status = kAllDone;
        return false;
    }
    if (!problem.isEmpty()) {
        status = usageError(err, problem);
        return false;
    }
    return true;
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

// An entry of the download list as links prints it: as listed (http addresses without
// "http://"), or with --full-urls always with its scheme.
QString shownEntry(const QString& entry, const Options& o) {
    if (!o.fullUrls || entry.contains(QLatin1String("://"))) return entry;
    return QStringLiteral("http://") + entry;
}

// What went wrong in a run, for its exit status.
struct Failures {
    bool some = false;     // a picture failed
    bool page = false;     // a page could not be fetched or read
    bool network = false;  // no connection, name, time-out, proxy
    bool storage = false;  // the disk refused a file

    void note(FailureCause cause) {
        network = network || cause == FailureCause::Network;
        storage = storage || cause == FailureCause::Storage;
    }
    void notePage(FailureCause cause) {
        note(cause);
        page = page || cause != FailureCause::Network;
    }
    void notePicture(FailureCause cause) {
        note(cause);
        some = true;
    }
    int status() const {
        if (storage) return kFolderUnusable;
        if (network) return kNetworkFailed;
        if (page) return kPageFailed;
        return some ? kSomeFailed : kAllDone;
    }
};

// "12 von 40 Bildern …" on a terminal's error output, overwritten in place; nothing
// elsewhere or with -q. clear() before any other line is written to the terminal.
class Progress {
public:
    Progress(std::FILE* err, bool quiet) : m_err(err), m_on(!quiet && IsTerminal(err)) {}
    ~Progress() { clear(); }
    void show(int done, int total) {
        if (!m_on || total <= 0) return;
        const QByteArray line =
            QStringLiteral("\r%1 von %2 Bildern …\x1b[K").arg(done).arg(total).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_err);
        std::fflush(m_err);
        m_shown = true;
    }
    void clear() {
        if (!m_shown) return;
        std::fputs("\r\x1b[K", m_err);
        std::fflush(m_err);
        m_shown = false;
    }

private:
    std::FILE* m_err;
    bool m_on;
    bool m_shown = false;
};

// Extracts the links of a page read from a file, without fetching anything.
int linksFromFile(const Options& o, std::FILE* out, std::FILE* err) {
    QByteArray html;
    if (!readAll(o.htmlFile, html, err)) return kSomeFailed;

    Session session;
    const QString page = SplitLogin(o.page).address;  // the login is never shown
    session.ThoroughSearch = o.thorough;
    const PageContext context = PageContext::forRequest(
        page, page, o.thorough ? PageContext::Search::Thorough : PageContext::Search::Normal);
    if (o.verbose) logToStderr(session, err);
    ExtractPictureLinks(session, context, html);
    for (int i = 0; i < session.urls().count(); ++i)
        printLine(out, shownEntry(session.urls().at(i), o));
    return kAllDone;
}

// The skip options of grab: those of the settings, each flag switching its option on or off.
SkipSettings skipSettingsOf(const Options& o, SkipSettings s) {
    if (o.minSize) {
        s.small = true;
        s.minWidth = o.minWidth;
        s.minHeight = o.minHeight;
    }
    if (o.noMinSize) s.small = false;
    s.duplicates = (s.duplicates || o.skipDuplicates) && !o.noSkipDuplicates;
    return s;
}

// A proxy named by an environment variable ("http://name:password@host:port/", or
// "host:port"): its host, port (1080 when it names none, as curl takes it) and login.
struct EnvironmentProxy {
    bool set = false;
    QString name;
    QString port;
    QString loginName;
    QString password;
};

// The proxy of the first of the variables that is set; false when its value is no proxy
// address (said on err with the login masked).
bool environmentProxy(const char* lower, const char* upper, EnvironmentProxy& p, std::FILE* err) {
    const char* variable = lower;
    QString text = qEnvironmentVariable(lower).trimmed();
    if (text.isEmpty()) {
        variable = upper;
        text = qEnvironmentVariable(upper).trimmed();
    }
    if (text.isEmpty()) return true;
    const QUrl url(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        print(err, QStringLiteral("Die Umgebungsvariable %1 nennt keinen brauchbaren "
                                  "Proxy-Server: %2")
                       .arg(QLatin1String(variable), MaskLogin(text)));
        return false;
    }
    p.set = true;
    p.name = url.host().contains(QLatin1Char(':'))
                 ? QLatin1Char('[') + url.host() + QLatin1Char(']')
                 : url.host();
    if (scheme == QLatin1String("https")) p.name.prepend(QStringLiteral("https://"));
    p.port = QString::number(url.port(1080));
    p.loginName = url.userName(QUrl::FullyDecoded);
    p.password = url.password(QUrl::FullyDecoded);
    return true;
}

// The connection settings of a call: those stored (--use-settings) or none, the proxy of
// --proxy, else the stored one when it is on, else the environment's (http_proxy,
// https_proxy, no_proxy); none at all with --no-proxy; and the request's extras.
bool connectionSettingsOf(const Options& o, ConnectionSettings& cs, std::FILE* err) {
    cs = o.useSettings ? storedConnectionSettings() : ConnectionSettings{};
    if (o.noProxy) {
        cs.useProxy = false;
    } else if (!o.proxy.isEmpty()) {
        const qsizetype colon = o.proxy.lastIndexOf(QLatin1Char(':'));
        cs.useProxy = true;
        cs.proxyName = colon < 0 ? o.proxy : o.proxy.left(colon);
        cs.proxyPort = colon < 0 ? QStringLiteral("8080") : o.proxy.mid(colon + 1);
    } else if (!cs.useProxy) {
        EnvironmentProxy http;
        EnvironmentProxy https;
        if (!environmentProxy("http_proxy", "HTTP_PROXY", http, err) ||
            !environmentProxy("https_proxy", "HTTPS_PROXY", https, err))
            return false;
        if (http.set || https.set) {
            cs.useProxy = http.set;
            cs.proxyName = http.name;
            cs.proxyPort = http.port;
            cs.useLogin = !http.loginName.isEmpty();
            cs.loginName = http.loginName;
            cs.password = http.password;
            cs.separateHttpsProxy = true;
            cs.useHttpsProxy = https.set;
            cs.httpsProxyName = https.name;
            cs.httpsProxyPort = https.port;
            cs.useHttpsLogin = !https.loginName.isEmpty();
            cs.httpsLoginName = https.loginName;
            cs.httpsPassword = https.password;
            QString noProxy = qEnvironmentVariable("no_proxy");
            if (noProxy.isEmpty()) noProxy = qEnvironmentVariable("NO_PROXY");
            cs.noProxy = noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
    }
    if (o.hasLogin) {
        cs.useLogin = true;
        cs.loginName = o.login;
        cs.password = qEnvironmentVariable("KRALLIX_PASSWORD");
        if (cs.separateHttpsProxy) {
            cs.useHttpsLogin = true;
            cs.httpsLoginName = cs.loginName;
            cs.httpsPassword = cs.password;
        }
    }
    if (o.hasLogin && !o.quiet && !cs.useProxy && !(cs.separateHttpsProxy && cs.useHttpsProxy))
        print(err, QStringLiteral("Hinweis: Die Anmeldung gilt nur für einen Proxy-Server."));
    cs.userAgent = o.userAgent;
    cs.extraHeaders = o.headers;
    cs.maxReceiveRate = o.limitRate;
    return true;
}

// The program's transfer machinery on the console.
class Fetcher {
public:
    Fetcher(const Options& o, const ConnectionSettings& cs, std::FILE* err)
        : m_err(err), m_quiet(o.quiet), m_engine(m_session, m_inet) {
        setUserInterface(&m_ui);
        m_options.setSettings(cs);
        m_session.setConnectionOptions(&m_options);
        m_session.ThoroughSearch = o.thorough;
        m_settings = o.useSettings ? StoredEngineSettings() : DefaultEngineSettings();
        if (o.parallel > 0) m_settings.parallel = o.parallel;
        if (o.hasNamePattern) m_settings.namePattern = o.namePattern;
        m_settings.render.enabled = o.render;
        if (o.renderMemoryMb > 0) m_settings.render.memoryLimitMb = o.renderMemoryMb;
        m_settings.allowOwnNetwork = o.allowLocal || m_settings.allowOwnNetwork;
        m_settings.follow.fullSize = o.fullSize || m_settings.follow.fullSize;
        if (o.nextPages > 0) m_settings.follow.nextPages = o.nextPages;
        if (o.wait >= 0) m_settings.hostWait = o.wait;
        m_settings.skip = skipSettingsOf(o, m_settings.skip);
        if (o.noArchive) m_settings.archivePath.clear();
        if (o.noXattr) m_settings.originAttributes = false;
        m_engine.setParallelDownloads(m_settings.parallel);
        m_session.NamePattern = m_settings.namePattern;
        ApplyPageSettings(m_engine, m_settings);
        if (o.verbose) logToStderr(m_session, err);
    }
    ~Fetcher() { setUserInterface(nullptr); }

    Session& session() { return m_session; }
    TransferEngine& engine() { return m_engine; }
    // The settings with the flags' values over them.
    const EngineSettings& settings() const { return m_settings; }

    // fetchPagesOrSay for one page.
    bool fetchPageOrSay(const QString& page, Failures& failures, std::FILE* err) {
        return fetchPagesOrSay(QStringList{page}, failures, err) == 0;
    }

    // Fetches the pages through the engine's page list, one after another, their links into
    // the download list; one that cannot be read is said on err (with its address when there
    // are several) and noted in failures, and the rest go on. Returns how many failed.
    int fetchPagesOrSay(const QStringList& pages, Failures& failures, std::FILE* err) {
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
                    failures.notePage(m_engine.lastFailureCause());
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
                                         [this, err](const QString& summary) {
                                             if (!m_quiet) print(err, summary);
                                         });
        // A page that gave no picture: which option may find them.
        const auto c4 = QObject::connect(&m_engine, &TransferEngine::pageHint,
                                         [this, err](const QString& hint) {
                                             if (!m_quiet) print(err, hint);
                                         });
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
    bool m_quiet;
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

// The archive of grab: --archive FILE, else the settings' while its option is on, or the
// program's when --forget-archive asks to empty it; emptied first with --forget-archive. When
// a damaged archive was set aside, keptAside gets what the summary tells about it.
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
    int status = kAllDone;
    if (!readCall(args, o, out, err, status)) return status;
    QStringList notForLinks = grabOnly();
    notForLinks << QStringLiteral("--parallel");
    if (const QString problem = notFor(o, QStringLiteral("links"), notForLinks); !problem.isEmpty())
        return usageError(err, problem);
    if (renderUnavailable(o, err)) return kUsageError;
    if (!o.htmlFile.isEmpty()) {
        if (!onePage(o)) return usageError(err, QStringLiteral("--html liest genau eine Seite"));
        if (const QString problem = notFor(o, QStringLiteral("links --html"),
                                           {QStringLiteral("--proxy"), QStringLiteral("--login"),
                                            QStringLiteral("--render"), QStringLiteral("-i")});
            !problem.isEmpty())
            return usageError(err, problem);
        return linksFromFile(o, out, err);
    }
    QStringList pages;
    if (!pagesOf(o, pages, err)) return kSomeFailed;
    ConnectionSettings cs;
    if (!connectionSettingsOf(o, cs, err)) return kUsageError;
    Fetcher f(o, cs, err);
    Failures failures;
    f.fetchPagesOrSay(pages, failures, err);
    const UrlListe& urls = f.session().urls();
    for (int i = 0; i < urls.count(); ++i) printLine(out, shownEntry(urls.at(i), o));
    return failures.status();
}

int grab(const QStringList& args, std::FILE* out, std::FILE* err) {
    Options o;
    int status = kAllDone;
    if (!readCall(args, o, out, err, status)) return status;
    if (o.into.isEmpty())
        return usageError(err, QStringLiteral("grab braucht einen Zielordner (-P ORDNER)"));
    if (const QString problem = notFor(o, QStringLiteral("grab"),
                                       {QStringLiteral("--html"), QStringLiteral("--full-urls")});
        !problem.isEmpty())
        return usageError(err, problem);
    if (renderUnavailable(o, err)) return kUsageError;
    const QFileInfo folder(o.into);
    if (!folder.isDir()) {
        print(err, QStringLiteral("Der Ordner '%1' existiert nicht.").arg(o.into));
        return kFolderUnusable;
    }
    if (!folder.isWritable()) {
        print(err, QStringLiteral("In den Ordner '%1' kann nicht geschrieben werden.").arg(o.into));
        return kFolderUnusable;
    }
    if (const Result<void> usable = CheckNamePattern(o.namePattern); !usable) {
        print(err, usable.error());
        return kUsageError;
    }
    QStringList pages;
    if (!pagesOf(o, pages, err)) return kSomeFailed;
    ConnectionSettings cs;
    if (!connectionSettingsOf(o, cs, err)) return kUsageError;
    Fetcher f(o, cs, err);
    f.session().setDownloadFolder(
        AddBackslash(QDir::toNativeSeparators(folder.absoluteFilePath())));
    QString keptAside;
    if (!useArchive(o, f, keptAside, err)) return kSomeFailed;
    Failures failures;
    const int failedPages = f.fetchPagesOrSay(pages, failures, err);
    if (failedPages == pages.size()) return failures.status();
    int stored = 0;
    int failed = 0;
    int skipped = 0;
    const int total = f.session().urls().count();
    Progress progress(err, o.quiet);
    progress.show(0, total);
    const SkipSettings skip = f.settings().skip;
    f.engine().setSkipSettings(skip);
    f.engine().setOriginAttributes(f.settings().originAttributes);
    const auto c = QObject::connect(&f.engine(), &TransferEngine::pictureSkipped,
                                    [&](const WebAddress& address, const QString& reason) {
                                        ++skipped;
                                        progress.clear();
                                        printLine(out,
                                                  address.masked() + QStringLiteral(": ") + reason);
                                        progress.show(stored + failed + skipped, total);
                                    });
    f.fetchPictures([&](const WebAddress& address, bool ok, const QString& pathOrError) {
        progress.clear();
        if (ok) {
            ++stored;
            printLine(out, pathOrError);
        } else {
            ++failed;
            failures.notePicture(f.engine().lastFailureCause());
            printLine(err, QStringLiteral("Fehler: ") + address.masked() + QStringLiteral(": ") +
                               QString(pathOrError).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        }
        progress.show(stored + failed + skipped, total);
    });
    QObject::disconnect(c);
    progress.clear();
    if (!o.quiet)
        print(err, TransferEngine::OutcomeText(stored, skipped, failed,
                                               skip.any() || f.engine().archive()));
    if (!keptAside.isEmpty()) print(err, keptAside);
    return failures.status();
}

// The fields of one line of probe: ADDRESS, format, WIDTHxHEIGHT and bytes, "-" for what
// is unknown.
QStringList probeFields(const WebAddress& address, const ProbeResult& r) {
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
    int status = kAllDone;
    if (!readCall(args, o, out, err, status)) return status;
    QStringList notForProbe = grabOnly();
    notForProbe << QStringLiteral("--html") << QStringLiteral("--full-urls");
    if (const QString problem = notFor(o, QStringLiteral("probe"), notForProbe); !problem.isEmpty())
        return usageError(err, problem);
    if (!onePage(o)) return usageError(err, QStringLiteral("probe liest genau eine Seite"));
    if (renderUnavailable(o, err)) return kUsageError;
    ConnectionSettings cs;
    if (!connectionSettingsOf(o, cs, err)) return kUsageError;
    Fetcher f(o, cs, err);
    Failures failures;
    if (!f.fetchPageOrSay(o.page, failures, err)) return failures.status();
    const UrlListe& urls = f.session().urls();
    QList<ProbeTarget> targets;
    for (int i = 0; i < urls.count(); ++i)
        targets.append(
            {urls.addressAt(i), urls.pageAddressAt(i), urls.policyAt(i), urls.pageOutsideAt(i)});
    PictureProbe p(f.engine());
    p.setParallel(f.settings().parallel);
    Progress progress(err, o.quiet);
    // Lines in list order, each as soon as it and those before it are known; a skip or an
    // error goes to err.
    std::vector<std::optional<ProbeResult>> results(size_t(targets.size()));
    size_t next = 0;
    int known = 0;
    QEventLoop loop;
    QObject::connect(&p, &PictureProbe::probed, [&](int index, const ProbeResult& r) {
        results[size_t(index)] = r;
        ++known;
        progress.clear();
        for (; next < results.size() && results[next]; ++next) {
            const ProbeResult& shown = *results[next];
            const WebAddress& address = targets[qsizetype(next)].address;
            if (shown.skipped) {
                printLine(out, address.masked() + QStringLiteral(": ") + shown.error);
            } else if (!shown.ok) {
                failures.notePicture(shown.cause);
                printLine(err,
                          QStringLiteral("Fehler: ") + address.masked() + QStringLiteral(": ") +
                              QString(shown.error).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            } else {
                printFields(out, probeFields(address, shown));
            }
        }
        progress.show(known, int(targets.size()));
    });
    QObject::connect(&p, &PictureProbe::finished, &loop, &QEventLoop::quit);
    p.start(targets);
    if (p.running()) loop.exec();
    return failures.status();
}

}  // namespace

int RunCli(const QStringList& args, std::FILE* out, std::FILE* err) {
    if (args.isEmpty())
        return usageError(err, QStringLiteral("Kein Befehl angegeben (links, grab oder probe)."));
    const QString& command = args[0];
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        print(out, usageText());
        return kAllDone;
    }
    if (command == QLatin1String("--version")) {
        print(out, QStringLiteral("krallix-cli ") + AppVersionStr(1));
        return kAllDone;
    }
    if (command == QLatin1String("links")) return links(args, out, err);
    if (command == QLatin1String("grab")) return grab(args, out, err);
    if (command == QLatin1String("probe")) return probe(args, out, err);
    return usageError(
        err, (command.startsWith(QLatin1Char('-')) ? QStringLiteral("Unbekannte Option: ")
                                                   : QStringLiteral("Unbekannter Befehl: ")) +
                 command);
}
