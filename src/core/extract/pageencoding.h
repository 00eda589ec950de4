#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// How the bytes of a page are read as text: UTF-8 when the whole page is valid UTF-8, else
// the character set that the response (Content-Type) or the page itself (a "charset" in its
// first 1024 bytes) declares, else Windows-1252. Every choice reads ASCII as ASCII, so the
// markup can be scanned as bytes and only the values that matter are decoded.
class PageEncoding {
public:
    static PageEncoding detect(QByteArrayView page, QByteArrayView contentType = {});

    // The bytes as text in this encoding.
    QString decode(QByteArrayView bytes) const;
    // "UTF-8", "windows-1252" or the declared name.
    QByteArray name() const { return m_name; }

    // True when the bytes are valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
    static bool isValidUtf8(QByteArrayView bytes);
    // The "charset" parameter of a Content-Type value, or of a <meta> in the first 1024 bytes
    // of a page; empty when none is given.
    static QByteArray charsetOfContentType(QByteArrayView contentType);
    static QByteArray charsetOfMeta(QByteArrayView page);

private:
    enum class Kind { Utf8, Windows1252, Other };
    Kind m_kind = Kind::Windows1252;
    QByteArray m_name = "windows-1252";
};

// Windows-1252 bytes as text (the bytes that encoding leaves free stand for themselves).
QString FromWindows1252(QByteArrayView bytes);
