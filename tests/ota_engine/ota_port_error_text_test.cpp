/*
 * Checks the reason and the hint that a failed port opening is turned into for the user. Each
 * table row holds an error built by a small helper together with the two texts expected, and the
 * test loads the string dictionary, selects a language mode and compares both.
 */
#include "language_control.h"
#include "language_string_dict.h"
#include "ota_port_error_text.h"

#include <gtest/gtest.h>

namespace {

struct TextCase
{
    const char *name;
    PortOpenError error;
    // An empty string means that there is nothing to say, as for a port that opened.
    const char *reason;
    const char *hint;
};

class PortErrorText : public testing::TestWithParam<TextCase>
{
};

TEST_P(PortErrorText, SaysTheReasonAndOnlyAHintThatHelps)
{
    LanguageControl language;
    ASSERT_TRUE(language.load(language_string_dict()));
    // The expected texts are the English ones of mode 1; under another mode the comparisons would
    // fail.
    ASSERT_TRUE(language.setMode(1));
    const OtaPortErrorText text = describePortError(GetParam().error, language);
    EXPECT_EQ(text.reason, QString::fromUtf8(GetParam().reason));
    EXPECT_EQ(text.hint, QString::fromUtf8(GetParam().hint));
}

// The defaults leave the message and group empty and the hint off, so a row names just what
// matters to it. The port path is fixed, and none of the expected texts contains it.
PortOpenError failure(PortOpenFailure kind, const char *message = "", const char *group = "", bool hint = false)
{
    return PortOpenError{kind, QStringLiteral("/dev/ttyUSB0"), QString::fromUtf8(message), QString::fromUtf8(group),
                         hint};
}

// The kind of failure picks the sentence: Busy carries the message "Permission denied" and still
// reads as a port in use. Only Other passes the system's message on, and without one its reason
// stays empty. The usermod hint depends on the flag, so group 'root' is named but not recommended.
INSTANTIATE_TEST_SUITE_P(
    Table, PortErrorText,
    testing::Values(
        TextCase{"Opened", failure(PortOpenFailure::None), "", ""},
        TextCase{"Busy", failure(PortOpenFailure::Busy, "Permission denied"), "The port is used by another program.", ""},
        TextCase{"DeniedWithHint", failure(PortOpenFailure::PermissionDenied, "Permission denied", "dialout", true),
                 "Permission denied. The device belongs to the group 'dialout'.",
                 "Add yourself to it with: sudo usermod -aG dialout \"$USER\", then log in again."},
        TextCase{"DeniedGroupCannotHelp", failure(PortOpenFailure::PermissionDenied, "", "root", false),
                 "Permission denied. The device belongs to the group 'root'.", ""},
        TextCase{"DeniedGroupUnknown", failure(PortOpenFailure::PermissionDenied), "Permission denied.", ""},
        TextCase{"Missing", failure(PortOpenFailure::Missing, "No such file or directory"), "The port no longer exists.",
                 ""},
        TextCase{"OtherSaysTheSystemsWords", failure(PortOpenFailure::Other, "Input/output error"),
                 "The system says: Input/output error", ""},
        TextCase{"OtherWithoutWords", failure(PortOpenFailure::Other), "", ""}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

} // namespace
