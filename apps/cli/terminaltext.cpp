/*
 * Escapes the characters a terminal would obey by writing the percent-encoded bytes of their UTF-8
 * form, and tells whether a standard stream is a terminal. TerminalSafeText looks for the first
 * character to escape and returns the text as it is when there is none; otherwise it copies the
 * clean prefix once and escapes from there on.
 */
#include "terminaltext.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

bool needsEscape(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString TerminalSafeText(QStringView text, LineBreaks breaks) {
    const auto escaped = [breaks](QChar c) {
        return needsEscape(c.unicode()) && !(breaks == LineBreaks::Keep && c == u'\n');
    };
    qsizetype first = 0;
    while (first < text.size() && !escaped(text[first])) ++first;
    // No character needs escaping, so the whole text is returned without building a new string.
    if (first == text.size()) return text.toString();
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out = text.first(first).toString();
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!escaped(c)) {
            out += c;
            continue;
        }
        // Every such character is a single UTF-16 unit, never half of a pair.
        for (const char byte : QStringView(&c, 1).toUtf8()) {
            const auto b = static_cast<unsigned char>(byte);
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[b >> 4]);
            out += QLatin1Char(kHex[b & 0xF]);
        }
    }
    return out;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    // The tool writes to its standard output and error only: a console is a terminal.
    const DWORD which = stream == stdout   ? STD_OUTPUT_HANDLE
                        : stream == stderr ? STD_ERROR_HANDLE
                                           : 0;
    DWORD mode = 0;
    // Any other stream gives 0 and is never a terminal; GetConsoleMode fails on a pipe or file
    // handle.
    return which && GetConsoleMode(GetStdHandle(which), &mode);
#else
    return stream && isatty(fileno(stream));
#endif
}
