#pragma once

#include <QString>

#include "util/result.h"
#include <QStringView>

// Names that any file system the pictures may land on accepts (ext4, FAT and NTFS sticks).

// The longest name one folder entry may have, in UTF-8 bytes. A name that fits in bytes also
// fits FAT's and NTFS's limit of 255 UTF-16 units.
constexpr int kNameComponentMaxBytes = 255;
// Room kept free for what the picture writer may add to a name: a collision number
// "(2147483647)" and a temporary file's suffix.
constexpr int kNameNumberReserveBytes = 12;
constexpr int kNameTempSuffixReserveBytes = 32;
constexpr int kPictureNameMaxBytes = kNameComponentMaxBytes - kNameNumberReserveBytes -
                                     kNameTempSuffixReserveBytes;

// The text's length in UTF-8 bytes, as the file system counts a name.
int Utf8ByteCount(QStringView text);

// One folder or file name from any text: control characters, the marks that turn the
// direction of text and halves of surrogate pairs are dropped, each of
// / \ : * ? " < > | becomes "_", and leading dots and blanks as well as trailing dots and
// blanks go. Names a Windows file system reserves ("CON", "nul.txt", "COM1", ...) get a "_"
// after their stem. The result may be empty.
QString CleanNameComponent(const QString& text);

// The name cut so that it takes at most maxBytes bytes in UTF-8: the part before the
// extension is shortened at a character boundary (never inside a surrogate pair), the
// extension (the last "." and what follows, when it is short) stays. Blanks and dots left at
// the end of the cut part go as well.
QString FitNameComponent(const QString& name, int maxBytes = kPictureNameMaxBytes);

// The two together: a picture's file name that can be stored and numbered safely. Empty when
// nothing of the text is usable.
QString FittedPictureName(const QString& text);

// Creates the subfolders given by relative (parts separated by "/") inside base, as needed,
// without ever following a link: a part that exists as a link, or as anything but a folder,
// stops the walk. relative must not hold "..", "." or empty parts, nor be absolute. The
// picture writer does the same below a folder it holds open (FolderHandle::subfolder).
// Gives base + relative with the platform's separator at the end, or the German reason.
Result<QString> CreateSubfoldersSafely(const QString& base, const QString& relative);
