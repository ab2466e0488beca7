/*
 * Pins down, with tables of literal inputs and outputs, how ValueTextFunction turns numbers into
 * text and how it repairs a text while someone is typing. A check takes a text, a cursor and
 * limits, and hands back a code, the parsed value or values, the repaired text and the cursor
 * moved to match. In the tables code 1 marks an accepted result, 2 one that is too short, too
 * small or has too few values, and 0 an empty text or, in lists, an item below the minimum. Code 3
 * covers in-between results such as a lone sign or a refused digit.
 */
#include "value_text_function.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using F = ValueTextFunction;

namespace {

// As an upper limit this lets a text exceed what 64 bits can hold while the limit itself is still
// valid. The tables use it to show that such a text is treated as too large and shortened, not
// wrapped round to a small or negative number.
constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();

} // namespace

// The width is a minimum: 7 in width 3 gets two leading spaces, while 12345 in width 3 keeps its
// five digits. A width of 0 adds nothing, the same as leaving the width out.
TEST(ValueFormatting, DecimalTextIsRightAlignedInItsWidthAndNeverCut)
{
    EXPECT_EQ(F::getDecValueStr(7, 3), QStringLiteral("  7"));
    EXPECT_EQ(F::getDecValueStr(-12), QStringLiteral("-12"));
    EXPECT_EQ(F::getDecValueStr(12345, 3), QStringLiteral("12345"));
    EXPECT_EQ(F::getDecValueStr(5, 0), QStringLiteral("5"));
}

// Negative numbers are written as a sign and a magnitude, not in two's complement. The width
// counts digits without the sign, so -10 in width 3 becomes "-00A", four characters long.
TEST(ValueFormatting, HexadecimalTextIsUpperCaseAndZeroFilledToItsWidth)
{
    EXPECT_EQ(F::getHexValueStr(10), QStringLiteral("A"));
    EXPECT_EQ(F::getHexValueStr(10, 2), QStringLiteral("0A"));
    EXPECT_EQ(F::getHexValueStr(0x1234, 2), QStringLiteral("1234"));
    EXPECT_EQ(F::getHexValueStr(-10), QStringLiteral("-A"));
    EXPECT_EQ(F::getHexValueStr(-10, 3), QStringLiteral("-00A"));
    // The magnitude of the smallest qint64 is one more than the largest qint64, so it cannot be
    // formed by negating the signed value. This row guards the formatter against that overflow.
    EXPECT_EQ(F::getHexValueStr(std::numeric_limits<qint64>::min()),
              QStringLiteral("-8000000000000000"));
}

// One row of the float formatting table. A pn of -1 selects the default number of decimals, which
// writes one third as 0.3333333333. With symbol set, values that are not negative get a plus sign,
// zero included.
struct FloatTextCase
{
    double value;
    int pn;
    bool symbol;
    const char *expected;
};

class FloatText : public testing::TestWithParam<FloatTextCase>
{
};

// Compares the exact text, so a trailing zero or a missing sign fails. A value that rounds to zero
// still shows its sign: -0.0001 with three decimals must give "-0".
TEST_P(FloatText, IsExactlyRoundedWithoutTrailingZeros)
{
    const auto &c = GetParam();
    EXPECT_EQ(F::getFloatStr(c.value, c.pn, c.symbol), QString::fromLatin1(c.expected));
}

// The rounding itself is the number formatting's (tested with it); these
// are what the value text adds: the default decimals and the sign option.
INSTANTIATE_TEST_SUITE_P(Cases, FloatText,
                         testing::Values(FloatTextCase{0.1, -1, false, "0.1"},
                                         FloatTextCase{1.0 / 3.0, -1, false, "0.3333333333"},
                                         FloatTextCase{2.5, 3, false, "2.5"},
                                         FloatTextCase{1.5, 2, true, "+1.5"},
                                         FloatTextCase{-1.5, 2, true, "-1.5"},
                                         FloatTextCase{0.0, 2, true, "+0"},
                                         // a negative zero keeps its sign and gets no second one
                                         FloatTextCase{-0.0, -1, true, "-0"},
                                         FloatTextCase{-0.0001, 3, true, "-0"}));

// The width applies to each value before joining, so 1 and 22 in width 3 with a comma give "  1"
// and " 22" around the comma. Without a delimiter argument a single space is used. An empty list
// gives an empty text; the comparison does not tell a null QString from an empty one.
TEST(ValueFormatting, ListsJoinTheFormattedValuesWithTheDelimiter)
{
    EXPECT_EQ(F::getHexValuesStr({0x71, 0x76, 0x41, 0x29}, 2), QStringLiteral("71 76 41 29"));
    EXPECT_EQ(F::getDecValuesStr({1, 22}, 3, QStringLiteral(",")), QStringLiteral("  1, 22"));
    EXPECT_EQ(F::getFloatValuesStr({1.5, 2.0}, 2), QStringLiteral("1.5 2"));
    EXPECT_EQ(F::getHexValuesStr({}, 2), QString());
    EXPECT_EQ(F::getDecValuesStr({}), QString());
    EXPECT_EQ(F::getFloatValuesStr({}), QString());
}

// The number of hexadecimal digits a value may have follows from its maximum: 255 is FF and gives
// 2, 0xFFFF gives 4. Zero still needs one digit. The integer tables below show the effect, where
// "100" with a maximum of 255 is cut to "10".
TEST(ValueFormatting, HexDigitBudgetCountsTheDigitsOfTheMaximum)
{
    EXPECT_EQ(F::hexDigitBudget(255), 2);
    EXPECT_EQ(F::hexDigitBudget(0xFFFF), 4);
    EXPECT_EQ(F::hexDigitBudget(0), 1);
}

// One row for the plain text check. The cursor is a position between characters, from 0 before the
// first to the text length behind the last, both on the way in and on the way out.
struct TextCase
{
    const char *text;
    int cursor;
    int minLen;
    int maxLen;
    int code;
    const char *outText;
    int outCursor;
};

class TextCheck : public testing::TestWithParam<TextCase>
{
};

// The cursor is compared as well as the text, since a correct text with a misplaced cursor would
// send the next typed character to the wrong spot.
TEST_P(TextCheck, RepairsTheTextAtTheCursor)
{
    const auto &c = GetParam();
    const auto r = F::checkAndGetEditStr(QString::fromUtf8(c.text), c.cursor, c.minLen, c.maxLen);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, QString::fromUtf8(c.outText));
    EXPECT_EQ(r.cursor, c.outCursor);
}

// Surplus characters are taken from just before the cursor, where typing put them. "abcdef" with a
// maximum of 4 loses "ef" when the cursor is at 6, but "ab" when it is at 2, which leaves "cdef"
// and cursor 0. A text below the minimum stays as it is and reports code 2. An empty text gives
// code 0 even when the minimum is 0, and a cursor of 9 in a text of three characters is clipped to
// 3.
INSTANTIATE_TEST_SUITE_P(Cases, TextCheck,
                         testing::Values(TextCase{"abcdef", 6, 1, 4, 1, "abcd", 4},
                                         TextCase{"abcdef", 2, 1, 4, 1, "cdef", 0},
                                         TextCase{"a", 1, 2, 8, 2, "a", 1},
                                         TextCase{"", 0, 1, 4, 0, "", 0},
                                         TextCase{"", 0, 0, 4, 0, "", 0},
                                         TextCase{"abc", 9, 1, 4, 1, "abc", 3}));

// One row for the integer checks; hex chooses between the hexadecimal and the decimal one, so both
// share a test body. The value is expected for every code: an out-of-range number keeps its parsed
// value, and a text without a number gives 0.
struct IntCase
{
    bool hex;
    const char *text;
    int cursor;
    qint64 min;
    qint64 max;
    int code;
    qint64 value;
    const char *outText;
    int outCursor;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe a failing
// row. Without it the row would be printed as raw bytes.
void PrintTo(const IntCase &c, std::ostream *os)
{
    *os << (c.hex ? "hex '" : "dec '") << c.text << "' at " << c.cursor << " in [" << c.min
        << ", " << c.max << "]";
}

class IntegerCheck : public testing::TestWithParam<IntCase>
{
};

// Both checks must return a common type for the conditional expression to compile. The limits go
// in unchanged, so a row's minimum and maximum mean the same for both number systems.
TEST_P(IntegerCheck, GivesCodeValueTextAndCursor)
{
    const auto &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const auto r = c.hex ? F::checkAndGetEditHex(text, c.cursor, c.min, c.max)
                         : F::checkAndGetEditDec(text, c.cursor, c.min, c.max);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.text, QString::fromUtf8(c.outText));
    EXPECT_EQ(r.cursor, c.outCursor);
}

// A number above the maximum loses the character before the cursor: "256" up to 255 becomes "25"
// with cursor 2. In "1a2" with cursor 2 the letter goes and the cursor moves to 1. A lone minus is
// kept with code 3 when the range reaches below zero, and removed with code 0 otherwise. "1" in
// 110 to 2000000 stays with code 2, as more digits may still follow. Twenty nines shrink to
// eighteen, because nineteen would still exceed the 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(
    Decimal, IntegerCheck,
    testing::Values(IntCase{false, "256", 3, 0, 255, 1, 25, "25", 2},
                    IntCase{false, "007", 3, 0, 255, 1, 7, "7", 1},
                    IntCase{false, "0", 1, 0, 255, 1, 0, "0", 1},
                    IntCase{false, "000", 3, 0, 255, 1, 0, "0", 1},
                    IntCase{false, "12a", 3, 0, 255, 1, 12, "12", 2},
                    IntCase{false, "1a2", 2, 0, 255, 1, 12, "12", 1},
                    IntCase{false, "-", 1, 0, 255, 0, 0, "", 0},
                    IntCase{false, "", 0, 0, 255, 0, 0, "", 0},
                    IntCase{false, "1", 1, 110, 2000000, 2, 1, "1", 1},
                    IntCase{false, "-", 1, -10, 10, 3, 0, "-", 1},
                    IntCase{false, "-50", 3, -10, 10, 1, -5, "-5", 2},
                    IntCase{false, " 12 ", 4, 0, 255, 1, 12, " 12 ", 4},
                    IntCase{false, "+5", 2, 0, 255, 1, 5, "+5", 2},
                    IntCase{false, "5", 7, 0, 255, 1, 5, "5", 1},
                    // beyond 64 bits still counts as above the maximum
                    IntCase{false, "99999999999999999999", 20, 0, kInt64Max, 1, 999999999999999999LL,
                            "999999999999999999", 18}));

// Too many digits give code 3 here, where the decimal check reports 1 for "256". "1A2" up to 255
// has a budget of two digits and becomes "1A". "1FF" with the cursor at 0 has nothing before the
// cursor to remove, so it loses its last digit and the cursor stays. "-1" below a minimum of 0
// keeps its text and reports code 2. The sixteen F row fits the digit budget of the 64-bit
// maximum, so there the range and not the budget shortens it, with code 1.
INSTANTIATE_TEST_SUITE_P(Hexadecimal, IntegerCheck,
                         testing::Values(IntCase{true, "1A2", 3, 0, 255, 3, 26, "1A", 2},
                                         IntCase{true, "ff", 2, 0, 255, 1, 255, "ff", 2},
                                         // the prefix uses up the digit budget
                                         IntCase{true, "0x1", 3, 0, 255, 3, 0, "0", 1},
                                         IntCase{true, "0x1", 3, 0, 0xFFFF, 1, 1, "0x1", 3},
                                         IntCase{true, "-1", 2, 0, 255, 2, -1, "-1", 2},
                                         IntCase{true, "G", 1, 0, 255, 0, 0, "", 0},
                                         IntCase{true, "-", 1, 0, 255, 0, 0, "", 0},
                                         IntCase{true, "100", 3, 0, 255, 3, 16, "10", 2},
                                         IntCase{true, "1FF", 0, 0, 255, 3, 31, "1F", 0},
                                         // beyond 64 bits: above the maximum
                                         IntCase{true, "FFFFFFFFFFFFFFFF", 16, 0, kInt64Max, 1,
                                                 0xFFFFFFFFFFFFFFFLL, "FFFFFFFFFFFFFFF", 15}));

// One row for the float check. pn is the number of decimals allowed, and -1 selects the default,
// which leaves 3.14159 whole.
struct FloatCase
{
    const char *text;
    int cursor;
    double min;
    double max;
    int pn;
    int code;
    double value;
    const char *outText;
    int outCursor;
};

// Includes pn in the description, because the same text and cursor can give different results with
// another number of decimals.
void PrintTo(const FloatCase &c, std::ostream *os)
{
    *os << "'" << c.text << "' at " << c.cursor << " in [" << c.min << ", " << c.max
        << "] pn " << c.pn;
}

class FractionCheck : public testing::TestWithParam<FloatCase>
{
};

// The value is compared with a tolerance of a few units in the last place, the text exactly. A
// parsing difference too small to matter passes, but a changed character does not.
TEST_P(FractionCheck, GivesCodeValueTextAndCursor)
{
    const auto &c = GetParam();
    const auto r = F::checkAndGetEditFloat(QString::fromUtf8(c.text), c.cursor, c.min, c.max, c.pn);
    EXPECT_EQ(r.code, c.code);
    EXPECT_DOUBLE_EQ(r.value, c.value);
    EXPECT_EQ(r.text, QString::fromUtf8(c.outText));
    EXPECT_EQ(r.cursor, c.outCursor);
}

// With three decimals "1.2345" loses its last digit whether the cursor is at 6 or at 1, but the
// code is 1 in the first case and 3 in the second. In ".5" the character before the cursor goes
// first: at 1 that is the point, leaving "5"; at 2 it is the digit, and the bare point then goes
// too, giving code 0. "007.5" drops two zeros, which moves the cursor from 5 to 3, while "00.5"
// keeps one zero before its point. Unfinished forms such as "5." are accepted so that typing can
// go on.
INSTANTIATE_TEST_SUITE_P(
    Cases, FractionCheck,
    testing::Values(FloatCase{"1.2345", 6, 0, 1000, 3, 1, 1.234, "1.234", 5},
                    FloatCase{"1.2345", 1, 0, 1000, 3, 3, 1.234, "1.234", 1},
                    FloatCase{".5", 1, 0, 1000, 3, 1, 5.0, "5", 0},
                    FloatCase{".5", 2, 0, 1000, 3, 0, 0.0, "", 0},
                    FloatCase{"05", 2, 0, 1000, 3, 3, 5.0, "5", 1},
                    FloatCase{"5.", 2, 0, 1000, 3, 1, 5.0, "5.", 2},
                    FloatCase{"1e2", 3, 0, 1000, 3, 1, 100.0, "1e2", 3},
                    FloatCase{"2000", 4, 0, 1000, 3, 1, 200.0, "200", 3},
                    FloatCase{"3.14159", 7, 0, 1000, -1, 1, 3.14159, "3.14159", 7},
                    FloatCase{"007.5", 5, 0, 1000, -1, 3, 7.5, "7.5", 3},
                    FloatCase{"00.5", 4, 0, 1000, -1, 3, 0.5, "0.5", 3},
                    FloatCase{"-0.5", 4, -1, 1, -1, 1, -0.5, "-0.5", 4},
                    FloatCase{"-", 1, -1, 1, -1, 3, 0.0, "-", 1},
                    FloatCase{".", 1, 0, 10, -1, 0, 0.0, "", 0},
                    // stripping the zero of '0 ' leaves no number: the space goes instead
                    FloatCase{"0 ", 2, 0, 10, -1, 1, 0.0, "0", 1},
                    FloatCase{"0.5", 3, 1, 10, -1, 2, 0.5, "0.5", 3},
                    // beyond the range of a double: an infinity, not zero
                    FloatCase{"1e400", 5, 0, 1e308, -1, 1, 1e40, "1e40", 4},
                    FloatCase{"1e-400", 6, -1, 1, -1, 1, 0.0, "1e-400", 6}));

// One row for the integer list checks. The name becomes part of the test's name, so it must be
// unique within its table and made of letters and digits. An item is held to min and max, while
// minNum and maxNum limit how many items there are.
struct IntListCase
{
    const char *name;
    bool hex;
    const char *text;
    int cursor;
    qint64 min;
    qint64 max;
    const char *delimiter;
    int minNum;
    int maxNum;
    int code;
    QList<qint64> values;
    const char *outText;
    int outCursor;
};

// Starts with the row's name, so that a failure can be found in the long tables by searching for
// it.
void PrintTo(const IntListCase &c, std::ostream *os)
{
    *os << c.name << ": '" << c.text << "' at " << c.cursor;
}

class IntListCheck : public testing::TestWithParam<IntListCase>
{
};

// Values and text are checked separately because they can differ: "AA -1" keeps its text, yet only
// 0xAA is returned as a value, with code 0.
TEST_P(IntListCheck, GivesCodeValuesTextAndCursor)
{
    const auto &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QString delimiter = QString::fromUtf8(c.delimiter);
    const auto r = c.hex ? F::checkAndGetEditHexs(text, c.cursor, c.min, c.max, delimiter, c.minNum,
                                                  c.maxNum)
                         : F::checkAndGetEditDecs(text, c.cursor, c.min, c.max, delimiter, c.minNum,
                                                  c.maxNum);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.values, c.values);
    EXPECT_EQ(r.text, QString::fromUtf8(c.outText));
    EXPECT_EQ(r.cursor, c.outCursor);
}

// Short names for the two settings that leave the number of values open, so that the rows below
// stay readable.
constexpr int kAny = F::DEFAULT_MAX_NUM;
constexpr int kNoMin = F::NO_MIN_NUM;

// An item that outgrows its limit is split: "AAB" up to 255 becomes "AA B" with the cursor moved
// from 3 to 4. In "511 22 33 44" with the cursor at 1 the typed 5 is cut off from the full value
// 11. With at most four values it is dropped and the code is 3; in the similar row without a count
// limit it becomes a value of its own. "1 2" with a minimum count of 3 gives code 2. A doubled
// delimiter shrinks to one, but a trailing one stays so that the next value can be typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntListCheck,
    testing::Values(
        IntListCase{"typeFirst", true, "A", 1, 0, 255, " ", kNoMin, 4, 1, {0xA}, "A", 1},
        IntListCase{"typeSecond", true, "AA", 2, 0, 255, " ", kNoMin, 4, 1, {0xAA}, "AA", 2},
        IntListCase{"overflowStartsNextValue", true, "AAB", 3, 0, 255, " ", kNoMin, 4, 1,
                    {0xAA, 0xB}, "AA B", 4},
        IntListCase{"fullList", true, "AA BB CC DD", 11, 0, 255, " ", kNoMin, 4, 1,
                    {0xAA, 0xBB, 0xCC, 0xDD}, "AA BB CC DD", 11},
        IntListCase{"fifthValueRefused", true, "AA BB CC DDE", 12, 0, 255, " ", kNoMin, 4, 3,
                    {0xAA, 0xBB, 0xCC, 0xDD}, "AA BB CC DD", 11},
        IntListCase{"trailingSpaceAfterFullList", true, "AA BB CC DD ", 12, 0, 255, " ", kNoMin,
                    4, 1, {0xAA, 0xBB, 0xCC, 0xDD}, "AA BB CC DD ", 12},
        IntListCase{"doubledDelimiterCursorAt3", true, "AA  BB", 3, 0, 255, " ", kNoMin, 4, 1,
                    {0xAA, 0xBB}, "AA BB", 3},
        IntListCase{"doubledDelimiterCursorAt4", true, "AA  BB", 4, 0, 255, " ", kNoMin, 4, 1,
                    {0xAA, 0xBB}, "AA BB", 3},
        IntListCase{"delimiterDeletedBetweenFullValues", true, "1122", 2, 0, 255, " ", kNoMin, 4,
                    1, {0x11, 0x22}, "11 22", 3},
        IntListCase{"digitAfterFullValue", true, "113 22", 3, 0, 255, " ", kNoMin, 4, 1,
                    {0x11, 0x3, 0x22}, "11 3 22", 5},
        IntListCase{"digitBeforeFullList", true, "511 22 33 44", 1, 0, 255, " ", kNoMin, 4, 3,
                    {0x11, 0x22, 0x33, 0x44}, "11 22 33 44", 0},
        IntListCase{"digitBeforeSecondOfFullList", true, "11 522 33 44", 4, 0, 255, " ", kNoMin, 4,
                    3, {0x11, 0x22, 0x33, 0x44}, "11 22 33 44", 3},
        IntListCase{"digitBeforeSecondWithoutCountLimit", true, "11 522 33 44", 4, 0, 255, " ",
                    kNoMin, kAny, 1, {0x11, 0x5, 0x22, 0x33, 0x44}, "11 5 22 33 44", 5},
        IntListCase{"loneSpace", true, " ", 1, 0, 255, " ", kNoMin, 4, 2, {}, "", 0},
        IntListCase{"emptyText", true, "", 0, 0, 255, " ", kNoMin, 4, 2, {}, "", 0},
        IntListCase{"leadingSpace", true, " 11", 1, 0, 255, " ", kNoMin, 4, 1, {0x11}, "11", 0},
        IntListCase{"letterVanishesSpaceStays", true, "12 z", 4, 0, 255, " ", kNoMin, 4, 1, {0x12},
                    "12 ", 3},
        IntListCase{"itemWithoutPieceLeavesDelimiter", true, "1 ZZ 2", 6, 0, 255, " ", kNoMin, 4,
                    1, {0x1, 0x2}, "1  2", 4},
        IntListCase{"negativeValueStaysInText", true, "AA -1", 5, 0, 255, " ", kNoMin, 4, 0,
                    {0xAA}, "AA -1", 5},
        IntListCase{"cursorInsideLastValue", true, "11 22 35", 7, 0, 255, " ", kNoMin, 4, 1,
                    {0x11, 0x22, 0x35}, "11 22 35", 7},
        IntListCase{"decimalSplitsAtItsLimit", false, "2556", 4, 0, 255, " ", kNoMin, kAny, 1,
                    {255, 6}, "255 6", 5},
        IntListCase{"tooFewValues", false, "1 2", 3, 0, 255, " ", 3, kAny, 2, {1, 2}, "1 2", 3},
        IntListCase{"enoughValues", false, "1 2 3", 5, 0, 255, " ", 3, kAny, 1, {1, 2, 3}, "1 2 3",
                    5},
        IntListCase{"surplusDropped", false, "1 2 3 4 5", 9, 0, 255, " ", kNoMin, 3, 3, {1, 2, 3},
                    "1 2 3", 5},
        IntListCase{"commaTrailingDelimiterStays", true, "A,", 2, 0, 255, ",", kNoMin, 4, 1, {0xA},
                    "A,", 2},
        // Pieces around the kept one keep their text order.
        IntListCase{"digitTypedInsideFullValue", true, "122", 2, 0, 255, " ", kNoMin, kAny, 1,
                    {0x12, 0x2}, "12 2", 2},
        // The dropped surplus value held the cursor: it is clipped to the text.
        IntListCase{"cursorInDroppedValue", true, "AA BB CC DD E5", 13, 0, 255, " ", kNoMin, 4,
                    3, {0xAA, 0xBB, 0xCC, 0xDD}, "AA BB CC DD", 11},
        // Pasted runs split into what they hold, without repeating characters.
        IntListCase{"pastedUnevenRun", true, "AABCC", 5, 0, 255, " ", kNoMin, kAny, 1,
                    {0xAA, 0xBC, 0xC}, "AA BC C", 7},
        IntListCase{"pastedRunWithZeros", false, "00300", 5, 0, 255, " ", kNoMin, kAny, 1,
                    {30, 0}, "30 0", 4},
        // A value below the minimum after the cursor stays a value of its own.
        IntListCase{"invalidRightPartKeepsItsDelimiter", false, "15 1", 2, 110, 2000, " ", kNoMin,
                    kAny, 0, {}, "15 1", 3},
        IntListCase{"multiCharacterDelimiter", true, "AA, BB,, CC", 11, 0, 255, ", ", kNoMin, kAny,
                    1, {0xAA, 0xBB, 0xCC}, "AA, BB, CC", 10},
        // A cursor strictly inside a delimiter is no cut: it goes to the end of
        // the left part, the delimiter's end when nothing follows it.
        IntListCase{"cursorInsideTrailingDelimiter", true, "AA, ", 3, 0, 255, ", ", kNoMin, kAny, 1,
                    {0xAA}, "AA, ", 4},
        IntListCase{"cursorInsideInnerDelimiter", true, "AA, BB", 3, 0, 255, ", ", kNoMin, kAny, 1,
                    {0xAA, 0xBB}, "AA, BB", 6}),
    [](const testing::TestParamInfo<IntListCase> &info) { return std::string(info.param.name); });

// Leading zeros and signs: each item uses exactly the characters its check
// kept, the hexadecimal check keeping its zeros and the decimal one dropping them.
INSTANTIATE_TEST_SUITE_P(
    LeadingZeros, IntListCheck,
    testing::Values(
        IntListCase{"hexThreeZeros", true, "000", 3, 0, 255, " ", kNoMin, 4, 1, {0, 0}, "00 0", 4},
        IntListCase{"hexFourZeros", true, "0000", 4, 0, 255, " ", kNoMin, 4, 1, {0, 0}, "00 00",
                    5},
        IntListCase{"hexZerosThenOne", true, "0001", 4, 0, 255, " ", kNoMin, 4, 1, {0, 1},
                    "00 01", 5},
        IntListCase{"hexZerosAfterValue", true, "12 000", 6, 0, 255, " ", kNoMin, 4, 1,
                    {0x12, 0, 0}, "12 00 0", 7},
        IntListCase{"hexEightZerosFillTheAddress", true, "00000000", 8, 0, 255, " ", kNoMin, 4, 1,
                    {0, 0, 0, 0}, "00 00 00 00", 11},
        IntListCase{"hexZeroTypedInsideZeros", true, "000 11", 1, 0, 255, " ", kNoMin, 4, 1,
                    {0, 0, 0x11}, "00 0 11", 1},
        IntListCase{"decimalZerosCollapse", false, "000", 3, 0, 255, " ", kNoMin, 4, 1, {0}, "0",
                    1},
        IntListCase{"decimalZerosBeforeDigit", false, "0001", 4, 0, 255, " ", kNoMin, 4, 1, {1},
                    "1", 1},
        IntListCase{"decimalZerosThenOverflow", false, "02556", 5, 0, 255, " ", kNoMin, 4, 1,
                    {255, 6}, "255 6", 5},
        IntListCase{"decimalSignedZeros", false, "-007", 4, -10, 10, " ", kNoMin, 4, 1, {-7},
                    "-007", 4},
        IntListCase{"decimalSignThenOverflow", false, "-0123", 5, -100, 100, " ", kNoMin, 4, 1,
                    {-12, 3}, "-012 3", 6},
        IntListCase{"decimalPlusSign", false, "+05 +5", 6, 0, 10, " ", kNoMin, 4, 1, {5, 5},
                    "+05 +5", 6}),
    [](const testing::TestParamInfo<IntListCase> &info) { return std::string(info.param.name); });

// One row for the float list check. Range, delimiter and counts are missing because the test body
// fixes them: 0 to 10, a single space and no count limits.
struct FloatListCase
{
    const char *text;
    int cursor;
    int pn;
    int code;
    QList<double> values;
    const char *outText;
    int outCursor;
};

class FloatListCheck : public testing::TestWithParam<FloatListCase>
{
};

// Goes through the values one by one, since comparing the lists directly would demand bit-equal
// doubles.
TEST_P(FloatListCheck, GivesCodeValuesTextAndCursor)
{
    const auto &c = GetParam();
    const auto r = F::checkAndGetEditFloats(QString::fromUtf8(c.text), c.cursor, 0.0, 10.0,
                                            QStringLiteral(" "), kNoMin, kAny, c.pn);
    EXPECT_EQ(r.code, c.code);
    // Must stop the test on a mismatch: the loop below indexes both lists with the same counter
    // and would run past the end of the shorter one.
    ASSERT_EQ(r.values.size(), c.values.size());
    for (int i = 0; i < r.values.size(); ++i)
        EXPECT_DOUBLE_EQ(r.values[i], c.values[i]);
    EXPECT_EQ(r.text, QString::fromUtf8(c.outText));
    EXPECT_EQ(r.cursor, c.outCursor);
}

// With one decimal "1.5 2.25" splits into 1.5, 2.2 and 5, and the added space moves the cursor
// from 8 to 9. "0.5 11" exceeds the maximum of 10, so 11 becomes two values of 1. In "00.55" one
// zero is dropped and the surplus 5 starts a new value, giving "0.5 5".
INSTANTIATE_TEST_SUITE_P(
    Cases, FloatListCheck,
    testing::Values(
        // the surplus decimal starts a new value
        FloatListCase{"1.5 2.25", 8, 1, 1, {1.5, 2.2, 5.0}, "1.5 2.2 5", 9},
        // a value cannot begin with its point
        FloatListCase{"1.5 .5", 6, 3, 1, {1.5}, "1.5 ", 4},
        FloatListCase{"0.5 11", 6, -1, 1, {0.5, 1.0, 1.0}, "0.5 1 1", 7},
        // leading zeros are dropped but still used by their value
        FloatListCase{"007.5", 5, 1, 1, {7.5}, "7.5", 3},
        FloatListCase{"00.55", 5, 1, 1, {0.5, 5.0}, "0.5 5", 5},
        FloatListCase{"01.55", 5, 1, 1, {1.5, 5.0}, "1.5 5", 5}));
