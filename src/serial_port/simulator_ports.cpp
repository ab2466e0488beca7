#include "simulator_ports.h"

#include "port_name_rules.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace SimulatorPorts {

namespace {

#ifdef Q_OS_UNIX
constexpr const char *FOLDER = "vestrel-dongle-sim";
constexpr qint64 MAX_ANNOUNCEMENT = 4096; // bytes: one path and a line break

// Only a folder no one else can change is read: a file planted there could
// name any device.
bool ownFolder(const QString &dir)
{
    struct stat st {};
    if (dir.isEmpty() || ::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The terminal a running simulator announces in `file`, when it is a
// character device below /dev.
std::optional<QString> announcedDevice(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<QString> device;
    struct stat st {};
    // A file nobody holds locked was left by a simulator that has ended.
    const bool live = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (live && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        st.st_size <= MAX_ANNOUNCEMENT) {
        QByteArray bytes(static_cast<int>(st.st_size), Qt::Uninitialized);
        const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        const QString path = QString::fromUtf8(bytes.left(got > 0 ? static_cast<int>(got) : 0))
                                 .section(QLatin1Char('\n'), 0, 0);
        struct stat node {};
        if (PortNameRules::posixPortNumber(path) && ::stat(QFile::encodeName(path).constData(), &node) == 0 &&
            S_ISCHR(node.st_mode))
            device = path;
    }
    ::close(fd);
    return device;
}
#endif

} // namespace

QString announceDir()
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QLatin1String(FOLDER));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(QLatin1String(FOLDER)).arg(::getuid()));
#else
    return {};
#endif
}

Announcement::Announcement(const QString &device)
{
#ifdef Q_OS_UNIX
    const QString dir = announceDir();
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return;
    if (!ownFolder(dir))
        return;
    const QString file = QDir(dir).filePath(QString::number(::getpid()));
    // Written and locked whole, then renamed: a reader never sees half a path.
    const QByteArray part = QFile::encodeName(file + QStringLiteral(".part"));
    fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray line = device.toUtf8() + '\n';
    const bool ready = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size() &&
                       std::rename(part.constData(), QFile::encodeName(file).constData()) == 0;
    if (!ready) {
        ::unlink(part.constData());
        ::close(fd);
        fd = -1;
        return;
    }
    path = file;
#else
    Q_UNUSED(device)
#endif
}

Announcement::~Announcement()
{
#ifdef Q_OS_UNIX
    if (fd < 0)
        return;
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
#endif
}

QList<SerialPortInfoEntry> announcedPorts()
{
    QList<SerialPortInfoEntry> ports;
#ifdef Q_OS_UNIX
    const QString dir = announceDir();
    if (!ownFolder(dir))
        return ports;
    const int prefix = static_cast<int>(QStringLiteral("/dev/").size());
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name)) {
        if (name.endsWith(QLatin1String(".part")))
            continue;
        if (const std::optional<QString> device = announcedDevice(QDir(dir).filePath(name)))
            ports.append({*device, device->mid(prefix), QString::fromLatin1(DESCRIPTION)});
    }
#endif
    return ports;
}

SerialPortFind::Enumerator withAnnounced(SerialPortFind::Enumerator enumerator)
{
    return [enumerator = std::move(enumerator)] {
        QList<SerialPortInfoEntry> ports = enumerator ? enumerator() : SerialPortFind::systemPorts();
        for (const SerialPortInfoEntry &announced : announcedPorts()) {
            const bool listed = std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfoEntry &port) {
                return port.device_name == announced.device_name;
            });
            if (!listed)
                ports.append(announced);
        }
        return ports;
    };
}

} // namespace SimulatorPorts
