#pragma once

#include <QString>
#include <QStringView>

// Character references in an attribute value, decoded as an HTML parser decodes them:
// - "&#" with decimal or "&#x" with hexadecimal digits, ";" optional; 0, surrogates and
//   values above U+10FFFF give U+FFFD, 0x80 to 0x9F the Windows-1252 characters;
// - "&name;" for every name of the standard's table, and the legacy names that may go
//   without ";" ("&amp", "&copy", ...), the longest name that fits; such a name without ";"
//   stays as written when a letter, a digit or "=" follows it (as in "?a=1&copy=2").
// Anything else stays as written. Linear in the length of the value.
QString DecodeAttributeCharacterReferences(const QString& value);

// The code points of a named reference ("amp;", "AElig"), first and second (0: none);
// false when the table has no such name.
bool LookUpCharacterReference(QStringView name, char32_t& first, char32_t& second);
