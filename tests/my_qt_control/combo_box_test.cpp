/*
 * Drives the combo box as an operator would, by typing, picking from the list and leaving the
 * field, and checks the text shown and what reaches the callbacks. One fixture holds an editable
 * box for decimal values, the other a list of numbers that reports indexes. Both set the mode
 * before filling the list and assert that filling reports nothing, so what a test finds recorded
 * comes from its own steps. The remaining tests build their own boxes for popup width, text
 * entries, refused settings and a call from a worker thread.
 */
#include "my_qcombo_box.h"
#include "widget_test_support.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The order matters: tests rely on 9600 being at index 6 and "Customize" at 19, the last of the 20
// entries.
const QStringList kBaudItems{
    QStringLiteral("110"),    QStringLiteral("300"),     QStringLiteral("600"),
    QStringLiteral("1200"),   QStringLiteral("2400"),    QStringLiteral("4800"),
    QStringLiteral("9600"),   QStringLiteral("14400"),   QStringLiteral("19200"),
    QStringLiteral("38400"),  QStringLiteral("56000"),   QStringLiteral("57600"),
    QStringLiteral("115200"), QStringLiteral("128000"),  QStringLiteral("230400"),
    QStringLiteral("256000"), QStringLiteral("460800"),  QStringLiteral("921600"),
    QStringLiteral("2000000"), QStringLiteral("Customize")};
constexpr int kCustomizeIndex = 19;

class BaudBoxTest : public testing::Test
{
protected:
    MyQComboBox box;
    std::vector<std::pair<qint64, int>> calls; // value, take mode

    void SetUp() override
    {
        MyQComboBox::ValueParams p{MyQComboBox::DEC_MODE, 110, 2000000,
                                   [this](const ComboValue &v, int take) {
                                       calls.emplace_back(std::get<qint64>(v), take);
                                   }};
        ASSERT_TRUE(box.setMode(true, p));
        box.resetView(kBaudItems);
        ASSERT_EQ(box.count(), kBaudItems.size());
        ASSERT_TRUE(calls.empty());
    }

    std::vector<qint64> values() const
    {
        std::vector<qint64> v;
        for (const auto &c : calls)
            v.push_back(c.first);
        return v;
    }
};

TEST_F(BaudBoxTest, PickingCustomizeEmptiesTheTextAndCallsNothing)
{
    box.setCurrentIndex(kCustomizeIndex);
    EXPECT_EQ(box.lineEdit()->text(), QString());
    EXPECT_TRUE(calls.empty());
}

TEST_F(BaudBoxTest, TypingReportsEveryValueAndLeavingReportsItTwice)
{
    // None of the prefixes 2, 25, 250 and so on is the text of an entry, so each keystroke is
    // reported.
    selectAllAndType(&box, QStringLiteral("250000"));
    EXPECT_EQ(values(), (std::vector<qint64>{2, 25, 250, 2500, 25000, 250000}));
    calls.clear();
    leaveField(&box);
    EXPECT_EQ(calls, (std::vector<std::pair<qint64, int>>{{250000, MyQComboBox::TAKE_FINISHED},
                                                          {250000, MyQComboBox::TAKE_FINISHED}}));
}

TEST_F(BaudBoxTest, ValueBelowTheMinimumFinishesAtTheMinimum)
{
    selectAllAndType(&box, QStringLiteral("1"));
    // While typing, 1 is reported as it stands although the minimum is 110; the limit is applied
    // only on leaving, since 1 may be the start of a larger number.
    EXPECT_EQ(values(), std::vector<qint64>{1});
    calls.clear();
    leaveField(&box);
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("110"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(qint64(110), int(MyQComboBox::TAKE_FINISHED)));
}

TEST_F(BaudBoxTest, TypingAnEntryTextThenEnterSelectsTheEntry)
{
    selectAllAndType(&box, QStringLiteral("9600"));
    // The full 9600 is missing here because it equals an entry's text. Enter then reports it, as
    // the fourth call, calls[3].
    EXPECT_EQ(values(), (std::vector<qint64>{9, 96, 960}));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.currentIndex(), 6);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[3].first, 9600);
}

TEST_F(BaudBoxTest, IndexWithoutItemsThenEditValueShowsBothAndCallsNothing)
{
    // An empty list leaves the present entries in place and only moves the selection; index 19
    // could not be current otherwise.
    box.resetView({}, kCustomizeIndex);
    box.setEditDecValue(1500000);
    EXPECT_EQ(box.currentIndex(), kCustomizeIndex);
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("1500000"));
    EXPECT_TRUE(calls.empty());
}

// The operator opens the list and picks an entry with the keyboard.
void pickFromList(MyQComboBox &box, int index)
{
    box.showPopup();
    // This only moves the highlight; Return makes it a pick. Going through the view also allows
    // picking the entry that is already selected, where setCurrentIndex on the box would see no
    // change.
    box.view()->setCurrentIndex(box.model()->index(index, box.modelColumn()));
    QTest::keyClick(box.view(), Qt::Key_Return);
}

struct CustomizeTypingCase
{
    const char *typed;
    std::vector<qint64> reported;
};

// The base fixture is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CustomizePickedAgain : public BaudBoxTest,
                             public testing::WithParamInterface<CustomizeTypingCase>
{
};

// The panel's default 1500000 is not in the list, so "Customize" is already
// selected when the operator picks it.
TEST_P(CustomizePickedAgain, EmptiesTheTextAndKeepsEveryTypedDigit)
{
    box.resetView({}, kCustomizeIndex);
    box.setEditDecValue(1500000);
    pickFromList(box, kCustomizeIndex);
    EXPECT_EQ(box.currentIndex(), kCustomizeIndex);
    EXPECT_EQ(box.lineEdit()->text(), QString());
    // Since the pick reported nothing, the values checked below come from typing alone.
    EXPECT_TRUE(calls.empty());
    QTest::keyClicks(&box, QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(box.lineEdit()->text(), QString::fromLatin1(GetParam().typed));
    EXPECT_EQ(values(), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomizePickedAgain,
                         testing::Values(CustomizeTypingCase{"9600", {9, 96, 960}},
                                         CustomizeTypingCase{"250000",
                                                             {2, 25, 250, 2500, 25000, 250000}},
                                         CustomizeTypingCase{"1", {1}}),
                         [](const auto &info) { return std::string("typed_") + info.param.typed; });

TEST_F(BaudBoxTest, ANumberTypedPastTheMaximumBecomesTheMaximum)
{
    box.resetView({}, kCustomizeIndex);
    box.setEditDecValue(1500000);
    pickFromList(box, kCustomizeIndex);
    QTest::keyClicks(&box, QStringLiteral("3000000"));
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("2000000"));
    // The seventh digit makes 3000000, above the maximum, so the text is replaced and 2000000
    // reported, even though that is an entry too.
    EXPECT_EQ(values(), (std::vector<qint64>{3, 30, 3000, 30000, 300000, 2000000})); // "300" is an entry
}

TEST_F(BaudBoxTest, PickingTheSelectedValueEntryAgainTakesItsValue)
{
    box.setCurrentIndex(6);
    selectAllAndType(&box, QStringLiteral("250000"));
    // Drops the reports of the first pick and of the typing, so that just the second pick is
    // counted.
    calls.clear();
    pickFromList(box, 6);
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("9600"));
    EXPECT_EQ(values(), std::vector<qint64>{9600});
}

// The mode passed in decides how the text is read, not the box's own decimal mode: "1A" is no
// decimal number, is 26 in hex, and stays as it is in text form.
TEST_F(BaudBoxTest, CurrentValueReadsTheTextInTheAskedForm)
{
    box.setEditStrValue(QStringLiteral("1A"));
    EXPECT_FALSE(box.getCurrentValue(MyQComboBox::DEC_MODE).has_value());
    EXPECT_EQ(box.getCurrentValue(MyQComboBox::HEX_MODE), ComboValue(qint64(0x1A)));
    EXPECT_EQ(box.getCurrentValue(MyQComboBox::TEXT_MODE), ComboValue(QStringLiteral("1A")));
}

class PowerBoxTest : public testing::Test
{
protected:
    MyQComboBox box;
    std::vector<int> indexes;

    void SetUp() override
    {
        // Entries run from -10 to 7, so a value's index is the value plus 10.
        QStringList items;
        for (int p = -10; p <= 7; ++p)
            items << QString::number(p);
        ASSERT_TRUE(box.setMode(false, {nullptr, [this](int i) { indexes.push_back(i); }, true}));
        box.resetView(items);
        ASSERT_TRUE(indexes.empty());
    }
};

TEST_F(PowerBoxTest, TextNoEntryContainsIsCutBack)
{
    // "7" occurs in an entry but "79" in none, so the 9 is dropped. No entry contains "x", which
    // leaves nothing.
    selectAllAndType(&box, QStringLiteral("79"));
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("7"));
    selectAllAndType(&box, QStringLiteral("x"));
    EXPECT_EQ(box.lineEdit()->text(), QString());
}

TEST_F(PowerBoxTest, EnterSelectsTheBestMatchAndReportsItsIndex)
{
    selectAllAndType(&box, QStringLiteral("-1"));
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("-1"));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.currentText(), QStringLiteral("-1"));
    // "-1" is also part of "-10" at index 0, so taking the first entry that contains the text
    // would report 0. The exact match is at -1 + 10 = 9.
    EXPECT_EQ(indexes, std::vector<int>{9});
}

TEST_F(PowerBoxTest, LetterAfterAValueIsRemovedAgain)
{
    selectAllAndType(&box, QStringLiteral("5"));
    // End puts the cursor behind the 5, so the x is appended to it.
    QTest::keyClick(&box, Qt::Key_End);
    QTest::keyClicks(&box, QStringLiteral("x"));
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("5"));
}

TEST(ComboBoxList, OpeningTheListCallsTheOwnerFirstAndWidensToTheEntries)
{
    // With at most 10 visible entries, 12 need a scroll bar and its extra room, while 8 do not.
    for (const int entries : {12, 8}) {
        MyQComboBox box;
        const QString widest = QStringLiteral("a fairly wide entry");
        ASSERT_TRUE(box.setMode(false, {[&box, &widest, entries] {
                                             QStringList items{widest};
                                             for (int i = 1; i < entries; ++i)
                                                 items << QString::number(i);
                                             box.resetView(items);
                                         },
                                         nullptr}));
        // Narrower than the widest entry, so the expected width can only come from opening the
        // list.
        box.resize(20, box.height());
        box.setMaxVisibleItems(10);
        box.show();
        box.showPopup();
        EXPECT_EQ(box.count(), entries);
        const int expected = box.font_metrics.horizontalAdvance(widest) + MyQComboBox::ENTRY_MARGIN
                             + (entries > 10 ? MyQComboBox::SCROLL_BAR_ROOM : 0);
        EXPECT_EQ(box.width(), expected) << entries << " entries";
        box.hidePopup();
    }
}

TEST(ComboBoxText, EnterRenamesTheSelectedEntryAndReportsTheText)
{
    MyQComboBox box;
    std::vector<std::pair<QString, int>> calls;
    ASSERT_TRUE(box.setMode(true, {MyQComboBox::TEXT_MODE, 1, 8, [&](const ComboValue &v, int take) {
                                       calls.emplace_back(std::get<QString>(v), take);
                                   }}));
    box.resetView({QStringLiteral("first"), QStringLiteral("second")}, 1);
    selectAllAndType(&box, QStringLiteral("renamed!x"));
    EXPECT_EQ(box.lineEdit()->text(), QStringLiteral("renamed!")); // at most 8 characters
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.itemText(1), QStringLiteral("renamed!"));
    ASSERT_FALSE(calls.empty());
    // Looks at the last call only, as typing may have reported earlier texts.
    EXPECT_EQ(calls.back(), std::make_pair(QStringLiteral("renamed!"), int(MyQComboBox::TAKE_ENTER)));
}

// A list box needs at least one callback, while an editable box may have none, as the last line
// shows. Hex refuses a negative minimum and decimal a fractional one; 0.5 is fine for floats.
TEST(ComboBoxList, ListModeWithoutAnyCallbackIsRefused)
{
    MyQComboBox box;
    EXPECT_FALSE(box.setMode(false, {nullptr, nullptr}));
    EXPECT_FALSE(box.setMode(true, {MyQComboBox::HEX_MODE, -1, 10, nullptr}));
    EXPECT_FALSE(box.setMode(true, {MyQComboBox::DEC_MODE, 5.5, 10, nullptr}));
    EXPECT_TRUE(box.setMode(true, {MyQComboBox::FLOAT_MODE, 0.5, 10, nullptr}));
}

TEST(ComboBoxList, ResetViewFromAWorkerChangesEntriesOnTheGuiThreadSilently)
{
    MyQComboBox box;
    std::vector<int> indexes;
    ASSERT_TRUE(box.setMode(false, {nullptr, [&](int i) { indexes.push_back(i); }}));
    std::thread worker([&box] { box.resetView({QStringLiteral("a"), QStringLiteral("b")}, 1); });
    // The join blocks the GUI thread, so resetView must not wait for that thread. The entries may
    // change only afterwards, hence the wait for the count.
    worker.join();
    EXPECT_TRUE(waitFor([&box] { return box.count() == 2; }));
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_TRUE(indexes.empty());
    // Shows that the callback does work, so the empty list above means silence and not a missing
    // connection.
    box.setCurrentIndex(0);
    EXPECT_EQ(indexes, std::vector<int>{0});
}

} // namespace
