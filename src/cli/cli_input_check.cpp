/*
 * Turns command-line text into JSON settings values and checks such values against SettingsSchema
 * and the radio's address length. The table in fields() ties each option to a settings key and a
 * kind, and parse(), check(), expected() and display() branch on that kind. parse() judges the
 * form of the text, so its result still has to pass check(), whose refusal is the wording from
 * expected(). wholeNumber(), number() and hexBytes() work without the table and test everything in
 * one step.
 */
#include "cli_input_check.h"

#include "ota_rf_config_control.h"
#include "settings_schema.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int MAX_BYTE = 0xFF;

// Compiled once, on first use, like the two patterns below. It takes "+5" and "-10" but refuses
// "5.0", "1e3" and "0x10".
const QRegularExpression &integerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    return pattern;
}

// At least one digit is required, so "5.", ".5" and "2.5e1" match while "." does not. Words such
// as "nan" and "inf" are refused as well.
const QRegularExpression &fractionPattern()
{
    // The panel's fraction form: digits with at most one point, an optional exponent.
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    return pattern;
}

// With at most two digits after the optional prefix, a match cannot exceed 0xFF, so callers
// convert it without a range test of their own.
const QRegularExpression &hexBytePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(0[xX])?[0-9A-Fa-f]{1,2}$"));
    return pattern;
}

struct IntRange
{
    long long min;
    long long max;
    const char *unit;
};

// The key must exist in the schema, because the result of find() is dereferenced directly.
const SettingsSchema::Entry &entryOf(const std::string &key)
{
    return *SettingsSchema::find(key);
}

// The whole-number range of a key: its range, or the ends of its list.
IntRange intRange(const std::string &key)
{
    const SettingsSchema::Entry &e = entryOf(key);
    if (!e.list.empty()) {
        // The list need not be sorted, as both ends are searched for.
        const auto [min, max] = std::minmax_element(e.list.begin(), e.list.end());
        return IntRange{*min, *max, e.unit};
    }
    // A bound the schema leaves unset reads as 0.
    return IntRange{static_cast<long long>(e.min.value_or(0)), static_cast<long long>(e.max.value_or(0)), e.unit};
}

// A settings file written by hand may say 250.0: a decimal number without a
// fraction counts as whole, as the panel reads it.
bool isWhole(const CliInputCheck::Value &value)
{
    if (value.is_number_integer())
        return true;
    if (!value.is_number_float())
        return false;
    const double d = value.get<double>();
    // 250.0 passes and 250.5 does not. The limit of 1e15 lies below 2^53, where doubles still hold
    // each whole number exactly, and it keeps the later conversion to long long in range.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 1e15;
}

// Compares with a tolerance because decimal fractions are rarely exact in binary. With 2 decimals,
// 0.29 scales to about 28.999999999999996 and is accepted, while 0.295 scales to about 29.5 and is
// refused.
bool hasAtMostDecimals(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const double scaled = value * scale;
    return std::fabs(scaled - std::round(scaled)) < 1e-6;
}

// Wraps the number as a JSON integer again, so a 250.0 from a file is judged by the schema as 250.
bool integerAccepted(const std::string &key, long long v)
{
    return SettingsSchema::accepts(entryOf(key), CliInputCheck::Value(v));
}

} // namespace

// Returns a pointer into the static table, which stays valid until the program ends, or nullptr
// when nothing matches. The template body can live in this source file because its callers are
// here too.
template <typename Match> const CliField *CliInputCheck::findField(Match match)
{
    const auto &table = fields();
    const auto it = std::find_if(table.begin(), table.end(), match);
    return it == table.end() ? nullptr : &*it;
}

const std::vector<CliField> &CliInputCheck::fields()
{
    using K = CliField::Kind;
    static const std::vector<CliField> table{
        {"--port", SettingsSchema::KEY_DEV_NAME, K::Text},
        {"--baud", SettingsSchema::KEY_DEV_BAUD, K::Integer},
        {"--power", SettingsSchema::KEY_RF_POW, K::Integer},
        {"--freq", SettingsSchema::KEY_RF_FREQ, K::Integer},
        {"--addr", SettingsSchema::KEY_RF_ADDR, K::HexList},
        {"--mode", SettingsSchema::KEY_SCAN_MODE, K::ScanMode},
        {"--scan-timeout", SettingsSchema::KEY_SCAN_TIMEOUT, K::Fraction},
        {"--image", SettingsSchema::KEY_PG_FILE, K::Text},
        {"--sector", SettingsSchema::KEY_PG_SECTOR, K::Integer},
        {"--packet", SettingsSchema::KEY_TRAN_SIZE, K::Integer},
        {"--pack-wait", SettingsSchema::KEY_PACK_WAIT, K::Integer},
        {"--pause-ms", SettingsSchema::KEY_SECTOR_WAIT, K::Integer},
    };
    return table;
}

const CliField *CliInputCheck::fieldByOption(const QString &option)
{
    return findField([&](const CliField &field) { return option == QLatin1String(field.option); });
}

const CliField *CliInputCheck::fieldByKey(const char *key)
{
    // Compares the characters, since the same key text may sit at different addresses. The key
    // must not be null.
    return findField([&](const CliField &field) { return std::strcmp(field.key, key) == 0; });
}

std::optional<CliInputCheck::Value> CliInputCheck::parse(const CliField &field, const QString &raw)
{
    const QString text = raw.trimmed();
    switch (field.kind) {
    case CliField::Kind::Text:
        if (text.isEmpty())
            return std::nullopt;
        // Trimming only served to refuse blank text; the value keeps its leading and trailing
        // spaces.
        return Value(raw.toStdString());
    case CliField::Kind::Integer: {
        if (!integerPattern().match(text).hasMatch())
            return std::nullopt;
        // The pattern does not limit the number of digits, so ok is what catches a value too large
        // for long long. Base 10 is explicit, so "010" reads as 10.
        bool ok = false;
        const long long v = text.toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
        return Value(v);
    }
    case CliField::Kind::Fraction: {
        if (!fractionPattern().match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const double v = text.toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        return Value(v);
    }
    case CliField::Kind::HexList: {
        // "71 76 41 29" becomes [113, 118, 65, 41]. Empty text gives an empty array here, which
        // check() then refuses.
        Value list = Value::array();
        for (const QString &item : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!hexBytePattern().match(item).hasMatch())
                return std::nullopt;
            list.push_back(item.toInt(nullptr, 16));
        }
        return list;
    }
    // The words must match exactly, in lower case; the settings store 0 for single and 1 for
    // multi.
    case CliField::Kind::ScanMode:
        if (text == QLatin1String("single"))
            return Value(0);
        if (text == QLatin1String("multi"))
            return Value(1);
        return std::nullopt;
    }
    return std::nullopt;
}

// Both bounds are inclusive. Text that does not fit an int fails through ok.
std::optional<int> CliInputCheck::wholeNumber(const QString &text, int min, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> CliInputCheck::number(const QString &text, double min, double max)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::uint8_t>> CliInputCheck::hexBytes(const QString &text, int count)
{
    // simplified() turns tabs and line breaks into single spaces, so they separate bytes here; the
    // HexList case of parse() splits at spaces alone.
    const QStringList parts = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != count)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (const QString &p : parts) {
        if (!hexBytePattern().match(p).hasMatch())
            return std::nullopt;
        bytes.push_back(std::uint8_t(p.toInt(nullptr, 16)));
    }
    return bytes;
}

// The value may have a JSON type that does not suit the field, so each case tests the type before
// calling get(), which throws on a mismatch.
QString CliInputCheck::check(const CliField &field, const Value &value)
{
    const QString refused = expected(field);
    switch (field.kind) {
    case CliField::Kind::Text:
        return value.is_string() && !value.get<std::string>().empty() ? QString() : refused;
    case CliField::Kind::Integer:
        if (!isWhole(value))
            return refused;
        return integerAccepted(field.key, value.get<long long>()) ? QString() : refused;
    case CliField::Kind::Fraction: {
        if (!value.is_number())
            return refused;
        const double v = value.get<double>();
        // The schema judges the value itself, and the number of decimals is a separate condition
        // on top; both must hold.
        return SettingsSchema::accepts(entryOf(field.key), value)
                       && hasAtMostDecimals(v, SettingsSchema::SCAN_TIMEOUT_DECIMALS)
                   ? QString()
                   : refused;
    }
    case CliField::Kind::HexList: {
        const int max_num = OtaRfConfigControl().getAddrMaxNum();
        if (!value.is_array() || value.empty() || static_cast<int>(value.size()) > max_num)
            return refused;
        for (const Value &item : value) {
            // isWhole() comes first so that a string or null item is refused before get() sees it.
            // An item written as 113.0 passes.
            if (!isWhole(item) || item.get<long long>() < 0 || item.get<long long>() > MAX_BYTE)
                return refused;
        }
        return QString();
    }
    case CliField::Kind::ScanMode:
        return isWhole(value) && (value.get<long long>() == 0 || value.get<long long>() == 1) ? QString() : refused;
    }
    return refused;
}

QString CliInputCheck::expected(const CliField &field)
{
    // As a std::string the key is compared by content below, not by pointer.
    const std::string key = field.key;
    switch (field.kind) {
    case CliField::Kind::Text:
        // Any Text key other than the port gets the image wording, so a further Text field would
        // need a branch of its own.
        return key == SettingsSchema::KEY_DEV_NAME ? QStringLiteral("a port's device name or display name (see 'ports')")
                                     : QStringLiteral("the path of a firmware image (.bin)");
    case CliField::Kind::Fraction:
        return QStringLiteral("a number of seconds from %1 to %2 with at most %3 decimals")
            .arg(entryOf(field.key).min.value_or(0))
            .arg(entryOf(field.key).max.value_or(0))
            .arg(SettingsSchema::SCAN_TIMEOUT_DECIMALS);
    case CliField::Kind::HexList:
        return QStringLiteral("1 to %1 hexadecimal bytes 00..FF separated by spaces, such as \"71 76 41 29\"")
            .arg(OtaRfConfigControl().getAddrMaxNum());
    case CliField::Kind::ScanMode:
        return QStringLiteral("single or multi");
    // Integer fields leave the switch and are worded below from the schema's list or range.
    case CliField::Kind::Integer:
        break;
    }
    // Sizes between the smallest and the largest may not be allowed, so the list is spelled out
    // instead of a range.
    if (key == SettingsSchema::KEY_PG_SECTOR) {
        QStringList sizes;
        for (long long size : entryOf(key).list)
            sizes.append(QString::number(size));
        return QStringLiteral("a sector size in bytes, one of %1").arg(sizes.join(QStringLiteral(", ")));
    }
    const IntRange range = intRange(key);
    return QStringLiteral("a whole number from %1 to %2 (%3)")
        .arg(range.min)
        .arg(range.max)
        .arg(QLatin1String(range.unit));
}

// Also copes with values that check() would refuse: whatever does not fit the field's kind is
// shown as its JSON text. A scan mode of 2 is printed as 2.
QString CliInputCheck::display(const CliField &field, const Value &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (field.kind == CliField::Kind::ScanMode && isWhole(value) && value.get<long long>() >= 0
        && value.get<long long>() <= 1)
        return value.get<long long>() == 0 ? QStringLiteral("single") : QStringLiteral("multi");
    if (field.kind == CliField::Kind::HexList && value.is_array()) {
        QStringList bytes;
        for (const Value &item : value) {
            if (!isWhole(item))
                return QString::fromStdString(value.dump());
            // Two digits with a leading zero, in upper case: 5 becomes "05" and 255 becomes "FF".
            bytes.append(QStringLiteral("%1").arg(item.get<long long>(), 2, 16, QLatin1Char('0')).toUpper());
        }
        return bytes.join(QLatin1Char(' '));
    }
    return QString::fromStdString(value.dump());
}

// Expects a value that check() has accepted, since get() throws on an item that is not a number.
// Surplus items are dropped and missing ones filled in: if the radio's length were 5, [113, 118]
// would give 71 76 FF FF FF.
std::vector<std::uint8_t> CliInputCheck::fillAddr(const Value &value)
{
    const auto max_num = static_cast<std::size_t>(OtaRfConfigControl().getAddrMaxNum());
    std::vector<std::uint8_t> addr;
    for (const Value &item : value) {
        if (addr.size() == max_num)
            break;
        addr.push_back(static_cast<std::uint8_t>(item.get<long long>()));
    }
    addr.resize(max_num, MAX_BYTE);
    return addr;
}
