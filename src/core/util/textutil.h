#pragma once

#include <QString>
#include <QStringList>

// Version texts. Flags: low byte 0 gives " (V3.1.1)", 1 gives "3.1.1", others the empty
// text; bit 8 (256) gives the short form "3.1" (or "3.1a" ... for revisions from 100).
QString AppVersionStr(qint32 flags);
QString AppVersionStrFor(int major, int minor, int revision, qint32 flags);

// The running system's version packed as major << 24 | minor << 16 | build (low 16 bits).
qint32 WinVersionNumber();
QString WinVersionStr();
// Packs a version text such as "6.1.0-18-amd64" the same way (missing numbers are 0).
qint32 PackVersion(const QString& version);
QString VersionStrFromNumber(qint32 packed);
// The system's name as the user knows it ("Linux", "Windows", "macOS").
QString SystemName();

// Replaces %1 ... %10 by the arguments (missing ones are empty), then expands escapes.
QString FormatTemplateStr(const QString& tmpl, const QStringList& args = {});
QString FillPlaceholders(const QString& tmpl, const QStringList& args);
// "\t" tab, "\n" carriage return, "\l" line feed, "\h" double quote (any case); any other
// escaped character stands for itself; a backslash at the end is dropped.
QString ExpandEscapes(const QString& text);

// A size for the progress display: "KB" (rounded up) below a megabyte, else "MB" with one
// decimal in German writing ("1,5 MB").
QString ByteSizeText(qint64 bytes);

// A count with its word in the singular or the plural: "1 Bild", "0 Bilder", "2 Bilder".
QString CountText(qint64 n, const QString& one, const QString& many);
// The word alone for a count written as text ("1" takes one; "1,5" or "2" take many).
QString CountWord(const QString& number, const QString& one, const QString& many);
