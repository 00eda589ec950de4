#include "util/textutil.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <cmath>

#include "util/version.h"

QString AppVersionStrFor(int major, int minor, int revision, qint32 flags) {
    QString v = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    if ((flags & 256) == 0) {
        v += QLatin1Char('.') + QString::number(revision);
    } else if (revision >= 100) {
        // nearbyint rounds ties to the even neighbour in the default rounding mode.
        const auto code = static_cast<int>(std::nearbyint(revision / 100.0 + 96.0));
        v += QChar(code);
    }
    switch (flags & 0xFF) {
        case 0:
            return QStringLiteral(" (V") + v + QLatin1Char(')');
        case 1:
            return v;
        default:
            return QString();
    }
}

QString AppVersionStr(qint32 flags) {
    return AppVersionStrFor(KRALLIX_VERSION_MAJOR, KRALLIX_VERSION_MINOR, KRALLIX_VERSION_PATCH,
                            flags);
}

qint32 PackVersion(const QString& version) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto m = re.match(version);
    const quint32 major = m.captured(1).toUInt() & 0xFF;
    const quint32 minor = m.captured(2).toUInt() & 0xFF;
    const quint32 build = m.captured(3).toUInt() % 65536;
    return static_cast<qint32>((major << 24) | (minor << 16) | build);
}

QString VersionStrFromNumber(qint32 packed) {
    const auto v = static_cast<quint32>(packed);
    return QString::number(v >> 24) + QLatin1Char('.') + QString::number((v >> 16) & 0xFF) +
           QLatin1Char('.') + QString::number(v & 0xFFFF);
}

qint32 WinVersionNumber() {
#if defined(Q_OS_WIN)
    return PackVersion(QSysInfo::productVersion() + QLatin1Char('.') + QSysInfo::kernelVersion().section(QLatin1Char('.'), 2, 2));
#else
    return PackVersion(QSysInfo::kernelVersion());
#endif
}

QString WinVersionStr() { return VersionStrFromNumber(WinVersionNumber()); }

QString SystemName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString FillPlaceholders(const QString& tmpl, const QStringList& args) {
    QString out = tmpl;
    for (int i = 1; i <= 10; ++i) {
        // replace() does not rescan what it inserts, and "%1" also takes the front of "%10".
        out.replace(QLatin1Char('%') + QString::number(i), i <= args.size() ? args[i - 1] : QString());
    }
    return out;
}

QString ExpandEscapes(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool escape = false;
    for (QChar c : text) {
        if (!escape) {
            if (c == QLatin1Char('\\'))
                escape = true;
            else
                out += c;
            continue;
        }
        escape = false;
        switch (c.toUpper().unicode()) {
            case 'T': out += QChar(9); break;
            case 'N': out += QChar(13); break;
            case 'L': out += QChar(10); break;
            case 'H': out += QChar(34); break;
            default: out += c; break;
        }
    }
    return out;
}

QString FormatTemplateStr(const QString& tmpl, const QStringList& args) {
    return ExpandEscapes(FillPlaceholders(tmpl, args));
}

QString ByteSizeText(qint64 bytes) {
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
    return QStringLiteral("%1 MB").arg(
        QLocale(QLocale::German).toString(static_cast<double>(bytes) / 1048576.0, 'f', 1));
}

QString CountText(qint64 n, const QString& one, const QString& many) {
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

QString CountWord(const QString& number, const QString& one, const QString& many) {
    return number == QLatin1String("1") ? one : many;
}
