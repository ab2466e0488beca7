#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A byte stream to a peer inside the program, opened instead of a device
// where the system has no pseudo-terminal to serve the peer on.
class VirtualSerialStream
{
public:
    virtual ~VirtualSerialStream() = default;

    // False when the peer is gone.
    virtual bool write(const QByteArray &bytes) = 0;
    // Appends the bytes waiting; waits up to wait_ms for a first one when
    // none is waiting. False when the peer is gone and nothing is left.
    virtual bool read(QByteArray &into, int wait_ms) = 0;
    // Drops what is waiting, as clearing a driver's input buffer does.
    virtual void clearInput() = 0;
};

// A port that exists inside the program (the simulated dongle). It is listed
// beside the system's ports and opened through the path it serves on, or
// through a stream where it serves on none.
class VirtualSerialPort
{
public:
    virtual ~VirtualSerialPort() = default;

    // The name the port is chosen and opened by, for example "SIM".
    virtual QString portName() const = 0;
    virtual QString description() const = 0;
    // Starts the port if needed; the device path to open, or "" when the
    // port offers a stream instead or failed to start.
    virtual QString devicePath() = 0;
    // A fresh connection to the port; null when it is opened by its path.
    virtual std::unique_ptr<VirtualSerialStream> openStream() { return nullptr; }
};
