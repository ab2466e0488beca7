#include "simulated_dongle_port.h"

SimulatedDonglePort::SimulatedDonglePort(DongleConfig config) : runner(std::make_shared<DonglePeer>(std::move(config)))
{
}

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
    // A dongle that hung up is plugged in again on the next open.
    if ((!runner.isRunning() || runner.hungUp()) && !runner.start())
        return QString();
    return QString::fromStdString(runner.slavePath());
}
