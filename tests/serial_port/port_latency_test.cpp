// The adapter's latency timer as the ports listing reports it, read from a
// sysfs tree made in a temporary folder the way the USB serial driver lays
// it out.
#include "port_latency.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct LatencyCase
{
    const char *name;
    const char *content; // nullptr: the driver has no timer file
    // nullopt stands both for a missing timer file and for content that is no usable number.
    std::optional<int> expected;
};

// Lays out a device folder and a sysfs tree side by side in a temporary folder, so the lookup can
// be tested without an adapter. The tty is an ordinary empty file, as only its name leads to the
// sysfs entry.
class PortLatencyFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        sysfs = dir.filePath(QStringLiteral("sys"));
        dev = dir.filePath(QStringLiteral("dev"));
        ASSERT_TRUE(QDir().mkpath(dev));
        QFile tty(dev + QStringLiteral("/ttyUSB7"));
        ASSERT_TRUE(tty.open(QIODevice::WriteOnly));
        // The device folder exists without a timer file, which is the state of a driver that
        // offers none; writeTimer adds the file where a case needs it.
        ASSERT_TRUE(QDir().mkpath(sysfs + QStringLiteral("/class/tty/ttyUSB7/device")));
    }

    void writeTimer(const char *content)
    {
        // The file is closed when the function returns, so the content is on disk before the
        // lookup reads it.
        QFile file(sysfs + QStringLiteral("/class/tty/ttyUSB7/device/latency_timer"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QTemporaryDir dir;
    QString sysfs;
    QString dev;
};

class PortLatencyTimer : public PortLatencyFolder, public testing::WithParamInterface<LatencyCase>
{
};

TEST_P(PortLatencyTimer, IsReadFromTheDriversFileWhereThereIsOne)
{
    const LatencyCase &c = GetParam();
    if (c.content)
        writeTimer(c.content);
    EXPECT_EQ(PortLatency::latencyTimerMs(dev + QStringLiteral("/ttyUSB7"), sysfs), c.expected);
    // The path depends on the file being there, not on its content: "fast" gives no number but
    // still a path.
    EXPECT_EQ(PortLatency::latencyTimerFile(dev + QStringLiteral("/ttyUSB7"), sysfs).isEmpty(), !c.content);
}

// The driver ends the number with a line break, which must not spoil the parsing.
INSTANTIATE_TEST_SUITE_P(Timers, PortLatencyTimer,
                         testing::Values(LatencyCase{"FtdiDefault", "16\n", 16}, LatencyCase{"Lowered", "1\n", 1},
                                         LatencyCase{"NoTimer", nullptr, std::nullopt},
                                         LatencyCase{"Garbage", "fast\n", std::nullopt},
                                         LatencyCase{"Negative", "-3\n", std::nullopt}),
                         [](const testing::TestParamInfo<LatencyCase> &info) { return std::string(info.param.name); });

TEST_F(PortLatencyFolder, AStableLinkNamesTheTimerOfTheDeviceItPointsTo)
{
    writeTimer("16\n");
    // The link's name does not occur in the sysfs tree, so the lookup has to follow it to ttyUSB7
    // first.
    const QString link = dir.filePath(QStringLiteral("usb-FTDI_FT232R_A1-if00-port0"));
    ASSERT_TRUE(QFile::link(dev + QStringLiteral("/ttyUSB7"), link));
    EXPECT_EQ(PortLatency::latencyTimerMs(link, sysfs), 16);
}

} // namespace
