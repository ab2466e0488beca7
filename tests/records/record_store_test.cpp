// One table of store tests, run against the SQLite file and the line's
// PostgreSQL server alike.
#include "record_fixtures.h"
#include "record_schema.h"

#include <algorithm>
#include <set>

namespace {

class RecordStoreTest : public testing::TestWithParam<StoreKind>
{
protected:
    void SetUp() override
    {
        if (!backend.setUp(GetParam())) {
            if (!backend.skipReason().isEmpty())
                GTEST_SKIP() << backend.skipReason().toStdString();
            FAIL();
        }
    }

    std::unique_ptr<SqlRecordStore> openStore()
    {
        auto store = backend.make();
        EXPECT_TRUE(store->open()) << store->lastError().toStdString();
        return store;
    }

    std::vector<UpgradeRecord> all(RecordStore &store, const RecordFilter &filter = {})
    {
        const auto found = store.find(filter);
        EXPECT_TRUE(found.has_value()) << store.lastError().toStdString();
        return found.value_or(std::vector<UpgradeRecord>());
    }

    // Each attempt begun, and completed unless it still runs.
    static void writeAll(RecordStore &store, const std::vector<UpgradeRecord> &records)
    {
        for (const UpgradeRecord &r : records) {
            ASSERT_TRUE(store.begin(r)) << store.lastError().toStdString();
            if (r.result != RecordResult::Running) {
                ASSERT_TRUE(store.complete(r)) << store.lastError().toStdString();
            }
        }
    }

    StoreBackend backend;
};

TEST_P(RecordStoreTest, NewStoreHasTheCurrentSchemaAndNoRecords)
{
    auto store = openStore();
    EXPECT_EQ(store->schemaVersion(), RecordSchema::CURRENT_VERSION);
    EXPECT_TRUE(all(*store).empty());
    // A second program opening the same records finds nothing to update.
    auto again = openStore();
    EXPECT_EQ(again->schemaVersion(), RecordSchema::CURRENT_VERSION);
}

TEST_P(RecordStoreTest, BegunAttemptReadsBackRunningWithEveryValue)
{
    auto store = openStore();
    UpgradeRecord r = sampleRecord("2026-03-01T08:00:00.250", 0, RecordResult::Running, {});
    ASSERT_TRUE(store->begin(r)) << store->lastError().toStdString();

    const auto records = all(*store);
    ASSERT_EQ(records.size(), 1u);
    expectSameRecord(records.front(), r);
    EXPECT_EQ(store->runningAttempts(), std::optional<std::vector<QUuid>>(std::vector<QUuid>{r.id}));
}

TEST_P(RecordStoreTest, CompletedAttemptKeepsItsEndResultAndDevicesInOrder)
{
    auto store = openStore();
    UpgradeRecord r = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {});
    ASSERT_TRUE(store->begin(r));
    DeviceOutcome mismatch = device(7, "mismatch");
    mismatch.answered_id = 8;
    mismatch.answered_sum = 0x3c;
    r.devices = {device(5, "verified"), mismatch, device(2, "failed")};
    r.result = RecordResult::Failure;
    r.reason = RecordReason::Mismatch;
    r.stage = QStringLiteral("single_ck");
    r.ended_utc = r.started_utc.addMSecs(41250);
    r.duration_ms = 41250;
    r.resend_passes = 2;
    ASSERT_TRUE(store->complete(r)) << store->lastError().toStdString();

    const auto records = all(*store);
    ASSERT_EQ(records.size(), 1u);
    expectSameRecord(records.front(), r);
    EXPECT_EQ(store->runningAttempts(), std::optional<std::vector<QUuid>>(std::vector<QUuid>{}));
}

TEST_P(RecordStoreTest, OnlyARunningAttemptIsMarkedInterrupted)
{
    auto store = openStore();
    UpgradeRecord running = sampleRecord("2026-03-01T08:00:00", 0, RecordResult::Running, {device(3, "found")});
    UpgradeRecord done = sampleRecord("2026-03-01T09:00:00", 30000, RecordResult::Success, {device(4, "verified")});
    ASSERT_TRUE(store->begin(running));
    ASSERT_TRUE(store->begin(done));
    ASSERT_TRUE(store->complete(done));

    ASSERT_TRUE(store->markInterrupted(running.id)) << store->lastError().toStdString();
    ASSERT_TRUE(store->markInterrupted(done.id));

    const auto records = all(*store);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].result, RecordResult::Interrupted);
    EXPECT_EQ(records[0].reason, RecordReason::Unfinished);
    EXPECT_FALSE(records[0].ended_utc.has_value()) << "when it died is not known";
    ASSERT_EQ(records[0].devices.size(), 1u);
    EXPECT_EQ(records[0].devices[0].outcome, QStringLiteral("interrupted"));
    expectSameRecord(records[1], done);
    EXPECT_EQ(store->runningAttempts(), std::optional<std::vector<QUuid>>(std::vector<QUuid>{}));
}

TEST_P(RecordStoreTest, FiltersSelectTheMatchingAttempts)
{
    auto store = openStore();
    const std::vector<UpgradeRecord> fixture{
        sampleRecord("2026-03-01T08:00:00", 30000, RecordResult::Success, {device(1, "verified")},
                     QStringLiteral("line-1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("aa11")),
        sampleRecord("2026-03-01T09:00:00", 31000, RecordResult::Failure, {device(2, "failed")},
                     QStringLiteral("line-1"), QStringLiteral("/dev/ttyUSB1"), QStringLiteral("aa11")),
        sampleRecord("2026-03-02T08:00:00", 32000, RecordResult::Success,
                     {device(2, "delivered"), device(3, "delivered")}, QStringLiteral("line-2"),
                     QStringLiteral("COM3"), QStringLiteral("bb22")),
        sampleRecord("2026-03-03T08:00:00", 0, RecordResult::Running, {}, QStringLiteral("line-2"),
                     QStringLiteral("COM3"), QStringLiteral("bb22")),
    };
    writeAll(*store, fixture);
    struct Case
    {
        const char *name;
        RecordFilter filter;
        std::vector<int> expected; // indices into the fixture, oldest first
    };
    const auto filter = [](auto set) {
        RecordFilter f;
        set(f);
        return f;
    };
    const std::vector<Case> cases{
        {"nothing set", {}, {0, 1, 2, 3}},
        {"from", filter([](RecordFilter &f) { f.from_utc = utc("2026-03-01T09:00:00"); }), {1, 2, 3}},
        {"to, exclusive", filter([](RecordFilter &f) { f.to_utc = utc("2026-03-02T08:00:00"); }), {0, 1}},
        {"station", filter([](RecordFilter &f) { f.station = QStringLiteral("line-2"); }), {2, 3}},
        {"port", filter([](RecordFilter &f) { f.port = QStringLiteral("/dev/ttyUSB1"); }), {1}},
        {"device in a multi-device attempt", filter([](RecordFilter &f) { f.device_id = 2; }), {1, 2}},
        {"image, any case", filter([](RecordFilter &f) { f.image_sha256 = QStringLiteral("BB22"); }), {2, 3}},
        {"result", filter([](RecordFilter &f) { f.result = RecordResult::Success; }), {0, 2}},
        {"running", filter([](RecordFilter &f) { f.result = RecordResult::Running; }), {3}},
        {"limit keeps the newest", filter([](RecordFilter &f) { f.limit = 2; }), {2, 3}},
        {"offset skips the newest, a page further back", filter([](RecordFilter &f) {
             f.limit = 2;
             f.offset = 1;
         }),
         {1, 2}},
        {"offset past the end", filter([](RecordFilter &f) {
             f.limit = 2;
             f.offset = 4;
         }),
         {}},
        {"station and result", filter([](RecordFilter &f) {
             f.station = QStringLiteral("line-1");
             f.result = RecordResult::Failure;
         }),
         {1}},
        {"no match", filter([](RecordFilter &f) { f.station = QStringLiteral("line-1' OR '1'='1"); }), {}},
    };
    for (const Case &c : cases) {
        std::vector<QUuid> got;
        for (const UpgradeRecord &r : all(*store, c.filter))
            got.push_back(r.id);
        std::vector<QUuid> want;
        for (int i : c.expected)
            want.push_back(fixture[static_cast<size_t>(i)].id);
        EXPECT_EQ(got, want) << c.name;
    }
    // The devices of a filtered attempt come along whole.
    const auto multi = all(*store, filter([](RecordFilter &f) { f.device_id = 3; }));
    ASSERT_EQ(multi.size(), 1u);
    EXPECT_EQ(multi[0].devices.size(), 2u);
}

TEST_P(RecordStoreTest, SummaryCountsUnitsPerDayAndImage)
{
    auto store = openStore();
    const std::vector<UpgradeRecord> fixture{
        // Day 1, image aa11: three attempts, four units, three passed, over one hour.
        sampleRecord("2026-03-01T08:00:00", 20000, RecordResult::Success, {device(1, "verified")}),
        sampleRecord("2026-03-01T08:30:00", 40000, RecordResult::Failure, {device(2, "mismatch")}),
        sampleRecord("2026-03-01T08:59:00", 60000, RecordResult::Success,
                     {device(3, "delivered"), device(4, "delivered")}),
        // Day 1, image bb22: one stopped attempt.
        sampleRecord("2026-03-01T10:00:00", 10000, RecordResult::Stopped, {device(5, "stopped")},
                     QStringLiteral("line-1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("bb22")),
        // Day 2, image aa11: two units passed, two attempts.
        sampleRecord("2026-03-02T23:59:00", 30000, RecordResult::Success, {device(1, "verified")}),
        sampleRecord("2026-03-02T23:59:30", 50000, RecordResult::Success, {device(2, "verified")}),
        // Still running: not counted.
        sampleRecord("2026-03-02T12:00:00", 0, RecordResult::Running, {device(9, "found")}),
    };
    writeAll(*store, fixture);
    const auto rows = store->summary({});
    ASSERT_TRUE(rows.has_value()) << store->lastError().toStdString();
    ASSERT_EQ(rows->size(), 3u);
    struct Expected
    {
        QDate day;
        const char *sha;
        int attempts, units, passed, failed;
        double median_s, units_per_hour;
    };
    const std::vector<Expected> expected{
        // units over first start 08:00:00 to last end 09:00:00
        {QDate(2026, 3, 1), "aa11", 3, 4, 3, 1, 40.0, 4.0},
        {QDate(2026, 3, 1), "bb22", 1, 1, 0, 1, 10.0, 1 / (10.0 / 3600)},
        // started on day 2, ended on day 3: the start's day counts; 23:59:00 to 00:00:20
        {QDate(2026, 3, 2), "aa11", 2, 2, 2, 0, 40.0, 2 / (80.0 / 3600)},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        const SummaryRow &row = (*rows)[i];
        const Expected &e = expected[i];
        EXPECT_EQ(row.day, e.day) << i;
        EXPECT_EQ(row.image_sha256, QLatin1String(e.sha)) << i;
        EXPECT_EQ(row.image_name, QStringLiteral("fw-%1.bin").arg(QLatin1String(e.sha))) << i;
        EXPECT_EQ(row.attempts, e.attempts) << i;
        EXPECT_EQ(row.units, e.units) << i;
        EXPECT_EQ(row.passed, e.passed) << i;
        EXPECT_EQ(row.failed, e.failed) << i;
        EXPECT_DOUBLE_EQ(row.pass_rate, static_cast<double>(e.passed) / e.units) << i;
        EXPECT_DOUBLE_EQ(row.median_duration_s, e.median_s) << i;
        EXPECT_NEAR(row.units_per_hour, e.units_per_hour, 1e-9) << i;
    }
    // The summary honours the filter like the history does.
    RecordFilter only_day_2;
    only_day_2.from_utc = utc("2026-03-02T00:00:00");
    const auto filtered = store->summary(only_day_2);
    ASSERT_TRUE(filtered.has_value());
    ASSERT_EQ(filtered->size(), 1u);
    EXPECT_EQ(filtered->front().day, QDate(2026, 3, 2));
}

TEST_P(RecordStoreTest, RecordsOfTheFirstReleaseAreKeptThroughTheSchemaUpdate)
{
    // The tables as the first release wrote them, with one attempt of two devices.
    QStringList v1 = RecordSchema::steps().front().statements;
    v1 << QStringLiteral("UPDATE schema_version SET version = 1")
       << QStringLiteral(
              "INSERT INTO upgrade_attempt VALUES ('6f1c2e1a-0000-4000-8000-000000000001', 1772352000000, "
              "1772352030000, 'line-old', '', 'cli', 'COM4', '', '', 5, 2402, '11 22 33 44', 115200, 200, 16, "
              "10, 4096, 'old.bin', 4096, 'cc33', 'Vestrel 2.4G OTA 0.0.7', 1, 0, 'failure', 'missing_packets', "
              "'up_verify', 30000)")
       << QStringLiteral("INSERT INTO device_outcome VALUES ('6f1c2e1a-0000-4000-8000-000000000001', 0, 10, "
                         "'delivered', NULL, NULL)")
       << QStringLiteral("INSERT INTO device_outcome VALUES ('6f1c2e1a-0000-4000-8000-000000000001', 1, 11, "
                         "'failed', NULL, NULL)");
    ASSERT_TRUE(backend.raw(v1));

    auto store = openStore();
    EXPECT_EQ(store->schemaVersion(), RecordSchema::CURRENT_VERSION);
    const auto records = all(*store);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].station, QStringLiteral("line-old"));
    EXPECT_EQ(records[0].result, RecordResult::Failure);
    EXPECT_EQ(records[0].reason, RecordReason::MissingPackets);
    ASSERT_EQ(records[0].devices.size(), 2u);
    const auto rows = store->summary({});
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().units, 2);
    EXPECT_EQ(rows->front().passed, 1);
    // The new version writes beside the old records.
    UpgradeRecord r = sampleRecord("2026-03-05T08:00:00", 1000, RecordResult::Success, {device(1, "verified")});
    ASSERT_TRUE(store->begin(r));
    ASSERT_TRUE(store->complete(r));
    EXPECT_EQ(all(*store).size(), 2u);
}

TEST_P(RecordStoreTest, RecordsOfANewerVersionAreNotTouched)
{
    QStringList newer = RecordSchema::steps().front().statements;
    newer << QStringLiteral("UPDATE schema_version SET version = 99");
    ASSERT_TRUE(backend.raw(newer));
    auto store = backend.make();
    EXPECT_FALSE(store->open());
    EXPECT_TRUE(store->lastError().contains(QStringLiteral("newer version"))) << store->lastError().toStdString();
}

TEST_P(RecordStoreTest, MergingCopiesAddsEachAttemptOnce)
{
    auto store = openStore();
    const UpgradeRecord a = sampleRecord("2026-03-01T08:00:00", 1000, RecordResult::Success, {device(1, "verified")});
    const UpgradeRecord b = sampleRecord("2026-03-01T08:01:00", 1000, RecordResult::Failure,
                                         {device(2, "failed"), device(3, "delivered")});
    const UpgradeRecord c = sampleRecord("2026-03-01T08:02:00", 1000, RecordResult::Stopped, {device(4, "stopped")});
    EXPECT_EQ(store->insertIfAbsent({a, b}), std::optional<int>(2)) << store->lastError().toStdString();
    EXPECT_EQ(store->insertIfAbsent({a, b, c}), std::optional<int>(1)) << store->lastError().toStdString();

    const auto records = all(*store);
    ASSERT_EQ(records.size(), 3u);
    expectSameRecord(records[0], a);
    expectSameRecord(records[1], b);
    expectSameRecord(records[2], c);
}

#ifdef VESTREL_TEST_PG
INSTANTIATE_TEST_SUITE_P(BothStores, RecordStoreTest, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         storeName);
#else
// Windows runs no PostgreSQL server of its own here: the SQLite file only.
INSTANTIATE_TEST_SUITE_P(LocalFile, RecordStoreTest, testing::Values(StoreKind::Sqlite), storeName);
#endif

} // namespace
