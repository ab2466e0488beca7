#pragma once

#include "serial_port_find.h"

#include <QList>
#include <QString>

// What --port names: a device name (/dev/ttyUSB0, COM3), a display name
// ("ttyUSB0 #FT232R USB UART"), a /dev/serial/by-id link, a serial number or
// a VID:PID ("0403:6001").
struct CliPortMatch
{
    QString port;  // the name to open: the device name, or the argument as given
    QString error; // set when the argument matches several ports

    static CliPortMatch resolve(const QString &arg, const QList<SerialPortInfoEntry> &ports);
};
