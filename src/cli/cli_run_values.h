#pragma once

#include "cli_options.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The checked values one run of config, scan or upgrade works with.
struct CliRunValues
{
    QString port;
    int baud = 0;                    // bit/s
    int rf_power = 0;                // dBm
    int rf_freq = 0;                 // MHz
    std::vector<std::uint8_t> rf_addr; // the radio's address length, filled with 0xFF
    int scan_mode = 0;               // 0 single device, 1 multi-device
    double scan_timeout = 0;         // s
    QString image;                   // as given: relative to the working directory or absolute
    int sector = 0;                  // bytes
    int tran_size = 0;               // bytes per packet
    int pack_wait = 0;               // packets between two pauses
    int once_wait_ms = 0;            // ms per pause
    int language = 1;                // language mode
    int expect = 0;                  // devices the scan must find; 0: any
    int retries = 0;                 // further attempts after a failed upgrade
    std::optional<int> device;       // the only device to upgrade
    bool refuse_several = false;     // single mode: several answers fail the attempt
};

// Built-in settings, then the settings file, then the options: each later
// source overrides a key of the earlier. Every value the command uses is
// checked with the panel's ranges.
class CliRunValuesResolver
{
public:
    static std::variant<CliRunValues, CliUsageError> resolve(const CliOptions &options);

    // Empty when `path` is a firmware image the upgrade can send: a regular
    // file, not empty, not larger than OtaProgram::maxImageBytes. Checked
    // before the port is opened.
    static QString checkImage(const QString &path, int sector, int tran_size);
};
