/*
 * Checks the reading and writing of a station setup as JSON. Parsing gives either a StationSetup
 * or a message, and the tests ask which one they hold before taking it out. A table of broken
 * texts, most of them built by withSlots around a single fault, checks that the message points to
 * the offending key. The remaining tests cover defaults, a round trip through a real file, and
 * files that can't be written or read.
 */
#include "station_file.h"

#include "settings_schema.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds a text that is valid apart from what the caller puts in. The keys are a bare JSON
// fragment without braces or leading comma: "station_scan_mode": 2 gives {"station_format": 1,
// "station_slots": [{"port": "/dev/ttyUSB0"}], "station_scan_mode": 2}. With no keys given, the
// comma is left out too, as the text would otherwise not parse.
QByteArray withSlots(const QByteArray &station_keys, const QByteArray &slot_list = R"([{"port": "/dev/ttyUSB0"}])")
{
    QByteArray text = R"({"station_format": 1, "station_slots": )" + slot_list;
    if (!station_keys.isEmpty())
        text += ", " + station_keys;
    return text + "}";
}

struct BadCase
{
    const char *name;
    QByteArray text;
    // Only a part of the message is compared, so its wording may change as long as this text stays
    // in it.
    const char *named; // the message names this
};

class StationFileBad : public testing::TestWithParam<BadCase>
{
};

// The variant is checked with a fatal assertion first, because std::get throws when the other
// alternative is held.
TEST_P(StationFileBad, IsRefusedWithAMessageNamingTheKey)
{
    const auto read = StationFile::fromText(GetParam().text);
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_TRUE(std::get<QString>(read).contains(QLatin1String(GetParam().named))) << std::get<QString>(read).toStdString();
}

// Values aren't converted: a number as text, a fraction for a whole number, or 1 for a boolean is
// refused. Messages give the place inside the slot list, counted from 0: when the second slot has
// freq 2600, the message names station_slots[1].freq although the first slot is fine. An unknown
// key is refused at the station level, in a slot and among its overrides, so a misspelling can't
// pass silently.
INSTANTIATE_TEST_SUITE_P(
    Files, StationFileBad,
    testing::Values(
        BadCase{"NotJson", "{\"station_format\": 1,", "not JSON"},
        BadCase{"NotAnObject", "[1, 2]", "not a JSON object"},
        BadCase{"NoFormat", R"({"station_slots": []})", "station_format"},
        BadCase{"UnknownFormat", R"({"station_format": 2})", "station_format 2 is not known"},
        BadCase{"FormatAsText", R"({"station_format": "1"})", "station_format"},
        BadCase{"UnknownStationKey", withSlots(R"("station_colour": 3)"), "station_colour"},
        BadCase{"SectorOffItsList", withSlots(R"("station_sector": 1000)"), "station_sector"},
        BadCase{"PacketTooLarge", withSlots(R"("station_tran_size": 256)"), "station_tran_size"},
        BadCase{"PacketAsText", withSlots(R"("station_tran_size": "250")"), "station_tran_size"},
        BadCase{"PacketWithFraction", withSlots(R"("station_tran_size": 12.5)"), "station_tran_size"},
        BadCase{"NegativePause", withSlots(R"("station_sector_wait": -1)"), "station_sector_wait"},
        BadCase{"ScanModeTwo", withSlots(R"("station_scan_mode": 2)"), "station_scan_mode"},
        BadCase{"ContinuousAsNumber", withSlots(R"("station_continuous": 1)"), "station_continuous"},
        BadCase{"DeviceOutOfByte", withSlots(R"("station_device": 256)"), "station_device"},
        BadCase{"ImageAsNumber", withSlots(R"("station_image": 5)"), "station_image"},
        BadCase{"SlotsAsObject", R"({"station_format": 1, "station_slots": {}})", "station_slots"},
        BadCase{"SlotNotAnObject", withSlots({}, R"(["/dev/ttyUSB0"])"), "station_slots[0]"},
        BadCase{"SlotWithoutPort", withSlots({}, R"([{"freq": 2402}])"), "station_slots[0] names no port"},
        BadCase{"SlotFrequencyOutOfRange", withSlots({}, R"([{"port": "a"}, {"port": "b", "freq": 2600}])"),
                "station_slots[1].freq"},
        BadCase{"SlotPowerOffList", withSlots({}, R"([{"port": "a", "power": 8}])"), "station_slots[0].power"},
        BadCase{"SlotAddressTooShort", withSlots({}, R"([{"port": "a", "addr": [1, 2, 3]}])"), "station_slots[0].addr"},
        BadCase{"SlotAddressByteTooLarge", withSlots({}, R"([{"port": "a", "addr": [1, 2, 3, 300]}])"),
                "station_slots[0].addr"},
        BadCase{"SlotUnknownSetting", withSlots({}, R"([{"port": "a", "speed": 1}])"), "station_slots[0].speed"},
        BadCase{"OverrideOutOfRange", withSlots({}, R"([{"port": "a", "overrides": {"pack_wait": 0}}])"),
                "station_slots[0].overrides.pack_wait"},
        BadCase{"OverrideUnknown", withSlots({}, R"([{"port": "a", "overrides": {"image": "x"}}])"),
                "station_slots[0].overrides.image"}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// Keys without the station_ prefix, such as language, are passed over, whereas the table above
// refuses an unknown station_colour. A file can therefore hold other settings as well. A missing
// slot list is also accepted and gives no slots.
TEST(StationFile, KeysLeftOutTakeTheSettingsDefaultsAndOtherKeysAreIgnored)
{
    const auto read = StationFile::fromText(R"({"station_format": 1, "language": 1, "ota_rf_freq": 2402})");
    // The message is taken out only if the assertion fails, which is when the variant holds a
    // QString; otherwise std::get would throw.
    ASSERT_TRUE(std::holds_alternative<StationSetup>(read)) << std::get<QString>(read).toStdString();
    const StationSetup &s = std::get<StationSetup>(read);
    EXPECT_EQ(s.station.transfer.sector, 4096);
    EXPECT_EQ(s.station.transfer.tran_size, 250);
    EXPECT_EQ(s.station.transfer.pack_wait, 32);
    EXPECT_EQ(s.station.transfer.once_wait_ms, 50);
    EXPECT_DOUBLE_EQ(s.station.transfer.scan_timeout, 1.0);
    EXPECT_FALSE(s.station.continuous);
    EXPECT_TRUE(s.station.refuse_several);
    EXPECT_FALSE(s.station.device.has_value());
    EXPECT_TRUE(s.slot_configs.empty());
}

TEST(StationFile, WrittenSetupReadsBackTheSame)
{
    StationSetup s;
    s.station.image_path = QStringLiteral("fw/app.bin");
    // In order: sector, tran_size, pack_wait, once_wait_ms, scan_mode, scan_timeout. Values such
    // as 1024 against the default 4096 and 128 against 250 differ on purpose, because a field lost
    // in writing would otherwise come back as its default and go unnoticed.
    s.station.transfer = {1024, 128, 16, 5, 1, 0.25};
    s.station.continuous = true;
    s.station.units = 12;
    s.station.device = 7;
    s.station.refuse_several = false;
    s.slot_configs.emplace_back();
    s.slot_configs.back().port = QStringLiteral("/dev/ttyUSB0");
    s.slot_configs.back().power_dbm = -5;
    s.slot_configs.back().freq_mhz = 2402;
    s.slot_configs.back().addr = std::vector<std::uint8_t>{1, 2, 3, 4};
    // The second slot sets what the first leaves out, and the reverse, so both the presence and
    // the absence of optional fields make the trip.
    s.slot_configs.emplace_back();
    s.slot_configs.back().port = QStringLiteral("/dev/serial/by-id/usb-x");
    s.slot_configs.back().serial_number = QStringLiteral("VST-1");
    s.slot_configs.back().transfer.tran_size = 64;
    s.slot_configs.back().transfer.scan_timeout = 0.5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.json"));
    // An empty string means success; anything else is the error message.
    ASSERT_EQ(StationFile::write(path, s), QString());
    const auto read = StationFile::read(path);
    ASSERT_TRUE(std::holds_alternative<StationSetup>(read)) << std::get<QString>(read).toStdString();
    const StationSetup &r = std::get<StationSetup>(read);
    EXPECT_EQ(r.station.image_path, s.station.image_path);
    EXPECT_EQ(r.station.transfer.sector, 1024);
    EXPECT_EQ(r.station.transfer.tran_size, 128);
    EXPECT_EQ(r.station.transfer.pack_wait, 16);
    EXPECT_EQ(r.station.transfer.once_wait_ms, 5);
    EXPECT_EQ(r.station.transfer.scan_mode, 1);
    EXPECT_DOUBLE_EQ(r.station.transfer.scan_timeout, 0.25);
    EXPECT_TRUE(r.station.continuous);
    EXPECT_EQ(r.station.units, 12);
    EXPECT_EQ(r.station.device, 7);
    EXPECT_FALSE(r.station.refuse_several);
    ASSERT_EQ(r.slot_configs.size(), 2u);
    EXPECT_EQ(r.slot_configs[0].port, QStringLiteral("/dev/ttyUSB0"));
    // Comparing an optional with a value is false when it is empty, so this also checks that the
    // field is there.
    EXPECT_EQ(r.slot_configs[0].power_dbm, -5);
    EXPECT_EQ(r.slot_configs[0].freq_mhz, 2402);
    EXPECT_EQ(r.slot_configs[0].addr, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The station's own 128 must not appear here: a slot without an override has to stay without
    // one, or later changes to the station value would no longer reach it.
    EXPECT_FALSE(r.slot_configs[0].transfer.tran_size.has_value());
    EXPECT_EQ(r.slot_configs[1].serial_number, QStringLiteral("VST-1"));
    EXPECT_FALSE(r.slot_configs[1].freq_mhz.has_value());
    EXPECT_EQ(r.slot_configs[1].transfer.tran_size, 64);
    EXPECT_EQ(r.slot_configs[1].transfer.scan_timeout, 0.5);
    // Every key written is one the settings store keeps.
    const QJsonObject written = StationFile::toObject(s);
    for (auto it = written.begin(); it != written.end(); ++it)
        EXPECT_NE(SettingsSchema::find(it.key().toStdString()), nullptr) << it.key().toStdString();
}

// The folder "gone" doesn't exist and isn't created by the write. Writing the same setup to an
// existing folder then succeeds, which shows that the path caused the failure and not the setup.
TEST(StationFile, AWriteThatCannotBeMadeIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    StationSetup s;
    s.slot_configs.emplace_back();
    s.slot_configs.back().port = QStringLiteral("a");
    const QString missing_dir = dir.filePath(QStringLiteral("gone/bench.json"));
    EXPECT_NE(StationFile::write(missing_dir, s), QString());
    EXPECT_FALSE(QFile::exists(missing_dir));

    const QString path = dir.filePath(QStringLiteral("bench.json"));
    ASSERT_EQ(StationFile::write(path, s), QString());
    EXPECT_TRUE(std::holds_alternative<StationSetup>(StationFile::read(path)));
}

// A missing path and a folder get different messages, so the user can tell a mistyped name from a
// wrong choice.
TEST(StationFile, ReadRefusesWhatIsNotARegularFile)
{
    QTemporaryDir dir;
    const auto gone = StationFile::read(dir.filePath(QStringLiteral("none.json")));
    ASSERT_TRUE(std::holds_alternative<QString>(gone));
    EXPECT_TRUE(std::get<QString>(gone).contains(QLatin1String("does not exist")));
    const auto folder = StationFile::read(dir.path());
    ASSERT_TRUE(std::holds_alternative<QString>(folder));
    EXPECT_TRUE(std::get<QString>(folder).contains(QLatin1String("not a regular file")));
}

} // namespace
