// Page text on the user's terminal: krallix-cli links and grab show control characters and
// direction overrides of addresses and page-list lines escaped when their output or error
// output is a terminal (a pseudo-terminal here), each stream checked for itself; into a pipe
// or a file the same lines go byte for byte.
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "support/clirun.h"
#include "support/httptestserver.h"
#include "support/testsupport.h"

namespace {

// What a hostile page puts into an address: retitle the window, ring, clear the screen, and
// turn the rest of the line around.
const QByteArray kRaw =
    "\x1b]0;pwned\x07\x1b[2J\xe2\x80\xae"
    "gpj.exe.jpg";
const QByteArray kEscaped = "%1B]0;pwned%07%1B[2J%E2%80%AEgpj.exe.jpg";

// One output stream of the tool: a pseudo-terminal in raw mode, or a temporary file.
class Stream {
public:
    explicit Stream(bool terminal) {
        if (!terminal) {
            m_file = std::tmpfile();
            return;
        }
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        const int slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios mode{};
        tcgetattr(slave, &mode);
        cfmakeraw(&mode);  // no "\n" to "\r\n": the bytes as the tool wrote them
        tcsetattr(slave, TCSANOW, &mode);
        fcntl(m_master, F_SETFL, O_NONBLOCK);
        m_file = fdopen(slave, "w");
    }
    ~Stream() {
        if (m_file) std::fclose(m_file);
        if (m_master >= 0) close(m_master);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::FILE* file() const { return m_file; }
    bool isTerminal() const { return m_file && isatty(fileno(m_file)); }

    // Everything written so far.
    QByteArray bytes() {
        std::fflush(m_file);
        QByteArray all;
        char buf[4096];
        if (m_master < 0) {
            std::rewind(m_file);
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) all.append(buf, qsizetype(n));
            return all;
        }
        ssize_t n;
        while ((n = read(m_master, buf, sizeof buf)) > 0) all.append(buf, n);
        return all;
    }

private:
    int m_master = -1;
    std::FILE* m_file = nullptr;
};

// Bytes a terminal would act on: C0 controls other than the line break, DEL, C1 controls
// in UTF-8, direction marks, overrides and isolates.
bool holdsTerminalControls(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != '\n') || (u >= 0x7F && u <= 0x9F) || u == 0x200E || u == 0x200F ||
            (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return true;
    }
    return false;
}

}  // namespace

class TstCliTerminal : public QObject {
    Q_OBJECT

    TestEnvironment env;
    HttpTestServer server;
    QTemporaryDir work;

    QString at(const QString& path) const { return server.host() + path; }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        server.route("/t/page.htm",
                     HttpTestServer::ok("<img src=\"ok.jpg\"><img src=\"bad" + kRaw + "\">"));
        server.route("/t/ok.jpg", HttpTestServer::ok("JJJJ"));
        // A page list with a line a page never fetched
        QVERIFY(writeFileBytes(
            work.filePath("seiten.txt"),
            at("/t/page.htm").toUtf8() + "\n" + at("/t/fehlt" + kRaw).toUtf8() + "\n"));
    }

    // Output and error output, each on a terminal or into a file: escaped on the terminal,
    // byte for byte into the file, for the addresses of links, the error lines of grab and
    // its log (-v), and the page-list line grab could not fetch.
    void escapesOnTheTerminalOnly_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("outTerminal");
        QTest::addColumn<bool>("errTerminal");
        for (const char* command : {"links", "grab"}) {
            QTest::addRow("%s, output on the terminal", command) << command << true << false;
            QTest::addRow("%s, errors on the terminal", command) << command << false << true;
            QTest::addRow("%s, both into files", command) << command << false << false;
        }
    }
    void escapesOnTheTerminalOnly() {
        QFETCH(QString, command);
        QFETCH(bool, outTerminal);
        QFETCH(bool, errTerminal);
        Stream out(outTerminal);
        Stream err(errTerminal);
        QVERIFY(out.file() && err.file());
        QCOMPARE(out.isTerminal(), outTerminal);
        QCOMPARE(err.isTerminal(), errTerminal);
        QTemporaryDir into;
        QStringList args{command, "-i", work.filePath("seiten.txt"), "-v"};
        if (command == "grab") args << "--into" << into.path();
        QCOMPARE(RunCli(args, out.file(), err.file()), 3);  // a page and a picture fail

        const QByteArray outBytes = out.bytes();
        // The progress line grab keeps on a terminal is the tool's own: its carriage returns
        // and erase-line sequences are taken out before the page's text is looked at.
        const QByteArray errBytes =
            QString::fromUtf8(err.bytes())
                .remove(QRegularExpression(QStringLiteral(R"(\r(\d+ von \d+ Bildern …)?\x1b\[K)")))
                .toUtf8();
        const QByteArray badPicture = at("/t/bad").toUtf8();
        const QByteArray badPage = at("/t/fehlt").toUtf8();
        // Where each address shows: links lists the pictures; grab names the one that failed on
        // the error output, where the page that failed is said and the log goes too.
        if (command == "links")
            QVERIFY2(outBytes.contains(badPicture + (outTerminal ? kEscaped : kRaw)), outBytes);
        QVERIFY2(errBytes.contains(badPage + (errTerminal ? kEscaped : kRaw)), errBytes);
        QVERIFY2(errBytes.contains(badPicture + (errTerminal ? kEscaped : kRaw)), errBytes);
        // grab's output holds only what it stored, none of the page's controls.
        QCOMPARE(holdsTerminalControls(outBytes), command == "links" && !outTerminal);
        QCOMPARE(holdsTerminalControls(errBytes), !errTerminal);
        if (command == "grab") QVERIFY2(errBytes.contains("Fehler: " + badPicture), errBytes);
    }
};

QTEST_GUILESS_MAIN(TstCliTerminal)
#include "tst_cli_terminal.moc"
