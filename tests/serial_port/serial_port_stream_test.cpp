// The serial link through an in-program stream to the simulated dongle: the
// "SIM" port where the system has no pseudo-terminals.
#include "serial_port_ctrl.h"
#include "stream_dongle_runner.h"
#include "virtual_serial_port.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The radio settings request; the dongle echoes it.
const ByteData kRfSet({0x10, 0x00, 0x09, 0xCE, 0x71, 0x76, 0x41, 0x29, 0x38});
// The length is given because the second byte is zero, where a plain C string would end.
const QByteArray kRfSetBytes("\x10\x00\x09\xCE\x71\x76\x41\x29\x38", 9);

// Adapts the dongle runner to the stream interface of the controller. It shares ownership, so the
// runner lives as long as either the port or an open stream needs it.
class RunnerStream : public VirtualSerialStream
{
public:
    explicit RunnerStream(std::shared_ptr<StreamDongleRunner> runner) : runner(std::move(runner)) {}
    bool write(const QByteArray &bytes) override
    {
        return runner->write(reinterpret_cast<const std::uint8_t *>(bytes.constData()), std::size_t(bytes.size()));
    }
    // Bytes are appended even when the runner reports that it is no longer alive, so data that
    // came before a hang-up still reaches the caller along with the false result.
    bool read(QByteArray &into, int wait_ms) override
    {
        SimBytes got;
        const bool alive = runner->read(got, std::chrono::milliseconds(wait_ms));
        into.append(reinterpret_cast<const char *>(got.data()), int(got.size()));
        return alive;
    }
    void clearInput() override { runner->clearInput(); }

private:
    std::shared_ptr<StreamDongleRunner> runner;
};

// Offers no device path, so opening depends on openStream alone. One runner serves all openings,
// which lets tests set rules before opening and inspect the dongle afterwards; start runs again at
// each opening.
class StreamPort : public VirtualSerialPort
{
public:
    std::shared_ptr<StreamDongleRunner> runner = std::make_shared<StreamDongleRunner>();
    bool serve = true;
    int openings = 0;

    QString portName() const override { return QStringLiteral("SIM"); }
    QString description() const override { return QStringLiteral("Simulated OTA dongle"); }
    QString devicePath() override { return {}; }
    std::unique_ptr<VirtualSerialStream> openStream() override
    {
        if (!serve)
            return nullptr;
        ++openings;
        runner->start();
        return std::make_unique<RunnerStream>(runner);
    }
};

class SerialStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ctrl.setVirtualPort(port);
        ctrl.setPort({QStringLiteral("SIM")});
    }

    // Changes a copy of the present configuration, so the other settings keep their values.
    void setDelay(double seconds)
    {
        DongleConfig config = port->runner->peer().config();
        config.reply_delay_s = seconds;
        port->runner->peer().setConfig(config);
    }

    std::shared_ptr<StreamPort> port = std::make_shared<StreamPort>();
    SerialPortCtrl ctrl;
};

TEST_F(SerialStreamTest, TheReplyComesThroughNoSoonerThanTheDongleAnswers)
{
    setDelay(0.03);
    ASSERT_TRUE(ctrl.open());
    EXPECT_TRUE(ctrl.isOpen());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ctrl.send(kRfSet));
    const auto reply = ctrl.readAt(ByteData({0x10}), 9, true, 1.0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, kRfSetBytes);
    // The delay is 30 ms; the bound of 29 leaves room for a timer that counts whole milliseconds.
    EXPECT_GE(clock.elapsed(), 29);
    EXPECT_EQ(port->runner->peer().count(0x10), 1);
}

// The withheld reply leaves the line silent but alive, so the read must use up its 100 ms and then
// give up. The wide upper bound tolerates a slow machine.
TEST_F(SerialStreamTest, AReadEndsAtItsTimeoutWhenTheDongleIsSilent)
{
    port->runner->peer().addRule({0x10, 0, FaultKind::Withhold, 0, {}});
    ASSERT_TRUE(ctrl.open());
    ASSERT_TRUE(ctrl.send(kRfSet));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ctrl.read(9, 0.1).has_value());
    EXPECT_GE(clock.elapsed(), 99);
    EXPECT_LT(clock.elapsed(), 2000);
}

// The first exchange shows that replies do come through. The second echo falls due during the
// pause, with no read to fetch it, so the clear has to reach input that is still waiting in the
// stream.
TEST_F(SerialStreamTest, RepliesDueBeforeAClearAreDropped)
{
    ASSERT_TRUE(ctrl.open());
    ASSERT_TRUE(ctrl.send(kRfSet));
    ASSERT_TRUE(ctrl.read(9, 1.0).has_value());
    ASSERT_TRUE(ctrl.send(kRfSet, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctrl.clearRxBuffer();
    EXPECT_FALSE(ctrl.read(1, 0.05).has_value());
}

// After a hang-up the open stream is finished: the read fails and so does the next send. Opening
// again asks the port for a second stream, and the request sent through it must be echoed as
// usual, so the rule may not strike twice.
TEST_F(SerialStreamTest, AHungUpDongleFailsTheReadAndTheNextSendAndAReopeningStartsAfresh)
{
    port->runner->peer().addRule({0x10, 1, FaultKind::HangUp, 0, {}});
    ASSERT_TRUE(ctrl.open());
    ASSERT_TRUE(ctrl.send(kRfSet));
    EXPECT_FALSE(ctrl.read(9, 1.0).has_value());
    EXPECT_TRUE(port->runner->hungUp());
    EXPECT_FALSE(ctrl.send(kRfSet));

    ASSERT_TRUE(ctrl.open());
    EXPECT_EQ(port->openings, 2);
    ASSERT_TRUE(ctrl.send(kRfSet));
    EXPECT_EQ(ctrl.read(9, 1.0), std::optional<QByteArray>(kRfSetBytes));
}

// A null stream together with an empty path leaves nothing to open.
TEST_F(SerialStreamTest, APortWithNeitherStreamNorPathDoesNotOpen)
{
    port->serve = false;
    EXPECT_FALSE(ctrl.open());
    EXPECT_FALSE(ctrl.isOpen());
}

} // namespace
