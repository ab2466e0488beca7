/*
 * Checks one records option at a time and stores it in CliRecordsOptions, and gives the address of
 * the line's database. take() compares the name with the options it knows, sends --from and --to
 * through utcTime(), and writes a field only after its value has passed, so a refused value leaves
 * the options as they were. An unknown name is no error: it comes back through the flag for the
 * caller to handle.
 */
#include "cli_records_options.h"

#include "record_paths.h"

#include <QDateTime>

#include <algorithm>

namespace {

// A UTC time given as a date (start of that day) or a date and time.
std::optional<QDateTime> utcTime(const QString &text, bool end_of_day)
{
    // The length of 10 tells a bare date such as 2026-03-01 from a text that goes on with a time.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10) {
        // --to 2026-03-01 becomes 2026-03-02 00:00, the midnight that ends the named day; --from
        // keeps 2026-03-01 00:00.
        QDateTime t(end_of_day ? date.addDays(1) : date, QTime(0, 0));
        // Keeps the clock reading and only declares it UTC; a conversion from local time would
        // move it.
        t.setTimeSpec(Qt::UTC);
        return t;
    }
    QString plain = text;
    if (plain.endsWith(QLatin1Char('Z')))
        plain.chop(1);
    QDateTime t = QDateTime::fromString(plain, Qt::ISODate);
    if (!t.isValid())
        return std::nullopt;
    t.setTimeSpec(Qt::UTC);
    return t;
}

} // namespace

QString CliRecordsOptions::take(const QString &name, const QString &value, CliRecordsOptions &options, bool &taken)
{
    // Set first and undone only in the last branch, so a known option with a refused value still
    // counts as taken.
    taken = true;
    if (name == QLatin1String("--records")) {
        if (value.trimmed().isEmpty())
            return QStringLiteral("--records: the address is empty");
        options.line = value;
    } else if (name == QLatin1String("--station")) {
        options.station = value;
        options.filter.station = value;
    } else if (name == QLatin1String("--operator")) {
        options.operator_name = value;
    } else if (name == QLatin1String("--from") || name == QLatin1String("--to")) {
        const bool to = name == QLatin1String("--to");
        const auto t = utcTime(value.trimmed(), to);
        if (!t)
            return QStringLiteral("%1: '%2' is not accepted; expected a UTC date (2026-03-01) or date and time "
                                  "(2026-03-01T08:00:00)")
                .arg(name, value);
        (to ? options.filter.to_utc : options.filter.from_utc) = t;
    } else if (name == QLatin1String("--device")) {
        bool ok = false;
        const int id = value.trimmed().toInt(&ok, 10);
        if (!ok || id < 0 || id > 255)
            return QStringLiteral("--device: '%1' is not accepted; expected a device ID from 0 to 255").arg(value);
        options.filter.device_id = id;
    } else if (name == QLatin1String("--sha256")) {
        const QString hex = value.trimmed().toLower();
        const bool ok = hex.size() == 64 &&
                        std::all_of(hex.begin(), hex.end(), [](QChar c) { return c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')); });
        if (!ok)
            return QStringLiteral("--sha256: '%1' is not accepted; expected 64 hexadecimal digits").arg(value);
        options.filter.image_sha256 = hex;
    } else if (name == QLatin1String("--result")) {
        const auto result = RecordNames::resultByName(value.trimmed());
        if (!result)
            return QStringLiteral("--result: '%1' is not accepted; expected success, failure, stopped, interrupted "
                                  "or running")
                .arg(value);
        options.filter.result = result;
    } else if (name == QLatin1String("--limit")) {
        bool ok = false;
        const int limit = value.trimmed().toInt(&ok, 10);
        if (!ok || limit < 1)
            return QStringLiteral("--limit: '%1' is not accepted; expected a whole number from 1").arg(value);
        options.filter.limit = limit;
    } else {
        taken = false;
    }
    return {};
}

QString CliRecordsOptions::lineAddress() const
{
    // An option that was given wins over the environment; an unset variable yields an empty
    // string.
    if (line)
        return *line;
    return qEnvironmentVariable(RecordPaths::LINE_ENV);
}
