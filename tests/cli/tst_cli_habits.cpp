// krallix-cli's manners as wget and curl have them: --help and --version, --opt=value, named
// usage errors, an exit status by cause, results on standard output and the rest on standard
// error, lines into a pipe as they come, the proxy of the environment, request extras, and the
// program's stored settings only when asked for.
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <cerrno>
#include <sys/xattr.h>

#include "settings/appsettings.h"
#include "settings/connectionoptions.h"
#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"
#include "util/textutil.h"

namespace {

// The lines of text, each "{host}" the server, each "{dir}" the folder (with its separator).
QStringList filled(const QStringList& lines, const QString& host, const QString& dir) {
    QStringList out;
    for (QString line : lines) out << line.replace("{host}", host).replace("{dir}", dir);
    return out;
}

// Sets (or, with an empty value, removes) environment variables for the life of the object.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QList<QPair<QByteArray, QByteArray>>& values) {
        for (const auto& [name, value] : values) {
            m_saved.append({name, qgetenv(name.constData())});
            m_was.append(qEnvironmentVariableIsSet(name.constData()));
            if (value.isEmpty())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }
    ~ScopedEnvironment() {
        for (qsizetype i = 0; i < m_saved.size(); ++i) {
            if (m_was[i])
                qputenv(m_saved[i].first.constData(), m_saved[i].second);
            else
                qunsetenv(m_saved[i].first.constData());
        }
    }

private:
    QList<QPair<QByteArray, QByteArray>> m_saved;
    QList<bool> m_was;
};

const QList<QByteArray> kProxyVariables{"http_proxy",  "HTTP_PROXY", "https_proxy",
                                        "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

}  // namespace

class TstCliHabits : public QObject {
    Q_OBJECT

    TestEnvironment env;
    HttpTestServer server;
    quint16 refusedPort = 0;

    QString at(const QString& path) const { return server.host() + path; }

private slots:
    void initTestCase() {
        // The environment of whoever runs the tests names no proxy for them.
        for (const QByteArray& name : kProxyVariables) qunsetenv(name.constData());
        QVERIFY(server.listen());
        refusedPort = closedPort();
        server.route("/h/good.htm", HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"b.png\">"));
        server.route("/h/one.htm", HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"no.jpg\">"));
        server.route("/h/far.htm",
                     HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"http://127.0.0.1:" +
                                        QByteArray::number(refusedPort) + "/x.jpg\">"));
        server.route("/h/slow.htm",
                     HttpTestServer::ok("<img src=\"a.jpg\"><img src=\"held.jpg\">"));
        server.route("/h/a.jpg", HttpTestServer::ok("AAAA"));
        server.route("/h/b.png", HttpTestServer::ok("BBBB"));
        server.route("/h/held.jpg", HttpTestServer::ok("HELD", HttpTestServer::Body::StallHeaders));
        server.route("/h/no.jpg", HttpTestServer::status(404, "Not Found"));
    }

    // Calls that end before anything is fetched: the usage and the version on standard output
    // with 0; a usage error names its problem on standard error with a hint, 2.
    void calls_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("rc");
        QTest::addColumn<QString>("out");  // how standard output begins
        QTest::addColumn<QString>("err");  // the first line of standard error
        const QString usage = "Aufruf:\n";
        const QString version = "krallix-cli " + AppVersionStr(1) + "\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "";
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << "";
        QTest::newRow("grab --help") << QStringList{"grab", "--help"} << 0 << usage << "";
        QTest::newRow("links x -h, beside an error")
            << QStringList{"links", "x", "--paralel", "-h"} << 0 << usage << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
        QTest::newRow("probe --version") << QStringList{"probe", "--version"} << 0 << version << "";
        QTest::newRow("no command")
            << QStringList{} << 2 << ""
            << "krallix-cli: Kein Befehl angegeben (links, grab oder probe).";
        QTest::newRow("unknown command") << QStringList{"fetch"} << 2 << ""
                                         << "krallix-cli: Unbekannter Befehl: fetch";
        QTest::newRow("misspelt option") << QStringList{"links", "x", "--paralel", "2"} << 2 << ""
                                         << "krallix-cli: Unbekannte Option: --paralel";
        QTest::newRow("misspelt option with =")
            << QStringList{"links", "x", "--thorugh=1"} << 2 << ""
            << "krallix-cli: Unbekannte Option: --thorugh";
        QTest::newRow("number out of range")
            << QStringList{"grab", "x", "-P", ".", "--parallel=9"} << 2 << ""
            << "krallix-cli: --parallel braucht eine Zahl von 1 bis 8";
        QTest::newRow("value missing at the end")
            << QStringList{"grab", "x", "-P", ".", "--parallel"} << 2 << ""
            << "krallix-cli: --parallel braucht eine Zahl von 1 bis 8";
        QTest::newRow("empty value after =") << QStringList{"grab", "x", "--into="} << 2 << ""
                                             << "krallix-cli: --into braucht einen Ordner";
        QTest::newRow("flag with a value") << QStringList{"links", "x", "--thorough=ja"} << 2 << ""
                                           << "krallix-cli: --thorough nimmt keinen Wert";
        QTest::newRow("option of another command")
            << QStringList{"links", "x", "--into=."} << 2 << ""
            << "krallix-cli: --into gilt nicht für links";
        QTest::newRow("grab without folder")
            << QStringList{"grab", "x"} << 2 << ""
            << "krallix-cli: grab braucht einen Zielordner (-P ORDNER)";
        QTest::newRow("no page") << QStringList{"links", "-v"} << 2 << ""
                                 << "krallix-cli: Keine Seitenadresse angegeben (SEITEN-URL "
                                    "oder -i DATEI).";
        QTest::newRow("header naming Host")
            << QStringList{"links", "x", "--header", "Host: anderer"} << 2 << ""
            << "krallix-cli: --header braucht eine Kopfzeile \"Name: Wert\" (nicht Host), ohne "
               "Zeilenumbruch";
        QTest::newRow("header with a line break")
            << QStringList{"links", "x", "--header=X-A: 1\r\nX-B: 2"} << 2 << ""
            << "krallix-cli: --header braucht eine Kopfzeile \"Name: Wert\" (nicht Host), ohne "
               "Zeilenumbruch";
        QTest::newRow("header without a name")
            << QStringList{"links", "x", "--header", ": leer"} << 2 << ""
            << "krallix-cli: --header braucht eine Kopfzeile \"Name: Wert\" (nicht Host), ohne "
               "Zeilenumbruch";
        QTest::newRow("user agent with a line break")
            << QStringList{"links", "x", "--user-agent", "a\nb"} << 2 << ""
            << "krallix-cli: --user-agent darf keinen Zeilenumbruch enthalten";
        QTest::newRow("rate not a number")
            << QStringList{"links", "x", "--limit-rate", "viel"} << 2 << ""
            << "krallix-cli: --limit-rate braucht eine Rate in Bytes je Sekunde, z. B. 200k";
        QTest::newRow("rate zero") << QStringList{"links", "x", "--limit-rate=0"} << 2 << ""
                                   << "krallix-cli: --limit-rate braucht eine Rate in Bytes je "
                                      "Sekunde, z. B. 200k";
        QTest::newRow("a switch on and off")
            << QStringList{"grab", "x", "-P", ".", "--min-size", "9x9", "--no-min-size"} << 2 << ""
            << "krallix-cli: --min-size und --no-min-size schließen sich aus";
        QTest::newRow("proxy and no proxy")
            << QStringList{"links", "x", "--proxy", "h:1", "--no-proxy"} << 2 << ""
            << "krallix-cli: --proxy und --no-proxy schließen sich aus";
    }
    void calls() {
        QFETCH(QStringList, args);
        QFETCH(int, rc);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const CliRun r = runCli(args);
        QCOMPARE(r.rc, rc);
        QVERIFY2(out.isEmpty() ? r.out.isEmpty() : r.out.startsWith(out), qPrintable(r.out));
        if (err.isEmpty()) {
            QCOMPARE(r.err, QString());
        } else {
            QCOMPARE(r.err, err + "\nkrallix-cli --help zeigt alle Optionen.\n");
        }
    }

    // The exit status by cause, against the test server; what is stored (or found) on standard
    // output, failures and the summary on standard error. Of several causes the highest of
    // 5, 4, 3, 1 wins.
    void exitStatus_data() {
        QTest::addColumn<QStringList>("args");  // "{dir}": an empty folder
        QTest::addColumn<QString>("blocker");   // a file made in the folder first
        QTest::addColumn<int>("rc");
        QTest::addColumn<QStringList>("out");
        QTest::addColumn<QStringList>("err");
        const QString summary2 = "2 Bilder gespeichert, 0 fehlgeschlagen.";
        QTest::newRow("all good, -P")
            << QStringList{"grab", "{host}/h/good.htm", "-P", "{dir}"} << "" << 0
            << QStringList{"{dir}/a.jpg", "{dir}/b.png"} << QStringList{summary2};
        QTest::newRow("all good, --into=, quiet")
            << QStringList{"grab", "{host}/h/good.htm", "--into={dir}", "-q"} << "" << 0
            << QStringList{"{dir}/a.jpg", "{dir}/b.png"} << QStringList{};
        QTest::newRow("one picture 404")
            << QStringList{"grab", "{host}/h/one.htm", "--into", "{dir}"} << "" << 1
            << QStringList{"{dir}/a.jpg"}
            << QStringList{"Fehler: {host}/h/no.jpg: Das Bild gibt es dort nicht (mehr) (404).",
                           "1 Bild gespeichert, 1 fehlgeschlagen."};
        QTest::newRow("one picture 404, probe")
            << QStringList{"probe", "{host}/h/one.htm"} << "" << 1
            << QStringList{"{host}/h/a.jpg\t-\t-\t4"}
            << QStringList{"Fehler: {host}/h/no.jpg: Das Bild gibt es dort nicht (mehr) (404)."};
        QTest::newRow("page 404")
            << QStringList{"links", "{host}/h/fehlt.htm"} << "" << 3 << QStringList{}
            << QStringList{
                   "Die Seite konnte nicht eingelesen werden: Die Seite gibt es dort "
                   "nicht (mehr) (404)."};
        QTest::newRow("page 404, grab")
            << QStringList{"grab", "{host}/h/fehlt.htm", "-P", "{dir}", "-q"} << "" << 3
            << QStringList{}
            << QStringList{
                   "Die Seite konnte nicht eingelesen werden: Die Seite gibt es dort "
                   "nicht (mehr) (404)."};
        QTest::newRow("page on a refused port")
            << QStringList{"links", "127.0.0.1:" + QString::number(refusedPort) + "/x.htm"} << ""
            << 4 << QStringList{}
            << QStringList{
                   "Die Seite konnte nicht eingelesen werden: Der Server antwortet "
                   "nicht (Verbindung abgelehnt)."};
        QTest::newRow("picture on a refused port")
            << QStringList{"grab", "{host}/h/far.htm", "-P", "{dir}"} << "" << 4
            << QStringList{"{dir}/a.jpg"}
            << QStringList{"Fehler: http://127.0.0.1:" + QString::number(refusedPort) +
                               "/x.jpg: Der Server antwortet nicht (Verbindung abgelehnt).",
                           "1 Bild gespeichert, 1 fehlgeschlagen."};
        QTest::newRow("a page 404 and a refused one: the network counts")
            << QStringList{"links", "{host}/h/fehlt.htm",
                           "127.0.0.1:" + QString::number(refusedPort) + "/x.htm",
                           "{host}/h/good.htm"}
            << "" << 4 << QStringList{"{host}/h/a.jpg", "{host}/h/b.png"}
            << QStringList{
                   "Die Seite konnte nicht eingelesen werden: {host}/h/fehlt.htm: Die "
                   "Seite gibt es dort nicht (mehr) (404).",
                   "Die Seite konnte nicht eingelesen werden: 127.0.0.1:" +
                       QString::number(refusedPort) +
                       "/x.htm: Der Server antwortet nicht (Verbindung abgelehnt).",
                   "2 von 3 Seiten konnten nicht eingelesen werden."};
        QTest::newRow("folder missing")
            << QStringList{"grab", "{host}/h/good.htm", "-P", "{dir}/fehlt"} << "" << 5
            << QStringList{} << QStringList{"Der Ordner '{dir}/fehlt' existiert nicht."};
        // The naming pattern's subfolder is a file: the disk refuses each picture.
        QTest::newRow("disk refuses the files")
            << QStringList{"grab",  "{host}/h/one.htm", "-P",
                           "{dir}", "--name-pattern",   "sub/{name}.{ext}"}
            << "sub" << 5 << QStringList{}
            << QStringList{"Fehler: {host}/h/a.jpg: *", "Fehler: {host}/h/no.jpg: *",
                           "0 Bilder gespeichert, 2 fehlgeschlagen."};
    }
    void exitStatus() {
        QFETCH(QStringList, args);
        QFETCH(QString, blocker);
        QFETCH(int, rc);
        QFETCH(QStringList, out);
        QFETCH(QStringList, err);
        QTemporaryDir dir;
        if (!blocker.isEmpty()) QVERIFY(writeFileBytes(dir.filePath(blocker), "x"));
        const CliRun r = runCli(filled(args, server.host(), dir.path()));
        QCOMPARE(r.rc, rc);
        QCOMPARE(r.outLines(), filled(out, server.host(), QDir::toNativeSeparators(dir.path())));
        const QStringList errLines = r.err.split('\n', Qt::SkipEmptyParts);
        const QStringList wanted = filled(err, server.host(), dir.path());
        QCOMPARE(errLines.size(), wanted.size());
        for (qsizetype i = 0; i < wanted.size(); ++i) {
            const QString& want = wanted[i];
            const bool same = want.endsWith('*') ? errLines[i].startsWith(want.chopped(1))
                                                 : errLines[i] == want;
            QVERIFY2(same, qPrintable(errLines[i] + " / " + want));
        }
    }

    // The tool itself into a pipe: the first stored picture's line arrives while the second
    // picture is still being waited for.
    void pipeGetsEachLineAsItComes() {
#ifndef KRALLIX_CLI_PROGRAM
        QSKIP("built without the path of krallix-cli");
#else
        QTemporaryDir dir;
        QProcess cli;
        cli.start(QStringLiteral(KRALLIX_CLI_PROGRAM),
                  {"grab", at("/h/slow.htm"), "-P", dir.path()});
        QVERIFY(cli.waitForStarted());
        QByteArray got;
        while (!got.contains('\n') && cli.state() == QProcess::Running) {
            QSignalSpy spy(&cli, &QProcess::readyReadStandardOutput);
            spy.wait(30000);
            got += cli.readAllStandardOutput();
        }
        const bool running = cli.state() == QProcess::Running;
        cli.kill();
        cli.waitForFinished();
        QVERIFY2(running, got.constData());
        QCOMPARE(QString::fromUtf8(got), QDir::toNativeSeparators(dir.path()) + "/a.jpg\n");
#endif
    }

    // The proxy of the environment as curl and wget take it; --no-proxy and no_proxy go
    // direct. A request through tinyproxy arrives with its Via header. A login in the
    // variable is the proxy's and never shown.
    void proxyFromEnvironment_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");  // PORT: tinyproxy's
        QTest::addColumn<QByteArray>("noProxy");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("rc");
        QTest::addColumn<bool>("viaProxy");
        QTest::newRow("http_proxy")
            << QByteArray("http_proxy") << QByteArray("http://127.0.0.1:PORT/") << QByteArray()
            << QStringList() << 0 << true;
        QTest::newRow("HTTP_PROXY, no scheme")
            << QByteArray("HTTP_PROXY") << QByteArray("127.0.0.1:PORT") << QByteArray()
            << QStringList() << 0 << true;
        QTest::newRow("https_proxy is not for http")
            << QByteArray("https_proxy") << QByteArray("http://127.0.0.1:PORT") << QByteArray()
            << QStringList() << 0 << false;
        QTest::newRow("no_proxy names the host")
            << QByteArray("http_proxy") << QByteArray("http://127.0.0.1:PORT")
            << QByteArray("example.org, 127.0.0.1") << QStringList() << 0 << false;
        QTest::newRow("no_proxy *")
            << QByteArray("http_proxy") << QByteArray("http://127.0.0.1:PORT") << QByteArray("*")
            << QStringList() << 0 << false;
        QTest::newRow("--no-proxy")
            << QByteArray("http_proxy") << QByteArray("http://127.0.0.1:PORT") << QByteArray()
            << QStringList{"--no-proxy"} << 0 << false;
        QTest::newRow("login in the variable")
            << QByteArray("http_proxy") << QByteArray("http://nutzer:Ge%2Dheim@127.0.0.1:PORT")
            << QByteArray() << QStringList() << 0 << true;
        QTest::newRow("wrong login in the variable")
            << QByteArray("http_proxy")
            << QByteArray("http://nutzer:Ge%2Dheim-nicht@127.0.0.1:PORT") << QByteArray()
            << QStringList() << 3 << false;  // tinyproxy's 401
    }
    void proxyFromEnvironment() {
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty())
            QSKIP("tinyproxy is not installed (scripts/deps.sh)");
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, noProxy);
        QFETCH(QStringList, flags);
        QFETCH(int, rc);
        QFETCH(bool, viaProxy);
        const bool login = value.contains('@');
        TinyProxy proxy(login ? QStringLiteral("nutzer") : QString(),
                        login ? QStringLiteral("Ge-heim") : QString());
        QVERIFY2(proxy.isRunning(), qPrintable(proxy.error()));
        value.replace("PORT", QByteArray::number(proxy.port()));
        ScopedEnvironment scoped({{variable, value}, {"no_proxy", noProxy}});
        const qsizetype before = server.requests.size();
        const CliRun r = runCli(QStringList{"links", at("/h/good.htm")} + flags);
        QCOMPARE(r.rc, rc);
        QVERIFY2(!(r.out + r.err).contains(QLatin1String("heim")), qPrintable(r.err));
        const auto seen = server.requests.mid(before);
        QCOMPARE(seen.size(), rc == 0 ? 1 : 0);
        if (rc == 0) QCOMPARE(seen[0].headers.contains("via"), viaProxy);
    }

    // --user-agent, --header and --limit-rate reach every request, the page's and the
    // pictures'; without them a request carries the program's own User-Agent and nothing more.
    void requestExtras_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QByteArray>("userAgent");
        QTest::addColumn<QByteArray>("extra");  // the X-Sammler header; empty: none
        QTest::newRow("none") << QStringList() << QByteArray("Krallix/" + AppVersionStr(1).toUtf8())
                              << QByteArray();
        QTest::newRow("all") << QStringList{"--user-agent",  "Sammler/2.0",  "--header",
                                            "X-Sammler: ja", "--limit-rate", "100k"}
                             << QByteArray("Sammler/2.0") << QByteArray("ja");
        QTest::newRow("with =") << QStringList{"--user-agent=Sammler/2.0", "--header=X-Sammler: ja",
                                               "--limit-rate=1m"}
                                << QByteArray("Sammler/2.0") << QByteArray("ja");
    }
    void requestExtras() {
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, userAgent);
        QFETCH(QByteArray, extra);
        QTemporaryDir dir;
        const qsizetype before = server.requests.size();
        const CliRun r = runCli(QStringList{"grab", at("/h/good.htm"), "-P", dir.path()} + flags);
        QCOMPARE(r.rc, 0);
        const auto seen = server.requests.mid(before);
        QCOMPARE(seen.size(), 3);
        for (const HttpTestServer::Request& request : seen) {
            QCOMPARE(request.headers.value("user-agent"), userAgent);
            QCOMPARE(request.headers.value("x-sammler"), extra);
        }
    }

    // links lists http addresses without their scheme, as the program does; --full-urls
    // gives every one with it.
    void fullUrls() {
        QCOMPARE(runCli({"links", at("/h/good.htm")}).outLines(),
                 (QStringList{at("/h/a.jpg"), at("/h/b.png")}));
        QCOMPARE(runCli({"links", at("/h/good.htm"), "--full-urls"}).outLines(),
                 (QStringList{server.url("/h/a.jpg"), server.url("/h/b.png")}));
    }

    // A stored option (the naming pattern, the skip of duplicates) applies only with
    // --use-settings; a --no-... flag switches a stored skip option off again.
    void storedSettingsOnlyWhenAsked_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("origin");  // a.jpg keeps its address as an attribute
        QTest::newRow("without") << QStringList() << QStringList{"a.jpg", "b.png", "x.jpg"} << true;
        QTest::newRow("--use-settings")
            << QStringList{"--use-settings"} << QStringList{"neu-a.jpg", "x.jpg"} << false;
        QTest::newRow("--use-settings --no-skip-duplicates")
            << QStringList{"--use-settings", "--no-skip-duplicates"}
            << QStringList{"neu-a.jpg", "neu-b.png", "x.jpg"} << false;
        QTest::newRow("--use-settings, the flag's pattern")
            << QStringList{"--use-settings", "--name-pattern", "f-{name}.{ext}"}
            << QStringList{"f-a.jpg", "x.jpg"} << false;
        QTest::newRow("--no-xattr")
            << QStringList{"--no-xattr"} << QStringList{"a.jpg", "b.png", "x.jpg"} << false;
    }
    void storedSettingsOnlyWhenAsked() {
        QFETCH(QStringList, flags);
        QFETCH(QStringList, files);
        QFETCH(bool, origin);
        SaveAppSetting(QString::fromLatin1(SettingKey::NamePattern), "neu-{name}.{ext}");
        SaveAppSetting(QString::fromLatin1(SettingKey::SkipDuplicates), 1);
        SaveAppSetting(QString::fromLatin1(SettingKey::OriginAttributes), 0);
        QTemporaryDir dir;
        QVERIFY(writeFileBytes(dir.filePath("x.jpg"), "BBBB"));  // b.png's bytes
        const CliRun r = runCli(QStringList{"grab", at("/h/good.htm"), "-P", dir.path()} + flags);
        SaveAppSetting(QString::fromLatin1(SettingKey::NamePattern), QString());
        SaveAppSetting(QString::fromLatin1(SettingKey::SkipDuplicates), 0);
        SaveAppSetting(QString::fromLatin1(SettingKey::OriginAttributes), 1);
        QCOMPARE(r.rc, 0);
        const QStringList stored = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(stored, files);
        char value[512];
        const ssize_t n = ::getxattr(QFile::encodeName(dir.filePath(stored[0])).constData(),
                                     "user.xdg.origin.url", value, sizeof value);
        if (n < 0 && errno == ENOTSUP) QSKIP("this file system keeps no user attributes");
        QCOMPARE(n > 0 ? QByteArray(value, int(n)) : QByteArray(),
                 origin ? ("http://" + at("/h/a.jpg")).toUtf8() : QByteArray());
    }

    // Which proxy a request takes: its scheme's, none for a host the exemptions name.
    void proxyForAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("noProxy");
        QTest::addColumn<QString>("proxy");  // empty: direct
        const QStringList none;
        QTest::newRow("http") << "http://bilder.example.org/a.jpg" << none << "h:1";
        QTest::newRow("no scheme is http") << "bilder.example.org/a.jpg" << none << "h:1";
        QTest::newRow("https") << "https://bilder.example.org/a.jpg" << none << "s:2";
        QTest::newRow("domain covers its subdomains")
            << "http://bilder.example.org/" << QStringList{"example.org"} << "";
        QTest::newRow("leading dot")
            << "http://bilder.example.org/" << QStringList{".example.org"} << "";
        QTest::newRow("the domain itself")
            << "https://example.org/" << QStringList{" EXAMPLE.org "} << "";
        QTest::newRow("not a suffix of a name")
            << "http://badexample.org/" << QStringList{"example.org"} << "h:1";
        QTest::newRow("star") << "https://x.y/" << QStringList{"*"} << "";
        QTest::newRow("address") << "http://127.0.0.1:8080/"
                                 << QStringList{"localhost", "127.0.0.1"} << "";
        QTest::newRow("IPv6") << "http://[::1]/" << QStringList{"::1"} << "";
    }
    void proxyForAddress() {
        QFETCH(QString, address);
        QFETCH(QStringList, noProxy);
        QFETCH(QString, proxy);
        ConnectionSettings cs;
        cs.useProxy = true;
        cs.proxyName = "h";
        cs.proxyPort = "1";
        cs.separateHttpsProxy = true;
        cs.useHttpsProxy = true;
        cs.httpsProxyName = "s";
        cs.httpsProxyPort = "2";
        cs.noProxy = noProxy;
        const ConnectionSettings used = cs.forAddress(WebAddress(address));
        QCOMPARE(used.useProxy ? used.proxyName + ":" + used.proxyPort : QString(), proxy);
    }
};

QTEST_GUILESS_MAIN(TstCliHabits)
#include "tst_cli_habits.moc"
