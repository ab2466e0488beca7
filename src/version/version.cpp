/*
 * Turns one packed decimal number into the version text and joins it with the tool's name, and
 * builds the address of the update query.
 */
#include "version.h"

#include "vestrel_build_settings.h"

namespace {

QString threeDigits(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

QString updateQueryUrl(const QString &host, int port)
{
    return QStringLiteral("http://%1:%2/software/version.php?api=1&name=Vestrel2_4gOTA&ini=1")
        .arg(host)
        .arg(port);
}

} // namespace

Version::Version()
    : Version(QString::fromUtf8(vestrel::build::kUpdateHost))
{
}

// getName() already reads name and version here. Both are declared before tool_name in the class
// and so are set first; that order has to stay.
Version::Version(const QString &update_host, int update_port)
    : tool_name(getName())
    , update_http_url(updateQueryUrl(update_host, update_port))
    , tool_build_time(QString::fromUtf8(vestrel::build::kBuildTime))
{
}

QString Version::calcVersionStr(int number) const
{
    if (number == -1)
        number = version;
    // Numbers beyond 0 .. 99,999,999 never reach here; negative ones read as 0.
    const int v = number < 0 ? 0 : number;
    // 8000 gives 0.0.008, and 12345678 gives 1.2.345 with .678 added by the next step.
    QString text = QString::number((v / 10000000) % 10) + QLatin1Char('.') +
                   QString::number((v / 1000000) % 10) + QLatin1Char('.') +
                   threeDigits((v / 1000) % 1000);
    if (v % 1000 > 0)
        text += QLatin1Char('.') + threeDigits(v % 1000);
    return text;
}

// The default -1 is passed on, so calcVersionStr picks the record's own number; fmt is appended
// unchanged.
QString Version::getName(int number, const QString &fmt) const
{
    return name + QStringLiteral(" V") + calcVersionStr(number) + fmt;
}
