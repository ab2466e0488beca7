#include "port_open_error.h"

#include <QFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
bool inGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    const int count = getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    }
    return false;
}

// Joining the device's group helps only an ordinary user who is not in it
// yet, when the group may read and write, and the group is not root's.
bool groupCanHelp(const struct stat &st)
{
    const mode_t group_rw = S_IRGRP | S_IWGRP;
    return geteuid() != 0 && st.st_gid != 0 && (st.st_mode & group_rw) == group_rw && !inGroup(st.st_gid);
}

QString groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}
#endif

} // namespace

namespace PortOpenErrors {

PortOpenError classify(const QString &device, QSerialPort::SerialPortError error, const QString &error_string)
{
    PortOpenError result;
    result.device = device;
    result.system_message = error_string;
    if (error == QSerialPort::NoError)
        return result;
#ifdef Q_OS_WIN
    // Windows answers "access denied" for a COM port another program holds;
    // COM ports carry no per-user rights.
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        result.kind = PortOpenFailure::Missing;
        break;
    case QSerialPort::PermissionError:
        result.kind = PortOpenFailure::Busy;
        break;
    default:
        result.kind = PortOpenFailure::Other;
        break;
    }
#else
    const QByteArray path = QFile::encodeName(device);
    struct stat st{};
    if (::stat(path.constData(), &st) != 0) {
        const int err = errno;
        result.kind = err == ENOENT || err == ENOTDIR ? PortOpenFailure::Missing : PortOpenFailure::Other;
        result.system_message = QString::fromLocal8Bit(std::strerror(err));
        return result;
    }
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        result.kind = PortOpenFailure::PermissionDenied;
        result.group = groupName(st.st_gid);
        result.group_hint = !result.group.isEmpty() && groupCanHelp(st);
        return result;
    }
    // The user may open it, so a refusal comes from the exclusive lock of
    // another opener (EBUSY, or the lock file).
    result.kind = error == QSerialPort::PermissionError ? PortOpenFailure::Busy
                  : error == QSerialPort::DeviceNotFoundError ? PortOpenFailure::Missing
                                                              : PortOpenFailure::Other;
#endif
    return result;
}

PortOpenError probe(const QString &device)
{
    QSerialPort port(device);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        PortOpenError none;
        none.device = device;
        return none;
    }
    return classify(device, port.error(), port.errorString());
}

} // namespace PortOpenErrors
