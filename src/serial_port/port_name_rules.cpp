/*
 * Reads the port number out of a device name by pattern, giving nothing when the name does not
 * fit; portNumber picks the rule set at compile time.
 */
#include "port_name_rules.h"

#include <QRegularExpression>

namespace PortNameRules {

std::optional<int> windowsPortNumber(const QString &name)
{
    // "\\.\COM12" is the device form Windows needs above COM9.
    static const QRegularExpression pattern(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([0-9]+)$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok, 10);
    // COM0 and COM256 fail the range, and a digit run too long for an int fails through ok.
    if (!ok || number < MIN_COM_NUM || number > MAX_COM_NUM)
        return std::nullopt;
    return number;
}

std::optional<int> posixPortNumber(const QString &name)
{
    // No "." or ".." parts: the name must stay a device below /dev.
    static const QRegularExpression pattern(
        QStringLiteral("^/dev/[A-Za-z0-9_.+/-]*?([0-9]+)$"));
    // The pattern's character class admits dots and slashes, so without this check /dev/../tmp/x1
    // would pass.
    if (name.contains(QLatin1String("/.")) || name.contains(QLatin1String("//")))
        return std::nullopt;
    // The lazy *? leaves the whole digit run to the group: /dev/ttyUSB12 gives 12, not 2.
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<int> portNumber(const QString &name)
{
#ifdef Q_OS_WIN
    return windowsPortNumber(name);
#else
    return posixPortNumber(name);
#endif
}

} // namespace PortNameRules
