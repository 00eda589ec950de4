#include "util/webaddress.h"

#include <QByteArray>
#include <QStringView>
#include <atomic>

namespace {

// The end of the host part that starts at start: the first "/", "?" or "#", or the end.
qsizetype authorityEnd(const QString& a, qsizetype start) {
    qsizetype end = start;
    while (end < a.size() && a[end] != QLatin1Char('/') && a[end] != QLatin1Char('?') &&
           a[end] != QLatin1Char('#'))
        ++end;
    return end;
}

// Where the login lies in the address: [begin, at) is "name:password", at the "@"; the
// login is a prefix when begin is 0. False when the address carries none.
bool findLogin(const QString& a, qsizetype& begin, qsizetype& at) {
    const qsizetype firstAt = a.indexOf(QLatin1Char('@'));
    if (firstAt < 0) return false;
    const qsizetype sep = a.indexOf(QLatin1String("://"));
    // "name:password@address": nothing that ends a host before the "@", and a ":".
    if (authorityEnd(a, 0) > firstAt) {
        const qsizetype colon = a.indexOf(QLatin1Char(':'));
        if (colon >= 0 && colon < firstAt && !(sep >= 0 && sep < firstAt)) {
            begin = 0;
            at = firstAt;
            return true;
        }
    }
    // "scheme://name:password@host/...": the last "@" of the host part.
    if (sep <= 0) return false;
    const qsizetype start = sep + 3;
    const qsizetype end = authorityEnd(a, start);
    const qsizetype last = a.lastIndexOf(QLatin1Char('@'), end - 1);
    if (last < start) return false;
    begin = start;
    at = last;
    return true;
}

// True when the address begins with a scheme and "://".
bool hasScheme(QStringView a) {
    const qsizetype sep = a.indexOf(QLatin1String("://"));
    if (sep <= 0) return false;
    for (qsizetype i = 0; i < sep; ++i) {
        const QChar c = a[i];
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (i > 0 &&
                         ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')));
        if (!ok) return false;
    }
    return true;
}

QString decoded(QStringView part) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part.toUtf8()));
}

std::atomic<WebAddress::ParseHook> parseHook{nullptr};

}  // namespace

void WebAddress::setParseHook(ParseHook hook) { parseHook.store(hook); }

WebAddress::WebAddress(const QString& text) : m_text(text) {
    if (const ParseHook hook = parseHook.load(std::memory_order_relaxed)) hook(m_text);
    qsizetype begin = 0, at = 0;
    if (findLogin(m_text, begin, at)) {
        m_loginBegin = begin;
        m_loginAt = at;
        m_hasLogin = true;
        const QStringView info = QStringView(m_text).mid(begin, at - begin);
        const qsizetype colon = info.indexOf(QLatin1Char(':'));
        m_name = decoded(colon < 0 ? info : info.left(colon));
        if (colon >= 0) m_password = decoded(info.mid(colon + 1));
    }
    QString request = withoutLogin().trimmed();
    if (!hasScheme(request)) request.prepend(QLatin1String("http://"));
    m_url = QUrl(request, QUrl::TolerantMode);
    m_url.setUserInfo(QString());
}

QString WebAddress::withoutLogin() const {
    if (m_loginAt < 0) return m_text;
    return m_text.left(m_loginBegin) + m_text.mid(m_loginAt + 1);
}

QString WebAddress::masked() const {
    if (m_loginAt < 0) return m_text;
    const qsizetype colon = m_text.indexOf(QLatin1Char(':'), m_loginBegin);
    const qsizetype nameEnd = colon >= 0 && colon < m_loginAt ? colon : m_loginAt;
    return m_text.left(nameEnd) + QStringLiteral(":***") + m_text.mid(m_loginAt);
}

WebAddress WebAddress::withLogin(const QString& name, const QString& password) const {
    WebAddress out = *this;
    out.m_hasLogin = true;
    out.m_name = name;
    out.m_password = password;
    return out;
}

int WebAddress::port() const { return m_url.port(scheme() == QLatin1String("https") ? 443 : 80); }

bool WebAddress::isFetchable() const {
    const QString s = scheme();
    return m_url.isValid() && !m_url.host().isEmpty() &&
           (s == QLatin1String("http") || s == QLatin1String("https"));
}

QString WebAddress::originOf(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
}

bool ReadMetaReferrer(QStringView name, QStringView content, ReferrerPolicy& pagePolicy) {
    if (name.trimmed().compare(QLatin1StringView("referrer"), Qt::CaseInsensitive) != 0)
        return false;
    pagePolicy = ParseReferrerPolicy(content, pagePolicy);
    return true;
}

ReferrerPolicy ParseReferrerPolicy(QStringView words, ReferrerPolicy fallback) {
    static const struct {
        const char* word;
        ReferrerPolicy policy;
    } kWords[] = {
        {"no-referrer", ReferrerPolicy::NoReferrer},
        {"no-referrer-when-downgrade", ReferrerPolicy::NoReferrerWhenDowngrade},
        {"same-origin", ReferrerPolicy::SameOrigin},
        {"origin", ReferrerPolicy::Origin},
        {"strict-origin", ReferrerPolicy::StrictOrigin},
        {"origin-when-cross-origin", ReferrerPolicy::OriginWhenCrossOrigin},
        {"strict-origin-when-cross-origin", ReferrerPolicy::StrictOriginWhenCrossOrigin},
        {"unsafe-url", ReferrerPolicy::UnsafeUrl},
        // Old names that browsers still read in a meta element.
        {"never", ReferrerPolicy::NoReferrer},
        {"default", ReferrerPolicy::StrictOriginWhenCrossOrigin},
        {"always", ReferrerPolicy::UnsafeUrl},
    };
    ReferrerPolicy out = fallback;
    for (QStringView word : words.split(QLatin1Char(','))) {
        word = word.trimmed();
        for (const auto& w : kWords)
            if (word.compare(QLatin1StringView(w.word), Qt::CaseInsensitive) == 0) out = w.policy;
    }
    return out;
}
