/*
 * Keeps at most one open recording of an upgrade attempt together with the keeper it writes to.
 * start opens it, the event methods add to it, and the end of the upgrade, cancel or another start
 * closes it; events that arrive with no recording open are dropped. One mutex guards the
 * recording, the keeper and the last record, so the methods can be called from different threads.
 */
#include "ota_panel_recording.h"

#include "record_keeper.h"

OtaPanelRecording::OtaPanelRecording(SerialPortFind::Enumerator enumerator_) : enumerator(std::move(enumerator_)) {}

void OtaPanelRecording::start(std::shared_ptr<RecordKeeper> keeper_, const AttemptSettings &settings,
                              const std::vector<std::uint8_t> &devices)
{
    std::lock_guard<std::mutex> lock(mutex);
    // An attempt still open is closed as stopped, so it does not end without a result.
    if (recording)
        recording->finish(RecordResult::Stopped, RecordReason::Stopped, QString());
    // Released before the keeper is replaced, because it was built on the old keeper's recorder.
    recording.reset();
    keeper = std::move(keeper_);
    // A null keeper turns recording off for this attempt.
    if (!keeper)
        return;
    recording = std::make_unique<AttemptRecording>(keeper->recorder(), settings);
    recording->start(devices);
}

void OtaPanelRecording::cancel()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (recording)
        recording->finish(RecordResult::Stopped, RecordReason::Stopped, QString());
    recording.reset();
    keeper.reset();
}

void OtaPanelRecording::deviceFound(const OtaDeviceFound &found)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (recording)
        recording->deviceFound(found);
}

void OtaPanelRecording::resendPass(const OtaResendPass &pass)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (recording)
        recording->resendPass(pass);
}

void OtaPanelRecording::stageFinished(const OtaStageEnd &end)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (recording)
        recording->stageFinished(end);
}

void OtaPanelRecording::operationFinished(const OtaOperationEnd &end)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The end of any other operation leaves the recording open.
    if (!recording || end.operation != OtaOperation::Upgrade)
        return;
    AttemptSettings settings = recording->settings();
    // The first entry whose name equals the port supplies the adapter's identity; with no match
    // the settings stay as they were. The enumerator runs with the mutex held, so it must not call
    // back into this object, which would deadlock.
    if (enumerator) {
        for (const SerialPortInfoEntry &e : enumerator()) {
            if (e.device_name == settings.port) {
                settings.dongle_serial = e.serial_number;
                settings.dongle_vid_pid = e.vidPid();
                break;
            }
        }
        recording->setSettings(settings);
    }
    last = recording->finish(end);
    recording.reset();
    // The keeper is set whenever a recording exists, so it needs no check. It is told to send only
    // after finish() has closed the record.
    keeper->sendWhenWritten();
    keeper.reset();
}

std::optional<UpgradeRecord> OtaPanelRecording::lastRecord() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The copy is made under the lock, so the caller's record is not touched by a later upgrade.
    return last;
}
