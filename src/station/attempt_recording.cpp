/*
 * Gathers the events of one upgrade attempt into a record and passes it to the recorder. start
 * opens the record from the current settings, the event methods add what the engine reports while
 * it is open, and finish works out each device's outcome and completes it. Events that arrive with
 * no record open change nothing. One mutex guards the settings and the gathered state; fresh and
 * outcomes take no lock and need the caller to hold it.
 */
#include "attempt_recording.h"

#include "attempt_recorder.h"
#include "ota_device_owner.h"
#include "version.h"

#include <QSysInfo>

#include <algorithm>

AttemptRecording::AttemptRecording(AttemptRecorder &recorder_, AttemptSettings settings)
    : recorder(recorder_), values(std::move(settings))
{
}

void AttemptRecording::setSettings(const AttemptSettings &settings)
{
    // An open record keeps what start copied; finish takes over only the port, the dongle's
    // identity and the image's size and sum from later settings.
    std::lock_guard<std::mutex> lock(mutex);
    values = settings;
}

AttemptSettings AttemptRecording::settings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return values;
}

QString AttemptRecording::addressText(const std::vector<std::uint8_t> &addr)
{
    // The bytes 0x0A and 0xC3 give "0A C3"; no bytes give an empty text.
    QStringList bytes;
    for (std::uint8_t b : addr)
        bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(' '));
}

RecordResult AttemptRecording::resultOf(OtaResult result)
{
    switch (result) {
    case OtaResult::Success: return RecordResult::Success;
    case OtaResult::Stopped: return RecordResult::Stopped;
    case OtaResult::Failure: break;
    }
    return RecordResult::Failure;
}

// Goes by name, so the two enums need not agree in order or value; a name the records do not know
// becomes NoReply.
RecordReason AttemptRecording::reasonOf(OtaReason reason)
{
    // The records share the engine's reason names; the program's own failure
    // has none of its own there.
    return RecordNames::reasonByName(QLatin1String(OtaCodes::reasonName(reason))).value_or(RecordReason::NoReply);
}

// Takes no lock, as it fills the caller's own settings; they reach the recording through
// setSettings. Values that do not come from the engine, such as port and image, stay as they were.
void AttemptSettings::takeEngineValues(const OtaDeviceOwner &owner)
{
    rf_power_dbm = owner.rf_power();
    rf_freq_mhz = owner.rf_freq();
    rf_addr = owner.rf_addr();
    packet_bytes = owner.tran_size();
    pack_wait = owner.pack_wait();
    pause_ms = owner.once_wait_ms();
    scan_mode = owner.scan_mode();
}

UpgradeRecord AttemptRecording::fresh() const
{
    UpgradeRecord r = UpgradeRecord::started(values.front_end);
    r.station = values.station.isEmpty() ? QSysInfo::machineHostName() : values.station;
    r.operator_name = values.operator_name;
    r.port = values.port;
    r.dongle_serial = values.dongle_serial;
    r.dongle_vid_pid = values.dongle_vid_pid;
    r.rf_power_dbm = values.rf_power_dbm;
    r.rf_freq_mhz = values.rf_freq_mhz;
    r.rf_addr = addressText(values.rf_addr);
    // Assigns just the TransferValues part of the record, so a field added to that type is carried
    // over without a line here.
    static_cast<TransferValues &>(r) = values;
    r.image_name = values.image_name;
    r.image_bytes = values.image_bytes;
    r.image_sha256 = values.image_sha256;
    r.tool_version = Version().tool_name;
    return r;
}

QUuid AttemptRecording::start(const std::vector<std::uint8_t> &devices)
{
    // Closes an attempt left open before its state is overwritten. This must stand before the
    // lock: running and finish lock the same mutex, which is not recursive.
    if (running())
        finish(RecordResult::Stopped, RecordReason::Stopped, QString());
    std::lock_guard<std::mutex> lock(mutex);
    current = fresh();
    found.clear();
    upgrade_end.reset();
    single_check.reset();
    passes = 0;
    for (std::uint8_t id : devices)
        current->devices.push_back({id, QStringLiteral("found"), std::nullopt, std::nullopt});
    // The recorder is called with the mutex held, here and in operationEnded and finish, so it
    // must not call back into this object.
    recorder.begin(*current);
    return current->id;
}

bool AttemptRecording::running() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return current.has_value();
}

void AttemptRecording::deviceFound(const OtaDeviceFound &device)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A device reported again is ignored, which keeps one entry per ID in the order of first
    // sight.
    if (current && std::find(found.begin(), found.end(), device.id) == found.end())
        found.push_back(device.id);
}

void AttemptRecording::resendPass(const OtaResendPass &)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (current)
        ++passes;
}

void AttemptRecording::stageFinished(const OtaStageEnd &end)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A later check replaces an earlier one, so the outcomes follow the last.
    if (current && end.stage == OtaStage::SingleCheck)
        single_check = end;
}

void AttemptRecording::operationEnded(const OtaOperationEnd &end)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!current)
        return;
    // Only stored here; its presence later tells outcomes that the upgrade operation took place.
    if (end.operation == OtaOperation::Upgrade) {
        upgrade_end = end;
        return;
    }
    if (end.operation != OtaOperation::Scan)
        return;
    // An interrupted attempt still names the devices its scan found.
    current->devices.clear();
    for (std::uint8_t id : end.devices)
        current->devices.push_back({id, QStringLiteral("found"), std::nullopt, std::nullopt});
    recorder.update(*current);
}

std::vector<DeviceOutcome> AttemptRecording::outcomes(RecordResult result,
                                                     const std::vector<DeviceOutcome> &known) const
{
    // Devices seen during the attempt take precedence; the record's own list serves only when none
    // was reported. With 3 and 7 found, the list holds those two even if start was given others.
    std::vector<int> ids = found;
    if (ids.empty()) {
        for (const DeviceOutcome &d : known)
            ids.push_back(d.device_id);
    }
    std::vector<DeviceOutcome> list;
    for (int id : ids)
        list.push_back(deviceOutcome(id, upgrade_end.has_value(), result, values.scan_mode, single_check));
    return list;
}

DeviceOutcome AttemptRecording::deviceOutcome(int device_id, bool upgraded, RecordResult result, int scan_mode,
                                              const std::optional<OtaStageEnd> &single_check)
{
    DeviceOutcome d;
    d.device_id = device_id;
    // Tested before the result: when no upgrade ended, even a success leaves the device at
    // "found".
    if (!upgraded) {
        d.outcome = QStringLiteral("found");
    } else if (result == RecordResult::Success) {
        // Single mode: the device answered its ID and the image sum;
        // multi mode: the dongle reported every packet received.
        d.outcome = scan_mode == 0 ? QStringLiteral("verified") : QStringLiteral("delivered");
    } else if (result == RecordResult::Stopped) {
        d.outcome = QStringLiteral("stopped");
    } else if (single_check && single_check->reason == OtaReason::Mismatch) {
        d.outcome = QStringLiteral("mismatch");
        // The answers are kept only for a mismatch, where they show what the device reported
        // instead.
        d.answered_id = single_check->answered_id;
        d.answered_sum = single_check->answered_sum;
    } else {
        d.outcome = QStringLiteral("failed");
    }
    return d;
}

// The first call clears the open record, so a second one returns nothing and the attempt is
// completed once.
std::optional<UpgradeRecord> AttemptRecording::finish(RecordResult result, RecordReason reason, const QString &stage)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!current)
        return std::nullopt;
    UpgradeRecord r = *current;
    current.reset();
    // What the settings learnt meanwhile (the port's identity, the image's
    // size and sum once loaded) belongs to the attempt too.
    const UpgradeRecord now = fresh();
    r.port = now.port;
    r.dongle_serial = now.dongle_serial;
    r.dongle_vid_pid = now.dongle_vid_pid;
    // An empty sum means the settings have no image sum to offer, so the size and sum from the
    // start are kept.
    if (!now.image_sha256.isEmpty()) {
        r.image_bytes = now.image_bytes;
        r.image_sha256 = now.image_sha256;
    }
    r.devices = outcomes(result, r.devices);
    r.resend_passes = passes;
    r.stage = stage;
    r.finish(result, reason);
    recorder.complete(r);
    return r;
}

std::optional<UpgradeRecord> AttemptRecording::finish(const OtaOperationEnd &end)
{
    {
        // The inner scope releases the mutex before the other finish locks it again. The upgrade's
        // end is stored here too, so the outcomes are right even if operationEnded was not called
        // for it.
        std::lock_guard<std::mutex> lock(mutex);
        if (current && end.operation == OtaOperation::Upgrade)
            upgrade_end = end;
    }
    const RecordResult result = resultOf(end.result);
    // A success carries no reason and no stage, whatever the engine's end report holds.
    const RecordReason reason = result == RecordResult::Success ? RecordReason::None : reasonOf(end.reason);
    const QString stage =
        result == RecordResult::Success || !end.stage ? QString() : QLatin1String(OtaCodes::stageKey(*end.stage));
    return finish(result, reason, stage);
}
