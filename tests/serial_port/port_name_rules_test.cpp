/*
 * Checks how a port's number is taken from its name, under the Windows rules and under the POSIX
 * rules. Both rule sets are plain text functions, so both tables run on any platform; the last
 * test covers the function that picks the set belonging to the build. A refused name gives nullopt
 * rather than a number, which matters because 0 is a valid POSIX port number.
 */
#include "port_name_rules.h"

#include <gtest/gtest.h>

namespace {

struct NameCase
{
    const char *name;
    std::optional<int> number;
};

class WindowsPortName : public testing::TestWithParam<NameCase>
{
};

TEST_P(WindowsPortName, GivesThePortNumberOrRefuses)
{
    EXPECT_EQ(PortNameRules::windowsPortNumber(QString::fromUtf8(GetParam().name)), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsPortName,
                         testing::Values(NameCase{"COM1", 1}, NameCase{"COM255", 255}, NameCase{"COM03", 3},
                                         NameCase{"COM0", std::nullopt}, NameCase{"COM256", std::nullopt},
                                         NameCase{"com3", std::nullopt}, NameCase{"COM", std::nullopt},
                                         NameCase{"COM-1", std::nullopt}, NameCase{"COM 3", std::nullopt},
                                         NameCase{"COM3 ", std::nullopt}, NameCase{"/dev/ttyUSB0", std::nullopt},
                                         NameCase{"COM99999999999", std::nullopt},
                                         NameCase{"\\\\.\\COM10", 10}, NameCase{"\\\\.\\COM255", 255},
                                         NameCase{"\\\\.\\COM256", std::nullopt},
                                         NameCase{"\\\\?\\COM10", std::nullopt},
                                         NameCase{"\\.\\COM10", std::nullopt},
                                         NameCase{"\\\\.\\com10", std::nullopt}));

class PosixPortName : public testing::TestWithParam<NameCase>
{
};

TEST_P(PosixPortName, TakesTheTrailingDigitsOfADevicePath)
{
    EXPECT_EQ(PortNameRules::posixPortNumber(QString::fromUtf8(GetParam().name)), GetParam().number);
}

// The path must start with /dev/, though a subfolder such as pts is fine. Parent steps, double
// slashes and blanks are refused even when digits follow. Digits are read as decimal, so ttyS010
// gives 10 and not the octal 8.
INSTANTIATE_TEST_SUITE_P(Table, PosixPortName,
                         testing::Values(NameCase{"/dev/ttyUSB0", 0}, NameCase{"/dev/ttyACM12", 12},
                                         NameCase{"/dev/pts/7", 7}, NameCase{"/dev/ttyS010", 10},
                                         NameCase{"/dev/ttyUSB", std::nullopt}, NameCase{"ttyUSB0", std::nullopt},
                                         NameCase{"/tmp/ttyUSB0", std::nullopt},
                                         NameCase{"/dev/../etc/tty1", std::nullopt},
                                         NameCase{"/dev//tty1", std::nullopt}, NameCase{"COM3", std::nullopt},
                                         NameCase{"/dev/tty USB0", std::nullopt}, NameCase{"", std::nullopt}));

TEST(PortNameRules, PlatformRulesMatchTheBuild)
{
#ifdef Q_OS_WIN
    EXPECT_EQ(PortNameRules::portNumber(QStringLiteral("COM4")), 4);
#else
    EXPECT_EQ(PortNameRules::portNumber(QStringLiteral("/dev/ttyUSB4")), 4);
    EXPECT_EQ(PortNameRules::portNumber(QStringLiteral("COM4")), std::nullopt);
#endif
}

} // namespace
