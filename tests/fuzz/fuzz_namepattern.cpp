// Fuzz target: the naming pattern with any pattern text and any values it is expanded with.
// Input: pattern, page address, picture address, page title, picture name and "NR WIDTH
// HEIGHT DAY" between zero bytes. A pattern expands exactly when CheckNamePattern finds
// nothing wrong with it; what it expands to is a relative path inside the download folder:
// at most eight clean folder names, none empty, "." or "..", and a clean file name, each
// within the file system's limits.
#include <QDate>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "downloads/namepattern.h"
#include "util/safename.h"

namespace {

void mustBeCleanName(const QString& part, int maxBytes) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\')) ||
        Utf8ByteCount(part) > maxBytes || CleanNameComponent(part) != part)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\0');
    const auto text = [&parts](qsizetype i) { return QString::fromUtf8(parts.value(i)); };
    const QString pattern = text(0);
    NamePatternFields fields;
    fields.pageAddress = WebAddress(text(1));
    fields.pictureAddress = WebAddress(text(2));
    fields.pageTitle = text(3);
    fields.name = text(4);
    const QStringList numbers = text(5).split(QLatin1Char(' '));
    fields.number = numbers.value(0).toInt();
    fields.width = numbers.value(1).toInt();
    fields.height = numbers.value(2).toInt();
    fields.date = QDate(2026, 12, 1).addDays(numbers.value(3).toInt() % 100000);

    const Result<NamePatternPath> expanded = ExpandNamePattern(pattern, fields);
    const Result<void> usable = CheckNamePattern(pattern);
    if (expanded.ok() != (!pattern.isEmpty() && usable.ok())) std::abort();
    (void)NamePatternUsesPictureSize(pattern);
    const QString example = NamePatternExample(pattern, fields);
    if (!expanded) {
        if (!pattern.isEmpty() && (expanded.error().isEmpty() ||
                                   expanded.error() != usable.error() || example != usable.error()))
            std::abort();
        return 0;
    }
    const NamePatternPath& r = *expanded;
    if (example != r.relativePath()) std::abort();
    mustBeCleanName(r.name, kPictureNameMaxBytes);
    if (!r.folder.isEmpty()) {
        const QStringList folders = r.folder.split(QLatin1Char('/'));
        if (folders.size() > 8) std::abort();
        for (const QString& folder : folders) mustBeCleanName(folder, kNameComponentMaxBytes);
    }
    return 0;
}
