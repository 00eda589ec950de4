/*
 * Turns the naming pattern into a relative folder path and file name for one picture. parse cuts
 * the pattern at "/" or "\" into parts made of literal and field pieces, and rejects an unusable
 * pattern with a German message. valuesOf computes every field's cleaned text once from
 * NamePatternFields. ExpandNamePattern replaces each field by its value, shrinks each part to its
 * byte limit through shrinkToFit and cleans and fits the joined text. CheckNamePattern and
 * NamePatternExample reuse parse and ExpandNamePattern.
 */
#include "downloads/namepattern.h"

#include <QStringList>
#include <QUrl>
#include <vector>

#include "util/safename.h"
#include "util/webaddress.h"

namespace {

// With eight folder levels a pattern has at most nine parts, the last being the file name.
constexpr int kMostFolderLevels = 8;

const QString kFieldList = QStringLiteral(
    "{host} {titel} {seite} {datum} {nr} {nr:03} {name} {ext} {breite} {hoehe}");

// For a field, text first holds the field's name and, after expansion, its value.
struct Piece {
    QString text;
    bool field = false;
};

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

// The width of "{nr:0N}", or 0 for any other field name.
int numberWidth(const QString& field) {
    // Only one digit of width is accepted: "nr:03" gives 3, while "nr:00" and "nr:010" give 0 and
    // so count as unknown fields.
    if (field.size() != 5 || !field.startsWith(QLatin1String("nr:0"))) return 0;
    const QChar d = field.at(4);
    return d >= QLatin1Char('1') && d <= QLatin1Char('9') ? d.digitValue() : 0;
}

bool isKnownField(const QString& field) {
    static const QStringList known = {"host", "titel", "seite",  "datum", "nr",
                                      "name", "ext",   "breite", "hoehe"};
    return known.contains(field) || numberWidth(field) > 0;
}

// Cuts the longest fields until the pieces fit maxBytes together.
void shrinkToFit(std::vector<Piece>& pieces, int maxBytes) {
    int total = 0;
    for (const Piece& p : pieces) total += Utf8ByteCount(p.text);
    while (total > maxBytes) {
        Piece* longest = nullptr;
        for (Piece& p : pieces)
            if (p.field && (!longest || p.text.size() > longest->text.size())) longest = &p;
        // When no field is left to cut, the literal text alone is too long; the caller's final fit
        // handles that.
        if (!longest || longest->text.isEmpty()) return;  // the final fit cuts the rest
        const int before = Utf8ByteCount(longest->text);
        // keep removes exactly the excess from this field: a total of 300 bytes, a limit of 255
        // and a 100-byte field leave 55 bytes.
        const int keep = qMax(0, before - (total - maxBytes));
        longest->text = FitNameComponent(longest->text, keep);
        // A field that could not be shortened is cleared, so each round removes bytes and the loop
        // ends.
        if (Utf8ByteCount(longest->text) == before) longest->text.clear();
        // The total drops by the bytes actually removed, which can be more than the excess when a
        // cut stops before a whole character.
        total -= before - Utf8ByteCount(longest->text);
    }
}

// The pattern cut into its parts, each part into text and field names.
struct ParsedPattern {
    // One list of pieces for each stretch between separators; the last one is the file name. A
    // non-empty problem marks the pattern as unusable.
    std::vector<std::vector<Piece>> parts;
    bool hasExt = false;
    QString problem;
};

ParsedPattern parse(const QString& pattern) {
    ParsedPattern parsed;
    // Each failure hands back the partly filled result with only the message set; callers look at
    // problem alone.
    auto fail = [&parsed](const QString& text) {
        parsed.problem = text;
        return parsed;
    };
    // A pattern of nothing but separators and blanks is refused, the empty pattern included, which
    // also keeps pattern.front() below from reading an empty text.
    bool onlySeparators = true;
    for (const QChar c : pattern)
        if (!isSeparator(c) && !c.isSpace()) onlySeparators = false;
    if (onlySeparators)
        return fail(
            QStringLiteral("Das Dateinamen-Muster besteht nur aus Trennzeichen und "
                           "ergibt keinen Dateinamen."));
    // A leading separator or a drive such as "C:" would point away from the download folder.
    if (isSeparator(pattern.front()) ||
        (pattern.size() >= 2 && pattern.at(1) == QLatin1Char(':') && pattern.at(0).isLetter()))
        return fail(
            QStringLiteral("Das Dateinamen-Muster darf nicht mit „/“ oder einem "
                           "Laufwerk beginnen: Die Bilder bleiben im Download-Ordner."));
    parsed.parts.emplace_back();
    QString literal;
    auto flush = [&]() {
        if (!literal.isEmpty()) parsed.parts.back().push_back({literal, false});
        literal.clear();
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (isSeparator(c)) {
            flush();
            parsed.parts.emplace_back();
        } else if (c == QLatin1Char('{')) {
            const qsizetype close = pattern.indexOf(QLatin1Char('}'), i + 1);
            const qsizetype nextOpen = pattern.indexOf(QLatin1Char('{'), i + 1);
            // An opening brace met before the next closing one leaves the first unclosed:
            // "{nr{host}" is refused. A "}" without a "{" stays literal text.
            if (close < 0 || (nextOpen >= 0 && nextOpen < close))
                return fail(
                    QStringLiteral("Im Dateinamen-Muster ist eine geschweifte Klammer "
                                   "„{“ nicht geschlossen."));
            // The name between the braces is taken as is, so "{ nr }" is an unknown field.
            const QString field = pattern.mid(i + 1, close - i - 1);
            if (!isKnownField(field))
                return fail(QStringLiteral("Unbekanntes Feld „{%1}“ im Dateinamen-Muster. "
                                           "Möglich sind: %2.")
                                .arg(field, kFieldList));
            flush();
            parsed.parts.back().push_back({field, true});
            if (field == QLatin1String("ext")) parsed.hasExt = true;
            // i jumps to the closing brace and the loop's increment steps past it.
            i = close;
        } else {
            literal += c;
        }
    }
    flush();
    for (size_t k = 0; k < parsed.parts.size(); ++k) {
        const auto& part = parsed.parts[k];
        const bool last = k + 1 == parsed.parts.size();
        QString text;
        // Fields stand in as "{x}", so a part holding a field passes these checks even if its
        // value later comes out empty.
        for (const Piece& p : part) text += p.field ? QStringLiteral("{x}") : p.text;
        if (text.trimmed().isEmpty())
            return fail(last ? QStringLiteral("Das Dateinamen-Muster endet mit „/“: Nach dem "
                                              "letzten „/“ fehlt der Dateiname.")
                             : QStringLiteral("Das Dateinamen-Muster enthält einen leeren "
                                              "Ordnernamen („//“)."));
        if (text.trimmed() == QLatin1String(".") || text.trimmed() == QLatin1String(".."))
            return fail(
                QStringLiteral("„.“ und „..“ sind als Ordner im Dateinamen-Muster "
                               "nicht erlaubt: Die Bilder bleiben im Download-Ordner."));
    }
    // Every part except the last is a folder.
    if (static_cast<int>(parsed.parts.size()) - 1 > kMostFolderLevels)
        return fail(QStringLiteral("Das Dateinamen-Muster hat mehr als %1 Ordnerebenen.")
                        .arg(kMostFolderLevels));
    return parsed;
}

struct FieldValues {
    QString host, title, segment, date, number, name, ext, width, height;
    int rawNumber = 1;
};

FieldValues valuesOf(const NamePatternFields& f) {
    FieldValues v;
    // A page counts only when its address has something besides blanks; otherwise host, title and
    // segment all come from the picture.
    const bool hasPage = !f.pageAddress.text().trimmed().isEmpty();
    v.host = CleanNameComponent(HostOfAddress(hasPage ? f.pageAddress : f.pictureAddress));
    if (hasPage) {
        v.title = CleanNameComponent(f.pageTitle.simplified());
        v.segment = CleanNameComponent(LastPathSegmentOfAddress(f.pageAddress));
    }
    if (v.title.isEmpty()) v.title = v.host;
    if (v.segment.isEmpty()) v.segment = v.host;
    v.date = (f.date.isValid() ? f.date : QDate::currentDate()).toString(Qt::ISODate);
    // A negative number is stored as 0.
    v.rawNumber = qMax(0, f.number);
    v.number = QString::number(v.rawNumber);
    // The last dot splits the name: "a.b.jpg" gives "a.b" and "jpg", and a name without a dot has
    // no extension.
    const qsizetype dot = f.name.lastIndexOf(QLatin1Char('.'));
    v.name = CleanNameComponent(dot < 0 ? f.name : f.name.left(dot));
    v.ext = dot < 0 ? QString() : CleanNameComponent(f.name.mid(dot + 1));
    // A width or height of 0 or less leaves that field empty.
    if (f.width > 0) v.width = QString::number(f.width);
    if (f.height > 0) v.height = QString::number(f.height);
    return v;
}

QString valueOf(const QString& field, const FieldValues& v) {
    if (field == QLatin1String("host")) return v.host;
    if (field == QLatin1String("titel")) return v.title;
    if (field == QLatin1String("seite")) return v.segment;
    if (field == QLatin1String("datum")) return v.date;
    if (field == QLatin1String("nr")) return v.number;
    if (field == QLatin1String("name")) return v.name;
    if (field == QLatin1String("ext")) return v.ext;
    if (field == QLatin1String("breite")) return v.width;
    if (field == QLatin1String("hoehe")) return v.height;
    // Only "nr:0N" reaches this line, since parse admits no other field: place 7 with "nr:03"
    // gives "007", and a longer number such as 1234 is not cut.
    return QStringLiteral("%1").arg(v.rawNumber, numberWidth(field), 10, QLatin1Char('0'));
}

}  // namespace

QString NamePatternPath::relativePath() const {
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

Result<NamePatternPath> ExpandNamePattern(const QString& pattern, const NamePatternFields& fields) {
    NamePatternPath result;
    ParsedPattern parsed = parse(pattern);
    if (!parsed.problem.isEmpty()) return Failure{parsed.problem};
    const FieldValues values = valuesOf(fields);
    // The extension is added as a literal "." and an {ext} field only when the name has one, so no
    // bare dot is left.
    if (!parsed.hasExt && !values.ext.isEmpty()) {
        parsed.parts.back().push_back({QStringLiteral("."), false});
        parsed.parts.back().push_back({QStringLiteral("ext"), true});
    }
    QStringList folders;
    for (size_t k = 0; k < parsed.parts.size(); ++k) {
        const bool last = k + 1 == parsed.parts.size();
        std::vector<Piece> pieces = parsed.parts[k];
        for (Piece& p : pieces)
            if (p.field) p.text = valueOf(p.text, values);
        // The file name and the folders have separate byte limits.
        const int limit = last ? kPictureNameMaxBytes : kNameComponentMaxBytes;
        shrinkToFit(pieces, limit);
        QString text;
        for (const Piece& p : pieces) text += p.text;
        // Literal text is cleaned here for the first time, and the part is cleaned again after the
        // cut.
        text = CleanNameComponent(FitNameComponent(CleanNameComponent(text), limit));
        if (!last) {
            // An empty folder part becomes "_", so the folder depth stays as written.
            folders << (text.isEmpty() ? QStringLiteral("_") : text);
        } else {
            // Nothing but an extension is no name: the picture keeps its own.
            if (text.isEmpty() || text == values.ext) text = FittedPictureName(fields.name);
            // Even the picture's own name can come out empty; "_" then stands in.
            result.name = text.isEmpty() ? QStringLiteral("_") : text;
        }
    }
    // Folders are joined by "/" even when the pattern used "\".
    result.folder = folders.join(QLatin1Char('/'));
    return result;
}

Result<void> CheckNamePattern(const QString& pattern) {
    // The empty pattern is accepted without parsing, because parse would refuse it.
    if (pattern.isEmpty()) return {};
    const QString problem = parse(pattern).problem;
    if (!problem.isEmpty()) return Failure{problem};
    return {};
}

QString NamePatternExample(const QString& pattern, const NamePatternFields& fields) {
    const Result<NamePatternPath> r = ExpandNamePattern(pattern, fields);
    // On failure the options window shows the warning in place of the path.
    return r ? r->relativePath() : r.error();
}

QString HostOfAddress(const WebAddress& address) {
    if (address.text().trimmed().isEmpty()) return {};
    return address.url().host().toLower();
}

QString LastPathSegmentOfAddress(const WebAddress& address) {
    if (address.text().trimmed().isEmpty()) return {};
    // The path is split while still percent-encoded, so an encoded "%2F" stays inside its segment:
    // "/a/b%2Fc/" gives "b/c". Empty segments are skipped, so a trailing "/" does not count.
    const QStringList parts =
        address.url().path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : QUrl::fromPercentEncoding(parts.back().toLatin1());
}

bool NamePatternUsesPictureSize(const QString& pattern) {
    // A plain text search; it does not check that the pattern is otherwise usable.
    return pattern.contains(QLatin1String("{breite}")) ||
           pattern.contains(QLatin1String("{hoehe}"));
}
