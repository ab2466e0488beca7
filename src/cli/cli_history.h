#pragma once

#include "cli_options.h"
#include "upgrade_record.h"

#include <QString>

#include <cstdio>
#include <vector>

// `vestrel-ota-cli history`: the recorded attempts of this PC (or, with
// --records, of the whole line) as text, CSV or JSON lines, their summary per
// day and image, or sending what the line database has not got yet.
class CliHistory
{
public:
    // `file`: this PC's records file.
    CliHistory(const CliOptions &options, const QString &file, std::FILE *out, std::FILE *err);
    int run();

private:
    int sync();
    void printRecords(const std::vector<UpgradeRecord> &records);
    void printSummary(const std::vector<SummaryRow> &rows);
    void write(std::FILE *stream, const QString &text);
    int fail(int code, const QString &message);

    const CliOptions &options;
    const QString file;
    std::FILE *out;
    std::FILE *err;
};
