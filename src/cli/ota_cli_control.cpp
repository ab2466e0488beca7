/*
 * Takes one command from start() to the finished() signal as a chain of engine operations.
 * openPort() sets off the RF configuration, and the end of each operation comes back through the
 * queue to onOver(), which passes it to afterConfig(), afterScan() or afterUpgrade(); these start
 * the next operation or call finish(). A failed scan or upgrade may go through retry(), which
 * begins a new attempt with a fresh scan and emptied per-attempt data. setRecording() has to come
 * before start(), or the recording misses the start of the first attempt.
 */
#include "ota_cli_control.h"

#include "attempt_recording.h"
#include "cli_event_queue.h"
#include "cli_upgrade_recording.h"
#include "language_control.h"
#include "ota_device_control.h"
#include "ota_port_error_text.h"
#include "ota_session.h"
#include "port_name_rules.h"
#include "version.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// outcomes() compares an ending's status with these texts, so a status that is neither success nor
// stopped, port_error included, becomes a failure in the records.
const QString STATUS_SUCCESS = QStringLiteral("success");
const QString STATUS_FAILURE = QStringLiteral("failure");
const QString STATUS_STOPPED = QStringLiteral("stopped");
const QString STATUS_PORT_ERROR = QStringLiteral("port_error");

} // namespace

// Members are built in the order the header declares them: port_match first, because dev_ctrl
// takes the resolved port, then dev_ctrl, because session is built from it. Reordering the
// declarations would break this.
OtaCliControl::OtaCliControl(CliCommand command_, const CliRunValues &values_, const LanguageControl &language_,
                             CliLogPrinter &printer_, CliEventQueue &queue_, QObject *parent)
    : QObject(parent), command(command_), values(values_), current_scan_mode(values_.scan_mode), language(language_), printer(printer_), queue(queue_),
      port_match(CliPortMatch::resolve(values_.port, SerialPortFind::systemPorts())),
      dev_ctrl(std::make_unique<OtaDeviceControl>(*this, printer_, language_, enumeratorWith(port_match.port))),
      session(std::make_unique<OtaSession>(*dev_ctrl, program))
{
}

// Defined here because the header only forward-declares OtaDeviceControl and OtaSession, and the
// unique_ptr members need the complete types to delete them. The session goes first, then the
// device control it was built from.
OtaCliControl::~OtaCliControl() = default;

SerialPortFind::Enumerator OtaCliControl::enumeratorWith(const QString &port)
{
    // The lambda keeps its own copy of the port and asks the system again at each call, so the
    // list follows ports that come and go.
    return [port] {
        QList<SerialPortInfoEntry> ports = SerialPortFind::systemPorts();
#ifdef Q_OS_WIN
        Q_UNUSED(port)
#else
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const SerialPortInfoEntry &e) { return e.device_name == port; });
        if (!listed && PortNameRules::portNumber(port) && QFileInfo::exists(port)) {
            QString short_name = port;
            // Drops the first five characters: "/dev/pts/3" gets the short name "pts/3".
            short_name.remove(0, static_cast<int>(std::char_traits<char>::length("/dev/")));
            ports.append({port, short_name, QString()});
        }
#endif
        return ports;
    };
}

QString OtaCliControl::text(const char *key) const
{
    return language.getStr(QLatin1String(key));
}

void OtaCliControl::start()
{
    // The clock and the recording start before anything can fail, since even an image that does
    // not load ends in finish(), which reads the clock and reports attemptEnded().
    run_clock.start();
    if (recording)
        recording->attemptStarted();
    if (command == CliCommand::Upgrade) {
        program.pg.setSector(values.sector);
        if (!program.pg.load(values.image)) {
            finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::reasonName(OtaReason::ImageInvalid), std::nullopt,
                    QStringLiteral("%1 %2 (%3)").arg(text("load_err"), text("pg_file_err"), values.image), {},
                    true});
            return;
        }
    }
    printer.startView();
    // The return value is not needed: on false finish() has already been called, on true the run
    // goes on in afterConfig().
    openPort();
}

bool OtaCliControl::openPort()
{
    // The port was resolved in the constructor; its error is reported only now, when a listener
    // can already be connected to finished().
    if (!port_match.error.isEmpty()) {
        finish({CliExit::PORT_ERROR, STATUS_PORT_ERROR, CliJson::REASON_PORT_UNAVAILABLE, std::nullopt,
                port_match.error});
        return false;
    }
    const QString wanted = port_match.port;
    const QStringList names = dev_ctrl->findPortList();
    // The engine opens by display name.
    int index = names.indexOf(wanted);
    // The port may have been given by device name instead of display name. The second search
    // compares that name index by index and stops at the first match.
    if (index < 0) {
        for (int i = 0; i < names.size() && index < 0; ++i) {
            if (dev_ctrl->getIndexPortCom(i) == wanted)
                index = i;
        }
    }
    if (index < 0) {
        finish({CliExit::PORT_ERROR, STATUS_PORT_ERROR, CliJson::REASON_PORT_UNAVAILABLE, std::nullopt,
                QStringLiteral("%1: no such port is present (see '%2 ports')")
                    .arg(values.port, QLatin1String(CliArgParser::PROGRAM))});
        return false;
    }
    const QString name = names.at(index);
    // Used in later messages and as the result's port; while it is empty, resultOf() reports the
    // port as it was asked for.
    device = dev_ctrl->getIndexPortCom(index);
    const OtaOpenResult opened = session->openAndConfigure(name, values.baud);
    if (opened == OtaOpenResult::Opened)
        return true;
    if (opened == OtaOpenResult::NoSuchPort) {
        finish({CliExit::PORT_ERROR, STATUS_PORT_ERROR, CliJson::REASON_PORT_UNAVAILABLE, std::nullopt,
                QStringLiteral("%1: no such port is present").arg(device)});
        return false;
    }
    // Busy, permission or gone, in the words the panel uses too.
    const OtaPortErrorText why = describePortError(dev_ctrl->lastOpenError(), language);
    finish({CliExit::PORT_ERROR, STATUS_PORT_ERROR, CliJson::REASON_PORT_UNAVAILABLE, std::nullopt,
            QStringLiteral("%1: %2").arg(device, why.reason.isEmpty() ? QStringLiteral("the port could not be opened")
                                                                      : why.reason),
            why.hint});
    return false;
}

void OtaCliControl::stop()
{
    if (done)
        return;
    // Set before the session is told, so the end event finds it. The run is not finished here but
    // in endedByStopOrLink(), once the running operation has reported its end.
    stop_requested = true;
    session->stop();
}

void OtaCliControl::stopForLog()
{
    if (done)
        return;
    // A flag of its own, because the same session->stop() must here lead to a failure and not to
    // the stopped status.
    log_lost = true;
    session->stop();
}

void OtaCliControl::operationFinished(const OtaOperationEnd &end)
{
    // The event is copied into the lambda, which runs later, when the engine's reference may no
    // longer be valid. The other posting callbacks do the same.
    queue.post([this, end] { onOver(end); });
}

void OtaCliControl::deviceFound(const OtaDeviceFound &device_found)
{
    // The per-attempt lists are changed inside the lambda, on the control's thread, and not on the
    // engine's.
    queue.post([this, device_found] {
        found.push_back(device_found);
        if (recording)
            recording->deviceFound(device_found);
        printer.printDevice(attempt, device_found);
    });
}

void OtaCliControl::resendPass(const OtaResendPass &pass)
{
    queue.post([this, pass] {
        passes.push_back(pass);
        if (recording)
            recording->resendPass(pass);
        printer.printResend(pass);
    });
}

void OtaCliControl::stageStarted(const OtaStageStart &start)
{
    queue.post([this, start] { printer.printStageStart(start); });
}

void OtaCliControl::stageFinished(const OtaStageEnd &end)
{
    queue.post([this, end] {
        // Kept for outcomes(), which needs the check's result to judge the devices of a
        // single-mode upgrade.
        if (end.stage == OtaStage::SingleCheck)
            single_check = end;
        if (recording)
            recording->stageFinished(end);
        printer.printStageEnd(end);
    });
}

void OtaCliControl::progress(const OtaProgress &p)
{
    // Goes straight to the printer, not through the queue, so it may overtake events posted
    // earlier.
    printer.setProgress(p);
}

QString OtaCliControl::getScanModeStr() const
{
    // Names the mode asked for, even while current_scan_mode is widened for a scan.
    return text(values.scan_mode == 1 ? "multi_dev" : "single_dev");
}

void OtaCliControl::onOver(const OtaOperationEnd &end)
{
    // An end that arrives after finish() is dropped; otherwise it could report a second result or
    // start another operation.
    if (done)
        return;
    if (recording)
        recording->operationEnded(end);
    printer.printOperationEnd(attempt, end);
    if (endedByStopOrLink(end))
        return;
    switch (end.operation) {
    case OtaOperation::Config:
        afterConfig(end);
        break;
    case OtaOperation::Scan:
        afterScan(end);
        break;
    case OtaOperation::Upgrade:
        afterUpgrade(end);
        break;
    }
}

bool OtaCliControl::endedByStopOrLink(const OtaOperationEnd &end)
{
    // Stored before the checks below, so that outcomes() knows an upgrade was under way even when
    // it was stopped or lost its link.
    if (end.operation == OtaOperation::Upgrade)
        upgrade_end = end;
    // The order of the checks sets the priority: a lost log wins over a stop, and a stop over a
    // lost link. The log comes first because stopForLog() also stops the session, and that end may
    // itself say Stopped.
    if (log_lost) {
        finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::REASON_LOG_WRITE_FAILED, end.stage,
                printer.logWriteFailure()});
        return true;
    }
    if (stop_requested || end.result == OtaResult::Stopped) {
        finish({CliExit::STOPPED, STATUS_STOPPED, CliJson::reasonName(OtaReason::Stopped), end.stage});
        return true;
    }
    if (end.reason == OtaReason::LinkLost) {
        finish({CliExit::PORT_ERROR, STATUS_PORT_ERROR, CliJson::reasonName(end.reason), end.stage,
                QStringLiteral("%1: %2").arg(device, text("link_lost"))});
        return true;
    }
    return false;
}

void OtaCliControl::afterConfig(const OtaOperationEnd &end)
{
    if (end.result != OtaResult::Success) {
        finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::reasonName(end.reason), end.stage,
                QStringLiteral("the dongle did not confirm the RF configuration")});
        return;
    }
    if (command == CliCommand::Config) {
        finish({CliExit::SUCCESS, STATUS_SUCCESS});
        return;
    }
    startAttempt();
}

bool OtaCliControl::scanSeesEveryDevice() const
{
    return command == CliCommand::Upgrade && values.scan_mode == 0 && (values.device || values.refuse_several);
}

void OtaCliControl::startAttempt()
{
    found.clear();
    passes.clear();
    single_check.reset();
    upgrade_end.reset();
    // Must be set before startScan(), since the operation thread reads it through scan_mode().
    // With mode 0 and a chosen device the scan runs in mode 1, and afterScan() goes back to 0 for
    // the upgrade.
    current_scan_mode = scanSeesEveryDevice() ? 1 : values.scan_mode;
    session->startScan();
}

bool OtaCliControl::retry(const QString &why, const char *reason, const std::optional<OtaStage> &stage)
{
    // With retries at 2, attempts 1 and 2 may be followed by another and attempt 3 may not, which
    // makes three in all. Commands other than Upgrade get no retry.
    if (command != CliCommand::Upgrade || attempt > values.retries)
        return false;
    if (recording) {
        // The failed result is built before the counter moves and startAttempt() clears the lists,
        // so it still describes the attempt that failed.
        CliResult failed = resultOf({CliExit::FAILURE, STATUS_FAILURE, reason, stage, why});
        recording->attemptEnded(failed, false);
        recording->attemptStarted();
    }
    ++attempt;
    printer.printAttempt(attempt, values.retries + 1, why, QLatin1String(reason), stage);
    startAttempt();
    return true;
}

void OtaCliControl::afterScan(const OtaOperationEnd &end)
{
    if (command == CliCommand::Upgrade && values.device) {
        const auto chosen = std::uint8_t(*values.device);
        const bool answered = std::find(end.devices.begin(), end.devices.end(), chosen) != end.devices.end();
        // Every device in range takes a single-mode upgrade: it starts only
        // when the chosen device answers alone, and scans again until then.
        if (!answered || (end.devices.size() > 1 && !values.refuse_several)) {
            // Spends no retry: attempt stays the same and no limit applies, so scanning goes on
            // until the device answers as required or the run is ended, for example by stop().
            startAttempt();
            return;
        }
    }
    if (end.devices.empty()) {
        const QString why = QStringLiteral("%1 (%2 s)").arg(text("cli_no_scan_dev")).arg(values.scan_timeout);
        const char *reason = CliJson::reasonName(OtaReason::NoDevice);
        if (!retry(why, reason, end.stage))
            finish({CliExit::FAILURE, STATUS_FAILURE, reason, end.stage, why});
        return;
    }
    // Also applies to a plain scan, which then fails at once because retry() refuses it. With 3
    // expected and 2 found the scan is too small; an expect of 0 lets any count through.
    if (static_cast<int>(end.devices.size()) < values.expect) {
        const QString why = QStringLiteral("%1 device(s) answered the scan, %2 expected")
                                .arg(end.devices.size())
                                .arg(values.expect);
        if (!retry(why, CliJson::REASON_TOO_FEW_DEVICES, end.stage))
            finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::REASON_TOO_FEW_DEVICES, end.stage, why});
        return;
    }
    if (command == CliCommand::Scan) {
        finish({CliExit::SUCCESS, STATUS_SUCCESS});
        return;
    }
    // Reached with a chosen device too: when --refuse-several is set, the rescan above lets
    // several answers pass to this refusal.
    if (values.refuse_several && values.scan_mode == 0 && end.devices.size() > 1) {
        QStringList ids;
        for (const std::uint8_t id : end.devices)
            ids << QString::number(id);
        const QString why = QStringLiteral("%1 devices answered the scan (%2); --refuse-several upgrades only a lone one")
                                .arg(end.devices.size())
                                .arg(ids.join(QStringLiteral(", ")));
        if (!retry(why, CliJson::REASON_SEVERAL_DEVICES, end.stage))
            finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::REASON_SEVERAL_DEVICES, end.stage, why});
        return;
    }
    current_scan_mode = values.scan_mode;
    // The image must still be the one loaded, as the panel checks before it starts.
    if (session->startUpgrade() != OtaUpgradeCheck::Allowed) {
        finish({CliExit::FAILURE, STATUS_FAILURE, CliJson::reasonName(OtaReason::ImageInvalid), std::nullopt,
                QStringLiteral("%1 (%2)").arg(text("pg_reload_err"), values.image), {}, true});
    }
}

void OtaCliControl::afterUpgrade(const OtaOperationEnd &end)
{
    if (end.result == OtaResult::Success) {
        finish({CliExit::SUCCESS, STATUS_SUCCESS});
        return;
    }
    const QString stage = end.stage ? text(OtaCodes::stageKey(*end.stage)) : QString();
    const char *reason = CliJson::reasonName(end.reason);
    // A retry starts again from the scan, not from the stage that failed.
    if (!retry(QStringLiteral("the upgrade failed at stage \"%1\" (%2)").arg(stage, QLatin1String(reason)), reason,
               end.stage))
        finish({CliExit::FAILURE, STATUS_FAILURE, reason, end.stage});
}

void OtaCliControl::setRecording(CliUpgradeRecording *recording_)
{
    recording = recording_;
    if (recording)
        recording->setEngineOwner(*this);
}

std::vector<CliDeviceOutcome> OtaCliControl::outcomes(const QString &status) const
{
    std::vector<CliDeviceOutcome> list;
    // False while the attempt has only scanned, so devices found before a failed scan are not
    // judged as upgraded.
    const bool upgraded = command == CliCommand::Upgrade && upgrade_end.has_value();
    const RecordResult result = status == STATUS_SUCCESS   ? RecordResult::Success
                                : status == STATUS_STOPPED ? RecordResult::Stopped
                                                           : RecordResult::Failure;
    for (const OtaDeviceFound &f : found) {
        CliDeviceOutcome outcome;
        outcome.id = f.id;
        outcome.order = f.order;
        // Takes the mode asked for, in which the upgrade runs, and not current_scan_mode, which
        // may still hold the scan's wider mode.
        const DeviceOutcome d = AttemptRecording::deviceOutcome(f.id, upgraded, result, values.scan_mode, single_check);
        outcome.outcome = d.outcome;
        outcome.answered_id = d.answered_id;
        outcome.answered_sum = d.answered_sum;
        list.push_back(outcome);
    }
    return list;
}

void OtaCliControl::finish(const Ending &ending)
{
    // Set first, so that a stop() or an engine event from here on has no effect.
    done = true;
    CliResult result = resultOf(ending);
    if (recording)
        recording->attemptEnded(result, true);
    emit finished(printer.printResult(result));
}

CliResult OtaCliControl::resultOf(const Ending &ending) const
{
    CliResult result;
    result.command = CliArgParser::commandName(command);
    result.exit_code = ending.exit_code;
    result.status = ending.status;
    result.reason = QLatin1String(ending.reason);
    // An image failure names the load step and takes precedence over an engine stage.
    if (ending.at_image) {
        // The language key of the load step's title, which the records keep too.
        result.stage_key = QStringLiteral("load_pg");
        result.stage_name = QLatin1String(CliJson::IMAGE_STAGE);
    } else if (ending.stage) {
        result.stage_key = QLatin1String(OtaCodes::stageKey(*ending.stage));
        result.stage_name = QLatin1String(CliJson::stageName(*ending.stage));
    }
    result.message = ending.message;
    result.hint = ending.hint;
    for (std::uint8_t id : dev_ctrl->scannedIds())
        result.devices.push_back(id);
    result.outcomes = outcomes(ending.status);
    result.resend_passes = passes;
    result.attempts = attempt;
    if (command == CliCommand::Upgrade) {
        // Empty size and hash remain when no image information is available.
        if (const auto info = program.pg.getInfo()) {
            result.image_size = info->size;
            result.sha256 = info->sha256;
        }
    }
    result.port = device.isEmpty() ? values.port : device;
    result.tool_version = Version().tool_name;
    // Counts from start(), earlier attempts included: 2500000000 ns gives 2.5 s.
    result.duration_s = static_cast<double>(run_clock.nsecsElapsed()) / 1e9;
    return result;
}
