/*
 * Offers a simulated dongle as a serial port in one of two ways, chosen at build time. With
 * VESTREL_HAVE_PTY, devicePath() starts a runner and returns the path to open, while openStream()
 * gives null; without it the path is empty and openStream() returns a stream inside the process.
 * Both ways use the one DonglePeer created with the port, which is also what peer() returns.
 */
#include "simulated_dongle_port.h"

#include "dongle_peer.h"
#ifdef VESTREL_HAVE_PTY
#include "pty_dongle_runner.h"
#else
#include "stream_dongle_runner.h"

#include <chrono>
#endif

namespace {

DongleConfig simulatedConfig()
{
    DongleConfig cfg;
    cfg.device_ids = {0x21, 0x35, 0x4A}; // three devices within reach
    cfg.reply_delay_s = SimulatedDonglePort::REPLY_DELAY;
    return cfg;
}

#ifndef VESTREL_HAVE_PTY
// One connection to the simulated dongle; a new opening starts afresh.
class SimulatedDongleStream : public VirtualSerialStream
{
public:
    explicit SimulatedDongleStream(std::shared_ptr<DonglePeer> peer) : runner(std::move(peer)) { runner.start(); }

    bool write(const QByteArray &bytes) override
    {
        return runner.write(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()));
    }
    bool read(QByteArray &into, int wait_ms) override
    {
        SimBytes got;
        const bool alive = runner.read(got, std::chrono::milliseconds(wait_ms));
        // Appended even when the runner reports its end, so bytes that came with that last read
        // still reach the caller.
        into.append(reinterpret_cast<const char *>(got.data()), static_cast<int>(got.size()));
        return alive;
    }
    void clearInput() override { runner.clearInput(); }

private:
    StreamDongleRunner runner;
};
#endif

} // namespace

SimulatedDonglePort::SimulatedDonglePort() : dongle(std::make_shared<DonglePeer>(simulatedConfig())) {}

SimulatedDonglePort::~SimulatedDonglePort() = default;

QString SimulatedDonglePort::portName() const
{
    return QStringLiteral("SIM");
}

QString SimulatedDonglePort::description() const
{
    return QStringLiteral("Simulated OTA dongle");
}

QString SimulatedDonglePort::devicePath()
{
#ifndef VESTREL_HAVE_PTY
    return {};
#else
    std::lock_guard<std::mutex> lock(mutex);
    // A running runner is used again, so a repeated call does not start a second one; one that has
    // stopped is replaced. The lock keeps two callers from doing this at once.
    if (!runner || !runner->isRunning()) {
        runner = std::make_unique<PtyDongleRunner>(dongle);
        if (!runner->start()) {
            // A failed start leaves no runner behind, and the next call tries again.
            runner.reset();
            return {};
        }
    }
    return QString::fromStdString(runner->slavePath());
#endif
}

std::unique_ptr<VirtualSerialStream> SimulatedDonglePort::openStream()
{
#ifdef VESTREL_HAVE_PTY
    return nullptr;
#else
    return std::make_unique<SimulatedDongleStream>(dongle);
#endif
}

DonglePeer &SimulatedDonglePort::peer()
{
    return *dongle;
}
