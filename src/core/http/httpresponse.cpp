/*
 * Reads one response as libcurl hands it over. takeHeaderLine reads the status line and the few
 * headers the component uses, and adds up their size. takeBody counts the body and either passes
 * each piece to a sink or holds it within a byte limit. Every refusal is recorded in refusal and
 * signalled by returning false, which the caller turns into a stopped transfer.
 */
#include "http/httpresponse.h"

#include <new>

bool HttpResponse::takeHeaderLine(QByteArrayView line, qint64 maxHeaderBytes) {
    // A new status line resets every field except bodyBytes, so the byte count carries over into
    // the next response.
    if (line.startsWith("HTTP/")) {
        const qint64 seenBefore = bodyBytes;
        clear();
        bodyBytes = seenBefore;
        parseStatusLine(line);
    }
    // Counted per response, because the reset above sets headerBytes back to zero. The status line
    // and the blank line that ends the headers count too.
    headerBytes += line.size();
    if (headerBytes > maxHeaderBytes) {
        refusal = Refusal::HeadersTooLarge;
        return false;
    }
    if (line == "\r\n" || line == "\n") {
        headersDone = true;
    } else if (line.size() > 15 && qstrnicmp(line.data(), "content-length:", 15) == 0) {
        bool ok = false;
        const qint64 v = line.sliced(15).trimmed().toLongLong(&ok);
        // An unreadable or negative length becomes -1, the same as having no header. For example,
        // "Content-Length: abc" and "Content-Length: -5" both give -1.
        contentLength = ok && v >= 0 ? v : -1;
    } else if (line.size() > 13 && qstrnicmp(line.data(), "content-type:", 13) == 0) {
        contentType = line.sliced(13).trimmed().toByteArray().left(200);
    } else if (line.size() > 12 && qstrnicmp(line.data(), "retry-after:", 12) == 0) {
        retryAfter = line.sliced(12).trimmed().toByteArray().left(100);
    } else if (line.size() > 17 && qstrnicmp(line.data(), "content-encoding:", 17) == 0) {
        const QByteArrayView v = line.sliced(17).trimmed();
        // Any value other than empty or identity, such as gzip, marks the body as decoded.
        encoded = !v.isEmpty() && v.compare("identity", Qt::CaseInsensitive) != 0;
    } else if (line.size() > 14 && qstrnicmp(line.data(), "content-range:", 14) == 0) {
        // "bytes first-last/total"; "*" for an unknown total.
        const QByteArrayView v = line.sliced(14).trimmed();
        const qsizetype slash = v.lastIndexOf('/');
        bool ok = false;
        const qint64 total = slash < 0 ? -1 : v.sliced(slash + 1).toLongLong(&ok);
        rangeTotal = ok && total >= 0 ? total : -1;
    }
    return true;
}

bool HttpResponse::takeBody(QByteArrayView piece, const BodySink& sink, qint64 maxHeld) {
    if (!keepBody) return true;  // redirect and error bodies are never used
    bodyBytes += piece.size();
    // A sink takes each piece, unless the body is encoded and has grown past maxHeld. In that case
    // the check below refuses it. For example, with a 10 MB limit, an encoded body refuses the
    // piece that brings it to 10.5 MB.
    if (sink && !(encoded && bodyBytes > maxHeld)) {
        const Result<void> taken = sink(piece);
        if (taken) return true;
        sinkError = taken.error();
        refusal = Refusal::SinkRefused;
        return false;
    }
    // A plain body is refused on its first piece when its announced length already exceeds
    // maxHeld, before anything is stored.
    if (bodyBytes > maxHeld || (!encoded && contentLength > maxHeld)) {
        refusal = Refusal::BodyTooLarge;
        body = QByteArray();
        return false;
    }
    try {
        // Reserves memory only once, for the first piece, and never more than kMaxReserve. A body
        // announced as 50 MB reserves 1 MB and then grows by append.
        if (body.capacity() == 0 && contentLength > 0)
            body.reserve(static_cast<qsizetype>(qMin<qint64>(contentLength, kMaxReserve)));
        body.append(piece);
    } catch (const std::bad_alloc&) {
        refusal = Refusal::OutOfMemory;
        body = QByteArray();
        return false;
    }
    return true;
}

// The number between the first and second blank becomes the status, and the rest becomes the
// reason. "HTTP/1.1 404 Not Found" gives status 404 and reason "Not Found". A line with no blank
// leaves status 0.
void HttpResponse::parseStatusLine(QByteArrayView line) {
    const qsizetype sp = line.indexOf(' ');
    if (sp > 0) {
        const QByteArrayView rest = line.sliced(sp + 1).trimmed();
        const qsizetype sp2 = rest.indexOf(' ');
        status = (sp2 < 0 ? rest : rest.first(sp2)).toLong();
        if (sp2 >= 0) {
            QString r = QString::fromLatin1(rest.sliced(sp2 + 1).trimmed()).left(200);
            for (QChar& c : r)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
            reason = r;
        }
    }
    // Any status outside 2xx, including 0 from an unreadable line, makes takeBody drop the body
    // pieces.
    keepBody = status >= 200 && status < 300;
}
