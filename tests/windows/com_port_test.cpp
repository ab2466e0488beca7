// The Windows build on a COM port whose far end is the simulated dongle of
// the build machine (device 5), as windows_com_test.sh sets it up: the COM
// name is the program's last argument.
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_device_control.h"
#include "port_name_rules.h"
#include "port_open_error.h"
#include "recording_owner.h"
#include "serial_port_ctrl.h"
#include "serial_port_find.h"

#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The set-configuration frame; the dongle echoes it.
const QByteArray CONFIG_FRAME = QByteArray::fromHex("100009ce7176412938");

// The first argument is the program itself, so a run without further arguments gives an empty
// name.
QString comPort()
{
    const QStringList args = QCoreApplication::arguments();
    return args.size() > 1 ? args.last() : QString();
}

class ComPort : public testing::Test
{
protected:
    void SetUp() override
    {
        port = comPort();
        // A fatal failure here keeps the test body from running, so a missing or malformed port
        // name fails each test of this fixture instead of skipping it.
        ASSERT_TRUE(PortNameRules::windowsPortNumber(port).has_value())
            << "run with a COM port as the last argument, not '" << port.toStdString() << "'";
    }
    QString port;
};

TEST_F(ComPort, IsListedLikeAnyPortFromComTenOn)
{
    const SerialPortFind find;
    EXPECT_EQ(find.isPortExist(port), 1);
    const SerialPortFind::PortList list = find.findPortList();
    const auto entry = std::find_if(list.begin(), list.end(), [&](const SerialPortFind::PortEntry &e) {
        return std::get<SerialPortFind::COM_IDX>(e) == port;
    });
    // The entry must exist before it is dereferenced below.
    ASSERT_NE(entry, list.end());
    // The port passed in must be COM10 or higher; COM9 would fail here although it is a valid
    // name.
    EXPECT_GE(std::get<SerialPortFind::PORT_NUM_IDX>(*entry), 10);
    EXPECT_TRUE(std::get<SerialPortFind::NAME_IDX>(*entry).startsWith(port + QStringLiteral(" #")));
}

TEST_F(ComPort, ModemLineQueryTheDriverRefusesLeavesTheLinkWorking)
{
    QSerialPort serial(port);
    ASSERT_TRUE(serial.open(QIODevice::ReadWrite)) << serial.errorString().toStdString();
    // Only the error state these two calls may leave behind matters, so their results are dropped.
    serial.isDataTerminalReady();
    serial.isRequestToSend();
    // Wine (and some drivers) refuse the query; a driver that answers leaves no error.
    const QSerialPort::SerialPortError error = serial.error();
    EXPECT_TRUE(error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError) << error;
    EXPECT_FALSE(SerialPortCtrl::errorLosesLink(error));
    // Windows opens a COM port for one user at a time, so this handle must be closed before
    // SerialPortCtrl can open the same port.
    serial.close();

    SerialPortCtrl ctrl;
    ctrl.setPort({port});
    ASSERT_TRUE(ctrl.open());
    ASSERT_TRUE(ctrl.send(ByteData(CONFIG_FRAME)));
    // Asks for as many bytes as were sent, 9, because the echo has the length of the frame.
    const auto reply = ctrl.read(CONFIG_FRAME.size(), 10.0);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, CONFIG_FRAME);
    EXPECT_FALSE(ctrl.linkLost());
}

// Stands outside the fixture, so it needs no port argument, but it relies on the machine having no
// COM251.
TEST(ComPortAbsent, UnknownPortIsMissing)
{
    const PortOpenError error = PortOpenErrors::probe(QStringLiteral("COM251"));
    EXPECT_EQ(error.kind, PortOpenFailure::Missing) << error.system_message.toStdString();
}

// Every operation runs on a worker thread of its own, one after another on
// the one open port: configuration, scan, then a whole upgrade.
TEST_F(ComPort, OperationsOnSuccessiveWorkerThreadsUpgradeTheDevice)
{
    LanguageControl language;
    language.load(language_string_dict());
    language.setMode(1);
    RecordingOwner owner;
    const QString name = port + QStringLiteral(" #Simulated dongle");
    // The lister returns one fixed entry instead of searching the machine. Its port and
    // description match the two halves of the name built above, which openDevice is given.
    OtaDeviceControl ctrl(owner, owner, language, [this] {
        return QList<SerialPortInfoEntry>{{port, port, QStringLiteral("Simulated dongle")}};
    });
    ctrl.findPortList();
    ASSERT_EQ(ctrl.openDevice(name, QVariant(115200)), OtaOpenResult::Opened);

    ctrl.setRfConfig();
    // The awaited count rises from 1 to 3 over the test. Each operation is waited for before the
    // next starts, because they share the one open port.
    EXPECT_EQ(owner.waitOver(1, 60), std::make_pair(1, 0));
    ASSERT_FALSE(owner.events().empty());
    // A result of 0 from rfind with start position 0 means that the event begins with this text.
    EXPECT_EQ(owner.events().back().rfind("op- success", 0), 0u) << owner.events().back();
    owner.timeout = 10;
    ctrl.startScanDevice();
    EXPECT_EQ(owner.waitOver(2, 60), std::make_pair(2, 0));
    EXPECT_EQ(ctrl.scannedIds(), std::vector<std::uint8_t>{5});

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At 6000 bytes the image passes the sector size of 4096 set below and leaves a partial second
    // sector of 1904 bytes. The pattern repeats every 251 bytes, which does not divide 4096, so
    // the second sector starts differently from the first and swapped or repeated sectors would
    // change the data.
    QByteArray image(6000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + 3) % 251);
    file.write(image);
    // Closing flushes the buffered bytes, so that load finds the complete image under this path.
    file.close();
    ASSERT_TRUE(owner.program.pg.setSector(4096));
    ASSERT_TRUE(owner.program.pg.load(path));
    ctrl.startUpdate();
    EXPECT_EQ(owner.waitOver(3, 120), std::make_pair(0, 1));
    ctrl.releasePort();
}

} // namespace
