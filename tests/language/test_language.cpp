/*
 * Checks the built-in text table and the LanguageControl that serves it. A table maps each key to
 * a list of texts, one per language name, and the current mode is the index into that list.
 * Loading replaces the main table, while load_append adds a second one that is consulted after it.
 * Refused input has to leave the earlier table and mode as they were, so tests of refusal first
 * set up a known state.
 */
#include "language_control.h"
#include "language_string_dict.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;

TEST(LanguageStringDict, HoldsEveryTextInBothLanguages)
{
    const auto table = language_string_dict();
    EXPECT_EQ(table.size(), 202u); // with the station panel's 33 and the records settings' 16
    for (const auto &item : table.items()) {
        // An ASSERT, because the two lines below index the list and would read past the end of a
        // shorter one.
        ASSERT_EQ(item.value().size(), 2u) << item.key();
        EXPECT_FALSE(item.value()[0].get<std::string>().empty()) << item.key();
        EXPECT_FALSE(item.value()[1].get<std::string>().empty()) << item.key();
    }
    // The table is const, so operator[] cannot insert a missing key; looking up a key that is
    // absent would be undefined behaviour.
    EXPECT_EQ(table["ready"][0], "就绪！");
    EXPECT_EQ(table["cfg_save_fail"][1], "The settings could not be saved; the settings saved before are kept.");
    EXPECT_EQ(table["sr_openf"][1],
              "Failed to open the serial port, the serial port is occupied or cannot be opened, "
              "please reset the serial port number and try again!");
    EXPECT_EQ(table["rec_settings"][0], "记录设置…");
    EXPECT_EQ(table["rec_settings"][1], "Records settings…");
}

TEST(LanguageControl, AnswersEveryKeyWithEmptyTextBeforeLoad)
{
    // Without a table, lookups give an empty string, yet the mode and the default language names
    // are already usable.
    const LanguageControl control;
    EXPECT_EQ(control.getStr(QStringLiteral("file")), QString());
    EXPECT_EQ(control.getMode(), 0);
    EXPECT_EQ(control.getModeNames(), (QStringList{QStringLiteral("简体中文"), QStringLiteral("English")}));
}

TEST(LanguageControl, BuiltInTableLoadsAndSwitchesLanguage)
{
    LanguageControl control;
    ASSERT_TRUE(control.load(language_string_dict()));
    EXPECT_EQ(control.getStr(QStringLiteral("file")), QStringLiteral("文件"));
    EXPECT_TRUE(control.setMode(1));
    EXPECT_EQ(control.getStr(QStringLiteral("file")), QStringLiteral("File"));
    EXPECT_EQ(control.getStr(QStringLiteral("no_such_key")), QString());
}

TEST(LanguageControl, SetModeRefusesWhatIsNotALanguageIndex)
{
    LanguageControl control;
    // Starts from mode 1, so that a refused value which fell back to the default 0 would be
    // noticed.
    ASSERT_TRUE(control.setMode(1));
    // 1.0 and true would convert to 1, the mode already set, so only the return value can show
    // that they are refused: the index has to be a JSON integer.
    for (const json &bad : {json(2), json(-1), json("1"), json(nullptr), json(1.0), json(true)}) {
        EXPECT_FALSE(control.setMode(bad)) << bad.dump();
        EXPECT_EQ(control.getMode(), 1) << bad.dump();
    }
}

struct RefusedTable
{
    const char *name;
    json table;
};

class LanguageControlRefuses : public testing::TestWithParam<RefusedTable>
{
};

// The same bad table goes to load and to load_append, and both must refuse it. The good table
// loaded first must still answer after the failed load.
TEST_P(LanguageControlRefuses, LoadKeepsThePreviousTable)
{
    LanguageControl control;
    ASSERT_TRUE(control.load(json{{"file", {"文件", "File"}}}));
    EXPECT_FALSE(control.load(GetParam().table));
    EXPECT_EQ(control.getStr(QStringLiteral("file")), QStringLiteral("文件"));
    EXPECT_FALSE(control.load_append(GetParam().table));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageControlRefuses,
    testing::Values(RefusedTable{"empty", json::object()},
                    RefusedTable{"three_texts", json{{"k", {"a", "b", "c"}}}},
                    RefusedTable{"english_not_text", json{{"k", json::array({"a", 5})}}},
                    RefusedTable{"value_not_list", json{{"k", "text"}}},
                    RefusedTable{"list_not_map", json::array({"a", "b"})}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LanguageControl, LoadRefusesNamesThatAreNotTexts)
{
    LanguageControl control;
    // One text for one name, so the counts agree and only the type of the name is wrong. In the
    // next line the counts agree at zero, and an empty list of names is refused as well.
    EXPECT_FALSE(control.load(json{{"k", {"a"}}}, json::array({1})));
    EXPECT_FALSE(control.load(json{{"k", json::array()}}, json::array()));
}

TEST(LanguageControl, LoadWithModeOutsideTheNamesKeepsTheMode)
{
    LanguageControl control;
    // Index 5 is beyond the two names: the table is still loaded and true returned, but the mode
    // stays 0.
    EXPECT_TRUE(control.load(language_string_dict(), LanguageControl::defaultNames(), 5));
    EXPECT_EQ(control.getMode(), 0);
    EXPECT_TRUE(control.load(language_string_dict(), LanguageControl::defaultNames(), 1));
    EXPECT_EQ(control.getMode(), 1);
}

TEST(LanguageControl, MainTableWinsOverAppendedAndLoadDropsAppended)
{
    LanguageControl control;
    ASSERT_TRUE(control.load(json{{"file", {"文件", "File"}}}));
    // "file" is in both tables and keeps the main text; "extra" is found only in the appended one.
    ASSERT_TRUE(control.load_append(json{{"file", {"x", "y"}}, {"extra", {"额外", "Extra"}}}));
    EXPECT_EQ(control.getStr(QStringLiteral("file")), QStringLiteral("文件"));
    EXPECT_EQ(control.getStr(QStringLiteral("extra")), QStringLiteral("额外"));

    // Loading the same main table again removes the appended entries, so they have to be appended
    // anew after each load.
    ASSERT_TRUE(control.load(json{{"file", {"文件", "File"}}}));
    EXPECT_EQ(control.getStr(QStringLiteral("extra")), QString());
}

} // namespace
