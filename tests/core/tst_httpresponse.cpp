// The response parser of the transfer component, fed bytes as libcurl hands them over: header
// lines one by one, then the body in pieces. No server.
#include <QtTest>

#include "http/httpresponse.h"

namespace {

// Turns each refusal into the short word the expected summaries use. The return after the switch
// runs only for a value that no case names, so the function returns a string for any input.
const char* refusalName(HttpResponse::Refusal r) {
    switch (r) {
        case HttpResponse::Refusal::None: return "none";
        case HttpResponse::Refusal::HeadersTooLarge: return "headers";
        case HttpResponse::Refusal::BodyTooLarge: return "body";
        case HttpResponse::Refusal::OutOfMemory: return "memory";
        case HttpResponse::Refusal::SinkRefused: return "sink";
    }
    return "?";
}

// What the component reads from a response, as one line.
QString summary(const HttpResponse& r, int acceptedLines, int acceptedPieces,
                const QByteArray& sunk) {
    // Builds the one line that every row is checked against. The body printed is the held body
    // followed by what the sink received, so a row reads the same whether its bytes were held or
    // handed on. The sink's error text is added in brackets only when it is set. The total is
    // added only when rangeTotal is not negative, which is why rows without a usable Content-Range
    // total end right after the refusal word.
    return QStringLiteral(
               "%1 [%2] len=%3 type=%4 retry=%5 end=%6 lines=%7 pieces=%8 body=%9 "
               "bytes=%10 refused=%11%12")
               .arg(r.status)
               .arg(r.reason)
               .arg(r.contentLength)
               .arg(QString::fromLatin1(r.contentType))
               .arg(QString::fromLatin1(r.retryAfter))
               .arg(r.headersDone ? 1 : 0)
               .arg(acceptedLines)
               .arg(acceptedPieces)
               .arg(QString::fromLatin1(r.body + sunk))
               .arg(r.bodyBytes)
               .arg(QLatin1String(refusalName(r.refusal)))
               .arg(r.sinkError.isEmpty() ? QString() : QStringLiteral(" (") + r.sinkError + ')') +
           (r.rangeTotal >= 0 ? QStringLiteral(" total=%1").arg(r.rangeTotal) : QString());
}

}  // namespace

class TstHttpResponse : public QObject {
    Q_OBJECT
private slots:
    // Every expected line follows from the limits response() passes: 2000 header bytes and 15 held
    // body bytes. Example, "held body beyond the limit": the first 10-byte piece is held. The
    // second would make 20 > 15, so it is refused: bytes counts 20, pieces stays 1 and the held
    // body is emptied. With "take" the held limit does not apply, so 40 bytes pass in "no sink
    // limit".
    void response_data() {
        QTest::addColumn<QByteArray>("headers");  // lines, "\n" or "\r\n" ended
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QString>("sink");  // "": held; "take": a sink; "refuse": a full disk
        QTest::addColumn<QString>("expected");
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        const QByteArrayList two = {"hallo ", "welt"};
        QTest::newRow("200, held") << ok + "Content-Length: 10\r\n\r\n"
                                   << two << ""
                                   << "200 [OK] len=10 type= retry= end=1 lines=3 pieces=2 "
                                      "body=hallo welt bytes=10 refused=none";
        QTest::newRow("given to a sink") << ok + "\r\n"
                                         << two << "take"
                                         << "200 [OK] len=-1 type= retry= end=1 lines=2 pieces=2 "
                                            "body=hallo welt bytes=10 refused=none";
        // The sink's failure refuses the very first piece. Bytes still counts its 6, pieces stays
        // 0, and the sink's text is carried into the summary.
        QTest::newRow("sink refuses") << ok + "\r\n"
                                      << two << "refuse"
                                      << "200 [OK] len=-1 type= retry= end=1 lines=2 pieces=0 "
                                         "body= bytes=6 refused=sink (Kein Platz)";
        // A 404 body is read without being kept: both pieces are accepted, yet bytes stays 0 and
        // no body shows.
        QTest::newRow("error body dropped")
            << QByteArray("HTTP/1.1 404 Not Found\n\n") << two << ""
            << "404 [Not Found] len=-1 type= retry= end=1 lines=2 pieces=2 body= bytes=0 "
               "refused=none";
        QTest::newRow("redirect body dropped")
            << QByteArray("HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n") << two << "take"
            << "302 [Found] len=-1 type= retry= end=1 lines=3 pieces=2 body= bytes=0 refused=none";
        QTest::newRow("no reason, HTTP/2")
            << QByteArray("HTTP/2 204\r\n\r\n") << QByteArrayList{} << ""
            << "204 [] len=-1 type= retry= end=1 lines=2 "
               "pieces=0 body= bytes=0 refused=none";
        // Control characters in the reason become spaces, and the reason is cut to 200 characters:
        // the four of "a b " plus 196 x. No blank line follows, so end stays 0.
        QTest::newRow("reason: control characters, cut at 200")
            << "HTTP/1.1 500 a\tb\x01" + QByteArray(300, 'x') + "\r\n"
            << QByteArrayList{} << ""
            << "500 [a b " + QString(196, 'x') +
                   "] len=-1 type= retry= end=0 lines=1 pieces=0 "
                   "body= bytes=0 refused=none";
        QTest::newRow("header names in any case, values trimmed")
            << ok + "CONTENT-TYPE:  image/png ; q=1 \r\ncontent-length:3\r\nRetry-After: 12\r\n"
            << QByteArrayList{"png"} << ""
            << "200 [OK] len=3 type=image/png ; q=1 retry=12 end=0 lines=4 pieces=1 body=png "
               "bytes=3 refused=none";
        QTest::newRow("range honoured: the whole size")
            << QByteArray(
                   "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-2/5000\r\n"
                   "Content-Length: 3\r\n\r\n")
            << QByteArrayList{"png"} << ""
            << "206 [Partial Content] len=3 type= retry= end=1 lines=4 pieces=1 body=png bytes=3 "
               "refused=none total=5000";
        // The row expects only the last Content-Range line to count. Its "7" gives no total, so
        // the usable 12 of the first line does not show either.
        QTest::newRow("range: the last counts, unknown or unusable totals")
            << ok + "Content-Range: bytes 0-2/12\r\nContent-Range: bytes 0-2/*\r\n"
                    "Content-Range: bytes 0-2/-4\r\nContent-Range: 7\r\n"
            << QByteArrayList{} << ""
            << "200 [OK] len=-1 type= retry= end=0 lines=5 pieces=0 body= bytes=0 refused=none";
        QTest::newRow("unusable lengths") << ok + "Content-Length: -5\r\nContent-Length: zehn\r\n"
                                          << QByteArrayList{} << ""
                                          << "200 [OK] len=-1 type= retry= end=0 lines=3 pieces=0 "
                                             "body= bytes=0 refused=none";
        QTest::newRow("long values cut")
            << ok + "Content-Type: " + QByteArray(500, 't') +
                   "\r\nRetry-After: " + QByteArray(500, '9') + "\r\n"
            << QByteArrayList{} << ""
            << "200 [OK] len=-1 type=" + QString(200, 't') + " retry=" + QString(100, '9') +
                   " end=0 lines=3 pieces=0 body= bytes=0 refused=none";
        // A proxy's CONNECT answer (or a login round) comes first: the last response counts.
        QTest::newRow("second status line starts afresh")
            << QByteArray(
                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Content-Type: text/html\r\n\r\n"
                   "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 200 OK\r\n"
                   "Content-Type: image/gif\r\n\r\n")
            << QByteArrayList{"gif"} << ""
            << "200 [OK] len=-1 type=image/gif retry= end=1 lines=8 pieces=1 body=gif bytes=3 "
               "refused=none";
        // The status line (17 bytes) and the X-A line (1107 bytes) fit within 2000. Adding X-B's
        // 1107 makes 2231, so the third line is refused and lines counts 2.
        QTest::newRow("headers too large")
            << ok + "X-A: " + QByteArray(1100, 'a') + "\r\nX-B: " + QByteArray(1100, 'b') + "\r\n"
            << QByteArrayList{} << ""
            << "200 [OK] len=-1 type= retry= end=0 lines=2 pieces=0 body= bytes=0 refused=headers";
        QTest::newRow("held body beyond the limit")
            << ok + "\r\n"
            << QByteArrayList{"0123456789", "0123456789", "x"} << ""
            << "200 [OK] len=-1 type= retry= end=1 lines=2 pieces=1 body= bytes=20 refused=body";
        // Content-Length 100 already exceeds the 15-byte held limit, so the first piece is refused
        // at once: bytes counts its 1 byte and pieces stays 0.
        QTest::newRow("announced length beyond the limit")
            << ok + "Content-Length: 100\r\n\r\n"
            << QByteArrayList{"0"} << ""
            << "200 [OK] len=100 type= retry= end=1 lines=3 pieces=0 body= bytes=1 refused=body";
        QTest::newRow("no sink limit")
            << ok + "Content-Length: 100\r\n\r\n"
            << QByteArrayList{QByteArray(40, 'z')} << "take"
            << "200 [OK] len=100 type= retry= end=1 lines=3 pieces=1 body=" + QString(40, 'z') +
                   " bytes=40 refused=none";
        // Without a status line the status stays 0, while the Content-Type line is still read. End
        // stays 0 because no blank line came.
        QTest::newRow("not a status line")
            << QByteArray("Content-Type: image/png\r\n") << QByteArrayList{"x"} << ""
            << "0 [] len=-1 type=image/png retry= end=0 lines=1 "
               "pieces=1 body= bytes=0 refused=none";
        QTest::newRow("status without a number")
            << QByteArray("HTTP/1.1 zwei OK\r\n") << QByteArrayList{"x"} << ""
            << "0 [OK] len=-1 type= retry= end=0 lines=1 "
               "pieces=1 body= bytes=0 refused=none";
    }
    // Feeds the headers one line at a time. Each slice keeps its '\n', and a last line without one
    // is passed as it stands. Feeding stops at the first line takeHeaderLine refuses, and lines
    // counts only accepted ones. Body pieces are given only when the headers were not refused, and
    // taken stops at the first refused piece.
    void response() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArrayList, pieces);
        QFETCH(QString, sink);
        QFETCH(QString, expected);
        constexpr qint64 kMaxHeader = 2000;  // small limits show where they bite
        constexpr qint64 kMaxHeld = 15;
        HttpResponse r;
        int lines = 0;
        for (qsizetype at = 0; at < headers.size();) {
            const qsizetype end = headers.indexOf('\n', at);
            const qsizetype next = end < 0 ? headers.size() : end + 1;
            if (!r.takeHeaderLine(QByteArrayView(headers).sliced(at, next - at), kMaxHeader)) break;
            ++lines;
            at = next;
        }
        QByteArray sunk;
        // Left empty for the "" rows, in which the response holds the body itself, bounded by
        // kMaxHeld.
        BodySink bodySink;
        if (sink == QLatin1String("take"))
            bodySink = [&](QByteArrayView piece) {
                sunk += piece.toByteArray();
                return Result<void>();
            };
        if (sink == QLatin1String("refuse"))
            bodySink = [](QByteArrayView) {
                return Result<void>(Failure{QStringLiteral("Kein Platz")});
            };
        int taken = 0;
        if (r.refusal == HttpResponse::Refusal::None) {
            for (const QByteArray& p : pieces) {
                if (!r.takeBody(p, bodySink, kMaxHeld)) break;
                ++taken;
            }
        }
        QCOMPARE(summary(r, lines, taken, sunk), expected);
    }
};

QTEST_GUILESS_MAIN(TstHttpResponse)
#include "tst_httpresponse.moc"
