/*
 * Lists the serial ports on demand and builds the tooltip of a single port. No list is stored in
 * this class: the timer only emits tick(), and names() and tip() look the ports up when they are
 * called. A tooltip joins two sources, `find` for the device behind a display name and the
 * enumerator for that device's details.
 */
#include "ota_port_watch.h"

#include "app_context.h"

#include <QDir>

namespace {

QString text(const char *key)
{
    return gol().language.getStr(QString::fromLatin1(key));
}

} // namespace

// `find` is built from the member, because the parameter has already been moved from; this relies
// on port_enumerator being declared before it.
OtaPortWatch::OtaPortWatch(SerialPortFind::Enumerator enumerator, QObject *parent)
    : QObject(parent), port_enumerator(std::move(enumerator)), find(port_enumerator)
{
    timer.setInterval(PORT_REFRESH_MS);
    connect(&timer, &QTimer::timeout, this, &OtaPortWatch::tick);
}

void OtaPortWatch::setVirtualPort(const std::shared_ptr<VirtualSerialPort> &port)
{
    find.setVirtualPort(port);
}

QStringList OtaPortWatch::names() const
{
    QStringList out;
    for (const SerialPortFind::PortEntry &entry : find.findPortList())
        out << std::get<SerialPortFind::NAME_IDX>(entry);
    return out;
}

QString OtaPortWatch::tip(const QString &display_name) const
{
    QString device;
    for (const SerialPortFind::PortEntry &entry : find.findPortList()) {
        if (std::get<SerialPortFind::NAME_IDX>(entry) == display_name) {
            device = std::get<SerialPortFind::COM_IDX>(entry);
            break;
        }
    }
    // A name that is no longer in the list gives an empty tip.
    if (device.isEmpty())
        return {};
    // The device stands first, and is the whole tip when the enumerator does not list it.
    QStringList lines{QDir::toNativeSeparators(device)};
    for (const SerialPortInfoEntry &info : port_enumerator()) {
        if (info.device_name != device)
            continue;
        // Only what the system knows.
        if (!info.manufacturer.isEmpty())
            lines << text("port_maker") + QStringLiteral(": ") + info.manufacturer;
        if (!info.vidPid().isEmpty())
            lines << QStringLiteral("VID:PID: ") + info.vidPid();
        if (!info.serial_number.isEmpty())
            lines << text("port_serial") + QStringLiteral(": ") + info.serial_number;
        if (!info.by_id.isEmpty())
            lines << info.by_id;
        break;
    }
    return lines.join(QLatin1Char('\n'));
}
