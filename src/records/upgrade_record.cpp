/*
 * Starts and ends upgrade records and converts their result and reason enums to and from text
 * names. Two constant tables pair enum values with their text; one template searches them by value
 * and the other by name, so both directions share one spelling. An attempt gets its id and start
 * time in started(), and finish() later stamps the end and derives the duration from that start.
 * Device outcomes are plain strings, and outcomePassed() decides which of them count as passed.
 */
#include "upgrade_record.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// The row count is part of the type, here and on the table itself, so a new enum value needs a row
// and both counts raised. Without a row, nameOf() gives an empty string for it.
const std::array<std::pair<RecordResult, const char *>, 5> &resultTable()
{
    static const std::array<std::pair<RecordResult, const char *>, 5> table{{
        {RecordResult::Running, "running"},
        {RecordResult::Success, "success"},
        {RecordResult::Failure, "failure"},
        {RecordResult::Stopped, "stopped"},
        {RecordResult::Interrupted, "interrupted"},
    }};
    return table;
}

const std::array<std::pair<RecordReason, const char *>, 11> &reasonTable()
{
    static const std::array<std::pair<RecordReason, const char *>, 11> table{{
        {RecordReason::None, "none"},
        {RecordReason::Stopped, "stopped"},
        {RecordReason::NoReply, "no_reply"},
        {RecordReason::LinkLost, "link_lost"},
        {RecordReason::PortError, "port_error"},
        {RecordReason::NoDevice, "no_device"},
        {RecordReason::ImageInvalid, "image_invalid"},
        {RecordReason::ImageTooLarge, "image_too_large"},
        {RecordReason::Mismatch, "mismatch"},
        {RecordReason::MissingPackets, "missing_packets"},
        {RecordReason::Unfinished, "unfinished"},
    }};
    return table;
}

template <typename Table, typename Enum>
QString nameOf(const Table &table, Enum value)
{
    const auto it = std::find_if(table.begin(), table.end(), [value](const auto &e) { return e.first == value; });
    return it == table.end() ? QString() : QString::fromLatin1(it->second);
}

// The match is exact and case-sensitive: "success" is found, while "Success" or an empty name
// gives nullopt.
template <typename Enum, typename Table>
std::optional<Enum> valueOf(const Table &table, const QString &name)
{
    const auto it =
        std::find_if(table.begin(), table.end(), [&name](const auto &e) { return name == QLatin1String(e.second); });
    if (it == table.end())
        return std::nullopt;
    return it->first;
}

} // namespace

UpgradeRecord UpgradeRecord::started(const QString &front_end)
{
    UpgradeRecord record;
    record.id = QUuid::createUuid();
    record.started_utc = QDateTime::currentDateTimeUtc();
    record.front_end = front_end;
    return record;
}

void UpgradeRecord::finish(RecordResult result_, RecordReason reason_)
{
    result = result_;
    reason = reason_;
    ended_utc = QDateTime::currentDateTimeUtc();
    // finish() relies on started_utc being set, as started() does.
    duration_ms = started_utc.msecsTo(*ended_utc);
}

int UpgradeRecord::unitsPassed() const
{
    // Outcomes verified, failed and delivered give 2.
    return static_cast<int>(std::count_if(devices.begin(), devices.end(), [](const DeviceOutcome &d) {
        return RecordNames::outcomePassed(d.outcome);
    }));
}

QVariantList UpgradeRecord::setupValues() const
{
    // The order is the contract: a value moved or inserted here shifts the ones after it against
    // the columns. The inherited scan_mode is not in the list.
    return {station, operator_name, front_end, port, dongle_serial, dongle_vid_pid, rf_power_dbm, rf_freq_mhz,
            rf_addr, baud, packet_bytes, pack_wait, pause_ms, sector_bytes, image_name, image_bytes};
}

QString RecordNames::result(RecordResult result)
{
    return nameOf(resultTable(), result);
}

std::optional<RecordResult> RecordNames::resultByName(const QString &name)
{
    return valueOf<RecordResult>(resultTable(), name);
}

QString RecordNames::reason(RecordReason reason)
{
    return nameOf(reasonTable(), reason);
}

std::optional<RecordReason> RecordNames::reasonByName(const QString &name)
{
    return valueOf<RecordReason>(reasonTable(), name);
}

bool RecordNames::outcomePassed(const QString &outcome)
{
    return outcome == QLatin1String("verified") || outcome == QLatin1String("delivered");
}
