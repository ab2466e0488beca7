#pragma once

#include "sql_record_store.h"

#include <QString>

// The records file on this PC: SQLite in WAL mode, written first for every
// attempt. It also keeps the queue of finished records the line's database
// has not yet got.
class SqliteRecordStore : public SqlRecordStore
{
public:
    // How long a write waits for another program holding the file.
    static constexpr int BUSY_TIMEOUT_MS = 10000;

    explicit SqliteRecordStore(const QString &path);
    ~SqliteRecordStore() override;

    bool open() override;
    QString path() const { return file; }

    // Whether each commit waits until it is on the disk (the default). Off,
    // a commit becomes durable with the next synced one: for what an attempt
    // learns on its way, between its synced start and end.
    bool setSyncEachCommit(bool on);

    // Finished records waiting for the line's database.
    std::optional<int> pendingCount();
    // The oldest `count` of them.
    std::optional<std::vector<UpgradeRecord>> pendingBatch(int count);
    // The line's database has these now.
    bool markSent(const std::vector<QUuid> &ids);

protected:
    std::optional<bool> hasSchemaTable() override;
    bool isLocalFile() const override { return true; }
    bool attemptFinished(const QUuid &id) override;

private:
    const QString file;
};
