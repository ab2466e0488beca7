// The serial link over a real pseudo-terminal: the test writes on the master
// side, SerialPortCtrl reads the slave through QSerialPort.
#include "serial_port_ctrl.h"
#include "virtual_serial_port.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Owns both ends of a pseudo-terminal. The slave descriptor stays open here although
// SerialPortCtrl opens the same device by path, so the terminal survives the controller closing
// and reopening it.
class RawPty
{
public:
    RawPty()
    {
        char name[256] = {};
        // Raw mode turns off echo, line buffering and character translation, so binary bytes pass
        // unchanged and input isn't echoed back to the master. If openpty fails, path stays empty,
        // which is what SetUp checks.
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            termios tio{};
            ::tcgetattr(slave, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
            path = QString::fromUtf8(name);
        }
    }
    ~RawPty() { closeAll(); }

    // A failed assertion here returns from put only; the calling test carries on with the failure
    // recorded.
    void put(const QByteArray &bytes) const { ASSERT_EQ(::write(master, bytes.constData(), bytes.size()), bytes.size()); }
    // Polls in slices of 10 ms until enough bytes have come or the time is up. It can return fewer
    // bytes than expected, or more if they arrive together, so callers compare the whole result.
    QByteArray take(int expected, int timeout_ms = 1000) const
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < expected && clock.elapsed() < timeout_ms) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 10) > 0 && (pfd.revents & POLLIN)) {
                char buf[512];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<int>(n));
            }
        }
        return got;
    }
    // Setting each descriptor to -1 makes a second call harmless, which matters because the
    // hang-up test calls this before the destructor does.
    void closeAll()
    {
        for (int *fd : {&master, &slave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    QString path;
    int master = -1;
    int slave = -1;
};

// Each test starts with the controller open on a fresh terminal and an empty line.
class SerialPortPty : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pty.path.isEmpty());
        ctrl.setPort({pty.path});
        ASSERT_TRUE(ctrl.open());
    }

    RawPty pty;
    SerialPortCtrl ctrl;
};

TEST_F(SerialPortPty, SendWritesTheBytes)
{
    EXPECT_TRUE(ctrl.send({0x12, 0x00, 0x12}));
    EXPECT_EQ(pty.take(3), QByteArray("\x12\x00\x12", 3));
    EXPECT_TRUE(ctrl.send(QStringLiteral("OTA")));
    EXPECT_EQ(pty.take(3), QByteArray("OTA"));
    // Sending nothing counts as success.
    EXPECT_TRUE(ctrl.send(std::vector<int>{}));
}

// One value that doesn't fit a byte stops the whole message: the valid 0x10 ahead of 256 must not
// go out either. The 50 ms wait gives a stray byte time to show up.
TEST_F(SerialPortPty, SendOfAByteOutsideTheRangeWritesNothing)
{
    EXPECT_FALSE(ctrl.send({0x10, 256}));
    EXPECT_TRUE(pty.take(1, 50).isEmpty());
}

// From 00 13 00 13 the first 00 is dropped, and the three bytes from the head onward are the
// reply, leaving nothing held.
TEST_F(SerialPortPty, ReadAtDropsBytesAheadOfTheHead)
{
    pty.put(QByteArray("\x00\x13\x00\x13", 4));
    const auto reply = ctrl.readAt({0x13}, 3, true, 0.5);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QByteArray("\x13\x00\x13", 3));
    EXPECT_TRUE(ctrl.rxBuffer().isEmpty());
}

// When the head is left out, the size counts only the bytes after it: "xx" and "AB" go, "123" is
// returned, and "rest" stays for the next read.
TEST_F(SerialPortPty, ReadAtWithoutHeadReturnsTheBytesAfterIt)
{
    pty.put(QByteArray("xxAB123rest"));
    const auto reply = ctrl.readAt(QByteArray("AB"), 3, false, 0.5);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QByteArray("123"));
    EXPECT_TRUE(ctrl.read(4, 0.5).has_value());
}

// The last "A" could be the start of an "AB" still on its way, so it is kept while the rest is
// dropped. What stays is at most one byte less than the head, here 1 of 2.
TEST_F(SerialPortPty, ReadAtTimesOutKeepingLessThanTheHead)
{
    pty.put(QByteArray("noise-A"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ctrl.readAt(QByteArray("AB"), 4, true, 0.05).has_value());
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_EQ(ctrl.rxBuffer(), QByteArray("A"));
}

TEST_F(SerialPortPty, ReadAtRefusesAHeadLongerThanTheSizeOrANegativeTimeout)
{
    pty.put(QByteArray("ABC"));
    EXPECT_FALSE(ctrl.readAt(QByteArray("ABC"), 2, true, 0.05).has_value());
    EXPECT_FALSE(ctrl.readAt(QByteArray("A"), 2, true, -1).has_value());
    // 300 is no byte value, so this head can't be matched and is refused.
    EXPECT_FALSE(ctrl.readAt({300}, 2, true, 0.05).has_value());
}

// A read that times out keeps what it got. The next read of 2 is served from the three held bytes,
// so "de" must still be waiting in the port; the buffer would otherwise hold "cde" instead of "c".
// The pause makes sure "de" has arrived, without which the check would prove nothing.
TEST_F(SerialPortPty, ReadOfHeldBytesLeavesThePortAlone)
{
    pty.put(QByteArray("abc"));
    EXPECT_FALSE(ctrl.read(4, 0.05).has_value());
    EXPECT_EQ(ctrl.rxBuffer(), QByteArray("abc"));
    pty.put(QByteArray("de"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ctrl.read(2, 0.5), QByteArray("ab"));
    EXPECT_EQ(ctrl.rxBuffer(), QByteArray("c"));
    EXPECT_EQ(ctrl.read(3, 0.5), QByteArray("cde"));
}

TEST_F(SerialPortPty, ReadRefusesBadArguments)
{
    pty.put(QByteArray("abc"));
    EXPECT_FALSE(ctrl.read(0, 0.1).has_value());
    EXPECT_FALSE(ctrl.read(1, -0.1).has_value());
}

// The bytes come 15 ms apart, about 60 ms in total, against a timeout of 2 s. Finishing under 1 s
// shows that the read returns once the reply is complete.
TEST_F(SerialPortPty, ReplyInPiecesIsHandedOutWhenComplete)
{
    std::thread writer([this] {
        for (char c : QByteArray("\x16\x05\x5a\x75", 4)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            pty.put(QByteArray(1, c));
        }
    });
    QElapsedTimer clock;
    clock.start();
    const auto reply = ctrl.readAt({0x16}, 4, true, 2.0);
    const qint64 elapsed = clock.elapsed();
    // The join must come before any ASSERT: leaving the test with the thread still joinable would
    // end the program.
    writer.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QByteArray("\x16\x05\x5a\x75", 4));
    EXPECT_LT(elapsed, 1000);
}

// The failed read moves "stale" into the controller's buffer while "more" is still in the port, so
// the clearing send has to empty both places. Otherwise the last read would start with old bytes.
TEST_F(SerialPortPty, SendWithClearDiscardsStaleInput)
{
    pty.put(QByteArray("stale"));
    EXPECT_FALSE(ctrl.read(10, 0.02).has_value());
    pty.put(QByteArray("more"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ctrl.send(QByteArray("q")));
    EXPECT_TRUE(ctrl.rxBuffer().isEmpty());
    pty.put(QByteArray("new"));
    EXPECT_EQ(ctrl.read(3, 0.5), QByteArray("new"));
}

TEST_F(SerialPortPty, SendWithoutClearKeepsTheBuffer)
{
    pty.put(QByteArray("kept"));
    EXPECT_FALSE(ctrl.read(10, 0.02).has_value());
    ASSERT_TRUE(ctrl.send(QByteArray("q"), false));
    EXPECT_EQ(ctrl.read(4, 0.1), QByteArray("kept"));
}

// One row of the table: input is what arrives, include says whether the marker is cut away too,
// and left is what the buffer must hold afterwards. The fields are plain C strings, so a row can't
// contain zero bytes.
struct ClearToCase
{
    const char *input;
    const char *marker;
    bool include;
    bool result;
    const char *left;
};

class ClearRxBufferTo : public SerialPortPty, public testing::WithParamInterface<ClearToCase>
{
};

TEST_P(ClearRxBufferTo, CutsTheBufferBackToTheMarker)
{
    const ClearToCase &c = GetParam();
    pty.put(QByteArray(c.input));
    // No read comes before the call, so clearRxBufferTo has to fetch the waiting bytes itself; the
    // pause lets them arrive first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ctrl.clearRxBufferTo(QByteArray(c.marker), c.include), c.result);
    EXPECT_EQ(ctrl.rxBuffer(), QByteArray(c.left));
}

// When the marker is missing, a tail that might begin it survives: "xxxxO" leaves "O" for "OK". An
// empty marker counts as not found and empties the buffer.
INSTANTIATE_TEST_SUITE_P(Table, ClearRxBufferTo,
                         testing::Values(ClearToCase{"xxOKtail", "OK", true, true, "tail"},
                                         ClearToCase{"xxOKtail", "OK", false, true, "OKtail"},
                                         ClearToCase{"xxxxO", "OK", true, false, "O"},
                                         ClearToCase{"abc", "", true, false, ""}));

// Both ends close 30 ms into a read allowed 3 s, and the read must fail within 1 s instead of
// waiting out its timeout. The same controller must then work again on another terminal.
TEST_F(SerialPortPty, HangUpEndsAReadPromptlyAndThePortOpensAgain)
{
    std::thread cutter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.closeAll();
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(ctrl.readAt({0x13}, 3, true, 3.0).has_value());
    cutter.join();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(ctrl.send({0x13}));

    RawPty fresh;
    ctrl.setPort({fresh.path});
    ASSERT_TRUE(ctrl.open());
    fresh.put(QByteArray("\x13\x00\x13", 3));
    EXPECT_EQ(ctrl.readAt({0x13}, 3, true, 0.5), QByteArray("\x13\x00\x13", 3));
}

// Bytes held at close can still be inspected; it is the next open that throws them away.
TEST_F(SerialPortPty, OpenEmptiesTheReceiveBufferAndCloseKeepsIt)
{
    pty.put(QByteArray("abc"));
    EXPECT_FALSE(ctrl.read(5, 0.02).has_value());
    ctrl.close();
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_EQ(ctrl.rxBuffer(), QByteArray("abc"));
    ASSERT_TRUE(ctrl.open());
    EXPECT_TRUE(ctrl.rxBuffer().isEmpty());
}

} // namespace

namespace {

// The path is public so that a test can change what the port serves after it has been registered.
class PtyBackedPort : public VirtualSerialPort
{
public:
    explicit PtyBackedPort(QString path) : path(std::move(path)) {}
    QString portName() const override { return QStringLiteral("SIM"); }
    QString description() const override { return QStringLiteral("Simulated OTA dongle"); }
    QString devicePath() override { return path; }

    QString path;
};

TEST(SerialPortVirtual, InProgramPortOpensThroughTheDevicePathItServes)
{
    RawPty pty;
    const auto sim = std::make_shared<PtyBackedPort>(pty.path);
    SerialPortCtrl ctrl;
    ctrl.setPort({QStringLiteral("SIM")});
    // Before the virtual port is registered, "SIM" is not taken as a port setting, so setPort has
    // to be repeated after setVirtualPort.
    EXPECT_NE(ctrl.getPort({QStringLiteral("port")}).at(0).toString(), QStringLiteral("SIM"));
    ctrl.setVirtualPort(sim);
    ctrl.setPort({QStringLiteral("SIM")});
    ASSERT_TRUE(ctrl.open());
    pty.put(QByteArray("\x17\x17", 2));
    EXPECT_EQ(ctrl.readAt({0x17}, 2, true, 0.5), QByteArray("\x17\x17", 2));

    // The path is asked for again at each open. With none to offer, the open fails and the
    // connection made earlier is not left open.
    sim->path.clear();
    EXPECT_FALSE(ctrl.open());
    EXPECT_FALSE(ctrl.isOpen());
}

} // namespace
