/*
 * Runs the external page renderer and merges what it reports into the session's list.
 * PageRenderJob starts the program that RendererProgram finds and writes its settings to the
 * program's standard input as tab-separated, percent-encoded lines. It reads standard output line
 * by line into a RenderReport through ParseRenderLine. A time-limit timer and a periodic memory
 * check over the process tree, read from /proc, can kill the run, and onFinished turns the flags
 * and the report into the single finished signal. MergeRenderReport reads the written document,
 * extracts its pictures thoroughly, and then adds the addresses the renderer reported.
 * MergeCutOffReport keeps only the reported addresses of a run that was cut off.
 */
#include "render/pagerender.h"

#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QUrl>

#include "extract/extractor.h"
#include "extract/pagetitle.h"
#include "extract/pictureaddress.h"
#include "extract/thoroughextractor.h"
#include "session/session.h"
#include "util/textutil.h"
#include "settings/appsettings.h"
#include "util/fileutil.h"
#include "http/ownnetwork.h"

#ifndef KRALLIX_RENDER_BUILT
// At 0, RendererBuilt is false and RendererProgram always returns empty.
#define KRALLIX_RENDER_BUILT 0
#endif
#ifndef KRALLIX_INSTALL_LIBEXECDIR
// A relative value is resolved against the folder above the application's folder.
#define KRALLIX_INSTALL_LIBEXECDIR "libexec"
#endif

namespace {

// The file name looked for beside the application and below the libexec folder.
const QString kProgramName = QStringLiteral("krallix-render");
// The final document is read up to this size, as a page transfer is.
constexpr qint64 kMaxDocument = 256LL * 1024 * 1024;
// Lines of one report at most (addresses of each kind are capped by the renderer as well).
constexpr int kMaxLines = 400000;

// One line of the renderer's settings: the key, then its values percent-encoded.
QByteArray settingLine(const char* key, const QStringList& values) {
    // For example settingLine("site", {"a b", "x"}) gives "site\ta%20b\tx\n". Percent-encoding
    // keeps a tab or newline inside a value from splitting the line.
    QByteArray line(key);
    for (const QString& v : values) line += '\t' + QUrl::toPercentEncoding(v);
    return line + '\n';
}

// The parent of every process (from /proc/PID/stat: the field after the command's ")").
QMultiHash<qint64, qint64> childrenByParent() {
    // The result maps each parent pid to its child pids.
    QMultiHash<qint64, qint64> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : pids) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        // Names in /proc that are not numbers are skipped.
        if (!number) continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray stat = f.read(4096);
        // The command name inside the parentheses can itself hold spaces or ')', so the last ')'
        // is used. After ") " come the state and then the parent pid: "12 (a b) S 1 …" gives "1".
        const qsizetype close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 1) children.insert(fields[1].toLongLong(), pid);
    }
    return children;
}

// pid and every process below it.
QList<qint64> processTree(qint64 pid) {
    const QMultiHash<qint64, qint64> children = childrenByParent();
    QList<qint64> tree{pid};
    // A breadth-first walk whose index follows the growing list. It stops taking children once the
    // list holds 10000 entries.
    for (qsizetype i = 0; i < tree.size() && tree.size() < 10000; ++i)
        tree += children.values(tree[i]);
    return tree;
}

// The value in KiB of the first line of file starting with label (as "Pss:" or "VmRSS:").
qint64 memoryField(const QString& file, QByteArrayView label) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // Only the first 64 KiB of the file are looked at.
    for (const QByteArray& line : f.read(64 * 1024).split('\n'))
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed().split(' ')[0].toLongLong();
    return -1;
}

}  // namespace

RenderSettings StoredRenderSettings() {
    RenderSettings s;
    s.enabled = StoredSwitch(QLatin1String(SettingKey::RenderPages), SettingDefault::RenderPages);
    s.timeLimitSec = StoredRenderTimeLimit();
    s.memoryLimitMb = StoredRenderMemoryLimit();
    return s;
}

bool RendererBuilt() { return KRALLIX_RENDER_BUILT != 0; }

// A function-local static that stays empty until SetRendererProgram sets it.
static QString& rendererOverride() {
    static QString path;
    return path;
}

void SetRendererProgram(const QString& path) { rendererOverride() = path; }

QString RendererProgram() {
    if (!RendererBuilt()) return QString();
    // An override that is not executable gives an empty result, with no fallback to the other
    // places.
    if (!rendererOverride().isEmpty())
        return QFileInfo(rendererOverride()).isExecutable() ? rendererOverride() : QString();
    // The program beside the application is tried first.
    const QString beside = AppPathSlash() + kProgramName;
    if (QFileInfo(beside).isExecutable()) return beside;
    const QString installed = QDir::cleanPath(AppPathSlash() + QStringLiteral("../") +
                                              QStringLiteral(KRALLIX_INSTALL_LIBEXECDIR) +
                                              QStringLiteral("/krallix/") + kProgramName);
    // With a relative libexec such as "libexec", the path looked up is <app
    // folder>/../libexec/krallix/krallix-render.
    if (!QDir::isAbsolutePath(QStringLiteral(KRALLIX_INSTALL_LIBEXECDIR)))
        return QFileInfo(installed).isExecutable() ? installed : QString();
    // An absolute libexec folder (-DCMAKE_INSTALL_LIBEXECDIR=/usr/lib/...); a relative one is
    // never looked up from the current folder.
    const QString absolute = QStringLiteral(KRALLIX_INSTALL_LIBEXECDIR) +
                             QStringLiteral("/krallix/") + kProgramName;
    return QFileInfo(absolute).isExecutable() ? absolute : QString();
}

Result<void> RendererAvailable() {
    // The checks are made in this order, so a build without the renderer always gets the first
    // message.
    if (!RendererBuilt())
        return Failure{
            QStringLiteral("Diese Ausgabe von Krallix wurde ohne Qt WebEngine gebaut; Seiten "
                           "können nicht mit JavaScript dargestellt werden.")};
    if (RendererProgram().isEmpty())
        return Failure{
            QStringLiteral("Das Darstellungsprogramm krallix-render wurde nicht gefunden.")};
    return {};
}

// "smaller" lines (a srcset candidate the engine loaded whose largest one is listed) are for
// the benchmark and skipped here, like any other line this version does not know.
bool ParseRenderLine(QByteArrayView line, RenderReport& r) {
    // ParseRenderLine sets complete on "done", and onFinished requires it for success.
    if (line == QByteArrayView("done")) {
        r.complete = true;
        return true;
    }
    if (line == QByteArrayView("restart")) {
        // "restart" drops the addresses collected so far. finalUrl, domFile, notes and error are
        // kept.
        r.pictures.clear();
        r.css.clear();
        r.requests.clear();
        return true;
    }
    const qsizetype tab = line.indexOf('\t');
    // A line without a tab is not understood. The callers in this code ignore the result.
    if (tab < 0) return false;
    const QByteArrayView kind = line.first(tab);
    // The value is everything after the first tab, so any further tabs are part of it.
    const QString value = QString::fromUtf8(line.sliced(tab + 1));
    if (kind == QByteArrayView("picture"))
        r.pictures.append(value);
    else if (kind == QByteArrayView("request"))
        r.requests.append(value);
    else if (kind == QByteArrayView("css"))
        r.css.append(value);
    else if (kind == QByteArrayView("final"))
        r.finalUrl = value;
    else if (kind == QByteArrayView("dom"))
        r.domFile = value;
    else if (kind == QByteArrayView("note"))
        r.notes.append(value);
    else if (kind == QByteArrayView("error"))
        r.error = value;
    else
        return false;
    return true;
}

// Translates a renderer note into German. A code that ends with a space takes the rest of the note
// as its value: "requests refused: 3" becomes "Verweigerte Anfragen: 3". A note that is not known
// is returned unchanged.
QString RenderNoteText(const QString& note) {
    static const struct {
        const char* code;
        const char* text;
    } kNotes[] = {
        {"window refused", "Ein neues Fenster der Seite wurde verweigert."},
        {"permission refused", "Eine Berechtigung, um die die Seite bat, wurde verweigert."},
        {"download refused", "Ein Download der Seite wurde verweigert."},
        {"navigation refused", "Weitere Navigationen durch Skripte der Seite wurden verweigert."},
        {"screen limit reached", "Das Scrollen endete an der Grenze der Bildschirmseiten."},
        {"scrolling cut short", "Das Scrollen wurde beim Zeitlimit beendet."},
        {"page never settled",
         "Die Seite kam nicht zur Ruhe; ihre Bilder wurden beim Zeitlimit gesammelt."},
        {"address refused: ", "Eine Adresse wurde verweigert: "},
        {"script navigations: ", "Navigationen durch Skripte: "},
        {"requests refused: ", "Verweigerte Anfragen: "},
        {"own network refused: ", "Übersprungen, Adresse im eigenen Netz: "},
        {"document not written: ", "Das Dokument konnte nicht geschrieben werden: "},
        {"sandbox off",
         "Der Browser der Darstellung läuft ohne seine Schutzumgebung (Sandbox), weil sie in "
         "der Umgebung abgeschaltet ist (QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox oder "
         "QTWEBENGINE_DISABLE_SANDBOX); die Skripte der Seiten sind so weniger abgeschirmt."},
    };
    for (const auto& n : kNotes) {
        const QLatin1StringView code(n.code);
        // A code without a trailing space must match the note exactly. A code with one only has to
        // begin it.
        if (note == code || (code.endsWith(QLatin1Char(' ')) && note.startsWith(code)))
            return QString::fromUtf8(n.text) + note.mid(code.size());
    }
    return note;
}

qint64 ProcessTreeMemoryKb(qint64 pid) {
    // A pid of 0 or less, as for a process that is not running, gives 0.
    if (pid <= 0) return 0;
    qint64 total = 0;
    for (const qint64 p : processTree(pid)) {
        const QString dir = QStringLiteral("/proc/%1/").arg(p);
        const qint64 pss = memoryField(dir + QStringLiteral("smaps_rollup"), "Pss:");
        // Each process counts its Pss and falls back to VmRSS when smaps_rollup cannot be read. A
        // process where both fail counts 0.
        total += pss >= 0 ? pss
                          : qMax<qint64>(0, memoryField(dir + QStringLiteral("status"), "VmRSS:"));
    }
    return total;
}

PageRenderJob::PageRenderJob(QObject* parent) : QObject(parent) {
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] {
        // The flag is set before the kill so that onFinished reports the time limit rather than a
        // crash.
        m_timedOut = true;
        killTree();
    });
    m_memoryTimer.setInterval(kMemoryCheckMs);
    connect(&m_memoryTimer, &QTimer::timeout, this, &PageRenderJob::checkMemory);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The renderer's standard error is discarded; only standard output carries the report.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &PageRenderJob::readOutput);
    // A failure to start is told by start()'s result; after the start, finished() ends the job.
    connect(&m_process, &QProcess::finished, this, &PageRenderJob::onFinished);
}

PageRenderJob::~PageRenderJob() { cancel(); }

void PageRenderJob::cancel() {
    // m_ended is set first so finished never comes after cancel. Disconnecting keeps onFinished
    // from running while waitForFinished waits up to two seconds.
    m_ended = true;
    m_killTimer.stop();
    m_memoryTimer.stop();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.disconnect(this);
        killTree();
        m_process.waitForFinished(2000);
    }
}

// Removes the temporary folder, dom.html included.
void PageRenderJob::removeFiles() { m_dir.remove(); }

// The renderer and its child processes (the engine's zygote and page processes), the children
// first found while their parent still holds them.
void PageRenderJob::killTree() {
    // processId is 0 when the process is not running.
    const qint64 pid = m_process.processId();
    if (pid <= 0) return;
    const QList<qint64> tree = processTree(pid);
    // Kills from the end of the breadth-first list back to index 1, so the deepest processes go
    // first. Index 0 is the renderer itself, which is ended through QProcess.
    for (qsizetype i = tree.size() - 1; i > 0; --i) ::kill(static_cast<pid_t>(tree[i]), SIGKILL);
    m_process.kill();
}

void PageRenderJob::checkMemory() {
    const qint64 kb = ProcessTreeMemoryKb(m_process.processId());
    // The peak is kept across checks, and the tree is killed at most once.
    m_peakKb = qMax(m_peakKb, kb);
    // The limit is in KiB: 1024 MB gives 1048576.
    if (kb <= m_memoryLimitKb || m_memoryExceeded) return;
    m_memoryExceeded = true;
    m_memoryTimer.stop();
    killTree();
}

Result<void> PageRenderJob::start(const RenderRequest& rq) {
    const QString program = rq.program.isEmpty() ? RendererProgram() : rq.program;
    if (program.isEmpty()) return RendererAvailable();
    // The temporary folder receives the renderer's dom.html.
    if (!m_dir.isValid())
        return Failure{QStringLiteral("Kein temporärer Ordner für das Dokument: ") +
                       m_dir.errorString()};
    // The time limit is clamped to the range RenderSettings allows, and the clamped value is what
    // the renderer gets and what the messages cite.
    m_timeLimitSec = qBound(RenderSettings::kMinTimeLimit, rq.timeLimitSec,
                            RenderSettings::kMaxTimeLimit);
    QByteArray settings = settingLine("url", {rq.url}) +
                          settingLine("dom", {m_dir.filePath(QStringLiteral("dom.html"))}) +
                          settingLine("time-limit", {QString::number(m_timeLimitSec)});
    settings += settingLine(
        "own-network", {rq.refuseOwnNetwork ? QStringLiteral("refuse") : QStringLiteral("allow")});
    const QHash<QString, QString>& names = PrivateNameTable();
    // Every entry of the private name table is passed on as a host rule.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        settings += settingLine("host-rule", {it.key(), it.value()});
    const ConnectionSettings& cs = rq.connection;
    if (cs.useProxy) {
        settings += settingLine(
            "proxy", {cs.proxyName.trimmed() + QLatin1Char(':') + cs.proxyPort.trimmed()});
        // The proxy login is only sent together with a proxy.
        if (cs.useLogin) settings += settingLine("proxy-login", {cs.loginName, cs.password});
    }
    if (!rq.siteOrigin.isEmpty())
        settings += settingLine("site", {rq.siteOrigin, rq.siteName, rq.sitePassword});
    m_ended = true;  // a failure to start is told by the result, not by finished()
    m_process.start(program, QStringList());
    // Waits up to ten seconds for the process to start.
    if (!m_process.waitForStarted(10000))
        return Failure{
            QStringLiteral("Das Darstellungsprogramm konnte nicht gestartet werden (%1).")
                .arg(m_process.errorString())};
    m_ended = false;
    m_process.write(settings);
    // Closing standard input after the single write tells the renderer that the settings are
    // complete.
    m_process.closeWriteChannel();
    // The kill timer allows kGraceMs beyond the renderer's own limit, giving it time to report a
    // cut-off first.
    m_killTimer.start(m_timeLimitSec * 1000 + kGraceMs);
    m_memoryLimitKb = qint64(rq.memoryLimitMb) * 1024;
    m_memoryTimer.start();
    return {};
}

// A line that is not yet complete stays in m_buffer until the next call. A line longer than
// kMaxLine is dropped whole: m_skipping holds until its newline arrives. After kMaxLines lines,
// further lines are read but not parsed.
void PageRenderJob::readOutput() {
    const QByteArray data = m_process.readAllStandardOutput();
    qsizetype from = 0;
    while (from < data.size()) {
        const qsizetype nl = data.indexOf('\n', from);
        const qsizetype to = nl < 0 ? data.size() : nl;
        if (!m_skipping) {
            if (m_buffer.size() + (to - from) > kMaxLine) {
                m_skipping = true;
                m_buffer.clear();
            } else {
                m_buffer.append(data.constData() + from, to - from);
            }
        }
        // Without a newline, the rest of the data stays buffered for the next call.
        if (nl < 0) break;
        if (!m_skipping && ++m_lines <= kMaxLines) ParseRenderLine(m_buffer, m_report);
        m_buffer.clear();
        m_skipping = false;
        from = nl + 1;
    }
}

void PageRenderJob::onFinished(int exitCode, QProcess::ExitStatus status) {
    m_killTimer.stop();
    m_memoryTimer.stop();
    // Output still buffered is read before the outcome is decided. The checks then run in order:
    // memory, time, the renderer's own error, a crash, the exit code.
    readOutput();
    if (m_memoryExceeded) {
        end(false, QStringLiteral("Das Darstellungsprogramm brauchte mehr als %1 MB Speicher "
                                  "und wurde beendet.")
                       .arg(m_memoryLimitKb / 1024));
    } else if (m_timedOut) {
        end(false, QStringLiteral("Die Seite kam in %1 Sekunden nicht zur Ruhe; die Darstellung "
                                  "wurde abgebrochen.")
                       .arg(m_timeLimitSec));
    } else if (m_report.error == QLatin1String("unresponsive")) {
        end(false, QStringLiteral("Die Skripte der Seite antworten nicht; die Darstellung wurde "
                                  "nach %1 Sekunden abgebrochen.")
                       .arg(m_timeLimitSec));
    } else if (m_report.error == QLatin1String("crashed")) {
        end(false, QStringLiteral("Der Browser-Prozess der Seite ist abgestürzt."));
    } else if (m_report.error == QLatin1String("sandbox")) {
        end(false, QStringLiteral("Die Schutzumgebung (Sandbox) von Qt WebEngine läuft nicht "
                                  "unter dem Benutzer root, und Krallix schaltet sie nicht ab."));
    } else if (status == QProcess::CrashExit) {
        end(false, QStringLiteral("Das Darstellungsprogramm ist abgestürzt."));
    } else if (exitCode != 0 || !m_report.complete) {
        end(false, QStringLiteral("Das Darstellungsprogramm hat keinen vollständigen Bericht "
                                  "geliefert (Rückgabewert %1).")
                       .arg(exitCode));
    } else {
        end(true, QString());
    }
}

void PageRenderJob::end(bool ok, const QString& failure) {
    // end emits at most once per run and never after cancel or a failed start.
    if (m_ended) return;
    m_ended = true;
    m_killTimer.stop();
    emit finished(ok, failure);
}

// The renderer's pictures, style sheet pictures and requests that are new, as list entries;
// what the page's scripts and styles asked for follows the page's own Referer policy. Returns
// the number added.
static int addReported(Session& s, const PageContext& page, const RenderReport& r,
                       const QString& documentUrl, ReferrerPolicy policy) {
    // Addresses are resolved against the given document address together with the page's base host
    // and folder.
    PictureAddressResolver resolver(
        ThoroughDocumentUrl(documentUrl, page.baseHost, page.baseFolder));
    int added = 0;
    const auto take = [&](const QStringList& list, bool needExtension) {
        for (const QString& a : list) {
            const QString entry = resolver.entryFor(a, needExtension);
            // An empty entry cannot be used, and only addresses new to the list are counted.
            if (!entry.isEmpty() && s.urls().appendIfNew(entry)) ++added;
        }
    };
    // The policy applies to these appends only and is set back to Default so that later appends do
    // not inherit it.
    s.urls().setPolicyOfAppends(policy);
    take(r.pictures, false);
    // Style sheet addresses are taken only when they have an extension; the others are taken as
    // they are.
    take(r.css, true);
    take(r.requests, false);
    s.urls().setPolicyOfAppends(ReferrerPolicy::Default);
    return added;
}

int MergeRenderReport(Session& s, const PageContext& page, const RenderReport& r,
                      const std::function<void()>& yield) {
    // The yield callback lets other code run during the extraction. If the list is gone
    // afterwards, nothing more is added and 0 is returned.
    const QPointer<UrlListe> alive(&s.urls());
    QByteArray dom;
    QFile f(r.domFile);
    // A missing or unreadable document leaves dom empty. At most kMaxDocument bytes are read.
    if (!r.domFile.isEmpty() && f.open(QIODevice::ReadOnly)) dom = f.read(kMaxDocument);
    const QByteArray domType = QByteArrayLiteral("text/html; charset=utf-8");
    // The pictures' Referer is the address the page ended at; their title is the document's
    // as its scripts left it.
    SetPageOfAppends(s, WebAddress(r.finalUrl), dom, domType, page.outside);
    PageContext document = page;
    document.address = WebAddress(r.finalUrl);
    document.contentType = domType;
    document.search = PageContext::Search::Thorough;
    const PictureLinkTarget target{document, s.urls(), s.log(), s.status(),
                                   [&s](bool enabled) { s.setDropTargetEnabled(enabled); }};
    const int before = s.urls().count();
    const ReferrerPolicy pagePolicy = ExtractPictureLinksThorough(target, dom, yield);
    if (!alive) return 0;
    // Counting before and after gives the number of new entries the document itself yielded.
    const int fromDocument = s.urls().count() - before;

    // The reported addresses are resolved against the final URL and carry the Referer policy that
    // the document's extraction found.
    const int added = addReported(s, page, r, r.finalUrl, pagePolicy);
    s.log().add(QStringLiteral("Darstellung mit JavaScript: ") +
                CountText(r.pictures.size(), QStringLiteral("Bild"), QStringLiteral("Bilder")) +
                QStringLiteral(" im Dokument, %1 aus Stilvorlagen, %2 angefordert; %3 neu aus dem "
                               "Dokument, %4 neu vom Browser")
                    .arg(r.css.size())
                    .arg(r.requests.size())
                    .arg(fromDocument)
                    .arg(added));
    return fromDocument + added;
}

int MergeCutOffReport(Session& s, const PageContext& page, const RenderReport& r) {
    // When nothing was reported, there is no log line and nothing is added.
    if (r.addresses() == 0) return 0;
    // Without a usable document, addresses are resolved against the page's own address with the
    // Default policy.
    const int added = addReported(s, page, r, page.address.text(), ReferrerPolicy::Default);
    s.log().add(QStringLiteral("Darstellung mit JavaScript abgeschnitten: Die Liste behält, was "
                               "der Browser bis dahin meldete (") +
                CountText(r.pictures.size(), QStringLiteral("Bild"), QStringLiteral("Bilder")) +
                QStringLiteral(" im Dokument, %1 aus Stilvorlagen, %2 angefordert; %3 neu).")
                    .arg(r.css.size())
                    .arg(r.requests.size())
                    .arg(added));
    return added;
}
