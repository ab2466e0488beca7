#include "cli_upgrade_recording.h"

#include "attempt_recorder.h"
#include "record_sender.h"
#include "serial_port_find.h"
#include "sqlite_record_store.h"
#include "version.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

namespace {

QString addressText(const std::vector<std::uint8_t> &addr)
{
    QStringList bytes;
    for (std::uint8_t b : addr)
        bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return bytes.join(QLatin1Char(' '));
}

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
    if (!recorder->markAbandoned())
        error = recorder->lastError();
    if (line) {
        sender = std::make_unique<RecordSendControl>(file, *line);
        sender->requestSend();
    }
}

void CliUpgradeRecording::attemptStarted()
{
    UpgradeRecord r = UpgradeRecord::started(QStringLiteral("cli"));
    r.station = options.station.isEmpty() ? QSysInfo::machineHostName() : options.station;
    r.operator_name = options.operator_name;
    r.port = values.port;
    r.rf_power_dbm = values.rf_power;
    r.rf_freq_mhz = values.rf_freq;
    r.rf_addr = addressText(values.rf_addr);
    r.baud = values.baud;
    r.packet_bytes = values.tran_size;
    r.pack_wait = values.pack_wait;
    r.pause_ms = values.once_wait_ms;
    r.sector_bytes = values.sector;
    r.image_name = QFileInfo(values.image).fileName();
    r.scan_mode = values.scan_mode;
    r.tool_version = Version().tool_name;
    // Known from the start, so that an interrupted attempt names its image too.
    QFile image(values.image);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (image.open(QIODevice::ReadOnly) && sha.addData(&image)) {
        r.image_bytes = image.size();
        r.image_sha256 = QString::fromLatin1(sha.result().toHex());
    }
    last_end.reset();
    current = r;
    if (recorder && !recorder->begin(r))
        error = recorder->lastError();
}

void CliUpgradeRecording::operationEnded(const OtaOperationEnd &end)
{
    last_end = end;
    if (end.operation != OtaOperation::Scan || !current || !recorder)
        return;
    current->devices.clear();
    for (std::uint8_t id : end.devices)
        current->devices.push_back({id, QStringLiteral("found"), std::nullopt, std::nullopt});
    recorder->update(*current);
}

UpgradeRecord CliUpgradeRecording::fill(const CliResult &result) const
{
    UpgradeRecord r = *current;
    r.port = result.port;
    for (const SerialPortInfoEntry &e : SerialPortFind::systemPorts()) {
        if (e.device_name == result.port) {
            r.dongle_serial = e.serial_number;
            r.dongle_vid_pid = e.vidPid();
        }
    }
    if (result.image_size)
        r.image_bytes = *result.image_size;
    if (!result.sha256.isEmpty())
        r.image_sha256 = result.sha256;
    r.devices.clear();
    for (const CliDeviceOutcome &o : result.outcomes)
        r.devices.push_back({o.id, o.outcome, o.answered_id, o.answered_sum});
    r.resend_passes = static_cast<int>(result.resend_passes.size());
    RecordReason reason = RecordReason::None;
    if (last_end && last_end->result != OtaResult::Success)
        reason = RecordNames::reasonByName(QLatin1String(OtaCodes::reasonName(last_end->reason)))
                     .value_or(RecordReason::NoReply);
    else if (result.status == QLatin1String("port_error"))
        reason = RecordReason::PortError;
    else if (result.status == QLatin1String("stopped"))
        reason = RecordReason::Stopped;
    else if (result.stage_key == QLatin1String("load_pg"))
        reason = RecordReason::ImageInvalid;
    else if (result.status != QLatin1String("success"))
        reason = RecordReason::NoDevice; // the scan found too few devices
    r.stage = result.stage_key;
    r.finish(resultOf(result.status), reason);
    return r;
}

void CliUpgradeRecording::attemptEnded(CliResult &result, bool last)
{
    if (current && recorder) {
        const UpgradeRecord r = fill(result);
        recorder->complete(r);
        result.record_id = r.id.toString(QUuid::WithoutBraces);
    }
    current.reset();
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
    result.records_pending = report.pending;
    result.records_line_error = report.error;
}
