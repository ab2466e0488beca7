#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// One value the command line or a settings file can give: its option, its
// settings key, how its text reads and the range the OTA panel allows.
struct CliField
{
    enum class Kind { Text, Integer, Fraction, HexList, ScanMode };

    const char *option; // "--power"
    const char *key;    // "ota_rf_pow"
    Kind kind;
};

// Checks every input of the command-line front end with the ranges of the
// OTA panel, taken from the engine's own tables wherever it has them.
class CliInputCheck
{
public:
    using Value = nlohmann::ordered_json;

    static const std::vector<CliField> &fields();
    static const CliField *fieldByOption(const QString &option);
    static const CliField *fieldByKey(const char *key);

    // The command-line text as a settings value, or nothing when it does not
    // read as the field's kind (the range is checked separately).
    static std::optional<Value> parse(const CliField &field, const QString &text);
    // Empty when the value is accepted.
    static QString check(const CliField &field, const Value &value);
    // What the field accepts, for messages and help: "a whole number from -10 to 7 (dBm)".
    static QString expected(const CliField &field);
    // A settings value as the user would have typed it.
    static QString display(const CliField &field, const Value &value);

    // Plain checks of one option's text, for the options outside the table:
    // a whole number or a number within [min, max], exactly `count`
    // hexadecimal bytes apart by spaces ("71 76 41 29"); nothing otherwise.
    static std::optional<int> wholeNumber(const QString &text, int min, int max);
    static std::optional<double> number(const QString &text, double min, double max);
    static std::optional<std::vector<std::uint8_t>> hexBytes(const QString &text, int count);

    // The address filled up with 0xFF to the radio's address length, as the panel does.
    static std::vector<std::uint8_t> fillAddr(const Value &value);

private:
    template <typename Match> static const CliField *findField(Match match);
};
