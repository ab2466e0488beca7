/*
 * Checks how serial port names become list entries, how a name is looked up, and how a USB
 * identity is printed. Tests fill a FakeSystem with ports, take a finder whose callback returns
 * them, and query it, so results don't depend on the hardware plugged in. The name constants
 * differ by platform while the expected numbers stay the same, which lets one set of assertions
 * serve Windows and other systems. SimPort adds a port that exists only in the program, and the
 * table at the end covers the identity text on its own.
 */
#include "serial_port_find.h"
#include "virtual_serial_port.h"

#include <gtest/gtest.h>

namespace {

#ifdef Q_OS_WIN
const QString kFirst = QStringLiteral("COM3");
const QString kSecond = QStringLiteral("COM12");
// Has no usable port number on its platform: the listing must skip it and isPortExist must refuse
// it.
const QString kMalformed = QStringLiteral("COM0");
const QString kOtherCase = QStringLiteral("com3");
const int kFirstNum = 3;
const int kSecondNum = 12;
#else
const QString kFirst = QStringLiteral("/dev/ttyUSB3");
const QString kSecond = QStringLiteral("/dev/ttyACM12");
const QString kMalformed = QStringLiteral("/dev/ttyUSB");
const QString kOtherCase = QStringLiteral("/dev/TTYUSB3");
const int kFirstNum = 3;
const int kSecondNum = 12;
#endif

// The callback made by finder() captures this, so the FakeSystem must outlive the finder and stay
// at the same address. Changes to ports after finder() still show up, because the callback reads
// the list when it is called.
struct FakeSystem
{
    QList<SerialPortInfoEntry> ports;
    int calls = 0;
    SerialPortFind finder()
    {
        return SerialPortFind([this] {
            ++calls;
            return ports;
        });
    }
};

class SimPort : public VirtualSerialPort
{
public:
    QString portName() const override { return QStringLiteral("SIM"); }
    QString description() const override { return QStringLiteral("Simulated OTA dongle"); }
    QString devicePath() override { return {}; }
};

TEST(SerialPortFind, NoPortsGivesEmptyListAndAbsentNames)
{
    FakeSystem system;
    const SerialPortFind find = system.finder();
    EXPECT_TRUE(find.findPortList().isEmpty());
    EXPECT_FALSE(find.checkPortExist(kFirst));
    EXPECT_EQ(find.isPortExist(kFirst), 0);
}

// Of three ports handed in, the middle one has no number and disappears, leaving number 12 and
// then 3. The finder therefore keeps the given order and does not sort by number.
TEST(SerialPortFind, BuildsEntriesInLibraryOrderAndSkipsNamesWithoutNumber)
{
    FakeSystem system;
    system.ports = {{kSecond, QStringLiteral("second"), QStringLiteral("USB Serial")},
                    {kMalformed, QStringLiteral("odd"), QStringLiteral("no number")},
                    {kFirst, QStringLiteral("first"), QStringLiteral("OTA Dongle")}};
    const SerialPortFind find = system.finder();
    const SerialPortFind::PortList list = find.findPortList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(std::get<SerialPortFind::ListIndex::num_index>(list[0]), kSecondNum);
    EXPECT_EQ(std::get<SerialPortFind::ListIndex::com_index>(list[0]), kSecond);
    // The display name joins the second and third fields of the entry with " #".
    EXPECT_EQ(std::get<SerialPortFind::ListIndex::name_index>(list[0]), QStringLiteral("second #USB Serial"));
    EXPECT_EQ(std::get<SerialPortFind::PORT_NUM_IDX>(list[1]), kFirstNum);
    EXPECT_EQ(std::get<SerialPortFind::NAME_IDX>(list[1]), QStringLiteral("first #OTA Dongle"));
}

TEST(SerialPortFind, ComparesDeviceNamesExactly)
{
    FakeSystem system;
    system.ports = {{kFirst, QStringLiteral("first"), QStringLiteral("d")}};
    const SerialPortFind find = system.finder();
    EXPECT_TRUE(find.checkPortExist(kFirst));
    EXPECT_EQ(find.isPortExist(kFirst), 1);
    EXPECT_FALSE(find.checkPortExist(kOtherCase));
    EXPECT_EQ(find.isPortExist(kSecond), 0);
}

// A refused name gives -1, which callers can tell from 0 for a well-formed name that is absent and
// 1 for one that is present. The call count staying at 0 proves the name is judged before the
// ports are enumerated.
TEST(SerialPortFind, MalformedNamesAreRefusedWithoutAskingTheLibrary)
{
    FakeSystem system;
    system.ports = {{kFirst, QStringLiteral("first"), QStringLiteral("d")}};
    const SerialPortFind find = system.finder();
    for (const QString &name : {QStringLiteral("COM0"), QStringLiteral("COM256"), kMalformed, QString()})
        EXPECT_EQ(find.isPortExist(name), -1) << name.toStdString();
    EXPECT_EQ(system.calls, 0);
}

// "SIM" carries no number, yet it is listed and found: the rule that drops numberless system names
// does not apply to the port set with setVirtualPort.
TEST(SerialPortFind, ListsTheInProgramPortLast)
{
    FakeSystem system;
    system.ports = {{kFirst, QStringLiteral("first"), QStringLiteral("d")}};
    SerialPortFind find = system.finder();
    find.setVirtualPort(std::make_shared<SimPort>());
    const SerialPortFind::PortList list = find.findPortList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(std::get<SerialPortFind::COM_IDX>(list[1]), QStringLiteral("SIM"));
    EXPECT_EQ(std::get<SerialPortFind::NAME_IDX>(list[1]), QStringLiteral("SIM #Simulated OTA dongle"));
    EXPECT_EQ(find.isPortExist(QStringLiteral("SIM")), 1);
}

} // namespace

namespace {

struct VidPidCase
{
    std::optional<quint16> vendor;
    std::optional<quint16> product;
    const char *text;
};

class PortVidPid : public testing::TestWithParam<VidPidCase>
{
};

// Leading zeros are kept, so 0x0001 and 0x0002 read "0001:0002", and hex letters are lower case.
// With either half absent the text is empty, not half an identity.
TEST_P(PortVidPid, ReadsAsFourHexDigitsEachOrNothing)
{
    SerialPortInfoEntry entry{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyUSB0"), QString()};
    entry.vendor_id = GetParam().vendor;
    entry.product_id = GetParam().product;
    EXPECT_EQ(entry.vidPid(), QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Table, PortVidPid,
                         testing::Values(VidPidCase{0x0403, 0x6001, "0403:6001"}, VidPidCase{0x1a86, 0x7523, "1a86:7523"},
                                         VidPidCase{0x0001, 0x0002, "0001:0002"},
                                         VidPidCase{0x0403, std::nullopt, ""}, VidPidCase{std::nullopt, 0x6001, ""}));

} // namespace
