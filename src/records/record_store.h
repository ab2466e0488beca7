#pragma once

#include "upgrade_record.h"

#include <QString>

#include <optional>
#include <vector>

// Where upgrade records are kept: the SQLite file on each PC and the line's
// PostgreSQL database behave alike. No method throws; a failure returns
// false or nothing, with the reason in lastError().
class RecordStore
{
public:
    virtual ~RecordStore() = default;

    // Connects, then creates the schema or brings it up to date.
    virtual bool open() = 0;
    virtual QString lastError() const = 0;
    // The schema version in the database; 0 when none could be read.
    virtual int schemaVersion() = 0;

    // Writes a new attempt as it stands (normally `running`).
    virtual bool begin(const UpgradeRecord &record) = 0;
    // Writes the attempt as it stands now, with its device outcomes: its end,
    // or what it has learnt while it still runs.
    virtual bool complete(const UpgradeRecord &record) = 0;
    // Attempts still marked running.
    virtual std::optional<std::vector<QUuid>> runningAttempts() = 0;
    // A running attempt whose program ended without completing it.
    virtual bool markInterrupted(const QUuid &id) = 0;
    // Adds finished records that are not there yet (keyed by id): copies
    // merge without duplicates. The count added, or nothing on failure.
    virtual std::optional<int> insertIfAbsent(const std::vector<UpgradeRecord> &records) = 0;

    // Oldest first; with a limit, the newest `limit` of them.
    virtual std::optional<std::vector<UpgradeRecord>> find(const RecordFilter &filter) = 0;
    // Per UTC day and image, oldest day first; running attempts are left out.
    virtual std::optional<std::vector<SummaryRow>> summary(const RecordFilter &filter) = 0;
};
