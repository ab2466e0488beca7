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
    static constexpr const char *KEY_DEV_NAME = SettingsSchema::KEY_DEV_NAME;
    static constexpr const char *KEY_DEV_BAUD = SettingsSchema::KEY_DEV_BAUD;
    static constexpr const char *KEY_PG_FILE = SettingsSchema::KEY_PG_FILE;
    static constexpr const char *KEY_PG_SECTOR = SettingsSchema::KEY_PG_SECTOR;
    static constexpr const char *KEY_RF_POW = SettingsSchema::KEY_RF_POW;
    static constexpr const char *KEY_RF_FREQ = SettingsSchema::KEY_RF_FREQ;
    static constexpr const char *KEY_RF_ADDR = SettingsSchema::KEY_RF_ADDR;
    static constexpr const char *KEY_SCAN_MODE = SettingsSchema::KEY_SCAN_MODE;
    static constexpr const char *KEY_TRAN_SIZE = SettingsSchema::KEY_TRAN_SIZE;
    static constexpr const char *KEY_PACK_WAIT = SettingsSchema::KEY_PACK_WAIT;
    static constexpr const char *KEY_SECTOR_WAIT = SettingsSchema::KEY_SECTOR_WAIT;
    static constexpr const char *KEY_SCAN_TIMEOUT = SettingsSchema::KEY_SCAN_TIMEOUT;
    static constexpr const char *KEY_LOG_TO_FILE = SettingsSchema::KEY_LOG_TO_FILE;
    static constexpr const char *KEY_LOG_DIR = SettingsSchema::KEY_LOG_DIR;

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
