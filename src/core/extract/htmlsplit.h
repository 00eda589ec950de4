#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Cuts an HTML text at every "<" into pieces; for each piece the tag slot holds "<", the
// piece up to its first ">" and ">" (empty when the piece has no ">"), and the text slot the
// piece between its first and second ">" (the whole piece when it has no ">").
// Mode 0 splits html into tags and texts, mode 1 joins them back into html. Any other mode
// is an internal fault: a message, then the program ends at once.
// yield, when given, runs after pieces 0, 32, 64, ... (the windows let events run there).
void SplitUnsplitHtmlString(QString& html, QStringList& tags, QStringList& texts, qint32 mode,
                            const std::function<void()>& yield = {});
