#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

class Session;

// Finds the picture references of a page (src of img tags, href of a tags that ends in
// .gif, .png, .jpg, .jpeg or .jpe), makes each fetchable against the session's PageHost and
// PageFolder, and appends the new ones to the session's download list. The drop target is
// disabled while it runs. yield, when given, runs every 32 pieces of the page (the windows
// let pending events run there); if the session is destroyed meanwhile the scan stops.
// With the session's ThoroughSearch on, the thorough search reads the page instead.
void ExtractPictureLinks(Session& session, QByteArrayView html,
                         const std::function<void()>& yield = {});
