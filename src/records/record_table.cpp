/*
 * Turns attempts and summary rows into text cells, and cells into CSV. The column lists and the
 * cell functions are separate and matched by position only, so a column added to one must go into
 * the other at the same place. Cells hold plain text; csvText() prepares a cell for a file and
 * csvLine() then joins a row.
 */
#include "record_table.h"

#include <cmath>

namespace RecordTable {

const QStringList &attemptColumns()
{
    static const QStringList columns{
        QStringLiteral("id"),           QStringLiteral("started_utc"),   QStringLiteral("ended_utc"),
        QStringLiteral("duration_s"),   QStringLiteral("result"),        QStringLiteral("reason"),
        QStringLiteral("stage"),        QStringLiteral("station"),       QStringLiteral("operator"),
        QStringLiteral("front_end"),    QStringLiteral("port"),          QStringLiteral("dongle_serial"),
        QStringLiteral("dongle_vid_pid"), QStringLiteral("rf_power_dbm"), QStringLiteral("rf_freq_mhz"),
        QStringLiteral("rf_addr"),      QStringLiteral("baud"),          QStringLiteral("packet_bytes"),
        QStringLiteral("pack_wait"),    QStringLiteral("pause_ms"),      QStringLiteral("sector_bytes"),
        QStringLiteral("image_name"),   QStringLiteral("image_bytes"),   QStringLiteral("image_sha256"),
        QStringLiteral("tool_version"), QStringLiteral("scan_mode"),     QStringLiteral("resend_passes"),
        QStringLiteral("devices")};
    return columns;
}

QStringList attemptCells(const UpgradeRecord &r)
{
    QStringList cells{r.id.toString(QUuid::WithoutBraces),
                      isoTime(r.started_utc),
                      r.ended_utc ? isoTime(*r.ended_utc) : QString(),
                      seconds(r.duration_ms),
                      RecordNames::result(r.result),
                      RecordNames::reason(r.reason),
                      r.stage};
    // These must be 16 values, from station to image_bytes in column order: with 7 cells before
    // and 5 after they fill the 28 columns.
    for (const QVariant &value : r.setupValues())
        cells << value.toString();
    cells << r.image_sha256 << r.tool_version << QString::number(r.scan_mode) << QString::number(r.resend_passes)
          << devicesText(r);
    return cells;
}

const QStringList &summaryColumns()
{
    static const QStringList columns{QStringLiteral("day"),         QStringLiteral("image_sha256"),
                                     QStringLiteral("image_name"),  QStringLiteral("attempts"),
                                     QStringLiteral("units"),       QStringLiteral("passed"),
                                     QStringLiteral("failed"),      QStringLiteral("pass_rate"),
                                     QStringLiteral("median_duration_s"), QStringLiteral("units_per_hour")};
    return columns;
}

QStringList summaryCells(const SummaryRow &r)
{
    // The rate keeps at most four decimals: 0.98766 becomes 0.9877.
    return QStringList{r.day.toString(Qt::ISODate),
                       r.image_sha256,
                       r.image_name,
                       QString::number(r.attempts),
                       QString::number(r.units),
                       QString::number(r.passed),
                       QString::number(r.failed),
                       QString::number(rounded(r.pass_rate, 4)),
                       QString::number(rounded(r.median_duration_s, 3)),
                       QString::number(rounded(r.units_per_hour, 1))};
}

QString isoTime(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString seconds(std::optional<qint64> ms)
{
    // 83250 ms gives `83.250`. An unknown duration gives an empty cell, which keeps it apart from
    // zero.
    return ms ? QString::number(static_cast<double>(*ms) / 1000.0, 'f', 3) : QString();
}

QString devicesText(const UpgradeRecord &r)
{
    // Two devices read as `7:verified 9:delivered`, in the order of the record; no devices give an
    // empty cell.
    QStringList list;
    for (const DeviceOutcome &d : r.devices)
        list << QStringLiteral("%1:%2").arg(d.device_id).arg(d.outcome);
    return list.join(QLatin1Char(' '));
}

double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

QString csvText(const QString &text)
{
    QString cell = text;
    // A spreadsheet may run a cell that starts with one of these as a formula; the apostrophe
    // makes it text. Negative numbers get it as well: `-5` becomes `'-5`.
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    // Comes after the apostrophe, so that it ends up inside the quotes: `=1,2` becomes `"'=1,2"`.
    // Quotes within the text are doubled.
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n')) ||
        cell.contains(QLatin1Char('\r')))
        cell = QLatin1Char('"') + cell.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return cell;
}

QString csvLine(const QStringList &cells)
{
    // Joins the cells as they are, so values must have gone through csvText() first; the fixed
    // column names need no quoting.
    return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString csv(const QStringList &columns, const std::vector<QStringList> &rows)
{
    QString text = csvLine(columns);
    // Each row is copied, since the caller's rows are const and csvText() replaces the cells.
    for (QStringList row : rows) {
        for (QString &c : row)
            c = csvText(c);
        text += csvLine(row);
    }
    return text;
}

} // namespace RecordTable
