/*
 * Checks the frames OtaCommand builds and how it judges replies, on bytes alone and without a
 * port. A well-formed frame starts with the command byte and ends with the low eight bits of the
 * sum of the bytes before it. Tables of hex text feed the parameterised tests. Where a refused
 * reply carries a correct sum, the case proves that some other check turns it down.
 */
#include "ota_command.h"

#include "hex_bytes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

struct BuildCase
{
    const char *name;
    // Takes the command object as an argument, so the table can be built before a test creates
    // one.
    std::function<OtaFrame(const OtaCommand &)> build;
    const char *frame;
};

class FrameBuilder : public testing::TestWithParam<BuildCase>
{
};

TEST_P(FrameBuilder, BuildsTheExactBytes)
{
    const OtaCommand cmd;
    EXPECT_EQ(GetParam().build(cmd), hexBytes(GetParam().frame));
}

// Two-byte numbers go high byte first: 2510 is 09 CE and packet 300 is 01 2C. A negative power is
// two's complement, so -10 gives F6. Packet data is cut, or filled with FF, to the size asked for.
// The RfParams bytes add up to 0x238, hence the closing 38.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameBuilder,
    testing::Values(
        BuildCase{"StopScan", [](const OtaCommand &c) { return c.getSetScanDeviceCmd(false); }, "12 00 12"},
        BuildCase{"StartScan", [](const OtaCommand &c) { return c.getSetScanDeviceCmd(true); }, "12 01 4F 54 41 F7"},
        BuildCase{"RfParams",
                  [](const OtaCommand &c) { return c.getSetRfParamCmd(0, 2510, {0x71, 0x76, 0x41, 0x29}); },
                  "10 00 09 CE 71 76 41 29 38"},
        BuildCase{"NegativePower",
                  [](const OtaCommand &c) { return c.getSetRfParamCmd(-10, 2510, {0x71, 0x76, 0x41, 0x29}); },
                  "10 F6 09 CE 71 76 41 29 2E"},
        BuildCase{"FwInfo", [](const OtaCommand &c) { return c.getSetFwInfoCmd(1, 0x5A, 250, 32); },
                  "11 01 5A FA 20 86"},
        BuildCase{"FwInfoCutsToEightBits", [](const OtaCommand &c) { return c.getSetFwInfoCmd(0x101, 0x15A, 250, 32); },
                  "11 01 5A FA 20 86"},
        BuildCase{"BitMask", [](const OtaCommand &c) { return c.getCheckBitMaskCmd(); }, "14 14"},
        BuildCase{"Verify", [](const OtaCommand &c) { return c.getVerifyCmd(); }, "16 16"},
        BuildCase{"Over", [](const OtaCommand &c) { return c.getUpdatedOverCmd(); }, "17 17"},
        BuildCase{"LastPacketFilled",
                  [](const OtaCommand &c) { return c.getUpdateTranCmd(300, hexArray("AA BB CC"), 5); },
                  "13 01 2C AA BB CC FF FF 6F"},
        BuildCase{"PacketCutToSize",
                  [](const OtaCommand &c) { return c.getUpdateTranCmd(1, hexArray("01 02 03 04"), 2); },
                  "13 00 01 01 02 17"},
        BuildCase{"Resend", [](const OtaCommand &c) { return c.getUpdatedRetranCmd(2, hexArray("AA"), 1); },
                  "15 00 02 AA C1"}),
    [](const testing::TestParamInfo<BuildCase> &info) { return info.param.name; });

// The bytes up to CC add up to 0x271 and the two FF add 0x1FE, so 0x46F is cut to 6F.
TEST(OtaCommand, LastPacketSumCoversTheFill)
{
    const OtaCommand cmd;
    // Without the two fill bytes the sum would be 0x71.
    EXPECT_EQ(cmd.getUpdateTranCmd(300, hexArray("AA BB CC"), 5).back(), 0x6F);
}

struct StatusCase
{
    std::uint8_t cmd;
    const char *reply;
    bool accepted;
};

class StatusReply : public testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusReply, AcceptsOnlyAValidZeroStatus)
{
    const OtaCommand cmd;
    EXPECT_EQ(cmd.checkCmdRptStatus(GetParam().cmd, hexBytes(GetParam().reply)), GetParam().accepted);
}

// 13 01 14 has a correct sum but status 1, 13 00 14 has a wrong sum, and 13 00 00 13 has a zero
// status and a correct sum but one byte too many.
INSTANTIATE_TEST_SUITE_P(Table, StatusReply,
                         testing::Values(StatusCase{0x13, "13 00 13", true}, StatusCase{0x13, "13 01 14", false},
                                         StatusCase{0x13, "13 00 14", false}, StatusCase{0x15, "13 00 13", false},
                                         StatusCase{0x15, "15 00 15", true}, StatusCase{0x13, "", false},
                                         StatusCase{0x13, "13", false}, StatusCase{0x13, "13 00 00 13", false}));

TEST(OtaCommand, DataPacketCheckersJudgeTheirOwnCommand)
{
    const OtaCommand cmd;
    EXPECT_TRUE(cmd.getUpdateTranRptStatus(hexBytes("13 00 13")));
    EXPECT_FALSE(cmd.getUpdateTranRptStatus(hexBytes("15 00 15")));
    EXPECT_TRUE(cmd.checkUpdatedRetranRptStatus(hexBytes("15 00 15")));
}

TEST(OtaCommand, EchoCheckersCompareTheSentFrame)
{
    const OtaCommand cmd;
    const OtaFrame sent = cmd.getSetFwInfoCmd(1, 0x5A, 250, 32);
    EXPECT_TRUE(cmd.checkSetFwInfoRpt(sent, sent));
    // Bytes beyond the sent frame are ignored, but a reply shorter than it fails, as the 17 case
    // below shows.
    OtaFrame longer = sent;
    longer.push_back(0x00);
    EXPECT_TRUE(cmd.checkSetRfParamRpt(longer, sent));
    OtaFrame changed = sent;
    changed[2] ^= 1;
    EXPECT_FALSE(cmd.checkSetFwInfoRpt(changed, sent));
    EXPECT_FALSE(cmd.checkUpdatedOverRpt(hexBytes("17"), hexBytes("17 17")));
}

struct ScanCase
{
    const char *reply;
    bool sw;
    // Holds 0 for an accepted stop reply, which carries no device id; empty means refused.
    std::optional<int> id;
};

class ScanReply : public testing::TestWithParam<ScanCase>
{
};

TEST_P(ScanReply, GivesTheDeviceIdOnlyForAValidFrame)
{
    const OtaCommand cmd;
    EXPECT_EQ(cmd.checkAndGetScanDeviceRpt(hexBytes(GetParam().reply), GetParam().sw), GetParam().id);
}

// The first five bytes of a start reply add up to F7, so id 5 makes FC. The echo without an id is
// refused, and so is 42 in place of 41, although its sum FD is right. The cases with 12 00 12 and
// 12 01 13 show that the second byte must agree with sw.
INSTANTIATE_TEST_SUITE_P(Table, ScanReply,
                         testing::Values(ScanCase{"12 01 4F 54 41 05 FC", true, 5},
                                         ScanCase{"12 01 4F 54 41 05 FD", true, std::nullopt},
                                         ScanCase{"12 01 4F 54 41 F7", true, std::nullopt},
                                         ScanCase{"12 01 4F 54 42 05 FD", true, std::nullopt},
                                         ScanCase{"12 00 12", false, 0}, ScanCase{"12 00 12", true, std::nullopt},
                                         ScanCase{"12 01 13", false, std::nullopt}, ScanCase{"", false, std::nullopt}));

struct MaskCase
{
    const char *reply;
    int n;
    BitMaskStatus status;
    std::vector<int> missing;
};

class BitMaskReply : public testing::TestWithParam<MaskCase>
{
};

TEST_P(BitMaskReply, WalksOnlyTheFirstNBits)
{
    const OtaCommand cmd;
    const BitMaskResult r = cmd.checkAndGetCheckBitMaskRpt(hexBytes(GetParam().reply), GetParam().n);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.missing, GetParam().missing);
    // The count is given for a complete mask alone; otherwise it stays 0.
    EXPECT_EQ(r.count, r.status == BitMaskStatus::Complete ? GetParam().n : 0);
}

constexpr BitMaskStatus C = BitMaskStatus::Complete;
constexpr BitMaskStatus M = BitMaskStatus::Missing;
constexpr BitMaskStatus U = BitMaskStatus::Unusable;

// Bits count from the lowest one of the first mask byte: in 14 FF 01 14 with n = 10, FF covers
// packets 0 to 7 and 01 covers packet 8, so 9 is missing. The upper six bits of the second byte
// are ignored, which makes FF FF complete too. A mask too short for n is Unusable, not Missing.
INSTANTIATE_TEST_SUITE_P(Table, BitMaskReply,
                         testing::Values(MaskCase{"14 FF 03 16", 10, C, {}}, MaskCase{"14 FF 01 14", 10, M, {9}},
                                         MaskCase{"14 FF FF 12", 10, C, {}}, MaskCase{"14 FF 13", 10, U, {}},
                                         MaskCase{"14 FF 03 17", 10, U, {}}, MaskCase{"15 FF 03 17", 10, U, {}},
                                         MaskCase{"14 77 FF 8A", 16, M, {3, 7}},
                                         MaskCase{"14 00 14", 3, M, {0, 1, 2}}, MaskCase{"", 3, U, {}}));

TEST(OtaCommand, BitMaskReplyLengthCountsMaskBytes)
{
    const OtaCommand cmd;
    // 33 packets need five mask bytes, and the command and sum bytes make it seven.
    EXPECT_EQ(cmd.getRxCheckBitMaskLen(33), 7);
    EXPECT_EQ(cmd.getRxCheckBitMaskLen(8), 3);
    EXPECT_EQ(cmd.getCmdRptStatusLen(), 3);
}

TEST(OtaCommand, VerifyReplyGivesIdAndSum)
{
    const OtaCommand cmd;
    const auto ok = cmd.checkVerifyRpt(hexBytes("16 05 5A 75"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->values, hexBytes("05 5A"));
    EXPECT_FALSE(cmd.checkVerifyRpt(hexBytes("16 05 5A 76")).has_value());
    // A reply without values fails even with a correct sum, while a single value is enough, as the
    // last check shows.
    EXPECT_FALSE(cmd.checkVerifyRpt(hexBytes("16 16")).has_value());
    EXPECT_FALSE(cmd.checkVerifyRpt(hexBytes("17 05 5A 76")).has_value());
    EXPECT_EQ(cmd.checkVerifyRpt(hexBytes("16 05 1B"))->values, hexBytes("05"));
}

} // namespace
