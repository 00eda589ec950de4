/*
 * Collects several page addresses at once. SplitPageAddresses works on a dropped or pasted text:
 * it unifies line ends, keeps only lines that look like addresses and drops repeats.
 * ReadPageAddressFile opens a file or standard input for the command-line tool and hands it to
 * ReadPageAddresses. That decodes each line on its own, skips blank and comment lines and stops
 * with an error on an overlong line or too many addresses.
 */
#include "downloads/pagelist.h"

#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>

#include "util/syserror.h"

namespace {

// One line of an address file longer than this is no address.
constexpr qint64 kLongestLine = 64 * 1024;

bool looksLikeAddress(const QString& line) {
    for (const QChar c : line)
        if (c.isSpace()) return false;
    return line.contains(QLatin1String("://")) || line.contains(QLatin1Char('.'));
}

QStringList linesOf(const QString& text) {
    QString unified = text;
    // CR LF is replaced before a lone CR, so "a", CR LF, "b" gives two lines, not three with an
    // empty one between.
    unified.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return unified.split(QLatin1Char('\n'));
}

QString decodeLine(const QByteArray& bytes) {
    // A fresh stateless decoder for each line lets one line fall back to Latin-1 without affecting
    // the others.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

}  // namespace

QStringList SplitPageAddresses(const QString& text) {
    QStringList addresses;
    QSet<QString> seen;
    for (const QString& raw : linesOf(text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || !looksLikeAddress(line))
            continue;
        // Repeats are compared after trimming; the first one keeps its place.
        if (seen.contains(line)) continue;
        seen.insert(line);
        addresses << line;
    }
    // With fewer than two addresses the original text comes back untrimmed as the only entry.
    if (addresses.size() < 2) return {text};
    return addresses;
}

Result<QStringList> ReadPageAddresses(QIODevice& device) {
    QStringList addresses;
    // One buffer for every line; readLine fills at most one byte less than its size.
    QByteArray buffer(kLongestLine + 2, Qt::Uninitialized);
    while (true) {
        // A result of 0 or less ends reading, and the addresses gathered so far are returned.
        const qint64 got = device.readLine(buffer.data(), buffer.size());
        if (got <= 0) break;
        // The line points into the shared buffer without a copy and is decoded before the next
        // readLine overwrites it.
        const QByteArray line = QByteArray::fromRawData(buffer.constData(), got);
        // got counts the line end too: 65,535 characters and an LF (65,536 bytes) pass, and one
        // byte more is refused.
        if (got > kLongestLine)
            return Failure{QStringLiteral("Eine Zeile der Adressliste ist zu lang.")};
        const QString address = decodeLine(line).trimmed();
        if (address.isEmpty() || address.startsWith(QLatin1Char('#'))) continue;
        // The check comes before the append, so exactly kMostListedPages addresses are accepted.
        if (addresses.size() >= kMostListedPages)
            return Failure{
                QStringLiteral("Die Adressliste hat mehr als %1 Adressen.").arg(kMostListedPages)};
        addresses << address;
    }
    return addresses;
}

Result<QStringList> ReadPageAddressFile(const QString& path) {
    QFile file;
    // "-" opens standard input; any other path sets the name and then opens that file.
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        // errno is read at once, before later calls can change it.
        const int err = errno;
        return Failure{QStringLiteral("Die Adressliste „%1“ kann nicht gelesen werden: %2")
                           .arg(path, GermanSystemError(err))};
    }
    return ReadPageAddresses(file);
}
