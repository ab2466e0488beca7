#pragma once

#include "sqlite_record_store.h"

#include <QLockFile>
#include <QString>

#include <map>
#include <memory>

// Writes attempts to the local file as they run. Each running attempt holds
// a lock file of its own beside the records, so the next start of any front
// end tells an attempt whose program died (crash, kill, power loss) from one
// another program is still running, and marks only the former `interrupted`.
class AttemptRecorder
{
public:
    explicit AttemptRecorder(SqliteRecordStore &store);
    ~AttemptRecorder();

    // Marks the running attempts whose program has ended; how many, or
    // nothing when the file cannot be read.
    std::optional<int> markAbandoned();
    // Writes the attempt `running` and holds its lock.
    bool begin(const UpgradeRecord &record);
    // Writes what a running attempt has learnt (the devices found), so that
    // an interrupted attempt still names them.
    bool update(const UpgradeRecord &record);
    // Writes the attempt's end and lets its lock go.
    bool complete(const UpgradeRecord &record);
    QString lastError() const { return error; }

private:
    QString lockPath(const QUuid &id) const;

    SqliteRecordStore &store;
    const QString lock_dir;
    std::map<QUuid, std::unique_ptr<QLockFile>> held;
    QString error;
};
