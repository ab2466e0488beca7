/*
 * Checks the text that Version makes from a version number, the tool name that carries this text,
 * and the address of the update query. The expected values are literal strings, so a change of the
 * built-in number, name or query has to be made here too.
 */
#include "version.h"

#include <gtest/gtest.h>

namespace {

struct VersionTextCase
{
    int number;
    const char *text;
};

class VersionText : public testing::TestWithParam<VersionTextCase>
{
};

TEST_P(VersionText, ReadsDecimalDigitGroups)
{
    const Version version;
    EXPECT_EQ(version.calcVersionStr(GetParam().number), QString::fromLatin1(GetParam().text));
}

// 12345678 splits into 12, 345 and 678, and 12 into 1 and 2. A last group of 000 is left out, as
// in 21003000, and a ninth digit is dropped: 123456789 begins with 2.3.
INSTANTIATE_TEST_SUITE_P(Table, VersionText,
                         testing::Values(VersionTextCase{8000, "0.0.008"},
                                         VersionTextCase{5, "0.0.000.005"},
                                         VersionTextCase{10000000, "1.0.000"},
                                         VersionTextCase{21003000, "2.1.003"},
                                         VersionTextCase{12345678, "1.2.345.678"},
                                         VersionTextCase{123456789, "2.3.456.789"},
                                         VersionTextCase{0, "0.0.000"}));

// Ties the built-in number to 8000, the same one that the tool name below shows as V0.0.008.
TEST(Version, MinusOneMeansTheRecordsOwnNumber)
{
    const Version version;
    EXPECT_EQ(version.calcVersionStr(-1), version.calcVersionStr(8000));
}

TEST(Version, ToolNameAgreesWithGetName)
{
    const Version version;
    EXPECT_EQ(version.tool_name, QStringLiteral("Vestrel 2.4G OTA V0.0.008"));
    EXPECT_EQ(version.getName(), version.tool_name);
    EXPECT_EQ(version.getName(21003000, QStringLiteral(".zip")), QStringLiteral("Vestrel 2.4G OTA V2.1.003.zip"));
}

TEST(Version, UpdateQueryUsesPort8383AndTheFixedQuery)
{
    const Version version;
    // The default host is left open here; the cases below fix the whole address once the host, or
    // host and port, is given.
    EXPECT_TRUE(version.update_http_url.startsWith(QStringLiteral("http://")));
    EXPECT_TRUE(version.update_http_url.endsWith(
        QStringLiteral(":8383/software/version.php?api=1&name=Vestrel2_4gOTA&ini=1")));
    EXPECT_EQ(version.config_file_name, QStringLiteral("Vestrel 2.4G OTA.temp"));
    EXPECT_EQ(Version(QStringLiteral("127.0.0.1")).update_http_url,
              QStringLiteral("http://127.0.0.1:8383/software/version.php?api=1&name=Vestrel2_4gOTA&ini=1"));
    EXPECT_EQ(Version(QStringLiteral("127.0.0.1"), 40123).update_http_url,
              QStringLiteral("http://127.0.0.1:40123/software/version.php?api=1&name=Vestrel2_4gOTA&ini=1"));
}

} // namespace
