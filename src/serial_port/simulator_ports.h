#pragma once

#include "serial_port_find.h"

#include <QList>
#include <QString>

#include <optional>

// The pseudo-terminals of running vestrel-dongle-sim programs. The system
// never lists a pseudo-terminal as a serial port, so each simulator leaves
// the path of its terminal in a file of its own, in a folder of the user's
// that no one else may write, and holds a lock on that file while it runs
// (the system drops the lock however the program ends). The GUI lists the
// paths of locked files that are character devices below /dev.
namespace SimulatorPorts {

// The description the listed ports carry.
constexpr const char *DESCRIPTION = "vestrel-dongle-sim";

// $XDG_RUNTIME_DIR/vestrel-dongle-sim, else vestrel-dongle-sim-<user ID> in
// the temporary folder; empty where the system has no pseudo-terminals.
QString announceDir();

// What a simulated dongle may claim to be on the USB, so that a station
// watching for dongles of one identity (VID:PID) takes it for one.
struct UsbIdentity
{
    quint16 vendor_id = 0;
    quint16 product_id = 0;
    QString serial_number;
};

// Announces a terminal while it lives; the announcement is withdrawn when
// it is destroyed. A process may announce several terminals.
class Announcement
{
public:
    explicit Announcement(const QString &device, const std::optional<UsbIdentity> &usb = std::nullopt);
    ~Announcement();
    Announcement(const Announcement &) = delete;
    Announcement &operator=(const Announcement &) = delete;

    // Empty when the folder cannot be made or is not the user's own.
    QString file() const { return path; }

private:
    QString path;
    int fd = -1; // holds the lock
};

// The announced ports of running simulators, in the order of their files' names.
QList<SerialPortInfoEntry> announcedPorts();

// `enumerator`'s ports followed by the announced ones it does not list.
SerialPortFind::Enumerator withAnnounced(SerialPortFind::Enumerator enumerator);

} // namespace SimulatorPorts
