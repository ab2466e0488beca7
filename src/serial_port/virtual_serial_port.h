#pragma once

#include <QString>

// A port that exists inside the program (the simulated dongle). It is listed
// beside the system's ports and opened through the path it serves on.
class VirtualSerialPort
{
public:
    virtual ~VirtualSerialPort() = default;

    // The name the port is chosen and opened by, for example "SIM".
    virtual QString portName() const = 0;
    virtual QString description() const = 0;
    // Starts the port if needed; the device path to open, or "" on failure.
    virtual QString devicePath() = 0;
};
