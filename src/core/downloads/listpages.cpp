/*
 * Writes and reads the side file that keeps the pages of the download list's entries across a
 * restart. SaveListPages builds the whole file in memory and writes it through QSaveFile, so a
 * failed write leaves the previous file in place. RestoreListPages reads every well-formed line
 * into a hash keyed by entry text and then gives each matching list row its page through
 * UrlListe::restorePageAt. fitsField and oneLine keep the tab-and-line format unambiguous.
 */
#include "downloads/listpages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include "session/urlliste.h"
#include "util/webaddress.h"

namespace {

// The first line marks the file's kind and format; any other first line makes the whole file count
// as foreign.
const QByteArray kHeader = QByteArrayLiteral("krallix-seiten 1");
constexpr qint64 kMaxFileSize = qint64(1) << 30;  // a larger file is no file of ours

// A field may hold neither a tab nor a line end.
bool fitsField(const QString& text) {
    for (const QChar c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return false;
    return true;
}

QString oneLine(const QString& text) {
    QString s = text;
    for (QChar& c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return s;
}

// One line's fields apart from the entry text, which is the hash key.
struct Known {
    quint32 number = 0;
    ReferrerPolicy policy = ReferrerPolicy::Default;
    bool outside = false;
    QString page;
    QString title;
};

}  // namespace

QString ListPagesPath(const QString& listPath) {
    const QFileInfo list(listPath);
    return list.dir().filePath(list.completeBaseName() + QStringLiteral("-SEITEN.TXT"));
}

bool SaveListPages(const QString& listPath, const UrlListe& list) {
    const QString path = ListPagesPath(listPath);
    QByteArray data = kHeader + '\n';
    bool any = false;
    for (int i = 0; i < list.count(); ++i) {
        const WebAddress& page = list.pageAddressAt(i);
        // An entry whose text holds a tab or line end is skipped rather than changed, because its
        // exact text is the key it is found again by; a title is flattened by oneLine instead.
        if (page.isEmpty() || !fitsField(list.at(i))) continue;
        const QString pageText = page.withoutLogin();  // a login never goes to a file
        if (!fitsField(pageText)) continue;
        any = true;
        data += list.at(i).toUtf8() + '\t' + QByteArray::number(list.numberOnPageAt(i)) + '\t' +
                QByteArray::number(int(list.policyAt(i))) + '\t' +
                (list.pageOutsideAt(i) ? '1' : '0') + '\t' + pageText.toUtf8() + '\t' +
                oneLine(list.pageTitleAt(i)).toUtf8() + '\n';
    }
    // With no entry to save, an absent file is already correct and an existing one is removed.
    if (!any) return !QFileInfo::exists(path) || QFile::remove(path);
    QSaveFile file(path);
    // A short write counts as failure; cancelWriting drops the temporary file and the old file
    // stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void RestoreListPages(const QString& listPath, UrlListe& list, int firstRow) {
    if (firstRow >= list.count()) return;
    QFile file(ListPagesPath(listPath));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize) return;
    // readLine with that size reads at most the header plus one byte; with a CR LF ending the LF
    // is left over, and that empty next line is dropped by the field count.
    if (file.readLine(kHeader.size() + 2).trimmed() != kHeader) return;
    QHash<QString, Known> known;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);  // LF or CR LF
        const QList<QByteArray> f = line.split('\t');
        // A damaged line costs only its own entry, not the rest of the file.
        if (f.size() != 6) continue;
        bool numberOk = false, policyOk = false;
        Known k;
        k.number = f[1].toUInt(&numberOk);
        const int policy = f[2].toInt(&policyOk);
        // Only policy numbers from 0 to UnsafeUrl are taken back; anything else drops the line.
        if (!numberOk || !policyOk || policy < 0 || policy > int(ReferrerPolicy::UnsafeUrl))
            continue;
        k.policy = static_cast<ReferrerPolicy>(policy);
        k.outside = f[3] == "1";
        k.page = QString::fromUtf8(f[4]);
        k.title = QString::fromUtf8(f[5]);
        // For two lines with the same entry text, insert keeps the later one.
        known.insert(QString::fromUtf8(f[0]), std::move(k));
    }
    // Rows before firstRow keep whatever page they already have.
    for (int i = firstRow; i < list.count(); ++i) {
        const auto it = known.constFind(list.at(i));
        if (it == known.cend()) continue;
        const WebAddress page(it->page);
        // An address with a login is refused here too, though saving never writes one.
        if (page.isEmpty() || page.hasLogin()) continue;
        list.restorePageAt(i, page, it->title, it->outside, it->number, it->policy);
    }
}
