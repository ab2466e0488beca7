// Running simulators' terminals, as the GUI lists them beside the system's ports.
#include "simulator_ports.h"

#include "pty_dongle_runner.h"
#include "scoped_env.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The announcements go to a runtime folder of the test's own.
class SimulatorPortsTest : public testing::Test
{
protected:
    // The environment is redirected before the first call into SimulatorPorts, so announceDir
    // points into the temporary folder and announcements of real simulators can't disturb the
    // results.
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        runtime_env.emplace("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        ASSERT_TRUE(pty.start());
        device = QString::fromStdString(pty.slavePath());
    }

    // The variable is restored here, while the temporary folder it names still exists; the folder
    // goes only when the fixture is destroyed.
    void TearDown() override
    {
        pty.stop();
        runtime_env.reset();
    }

    // Enumerates afresh on each call, so it shows announcements made or withdrawn since the last
    // one.
    QStringList listedDevices() const
    {
        QStringList devices;
        for (const SerialPortInfoEntry &port : SimulatorPorts::announcedPorts())
            devices << port.device_name;
        return devices;
    }

    QTemporaryDir runtime;
    // Optional because its value, the folder's path, is known only in SetUp, and because TearDown
    // can then end it at a chosen moment.
    std::optional<ScopedEnv> runtime_env;
    PtyDongleRunner pty;
    QString device;
};

TEST_F(SimulatorPortsTest, AnAnnouncedTerminalIsListedUntilItIsWithdrawn)
{
    EXPECT_EQ(SimulatorPorts::announceDir(), runtime.filePath(QStringLiteral("vestrel-dongle-sim")));
    {
        // The announcement lasts as long as this object. Leaving the inner block withdraws it, and
        // the checks after the block depend on that.
        const SimulatorPorts::Announcement announcement(device);
        ASSERT_FALSE(announcement.file().isEmpty());
        const QList<SerialPortInfoEntry> ports = SimulatorPorts::announcedPorts();
        ASSERT_EQ(ports.size(), 1);
        EXPECT_EQ(ports[0].device_name, device);
        // Dropping five characters removes "/dev/", so /dev/pts/7 is shown as pts/7.
        EXPECT_EQ(ports[0].short_name, device.mid(5));
        EXPECT_EQ(ports[0].description, QStringLiteral("vestrel-dongle-sim"));
        // Nobody else may change the folder.
        EXPECT_EQ(QFileInfo(SimulatorPorts::announceDir()).permissions() &
                      (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ReadOther),
                  QFileDevice::Permissions());
    }
    EXPECT_TRUE(listedDevices().isEmpty());
    // Withdrawing removes the file itself, so nothing is left for a later listing to examine.
    EXPECT_TRUE(QDir(SimulatorPorts::announceDir()).entryList(QDir::Files).isEmpty());
}

// The enumerator captures the list by reference and runs at each ports() call, so the entry
// appended later is seen. A device known from both sources is listed once, and the system's
// description wins: the count stays at 2 while the text changes.
TEST_F(SimulatorPortsTest, TheSystemsPortsComeFirstAndAreNotRepeated)
{
    const SimulatorPorts::Announcement announcement(device);
    const SerialPortInfoEntry usb{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0"), QStringLiteral("USB")};
    const SerialPortInfoEntry same{device, device.mid(5), QStringLiteral("as the system names it")};
    QList<SerialPortInfoEntry> system{usb};
    const SerialPortFind::Enumerator ports = SimulatorPorts::withAnnounced([&system] { return system; });
    ASSERT_EQ(ports().size(), 2);
    EXPECT_EQ(ports()[0].device_name, usb.device_name);
    EXPECT_EQ(ports()[1].device_name, device);
    system.append(same);
    ASSERT_EQ(ports().size(), 2);
    EXPECT_EQ(ports()[1].description, same.description);
}

// A simulator of several dongles announces each, with the USB identity it
// was given, so a station watching that identity takes them for dongles.
TEST_F(SimulatorPortsTest, SeveralTerminalsOfOneProgramAreListedWithTheirUsbIdentity)
{
    // Both announcements are held at once by one process, so each needs a file of its own.
    PtyDongleRunner second;
    ASSERT_TRUE(second.start());
    const QString other = QString::fromStdString(second.slavePath());
    {
        const SimulatorPorts::Announcement plain(device);
        const SimulatorPorts::Announcement usb(other, SimulatorPorts::UsbIdentity{0x1209, 0x7A01, QStringLiteral("VST-7")});
        ASSERT_FALSE(plain.file().isEmpty());
        ASSERT_FALSE(usb.file().isEmpty());
        const QList<SerialPortInfoEntry> ports = SimulatorPorts::announcedPorts();
        ASSERT_EQ(ports.size(), 2);
        // Looks a port up by name, since the order of announcements isn't fixed. It dereferences
        // the search result without testing for the end, so it may be called only after the
        // following assertion has shown that both names are present.
        const auto of = [&](const QString &name) {
            return *std::find_if(ports.begin(), ports.end(),
                                 [&](const SerialPortInfoEntry &p) { return p.device_name == name; });
        };
        ASSERT_EQ(QSet<QString>({ports[0].device_name, ports[1].device_name}), QSet<QString>({device, other}));
        EXPECT_TRUE(of(device).vidPid().isEmpty());
        EXPECT_TRUE(of(device).serial_number.isEmpty());
        // 0x1209 and 0x7A01 come back as "1209:7a01"; the plain announcement has no identity and
        // gives an empty text.
        EXPECT_EQ(of(other).vidPid(), QStringLiteral("1209:7a01"));
        EXPECT_EQ(of(other).serial_number, QStringLiteral("VST-7"));
    }
    EXPECT_TRUE(listedDevices().isEmpty());
    second.stop();
}

// Announcements written by hand: what the GUI must not take for a simulator's terminal.
struct RefusedCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    bool locked;                                         // a running program holds the file
    // A function, because the terminal's path and the scratch folder exist only once SetUp has
    // run.
    std::function<QString(const QString &pty, const QString &scratch)> path; // what the file names
    bool open_folder = false;                           // others may write in the folder
};

class RefusedAnnouncementTest : public SimulatorPortsTest, public testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedAnnouncementTest, IsNotListed)
{
    const RefusedCase &c = GetParam();
    const QString dir = SimulatorPorts::announceDir();
    ASSERT_TRUE(QDir().mkpath(dir));
    // Permissions are set after the folder is made, so the umask can't weaken the case. In Qt's
    // flags 0x7777 gives full rights to owner, user, group and others, one hex digit each.
    ASSERT_TRUE(QFile::setPermissions(dir, c.open_folder ? QFileDevice::Permissions(0x7777)
                                                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner));
    const QString file = QDir(dir).filePath(QStringLiteral("4242"));
    const QByteArray line = c.path(device, runtime.path()).toUtf8() + '\n';
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, line.constData(), static_cast<size_t>(line.size())), line.size());
    // The lock belongs to this open descriptor, so it must stay open until the listing is done.
    // Closing it at once imitates a simulator that ended and left its file behind.
    if (c.locked) {
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    } else {
        ::close(fd);
    }
    // The same announcement, held by a running program in a folder of the
    // user's own, is listed: only the fault named by the case keeps it out.
    const bool sound = c.locked && !c.open_folder && c.path(device, runtime.path()) == device;
    // For the case leaving /dev, /dev/../dev/pts/7 leads to the same terminal as /dev/pts/7, but
    // the texts differ, so the list must be empty.
    EXPECT_EQ(listedDevices(), sound ? QStringList{device} : QStringList{});
    if (c.locked)
        ::close(fd);
}

// The first row is the control: it has no fault and must be listed, which shows that the other
// rows fail for their own fault and not because of the setup.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAnnouncementTest,
    testing::Values(
        RefusedCase{"held_in_a_private_folder_is_listed", true, [](const QString &pty, const QString &) { return pty; }},
        RefusedCase{"left_by_an_ended_simulator", false, [](const QString &pty, const QString &) { return pty; }},
        RefusedCase{"in_a_folder_others_can_write", true, [](const QString &pty, const QString &) { return pty; }, true},
        RefusedCase{"a_terminal_that_is_gone", true,
                    [](const QString &, const QString &) { return QStringLiteral("/dev/pts/999999"); }},
        RefusedCase{"a_file_outside_dev", true,
                    [](const QString &, const QString &scratch) {
                        // The name looks like a serial port, but it is an ordinary file in the
                        // scratch folder. It is really created, so a missing file can't be the
                        // reason for refusing it.
                        const QString plain = QDir(scratch).filePath(QStringLiteral("ttyS1"));
                        QFile f(plain);
                        f.open(QIODevice::WriteOnly);
                        return plain;
                    }},
        RefusedCase{"a_path_leaving_dev", true,
                    [](const QString &pty, const QString &) { return QStringLiteral("/dev/../dev/") + pty.mid(5); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
