#pragma once

#include "serial_port_find.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class VirtualSerialPort;

// Watches the serial ports the panel offers: the same list as the device
// controller's, read again at a fixed interval (`changed` on every reading),
// with the details the system knows of each port for its tooltip.
class OtaPortWatch : public QObject
{
    Q_OBJECT

public:
    // The port list is read again this often while the panel shows.
    static constexpr int PORT_REFRESH_MS = 2000;

    explicit OtaPortWatch(SerialPortFind::Enumerator enumerator, QObject *parent = nullptr);

    void setVirtualPort(const std::shared_ptr<VirtualSerialPort> &port);
    const SerialPortFind::Enumerator &enumerator() const { return port_enumerator; }

    void start() { timer.start(); }
    void setInterval(int ms) { timer.setInterval(ms); }
    int interval() const { return timer.interval(); }

    // The display names of the present ports.
    QStringList names() const;
    // The present ports: display name and the device each is opened by.
    SerialPortFind::PortList ports() const { return find.findPortList(); }
    // The device, maker, VID:PID, serial number and stable link of a port.
    QString tip(const QString &display_name) const;

signals:
    void tick();

private:
    SerialPortFind::Enumerator port_enumerator; // the system's ports with their details
    SerialPortFind find;
    QTimer timer;
};
