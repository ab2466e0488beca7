#pragma once

#include "record_store.h"
#include "sql_link.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The record store over any SQL link: the statements, the migrations and
// the summary are shared by the SQLite file and the line's PostgreSQL.
class SqlRecordStore : public RecordStore
{
public:
    QString lastError() const override { return error; }
    int schemaVersion() override;
    bool begin(const UpgradeRecord &record) override;
    bool complete(const UpgradeRecord &record) override;
    std::optional<std::vector<QUuid>> runningAttempts() override;
    bool markInterrupted(const QUuid &id) override;
    std::optional<int> insertIfAbsent(const std::vector<UpgradeRecord> &records) override;
    std::optional<std::vector<UpgradeRecord>> find(const RecordFilter &filter) override;
    std::optional<std::vector<SummaryRow>> summary(const RecordFilter &filter) override;

protected:
    // The link is set by open(); until then every call fails.
    void setLink(std::unique_ptr<SqlLink> link);
    SqlLink *sqlLink() const { return link.get(); }
    bool fail(const QString &what);
    // Brings the schema up to the current version, in one transaction.
    bool migrate();
    // Whether the schema_version table exists.
    virtual std::optional<bool> hasSchemaTable() = 0;
    // Serialises migrations of several programs at once.
    virtual bool lockForMigration() { return true; }
    virtual bool isLocalFile() const { return false; }
    // Called inside the transaction that finished an attempt.
    virtual bool attemptFinished(const QUuid &) { return true; }

private:
    bool writeDevices(const UpgradeRecord &record, bool replace);
    bool insertAttempt(const UpgradeRecord &record, bool if_absent);

    std::unique_ptr<SqlLink> link;
    QString error;
};

// Unit counts per UTC day and image, from the attempts' rows. The image's
// texts come as UTF-8 views: a million rows are compared, not copied.
class RecordSummaryBuilder
{
public:
    void add(qint64 started_ms, std::optional<qint64> ended_ms, std::optional<qint64> duration_ms,
             std::string_view image_sha256, std::string_view image_name, int units, int units_passed);
    std::vector<SummaryRow> rows() const;

private:
    struct Group
    {
        std::string image_name;
        int attempts = 0;
        int units = 0;
        int passed = 0;
        qint64 first_start_ms = 0;
        qint64 last_end_ms = 0;
        std::vector<qint64> durations_ms;
    };
    Group &groupOf(qint64 day, std::string_view image_sha256);

    std::map<std::pair<qint64, std::string>, Group> groups; // (UTC day number, image SHA-256)
    // Rows come in time order, so most belong to the group of the row before.
    Group *last_group = nullptr;
    qint64 last_day = 0;
    std::string last_sha;
};
