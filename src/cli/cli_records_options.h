#pragma once

#include "upgrade_record.h"

#include <QString>

#include <optional>

// The options about upgrade records: where they go, what an upgrade writes
// beside its values, and what `history` selects and prints.
struct CliRecordsOptions
{
    std::optional<QString> line; // --records: the line's database
    QString station;             // upgrade: recorded (default: the host name); history: filter
    QString operator_name;       // upgrade: recorded
    RecordFilter filter;         // history
    bool csv = false;
    bool summary = false;
    bool sync = false;

    // Takes the value of a records option; an error text when it is not
    // accepted. False in `taken` when `name` is none of them.
    static QString take(const QString &name, const QString &value, CliRecordsOptions &options, bool &taken);
    // The line's address: --records, else VESTREL_RECORDS; empty when neither.
    QString lineAddress() const;
};
