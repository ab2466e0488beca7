#pragma once

#include "face_config_control.h"
#include "settings_schema.h"

#include <QString>

#include <cstdint>
#include <vector>

// The panel's copy of its settings, one field per "ota_" key. The settings
// store keeps values as a hand-edited file gave them; fromStore() checks each
// one with the settings schema: a power or sector size off its list becomes
// the list's first entry, any other value it does not accept the key's default.
struct OtaPanelSettings
{
    static constexpr const char *KEY_DEV_NAME = "ota_dev_name";
    static constexpr const char *KEY_DEV_BAUD = "ota_dev_baud";
    static constexpr const char *KEY_PG_FILE = "ota_pg_file";
    static constexpr const char *KEY_PG_SECTOR = "ota_pg_sector";
    static constexpr const char *KEY_RF_POW = "ota_rf_pow";
    static constexpr const char *KEY_RF_FREQ = "ota_rf_freq";
    static constexpr const char *KEY_RF_ADDR = "ota_rf_addr";
    static constexpr const char *KEY_SCAN_MODE = "ota_scan_mode";
    static constexpr const char *KEY_TRAN_SIZE = "ota_tran_size";
    static constexpr const char *KEY_PACK_WAIT = "ota_pack_wait";
    static constexpr const char *KEY_SECTOR_WAIT = "ota_sector_wait";
    static constexpr const char *KEY_SCAN_TIMEOUT = "ota_scan_timeout";
    static constexpr const char *KEY_LOG_TO_FILE = "ota_log_to_file";
    static constexpr const char *KEY_LOG_DIR = "ota_log_dir";

    static constexpr int SCAN_SINGLE = SettingsSchema::SCAN_SINGLE;
    static constexpr int SCAN_MULTI = SettingsSchema::SCAN_MULTI;

    QString dev_name;
    int dev_baud = 0;     // bit/s
    QString pg_file_path; // relative to the working folder where possible
    int pg_sector = 0;    // bytes
    int rf_power = 0;     // dBm
    int rf_freq = 0;      // MHz
    std::vector<std::uint8_t> rf_addr;
    int scan_mode = SCAN_SINGLE;
    int tran_size = 0;    // bytes per packet
    int pack_wait = 0;    // packets between two pauses
    int once_wait_ms = 0; // ms per pause
    double scan_timeout = 0; // s
    bool log_to_file = false;
    QString log_file_dir; // relative to the working folder where possible

    static OtaPanelSettings fromStore(const FaceConfigControl &store);

    // The address as the dongle takes it: filled up with 0xFF or cut to `count` bytes.
    static std::vector<std::uint8_t> fitAddr(const std::vector<std::uint8_t> &addr, int count);
};
