#pragma once

#include <QByteArrayView>
#include <QString>

// The text of a page's <title> element: the first one in the page's first 256 KiB, read in
// the page's encoding (PageEncoding), character references decoded, runs of blanks and line
// breaks made one blank, trimmed. At most 1000 characters; empty when the page has no title.
QString PageTitleOfHtml(QByteArrayView page, QByteArrayView contentType = {});
