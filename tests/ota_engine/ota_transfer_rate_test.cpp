/*
 * Checks the speed, the time left and the elapsed time worked out from byte counts, along with the
 * percentage and clock texts shown for them. Every time point is passed in by the test, so nothing
 * waits and the results are exact. A transfer begins with start() and goes on with update(), or
 * take() does both from progress reports.
 */
#include "ota_transfer_rate.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Clock = OtaTransferRate::Clock;
using std::chrono::milliseconds;

TEST(OtaTransferRate, SteadyTransferGivesItsSpeedAndTimeLeft)
{
    OtaTransferRate rate;
    const Clock::time_point t0{};
    rate.start(10240, t0);
    EXPECT_FALSE(rate.bytesPerSecond().has_value());
    EXPECT_FALSE(rate.secondsLeft().has_value());
    // Four steps of 1024 bytes in 500 ms make 4096 bytes in 2 s, which is 2048 bytes per second.
    // The remaining 6144 bytes then need 3 s.
    for (int i = 1; i <= 4; ++i)
        rate.update(1024LL * i, t0 + milliseconds(500 * i));
    ASSERT_TRUE(rate.bytesPerSecond().has_value());
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 2048.0);
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(), 3.0);
    EXPECT_DOUBLE_EQ(rate.elapsedSeconds(), 2.0);
    EXPECT_EQ(rate.bytesSent(), 4096);
    EXPECT_EQ(rate.bytesTotal(), 10240);
}

TEST(OtaTransferRate, SpeedFollowsTheLastSecondsNotTheWholeTransfer)
{
    OtaTransferRate rate;
    const Clock::time_point t0{};
    rate.start(1 << 20, t0);
    // Fast for ten seconds, then a stall: the speed must drop to nothing.
    for (int i = 1; i <= 10; ++i)
        rate.update(10000LL * i, t0 + milliseconds(1000 * i));
    for (int i = 11; i <= 20; ++i)
        rate.update(100000, t0 + milliseconds(1000 * i));
    // An average over the whole transfer would still be 100000 / 20 = 5000. Zero shows that the
    // fast first ten seconds have left the measurement, and without a speed there is no time left
    // to give.
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 0.0);
    EXPECT_FALSE(rate.secondsLeft().has_value());
    EXPECT_DOUBLE_EQ(rate.elapsedSeconds(), 20.0);
}

TEST(OtaTransferRate, BytesCountedBeforeTheStartAreNoSpeed)
{
    // Taken up at the first report, 250 bytes already sent: that is no speed
    // at all, and later reports count only what came since.
    OtaTransferRate rate;
    const Clock::time_point t0{};
    rate.start(5000, t0, 250);
    EXPECT_FALSE(rate.bytesPerSecond().has_value());
    EXPECT_EQ(rate.bytesSent(), 250);
    rate.update(1250, t0 + milliseconds(500));
    ASSERT_TRUE(rate.bytesPerSecond().has_value());
    // Only the 1000 bytes since the start count, over 0.5 s. Including the first 250 would give
    // 2500.
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 2000.0);
}

OtaProgress transferReport(long long sent, long long total, OtaStage stage = OtaStage::Transfer)
{
    OtaProgress p;
    p.stage = stage;
    p.bytes_sent = sent;
    p.bytes_total = total;
    return p;
}

TEST(OtaTransferRate, TakesTransferReportsStartingAtTheFirstOfEachTransfer)
{
    OtaTransferRate rate;
    const Clock::time_point t0{};
    // Scan and resend reports carry no bytes of the transfer.
    rate.take(transferReport(0, 0, OtaStage::Scan), t0);
    EXPECT_FALSE(rate.isStarted());
    rate.take(transferReport(256, 4096), t0);
    EXPECT_TRUE(rate.isStarted());
    EXPECT_FALSE(rate.bytesPerSecond().has_value());
    rate.take(transferReport(1280, 4096), t0 + milliseconds(500));
    // Were this report not ignored, its 9999 bytes would spoil both the count and the speed
    // checked below.
    rate.take(transferReport(9999, 9999, OtaStage::CheckResend), t0 + milliseconds(600));
    ASSERT_TRUE(rate.bytesPerSecond().has_value());
    // From 256 to 1280 bytes are 1024 in 0.5 s.
    EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 2048.0);
    EXPECT_EQ(rate.bytesSent(), 1280);

    // The next upgrade's transfer starts over, with its first bytes no speed.
    rate.take(transferReport(256, 4096), t0 + milliseconds(5000));
    EXPECT_EQ(rate.bytesSent(), 256);
    EXPECT_FALSE(rate.bytesPerSecond().has_value());
    EXPECT_DOUBLE_EQ(rate.elapsedSeconds(), 0.0);

    // After a reset the next transfer report begins a transfer again, even though its 512 bytes
    // are more than the last count.
    rate.reset();
    EXPECT_FALSE(rate.isStarted());
    EXPECT_EQ(rate.bytesSent(), 0);
    rate.take(transferReport(512, 4096), t0 + milliseconds(6000));
    EXPECT_FALSE(rate.bytesPerSecond().has_value());
    EXPECT_EQ(rate.bytesSent(), 512);
}

TEST(OtaTransferRate, CountsBeyondTheTotalAreCut)
{
    OtaTransferRate rate;
    const Clock::time_point t0{};
    rate.start(1000, t0);
    rate.update(1500, t0 + milliseconds(1000));
    EXPECT_EQ(rate.bytesSent(), 1000);
    // With the count cut to the total nothing remains, so the time left is zero and not negative.
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(), 0.0);
}

struct PercentCase
{
    double value;
    double max;
    int expected;
};

class TransferPercent : public testing::TestWithParam<PercentCase>
{
};

TEST_P(TransferPercent, IsTruncatedAndStaysWithinZeroToHundred)
{
    EXPECT_EQ(OtaTransferRate::percent(GetParam().value, GetParam().max), GetParam().expected);
}

// Truncation keeps 100 for a finished job: 999 of 1000 gives 99, not 100. A value past the maximum
// is held at 100 and a negative one at 0. A NaN value gives 0, but a maximum of zero or NaN gives
// 100, so nothing is divided by it.
INSTANTIATE_TEST_SUITE_P(Table, TransferPercent,
                         testing::Values(PercentCase{0, 100, 0}, PercentCase{50, 100, 50},
                                         PercentCase{102500, 102400, 100}, PercentCase{99.9, 100, 99},
                                         PercentCase{999, 1000, 99}, PercentCase{2, 3, 66}, PercentCase{1.7, 1.0, 100},
                                         PercentCase{-5, 100, 0},
                                         PercentCase{std::numeric_limits<double>::quiet_NaN(), 100, 0},
                                         // a scan time-out of 0 ends with its first report
                                         PercentCase{0, 0, 100}, PercentCase{5, 0, 100}, PercentCase{0.02, 0, 100},
                                         PercentCase{1, std::numeric_limits<double>::quiet_NaN(), 100}));

struct DurationCase
{
    double seconds;
    const char *text;
};

class TransferDuration : public testing::TestWithParam<DurationCase>
{
};

TEST_P(TransferDuration, ReadsAsClockTime)
{
    EXPECT_EQ(OtaTransferRate::formatDuration(GetParam().seconds), QString::fromLatin1(GetParam().text));
}

// Seconds are rounded before they are split, so 3599.6 becomes 3600 and reads 1:00:00 rather than
// 59:60. Hours appear only when needed, as 65 gives 1:05 and 3725 gives 1:02:05. Negative and NaN
// values read 0:00. Infinity is capped at 1000000000 seconds, which is 277777 hours, 46 minutes
// and 40 seconds.
INSTANTIATE_TEST_SUITE_P(Table, TransferDuration,
                         testing::Values(DurationCase{0, "0:00"}, DurationCase{5.4, "0:05"}, DurationCase{65, "1:05"},
                                         DurationCase{3599.6, "1:00:00"}, DurationCase{3725, "1:02:05"},
                                         DurationCase{-3, "0:00"},
                                         DurationCase{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                                         DurationCase{std::numeric_limits<double>::infinity(), "277777:46:40"}));

} // namespace
