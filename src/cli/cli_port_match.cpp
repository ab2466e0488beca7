#include "cli_port_match.h"

#include <QFileInfo>
#include <QStringList>

#include <functional>

namespace {

QString displayName(const SerialPortInfoEntry &e)
{
    return e.short_name + QStringLiteral(" #") + e.description;
}

} // namespace

CliPortMatch CliPortMatch::resolve(const QString &arg, const QList<SerialPortInfoEntry> &ports)
{
    for (const SerialPortInfoEntry &e : ports) {
        if (e.device_name == arg || displayName(e) == arg)
            return {arg, {}};
    }
    for (const SerialPortInfoEntry &e : ports) {
        // The short name is what the ports list shows first on POSIX (ttyS0 for /dev/ttyS0).
        if ((!e.by_id.isEmpty() && e.by_id == arg) || (!e.short_name.isEmpty() && e.short_name == arg))
            return {e.device_name, {}};
    }
    // A udev link of a port the system does not list (or lists by another
    // name) opens what it points to.
    const QFileInfo link(arg);
    if (link.isSymLink() && link.exists())
        return {link.canonicalFilePath(), {}};

    const std::function<bool(const SerialPortInfoEntry &)> matchers[] = {
        [&](const SerialPortInfoEntry &e) { return !e.serial_number.isEmpty() && e.serial_number == arg; },
        [&](const SerialPortInfoEntry &e) {
            return !e.vidPid().isEmpty() && e.vidPid().compare(arg, Qt::CaseInsensitive) == 0;
        },
    };
    for (const auto &matches : matchers) {
        QStringList found;
        for (const SerialPortInfoEntry &e : ports) {
            if (matches(e))
                found.append(e.device_name);
        }
        if (found.size() == 1)
            return {found.front(), {}};
        if (found.size() > 1) {
            return {arg, QStringLiteral("'%1' matches several ports (%2); name one by its device or by-id name")
                             .arg(arg, found.join(QStringLiteral(", ")))};
        }
    }
    return {arg, {}};
}
