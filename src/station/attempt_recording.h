#pragma once

#include "ota_events.h"
#include "upgrade_record.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class AttemptRecorder;
class OtaDeviceOwner;

// What the attempts of one run are made with: the front end, where it runs,
// the dongle and the settings the engine reads. Known before an attempt
// starts, so an interrupted attempt still names them.
struct AttemptSettings : TransferValues
{
    QString front_end; // "cli", "gui", "station"
    QString station;   // empty: this PC's host name
    QString operator_name;
    QString port;
    QString dongle_serial;
    QString dongle_vid_pid;
    int rf_power_dbm = 0;
    int rf_freq_mhz = 0;
    std::vector<std::uint8_t> rf_addr;
    QString image_name;
    qint64 image_bytes = 0;
    QString image_sha256;

    // The radio values, the packets and pauses and the scan mode as the
    // engine reads them from the front end that runs it.
    void takeEngineValues(const OtaDeviceOwner &owner);
};

// Turns the engine's typed events of one run into upgrade records, one
// attempt at a time: written `running` when the attempt starts, updated with
// the devices its scan found, completed with each device's outcome when it
// ends. Every front end records through this class; the writes go to the
// shared recorder's writer thread, so no call waits for the disk. Calls may
// come from the front end's thread and the operation thread alike.
class AttemptRecording
{
public:
    AttemptRecording(AttemptRecorder &recorder, AttemptSettings settings);

    // What the attempts from now on are recorded with.
    void setSettings(const AttemptSettings &settings);
    AttemptSettings settings() const;

    // Starts an attempt (ending one still running as stopped); `devices` are
    // the devices known to be there already, as a station's unit.
    QUuid start(const std::vector<std::uint8_t> &devices = {});
    bool running() const;

    // The engine's reports of the running attempt, in the order they came.
    void deviceFound(const OtaDeviceFound &found);
    void resendPass(const OtaResendPass &pass);
    void stageFinished(const OtaStageEnd &end);
    void operationEnded(const OtaOperationEnd &end);

    // Ends the running attempt; the devices' outcomes follow from the result
    // and the upgrade's end, if one came. Nothing when none runs.
    std::optional<UpgradeRecord> finish(RecordResult result, RecordReason reason, const QString &stage);
    // Ends it as the engine ended its operation.
    std::optional<UpgradeRecord> finish(const OtaOperationEnd &end);

    static RecordResult resultOf(OtaResult result);
    static RecordReason reasonOf(OtaReason reason);
    // "a1 b2 c3 d4"'s upper-case form, as the records keep an RF address.
    static QString addressText(const std::vector<std::uint8_t> &addr);
    // What an attempt's result means for one device it found: only found
    // when no upgrade ended (`upgraded` false), else verified (single mode)
    // or delivered (multi mode), stopped, a mismatch with what the device
    // answered at the single-device check, or failed.
    static DeviceOutcome deviceOutcome(int device_id, bool upgraded, RecordResult result, int scan_mode,
                                       const std::optional<OtaStageEnd> &single_check);

private:
    UpgradeRecord fresh() const;
    // The devices the attempt found (else those it knew), each with what
    // the result means for it.
    std::vector<DeviceOutcome> outcomes(RecordResult result, const std::vector<DeviceOutcome> &known) const;

    AttemptRecorder &recorder;
    mutable std::mutex mutex;
    AttemptSettings values;
    // Of the running attempt.
    std::optional<UpgradeRecord> current;
    std::vector<int> found;
    std::optional<OtaOperationEnd> upgrade_end;
    std::optional<OtaStageEnd> single_check;
    int passes = 0;
};
