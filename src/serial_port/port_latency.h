#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

// How quickly a USB serial adapter hands a short reply to the PC. An upgrade
// waits for a 3-byte reply after every packet, so the adapter's latency, not
// the wire, sets its pace: an FTDI chip's default 16 ms timer makes a
// packet's round trip ten times its time on the wire.
namespace PortLatency {

// Above this the ports listing suggests lowering the adapter's timer.
constexpr int ADVISED_MAX_TIMER_MS = 1;

// Asks the driver of an open port to pass received bytes on at once
// (Linux: the serial driver's low-latency flag). False where the device has
// no such setting (a pseudo-terminal, another system); the port works
// either way.
bool setLowLatency(QSerialPort &port);

// The adapter's latency timer in ms, where the system exposes it (Linux:
// the USB serial driver's sysfs latency_timer); nothing otherwise.
// `sysfs_root` is "/sys" but for tests.
std::optional<int> latencyTimerMs(const QString &device, const QString &sysfs_root = QStringLiteral("/sys"));

// The file that sets the timer, for the hint: empty where there is none.
QString latencyTimerFile(const QString &device, const QString &sysfs_root = QStringLiteral("/sys"));

} // namespace PortLatency
