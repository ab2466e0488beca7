/*
 * Checks the serial port controller without any hardware: which settings it accepts, how it looks
 * up table entries, how it works out transfer times, and how it behaves while closed. setPort
 * takes its values by position (port, baud, parity, data bits, stop bits), and nullopt leaves a
 * setting alone. A refused value is dropped silently and the old one stays, so the tests set a
 * good value first and read it back with getPort after a bad one.
 */
#include "serial_port_ctrl.h"

#include <gtest/gtest.h>

namespace {

struct BaudCase
{
    QVariant baud;
    int expected;
};

class SetPortBaud : public testing::TestWithParam<BaudCase>
{
};

TEST_P(SetPortBaud, AppliesOnlyIntegersInRange)
{
    SerialPortCtrl ctrl;
    // 9600 differs from the default of 115200, so a refused value can be told apart from a reset
    // to the default.
    ctrl.setPort({std::nullopt, QVariant(9600)});
    ctrl.setPort({std::nullopt, GetParam().baud});
    EXPECT_EQ(ctrl.getPort({QStringLiteral("baud")}).at(0).toInt(), GetParam().expected);
}

// Both limits, 110 and 2000000, are included. The type counts as well as the value: the text
// "115200" and the floating-point 115200.0 are refused although they stand for a whole number.
INSTANTIATE_TEST_SUITE_P(Table, SetPortBaud,
                         testing::Values(BaudCase{QVariant(QStringLiteral("115200")), 9600},
                                         BaudCase{QVariant(109), 9600}, BaudCase{QVariant(2000001), 9600},
                                         BaudCase{QVariant(2000000), 2000000}, BaudCase{QVariant(110), 110},
                                         BaudCase{QVariant(115200.0), 9600}));

TEST(SerialPortCtrl, CheckBaudGradesTheValue)
{
    using Check = SerialPortCtrl::BaudCheck;
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(115200)), Check::Valid);
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(110)), Check::Valid);
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(2000000)), Check::Valid);
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(QStringLiteral("115200"))), Check::NotWhole);
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(109)), Check::TooLow);
    // The LL suffix makes this a 64-bit integer, which must still be graded by its size and not as
    // NotWhole.
    EXPECT_EQ(SerialPortCtrl::checkBaud(QVariant(2000001LL)), Check::TooHigh);
}

TEST(SerialPortCtrl, ParityIndexStoresTheParityValue)
{
    SerialPortCtrl ctrl;
    // Parity is given as a table index but kept as Qt's enum value, which is why the stored type
    // must not be int.
    ctrl.setPort({std::nullopt, std::nullopt, QVariant(2)});
    const QVariant parity = ctrl.getPort({QStringLiteral("parity")}).at(0);
    EXPECT_EQ(parity.value<QSerialPort::Parity>(), QSerialPort::EvenParity);
    EXPECT_NE(parity.userType(), QMetaType::Int);
    // 5 is the value of Qt's MarkParity but no valid index, so even parity stays.
    ctrl.setPort({std::nullopt, std::nullopt, QVariant(5)});
    EXPECT_EQ(ctrl.getPort({QStringLiteral("parity")}).at(0).value<QSerialPort::Parity>(), QSerialPort::EvenParity);
}

TEST(SerialPortCtrl, InvalidDataAndStopBitsKeepTheOldValues)
{
    SerialPortCtrl ctrl;
    ctrl.setPort({std::nullopt, std::nullopt, std::nullopt, QVariant(7), QVariant(1.5)});
    ctrl.setPort({std::nullopt, std::nullopt, std::nullopt, QVariant(9), QVariant(3)});
    // Text is refused even where its number would be valid, so "8" and "2" change nothing.
    ctrl.setPort({std::nullopt, std::nullopt, std::nullopt, QVariant(QStringLiteral("8")), QVariant(QStringLiteral("2"))});
    // The unknown key x adds no entry, so three keys give two values. Callers that match values to
    // keys by position must ask for known keys.
    const QVariantList values = ctrl.getPort({QStringLiteral("dbit"), QStringLiteral("stop"), QStringLiteral("x")});
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).toInt(), 7);
    EXPECT_DOUBLE_EQ(values.at(1).toDouble(), 1.5);
}

TEST(SerialPortCtrl, PortNameFollowsThePlatformRules)
{
    SerialPortCtrl ctrl;
#ifdef Q_OS_WIN
    const QString good = QStringLiteral("COM7");
    const QString bad = QStringLiteral("COM256");
#else
    const QString good = QStringLiteral("/dev/ttyUSB7");
    // Ends in a digit and starts with /dev/, but the parent step leads out of that folder.
    const QString bad = QStringLiteral("/dev/../tmp/x1");
#endif
    ctrl.setPort({good});
    ctrl.setPort({bad});
    EXPECT_EQ(ctrl.getPort({QStringLiteral("port")}).at(0).toString(), good);
}

TEST(SerialPortCtrl, GetPortAnswersInTheOrderAsked)
{
    SerialPortCtrl ctrl;
    const QVariantList values = ctrl.getPort(
        {QStringLiteral("stop"), QStringLiteral("port"), QStringLiteral("dbit"), QStringLiteral("baud")});
    // These are the defaults of a new controller: COM1 on any platform, 115200 baud, 8 data bits
    // and 1 stop bit.
    ASSERT_EQ(values.size(), 4);
    EXPECT_DOUBLE_EQ(values.at(0).toDouble(), 1.0);
    EXPECT_EQ(values.at(1).toString(), QStringLiteral("COM1"));
    EXPECT_EQ(values.at(2).toInt(), 8);
    EXPECT_EQ(values.at(3).toInt(), 115200);
}

struct IndexCase
{
    int arg;
    int expected;
};

TEST(SerialPortCtrl, BaudTableLookups)
{
    // Entries 0 to 18 are fixed rates and 19 is Customize. A rate that is not in the table, such
    // as 57600, gives the index of Customize instead of an error.
    for (const IndexCase c : {IndexCase{115200, 11}, IndexCase{57600, 19}, IndexCase{110, 0}, IndexCase{2000000, 18}})
        EXPECT_EQ(SerialPortCtrl::getBaudIndex(c.arg), c.expected) << c.arg;
    EXPECT_EQ(SerialPortCtrl::baud_str_list.at(11), QStringLiteral("115200"));
    EXPECT_EQ(SerialPortCtrl::baud_str_list.last(), QStringLiteral("Customize"));
    EXPECT_EQ(SerialPortCtrl::getCustomizeBaudIndex(), 19);
    EXPECT_EQ(SerialPortCtrl::baud_str_list.size(), 20);
}

// Looking up a value that is not in the table gives -1. Looking up by index counts negative
// numbers from the end, so -4 is the first of the four data bit entries (5) and -1 the last stop
// bit entry (2.0); an index past the end gives 0.
TEST(SerialPortCtrl, DataAndStopBitLookups)
{
    EXPECT_EQ(SerialPortCtrl::getDataBitIndex(5), 0);
    EXPECT_EQ(SerialPortCtrl::getDataBitIndex(9), -1);
    EXPECT_EQ(SerialPortCtrl::getIndexDataBit(3), 8);
    EXPECT_EQ(SerialPortCtrl::getIndexDataBit(-4), 5);
    EXPECT_EQ(SerialPortCtrl::getIndexDataBit(4), 0);
    EXPECT_EQ(SerialPortCtrl::getStopBitIndex(1.5), 1);
    EXPECT_EQ(SerialPortCtrl::getStopBitIndex(3), -1);
    EXPECT_DOUBLE_EQ(SerialPortCtrl::getIndexStopBit(-1), 2.0);
    EXPECT_DOUBLE_EQ(SerialPortCtrl::getIndexStopBit(3), 0.0);
}

TEST(SerialPortCtrl, TransferTimeCountsStartParityAndStopBits)
{
    SerialPortCtrl ctrl;
    EXPECT_DOUBLE_EQ(ctrl.calcTranTime(0), 0.0);
    EXPECT_DOUBLE_EQ(ctrl.calcTranTime(-3), 0.0);
    // With the defaults a byte takes 1 start, 8 data and 1 stop bit, so 10 bytes are 100 bits,
    // about 0.87 ms at 115200 baud. Zero and negative counts take no time.
    EXPECT_NEAR(ctrl.calcTranTime(10), 100.0 / 115200, 1e-12);
    ctrl.setPort({std::nullopt, std::nullopt, QVariant(2), QVariant(8), QVariant(1.5)});
    // Even parity adds one bit: 1 + 8 + 1 + 1.5 = 11.5 bits for a byte.
    EXPECT_NEAR(ctrl.byteTime(), 11.5 / 115200, 1e-12);
}

TEST(SerialPortCtrl, ClosedPortRefusesEveryTransfer)
{
    SerialPortCtrl ctrl;
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_FALSE(ctrl.send(QByteArray("x")));
    // Reads on a closed port give nullopt, which a caller can tell apart from an empty byte array.
    EXPECT_FALSE(ctrl.read(1, 0.01).has_value());
    EXPECT_FALSE(ctrl.readAt({0x13}, 3, true, 0.01).has_value());
    EXPECT_FALSE(ctrl.clearRxBufferTo({0x13}));
}

TEST(SerialPortCtrl, OpeningAMissingDeviceFails)
{
    SerialPortCtrl ctrl;
#ifdef Q_OS_WIN
    ctrl.setPort({QStringLiteral("COM254")});
#else
    ctrl.setPort({QStringLiteral("/dev/vestrel-missing0")});
#endif
    EXPECT_FALSE(ctrl.open());
    EXPECT_FALSE(ctrl.isOpen());
}

TEST(ByteData, RefusesListValuesOutsideAByte)
{
    // One value outside 0 to 255 makes the whole list invalid; it is not cut down to a byte.
    EXPECT_FALSE(ByteData({1, 256}).isValid());
    EXPECT_FALSE(ByteData(std::vector<int>{-1}).isValid());
    // The length is passed explicitly, so the comparison does not depend on a terminating zero.
    EXPECT_EQ(ByteData({0x13, 0xFF}).bytes(), QByteArray("\x13\xff", 2));
    // Text is turned into UTF-8, so one character may become several bytes.
    EXPECT_EQ(ByteData(QStringLiteral("é")).bytes(), QByteArray("\xc3\xa9"));
}

} // namespace
