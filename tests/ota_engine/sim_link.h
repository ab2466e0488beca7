#pragma once

#include "pty_dongle_runner.h"
#include "serial_port_ctrl.h"

#include <QString>

#include <gtest/gtest.h>

// The simulated dongle on a pseudo-terminal and the real serial port opened
// on its slave side.
struct SimLink
{
    explicit SimLink(DongleConfig config = {}) : runner(std::make_shared<DonglePeer>(std::move(config))) {}

    ::testing::AssertionResult open()
    {
        if (!runner.start())
            return ::testing::AssertionFailure() << "no pseudo-terminal";
        port.setPort({path()});
        if (!port.open())
            return ::testing::AssertionFailure() << "cannot open " << runner.slavePath();
        return ::testing::AssertionSuccess();
    }
    QString path() const { return QString::fromStdString(runner.slavePath()); }
    DonglePeer &peer() { return runner.peer(); }

    PtyDongleRunner runner;
    SerialPortCtrl port;
};
