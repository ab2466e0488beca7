/*
 * Feeds the simulated dongle numbered requests and checks that its log of received frames is
 * bounded while its counter is not. Each request's index serves as its time stamp, so the stamps
 * at both ends of received() tell which requests were kept.
 */
#include "dongle_peer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// An "end of upgrade" request: command 0x17 and its sum.
constexpr std::uint8_t kOverRequest[] = {0x17, 0x17};

struct LogBoundCase
{
    const char *name;
    std::size_t requests;
};

class DongleReceivedLog : public testing::TestWithParam<LogBoundCase>
{
};

TEST_P(DongleReceivedLog, KeepsOnlyTheLatestRequestsButCountsEveryOne)
{
    DonglePeer peer;
    const std::size_t n = GetParam().requests;
    for (std::size_t i = 0; i < n; ++i)
        peer.feed(kOverRequest, sizeof kOverRequest, double(i));

    const auto frames = peer.received();
    // With one request over the limit, n - kept is 1, so the front must carry stamp 1: request 0
    // was dropped.
    const std::size_t kept = std::min(n, DonglePeer::kMaxReceivedFrames);
    ASSERT_EQ(frames.size(), kept);
    // Must be n even after the log dropped entries, so it can't be derived from the frames kept.
    EXPECT_EQ(peer.count(0x17), int(n));
    // The oldest requests went first: the log ends with the last one fed.
    EXPECT_DOUBLE_EQ(frames.front().time_s, double(n - kept));
    EXPECT_DOUBLE_EQ(frames.back().time_s, double(n - 1));
    EXPECT_EQ(frames.back().frame, (SimBytes{0x17, 0x17}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DongleReceivedLog,
    testing::Values(LogBoundCase{"few", 3},
                    LogBoundCase{"exactly_full", DonglePeer::kMaxReceivedFrames},
                    LogBoundCase{"one_over", DonglePeer::kMaxReceivedFrames + 1},
                    LogBoundCase{"a_long_run", 5 * DonglePeer::kMaxReceivedFrames + 7}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
