#pragma once

#include <QByteArrayView>
#include <QString>

#include "util/webaddress.h"

class Session;

// The text of a page's <title> element: the first one in the page's first 256 KiB, read in
// the page's encoding (PageEncoding), character references decoded, runs of blanks and line
// breaks made one blank, trimmed. At most 1000 characters; empty when the page has no title.
QString PageTitleOfHtml(QByteArrayView page, QByteArrayView contentType = {});

// The session's list takes the entries that follow as found on the page at address, with the
// page's title when a naming pattern may use it (the title is read only then); outside: the
// page came from outside the user's own network.
void SetPageOfAppends(Session& session, const WebAddress& address, QByteArrayView page,
                      QByteArrayView contentType, bool outside = false);
