/*
 * Checks how stored settings turn into the fields the panel works with. One helper puts a single
 * value into a fresh store and reads it back through OtaPanelSettings::fromStore, so no case sees
 * what another one stored. The hand-edited values sit in a table whose rows carry their own
 * expectation, and one parameterised test runs them all. The untouched store and the address
 * fitting have tests of their own.
 */
#include "ota_24g_dlg.h"
#include "ota_panel_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using Json = FaceConfigControl::Value;

// The value goes in as raw Json, so a row can store a type the field does not have, such as text
// under the baud rate.
OtaPanelSettings readWith(const std::string &key, const Json &value)
{
    FaceConfigControl store;
    store.setConfig({{key, value}});
    return OtaPanelSettings::fromStore(store);
}

TEST(OtaPanelSettingsTest, DefaultsOfTheStoreBecomeTheFourteenFields)
{
    // Nobody has written to this store, so its own defaults come through the reader. A default
    // changed there has to be changed here too.
    const OtaPanelSettings s = OtaPanelSettings::fromStore(FaceConfigControl());
    EXPECT_EQ(s.dev_name, QString());
    EXPECT_EQ(s.dev_baud, 1500000);
    EXPECT_EQ(s.pg_file_path, QString());
    EXPECT_EQ(s.pg_sector, 4096);
    EXPECT_EQ(s.rf_power, 0);
    EXPECT_EQ(s.rf_freq, 2510);
    EXPECT_EQ(s.rf_addr, (std::vector<std::uint8_t>{0x71, 0x76, 0x41, 0x29}));
    EXPECT_EQ(s.scan_mode, 0);
    EXPECT_EQ(s.tran_size, 250);
    EXPECT_EQ(s.pack_wait, 32);
    EXPECT_EQ(s.once_wait_ms, 50);
    EXPECT_DOUBLE_EQ(s.scan_timeout, 1.0);
    EXPECT_TRUE(s.log_to_file);
    EXPECT_EQ(s.log_file_dir, QStringLiteral("log"));
}

// A hand-edited value: taken when its type and range fit the input; a power
// or sector size off its list becomes the list's first entry (shown and sent
// alike); anything else gives the key's default.
struct StoredCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::string key;
    Json value;
    // Gets the whole settings object and answers yes or no, so that rows about text, numbers,
    // flags and byte lists fit one table.
    std::function<bool(const OtaPanelSettings &)> expect;
};

class OtaPanelSettingsStoredTest : public testing::TestWithParam<StoredCase>
{
};

TEST_P(OtaPanelSettingsStoredTest, TakesAFittingValueAndFallsBackOtherwise)
{
    const StoredCase &c = GetParam();
    // A failed predicate shows only "false", so the row's name is printed with it.
    EXPECT_TRUE(c.expect(readWith(c.key, c.value))) << c.name;
}

// Only the power rows tell the two fallbacks apart: 20 is a whole number off the list and gives
// the first entry, -10, while 2.5 is not whole and gives the default, 0. For the sector size both
// are 4096. Zero is judged key by key: a time-out of 0.0 is kept, a transfer size of 0 becomes
// 250. Flags and numbers do not stand for each other, so true is no baud rate and 0 does not
// switch the log off. One address entry above 255 drops the whole address, not just that entry.
const StoredCase kStoredCases[] = {
    {"baud_in_range", "ota_dev_baud", 115200, [](auto &s) { return s.dev_baud == 115200; }},
    {"baud_whole_decimal", "ota_dev_baud", 9600.0, [](auto &s) { return s.dev_baud == 9600; }},
    {"baud_text", "ota_dev_baud", "115200", [](auto &s) { return s.dev_baud == 1500000; }},
    {"baud_fraction", "ota_dev_baud", 9600.5, [](auto &s) { return s.dev_baud == 1500000; }},
    {"baud_too_high", "ota_dev_baud", 3000000, [](auto &s) { return s.dev_baud == 1500000; }},
    {"baud_flag", "ota_dev_baud", true, [](auto &s) { return s.dev_baud == 1500000; }},
    {"baud_null", "ota_dev_baud", nullptr, [](auto &s) { return s.dev_baud == 1500000; }},
    {"name_text", "ota_dev_name", "COM3 #USB", [](auto &s) { return s.dev_name == QStringLiteral("COM3 #USB"); }},
    {"name_number", "ota_dev_name", 3, [](auto &s) { return s.dev_name.isEmpty(); }},
    {"path_chinese", "ota_pg_file", "固件/a.bin", [](auto &s) { return s.pg_file_path == QStringLiteral("固件/a.bin"); }},
    {"path_list", "ota_pg_file", Json::array({1}), [](auto &s) { return s.pg_file_path.isEmpty(); }},
    {"sector_off_list_takes_the_first_entry", "ota_pg_sector", 3000, [](auto &s) { return s.pg_sector == 4096; }},
    {"sector_zero", "ota_pg_sector", 0, [](auto &s) { return s.pg_sector == 4096; }},
    {"power_off_list_takes_the_first_entry", "ota_rf_pow", 20, [](auto &s) { return s.rf_power == -10; }},
    {"power_far_off_list_takes_the_first_entry", "ota_rf_pow", 1000, [](auto &s) { return s.rf_power == -10; }},
    {"power_fraction", "ota_rf_pow", 2.5, [](auto &s) { return s.rf_power == 0; }},
    {"freq_in_range", "ota_rf_freq", 2402, [](auto &s) { return s.rf_freq == 2402; }},
    {"freq_out_of_range", "ota_rf_freq", 2600, [](auto &s) { return s.rf_freq == 2510; }},
    {"addr_short_filled", "ota_rf_addr", Json::array({0x12, 0x34}),
     [](auto &s) { return s.rf_addr == std::vector<std::uint8_t>{0x12, 0x34, 0xFF, 0xFF}; }},
    {"addr_long_cut", "ota_rf_addr", Json::array({1, 2, 3, 4, 5}),
     [](auto &s) { return s.rf_addr == std::vector<std::uint8_t>{1, 2, 3, 4}; }},
    {"addr_not_bytes", "ota_rf_addr", Json::array({1, 256}),
     [](auto &s) { return s.rf_addr == std::vector<std::uint8_t>{0x71, 0x76, 0x41, 0x29}; }},
    {"addr_text", "ota_rf_addr", "71 76 41 29",
     [](auto &s) { return s.rf_addr == std::vector<std::uint8_t>{0x71, 0x76, 0x41, 0x29}; }},
    {"scan_mode_multi", "ota_scan_mode", 1, [](auto &s) { return s.scan_mode == 1; }},
    {"scan_mode_unknown", "ota_scan_mode", 2, [](auto &s) { return s.scan_mode == 0; }},
    {"tran_size_zero", "ota_tran_size", 0, [](auto &s) { return s.tran_size == 250; }},
    {"tran_size_max", "ota_tran_size", 255, [](auto &s) { return s.tran_size == 255; }},
    {"pack_wait_in_range", "ota_pack_wait", 8, [](auto &s) { return s.pack_wait == 8; }},
    {"pause_too_long", "ota_sector_wait", 10001, [](auto &s) { return s.once_wait_ms == 50; }},
    {"timeout_whole", "ota_scan_timeout", 3, [](auto &s) { return s.scan_timeout == 3.0; }},
    {"timeout_zero", "ota_scan_timeout", 0.0, [](auto &s) { return s.scan_timeout == 0.0; }},
    {"timeout_negative", "ota_scan_timeout", -1.5, [](auto &s) { return s.scan_timeout == 1.0; }},
    {"log_flag", "ota_log_to_file", false, [](auto &s) { return !s.log_to_file; }},
    {"log_flag_as_number", "ota_log_to_file", 0, [](auto &s) { return s.log_to_file; }},
    {"log_dir_object", "ota_log_dir", Json::object(), [](auto &s) { return s.log_file_dir == QStringLiteral("log"); }},
};

// The row names become test names, so a single row can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(HandEdited, OtaPanelSettingsStoredTest, testing::ValuesIn(kStoredCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OtaPanelSettingsTest, AddressIsFilledWithFfOrCutToTheGivenCount)
{
    // The given bytes keep their place at the front and 0xFF fills the tail.
    EXPECT_EQ(OtaPanelSettings::fitAddr({0x12, 0x34}, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0xFF, 0xFF}));
    // An empty address is not refused; it is filled up completely.
    EXPECT_EQ(OtaPanelSettings::fitAddr({}, 4), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Surplus bytes are dropped from the end: 5 and 6 go, 1 to 4 stay.
    EXPECT_EQ(OtaPanelSettings::fitAddr({1, 2, 3, 4, 5, 6}, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

} // namespace
