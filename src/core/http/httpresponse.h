#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

#include "util/result.h"

// Takes each piece of a body as it arrives; a failure (its German reason) stops the transfer,
// which then fails with that reason.
using BodySink = std::function<Result<void>(QByteArrayView piece)>;

// One response of a request (redirects and login rounds have several), taken line by line
// and piece by piece as the transfer delivers it: its status line, the headers the component
// uses, the size of all header lines, and its body, held in memory or handed to a sink.
// Bounded whatever the server sends: header lines together at most maxHeaderBytes, a held
// body at most the limit given, the reason and the header values cut short.
struct HttpResponse {
    enum class Refusal { None, HeadersTooLarge, BodyTooLarge, OutOfMemory, SinkRefused };

    // A held body is allocated at most this much ahead of what has arrived, whatever length
    // the server announces.
    static constexpr qsizetype kMaxReserve = 1024 * 1024;

    long status = 0;
    QString reason;  // of the status line, control characters as blanks, at most 200
    qint64 contentLength = -1;
    QByteArray contentType;  // at most 200 bytes
    qint64 headerBytes = 0;
    bool headersDone = false;
    bool keepBody = false;  // a 2xx answer: its body is the one asked for
    QByteArray body;        // the held body
    qsizetype readPos = 0;
    qint64 bodyBytes = 0;  // arrived so far, held or handed on
    Refusal refusal = Refusal::None;
    QString sinkError;
    QByteArray retryAfter;  // the Retry-After header's value, as sent (at most 100 bytes)
    // Sent with a Content-Encoding other than identity: the body arrives decoded, and its
    // length is not the announced one.
    bool encoded = false;
    qint64 rangeTotal = -1;  // the file's whole size a Content-Range header names, -1: none

    void clear() { *this = HttpResponse(); }

    // Takes one header line as received, line end included. A status line ("HTTP/...")
    // starts a new response (also after a proxy's CONNECT answer or a login round). False
    // when the header lines grow beyond maxHeaderBytes.
    bool takeHeaderLine(QByteArrayView line, qint64 maxHeaderBytes);
    // Takes one piece of the body: handed to sink when there is one, held otherwise (at most
    // maxHeld bytes; an encoded body handed on is bounded by maxHeld decoded bytes too). Bodies of
    // other than 2xx answers are dropped. False to stop the transfer (refusal says why).
    bool takeBody(QByteArrayView piece, const BodySink& sink, qint64 maxHeld);

private:
    void parseStatusLine(QByteArrayView line);
};
