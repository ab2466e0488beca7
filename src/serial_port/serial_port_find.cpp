#include "serial_port_find.h"

#include "port_name_rules.h"
#include "virtual_serial_port.h"

#include <QSerialPortInfo>

#include <algorithm>

SerialPortFind::SerialPortFind(Enumerator enumerator)
    : enumerate(enumerator ? std::move(enumerator) : Enumerator(&SerialPortFind::systemPorts))
{
}

QList<SerialPortInfoEntry> SerialPortFind::systemPorts()
{
    QList<SerialPortInfoEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        // "COM12", not its device form "\\.\COM12": QSerialPort adds that itself.
        ports.append({info.portName(), info.portName(), info.description()});
#else
        ports.append({info.systemLocation(), info.portName(), info.description()});
#endif
    }
    return ports;
}

SerialPortFind::PortList SerialPortFind::findPortList() const
{
    PortList list;
    for (const SerialPortInfoEntry &info : enumerate()) {
        const auto number = PortNameRules::portNumber(info.device_name);
        if (!number)
            continue;
        list.append({*number, info.device_name, info.short_name + QStringLiteral(" #") + info.description});
    }
    if (virtual_port) {
        list.append({0, virtual_port->portName(),
                     virtual_port->portName() + QStringLiteral(" #") + virtual_port->description()});
    }
    return list;
}

bool SerialPortFind::checkPortExist(const QString &device_name) const
{
    const PortList list = findPortList();
    return std::any_of(list.begin(), list.end(), [&](const PortEntry &entry) {
        return std::get<ListIndex::com_index>(entry) == device_name;
    });
}

int SerialPortFind::isPortExist(const QString &device_name) const
{
    const bool virtual_name = virtual_port && device_name == virtual_port->portName();
    if (!virtual_name && !PortNameRules::portNumber(device_name))
        return -1;
    return checkPortExist(device_name) ? 1 : 0;
}

void SerialPortFind::setVirtualPort(std::shared_ptr<VirtualSerialPort> port)
{
    virtual_port = std::move(port);
}
