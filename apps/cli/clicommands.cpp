#include "clicommands.h"

#include <QFile>

#include "extract/extractor.h"
#include "main/session.h"
#include "transfer/pageaddress.h"

namespace {

void print(std::FILE* f, const QString& s) {
    const QByteArray b = s.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), f);
    std::fputc('\n', f);
}

int usage(std::FILE* err) {
    print(err, QStringLiteral(
                   "Aufruf:\n"
                   "  krallix-cli links SEITEN-URL --html DATEI [-v]\n"
                   "      Liest die Seite aus DATEI (\"-\" für die Standardeingabe) und gibt die\n"
                   "      gefundenen Bildadressen aus, eine je Zeile.\n"
                   "  -v  schreibt die Protokollzeilen auf die Standardfehlerausgabe."));
    return 2;
}

bool readAll(const QString& name, QByteArray& data, std::FILE* err) {
    QFile f;
    const bool ok = name == QLatin1String("-") ? f.open(stdin, QIODevice::ReadOnly)
                                               : (f.setFileName(name), f.open(QIODevice::ReadOnly));
    if (!ok) {
        print(err, QStringLiteral("Die Datei '%1' konnte nicht gelesen werden: %2")
                       .arg(name, f.errorString()));
        return false;
    }
    data = f.readAll();
    return true;
}

int links(const QStringList& args, std::FILE* out, std::FILE* err) {
    QString page, htmlFile;
    bool verbose = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--html") && i + 1 < args.size()) htmlFile = args[++i];
        else if (a == QLatin1String("-v")) verbose = true;
        else if (page.isEmpty() && !a.startsWith(QLatin1String("--"))) page = a;
        else return usage(err);
    }
    if (page.isEmpty() || htmlFile.isEmpty()) return usage(err);

    QByteArray html;
    if (!readAll(htmlFile, html, err)) return 1;

    Session session;
    session.makeCurrent();
    const PageAddress where = PageAddressOf(page);
    session.PageHost = where.host;
    session.PageFolder = where.folder;
    if (verbose) {
        QObject::connect(&session.log, &ActivityLog::lineAdded, [&] {
            print(err, session.log.line(session.log.count() - 1));
        });
    }
    ExtractPictureLinks(session, html);
    for (int i = 0; i < session.urls.count(); ++i) print(out, session.urls.at(i));
    return 0;
}

}  // namespace

int RunCli(const QStringList& args, std::FILE* out, std::FILE* err) {
    if (args.isEmpty()) return usage(err);
    if (args[0] == QLatin1String("links")) return links(args, out, err);
    return usage(err);
}
