/*
 * Lets a simulator process publish its terminal and another process find it, with a locked file as
 * the link between them. Announcement writes the terminal's path and optional USB identity into a
 * file under announceDir and keeps the descriptor open, which keeps the lock. announcedPorts walks
 * the same folder and passes each file to announcedPort, which takes a refused lock as the sign
 * that the simulator still runs. Both sides go through ownFolder first, and withAnnounced merges
 * the result into another enumerator's list.
 */
#include "simulator_ports.h"

#include "port_name_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
constexpr qint64 MAX_ANNOUNCEMENT = 4096; // bytes: a path and the USB identity, a line each
// The lines after the path, each optional.
constexpr const char *VID_PID_KEY = "vid_pid=";
constexpr const char *SERIAL_KEY = "serial_number=";
constexpr int SERIAL_MAX_CHARS = 126; // as long as a USB string descriptor may be

// Only a folder no one else can change is read: a file planted there could
// name any device.
bool ownFolder(const QString &dir)
{
    // lstat does not follow links, so a symbolic link in the folder's place fails the directory
    // test. Mode 0700 passes; 0775 is refused for its group write bit.
    struct stat st {};
    if (dir.isEmpty() || ::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// "vid_pid=0403:6001" and "serial_number=..." after the path; a line that
// does not read leaves the port without that part of the identity.
void readIdentity(const QStringList &lines, SerialPortInfoEntry &port)
{
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String(VID_PID_KEY))) {
            // For "vid_pid=0403:6001" the parts are "0403" and "6001", read as hexadecimal. The
            // port gets both IDs or neither, so one bad half discards the pair.
            const QStringList ids = line.mid(int(qstrlen(VID_PID_KEY))).split(QLatin1Char(':'));
            bool vid_ok = false;
            bool pid_ok = false;
            const uint vid = ids.size() == 2 ? ids[0].toUInt(&vid_ok, 16) : 0;
            const uint pid = ids.size() == 2 ? ids[1].toUInt(&pid_ok, 16) : 0;
            if (vid_ok && pid_ok && vid <= 0xFFFF && pid <= 0xFFFF) {
                port.vendor_id = quint16(vid);
                port.product_id = quint16(pid);
            }
        } else if (line.startsWith(QLatin1String(SERIAL_KEY))) {
            const QString serial = line.mid(int(qstrlen(SERIAL_KEY)));
            const bool printable = std::all_of(serial.begin(), serial.end(), [](QChar c) { return c.isPrint(); });
            if (printable && serial.size() <= SERIAL_MAX_CHARS)
                port.serial_number = serial;
        }
    }
}

// The terminal a running simulator announces in `file`, when it is a
// character device below /dev, with the USB identity it claims.
std::optional<SerialPortInfoEntry> announcedPort(const QString &file)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOFOLLOW makes it fail on a
    // symbolic link.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<SerialPortInfoEntry> port;
    struct stat st {};
    // A file nobody holds locked was left by a simulator that has ended.
    const bool live = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // The size limit is tested before the buffer is allocated from it.
    if (live && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
        st.st_size <= MAX_ANNOUNCEMENT) {
        // The buffer starts unset and is cut to what read returned. After a failed read the text
        // is empty, and split still gives one empty line, so first() is valid.
        QByteArray bytes(static_cast<int>(st.st_size), Qt::Uninitialized);
        const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        const QStringList lines =
            QString::fromUtf8(bytes.left(got > 0 ? static_cast<int>(got) : 0)).split(QLatin1Char('\n'));
        const QString path = lines.first();
        struct stat node {};
        if (PortNameRules::posixPortNumber(path) && ::stat(QFile::encodeName(path).constData(), &node) == 0 &&
            S_ISCHR(node.st_mode)) {
            // Five characters are cut: "/dev/pts/3" is listed as "pts/3".
            const int prefix = static_cast<int>(QStringLiteral("/dev/").size());
            port = SerialPortInfoEntry{path, path.mid(prefix), QString::fromLatin1(DESCRIPTION)};
            readIdentity(lines.mid(1), *port);
        }
    }
    ::close(fd);
    return port;
}
#endif

} // namespace

QString announceDir()
{
#ifdef Q_OS_UNIX
    // A relative value is ignored: it would depend on the working directory, so simulator and
    // reader could end up in different folders.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QLatin1String(FOLDER));
    // The temporary folder is shared between users, so the user ID keeps their folders apart.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("%1-%2").arg(QLatin1String(FOLDER)).arg(::getuid()));
#else
    return {};
#endif
}

// Every early return leaves fd at -1 and path empty, which is how the destructor knows there is
// nothing to withdraw.
Announcement::Announcement(const QString &device, const std::optional<UsbIdentity> &usb)
{
#ifdef Q_OS_UNIX
    const QString dir = announceDir();
    // An existing entry is normal after an earlier run, but it may be something else or have other
    // permissions, so ownFolder still has to check it.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return;
    if (!ownFolder(dir))
        return;
    // One file per terminal: a simulator of several dongles announces each.
    const QString file =
        QDir(dir).filePath(QStringLiteral("%1-%2").arg(::getpid()).arg(QFileInfo(device).fileName()));
    // Written and locked whole, then renamed: a reader never sees half a path.
    const QByteArray part = QFile::encodeName(file + QStringLiteral(".part"));
    fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The path must be the first line, since the reader takes that line as the device and searches
    // only the later ones for keys.
    QByteArray line = device.toUtf8() + '\n';
    if (usb) {
        line += QStringLiteral("%1%2:%3\n")
                    .arg(QLatin1String(VID_PID_KEY))
                    .arg(usb->vendor_id, 4, 16, QLatin1Char('0'))
                    .arg(usb->product_id, 4, 16, QLatin1Char('0'))
                    .toUtf8();
        if (!usb->serial_number.isEmpty())
            line += QByteArray(SERIAL_KEY) + usb->serial_number.toUtf8() + '\n';
    }
    // The order matters: the lock is taken before the rename, so the file is already locked when
    // its final name appears. A reader that found it unlocked would take the simulator for ended.
    // The lock belongs to the open file, not to its name, and so survives the rename.
    const bool ready = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size() &&
                       std::rename(part.constData(), QFile::encodeName(file).constData()) == 0;
    if (!ready) {
        ::unlink(part.constData());
        ::close(fd);
        // Without this the destructor would close a descriptor number that may be in use for
        // something else by then.
        fd = -1;
        return;
    }
    path = file;
#else
    Q_UNUSED(device)
    Q_UNUSED(usb)
#endif
}

Announcement::~Announcement()
{
#ifdef Q_OS_UNIX
    // Unlinking comes before closing, so the file's name is gone before the lock is released.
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
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name)) {
        // A part file can be locked while its text is still incomplete, so the lock alone would
        // not keep it out.
        if (name.endsWith(QLatin1String(".part")))
            continue;
        if (const std::optional<SerialPortInfoEntry> port = announcedPort(QDir(dir).filePath(name)))
            ports.append(*port);
    }
#endif
    return ports;
}

SerialPortFind::Enumerator withAnnounced(SerialPortFind::Enumerator enumerator)
{
    return [enumerator = std::move(enumerator)] {
        QList<SerialPortInfoEntry> ports = enumerator ? enumerator() : SerialPortFind::systemPorts();
        for (const SerialPortInfoEntry &announced : announcedPorts()) {
            // Entries appended earlier in this loop are searched too, so two files naming the same
            // terminal add it once.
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
