#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <optional>
#include <vector>

// One upgrade attempt as the records keep it: who ran what on which dongle,
// and how each device came out. Written `running` when the attempt starts and
// completed when it ends, so a crash leaves a visible trace.

enum class RecordResult { Running, Success, Failure, Stopped, Interrupted };

// Why an attempt ended the way it did.
enum class RecordReason {
    None,           // success
    Stopped,        // the operator stopped it
    NoReply,        // the dongle did not answer, or answered something unusable
    LinkLost,       // the port hung up or failed
    PortError,      // the port could not be opened
    NoDevice,       // the scan ended without (enough) answers
    ImageInvalid,   // the image cannot be read, or changed meanwhile
    ImageTooLarge,  // more sectors or packets than the protocol carries
    Mismatch,       // the device answered another ID or image sum
    MissingPackets, // packets still missing after the last resend pass
    Unfinished      // the program ended before the attempt did (crash, power loss)
};

struct DeviceOutcome
{
    int device_id = 0;
    // found, verified (single mode), delivered (multi mode), mismatch, failed, stopped, interrupted
    QString outcome;
    std::optional<int> answered_id;
    std::optional<int> answered_sum;
};

// The transfer values of an attempt, as a front end runs it and as its
// record keeps them.
struct TransferValues
{
    int baud = 0;         // bit/s
    int packet_bytes = 0; // data bytes per packet
    int pack_wait = 0;    // packets between two pauses
    int pause_ms = 0;     // ms per pause
    int sector_bytes = 0;
    int scan_mode = 0; // 0 single device, 1 multiple devices
};

struct UpgradeRecord : TransferValues
{
    QUuid id;
    QDateTime started_utc;
    std::optional<QDateTime> ended_utc;
    QString station;
    QString operator_name;
    QString front_end; // cli, panel, station
    QString port;
    QString dongle_serial;
    QString dongle_vid_pid;
    // RF settings
    int rf_power_dbm = 0;
    int rf_freq_mhz = 0;
    QString rf_addr; // "HH HH HH HH"
    // the transfer settings: TransferValues
    QString image_name;
    qint64 image_bytes = 0;
    QString image_sha256;
    QString tool_version;
    std::vector<DeviceOutcome> devices;
    int resend_passes = 0;
    RecordResult result = RecordResult::Running;
    RecordReason reason = RecordReason::None;
    QString stage; // the stage that failed or was stopped, as the engine names it
    std::optional<qint64> duration_ms;

    // A fresh attempt: a new id, started now.
    static UpgradeRecord started(const QString &front_end);
    // Ends the attempt now with that result.
    void finish(RecordResult result, RecordReason reason);
    // Devices whose outcome counts as upgraded.
    int unitsPassed() const;
    // Where, by whom and with what the attempt ran, station to image_bytes,
    // in the order of the records' columns.
    QVariantList setupValues() const;
};

namespace RecordNames {
QString result(RecordResult result);
std::optional<RecordResult> resultByName(const QString &name);
QString reason(RecordReason reason);
std::optional<RecordReason> reasonByName(const QString &name);
// The device outcomes that mean the device got the image.
bool outcomePassed(const QString &outcome);
} // namespace RecordNames

// What `history` asks for; every set member narrows the selection.
struct RecordFilter
{
    std::optional<QDateTime> from_utc; // started at or after
    std::optional<QDateTime> to_utc;   // started before
    QString station;
    QString port;
    std::optional<int> device_id;
    QString image_sha256;
    std::optional<RecordResult> result;
    std::optional<int> limit; // the newest n
    std::optional<int> offset; // with a limit: after skipping the newest n, a page further back
    std::vector<QUuid> ids;   // only these attempts, when set
};

// One line of the summary: one UTC day and one image.
struct SummaryRow
{
    QDate day;
    QString image_sha256;
    QString image_name;
    int attempts = 0;
    int units = 0;
    int passed = 0;
    int failed = 0;
    double pass_rate = 0;          // passed / units, 0..1
    double median_duration_s = 0;  // of the finished attempts
    double units_per_hour = 0;     // units over the time from the first start to the last end
};
