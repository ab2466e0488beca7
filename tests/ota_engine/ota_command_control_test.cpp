/*
 * Runs the exchanges of OtaCommandControl over a simulated serial link, where SimLink holds both
 * the port and the dongle's side. The dongle answers by itself unless a rule, given as command
 * byte, occurrence, fault, seconds and bytes, spoils the reply to a request. The tests check what
 * the caller gets back (a value, false or an empty optional) and in some cases how long it took. A
 * rule has to be in place before the request it is meant for.
 */
#include "ota_command_control.h"

#include "hex_bytes.h"
#include "sim_link.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class CommandOverPty : public testing::Test
{
protected:
    void SetUp() override
    {
        DongleConfig config;
        config.device_ids = {5};
        config.sector_size = 256;
        link.peer().setConfig(config);
        ASSERT_TRUE(link.open());
    }

    SimLink link;
    // Built from link.port, so it must stay declared after link: members are built in this order
    // and destroyed in reverse.
    OtaCommandControl ctrl{link.port};
};

TEST_F(CommandOverPty, WholeExchangeWithTheSimulatedDongle)
{
    EXPECT_TRUE(ctrl.setRfParam(0, 2510, {0x71, 0x76, 0x41, 0x29}, 0.5));
    EXPECT_EQ(ctrl.setStartScanDevice(0.5), 5);
    EXPECT_TRUE(ctrl.setStopScanDevice(0.5));
    // 256 bytes of 0x01 add up to 0x100, whose low eight bits give the sum 0x00 announced below
    // and read back by the verify request.
    const QByteArray image(256, '\x01');
    ASSERT_TRUE(ctrl.setFwInfo(1, 0x00, 100, 3));
    // mid() hands over the whole rest, 256, 156 and 56 bytes, so cutting to 100 and filling the
    // short last packet is left to the call.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ctrl.sendUpdatedFw(i, image.mid(i * 100), 100));
    const auto mask = ctrl.checkBitMask(3);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(mask->status, BitMaskStatus::Complete);
    EXPECT_EQ(mask->count, 3);
    EXPECT_TRUE(ctrl.resendUpdatedFw(2, image.mid(200), 100));
    const auto verify = ctrl.verifyUpdated();
    ASSERT_TRUE(verify.has_value());
    EXPECT_EQ(verify->values, (std::vector<std::uint8_t>{5, 0x00}));
    EXPECT_TRUE(ctrl.setUpdatedOver());
    // The resend travels as 0x15, so the count of 0x13 stays at three.
    EXPECT_EQ(link.peer().count(0x13), 3);
}

TEST_F(CommandOverPty, VerifyAnswersForTheDeviceOfTheLastScan)
{
    DongleConfig config;
    config.device_ids = {5, 9};
    config.sector_size = 256;
    link.peer().setConfig(config);
    EXPECT_EQ(ctrl.setStartScanDevice(0.5), 5);
    EXPECT_EQ(ctrl.setStartScanDevice(0.5), 9);
    ASSERT_TRUE(ctrl.setFwInfo(1, 0x00, 128, 2));
    const auto verify = ctrl.verifyUpdated();
    ASSERT_TRUE(verify.has_value());
    EXPECT_EQ(verify->values.at(0), 9);
}

TEST_F(CommandOverPty, ReplyInPiecesIsAssembled)
{
    link.peer().addRule({0x13, 1, FaultKind::Split, 0.02, {}});
    ASSERT_TRUE(ctrl.setFwInfo(1, 0, 128, 2));
    EXPECT_TRUE(ctrl.sendUpdatedFw(0, QByteArray(128, 'x'), 128, 0.5));
}

TEST_F(CommandOverPty, BytesAheadOfTheCommandAreDropped)
{
    link.peer().addRule({0x13, 1, FaultKind::Noise, 0, hexBytes("00 FF")});
    ASSERT_TRUE(ctrl.setFwInfo(1, 0, 128, 2));
    EXPECT_TRUE(ctrl.sendUpdatedFw(0, QByteArray(128, 'x'), 128, 0.5));
}

TEST_F(CommandOverPty, RefusalOrMissingStatusFails)
{
    link.peer().addRule({0x13, 1, FaultKind::Refuse, 0, {}});
    link.peer().addRule({0x13, 2, FaultKind::Withhold, 0, {}});
    ASSERT_TRUE(ctrl.setFwInfo(1, 0, 128, 2));
    EXPECT_FALSE(ctrl.sendUpdatedFw(0, QByteArray(128, 'x'), 128, 0.5));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ctrl.sendUpdatedFw(0, QByteArray(128, 'x'), 128, 0.1));
    // The withheld reply must use up the whole 0.1 s; the success after it shows that a failed
    // exchange does not spoil the next one.
    EXPECT_GE(clock.elapsed(), 100);
    EXPECT_TRUE(ctrl.sendUpdatedFw(0, QByteArray(128, 'x'), 128, 0.5));
}

TEST_F(CommandOverPty, BitMaskWithoutAnswerOrWithBadSum)
{
    ASSERT_TRUE(ctrl.setFwInfo(1, 0, 128, 2));
    link.peer().addRule({0x14, 1, FaultKind::Withhold, 0, {}});
    link.peer().addRule({0x14, 2, FaultKind::CorruptSum, 0, {}});
    // Silence gives an empty optional, while a reply with a wrong sum gives a result marked
    // Unusable, so a caller can tell the two apart.
    EXPECT_FALSE(ctrl.checkBitMask(2, 0.1).has_value());
    const auto bad = ctrl.checkBitMask(2, 0.5);
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->status, BitMaskStatus::Unusable);
    const auto missing = ctrl.checkBitMask(2, 0.5);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->status, BitMaskStatus::Missing);
    EXPECT_EQ(missing->missing, (std::vector<int>{0, 1}));
}

TEST_F(CommandOverPty, LateScanReplyIsReadByTheNextRequestWithoutClearing)
{
    link.peer().addRule({0x12, 1, FaultKind::Delay, 0.15, {}});
    link.peer().addRule({0x12, 2, FaultKind::Withhold, 0, {}});
    EXPECT_FALSE(ctrl.setStartScanDevice(0.05, true).has_value());
    // The first reply comes 0.15 s after its request, about 0.1 s into this wait. This request's
    // own reply is withheld, so the 5 can only be the late one.
    EXPECT_EQ(ctrl.setStartScanDevice(0.3, false), 5);
}

TEST_F(CommandOverPty, LateScanReplyIsDiscardedWithClearing)
{
    link.peer().addRule({0x12, 1, FaultKind::Delay, 0.1, {}});
    link.peer().addRule({0x12, 2, FaultKind::Withhold, 0, {}});
    EXPECT_FALSE(ctrl.setStartScanDevice(0.02, true).has_value());
    // Lets the late reply arrive before the second request, so that clearing has something to
    // drop.
    QThread::msleep(150);
    EXPECT_FALSE(ctrl.setStartScanDevice(0.05, true).has_value());
}

TEST_F(CommandOverPty, EchoMismatchAndVerifyFaultsFail)
{
    link.peer().addRule({0x10, 1, FaultKind::CorruptSum, 0, {}});
    link.peer().addRule({0x16, 1, FaultKind::CorruptSum, 0, {}});
    link.peer().addRule({0x17, 1, FaultKind::Withhold, 0, {}});
    EXPECT_FALSE(ctrl.setRfParam(0, 2510, {1, 2, 3, 4}, 0.2));
    EXPECT_FALSE(ctrl.verifyUpdated(0.2).has_value());
    EXPECT_FALSE(ctrl.setUpdatedOver(0.05));
}

TEST_F(CommandOverPty, HangUpEndsTheTransactionPromptlyAndThePortOpensAgain)
{
    link.peer().addRule({0x14, 1, FaultKind::HangUp, 0, {}});
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ctrl.checkBitMask(8, 3.0).has_value());
    // Far below the 3 s time-out, so the loss of the port itself must end the wait.
    EXPECT_LT(clock.elapsed(), 1500);
    EXPECT_FALSE(ctrl.setUpdatedOver(0.1));

    link.peer().clearRules();
    ASSERT_TRUE(link.open());
    EXPECT_TRUE(ctrl.setUpdatedOver(0.5));
}

} // namespace
