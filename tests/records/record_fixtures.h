#pragma once

#include "pg_record_store.h"
#include "record_sample.h"
#include "sqlite_record_store.h"
#include "upgrade_record.h"

#ifdef VESTREL_TEST_PG
#include "pg_test_server.h"
#endif

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

enum class StoreKind { Sqlite, Postgres };

inline std::string storeName(const testing::TestParamInfo<StoreKind> &info)
{
    return info.param == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

inline QDateTime utc(const char *iso)
{
    QDateTime t = QDateTime::fromString(QLatin1String(iso), Qt::ISODateWithMs);
    t.setTimeSpec(Qt::UTC);
    return t;
}

// A finished attempt with the values a line would write.
inline UpgradeRecord sampleRecord(const char *started, qint64 duration_ms, RecordResult result,
                                  std::vector<DeviceOutcome> devices, const QString &station = QStringLiteral("line-1"),
                                  const QString &port = QStringLiteral("/dev/ttyUSB0"),
                                  const QString &sha = QStringLiteral("aa11"))
{
    UpgradeRecord r;
    r.id = QUuid::createUuid();
    r.started_utc = utc(started);
    r.station = station;
    r.operator_name = QStringLiteral("张工 O'Neil");
    r.front_end = QStringLiteral("cli");
    r.port = port;
    r.dongle_serial = QStringLiteral("D0NGLE-01");
    r.dongle_vid_pid = QStringLiteral("1a86:7523");
    fillLineSettings(r);
    r.image_name = QStringLiteral("fw-%1.bin").arg(sha);
    r.image_bytes = 5000;
    r.image_sha256 = sha;
    r.scan_mode = devices.size() > 1 ? 1 : 0;
    r.devices = std::move(devices);
    r.resend_passes = 1;
    r.result = result;
    r.reason = result == RecordResult::Success ? RecordReason::None : RecordReason::NoReply;
    r.stage = result == RecordResult::Success ? QString() : QStringLiteral("update_fw");
    if (result != RecordResult::Running) {
        r.ended_utc = r.started_utc.addMSecs(duration_ms);
        r.duration_ms = duration_ms;
    }
    return r;
}

inline DeviceOutcome device(int id, const char *outcome)
{
    DeviceOutcome d;
    d.device_id = id;
    d.outcome = QLatin1String(outcome);
    return d;
}

inline void expectSameRecord(const UpgradeRecord &a, const UpgradeRecord &b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.started_utc, b.started_utc);
    EXPECT_EQ(a.ended_utc, b.ended_utc);
    EXPECT_EQ(a.station, b.station);
    EXPECT_EQ(a.operator_name, b.operator_name);
    EXPECT_EQ(a.front_end, b.front_end);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.dongle_serial, b.dongle_serial);
    EXPECT_EQ(a.dongle_vid_pid, b.dongle_vid_pid);
    EXPECT_EQ(a.rf_power_dbm, b.rf_power_dbm);
    EXPECT_EQ(a.rf_freq_mhz, b.rf_freq_mhz);
    EXPECT_EQ(a.rf_addr, b.rf_addr);
    EXPECT_EQ(a.baud, b.baud);
    EXPECT_EQ(a.packet_bytes, b.packet_bytes);
    EXPECT_EQ(a.pack_wait, b.pack_wait);
    EXPECT_EQ(a.pause_ms, b.pause_ms);
    EXPECT_EQ(a.sector_bytes, b.sector_bytes);
    EXPECT_EQ(a.image_name, b.image_name);
    EXPECT_EQ(a.image_bytes, b.image_bytes);
    EXPECT_EQ(a.image_sha256, b.image_sha256);
    EXPECT_EQ(a.tool_version, b.tool_version);
    EXPECT_EQ(a.scan_mode, b.scan_mode);
    EXPECT_EQ(a.resend_passes, b.resend_passes);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.duration_ms, b.duration_ms);
    ASSERT_EQ(a.devices.size(), b.devices.size());
    for (size_t i = 0; i < a.devices.size(); ++i) {
        EXPECT_EQ(a.devices[i].device_id, b.devices[i].device_id) << i;
        EXPECT_EQ(a.devices[i].outcome, b.devices[i].outcome) << i;
        EXPECT_EQ(a.devices[i].answered_id, b.devices[i].answered_id) << i;
        EXPECT_EQ(a.devices[i].answered_sum, b.devices[i].answered_sum) << i;
    }
}

// One store of either kind, empty at the start of each test.
class StoreBackend
{
public:
    // False, with GTest's skip or failure already reported, when it cannot be had.
    bool setUp(StoreKind kind_)
    {
        kind = kind_;
        if (kind == StoreKind::Sqlite)
            return dir.isValid();
#ifdef VESTREL_TEST_PG
        QString why;
        server = PgTestServer::shared(&why);
        if (!server) {
            skip_reason = why;
            return false;
        }
        QString error;
        if (!(server->running() || server->start()) || !server->reset(&error)) {
            ADD_FAILURE() << "the test server cannot be reset: " << error.toStdString();
            return false;
        }
        return true;
#else
        ADD_FAILURE() << "no PostgreSQL test server in this build";
        return false;
#endif
    }

    QString skipReason() const { return skip_reason; }
    QString sqlitePath() const { return dir.filePath(QStringLiteral("records.sqlite")); }

    std::unique_ptr<SqlRecordStore> make() const
    {
        if (kind == StoreKind::Sqlite)
            return std::make_unique<SqliteRecordStore>(sqlitePath());
        return std::make_unique<PgRecordStore>(lineOptions());
    }

    PgConnectionOptions lineOptions() const
    {
#ifdef VESTREL_TEST_PG
        const auto parsed = PgConnectionOptions::parse(server->lineAddress());
        EXPECT_TRUE(std::holds_alternative<PgConnectionOptions>(parsed));
        if (const auto *options = std::get_if<PgConnectionOptions>(&parsed))
            return *options;
#endif
        return std::get<PgConnectionOptions>(PgConnectionOptions::parse(QStringLiteral("host=127.0.0.1 sslmode=disable")));
    }

    // Statements run straight on the database, as the tool's owner role.
    bool raw(const QStringList &statements) const
    {
        if (kind == StoreKind::Sqlite) {
            sqlite3 *db = nullptr;
            bool ok = sqlite3_open(QFile::encodeName(sqlitePath()).constData(), &db) == SQLITE_OK;
            for (const QString &s : statements) {
                if (ok)
                    ok = sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
            }
            if (!ok)
                ADD_FAILURE() << sqlite3_errmsg(db);
            sqlite3_close(db);
            return ok;
        }
#ifdef VESTREL_TEST_PG
        QString error;
        const bool ok =
            server->admin(QStringList{QStringLiteral("SET ROLE %1").arg(QLatin1String(PgTestServer::LINE_ROLE))} +
                              statements,
                          &error);
        if (!ok)
            ADD_FAILURE() << error.toStdString();
        return ok;
#else
        return false;
#endif
    }

#ifdef VESTREL_TEST_PG
    PgTestServer *pg() const { return server; }
#endif

private:
    StoreKind kind = StoreKind::Sqlite;
    QTemporaryDir dir;
    QString skip_reason;
#ifdef VESTREL_TEST_PG
    PgTestServer *server = nullptr;
#endif
};
