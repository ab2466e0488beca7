#include "update_rules.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

std::optional<VersionReply> parseVersionReply(const QByteArray &body)
{
    // Bytes that are not UTF-8 come back as U+FFFD and no longer match.
    const QString text = QString::fromUtf8(body);
    if (text.toUtf8() != body)
        return std::nullopt;

    int version = -1;
    QString fileurl;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("version")) {
            bool ok = false;
            version = value.toInt(&ok, 10);
            if (!ok)
                return std::nullopt;
        } else if (key == QLatin1String("fileurl")) {
            fileurl = value;
        }
    }
    if (version < 0 || fileurl.isEmpty())
        return std::nullopt;
    return VersionReply{version, fileurl};
}

QString downloadFileName(const QString &address)
{
    const int cut = std::max(address.lastIndexOf(QLatin1Char('/')), address.lastIndexOf(QLatin1Char('\\')));
    const QString name = address.mid(cut + 1);
    const QString decoded = QUrl::fromPercentEncoding(name.toUtf8());
    for (const QString &n : {name, decoded}) {
        if (n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..") ||
            n.contains(QLatin1Char('/')) || n.contains(QLatin1Char('\\')))
            return {};
    }
    return name;
}

QString sanitizedEntryPath(const QString &entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (QString part : name.split(QLatin1Char('/'))) {
        // A drive is dropped wherever the path would start, also after separators.
        while (parts.isEmpty() && part.size() >= 2 && part.at(1) == QLatin1Char(':') && part.at(0).isLetter())
            part.remove(0, 2);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}
