#include "port_latency.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

namespace PortLatency {

bool setLowLatency(QSerialPort &port)
{
#ifdef Q_OS_LINUX
    const int fd = port.handle();
    if (fd < 0)
        return false;
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
#else
    (void)port;
    return false;
#endif
}

QString latencyTimerFile(const QString &device, const QString &sysfs_root)
{
#ifdef Q_OS_LINUX
    // A by-id link names the same tty as the device it points to.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
    if (name.isEmpty())
        return QString();
    // The tty's device is the USB serial port; its drivers that have a
    // timer (ftdi_sio) show it there.
    const QString file = sysfs_root + QStringLiteral("/class/tty/") + name + QStringLiteral("/device/latency_timer");
    return QFileInfo::exists(file) ? file : QString();
#else
    (void)device;
    (void)sysfs_root;
    return QString();
#endif
}

std::optional<int> latencyTimerMs(const QString &device, const QString &sysfs_root)
{
    const QString path = latencyTimerFile(device, sysfs_root);
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int ms = QString::fromLatin1(file.read(16)).trimmed().toInt(&ok);
    if (!ok || ms < 0)
        return std::nullopt;
    return ms;
}

} // namespace PortLatency
