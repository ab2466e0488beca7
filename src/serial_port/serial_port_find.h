#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class VirtualSerialPort;

// One enumerated port as the library reports it.
struct SerialPortInfoEntry
{
    QString device_name; // what the port is opened by: COM3, /dev/ttyUSB0
    QString short_name;  // COM3, ttyUSB0
    QString description;
    QString manufacturer = {};
    QString serial_number = {};
    std::optional<quint16> vendor_id = {};
    std::optional<quint16> product_id = {};
    QString by_id = {}; // Linux: the stable /dev/serial/by-id/... link to the device, if any

    // "0403:6001", or empty when the system does not know both.
    QString vidPid() const;
};

// Lists the serial ports the system offers; every call asks afresh.
class SerialPortFind
{
public:
    // [port number, device name, display name = short name + " #" + description]
    using PortEntry = std::tuple<int, QString, QString>;
    using PortList = QList<PortEntry>;
    using Enumerator = std::function<QList<SerialPortInfoEntry>()>;

    static constexpr int PORT_NUM_IDX = 0;
    static constexpr int COM_IDX = 1;
    static constexpr int NAME_IDX = 2;

    struct ListIndex
    {
        static constexpr int num_index = PORT_NUM_IDX;
        static constexpr int com_index = COM_IDX;
        static constexpr int name_index = NAME_IDX;
    };

    // The default enumerator asks Qt Serial Port.
    explicit SerialPortFind(Enumerator enumerator = {});

    // Ports whose device name does not follow the platform's rules (no port
    // number) are left out. The in-program port, if any, comes last.
    PortList findPortList() const;
    bool checkPortExist(const QString &device_name) const;
    // -1 malformed name, 1 present, 0 absent.
    int isPortExist(const QString &device_name) const;

    void setVirtualPort(std::shared_ptr<VirtualSerialPort> port);

    static QList<SerialPortInfoEntry> systemPorts();

private:
    Enumerator enumerate;
    std::shared_ptr<VirtualSerialPort> virtual_port;
};
