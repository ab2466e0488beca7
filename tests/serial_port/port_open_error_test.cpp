// Why a port would not open, found on real pseudo-terminals: a second
// opener, modes the test sets, and a device that is gone.
#include "port_open_error.h"

#include <QSerialPort>

#include <gtest/gtest.h>

#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Opens a pseudo-terminal pair and uses the slave's path as the port. The master stays open for
// the whole test, because the slave device goes away with it.
class PtyDevice : public testing::Test
{
protected:
    void SetUp() override
    {
        // openpty writes the name without being told the buffer's size, so the buffer is far
        // longer than a pts path.
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = QString::fromLocal8Bit(name);
    }
    // Runs even if openpty failed in SetUp, in which case the descriptors are still -1 and are
    // skipped.
    void TearDown() override
    {
        for (int fd : {master, slave}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    int master = -1;
    int slave = -1;
    QString path;
};

TEST_F(PtyDevice, SecondOpenerIsToldThePortIsBusy)
{
    QSerialPort first(path);
    ASSERT_TRUE(first.open(QIODevice::ReadWrite)) << first.errorString().toStdString();
    const PortOpenError error = PortOpenErrors::probe(path);
    EXPECT_EQ(error.kind, PortOpenFailure::Busy) << error.system_message.toStdString();
    EXPECT_EQ(error.device, path);
    first.close();
    // The same path opens once the first port is closed, so the failure above came from the other
    // opener and not from the device.
    EXPECT_EQ(PortOpenErrors::probe(path).kind, PortOpenFailure::None);
}

TEST(PortOpenErrors, DeviceThatIsGoneIsMissing)
{
    const QString path = QStringLiteral("/dev/ttyUSB-vestrel-gone");
    const PortOpenError error = PortOpenErrors::probe(path);
    EXPECT_EQ(error.kind, PortOpenFailure::Missing);
    EXPECT_FALSE(error.system_message.isEmpty());
}

TEST(PortOpenErrors, AnOpenWithoutErrorIsNoFailure)
{
    EXPECT_EQ(PortOpenErrors::classify(QStringLiteral("/dev/null"), QSerialPort::NoError, QString()).kind,
              PortOpenFailure::None);
}

struct ModeCase
{
    const char *name;
    mode_t mode;
    bool root_group; // the device belongs to root's group instead of its own
    bool expect_hint;
};

class PtyModes : public PtyDevice, public testing::WithParamInterface<ModeCase>
{
};

// The classification runs as an ordinary user (nobody) in a child process,
// as root may open anything.
TEST_P(PtyModes, OrdinaryUserIsDeniedAndToldWhetherTheGroupHelps)
{
    // Changing the owner and becoming another user both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const ModeCase c = GetParam();
    const QByteArray device = path.toLocal8Bit();
    ASSERT_EQ(::chmod(device.constData(), c.mode), 0);
    const gid_t gid = c.root_group ? 0 : 5; // 5: the tty group of Debian
    ASSERT_EQ(::chown(device.constData(), 0, gid), 0);
    // getgrgid returns memory that a later call may overwrite, so the name is copied at once.
    const group *entry = ::getgrgid(gid);
    ASSERT_NE(entry, nullptr);
    const QString group_name = QString::fromLocal8Bit(entry->gr_name);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // This user is neither the owner nor in the device's group, so the last octal digit of the
        // mode applies to it, which is 0 in each case.
        const uid_t nobody = 65534;
        // The answer travels as three characters: kind, hint and group. An x that remains means
        // the child could not change its user, and the comparisons in the parent then fail.
        char out[3] = {'x', 'x', 'x'};
        // Groups are dropped before the user, as a process that has given up root may no longer
        // change them. Without setgroups the child would keep root's supplementary groups.
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
            const PortOpenError e =
                PortOpenErrors::classify(path, QSerialPort::PermissionError, QStringLiteral("Permission denied"));
            out[0] = static_cast<char>('0' + static_cast<int>(e.kind));
            out[1] = e.group_hint ? 'y' : 'n';
            out[2] = e.group == group_name ? 'g' : '-';
        }
        // The child leaves through _exit, so it does not run the cleanup or the remaining tests it
        // inherited from the parent.
        const ssize_t written = ::write(fds[1], out, sizeof out);
        ::_exit(written == sizeof out ? 0 : 1);
    }
    ::close(fds[1]);
    char got[3] = {};
    // The parent has closed its own write end, so a child that dies early makes this read return 0
    // instead of blocking.
    const ssize_t n = ::read(fds[0], got, sizeof got);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(got[0], static_cast<char>('0' + static_cast<int>(PortOpenFailure::PermissionDenied)));
    EXPECT_EQ(got[1], c.expect_hint ? 'y' : 'n');
    // The group's name is reported in each case, even where joining it would not help.
    EXPECT_EQ(got[2], 'g');
}

// The hint needs a group that may both read and write and that is not root's: 0620 lacks reading,
// 0600 gives the group nothing, and the last case has a sufficient mode but the wrong group.
INSTANTIATE_TEST_SUITE_P(Table, PtyModes,
                         testing::Values(ModeCase{"GroupMayReadAndWrite", 0660, false, true},
                                         ModeCase{"GroupMayOnlyWrite", 0620, false, false},
                                         ModeCase{"OwnerOnly", 0600, false, false},
                                         ModeCase{"RootsGroup", 0660, true, false}),
                         [](const testing::TestParamInfo<ModeCase> &info) { return std::string(info.param.name); });

} // namespace
