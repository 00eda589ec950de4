#pragma once

#include <QString>

// Scrambling of the stored login password. It hides the password from a casual look into
// the settings file; it is not a cipher: the random key is part of the scrambled text.
//
// Scrambled text: one group of four upper-case hexadecimal digits per password byte, then
// the key (0 to 65535) as four digits. A group holds a random filler digit, the byte XOR a
// mask derived from the key and the byte's position (two digits), and another filler digit.
//
// Password bytes: a password whose characters all fit into one byte (codes 0 to 255) is
// scrambled one byte per character; a password with a character beyond that, or whose
// one-byte form would read as UTF-8, is scrambled as its UTF-8 bytes. Unscrambling reads
// the bytes as UTF-8 when they are valid UTF-8, else one character per byte. So every
// password comes back unchanged, and a plain ASCII password scrambles one byte per character.

// encode true: the scrambled text of the password, with a fresh random key and fillers.
// encode false: the password of a scrambled text. Never fails: any text decodes to something
// ((length - 1) / 4 bytes); hexadecimal digits may be upper or lower case, and a group that
// is not a hexadecimal number counts as the value of its leading hexadecimal digits.
QString ScramblePassword(const QString& text, bool encode);

// The upper-case hexadecimal digits of the value (a negative one as the eight digits of its
// 32-bit two's complement), with leading "0" up to the width; a longer text is not cut.
QString HexPad(qint32 value, qint32 width);

// The mask for the password byte at position (counting from 1): the key divided by
// 2^(position mod 8), rounded to the nearest whole number (a half to the even one), low 8 bits.
quint8 PositionMask(quint16 key, int position);
