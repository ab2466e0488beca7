/*
 * Drives OtaDeviceControl against a simulated dongle and compares what both sides recorded: the
 * owner's log lines, progress and events, and the frames the dongle received. An operation runs on
 * after its start call returns, and waitOver() waits for its closing pair. The first number is 0
 * for an upgrade, 1 for the configuration and 2 for a scan. The second tells success (1), failure
 * (-1) and stop (0) apart only for upgrades; the other two close with 0 even when they fail, so
 * their outcome is read from the log.
 */
#include "device_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// These are whole recorded lines, so a change of colour or layout fails the comparison just as a
// change of text does.
const std::string SUCCESS = "tab1 end3 lf1: 'Success!'{0,200,0}B";
const std::string FAILURE = "tab1 end3 lf1: 'Failure!'{200,0,0}B";
const std::string STOPPED = "tab1 end3 lf1: 'Stop'{200,0,0}B";
const std::string SEPARATOR = "tab0 end0 lf1: ' '";

class DeviceControl : public DeviceFixture
{
};

TEST_F(DeviceControl, ConfigurationLogMatchesTheRecording)
{
    ctrl->setRfConfig();
    EXPECT_EQ(owner.waitOver(), std::make_pair(1, 0));
    // The controller must be free by the time the closing pair has been reported.
    EXPECT_FALSE(ctrl->isBusy());
    const Lines expected = {
        "tab0 end12 lf1: 'Set Configuration'{0,0,255}B@16",
        "tab1 end0 lf1: 'Transmit power: '{100,100,100} + '0'{255,85,0}B + ' dbm'",
        "tab1 end0 lf1: 'Frequency: '{100,100,100} + '2510'{0,85,255}B + ' MHz'",
        "tab1 end0 lf1: 'Address(Hex): '{100,100,100} + '71 76 41 29'{0,0,0}",
        SUCCESS,
        SEPARATOR,
    };
    EXPECT_EQ(owner.log(), expected);
    ASSERT_EQ(frames(0x10).size(), 1u);
    EXPECT_EQ(frames(0x10)[0].frame, (SimBytes{0x10, 0x00, 0x09, 0xCE, 0x71, 0x76, 0x41, 0x29, 0x38}));
}

TEST_F(DeviceControl, AnOperationThatThrowsEndsAsAFailureAndTheNextOneRuns)
{
    // Makes reading the power setting throw inside the operation. The text of the exception has to
    // reach the log, and the controller must stay usable.
    owner.power_fails = true;
    ctrl->setRfConfig();
    EXPECT_EQ(owner.waitOver(), std::make_pair(1, 0));
    ASSERT_FALSE(owner.events().empty());
    EXPECT_EQ(owner.events().back(), "op- failure internal");
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'The program failed inside the operation: '{200,0,0} + "
                       "'the power setting cannot be read'{200,0,0}"));
    EXPECT_FALSE(ctrl->isBusy());
    owner.power_fails = false;
    ctrl->setRfConfig();
    // Waits for the second closing pair, since the one of the failed run is still recorded.
    EXPECT_EQ(owner.waitOver(2), std::make_pair(1, 0));
}

TEST_F(DeviceControl, ConfigurationIsSentWhileAStopIsPending)
{
    // A stop asked for beforehand must not swallow the configuration: the frame still goes out,
    // with -10 as 256 - 10 = 0xF6 in the power byte.
    ctrl->setStop(0);
    owner.power = -10;
    ctrl->setRfConfig();
    EXPECT_EQ(owner.waitOver(), std::make_pair(1, 0));
    ASSERT_EQ(frames(0x10).size(), 1u);
    EXPECT_EQ(frames(0x10)[0].frame[1], 0xF6);
    EXPECT_TRUE(logHas(SUCCESS));
}

TEST_F(DeviceControl, SingleDeviceScanEndsAtTheFirstAnswer)
{
    // Although 5 s are allowed, the scan ends at the first id, so one start request is enough. The
    // stop request is logged as a part of its own, but shares the command byte 0x12.
    EXPECT_EQ(scan(0, 5.0), std::make_pair(2, 0));
    const Lines expected = {
        "tab0 end12 lf1: 'Open Scan'{51,179,204}B@16",
        "tab1 end0 lf1: 'Scan Mode: '{100,100,100} + 'Single device'{0,0,0}B",
        "tab1 end0 lf1: 'Scan device timeout: '{100,100,100} + '5'{255,85,0}B + ' s'",
        "resetTime(0,1)",
        "tab1 end0 lf1: 'Device ID: '{100,100,100} + '5'{0,200,0}B",
        SUCCESS,
        SEPARATOR,
        "tab0 end4 lf1: 'Stop Scan'{204,51,102}B@16",
        SUCCESS,
        SEPARATOR,
    };
    EXPECT_EQ(owner.log(), expected);
    EXPECT_EQ(owner.progressReports().back(), std::make_pair(100.0, 100.0));
    EXPECT_EQ(frames(0x12).size(), 2u); // one start, one stop
    EXPECT_TRUE(ctrl->checkHaveScanDevice());
    EXPECT_EQ(ctrl->scannedIds(), (std::vector<std::uint8_t>{5}));
}

TEST_F(DeviceControl, MultiDeviceScanLogsEachIdOnceAndCountsThem)
{
    // Each id is offered twice but must be logged and kept once. More than four 0x12 frames show
    // that the scan goes on asking after both ids are known.
    configure([](DongleConfig &c) { c.device_ids = {3, 7, 3, 7}; });
    EXPECT_EQ(scan(1, 0.3), std::make_pair(2, 0));
    EXPECT_EQ(logCount("'Device ID: '"), 2);
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'Number of devices scanned: '{100,100,100} + '2'{204,77,51}B"));
    EXPECT_EQ(ctrl->scannedIds(), (std::vector<std::uint8_t>{3, 7}));
    EXPECT_GT(frames(0x12).size(), 4u);
}

struct RequestCase
{
    double scan_timeout;
    double request_timeout;
};

TEST(ScanRequestTimeout, IsATenthClampedToTenAndHundredMilliseconds)
{
    // A tenth of 5 s is 0.5 s, cut to 0.1; a tenth of 0.05 s is 0.005 s, raised to 0.01. The lower
    // bound also gives a scan time of 0 a wait above zero.
    for (const RequestCase c : {RequestCase{0.5, 0.05}, RequestCase{5, 0.1}, RequestCase{0.05, 0.01},
                                RequestCase{0, 0.01}, RequestCase{1000, 0.1}})
        EXPECT_DOUBLE_EQ(OtaDeviceControl::scanRequestTimeout(c.scan_timeout), c.request_timeout) << c.scan_timeout;
}

TEST_F(DeviceControl, UnansweredScanRequestsWaitTheirTimeoutAndTheScanFails)
{
    configure([](DongleConfig &c) { c.device_ids = {5}; });
    // A successful scan comes first, so that the failed one below has a result to wipe out.
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    ASSERT_TRUE(ctrl->checkHaveScanDevice());
    // Drops the frames of the first scan, so that only the requests of the second are counted.
    runner.peer().clearLog();
    configure([](DongleConfig &c) { c.device_ids.clear(); });
    EXPECT_EQ(scan(1, 0.5), std::make_pair(2, 0));
    EXPECT_FALSE(ctrl->checkHaveScanDevice());
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'Number of devices scanned: '{100,100,100} + '0'{204,77,51}B"));
    EXPECT_EQ(logCount("'Failure!'"), 1);
    // The spacing as a count: a scan of 0.5 s with 0.05 s per request has
    // room for 11 requests at most. Arrival times on a loaded machine come
    // in bunches whenever the simulator wakes late, so they are not judged.
    const std::vector<double> starts = scanRequestTimes();
    ASSERT_GE(starts.size(), 3u);
    EXPECT_LE(starts.size(), 11u);
    // The first number of a progress pair is the maximum, here the scan time.
    EXPECT_EQ(owner.progressReports().front().first, 0.5);
}

// Scan requests whose reply is missing or unusable: however fast a request
// fails, the next one goes out only after the request's time-out.
class FailingScanRequest : public DeviceFixture, public testing::WithParamInterface<FaultKind>
{
};

TEST_P(FailingScanRequest, NeverMakesTheLoopFasterThanTheRequestTimeout)
{
    // Occurrence 0 ties the fault to no single request, so it lasts through the whole scan.
    runner.peer().addRule({0x12, 0, GetParam(), 0, {}});
    EXPECT_EQ(scan(1, 0.5), std::make_pair(2, 0));
    EXPECT_FALSE(ctrl->checkHaveScanDevice());
    // The spacing as a count (see above): a loop that did not wait would
    // send hundreds.
    const std::vector<double> starts = scanRequestTimes();
    ASSERT_GE(starts.size(), 3u);
    EXPECT_LE(starts.size(), 11u);
    // Progress reports must stay few as well; a loop that spins would pile them up.
    EXPECT_LT(owner.progressReports().size(), 50u);
}

// A withheld reply uses up the time-out by itself, whereas a corrupt one arrives early and leaves
// it to the loop to wait out the rest.
INSTANTIATE_TEST_SUITE_P(Table, FailingScanRequest, testing::Values(FaultKind::Withhold, FaultKind::CorruptSum));

TEST_F(DeviceControl, HangUpDuringAScanEndsItAsAFailureWithALinkLostLine)
{
    // The port goes at the third 0x12 request, early in a scan of 3 s, which must then end ahead
    // of its time.
    runner.peer().addRule({0x12, 3, FaultKind::HangUp, 0, {}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(scan(1, 3.0), std::make_pair(2, 0));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_LT(owner.progressReports().size(), 50u);
    const Lines log = owner.log();
    const auto lost = std::find(log.begin(), log.end(), "tab1 end0 lf1: 'The serial link was lost!'{200,0,0}");
    // The order is fixed: the lost link first, then the device count, then the failure line. A
    // search that found nothing must stop here, because the lines after it are read through the
    // iterator.
    ASSERT_NE(lost, log.end());
    EXPECT_EQ(*(lost + 1), "tab1 end0 lf1: 'Number of devices scanned: '{100,100,100} + '0'{204,77,51}B");
    EXPECT_EQ(*(lost + 2), FAILURE);
    EXPECT_FALSE(ctrl->checkHaveScanDevice());
}

// The first reply trickles in a byte every 30 ms, so it straddles its
// request's 0.1 s time-out; no later request is answered. The device is found
// only if the later requests keep the bytes already received.
TEST_F(DeviceControl, ScanReplyStraddlingItsTimeoutIsTakenByTheNextRequest)
{
    // The reply has seven bytes, 12 01 4F 54 41 09 and the sum, so at 30 ms a byte it takes about
    // 0.2 s, twice the request's time-out.
    configure([](DongleConfig &c) { c.device_ids = {9}; });
    runner.peer().addRule({0x12, 1, FaultKind::Split, 0.03, {}});
    // The rules reach further than a 1 s scan with 0.1 s per request can get, so no later reply
    // can supply the id.
    for (int later = 2; later <= 40; ++later)
        runner.peer().addRule({0x12, later, FaultKind::Withhold, 0, {}});
    EXPECT_EQ(scan(0, 1.0), std::make_pair(2, 0));
    EXPECT_TRUE(ctrl->checkHaveScanDevice());
    EXPECT_EQ(ctrl->scannedIds(), (std::vector<std::uint8_t>{9}));
    EXPECT_GE(scanRequestTimes().size(), 2u); // the first request timed out before its reply was whole
}

TEST_F(DeviceControl, ScanWithZeroTimeoutReportsAZeroMaximumAndEnds)
{
    EXPECT_EQ(scan(1, 0.0), std::make_pair(2, 0));
    ASSERT_FALSE(owner.progressReports().empty());
    // A scan time of 0 is passed on as the maximum as it is, so whoever shows the progress has to
    // cope with 0.
    EXPECT_EQ(owner.progressReports().front().first, 0.0);
    EXPECT_TRUE(logHas(FAILURE));
}

TEST_F(DeviceControl, StopDuringAScanStillStopsTheDongleScan)
{
    configure([](DongleConfig &c) { c.device_ids.clear(); });
    owner.mode = 1;
    owner.timeout = 5.0;
    ctrl->startScanDevice();
    // Lets the scan get under way. With no device to answer and 5 s allowed, only the stop can end
    // it within the limit below.
    QThread::msleep(200);
    QElapsedTimer clock;
    clock.start();
    ctrl->setStop();
    EXPECT_EQ(owner.waitOver(), std::make_pair(2, 0));
    EXPECT_LT(clock.elapsed(), 2000);
    const Lines log = owner.log();
    const auto stop = std::find(log.begin(), log.end(), STOPPED);
    ASSERT_NE(stop, log.end());
    ASSERT_NE(stop + 1, log.end());
    // A stopped scan closes without a separator, so the part for the stop request follows
    // directly.
    EXPECT_EQ(*(stop + 1), "tab0 end4 lf1: 'Stop Scan'{204,51,102}B@16");
    EXPECT_EQ(log.back(), SEPARATOR);
}

TEST_F(DeviceControl, OpenDeviceRefusesUnknownNamesAndForgetsScannedDevices)
{
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    ASSERT_TRUE(ctrl->checkHaveScanDevice());
    // The name is refused, and yet the devices of the earlier scan are gone: a failed opening
    // forgets them too.
    EXPECT_EQ(ctrl->openDevice(QStringLiteral("COM9 #other"), QVariant(115200)), OtaOpenResult::NoSuchPort);
    EXPECT_FALSE(ctrl->checkHaveScanDevice());
    EXPECT_EQ(ctrl->portNames(), QStringList{QString::fromLatin1(PORT_NAME)});
    // Index -1 gives the only entry, while an index past the end gives an empty string.
    EXPECT_EQ(ctrl->getIndexPortName(-1), QString::fromLatin1(PORT_NAME));
    EXPECT_EQ(ctrl->getIndexPortCom(1), QString());

    // This controller lists a port that cannot be opened, so the name is found and the opening
    // itself fails. An entry holds path, short name and description, and openDevice() takes the
    // last two joined by a space and #.
    OtaDeviceControl unopenable(owner, owner, language, [] {
        return QList<SerialPortInfoEntry>{{QStringLiteral("/dev/vestrel-gone7"), QStringLiteral("gone7"),
                                           QStringLiteral("unplugged")}};
    });
    // The list has to be read before a name can be found in it.
    unopenable.findPortList();
    EXPECT_EQ(unopenable.openDevice(QStringLiteral("gone7 #unplugged"), QVariant(115200)), OtaOpenResult::CannotOpen);
    EXPECT_FALSE(unopenable.isPortOpen());
}

TEST_F(DeviceControl, UpgradeLogMatchesTheRecording)
{
    // 5000 bytes take up two sectors of 4096. The sum 0x05 is logged as '0x 5', padded with a
    // space and not with a zero.
    loadImage(5000, 4096, 0x05);
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    // Drops the records of the scan, so that the log compared below holds the upgrade alone.
    owner.clearRecords();
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    // The parts follow the order of the stages: firmware information, transfer, check of the
    // received packets, check of the single device, end. Each closes with its own verdict and
    // separator.
    const Lines expected = {
        "tab0 end12 lf1: 'Set Firmware Information'{0,204,153}B@16",
        "tab1 end0 lf1: 'Sector number: '{100,100,100} + '2'{0,26,255}B",
        "tab1 end0 lf1: 'Check Sum: '{100,100,100} + '0x 5'{0,0,0}B",
        SUCCESS,
        SEPARATOR,
        "resetTime(1,1)",
        "tab0 end4 lf1: 'Start Upgrade'{0,204,153}B@16",
        SUCCESS,
        SEPARATOR,
        "tab0 end4 lf1: 'Upgrade Verification'{0,204,153}B@16",
        SUCCESS,
        SEPARATOR,
        "tab0 end4 lf1: 'Single device upgrade verification'{255,160,0}B@16",
        "tab1 end0 lf1: 'Device ID: '{100,100,100} + '5'{0,26,255}B",
        "tab1 end0 lf1: 'Check Sum: '{100,100,100} + '0x 5'{0,0,0}B",
        SUCCESS,
        SEPARATOR,
        "tab0 end4 lf1: 'End of upgrade'{138,138,46}B@16",
        SUCCESS,
        SEPARATOR,
    };
    EXPECT_EQ(owner.log(), expected);
}

TEST_F(DeviceControl, ImageOfFiveThousandBytesTravelsInThirtyThreePackets)
{
    loadImage(5000);
    owner.wait = 32;
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));

    ASSERT_EQ(frames(0x11).size(), 1u);
    const SimBytes info = frames(0x11)[0].frame;
    EXPECT_EQ(info[1], 2);   // sectors
    EXPECT_EQ(info[3], 250); // packet size
    EXPECT_EQ(info[4], 32);  // packets per pause
    const auto packets = frames(0x13);
    // The image is padded to two sectors, 8192 bytes. At 250 bytes a packet that makes 32 full
    // packets, 8000 bytes, and one more with the last 192.
    ASSERT_EQ(packets.size(), 33u);
    const SimBytes last = packets.back().frame;
    EXPECT_EQ(packets.back().index, 32);
    // One command byte, two index bytes, 250 data bytes and the sum.
    EXPECT_EQ(last.size(), 254u);
    const QByteArray image = owner.program.pg.getDatas(true);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(last.data()) + 3, 192), image.mid(8000, 192));
    // The fill takes up the rest of the packet, 250 - 192 = 58 bytes, and ends just before the
    // sum.
    EXPECT_EQ(SimBytes(last.begin() + 3 + 192, last.end() - 1), SimBytes(58, 0xFF));
    const SimBytes assembled = runner.peer().image();
    // The fill of the last packet must not end up in the image the dongle puts together.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(assembled.data()), static_cast<int>(assembled.size())), image);
    const auto progress = owner.progressReports();
    // Progress counts whole packets, so 33 x 250 = 8250 runs past the maximum of 8192. The 33 of
    // 33 pair below counts packets instead of bytes.
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(8192.0, 8250.0)), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(33.0, 33.0)), progress.end());
}

TEST_F(DeviceControl, TransferPausesAfterEachGroupAndAfterThePartialLastGroup)
{
    loadImage(5000);
    owner.wait = 32;
    owner.wait_ms = 150;
    owner.mode = 1;
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    const auto packets = frames(0x13);
    ASSERT_EQ(packets.size(), 33u);
    // Packet 31 closes the first group of 32, so the pause falls before packet 32 and not before
    // packet 31. The bounds of 0.12 and 0.14 s leave some play around the 0.15 s pause.
    EXPECT_GE(packets[32].time_s - packets[31].time_s, 0.12);
    EXPECT_LT(packets[31].time_s - packets[30].time_s, 0.14);
    ASSERT_EQ(frames(0x14).size(), 1u);
    // The one packet left over counts as a group too, and its pause must pass before the bit mask
    // is asked for.
    EXPECT_GE(frames(0x14)[0].time_s - packets[32].time_s, 0.12);
}

TEST_F(DeviceControl, MultiDeviceUpgradeSkipsTheVerifyStage)
{
    loadImage(3000);
    // Mode 1 upgrades without a scan beforehand. The 0x16 request is left out in this mode, while
    // the end command 0x17 still goes out.
    owner.mode = 1;
    owner.wait_ms = 0;
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    EXPECT_TRUE(frames(0x16).empty());
    EXPECT_EQ(frames(0x17).size(), 1u);
    EXPECT_EQ(logCount("Single device upgrade verification"), 0);
}

struct VerifyFault
{
    const char *name;
    FaultRule rule;
    // The log line that has to name the value the dongle gave in its reply.
    const char *line;
};

class VerifyAnswer : public DeviceFixture, public testing::WithParamInterface<VerifyFault>
{
};

TEST_P(VerifyAnswer, FromAnotherDeviceOrWithAnotherSumFails)
{
    loadImage(5000, 4096, 0xAB);
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    runner.peer().addRule(GetParam().rule);
    EXPECT_EQ(upgrade(), std::make_pair(0, -1));
    EXPECT_TRUE(logHas(GetParam().line));
    // A failed check ends the upgrade before the end command goes out.
    EXPECT_TRUE(frames(0x17).empty());
    const Lines log = owner.log();
    // The last line is the separator, so the verdict stands one before it.
    EXPECT_EQ(log[log.size() - 2], FAILURE);
}

// The dongle answers with id 9 instead of the scanned 5, or with the sum 0xAC instead of 0xAB.
// Each case spoils one value only, so the log line shows which of the two comparisons failed.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyAnswer,
    testing::Values(VerifyFault{"OtherDevice", {0x16, 0, FaultKind::WrongDeviceId, 0, {9}},
                                "tab1 end0 lf1: 'Reply device ID: '{100,100,100} + '9'{0,0,0}B + "
                                "' Verification failed!'{200,0,0}"},
                    VerifyFault{"OtherSum", {0x16, 0, FaultKind::WrongImageSum, 0, {}},
                                "tab1 end0 lf1: 'Check Sum: '{100,100,100} + '0xAC'{0,0,0}B + "
                                "' Verification failed!'{200,0,0}"}),
    [](const testing::TestParamInfo<VerifyFault> &info) { return info.param.name; });

TEST_F(DeviceControl, StopDuringTheTransferEndsWithZeroAndNoLaterStage)
{
    startSlowUpgrade();
    ctrl->setStop();
    EXPECT_EQ(owner.waitOver(), std::make_pair(0, 0));
    EXPECT_FALSE(ctrl->isBusy());
    EXPECT_TRUE(logHas(STOPPED));
    EXPECT_EQ(logCount("Upgrade Verification"), 0);
    // Neither the bit mask request nor the end command may follow, as a stop cuts off the stages
    // after the transfer.
    EXPECT_TRUE(frames(0x14).empty());
    EXPECT_TRUE(frames(0x17).empty());
}

// A pause sleeps until it is over or a stop comes, whichever is first.
TEST_F(DeviceControl, AStopEndsAPauseBetweenPacketsAtOnce)
{
    loadImage(5000);
    owner.mode = 1;
    owner.wait = 1;         // a pause after every packet
    owner.wait_ms = 60000;  // far longer than the test waits
    ctrl->startUpdate();
    QElapsedTimer clock;
    clock.start();
    // The stop is meant for the pause, so the test first waits until a packet has arrived, but for
    // 10 s at most.
    while (frames(0x13).empty() && clock.elapsed() < 10000)
        QThread::msleep(2);
    ASSERT_EQ(frames(0x13).size(), 1u);
    clock.restart();
    ctrl->setStop();
    EXPECT_EQ(owner.waitOver(), std::make_pair(0, 0));
    // Loose enough for a slow machine and still far below the 60 s pause.
    EXPECT_LT(clock.elapsed(), 20000) << "the stop waited for the pause to end";
    EXPECT_TRUE(logHas(STOPPED));
    EXPECT_EQ(frames(0x13).size(), 1u) << "no packet after the stop";
}

TEST_F(DeviceControl, MissingPacketsAreResentAndTheNextPassCompletes)
{
    loadImage(5000);
    owner.mode = 1;
    // Both packets are dropped once: the first mask lacks 3 and 7, they are resent as 0x15 in that
    // order, and the second mask is complete.
    runner.peer().dropPacket(3);
    runner.peer().dropPacket(7);
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    // The line is written once for the pass, not once for each of the two packets.
    EXPECT_EQ(logCount("'Resend'"), 1);
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'Resend'{255,100,0} + ': '{0,0,0} + '1'{0,0,0}B"));
    const auto resent = frames(0x15);
    ASSERT_EQ(resent.size(), 2u);
    EXPECT_EQ(resent[0].index, 3);
    EXPECT_EQ(resent[1].index, 7);
    EXPECT_EQ(frames(0x14).size(), 2u);
}

TEST_F(DeviceControl, ThreePassesWithMissingPacketsFail)
{
    loadImage(5000);
    owner.mode = 1;
    // Packet 3 is dropped four times, once in the transfer and once in each of three resends. The
    // upgrade gives up after the third resend without asking for a fourth mask, hence three frames
    // of each kind.
    runner.peer().dropPacket(3, 4);
    EXPECT_EQ(upgrade(), std::make_pair(0, -1));
    EXPECT_EQ(logCount("'Resend'"), 3);
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'Resend'{255,100,0} + ': '{0,0,0} + '3'{0,0,0}B"));
    EXPECT_EQ(frames(0x14).size(), 3u);
    EXPECT_EQ(frames(0x15).size(), 3u);
    EXPECT_TRUE(frames(0x17).empty());
}

struct OversizeCase
{
    const char *name;
    int file_size;
    int sector;
    int tran_size;
};

class OversizeImage : public DeviceFixture, public testing::WithParamInterface<OversizeCase>
{
};

TEST_P(OversizeImage, IsRefusedBeforeAnythingIsSent)
{
    loadImage(GetParam().file_size, GetParam().sector);
    // The packet size decides the packet count, so a small image can break the packet limit too.
    owner.size = GetParam().tran_size;
    owner.mode = 1;
    EXPECT_EQ(upgrade(), std::make_pair(0, -1));
    EXPECT_TRUE(frames(0x11).empty());
    EXPECT_TRUE(frames(0x13).empty());
    EXPECT_TRUE(logHas("tab1 end0 lf1: 'The firmware does not fit the protocol (at most 255 sectors and 65536 "
                       "packets)!'{200,0,0}"));
    EXPECT_TRUE(logHas(FAILURE));
}

// Each case breaks one limit only. 256 x 128 bytes make 256 sectors, one too many, but just 132
// packets; 17 x 4096 bytes make 17 sectors, but 69632 packets of one byte, more than a two-byte
// index can number.
INSTANTIATE_TEST_SUITE_P(Table, OversizeImage,
                         testing::Values(OversizeCase{"TooManySectors", 256 * 128, 128, 250},
                                         OversizeCase{"TooManyPackets", 17 * 4096, 4096, 1}),
                         [](const testing::TestParamInfo<OversizeCase> &info) { return info.param.name; });

TEST_F(DeviceControl, LargestImageTheFieldsHoldIsSent)
{
    // 255 sectors of 256 bytes are 65280 bytes and go out in 262 packets, so it is the sector
    // count that sits at its limit.
    loadImage(255 * 256, 256);
    // The dongle has to count in the same sector size as the image.
    configure([](DongleConfig &c) { c.sector_size = 256; });
    owner.mode = 1;
    owner.wait = 255;
    EXPECT_EQ(upgrade(), std::make_pair(0, 1));
    ASSERT_EQ(frames(0x11).size(), 1u);
    EXPECT_EQ(frames(0x11)[0].frame[1], 255);
}

TEST_F(DeviceControl, HangUpDuringTheTransferFailsAndThePortOpensAgain)
{
    loadImage(64 * 1024);
    owner.mode = 1;
    // 64 KiB make 263 packets, so the port goes early in the transfer and the upgrade must not run
    // on through the rest.
    runner.peer().addRule({0x13, 20, FaultKind::HangUp, 0, {}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(upgrade(), std::make_pair(0, -1));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(frames(0x14).empty());

    runner.peer().clearRules();
    ASSERT_TRUE(runner.start());
    // The simulator was started anew, so the port list is read again before the name is opened.
    ctrl->findPortList();
    ASSERT_EQ(ctrl->openDevice(QString::fromLatin1(PORT_NAME), QVariant(115200)), OtaOpenResult::Opened);
    ctrl->setRfConfig();
    EXPECT_EQ(owner.waitOver(2), std::make_pair(1, 0));
    EXPECT_EQ(owner.log()[owner.log().size() - 2], SUCCESS);
}

// However the port goes (the dongle hangs up while the engine waits for a
// reply, or vanishes while it pauses between packets), every stage ends the
// upgrade as a lost link, never as a device failure.
struct LostPortCase
{
    const char *name;
    std::uint8_t cmd;  // the request the dongle hangs up on; 0: gone in a pause
    // Counts the requests with this command byte from 1; not used when cmd is 0.
    int occurrence;
    // With 0, for a single device, the test scans first and the upgrade reaches the 0x16 request;
    // 1 needs no scan.
    int scan_mode;
    const char *stage;
};

class PortLostDuringAnUpgrade : public DeviceFixture, public testing::WithParamInterface<LostPortCase>
{
};

TEST_P(PortLostDuringAnUpgrade, EndsAsALostLink)
{
    const LostPortCase &c = GetParam();
    loadImage(4096);
    owner.mode = c.scan_mode;
    if (c.scan_mode == 0) {
        ASSERT_EQ(scan(), std::make_pair(2, 0));
    }
    // The scan may already have left a closing pair, so the wait below is for one more than there
    // are now.
    const std::size_t before = overCount();
    if (c.cmd != 0) {
        runner.peer().addRule({c.cmd, c.occurrence, FaultKind::HangUp, 0, {}});
        ctrl->startUpdate();
    } else {
        // A pause after every packet, long beside an exchange: the port goes
        // while the engine waits between two packets.
        owner.wait = 1;
        owner.wait_ms = 400;
        ctrl->startUpdate();
        QElapsedTimer clock;
        clock.start();
        // Hanging up as soon as the second packet is seen leaves most of the 400 ms pause for the
        // port to vanish in.
        while (frames(0x13).size() < 2 && clock.elapsed() < 10000)
            QThread::msleep(1);
        ASSERT_EQ(frames(0x13).size(), 2u);
        runner.hangUp();
    }
    ASSERT_EQ(owner.waitOver(before + 1, 60), std::make_pair(0, -1));
    const std::vector<std::string> events = owner.events();
    ASSERT_FALSE(events.empty());
    // The event names both the cause and the stage; the closing pair alone would look the same for
    // a failure of the device.
    EXPECT_EQ(events.back(), std::string("op- failure link_lost @") + c.stage);
}

// 4096 bytes make 17 packets, so the fifth lies well inside the transfer. A loss at a packet and
// one in a pause both count as start_up, while a loss at the bit mask request counts as up_verify.
INSTANTIATE_TEST_SUITE_P(Stages, PortLostDuringAnUpgrade,
                         testing::Values(LostPortCase{"InAPauseOfTheTransfer", 0, 0, 1, "start_up"},
                                         LostPortCase{"AtTheFirmwareInfo", 0x11, 1, 1, "set_fw_info"},
                                         LostPortCase{"AtAPacket", 0x13, 5, 1, "start_up"},
                                         LostPortCase{"AtTheBitMask", 0x14, 1, 1, "up_verify"},
                                         LostPortCase{"AtTheSingleDeviceCheck", 0x16, 1, 0, "single_ck"},
                                         LostPortCase{"AtTheEnd", 0x17, 1, 1, "update_over"}),
                         [](const testing::TestParamInfo<LostPortCase> &info) { return info.param.name; });

TEST_F(DeviceControl, OpeningWhileAnUpgradeRunsStopsItFirst)
{
    startSlowUpgrade();
    EXPECT_EQ(ctrl->openDevice(QString::fromLatin1(PORT_NAME), QVariant(115200)), OtaOpenResult::Opened);
    // openDevice() returns only after the upgrade has ended and reported, so this check needs no
    // wait and the next one just 0.1 s.
    EXPECT_FALSE(ctrl->isBusy());
    EXPECT_EQ(owner.waitOver(1, 0.1), std::make_pair(0, 0));
    ctrl->setRfConfig();
    EXPECT_EQ(owner.waitOver(2), std::make_pair(1, 0));
}

TEST_F(DeviceControl, DestroyingTheControllerStopsAnUpgradeOrAScan)
{
    // With no device to answer, the scan further down cannot end at a found id.
    configure([](DongleConfig &c) { c.device_ids.clear(); });
    startSlowUpgrade();
    QElapsedTimer clock;
    clock.start();
    // The destructor has to stop the upgrade and see its closing pair reported before it returns,
    // which is why 0.1 s is enough below.
    ctrl.reset();
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(owner.waitOver(1, 0.1), std::make_pair(0, 0));

    // A second controller opens the same simulated port, which the first must have let go of by
    // now.
    auto scanning = std::make_unique<OtaDeviceControl>(owner, owner, language, [this] {
        return QList<SerialPortInfoEntry>{{QString::fromStdString(runner.slavePath()), QStringLiteral("pts"),
                                           QStringLiteral("x")}};
    });
    scanning->findPortList();
    ASSERT_EQ(scanning->openDevice(QStringLiteral("pts #x"), QVariant(115200)), OtaOpenResult::Opened);
    owner.timeout = 10;
    scanning->startScanDevice();
    QThread::msleep(100);
    // Makes sure the scan is still running, or its destruction would prove nothing.
    EXPECT_TRUE(scanning->isBusy());
    clock.restart();
    scanning.reset();
    // Well below the 10 s the scan was allowed, so it must have been cut short.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(owner.waitOver(2, 0.1), std::make_pair(2, 0));
}

} // namespace
