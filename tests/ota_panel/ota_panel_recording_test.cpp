// Each upgrade the panel runs is an attempt in this PC's records.
#include "ota_panel_fixture.h"

#include "sqlite_record_store.h"

#include <QCryptographicHash>

namespace {

// The attempts the file holds once `count` of them are finished, oldest first.
std::vector<UpgradeRecord> finishedRecords(const QString &file, std::size_t count)
{
    // Every poll opens the store afresh, and a failed open or a failed query only means another
    // try. The list is cleared before it is refilled, so a record seen in two polls is not counted
    // twice. Attempts still Running are left out, because their result is not settled yet.
    std::vector<UpgradeRecord> found;
    const bool all_there = QTest::qWaitFor(
        [&] {
            SqliteRecordStore store(file);
            if (!store.open())
                return false;
            const auto records = store.find({});
            if (!records)
                return false;
            found.clear();
            for (const UpgradeRecord &r : *records) {
                if (r.result != RecordResult::Running)
                    found.push_back(r);
            }
            return found.size() >= count;
        },
        kWaitMs);
    // A timeout is reported but does not end the test here: the shorter list is returned, and the
    // size check in the caller stops it.
    EXPECT_TRUE(all_there) << found.size() << " of " << count << " attempts finished in the file";
    // The caller takes back() as the attempt it has just run, so the order has to come from the
    // start times and not from the query.
    std::sort(found.begin(), found.end(),
              [](const UpgradeRecord &a, const UpgradeRecord &b) { return a.started_utc < b.started_utc; });
    return found;
}

} // namespace

TEST_F(OtaPanelTest, EachUpgradeOnTheSimulatedDongleLeavesACompletedRecord)
{
    struct Case
    {
        const char *name;
        int drop_times; // packet 5 is lost this often; 4 outlasts the resend passes
        RecordResult result;
        RecordReason reason;
        const char *outcome;
    };
    const std::vector<Case> cases{
        {"clean", 0, RecordResult::Success, RecordReason::None, "verified"},
        {"a packet that never arrives", 4, RecordResult::Failure, RecordReason::MissingPackets, "failed"},
    };
    // The station and operator set here are the values expected in every record below.
    gol().face_cfg.setConfig({{"records_station", "bench-3"}, {"records_operator", "Li Wei"}});
    startWindow();
    const QString image = writeImage(QStringLiteral("fw.bin"), 3000);
    QFile bytes(image);
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash(bytes.readAll(), QCryptographicHash::Sha256).toHex());
    loadImage(image);
    typeInto(scanTimeoutLEdit(), QStringLiteral("0.2"));
    openSim();
    // The cases share one window and one records file, so records add up: after case 0 the file
    // must hold 1 finished record, after case 1 it must hold 2.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        if (c.drop_times > 0)
            dongle().dropPacket(5, c.drop_times);
        scan();
        click(updateButton());
        ASSERT_TRUE(waitIdle()) << c.name;
        const std::vector<UpgradeRecord> records = finishedRecords(path(QStringLiteral("records.sqlite")), i + 1);
        ASSERT_EQ(records.size(), i + 1) << c.name << ": one record per upgrade";
        const UpgradeRecord &r = records.back();
        EXPECT_EQ(r.front_end, QStringLiteral("gui")) << c.name;
        EXPECT_EQ(r.station, QStringLiteral("bench-3")) << c.name;
        EXPECT_EQ(r.operator_name, QStringLiteral("Li Wei")) << c.name;
        EXPECT_EQ(r.port, QStringLiteral("SIM")) << c.name;
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(r.image_name, QStringLiteral("fw.bin")) << c.name;
        EXPECT_EQ(r.image_bytes, 3000) << c.name;
        EXPECT_EQ(r.image_sha256, sha) << c.name;
        EXPECT_TRUE(r.ended_utc.has_value()) << c.name;
        // This has to stop the test, since front() on an empty device list is undefined.
        ASSERT_EQ(r.devices.size(), 1u) << c.name;
        EXPECT_EQ(r.devices.front().device_id, dongle().config().device_ids.front()) << c.name;
        EXPECT_EQ(r.devices.front().outcome, QLatin1String(c.outcome)) << c.name;
        // The panel's own idea of its last record must be the same row that was read back from the
        // file, compared by id.
        ASSERT_TRUE(panel->recording().lastRecord().has_value());
        EXPECT_EQ(panel->recording().lastRecord()->id, r.id) << c.name;
    }
}
