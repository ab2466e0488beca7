/*
 * Describes the known settings in one table and checks values against it. entries() holds the
 * table, defaults() turns it into a settings map, and find() gives the entry that the checks take.
 * hasType() looks at the kind of value alone; accepts() calls it first and then applies the list
 * or the range, and offList() combines the two to single out a well-typed value that its list
 * lacks.
 */
#include "settings_schema.h"

#include <algorithm>
#include <cmath>

namespace SettingsSchema {

namespace {

// Both ends are included. Listing the powers, where a range would also do, makes offList() work
// for them.
std::vector<long long> powerList()
{
    std::vector<long long> list;
    for (int p = MIN_RF_POWER; p <= MAX_RF_POWER; ++p)
        list.push_back(p);
    return list;
}

// Accepts a whole number however the JSON spells it: 250 and 250.0 pass, 250.5 does not.
bool isWhole(const Value &v)
{
    if (v.is_number_integer())
        return true;
    if (!v.is_number_float())
        return false;
    const double d = v.get<double>();
    // isfinite() comes first because infinity equals its own floor. The 1e15 limit stays below
    // 2^53, up to which a double holds each whole number exactly, and well within long long.
    return std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 1e15;
}

bool inRange(const Entry &e, double v)
{
    // Both bounds are inclusive, and a missing one leaves that side open.
    return (!e.min || v >= *e.min) && (!e.max || v <= *e.max);
}

} // namespace

const std::vector<Entry> &entries()
{
    // Built once, at the first call, and never changed, so references and the pointers from find()
    // stay valid. Each row gives key, type, default, lower and upper bound, list of allowed values
    // and unit. Row order is the order in which defaults() inserts the keys. A null default, as
    // for KEY_STATION_DEVICE, does not pass hasType(), so readers have to handle null before they
    // check.
    static const std::vector<Entry> table{
        {KEY_LANGUAGE, Type::Integer, 0, 0, 1, {}, ""},
        {KEY_FACE, Type::Integer, 0, 0, std::nullopt, {}, ""},
        {KEY_DEV_NAME, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_DEV_BAUD, Type::Integer, 1500000, MIN_BAUD, MAX_BAUD, {}, "bit/s"},
        {KEY_PG_FILE, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_PG_SECTOR, Type::Integer, 4096, std::nullopt, std::nullopt,
         std::vector<long long>(SECTOR_SIZES.begin(), SECTOR_SIZES.end()), "bytes"},
        {KEY_RF_POW, Type::Integer, 0, std::nullopt, std::nullopt, powerList(), "dBm"},
        {KEY_RF_FREQ, Type::Integer, 2510, MIN_RF_FREQ, MAX_RF_FREQ, {}, "MHz"},
        // Any number of bytes: the radio takes RF_ADDR_BYTES, filled with 0xFF or cut.
        {KEY_RF_ADDR, Type::ByteList, Value::array({113, 118, 65, 41}), std::nullopt, std::nullopt, {}, "bytes"},
        {KEY_SCAN_MODE, Type::Integer, 0, SCAN_SINGLE, SCAN_MULTI, {}, ""},
        {KEY_TRAN_SIZE, Type::Integer, 250, MIN_TRAN_SIZE, MAX_TRAN_SIZE, {}, "bytes per packet"},
        {KEY_PACK_WAIT, Type::Integer, 32, MIN_PACK_WAIT, MAX_PACK_WAIT, {}, "packets"},
        {KEY_SECTOR_WAIT, Type::Integer, 50, MIN_ONCE_WAIT_MS, MAX_ONCE_WAIT_MS, {}, "ms"},
        {KEY_SCAN_TIMEOUT, Type::Number, 1.0, MIN_SCAN_TIMEOUT, MAX_SCAN_TIMEOUT, {}, "s"},
        {KEY_LOG_TO_FILE, Type::Flag, true, std::nullopt, std::nullopt, {}, ""},
        {KEY_LOG_DIR, Type::Text, "log", std::nullopt, std::nullopt, {}, ""},
        // The station's own copy of the transfer settings and its slots; the
        // station file's reader checks them (station_file.h).
        {KEY_STATION_FORMAT, Type::Integer, STATION_FORMAT, STATION_FORMAT, STATION_FORMAT, {}, ""},
        {KEY_STATION_IMAGE, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_STATION_SECTOR, Type::Integer, 4096, std::nullopt, std::nullopt,
         std::vector<long long>(SECTOR_SIZES.begin(), SECTOR_SIZES.end()), "bytes"},
        {KEY_STATION_TRAN_SIZE, Type::Integer, 250, MIN_TRAN_SIZE, MAX_TRAN_SIZE, {}, "bytes per packet"},
        {KEY_STATION_PACK_WAIT, Type::Integer, 32, MIN_PACK_WAIT, MAX_PACK_WAIT, {}, "packets"},
        {KEY_STATION_SECTOR_WAIT, Type::Integer, 50, MIN_ONCE_WAIT_MS, MAX_ONCE_WAIT_MS, {}, "ms"},
        {KEY_STATION_SCAN_MODE, Type::Integer, 0, SCAN_SINGLE, SCAN_MULTI, {}, ""},
        {KEY_STATION_SCAN_TIMEOUT, Type::Number, 1.0, MIN_SCAN_TIMEOUT, MAX_SCAN_TIMEOUT, {}, "s"},
        {KEY_STATION_CONTINUOUS, Type::Flag, false, std::nullopt, std::nullopt, {}, ""},
        {KEY_STATION_UNITS, Type::Integer, 0, 0, MAX_STATION_UNITS, {}, "units"},
        // Null: any device.
        {KEY_STATION_DEVICE, Type::Integer, nullptr, MIN_DEVICE_ID, MAX_DEVICE_ID, {}, ""},
        {KEY_STATION_REFUSE_SEVERAL, Type::Flag, true, std::nullopt, std::nullopt, {}, ""},
        {KEY_STATION_SLOTS, Type::ObjectList, Value::array(), std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_STATION, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_OPERATOR, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_LINE_HOST, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_LINE_PORT, Type::Integer, DEFAULT_LINE_PORT, MIN_TCP_PORT, MAX_TCP_PORT, {}, ""},
        {KEY_RECORDS_LINE_DBNAME, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_LINE_USER, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_LINE_SSLMODE, Type::Text, DEFAULT_LINE_SSLMODE, std::nullopt, std::nullopt, {}, ""},
        {KEY_RECORDS_LINE_SSLROOTCERT, Type::Text, "", std::nullopt, std::nullopt, {}, ""},
    };
    return table;
}

const Entry *find(const std::string &key)
{
    const auto &table = entries();
    const auto it = std::find_if(table.begin(), table.end(), [&](const Entry &e) { return key == e.key; });
    // Null means an unknown key; the comparison is exact, so case matters.
    return it == table.end() ? nullptr : &*it;
}

Value defaults()
{
    Value map = Value::object();
    for (const Entry &e : entries())
        map[e.key] = e.default_value;
    return map;
}

bool hasType(const Entry &e, const Value &v)
{
    switch (e.type) {
    case Type::Integer:
        return isWhole(v);
    case Type::Number:
        // A whole number is fine here too: a timeout may be written 1 or 1.0.
        return v.is_number() && std::isfinite(v.get<double>());
    case Type::Text:
        return v.is_string();
    case Type::Flag:
        return v.is_boolean();
    case Type::ByteList:
        // Each element must be a whole number from 0 to 255. An empty array passes, since all_of()
        // is true for no elements.
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Value &b) {
                   return isWhole(b) && b.get<double>() >= 0 && b.get<double>() <= 0xFF;
               });
    case Type::ObjectList:
        return v.is_array() && std::all_of(v.begin(), v.end(), [](const Value &o) { return o.is_object(); });
    }
    // Reached only when the type is none of the cases above.
    return false;
}

bool accepts(const Entry &e, const Value &v)
{
    // The type is checked first because the conversions below need it: get<double>() throws on a
    // text, for instance.
    if (!hasType(e, v))
        return false;
    switch (e.type) {
    case Type::Integer:
    case Type::Number: {
        const double d = v.get<double>();
        // A list replaces the range, whose bounds are then not looked at. The table gives lists to
        // Integer entries only, so the cast drops no fraction.
        if (!e.list.empty())
            return std::find(e.list.begin(), e.list.end(), static_cast<long long>(d)) != e.list.end();
        return inRange(e, d);
    }
    case Type::ByteList:
        // For bytes the bounds limit how many there are, not their values; KEY_RF_ADDR has no
        // bounds and takes any count.
        return inRange(e, static_cast<double>(v.size()));
    case Type::Text:
    case Type::Flag:
    case Type::ObjectList:
        return true;
    }
    return false;
}

bool offList(const Entry &e, const Value &v)
{
    // Tells a number missing from the list from a value of the wrong type: a sector size not in
    // SECTOR_SIZES gives true, the text "4096" gives false. An entry without a list always gives
    // false, even for a value out of range.
    return !e.list.empty() && hasType(e, v) && !accepts(e, v);
}

} // namespace SettingsSchema
