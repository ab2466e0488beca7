/*
 * Turns the course of an upgrade run into stored attempts and puts the outcome into the run's
 * result. open() builds the chain of store, recorder and recording; if the store does not open,
 * the chain stays empty and the calls after it record nothing. Between attemptStarted() and
 * attemptEnded() the engine's events pass straight through, while last_end keeps the latest
 * operation end for choosing the reason. The last attemptEnded() flushes the queue before sending
 * to the line, and error carries the earliest problem into that result.
 */
#include "cli_upgrade_recording.h"

#include "attempt_recorder.h"
#include "record_sender.h"
#include "serial_port_find.h"
#include "sqlite_record_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace {

RecordResult resultOf(const QString &status)
{
    if (status == QLatin1String("success"))
        return RecordResult::Success;
    if (status == QLatin1String("stopped"))
        return RecordResult::Stopped;
    return RecordResult::Failure;
}

} // namespace

CliUpgradeRecording::CliUpgradeRecording(const CliRunValues &values_, const CliRecordsOptions &options_,
                                         const QString &file_, std::optional<PgConnectionOptions> line_)
    : values(values_), options(options_), file(file_), line(std::move(line_))
{
    if (line)
        line->capConnectTimeout(CONNECT_TIMEOUT_S);
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
CliUpgradeRecording::~CliUpgradeRecording() = default;

void CliUpgradeRecording::open()
{
    store = std::make_unique<SqliteRecordStore>(file);
    if (!store->open()) {
        error = store->lastError();
        store.reset();
        return;
    }
    recorder = std::make_unique<AttemptRecorder>(*store);
    // These settings are provisional: attemptStarted() replaces them before an attempt starts.
    recording = std::make_unique<AttemptRecording>(*recorder, settingsOf(nullptr));
    if (!recorder->markAbandoned())
        error = recorder->lastError();
    if (line) {
        sender = std::make_unique<RecordSendControl>(file, *line);
        sender->requestSend();
    }
}

AttemptSettings CliUpgradeRecording::settingsOf(const CliResult *result) const
{
    AttemptSettings a;
    a.front_end = QStringLiteral("cli");
    a.station = options.station;
    a.operator_name = options.operator_name;
    a.port = result ? result->port : values.port;
    if (result) {
        // A port that has vanished by now matches no entry, so the dongle's serial number and
        // VID:PID keep their defaults.
        for (const SerialPortInfoEntry &e : SerialPortFind::systemPorts()) {
            if (e.device_name == result->port) {
                a.dongle_serial = e.serial_number;
                a.dongle_vid_pid = e.vidPid();
            }
        }
    }
    // Taken before the lines below, so the run's own baud and sector size have the last word.
    if (engine_owner)
        a.takeEngineValues(*engine_owner);
    a.baud = values.baud;
    a.sector_bytes = values.sector;
    a.image_name = QFileInfo(values.image).fileName();
    if (result && result->image_size)
        a.image_bytes = *result->image_size;
    if (result && !result->sha256.isEmpty())
        a.image_sha256 = result->sha256;
    return a;
}

void CliUpgradeRecording::attemptStarted()
{
    if (!recording)
        return;
    AttemptSettings a = settingsOf(nullptr);
    // Known from the start, so that an interrupted attempt names its image too.
    QFile image(values.image);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // An image that cannot be opened or read leaves size and hash unset, and the attempt still
    // starts.
    if (image.open(QIODevice::ReadOnly) && sha.addData(&image)) {
        a.image_bytes = image.size();
        a.image_sha256 = QString::fromLatin1(sha.result().toHex());
    }
    // Otherwise a failure of the previous attempt would give its reason to this one.
    last_end.reset();
    recording->setSettings(a);
    recording->start();
}

void CliUpgradeRecording::deviceFound(const OtaDeviceFound &found)
{
    if (recording)
        recording->deviceFound(found);
}

void CliUpgradeRecording::resendPass(const OtaResendPass &pass)
{
    if (recording)
        recording->resendPass(pass);
}

void CliUpgradeRecording::stageFinished(const OtaStageEnd &end)
{
    if (recording)
        recording->stageFinished(end);
}

void CliUpgradeRecording::operationEnded(const OtaOperationEnd &end)
{
    last_end = end;
    if (recording)
        recording->operationEnded(end);
}

void CliUpgradeRecording::attemptEnded(CliResult &result, bool last)
{
    if (recording && recording->running()) {
        // The engine's own failure comes first, then the status. With a failed last_end and status
        // "port_error", the engine's reason is stored; with no last_end, the same status gives
        // PortError.
        RecordReason reason = RecordReason::None;
        if (last_end && last_end->result != OtaResult::Success)
            reason = AttemptRecording::reasonOf(last_end->reason);
        else if (result.status == QLatin1String("port_error"))
            reason = RecordReason::PortError;
        else if (result.status == QLatin1String("stopped"))
            reason = RecordReason::Stopped;
        else if (result.stage_key == QLatin1String("load_pg"))
            reason = RecordReason::ImageInvalid;
        else if (result.status != QLatin1String("success"))
            reason = RecordReason::NoDevice; // the scan found too few devices
        // Set before finish(), so the record carries the port and image data of the result.
        recording->setSettings(settingsOf(&result));
        if (const auto r = recording->finish(resultOf(result.status), reason, result.stage_key))
            result.record_id = r->id.toString(QUuid::WithoutBraces);
    }
    if (!last)
        return;
    // The writes ran beside the upgrades; the run's result waits for them.
    if (recorder && !recorder->flush() && error.isEmpty())
        error = recorder->lastError();
    result.records_file = file;
    result.records_error = error;
    if (!line || !store)
        return;
    // The background try may still run; the sender skips what the line has.
    const SendReport report = RecordSender(file, *line).sendPending();
    // sendPending() has run to its end within this call, so the count is what still waits after
    // this try.
    result.records_pending = report.pending;
    result.records_line_error = report.error;
}
