#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

// A page or picture address as the program takes it in (a drop, the clipboard, an entry of
// the download list, the page a picture was found on), parsed once: the text as given, a
// login written into it, and the request it stands for (scheme, host, port, path, query).
// The texts the program shows or stores are made from it: the text itself, the text with the
// password hidden, the text without its login.
//
// A login is written either as a prefix, "name:password@address" (nothing that ends a host
// and no "://" before the "@", a ":" among them), or inside, "scheme://name:password@host/..."
// (the last "@" of the host part); name and password are percent-decoded. An address that
// names no scheme is an http address.
class WebAddress {
public:
    WebAddress() = default;
    explicit WebAddress(const QString& text);

    // For tests: called with the text of every address parsed from now on (none: nothing is
    // called), to count how often the same text is read.
    using ParseHook = void (*)(const QString& text);
    static void setParseHook(ParseHook hook);

    bool isEmpty() const { return m_text.isEmpty(); }
    // As given.
    const QString& text() const { return m_text; }
    // The text without the login written into it.
    QString withoutLogin() const;
    // The text with the password of its login hidden: "name:***@..." (unchanged without one).
    // The one form in which an address is shown or logged.
    QString masked() const;

    // The login for its requests: the one written into it (or given by withLogin).
    bool hasLogin() const { return m_hasLogin; }
    const QString& loginName() const { return m_name; }
    const QString& loginPassword() const { return m_password; }
    // The same address with this login for its requests; its text stays as it was.
    WebAddress withLogin(const QString& name, const QString& password) const;

    // The request: with its scheme ("http" added when the text names none), without login;
    // invalid when the text cannot be read as an address.
    const QUrl& url() const { return m_url; }
    // Lower case; "http" when the text names none.
    QString scheme() const { return m_url.scheme().toLower(); }
    QString host() const { return m_url.host(); }
    // The port named, or that of the scheme (443 for https, otherwise 80).
    int port() const;
    QString path() const { return m_url.path(); }
    QString query() const { return m_url.query(); }
    // An http or https address with a host.
    bool isFetchable() const;
    // "scheme://host:port" in lower case, for telling whether two addresses share a login;
    // empty without a host.
    QString origin() const { return originOf(m_url); }
    static QString originOf(const QUrl& url);

private:
    QString m_text;
    qsizetype m_loginBegin = -1;  // [begin, at) is "name:password" in the text
    qsizetype m_loginAt = -1;     // the "@" after it
    bool m_hasLogin = false;
    QString m_name;
    QString m_password;
    QUrl m_url;
};

// How much of a page's address goes with the requests for its pictures, as a page or one of
// its elements asks for it (<meta name="referrer">, referrerpolicy="..."). Default is what
// browsers do when nothing is asked for: strict-origin-when-cross-origin.
enum class ReferrerPolicy : quint8 {
    Default,
    NoReferrer,
    NoReferrerWhenDowngrade,
    SameOrigin,
    Origin,
    StrictOrigin,
    OriginWhenCrossOrigin,
    StrictOriginWhenCrossOrigin,
    UnsafeUrl,
};
// The policy a word names (any case, white space around it ignored); fallback for an unknown
// word or an empty one. A comma-separated list counts by its last known word.
ReferrerPolicy ParseReferrerPolicy(QStringView words, ReferrerPolicy fallback);
// A <meta> element's name and content as both picture searches read them: for the name
// "referrer" (any case, white space around it ignored) the page's policy becomes what content
// asks for (it stays for no known word) and the answer is true; false for any other name.
bool ReadMetaReferrer(QStringView name, QStringView content, ReferrerPolicy& pagePolicy);
