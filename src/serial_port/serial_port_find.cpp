/*
 * Builds the list of ports a user can pick from and answers whether a given one is there.
 * findPortList runs the enumerator the object holds, keeps the entries whose device name yields a
 * port number and appends the in-program port if one is set. checkPortExist searches a new run of
 * that list and isPortExist builds on it, so nothing is cached between calls. systemPorts is the
 * enumerator used when the constructor gets an empty one.
 */
#include "serial_port_find.h"

#include "port_name_rules.h"
#include "virtual_serial_port.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <algorithm>

// An empty function is replaced here, so findPortList can call enumerate without testing it.
SerialPortFind::SerialPortFind(Enumerator enumerator)
    : enumerate(enumerator ? std::move(enumerator) : Enumerator(&SerialPortFind::systemPorts))
{
}

#ifdef Q_OS_LINUX
namespace {

// The stable names udev gives serial devices, by the device they point to.
QHash<QString, QString> byIdLinks()
{
    // Keyed by the resolved device path; when two links lead to one device, the later one listed
    // replaces the earlier.
    QHash<QString, QString> links;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo &link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        // The canonical path is empty for a link whose target no longer exists, and such a link is
        // dropped.
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            links.insert(target, link.absoluteFilePath());
    }
    return links;
}

} // namespace
#endif

QString SerialPortInfoEntry::vidPid() const
{
    // Tests whether the IDs are known, not their values: an ID of 0 still prints as 0000.
    if (!vendor_id || !product_id)
        return {};
    return QStringLiteral("%1:%2").arg(*vendor_id, 4, 16, QLatin1Char('0')).arg(*product_id, 4, 16, QLatin1Char('0'));
}

QList<SerialPortInfoEntry> SerialPortFind::systemPorts()
{
#ifdef Q_OS_LINUX
    const QHash<QString, QString> links = byIdLinks();
#endif
    QList<SerialPortInfoEntry> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialPortInfoEntry entry;
#ifdef Q_OS_WIN
        // "COM12", not its device form "\\.\COM12": QSerialPort adds that itself.
        entry.device_name = info.portName();
#else
        entry.device_name = info.systemLocation();
#endif
        entry.short_name = info.portName();
        entry.description = info.description();
        entry.manufacturer = info.manufacturer();
        entry.serial_number = info.serialNumber();
        if (info.hasVendorIdentifier())
            entry.vendor_id = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            entry.product_id = info.productIdentifier();
#ifdef Q_OS_LINUX
        // The device name is resolved too, so both sides of the lookup have the same form; a port
        // without a link gets an empty string.
        entry.by_id = links.value(QFileInfo(entry.device_name).canonicalFilePath());
#endif
        ports.append(entry);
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
    // The in-program port's name need not yield a port number, so it is exempted before the name
    // rules can reject it.
    const bool virtual_name = virtual_port && device_name == virtual_port->portName();
    if (!virtual_name && !PortNameRules::portNumber(device_name))
        return -1;
    return checkPortExist(device_name) ? 1 : 0;
}

void SerialPortFind::setVirtualPort(std::shared_ptr<VirtualSerialPort> port)
{
    virtual_port = std::move(port);
}
