#pragma once

#include "upgrade_record.h"

#include <QString>

// The settings a line writes with every attempt (radio, link, transfer,
// tool), shared by the records tests and the records benchmark.
inline void fillLineSettings(UpgradeRecord &r)
{
    r.rf_power_dbm = 7;
    r.rf_freq_mhz = 2440;
    r.rf_addr = QStringLiteral("11 22 33 44");
    r.baud = 115200;
    r.packet_bytes = 240;
    r.pack_wait = 32;
    r.pause_ms = 20;
    r.sector_bytes = 4096;
    r.tool_version = QStringLiteral("Vestrel 2.4G OTA 0.0.8");
}
