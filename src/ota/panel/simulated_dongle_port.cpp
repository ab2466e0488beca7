#include "simulated_dongle_port.h"

#include "dongle_peer.h"
#include "pty_dongle_runner.h"

namespace {

DongleConfig simulatedConfig()
{
    DongleConfig cfg;
    cfg.device_ids = {0x21, 0x35, 0x4A}; // three devices within reach
    cfg.reply_delay_s = SimulatedDonglePort::REPLY_DELAY;
    return cfg;
}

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
    std::lock_guard<std::mutex> lock(mutex);
    if (!runner || !runner->isRunning()) {
        runner = std::make_unique<PtyDongleRunner>(dongle);
        if (!runner->start()) {
            runner.reset();
            return {};
        }
    }
    return QString::fromStdString(runner->slavePath());
}

DonglePeer &SimulatedDonglePort::peer()
{
    return *dongle;
}
