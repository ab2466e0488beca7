#pragma once

#include "cli_records_options.h"
#include "station_types.h"

#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

// `vestrel-ota-cli station`: several dongles at once, optionally unattended.
struct CliStationOptions
{
    bool help = false;
    bool json = false;
    StationConfig station;
    std::vector<StationSlotConfig> slot_configs;
    QString ports_matching;   // VID:PID
    std::vector<int> freq_plan; // MHz, one per slot in turn
    CliRecordsOptions records;  // --records, --station, --operator
};

namespace CliStation {

// Exit codes of the station: every unit passed, any failed (or was
// refused), stopped, every port lost.
constexpr int EXIT_PASSED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_STOPPED = 3;
constexpr int EXIT_ALL_LOST = 4;

// The options, or why they are refused.
std::variant<CliStationOptions, QString> parse(const QStringList &args);
// "PORT[,freq=MHZ][,addr=HH HH HH HH][,power=DBM]"
std::variant<StationSlotConfig, QString> parseSlot(const QString &text);
// Slots for every present port of that USB identity, with the plan's frequencies.
std::vector<StationSlotConfig> slotsMatching(const QString &vid_pid, const std::vector<int> &freq_plan,
                                             const QList<SerialPortInfoEntry> &ports);
int exitCode(const StationResult &result);
QString helpText();

// Runs the station until every slot has ended or a signal stops it; the exit code.
int run(const QStringList &args);

} // namespace CliStation
