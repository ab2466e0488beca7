// Whole upgrades against the simulated dongle in bulk: random radio loss
// must always be repaired, and a cut link or a corrupted reply at any
// command must never be reported as success.
#include "device_fixture.h"

#include <gtest/gtest.h>

namespace {

constexpr int IMAGE_SIZE = 64 * 1024;

class UpgradeInBulk : public DeviceFixture
{
};

TEST_F(UpgradeInBulk, TwoHundredUpgradesWithOnePercentRadioLossAllSucceed)
{
    loadImage(IMAGE_SIZE);
    configure([](DongleConfig &c) {
        c.radio_loss = 0.01;
        c.seed = 20261215;
    });
    owner.mode = 0;
    owner.wait = 32;
    owner.wait_ms = 0;
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    int successes = 0;
    for (int run = 0; run < 200; ++run) {
        const auto result = upgrade();
        EXPECT_EQ(result, std::make_pair(0, 1)) << "run " << run;
        successes += result.second == 1 ? 1 : 0;
    }
    EXPECT_EQ(successes, 200);
    // The loss really happened: some packets needed resending. Counted by the
    // dongle, which keeps only its latest requests for inspection.
    EXPECT_GT(runner.peer().count(0x15), 100);
}

struct FaultCase
{
    const char *name;
    std::uint8_t cmd;
    int occurrence;
    FaultKind kind;
};

class FaultAtEachCommand : public DeviceFixture, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(FaultAtEachCommand, NeverEndsInSuccess)
{
    loadImage(IMAGE_SIZE);
    ASSERT_EQ(scan(), std::make_pair(2, 0));
    // A lost packet makes the resend command take part.
    runner.peer().dropPacket(10);
    runner.peer().addRule({GetParam().cmd, GetParam().occurrence, GetParam().kind, 0, {}});
    const auto result = upgrade();
    EXPECT_EQ(result.first, 0);
    EXPECT_EQ(result.second, -1);
    EXPECT_EQ(frames(0x17).size(), GetParam().cmd == 0x17 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultAtEachCommand,
    testing::Values(FaultCase{"CutAtFwInfo", 0x11, 1, FaultKind::HangUp},
                    FaultCase{"CutInTransfer", 0x13, 100, FaultKind::HangUp},
                    FaultCase{"CutAtBitMask", 0x14, 1, FaultKind::HangUp},
                    FaultCase{"CutAtResend", 0x15, 1, FaultKind::HangUp},
                    FaultCase{"CutAtVerify", 0x16, 1, FaultKind::HangUp},
                    FaultCase{"CutAtEnd", 0x17, 1, FaultKind::HangUp},
                    FaultCase{"CorruptFwInfo", 0x11, 1, FaultKind::CorruptSum},
                    FaultCase{"CorruptPacketStatus", 0x13, 100, FaultKind::CorruptSum},
                    FaultCase{"CorruptBitMask", 0x14, 1, FaultKind::CorruptSum},
                    FaultCase{"CorruptResendStatus", 0x15, 1, FaultKind::CorruptSum},
                    FaultCase{"CorruptVerify", 0x16, 1, FaultKind::CorruptSum},
                    FaultCase{"CorruptEnd", 0x17, 1, FaultKind::CorruptSum}),
    [](const testing::TestParamInfo<FaultCase> &info) { return info.param.name; });

} // namespace
