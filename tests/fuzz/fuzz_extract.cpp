// Fuzz target: the tag walk, the picture link extractor and the reader of a page's hints on
// any page text. The walk must find exactly the tag slots of the plain split, the extractor
// must end without a fault, and the hints must count no more small pictures than pictures.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "extract/extractor.h"
#include "extract/htmlsplit.h"
#include "extract/pagehints.h"
#include "extract/tagwalk.h"
#include "session/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView html(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QString text = QString::fromLatin1(html);
    QStringList tags, texts;
    SplitUnsplitHtmlString(text, tags, texts, SplitMode::Split);
    qsizetype found = 0;
    const qsizetype pieces = ForEachHtmlTag(
        html,
        [&](qsizetype i, QByteArrayView inner) {
            ++found;
            const QString expected = QLatin1Char('<') + QString::fromLatin1(inner) +
                                     QLatin1Char('>');
            if (i >= tags.size() || tags[i] != expected) std::abort();
        },
        [](qsizetype) { return true; });
    qsizetype withTag = 0;
    for (const QString& t : tags)
        if (!t.isEmpty()) ++withTag;
    if (pieces != tags.size() || found != withTag) std::abort();

    Session session;
    PageContext page;
    page.baseHost = QStringLiteral("example.org:8080");
    page.baseFolder = QStringLiteral("/a/b/");
    ExtractPictureLinks(session, page, html);
    for (int i = 0; i < session.urls().count(); ++i)
        if (session.urls().at(i).isEmpty()) std::abort();

    const PageHintFacts facts = ReadPageHintFacts(html, 100, 100);
    if (facts.smallReferences < 0 || facts.smallReferences > facts.references || facts.scripts < 0)
        std::abort();
    PageHintContext context;
    context.skipSmall = true;
    (void)PageHint(facts, context);
    return 0;
}
