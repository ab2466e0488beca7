// Which port errors end the link, and how Windows' refusals to open a port
// are named to the operator.
#include "port_open_error.h"
#include "serial_port_ctrl.h"

#include <QSerialPort>

#include <gtest/gtest.h>

namespace {

struct LinkCase
{
    const char *name;
    QSerialPort::SerialPortError error;
    bool loses_link;
};

class ErrorLosesLink : public testing::TestWithParam<LinkCase>
{
};

TEST_P(ErrorLosesLink, OnlyAFailedPortEndsTheLink)
{
    EXPECT_EQ(SerialPortCtrl::errorLosesLink(GetParam().error), GetParam().loses_link);
}

// Wine, and some drivers, refuse the modem-line queries (DTR, RTS) with
// UnsupportedOperationError: the port still carries every byte.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorLosesLink,
    testing::Values(LinkCase{"NoError", QSerialPort::NoError, false},
                    LinkCase{"Timeout", QSerialPort::TimeoutError, false},
                    LinkCase{"UnsupportedModemLineQuery", QSerialPort::UnsupportedOperationError, false},
                    LinkCase{"Resource", QSerialPort::ResourceError, true},
                    LinkCase{"Read", QSerialPort::ReadError, true},
                    LinkCase{"Write", QSerialPort::WriteError, true},
                    LinkCase{"DeviceNotFound", QSerialPort::DeviceNotFoundError, true},
                    LinkCase{"Unknown", QSerialPort::UnknownError, true}),
    [](const testing::TestParamInfo<LinkCase> &info) { return std::string(info.param.name); });

#ifdef Q_OS_WIN
struct OpenCase
{
    const char *name;
    QSerialPort::SerialPortError error;
    PortOpenFailure kind;
};

class WindowsOpenRefusal : public testing::TestWithParam<OpenCase>
{
};

// Windows gives a COM port to one program at a time and answers "access
// denied" to the next; a port that is not there is "file not found".
TEST_P(WindowsOpenRefusal, KeepsTheOperatorsKindOfFailure)
{
    const PortOpenError error =
        PortOpenErrors::classify(QStringLiteral("COM12"), GetParam().error, QStringLiteral("system text"));
    EXPECT_EQ(error.kind, GetParam().kind);
    EXPECT_EQ(error.device, QStringLiteral("COM12"));
    EXPECT_EQ(error.system_message, QStringLiteral("system text"));
    EXPECT_FALSE(error.group_hint);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowsOpenRefusal,
    testing::Values(OpenCase{"AccessDeniedIsBusy", QSerialPort::PermissionError, PortOpenFailure::Busy},
                    OpenCase{"FileNotFoundIsMissing", QSerialPort::DeviceNotFoundError, PortOpenFailure::Missing},
                    OpenCase{"AnythingElseIsOther", QSerialPort::OpenError, PortOpenFailure::Other},
                    OpenCase{"NoErrorIsNone", QSerialPort::NoError, PortOpenFailure::None}),
    [](const testing::TestParamInfo<OpenCase> &info) { return std::string(info.param.name); });

// Qt turns the Windows codes into its errors: a name no port has is "not found".
TEST(WindowsOpenRefusal, PortThatIsNotThereIsMissing)
{
    const PortOpenError error = PortOpenErrors::probe(QStringLiteral("COM250"));
    EXPECT_EQ(error.kind, PortOpenFailure::Missing) << error.system_message.toStdString();
}
#endif

} // namespace
