#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

// Every setting of the program, once: its key, the type of its value, its
// built-in default and what it accepts (a range or a list). The settings
// store takes its defaults from here, the engine its limits, and both front
// ends check and describe their inputs with it.
namespace SettingsSchema {

using Value = nlohmann::ordered_json;

// The keys of the settings file.
constexpr const char *KEY_LANGUAGE = "language";
constexpr const char *KEY_FACE = "face";
constexpr const char *KEY_DEV_NAME = "ota_dev_name";
constexpr const char *KEY_DEV_BAUD = "ota_dev_baud";
constexpr const char *KEY_PG_FILE = "ota_pg_file";
constexpr const char *KEY_PG_SECTOR = "ota_pg_sector";
constexpr const char *KEY_RF_POW = "ota_rf_pow";
constexpr const char *KEY_RF_FREQ = "ota_rf_freq";
constexpr const char *KEY_RF_ADDR = "ota_rf_addr";
constexpr const char *KEY_SCAN_MODE = "ota_scan_mode";
constexpr const char *KEY_TRAN_SIZE = "ota_tran_size";
constexpr const char *KEY_PACK_WAIT = "ota_pack_wait";
constexpr const char *KEY_SECTOR_WAIT = "ota_sector_wait";
constexpr const char *KEY_SCAN_TIMEOUT = "ota_scan_timeout";
constexpr const char *KEY_LOG_TO_FILE = "ota_log_to_file";
constexpr const char *KEY_LOG_DIR = "ota_log_dir";
// The station panel's keys; a station file holds these alone.
constexpr const char *STATION_HEAD = "station_";
constexpr const char *KEY_STATION_FORMAT = "station_format";
constexpr const char *KEY_STATION_IMAGE = "station_image";
constexpr const char *KEY_STATION_SECTOR = "station_sector";
constexpr const char *KEY_STATION_TRAN_SIZE = "station_tran_size";
constexpr const char *KEY_STATION_PACK_WAIT = "station_pack_wait";
constexpr const char *KEY_STATION_SECTOR_WAIT = "station_sector_wait";
constexpr const char *KEY_STATION_SCAN_MODE = "station_scan_mode";
constexpr const char *KEY_STATION_SCAN_TIMEOUT = "station_scan_timeout";
constexpr const char *KEY_STATION_CONTINUOUS = "station_continuous";
constexpr const char *KEY_STATION_UNITS = "station_units";
constexpr const char *KEY_STATION_DEVICE = "station_device";
constexpr const char *KEY_STATION_REFUSE_SEVERAL = "station_refuse_several";
constexpr const char *KEY_STATION_SLOTS = "station_slots";
constexpr int STATION_FORMAT = 1;       // the station keys' layout
constexpr int MAX_STATION_UNITS = 1000000000;
constexpr int MIN_DEVICE_ID = 0;
constexpr int MAX_DEVICE_ID = 255;
// The upgrade records: who and where, and the line's database. A password
// is never a setting: libpq reads it from its password or service file.
constexpr const char *KEY_RECORDS_STATION = "records_station";   // empty: the host name
constexpr const char *KEY_RECORDS_OPERATOR = "records_operator";
constexpr const char *KEY_RECORDS_LINE_HOST = "records_line_host"; // empty: no line database
constexpr const char *KEY_RECORDS_LINE_PORT = "records_line_port";
constexpr const char *KEY_RECORDS_LINE_DBNAME = "records_line_dbname";
constexpr const char *KEY_RECORDS_LINE_USER = "records_line_user";
constexpr const char *KEY_RECORDS_LINE_SSLMODE = "records_line_sslmode";
constexpr const char *KEY_RECORDS_LINE_SSLROOTCERT = "records_line_sslrootcert";

// The limits, with their units; the engine's tables are built from them.
constexpr int MIN_BAUD = 110;          // bit/s
constexpr int MAX_BAUD = 2000000;      // bit/s
constexpr int MIN_RF_POWER = -10;      // dBm, each whole dBm up to MAX_RF_POWER
constexpr int MAX_RF_POWER = 7;        // dBm
constexpr int MIN_RF_FREQ = 2360;      // MHz
constexpr int MAX_RF_FREQ = 2510;      // MHz
constexpr int RF_ADDR_BYTES = 4;       // bytes of the radio address
constexpr int MIN_TRAN_SIZE = 1;       // bytes per packet
constexpr int MAX_TRAN_SIZE = 255;     // bytes per packet
constexpr int MIN_PACK_WAIT = 1;       // packets between two pauses
constexpr int MAX_PACK_WAIT = 255;     // packets; one byte of the firmware announcement
constexpr int MIN_ONCE_WAIT_MS = 0;    // ms per pause
constexpr int MAX_ONCE_WAIT_MS = 10000; // ms per pause
constexpr double MIN_SCAN_TIMEOUT = 0.0;    // s
constexpr double MAX_SCAN_TIMEOUT = 1000.0; // s
constexpr int SCAN_TIMEOUT_DECIMALS = 3;
constexpr std::array<int, 6> SECTOR_SIZES{4096, 2048, 1024, 512, 256, 128}; // bytes, in list order
constexpr int MIN_TCP_PORT = 1;
constexpr int MAX_TCP_PORT = 65535;
constexpr int DEFAULT_LINE_PORT = 5432; // PostgreSQL's
constexpr const char *DEFAULT_LINE_SSLMODE = "verify-full";
constexpr int SCAN_SINGLE = 0;
constexpr int SCAN_MULTI = 1;

enum class Type { Integer, Number, Text, Flag, ByteList, ObjectList };

struct Entry
{
    const char *key;
    Type type;
    Value default_value;
    // Whole numbers and numbers: the accepted range, or the accepted list.
    std::optional<double> min;
    std::optional<double> max;
    std::vector<long long> list;
    const char *unit; // for messages and help; empty when it has none
};

// In the order of the settings file.
const std::vector<Entry> &entries();
const Entry *find(const std::string &key);

// The store's map of defaults.
Value defaults();

// Whether a value is of the entry's type, with a decimal number without a
// fraction (a hand-edited 250.0) counting as whole; a byte list holds 0..255.
bool hasType(const Entry &entry, const Value &value);
// Of the type and inside the range; a listed entry's value must be in its list.
bool accepts(const Entry &entry, const Value &value);
// A whole number of a listed entry that is not in the list: shown and sent
// as the list's first entry by every front end.
bool offList(const Entry &entry, const Value &value);

} // namespace SettingsSchema
