#pragma once

#include <QSerialPort>
#include <QString>

// Why a serial port could not be opened, in terms the operator can act on.
enum class PortOpenFailure {
    None,             // it opened
    Busy,             // another program holds it
    PermissionDenied, // this user may not open it
    Missing,          // the device is gone (unplugged, renamed)
    Other             // anything else: system_message says what
};

struct PortOpenError
{
    PortOpenFailure kind = PortOpenFailure::None;
    QString device;         // the path or COM name that was opened
    QString system_message; // the system's own words
    QString group;          // Linux: the group owning the device node, when known
    bool group_hint = false; // joining group would give this user access
};

namespace PortOpenErrors {

// Why opening device failed, from the serial port's error and what the
// system says of the path now.
PortOpenError classify(const QString &device, QSerialPort::SerialPortError error, const QString &error_string);

// Opens device once, closes it again, and classifies the failure; kind
// None when it opened.
PortOpenError probe(const QString &device);

} // namespace PortOpenErrors
