#pragma once

#include "pty_dongle_runner.h"
#include "virtual_serial_port.h"

#include <memory>
#include <mutex>

// The simulated dongle offered inside the program as the port "SIM": the
// first open starts it on a pseudo-terminal, which the real serial port
// code then opens like any device.
class SimulatedDonglePort : public VirtualSerialPort
{
public:
    explicit SimulatedDonglePort(DongleConfig config = {});

    QString portName() const override;
    QString description() const override;
    QString devicePath() override;

    DonglePeer &peer() { return runner.peer(); }

private:
    std::mutex mutex;
    PtyDongleRunner runner;
};
