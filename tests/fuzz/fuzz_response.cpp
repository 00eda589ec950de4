// Fuzz target: the transfer component's response parser, fed what a hostile server may send.
// The input's first byte picks the limits and how the body is taken; the rest is cut into
// header lines up to the first empty line, and the remainder into body pieces. Whatever comes,
// the held body, the header lines and the values kept stay within their bounds, and only a
// 2xx answer keeps a body.
#include <QByteArrayView>
#include <QDateTime>
#include <cstdint>
#include <cstdlib>

#include "http/httpresponse.h"
#include "http/inet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArrayView all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const int mode = data[0];
    const qint64 maxHeader = 64 + (mode & 0x0F) * 64;
    const qint64 maxHeld = (mode >> 4 & 0x07) * 16;
    const bool useSink = (mode & 0x80) != 0;
    QByteArrayView rest = all.sliced(1);

    HttpResponse r;
    bool going = true;
    while (going && !rest.isEmpty()) {
        const qsizetype end = rest.indexOf('\n');
        const qsizetype len = end < 0 ? rest.size() : end + 1;
        const QByteArrayView line = rest.first(len);
        rest = rest.sliced(len);
        going = r.takeHeaderLine(line, maxHeader);
        if (!going && r.refusal != HttpResponse::Refusal::HeadersTooLarge) std::abort();
        if (line == "\r\n" || line == "\n") break;
    }
    if (going && r.headerBytes > maxHeader) std::abort();
    qint64 sunk = 0;
    const BodySink sink = [&sunk](QByteArrayView piece) {
        sunk += piece.size();
        if (piece.contains('!')) return Result<void>(Failure{QStringLiteral("voll")});
        return Result<void>();
    };
    for (qsizetype at = 0; going && at < rest.size(); at += 7) {
        const QByteArrayView piece = rest.sliced(at, qMin<qsizetype>(7, rest.size() - at));
        going = r.takeBody(piece, useSink ? sink : BodySink(), maxHeld);
    }
    if (r.body.size() > maxHeld) std::abort();
    if (!r.keepBody && (!r.body.isEmpty() || sunk != 0)) std::abort();
    if (useSink && !r.body.isEmpty()) std::abort();
    if (r.reason.size() > 200 || r.contentType.size() > 200 || r.retryAfter.size() > 100)
        std::abort();
    for (const QChar c : r.reason)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) std::abort();
    if (r.refusal == HttpResponse::Refusal::SinkRefused && r.sinkError.isEmpty()) std::abort();
    const qint64 wait = Inet::ParseRetryAfter(r.retryAfter, QDateTime::currentDateTimeUtc());
    if (wait < -1 || wait > qint64(86400) * 1000) std::abort();
    return 0;
}
