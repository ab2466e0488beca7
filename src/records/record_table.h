#pragma once

#include "upgrade_record.h"

#include <QStringList>

#include <vector>

// The records as rows of text: the same columns and cells for the command
// line's CSV and the history window's table and export.
namespace RecordTable {

const QStringList &attemptColumns();
QStringList attemptCells(const UpgradeRecord &record);
const QStringList &summaryColumns();
QStringList summaryCells(const SummaryRow &row);

// "2026-03-01T08:00:00.000Z"
QString isoTime(const QDateTime &time);
// "12.345", empty when not known
QString seconds(std::optional<qint64> ms);
// "7:verified 3:failed"
QString devicesText(const UpgradeRecord &record);
double rounded(double value, int decimals);

// Spreadsheet-safe CSV: quoted where needed, and a text that a spreadsheet
// would take for a formula starts with an apostrophe.
QString csvText(const QString &text);
QString csvLine(const QStringList &cells);
// The header line, then one line per row.
QString csv(const QStringList &columns, const std::vector<QStringList> &rows);

} // namespace RecordTable
