/*
 * Splits HTML text at each '<' into two parallel lists, tags[i] and the text that follows it, and
 * joins such lists back into one string; SplitUnsplitHtmlString picks the direction by mode. Both
 * directions call yield, when given, at pieces 0, 32, 64 and so on.
 */
#include "extract/htmlsplit.h"

#include "session/userinterface.h"

namespace {

void splitHtml(const QString& html, QStringList& tags, QStringList& texts,
               const std::function<void()>& yield) {
    tags.clear();
    texts.clear();
    if (html.isEmpty()) return;
    // For "a<b>c" the pieces are "a" and "b>c": a piece without '>' is text with an empty tag, so
    // tags become "", "<b>" and texts "a", "c".
    const QStringList pieces = html.split(QLatin1Char('<'));
    tags.resize(pieces.size());
    texts.resize(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        const qsizetype gt = piece.indexOf(QLatin1Char('>'));
        if (gt < 0) {
            texts[i] = piece;
        } else {
            tags[i] = QLatin1Char('<') + piece.left(gt) + QLatin1Char('>');
            // The text stops at a second '>' in the piece, if there is one.
            const qsizetype gt2 = piece.indexOf(QLatin1Char('>'), gt + 1);
            texts[i] = piece.mid(gt + 1, gt2 < 0 ? -1 : gt2 - gt - 1);
        }
        if (i % 32 == 0 && yield) yield();
    }
}

void joinHtml(QString& html, const QStringList& tags, const QStringList& texts,
              const std::function<void()>& yield) {
    html.clear();
    for (qsizetype i = 0; i < tags.size(); ++i) {
        html += tags[i];
        // value() gives an empty string where texts is shorter than tags.
        html += texts.value(i);
        if (i % 32 == 0 && yield) yield();
    }
}

}  // namespace

void SplitUnsplitHtmlString(QString& html, QStringList& tags, QStringList& texts, SplitMode mode,
                            const std::function<void()>& yield) {
    switch (mode) {
        case SplitMode::Split: splitHtml(html, tags, texts, yield); return;
        case SplitMode::Join: joinHtml(html, tags, texts, yield); return;
    }
    // Reached only for a mode value outside the enum; the session then ends with code 1.
    ui().message(QStringLiteral("SplitUnsplitHtmlString: Unknown Mode ") +
                     QString::number(static_cast<qint32>(mode)),
                 UserInterface::Icon::None);
    ui().terminate(1);
}
