/*
 * Drives a line edit with simulated keys and loss of focus, and compares the text shown, the value
 * held and the values passed to the callback. A test sets a mode with its limits, usually stores a
 * start value through a setter, types, and often leaves the field, since some corrections wait for
 * that moment. The fixture collects reports in order, so a missing or repeated one fails the
 * comparison. Tables cover overflow, mode parameters and hexadecimal lists.
 */
#include "my_qline_edit.h"
#include "widget_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class LineEditTest : public testing::Test
{
protected:
    MyQLineEdit edit;
    std::vector<LineEditValue> calls;

    MyQLineEdit::ValueCallback recorder()
    {
        return [this](const LineEditValue &v) { calls.push_back(v); };
    }

    // The End key drops any selection and puts the cursor behind the text, so the keys append: 32
    // and a typed 6 make 326.
    void typeAtEnd(const QString &text)
    {
        QTest::keyClick(&edit, Qt::Key_End);
        QTest::keyClicks(&edit, text);
    }
};

// Going through qint64 makes each element hold the integer alternative of the variant; variants
// holding different alternatives never compare equal.
std::vector<LineEditValue> ints(std::initializer_list<qint64> values)
{
    return {values.begin(), values.end()};
}

// A whole number typed past the maximum stands for the most the field takes.
struct OverMaximumCase
{
    const char *name;
    const char *typed; // after selecting all
    std::vector<qint64> reported;
};

class LineEditOverMaximumTest : public LineEditTest, public testing::WithParamInterface<OverMaximumCase>
{
};

TEST_P(LineEditOverMaximumTest, ShowsAndReportsTheMaximum)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {1, 255, recorder()}));
    // The 32 is missing from the expected reports because the setter does not run the callback;
    // typing does.
    edit.setDecValue(32);
    selectAllAndType(&edit, QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(edit.text(), QStringLiteral("255"));
    EXPECT_EQ(edit.cursorPosition(), 3);
    EXPECT_EQ(std::get<qint64>(edit.getValue()), 255);
    std::vector<LineEditValue> expected(GetParam().reported.begin(), GetParam().reported.end());
    EXPECT_EQ(calls, expected);
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("255"));
}

// Typing replaces the selected 32, so 326 passes through 3 and 32, both in range, before the last
// digit turns it into 255. In 9999 the third 9 already gives 255, and the fourth adds no report.
INSTANTIATE_TEST_SUITE_P(Table, LineEditOverMaximumTest,
                         testing::Values(OverMaximumCase{"one_digit_too_many", "326", {3, 32, 255}},
                                         OverMaximumCase{"four_nines", "9999", {9, 99, 255}},
                                         OverMaximumCase{"just_over", "256", {2, 25, 255}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LineEditTest, DigitTypedIntoAFullFieldKeepsItAtTheMaximum)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {1, 255, recorder()}));
    edit.setDecValue(32);
    typeAtEnd(QStringLiteral("6"));
    EXPECT_EQ(edit.text(), QStringLiteral("255"));
    EXPECT_EQ(calls, ints({255}));
}

// The 0 lies below the minimum of 1, so it stays visible but unreported; leaving raises it to 1
// and reports that once.
TEST_F(LineEditTest, DecimalBelowTheMinimumIsKeptThenClampedWhenLeaving)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {1, 255, recorder()}));
    edit.setDecValue(32);
    selectAllAndType(&edit, QStringLiteral("0"));
    EXPECT_EQ(edit.text(), QStringLiteral("0"));
    EXPECT_TRUE(calls.empty());
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("1"));
    EXPECT_EQ(calls, ints({1}));
    EXPECT_EQ(std::get<qint64>(edit.getValue()), 1);
}

// An empty field goes to the minimum when left, not back to the stored 32.
TEST_F(LineEditTest, ClearedDecimalFieldFinishesAtTheMinimum)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {1, 255, recorder()}));
    edit.setDecValue(32);
    selectAllAndType(&edit, QString());
    EXPECT_EQ(edit.text(), QString());
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("1"));
    EXPECT_EQ(calls, ints({1}));
}

// The zeros lie below the minimum of 1 and go unreported; the 7 then takes their place, which
// leaves a single report.
TEST_F(LineEditTest, LeadingZerosVanishAndTheValueIsReportedOnce)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {1, 255, recorder()}));
    edit.setDecValue(32);
    selectAllAndType(&edit, QString());
    QTest::keyClicks(&edit, QStringLiteral("007"));
    EXPECT_EQ(edit.text(), QStringLiteral("7"));
    EXPECT_EQ(calls, ints({7}));
}

// With a minimum of 0 the zero is in range and is reported; the 5 then replaces it, so the text is
// 5 and not 05.
TEST_F(LineEditTest, ZeroThenFiveReportsBothValues)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {0, 10000, recorder()}));
    edit.setDecValue(32);
    selectAllAndType(&edit, QString());
    QTest::keyClicks(&edit, QStringLiteral("0"));
    EXPECT_EQ(edit.text(), QStringLiteral("0"));
    QTest::keyClicks(&edit, QStringLiteral("5"));
    EXPECT_EQ(edit.text(), QStringLiteral("5"));
    EXPECT_EQ(calls, ints({0, 5}));
}

TEST_F(LineEditTest, FractionRefusesTheDecimalBeyondItsLimit)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::FLOAT_MODE, {0.0, 1000.0, recorder(), 3}));
    edit.setFloatValue(1.0);
    EXPECT_EQ(edit.text(), QStringLiteral("1"));
    typeAtEnd(QStringLiteral(".2345"));
    EXPECT_EQ(edit.text(), QStringLiteral("1.234"));
    // Five keys give three reports: the point leaves the value at 1, the next three digits each
    // change it, and the 5 is refused as a fourth decimal.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(std::get<double>(calls[0]), 1.2);
    EXPECT_DOUBLE_EQ(std::get<double>(calls[1]), 1.23);
    EXPECT_DOUBLE_EQ(std::get<double>(calls[2]), 1.234);
    leaveField(&edit);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(edit.text(), QStringLiteral("1.234"));
}

class AddressEditTest : public LineEditTest
{
protected:
    void SetUp() override
    {
        MyQLineEdit::Params p{0, 255, recorder()};
        p.maxNum = 4;
        ASSERT_TRUE(edit.setEditMode(MyQLineEdit::HEXS_MODE, p));
        edit.setHexValues({0x71, 0x76, 0x41, 0x29}, 2);
        ASSERT_EQ(edit.text(), QStringLiteral("71 76 41 29"));
    }
};

// The trailing space alone is accepted because the list still has its four values. The 5 would
// start a fifth, so both go, and the unchanged list causes no report.
TEST_F(AddressEditTest, FifthValueIsRefusedWithTheSpaceBeforeIt)
{
    typeAtEnd(QStringLiteral(" "));
    EXPECT_EQ(edit.text(), QStringLiteral("71 76 41 29 "));
    QTest::keyClicks(&edit, QStringLiteral("5"));
    EXPECT_EQ(edit.text(), QStringLiteral("71 76 41 29"));
    EXPECT_TRUE(calls.empty());
}

// Unlike a cleared decimal field, which falls to its minimum, a cleared list gets its stored
// values back.
TEST_F(AddressEditTest, ClearedFieldBringsBackTheStoredListWhenLeft)
{
    selectAllAndType(&edit, QString());
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("71 76 41 29"));
    EXPECT_TRUE(calls.empty());
}

TEST_F(AddressEditTest, TypingValuesReportsEachNewList)
{
    selectAllAndType(&edit, QString());
    QTest::keyClicks(&edit, QStringLiteral("aa bb c"));
    // Seven keys give five reports: each digit changes the list, while the two spaces leave it as
    // it was.
    const std::vector<LineEditValue> expected{QList<qint64>{0xA}, QList<qint64>{0xAA},
                                              QList<qint64>{0xAA, 0xB}, QList<qint64>{0xAA, 0xBB},
                                              QList<qint64>{0xAA, 0xBB, 0xC}};
    EXPECT_EQ(calls, expected);
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("aa bb c"));
    EXPECT_EQ(calls.size(), expected.size());
}

// In text mode the minimum of 2 counts characters. The typed x is one short and stays unreported;
// leaving fills the gap from the same position in the stored abcd, its second letter, giving xb.
TEST_F(LineEditTest, ShortTextIsCompletedFromTheStoredOne)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::TEXT_MODE, {2, 8, recorder()}));
    edit.setString(QStringLiteral("abcd"));
    selectAllAndType(&edit, QStringLiteral("x"));
    EXPECT_TRUE(calls.empty());
    leaveField(&edit);
    EXPECT_EQ(edit.text(), QStringLiteral("xb"));
    EXPECT_EQ(calls, std::vector<LineEditValue>{QStringLiteral("xb")});
}

// Nothing is typed, so the value callback stays silent; the finished callback runs per end of
// editing, not per change.
TEST_F(LineEditTest, FinishedCallbackIsCalledEvenForAnUnchangedValue)
{
    std::vector<LineEditValue> finished;
    MyQLineEdit::Params p{1, 255, recorder()};
    p.finished = [&](const LineEditValue &v) { finished.push_back(v); };
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, p));
    edit.setDecValue(32);
    leaveField(&edit);
    EXPECT_EQ(finished, ints({32, 32})); // the base's end of editing and the focus loss
    EXPECT_TRUE(calls.empty());
}

TEST_F(LineEditTest, SetterOnAWorkerThreadShowsTheTextOnTheGuiThreadWithoutCallback)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {0, 255, recorder()}));
    edit.setDecValue(1);
    std::thread worker([this] { edit.setDecValue(77); });
    worker.join();
    // After the join the new value can be read at once, while the text changes only when the GUI
    // thread processes events, hence the wait below.
    EXPECT_EQ(std::get<qint64>(edit.getValue()), 77);
    EXPECT_TRUE(waitFor([this] { return edit.text() == QStringLiteral("77"); }));
    EXPECT_TRUE(calls.empty());
}

TEST_F(LineEditTest, UncheckedBeforeTheFirstSetter)
{
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {0, 255, recorder()}));
    // No setter has run yet, so even the x, no decimal digit, stays in the field. Tests of the
    // checking therefore store a value before they type.
    QTest::keyClicks(&edit, QStringLiteral("x9"));
    EXPECT_EQ(edit.text(), QStringLiteral("x9"));
    EXPECT_TRUE(calls.empty());
}

struct ModeCase
{
    int mode;
    MyQLineEdit::Params params;
    bool accepted;
};

class LineEditModeTest : public testing::TestWithParam<ModeCase>
{
};

// After a refusal the two checks reveal the mode left behind: 1 means the text check applies and
// passes, -1 that the integer check does not fit the mode.
TEST_P(LineEditModeTest, AcceptsOnlyUsableParametersAndFallsBackToTextMode)
{
    MyQLineEdit edit;
    const ModeCase &c = GetParam();
    EXPECT_EQ(edit.setEditMode(c.mode, c.params), c.accepted);
    if (!c.accepted) {
        EXPECT_EQ(edit.checkTextValue(QStringLiteral("abc")), QList<int>{1});
        EXPECT_EQ(edit.checkIntValue(1), QList<qint64>{-1});
    }
}

MyQLineEdit::Params withDecimals(QVariant lo, QVariant hi, QVariant decimals)
{
    MyQLineEdit::Params p{lo, hi, nullptr};
    p.decimals = decimals;
    return p;
}

// Neighbouring cases mark the borders. Mode 1 refuses limits in reverse order, a double 1.0 and a
// missing limit; mode 2 takes 0 but not -1; mode 3 takes an int beside a double, but refuses
// missing decimals and equal limits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditModeTest,
    testing::Values(ModeCase{1, {1, 255, nullptr}, true}, ModeCase{1, {5, 1, nullptr}, false},
                    ModeCase{1, {1.0, 255, nullptr}, false}, ModeCase{2, {-1, 255, nullptr}, false},
                    ModeCase{2, {0, 255, nullptr}, true}, ModeCase{1, {QVariant(), 255, nullptr}, false},
                    ModeCase{3, withDecimals(0, 10.5, 3), true},
                    ModeCase{3, withDecimals(0.0, 10.0, QVariant()), false},
                    ModeCase{3, withDecimals(1.0, 1.0, 3), false},
                    ModeCase{6, withDecimals(0.0, 10.0, 1), true},
                    ModeCase{5, {-1, 255, nullptr}, false}, ModeCase{4, {-5, 5, nullptr}, true},
                    ModeCase{0, {0, 0, nullptr}, false}, ModeCase{9, {0, 8, nullptr}, true}));

TEST(LineEditLimits, ChecksReportTheLimitThatWasCrossed)
{
    MyQLineEdit edit;
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::DEC_MODE, {10, 20, nullptr}));
    EXPECT_EQ(edit.checkIntValue(15), QList<qint64>{1});
    // A leading 0 means out of range, followed by the limit crossed: 5 gives 10, 25 gives 20. The
    // outer parentheses keep the comma from splitting the macro arguments.
    EXPECT_EQ(edit.checkIntValue(5), (QList<qint64>{0, 10}));
    EXPECT_EQ(edit.checkIntValue(25), (QList<qint64>{0, 20}));
    EXPECT_EQ(edit.checkFloatValue(15.0), QList<double>{-1});
    EXPECT_EQ(edit.checkTextValue(QStringLiteral("x")), QList<int>{-1});
    EXPECT_FALSE(edit.setMaxNum(MyQLineEdit::DEC_MODE, 3));
    EXPECT_TRUE(edit.setMaxNum(MyQLineEdit::HEXS_MODE, 3));
}

// A hexadecimal list whose text always shows the values it holds, but for a
// value still being typed towards the minimum.
struct HexListCase
{
    const char *name;
    qint64 minimum;
    qint64 maximum;
    int max_num;      // 0: no limit
    const char *typed;
    const char *shown; // after typing
    QList<qint64> held;
};

class HexListTypingTest : public LineEditTest, public testing::WithParamInterface<HexListCase>
{
};

TEST_P(HexListTypingTest, TheTextShowsWhatTheFieldHolds)
{
    const HexListCase &c = GetParam();
    MyQLineEdit::Params p{c.minimum, c.maximum, recorder()};
    if (c.max_num > 0)
        p.maxNum = c.max_num;
    ASSERT_TRUE(edit.setEditMode(MyQLineEdit::HEXS_MODE, p));
    // Typed keys are checked only once a setter has run, so a value goes in first and is then
    // cleared.
    edit.setHexValues({1}, 1);
    selectAllAndType(&edit, QString());
    QTest::keyClicks(&edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(edit.text(), QString::fromLatin1(c.shown));
    EXPECT_EQ(std::get<QList<qint64>>(edit.getValue()), c.held);
    leaveField(&edit);
    // A trailing delimiter may stay.
    EXPECT_EQ(edit.text().trimmed(), MFunction::getHexValuesStr(c.held, MFunction::hexDigitBudget(c.maximum)));
}

// With one-digit items from 1, a 0 can never reach the minimum and vanishes; from 0 it counts, and
// a digit after the full A opens a new item, so "0 A0" shows "0 A 0". Between 0x10 and 0xFF a
// typed 2 can still become 0x20 and stays, though not held, whereas a 0 reaches 0x0F at most and
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, HexListTypingTest,
    testing::Values(HexListCase{"one_digit_items_one_value", 1, 0xF, 1, "0 A00-", "A", {0xA}},
                    HexListCase{"one_digit_items", 1, 0xF, 0, "0 A00-", "A", {0xA}},
                    HexListCase{"one_digit_items_from_zero", 0, 0xF, 0, "0 A0", "0 A 0", {0x0, 0xA, 0x0}},
                    HexListCase{"a_byte_still_being_typed", 0x10, 0xFF, 4, "1A 2", "1A 2", {0x1A}},
                    HexListCase{"a_byte_that_stays_too_small", 0x10, 0xFF, 4, "1A 0", "1A ", {0x1A}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
