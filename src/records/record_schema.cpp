/*
 * Holds the SQL that builds the record tables, as an ordered list of steps that each name the
 * version they reach. Later steps build on earlier ones: step 2 alters and fills columns on tables
 * from step 1, and step 3 indexes the unit counts that step 2 adds. Statements kept apart as
 * sqlite_only create and fill the send queue, which the line database does not have.
 */
#include "record_schema.h"

// The last step's version must equal CURRENT_VERSION, and the list must stay in ascending order.
// Within a step the order counts too: device_outcome refers to upgrade_attempt, so that table
// comes first.
const std::vector<RecordSchema::Step> &RecordSchema::steps()
{
    // Built once, on the first call, and unchanged after. Step 2 adds its columns with DEFAULT 0
    // because existing rows need a value for NOT NULL, then counts the real ones: an attempt with
    // devices `verified`, `delivered` and one other outcome gets units 3 and units_passed 2. Its
    // queue starts with the attempts already finished, so older records are forwarded too, while
    // running ones stay out. The key (attempt_id, position) lets one device_id appear twice in an
    // attempt.
    static const std::vector<Step> list{
        // Version 1, the first release: one row per attempt, one per device.
        {1,
         {QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
          QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"),
          QStringLiteral("CREATE TABLE upgrade_attempt ("
                         "id TEXT PRIMARY KEY, "
                         "started_ms BIGINT NOT NULL, "
                         "ended_ms BIGINT, "
                         "station TEXT NOT NULL, "
                         "operator_name TEXT NOT NULL, "
                         "front_end TEXT NOT NULL, "
                         "port TEXT NOT NULL, "
                         "dongle_serial TEXT NOT NULL, "
                         "dongle_vid_pid TEXT NOT NULL, "
                         "rf_power_dbm INTEGER NOT NULL, "
                         "rf_freq_mhz INTEGER NOT NULL, "
                         "rf_addr TEXT NOT NULL, "
                         "baud INTEGER NOT NULL, "
                         "packet_bytes INTEGER NOT NULL, "
                         "pack_wait INTEGER NOT NULL, "
                         "pause_ms INTEGER NOT NULL, "
                         "sector_bytes INTEGER NOT NULL, "
                         "image_name TEXT NOT NULL, "
                         "image_bytes BIGINT NOT NULL, "
                         "image_sha256 TEXT NOT NULL, "
                         "tool_version TEXT NOT NULL, "
                         "scan_mode INTEGER NOT NULL, "
                         "resend_passes INTEGER NOT NULL, "
                         "result TEXT NOT NULL, "
                         "reason TEXT NOT NULL, "
                         "stage TEXT NOT NULL, "
                         "duration_ms BIGINT)"),
          QStringLiteral("CREATE TABLE device_outcome ("
                         "attempt_id TEXT NOT NULL REFERENCES upgrade_attempt (id), "
                         "position INTEGER NOT NULL, "
                         "device_id INTEGER NOT NULL, "
                         "outcome TEXT NOT NULL, "
                         "answered_id INTEGER, "
                         "answered_sum INTEGER, "
                         "PRIMARY KEY (attempt_id, position))"),
          QStringLiteral("CREATE INDEX upgrade_attempt_started ON upgrade_attempt (started_ms)"),
          QStringLiteral("CREATE INDEX device_outcome_device ON device_outcome (device_id)")},
         {}},
        // Version 2: the unit counts live on the attempt, so the summary
        // reads one table; the attempts still running are found without a
        // scan; the local file gains its queue for the line.
        {2,
         {QStringLiteral("ALTER TABLE upgrade_attempt ADD COLUMN units INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("ALTER TABLE upgrade_attempt ADD COLUMN units_passed INTEGER NOT NULL DEFAULT 0"),
          QStringLiteral("UPDATE upgrade_attempt SET "
                         "units = (SELECT count(*) FROM device_outcome d WHERE d.attempt_id = upgrade_attempt.id), "
                         "units_passed = (SELECT count(*) FROM device_outcome d WHERE d.attempt_id = "
                         "upgrade_attempt.id AND d.outcome IN ('verified', 'delivered'))"),
          QStringLiteral("CREATE INDEX upgrade_attempt_running ON upgrade_attempt (started_ms) "
                         "WHERE result = 'running'")},
         {QStringLiteral("CREATE TABLE pending_send (attempt_id TEXT PRIMARY KEY)"),
          QStringLiteral("INSERT INTO pending_send (attempt_id) SELECT id FROM upgrade_attempt "
                         "WHERE result <> 'running'")}},
        // Version 3: the summary reads a narrow index instead of the wide
        // rows; it starts with started_ms, so it also serves time ranges.
        {3,
         {QStringLiteral("CREATE INDEX upgrade_attempt_summary ON upgrade_attempt (started_ms, image_sha256, "
                         "image_name, ended_ms, duration_ms, units, units_passed, result)"),
          QStringLiteral("DROP INDEX upgrade_attempt_started")},
         {}},
    };
    // The list is static, so the reference stays valid after the call and callers need no copy.
    return list;
}
