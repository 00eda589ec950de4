#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "util/result.h"
#include "settings/appsettings.h"
#include "settings/connectionoptions.h"
#include "util/pagecontext.h"

class Session;

// Pages shown with JavaScript (an option, off by default): after a page's transfer, the
// separate program krallix-render (Qt WebEngine; the core never links the engine) loads the
// page, lets its scripts run, scrolls it screen by screen and reports the pictures the engine
// requested and those in the final document (frames of the same origin and open shadow roots
// included), the pictures of its style sheets, and the final document as a file. The list
// gets the thorough search on that document and the renderer's pictures, each new one once.
//
// The renderer's report, one line each on its standard output, fields separated by a tab:
//   final <address>, picture <address>, css <address>, request <address>, note <text>,
//   dom <file>, error <code>, "restart" (a script navigated: what came before is void), and
//   "done" as the last line of a complete report. The renderer reports pictures while the page
//   runs, so a run cut short (time limit, memory bound, crash) still holds what it saw.
// Its settings (the page's address, logins, the time limit) go on its standard input, never on
// its command line.

// The option and its time limit.
struct RenderSettings {
    static constexpr int kDefaultTimeLimit = SettingDefault::RenderTimeLimit;  // seconds
    static constexpr int kMinTimeLimit = SettingDefault::MinRenderTimeLimit;
    static constexpr int kMaxTimeLimit = SettingDefault::MaxRenderTimeLimit;
    bool enabled = false;
    int timeLimitSec = kDefaultTimeLimit;
    // The renderer and its child processes together; beyond, it is ended.
    int memoryLimitMb = SettingDefault::RenderMemoryLimit;
    QString program;  // empty: RendererProgram()
};
// The option as stored ("RenderPages", "RenderTimeLimit", "RenderMemoryLimit").
RenderSettings StoredRenderSettings();

// True when this build has the renderer; where it lies (empty when not found): beside the
// program, then in the installation's libexec folder.
bool RendererBuilt();
QString RendererProgram();
// Another place to take the renderer from (tests, a moved installation); empty: the usual.
void SetRendererProgram(const QString& path);
// Whether pages can be shown with JavaScript here, or why not (German).
Result<void> RendererAvailable();

// What the renderer reported.
struct RenderReport {
    QString finalUrl;
    QStringList pictures;  // in document order
    QStringList css;
    QStringList requests;  // in the order the engine asked for them
    QStringList notes;
    QString domFile;
    QString error;  // the renderer's own error code
    bool complete = false;
    // Addresses reported (pictures, style sheet pictures, requests).
    qsizetype addresses() const { return pictures.size() + css.size() + requests.size(); }
};
// Reads one line of the report (without its line end); false for a line it does not know.
bool ParseRenderLine(QByteArrayView line, RenderReport& report);
// A note of the renderer as a German log line.
QString RenderNoteText(const QString& note);

// What one run gets: the page (without login), the login of the page's origin, the
// connection options (proxy and its login) and the time limit.
struct RenderRequest {
    QString url;
    QString siteOrigin;  // "http://host:port"; empty: no login for the page
    QString siteName;
    QString sitePassword;
    ConnectionSettings connection;
    int timeLimitSec = RenderSettings::kDefaultTimeLimit;
    int memoryLimitMb = SettingDefault::RenderMemoryLimit;  // not bounded below here
    QString program;
    // The page came from outside the user's own network and the rule holds: the renderer
    // requests nothing there either (it resolves names as the core does, the private name
    // table of tests included).
    bool refuseOwnNetwork = false;
};

// The memory of a process and all processes below it, in KiB: the proportional set of each
// where /proc lets it be read (smaps_rollup), else its resident set; 0 when it is gone.
qint64 ProcessTreeMemoryKb(qint64 pid);

// One run of the renderer, asynchronous: finished() comes once, from the event loop. The
// page's address and the passwords go to the renderer on its standard input, never on its
// command line. The run is ended (killed with its child processes) a few seconds after its
// time limit, or when their memory goes beyond the request's bound; destroying the job kills it
// as well. Its temporary folder (the final document) goes with removeFiles() or the job.
class PageRenderJob : public QObject {
    Q_OBJECT
public:
    explicit PageRenderJob(QObject* parent = nullptr);
    ~PageRenderJob() override;

    // The reason when the program cannot be started at all.
    Result<void> start(const RenderRequest& request);
    const RenderReport& report() const { return m_report; }
    qint64 processId() const { return m_process.processId(); }
    // Ends the run without finished().
    void cancel();
    // Removes the temporary folder (the report's document with it).
    void removeFiles();
    // The most memory the renderer's process tree took at one check, in KiB.
    qint64 peakMemoryKb() const { return m_peakKb; }

    // The longest a report line may be; longer lines are left out.
    static constexpr qsizetype kMaxLine = 64 * 1024;
    // The grace after the time limit before the run is killed.
    static constexpr int kGraceMs = 5000;
    // How often the memory of the renderer's processes is looked at.
    static constexpr int kMemoryCheckMs = 250;

signals:
    // ok: the report is complete; else failure holds the German reason.
    void finished(bool ok, const QString& failure);

private:
    void readOutput();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void end(bool ok, const QString& failure);
    void checkMemory();
    void killTree();

    QProcess m_process;
    QTemporaryDir m_dir;
    QTimer m_killTimer;
    QTimer m_memoryTimer;
    qint64 m_memoryLimitKb = 0;
    qint64 m_peakKb = 0;
    bool m_memoryExceeded = false;
    QByteArray m_buffer;
    bool m_skipping = false;  // inside a line that is too long
    int m_lines = 0;
    bool m_timedOut = false;
    bool m_ended = false;
    int m_timeLimitSec = 0;
    RenderReport m_report;
};

// Adds the report to the session's list: the thorough search on the final document (its
// log lines, status texts and drop-target switch), then the renderer's pictures, style sheet
// pictures and requests that are new, as list entries of the final address (with the final
// document's title when a naming pattern is set). yield as for the extractor; returns the
// number of entries added. page: the page that was rendered (its base, whether it came from
// outside the user's own network).
int MergeRenderReport(Session& session, const PageContext& page, const RenderReport& report,
                      const std::function<void()>& yield = {});
// What a run cut short had reported (pictures, style sheet pictures, requests), added after
// the entries of the page's HTML as list entries of the page (and of its origin as set for
// them); logs how many there were.
int MergeCutOffReport(Session& session, const PageContext& page, const RenderReport& report);
