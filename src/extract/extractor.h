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
void ExtractPictureLinks(Session& session, QByteArrayView html,
                         const std::function<void()>& yield = {});

// The reference found in a tag's text (the tag without "<" and ">"), or an empty view when
// the tag is no img/a tag or lacks the attribute. Exposed for tests.
QByteArrayView PictureReferenceOfTag(QByteArrayView tagText, bool* isTag = nullptr);

// The fetchable address of a reference on a page with the given host and folder.
QString ResolvePictureReference(const QString& ref, const QString& pageHost,
                                const QString& pageFolder);

// Decodes page bytes: ASCII and valid UTF-8 as UTF-8, anything else as Latin-1.
QString DecodePageText(QByteArrayView bytes);
