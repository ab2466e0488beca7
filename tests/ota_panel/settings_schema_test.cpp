// One table of settings drives the panel's reader and the command line's
// checks alike: for every whole-number and number key of the schema, its
// default, an accepted value, a refused value and (for listed keys) a value
// off the list give the same values in both front ends.
#include "cli_run_values.h"
#include "ota_panel_settings.h"
#include "settings_schema.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

using Json = SettingsSchema::Value;

// The two readers of one key. Both return double, so that whole-number and fractional fields share
// one comparison.
struct FrontEndValue
{
    std::function<double(const OtaPanelSettings &)> panel;
    std::function<double(const CliRunValues &)> cli;
};

// Says which field each front end keeps a key in. A numeric ota_ key added to the schema needs a
// row here as well: numericOtaKeys picks it up by itself, and the lookup with at() throws when the
// row is missing.
const std::map<std::string, FrontEndValue> &frontEndValues()
{
    static const std::map<std::string, FrontEndValue> values{
        {"ota_dev_baud", {[](auto &s) { return s.dev_baud; }, [](auto &v) { return v.baud; }}},
        {"ota_pg_sector", {[](auto &s) { return s.pg_sector; }, [](auto &v) { return v.sector; }}},
        {"ota_rf_pow", {[](auto &s) { return s.rf_power; }, [](auto &v) { return v.rf_power; }}},
        {"ota_rf_freq", {[](auto &s) { return s.rf_freq; }, [](auto &v) { return v.rf_freq; }}},
        {"ota_scan_mode", {[](auto &s) { return s.scan_mode; }, [](auto &v) { return v.scan_mode; }}},
        {"ota_tran_size", {[](auto &s) { return s.tran_size; }, [](auto &v) { return v.tran_size; }}},
        {"ota_pack_wait", {[](auto &s) { return s.pack_wait; }, [](auto &v) { return v.pack_wait; }}},
        {"ota_sector_wait", {[](auto &s) { return s.once_wait_ms; }, [](auto &v) { return v.once_wait_ms; }}},
        {"ota_scan_timeout", {[](auto &s) { return s.scan_timeout; }, [](auto &v) { return v.scan_timeout; }}},
    };
    return values;
}

// Takes the keys from the schema instead of a list of its own, so a new one is tested without a
// change here. It is called while gtest sets up the parameters, before any test body runs.
std::vector<std::string> numericOtaKeys()
{
    std::vector<std::string> keys;
    for (const SettingsSchema::Entry &e : SettingsSchema::entries()) {
        const bool numeric = e.type == SettingsSchema::Type::Integer || e.type == SettingsSchema::Type::Number;
        // rfind from position 0 can match only at the very start, which makes this a prefix test:
        // "ota_rf_pow" gives 0 and is taken.
        if (numeric && std::string(e.key).rfind("ota_", 0) == 0)
            keys.push_back(e.key);
    }
    return keys;
}

class SchemaKey : public testing::TestWithParam<std::string>
{
protected:
    // The parameter was taken from entries(), so find has an entry to point to.
    const SettingsSchema::Entry &entry() const { return *SettingsSchema::find(GetParam()); }
    const FrontEndValue &value() const { return frontEndValues().at(GetParam()); }

    // Without a value the new store stays untouched, and the panel reads its default.
    static OtaPanelSettings panelWith(const std::optional<Json> &v, const std::string &key)
    {
        FaceConfigControl store;
        if (v)
            store.setConfig({{key, *v}});
        return OtaPanelSettings::fromStore(store);
    }

    // Goes the whole way of a command line run: the value is written to a real settings file, and
    // the resolver gets only the path to it.
    std::variant<CliRunValues, CliUsageError> cliWith(const std::optional<Json> &v) const
    {
        Json file = Json::object();
        // The device and the program file are filled in for the Upgrade command, so that a usage
        // error can be put down to the key under test.
        file["ota_dev_name"] = "ttyUSB0";
        file["ota_pg_file"] = "fw.bin";
        // Without a value the key is missing from the file, and the resolver has to supply the
        // default itself.
        if (v)
            file[GetParam()] = *v;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        QFile out(path);
        // One test may call this twice with the same file name, so the earlier contents are cut
        // off.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString(file.dump()));
        // Closing writes out what is still buffered; the resolver opens the file by its path right
        // after.
        out.close();
        CliOptions options;
        options.command = CliCommand::Upgrade;
        options.settings_file = path;
        return CliRunValuesResolver::resolve(options);
    }

    // Both front ends read `given` as `expected`.
    void expectBoth(const std::optional<Json> &given, double expected) const
    {
        EXPECT_DOUBLE_EQ(value().panel(panelWith(given, GetParam())), expected);
        const auto cli = cliWith(given);
        // The message is built only when this check fails. The variant then holds the error, so
        // the std::get in it cannot throw.
        ASSERT_TRUE(std::holds_alternative<CliRunValues>(cli))
            << std::get<CliUsageError>(cli).message.toStdString();
        EXPECT_DOUBLE_EQ(value().cli(std::get<CliRunValues>(cli)), expected);
    }

    QTemporaryDir dir;
};

TEST_P(SchemaKey, DefaultIsTheSameInBothFrontEnds)
{
    // Both front ends are compared with the schema's own default, not merely with each other.
    expectBoth(std::nullopt, entry().default_value.get<double>());
}

TEST_P(SchemaKey, AnAcceptedValueIsTakenByBoth)
{
    // The last entry stands for a listed key and the upper bound for a range. A numeric key
    // without a list therefore needs a max.
    const double accepted = entry().list.empty() ? *entry().max : static_cast<double>(entry().list.back());
    ASSERT_TRUE(SettingsSchema::accepts(entry(), Json(accepted)));
    // An Integer key gets a whole number in the file and a Number key a decimal one, so this test
    // does not depend on how 9600.0 is read for an Integer key.
    expectBoth(entry().type == SettingsSchema::Type::Number ? Json(accepted) : Json(static_cast<long long>(accepted)),
               accepted);
}

TEST_P(SchemaKey, ARefusedValueGivesThePanelTheDefaultAndTheCliAUsageError)
{
    // Text where a number belongs: refused by every key.
    const Json refused = "12";
    EXPECT_DOUBLE_EQ(value().panel(panelWith(refused, GetParam())), entry().default_value.get<double>());
    EXPECT_TRUE(std::holds_alternative<CliUsageError>(cliWith(refused)));
    // Only a range with an upper bound has a number just above it. For a listed key a number off
    // the list is replaced, not refused, which the next test covers.
    if (entry().list.empty() && entry().max) {
        const Json above = *entry().max + 1;
        EXPECT_DOUBLE_EQ(value().panel(panelWith(above, GetParam())), entry().default_value.get<double>());
        EXPECT_TRUE(std::holds_alternative<CliUsageError>(cliWith(above)));
    }
}

TEST_P(SchemaKey, AValueOffItsListIsTheListsFirstEntryInBoth)
{
    if (entry().list.empty())
        GTEST_SKIP() << "a range, not a list";
    // One more than the largest entry cannot be in the list, whatever its order: a list of -10, 4
    // and 0 would give 5.
    const long long off = *std::max_element(entry().list.begin(), entry().list.end()) + 1;
    // Makes sure the value counts as off the list, so that the first entry is expected for the
    // right reason.
    ASSERT_TRUE(SettingsSchema::offList(entry(), Json(off)));
    expectBoth(Json(off), static_cast<double>(entry().list.front()));
}

// The key itself is the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schema, SchemaKey, testing::ValuesIn(numericOtaKeys()),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

TEST(SettingsSchemaTest, GivesTheStoreItsDefaultsInFileOrder)
{
    const Json defaults = FaceConfigControl::defaults();
    // Ends the test when the sizes differ, since the loop uses a position in one as an index into
    // the other.
    ASSERT_EQ(defaults.size(), SettingsSchema::entries().size());
    std::size_t i = 0;
    // The items are walked in the object's own order, so comparing by position checks the order of
    // the keys as well as their presence.
    for (const auto &item : defaults.items()) {
        EXPECT_EQ(item.key(), SettingsSchema::entries()[i].key);
        EXPECT_EQ(item.value(), SettingsSchema::entries()[i].default_value);
        ++i;
    }
}

} // namespace
