/*
 * Runs configuration, scan and upgrade operations against a simulated dongle and checks the exact
 * sequence of typed events that each one leaves. A table row gives the devices, faults and lost
 * packets; the test body plays them through the controller, waits for the end and compares what
 * the owner recorded. The recorded events are then replayed into a fresh formatter, whose lines
 * must equal the log written during the run. Separate tests stop an operation halfway and follow
 * the byte counts of a transfer.
 */
#include "device_fixture.h"
#include "ota_log_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Events = std::vector<std::string>;

// Writes what the formatter makes of replayed events, as the recording
// owner describes log lines.
class FormattedLog : public OtaLogSink
{
public:
    void setDisplay(const OtaLogLine &line) override { lines.push_back(RecordingOwner::describe(line)); }
    void resetTime(bool first, bool last) override
    {
        // std::to_string turns the flags into digits, so resetTime(true, false) becomes
        // "resetTime(1,0)". The spelling has to match the owner's own log entry, because the two
        // lists are compared as plain strings.
        lines.push_back("resetTime(" + std::to_string(first) + "," + std::to_string(last) + ")");
    }
    std::vector<std::string> lines;
};

struct EventCase
{
    const char *name;
    OtaOperation op;
    // Also picks the path of an upgrade: with 0 a scan comes first and the run includes the
    // single_ck stage, with 1 the upgrade starts without a scan and goes from up_verify straight
    // to update_over.
    int scan_mode;
    // Ids of the devices that answer a scan. An id may repeat, as in {3, 7, 3}, to show that a
    // device is reported once; an empty list means that nobody answers.
    SimBytes ids;
    std::vector<FaultRule> rules;
    // The first sending counts as a loss too: {3, 1} is mended by the first resend, while {3, 4}
    // swallows the first sending and all three resend passes.
    std::vector<std::pair<int, int>> drops; // packet index, times lost
    // Notation: "op+ 0" opens an operation by its number, "+stage" and "-stage outcome reason"
    // enclose a stage, and "op- outcome reason @stage" closes the operation with the stage that
    // decided it.
    Events events;
    // An upgrade ends with 1 on success and -1 on failure. Scans and configurations end with 0
    // even when they fail, so for them only the events tell the outcome.
    int over_result;
};

// Stops with start_up still open, so whatever a case joins to it has to begin with the "-start_up"
// line.
const Events UPGRADE_START = {"op+ 0", "+set_fw_info", "-set_fw_info success none", "+start_up"};

Events join(std::initializer_list<Events> parts)
{
    Events all;
    for (const Events &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class OperationEvents : public DeviceFixture, public testing::WithParamInterface<EventCase>
{
};

// Each operation's typed events, in order, for success, each failing stage,
// a cut link and lost packets; replayed into a fresh formatter they give the
// very lines the controller logged.
TEST_P(OperationEvents, FollowTheStagesAndReplayIntoTheSameLog)
{
    const EventCase &c = GetParam();
    configure([&](DongleConfig &config) { config.device_ids = c.ids; });
    loadImage(5000);
    // A mode 0 upgrade needs a device found beforehand. This scan runs before the fault rules are
    // added, so they cannot disturb it.
    if (c.op == OtaOperation::Upgrade && c.scan_mode == 0) {
        ASSERT_EQ(scan(0, 0.5), std::make_pair(2, 0));
    }
    // Drops the events of the preparing scan; otherwise the recorded list would begin with "op+ 2"
    // instead of the operation under test.
    owner.clearRecords();
    for (const FaultRule &rule : c.rules)
        runner.peer().addRule(rule);
    for (const auto &[index, times] : c.drops)
        runner.peer().dropPacket(index, times);

    std::pair<int, int> over;
    switch (c.op) {
    case OtaOperation::Config:
        ctrl->setRfConfig();
        over = owner.waitOver(1);
        break;
    case OtaOperation::Scan:
        over = scan(c.scan_mode, 0.3);
        break;
    case OtaOperation::Upgrade:
        owner.mode = c.scan_mode;
        over = upgrade();
        break;
    }
    EXPECT_EQ(over, std::make_pair(static_cast<int>(c.op), c.over_result));
    EXPECT_EQ(owner.events(), c.events);

    // The formatter is new and sees nothing but the events. If a log line depended on something
    // that the events do not carry, the two logs would differ here.
    FormattedLog replayed;
    OtaLogFormatter formatter(replayed, language);
    owner.replay(formatter);
    EXPECT_EQ(replayed.lines, owner.log());
}

// A failed stage ends an upgrade at once, and "op-" repeats its reason. A scan differs: stop_scan
// still runs after open_scan has failed, and the operation keeps the verdict of open_scan, so
// ScanFindsNobody ends with no_device although stop_scan succeeded. With packets 3 and 7 lost
// once, a single "resend 1: 3 7" covers both. A refused packet is reported as no_reply, whereas a
// cut link has its own reason, link_lost.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationEvents,
    testing::Values(
        EventCase{"ConfigSucceeds", OtaOperation::Config, 0, {5}, {}, {},
                  {"op+ 1", "+set_cfg", "-set_cfg success none", "op- success none @set_cfg"}, 0},
        EventCase{"ConfigUnanswered", OtaOperation::Config, 0, {5}, {{0x10, 0, FaultKind::Withhold, 0, {}}}, {},
                  {"op+ 1", "+set_cfg", "-set_cfg failure no_reply", "op- failure no_reply @set_cfg"}, 0},
        EventCase{"ConfigOnACutLink", OtaOperation::Config, 0, {5}, {{0x10, 0, FaultKind::HangUp, 0, {}}}, {},
                  {"op+ 1", "+set_cfg", "-set_cfg failure link_lost", "op- failure link_lost @set_cfg"}, 0},
        EventCase{"ScanFindsTheDevice", OtaOperation::Scan, 0, {5}, {}, {},
                  {"op+ 2", "+open_scan", "found 5 #1", "-open_scan success none", "+stop_scan",
                   "-stop_scan success none", "op- success none @open_scan"},
                  0},
        EventCase{"MultiScanNumbersEachDeviceOnce", OtaOperation::Scan, 1, {3, 7, 3}, {}, {},
                  {"op+ 2", "+open_scan", "found 3 #1", "found 7 #2", "-open_scan success none", "+stop_scan",
                   "-stop_scan success none", "op- success none @open_scan"},
                  0},
        EventCase{"ScanFindsNobody", OtaOperation::Scan, 1, {}, {}, {},
                  {"op+ 2", "+open_scan", "-open_scan failure no_device", "+stop_scan", "-stop_scan success none",
                   "op- failure no_device @open_scan"},
                  0},
        EventCase{"ScanOnACutLink", OtaOperation::Scan, 1, {}, {{0x12, 2, FaultKind::HangUp, 0, {}}}, {},
                  {"op+ 2", "+open_scan", "-open_scan failure link_lost", "+stop_scan",
                   "-stop_scan failure link_lost", "op- failure link_lost @open_scan"},
                  0},
        EventCase{"UpgradeSucceeds", OtaOperation::Upgrade, 0, {5}, {}, {},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "-up_verify success none", "+single_ck",
                         "-single_ck success none", "+update_over", "-update_over success none",
                         "op- success none @update_over"}}),
                  1},
        EventCase{"FirmwareInformationUnanswered", OtaOperation::Upgrade, 1, {5},
                  {{0x11, 0, FaultKind::Withhold, 0, {}}}, {},
                  {"op+ 0", "+set_fw_info", "-set_fw_info failure no_reply", "op- failure no_reply @set_fw_info"}, -1},
        EventCase{"PacketRefused", OtaOperation::Upgrade, 1, {5}, {{0x13, 4, FaultKind::Refuse, 0, {}}}, {},
                  join({UPGRADE_START, {"-start_up failure no_reply", "op- failure no_reply @start_up"}}), -1},
        EventCase{"TransferOnACutLink", OtaOperation::Upgrade, 1, {5}, {{0x13, 4, FaultKind::HangUp, 0, {}}}, {},
                  join({UPGRADE_START, {"-start_up failure link_lost", "op- failure link_lost @start_up"}}), -1},
        EventCase{"BitMaskUnanswered", OtaOperation::Upgrade, 1, {5}, {{0x14, 0, FaultKind::Withhold, 0, {}}}, {},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "-up_verify failure no_reply",
                         "op- failure no_reply @up_verify"}}),
                  -1},
        EventCase{"LostPacketsAreResent", OtaOperation::Upgrade, 1, {5}, {}, {{3, 1}, {7, 1}},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "resend 1: 3 7", "-up_verify success none",
                         "+update_over", "-update_over success none", "op- success none @update_over"}}),
                  1},
        EventCase{"PacketsStillMissingAfterThreePasses", OtaOperation::Upgrade, 1, {5}, {}, {{3, 4}},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "resend 1: 3", "resend 2: 3", "resend 3: 3",
                         "-up_verify failure missing_packets", "op- failure missing_packets @up_verify"}}),
                  -1},
        EventCase{"VerifyAnswersAnotherSum", OtaOperation::Upgrade, 0, {5},
                  {{0x16, 0, FaultKind::WrongImageSum, 0, {}}}, {},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "-up_verify success none", "+single_ck",
                         "-single_ck failure mismatch", "op- failure mismatch @single_ck"}}),
                  -1},
        EventCase{"EndOfUpgradeUnanswered", OtaOperation::Upgrade, 1, {5}, {{0x17, 0, FaultKind::Withhold, 0, {}}},
                  {},
                  join({UPGRADE_START,
                        {"-start_up success none", "+up_verify", "-up_verify success none", "+update_over",
                         "-update_over failure no_reply", "op- failure no_reply @update_over"}}),
                  -1}),
    [](const testing::TestParamInfo<EventCase> &info) { return std::string(info.param.name); });

class StopEvents : public DeviceFixture
{
};

TEST_F(StopEvents, AStoppedTransferEndsStoppedAtTheTransfer)
{
    // The transfer has to be still running when the stop arrives, hence the slow upgrade; one that
    // had already finished would end with 1 and a different list of events.
    startSlowUpgrade();
    ctrl->setStop();
    // Result 0 sets a stopped upgrade apart from success (1) and failure (-1).
    EXPECT_EQ(owner.waitOver(), std::make_pair(0, 0));
    EXPECT_EQ(owner.events(), join({UPGRADE_START, {"-start_up stopped stopped", "op- stopped stopped @start_up"}}));
    FormattedLog replayed;
    OtaLogFormatter formatter(replayed, language);
    owner.replay(formatter);
    EXPECT_EQ(replayed.lines, owner.log());
}

TEST_F(StopEvents, AStoppedScanEndsStoppedAndStillStopsTheDongle)
{
    // With no device to find, the scan can end only by the stop or by its time-out. The time-out
    // of 5.0 outlasts the 200 ms sleep by far, so the stop comes first.
    configure([](DongleConfig &c) { c.device_ids.clear(); });
    owner.mode = 1;
    owner.timeout = 5.0;
    ctrl->startScanDevice();
    QThread::msleep(200);
    ctrl->setStop();
    EXPECT_EQ(owner.waitOver(), std::make_pair(2, 0));
    // The stop cuts open_scan short but not the clean-up: stop_scan is still carried out and
    // succeeds, and the operation is reported as stopped all the same.
    EXPECT_EQ(owner.events(), (Events{"op+ 2", "+open_scan", "-open_scan stopped stopped", "+stop_scan",
                                      "-stop_scan success none", "op- stopped stopped @open_scan"}));
}

// The transfer's progress counts image bytes, never past the image's end.
TEST_F(StopEvents, TransferProgressCountsBytesSentOfTheImage)
{
    loadImage(5000);
    owner.mode = 1;
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    std::vector<long long> sent;
    for (const OtaProgress &p : owner.typedProgress()) {
        if (p.stage == OtaStage::Transfer) {
            // The total is the padded image, not the file: 5000 bytes fill two sectors of 4096,
            // which makes 8192.
            EXPECT_EQ(p.bytes_total, 8192);
            sent.push_back(p.bytes_sent);
        }
    }
    // Packets carry 250 bytes, so 32 of them make 8000 and a 33rd takes the remaining 192. This is
    // an ASSERT because the lines below index into the list.
    ASSERT_EQ(sent.size(), 33u);
    EXPECT_EQ(sent.front(), 250);
    EXPECT_EQ(sent[31], 8000);
    // Counting 33 full packets would give 8250, so the last report has to add the 192 bytes that
    // are left.
    EXPECT_EQ(sent.back(), 8192);
}

} // namespace
