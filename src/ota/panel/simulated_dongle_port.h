#pragma once

#include "virtual_serial_port.h"

#include <memory>
#include <mutex>

class DonglePeer;
class PtyDongleRunner;

// The simulated dongle offered as the port "SIM": a pseudo-terminal served
// by the simulator inside the program, so connecting, scanning and upgrading
// can be tried without hardware. Started on the first opening. Where the
// system has no pseudo-terminals the port is an in-program stream instead.
class SimulatedDonglePort : public VirtualSerialPort
{
public:
    static constexpr double REPLY_DELAY = 0.004; // s, a USB dongle's turnaround

    SimulatedDonglePort();
    ~SimulatedDonglePort() override;

    QString portName() const override;
    QString description() const override;
    QString devicePath() override;
    std::unique_ptr<VirtualSerialStream> openStream() override;

    DonglePeer &peer();

private:
    std::mutex mutex;
    std::shared_ptr<DonglePeer> dongle;
#ifdef VESTREL_HAVE_PTY
    std::unique_ptr<PtyDongleRunner> runner;
#endif
};
